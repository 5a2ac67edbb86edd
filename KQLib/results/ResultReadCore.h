// The reading machinery the detail window's two result readers share: the page reads with their
// failure messages, the mark, end, whole-info and die-info pages, the factory and error pages, the
// die judging, the per-pair reports and the closing sums. The RDT-mode reader (RdtResultReader.cpp)
// reads one block for the whole drive; the sorting-firmware reader (SortFwResultReader.cpp) walks
// every pair's own block. Only those two units include this header.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/results/FactoryUnits.h"
#include "KQLib/results/RdtErrorRecords.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/results/RdtResultReader.h"
#include "KQLib/results/ResultFiles.h"
#include "KQLib/results/ResultPageReader.h"
#include "KQLib/results/ResultPages.h"
#include "KQLib/results/SortStatusPoll.h"

namespace results::readcore {

inline constexpr u32 kPageWaitMs = 100;
inline constexpr u32 kEndWaitMs = 1000;
inline constexpr u8 kNoDie = 0xFF;
inline constexpr const char* kMemo = "RRT_Memo";
inline constexpr const char* kMainFlow = ">>>>>>>>>>>>>>>>>>>> Get result Main flow <<<<<<<<<<<<<<<<<<<<\n";

// The nine count labels of a die-map cell, in the order TBB, EF, PF, ECC, FBB, P0-P3.
inline constexpr const char* kCountLabels[9] = {"SR_Sample_TBB", "SR_Sample_EF",  "SR_Sample_PF",
                                                "SR_Sample_ECC", "SR_Sample_FBB", "SR_Sample_P0",
                                                "SR_Sample_P1",  "SR_Sample_P2",  "SR_Sample_P3"};

// The twelve "Error Type Count" edits and the counter each shows.
struct CountView {
    const char* name;
    int counter;
};
inline constexpr CountView kCountViews[] = {
    {"Total_Fail_View", 11},       {"ECC_Fail_Thd_View", 0},     {"ECC_Fail_View", 1},
    {"Pg_Fail_View", 2},           {"Erase_Fail_View", 3},       {"Empty_Page_Fail_View", 4},
    {"Not_Empty_Fail_View", 5},    {"Data_Path_Fail_View", 6},   {"Pg_DMA_Timeout_View", 7},
    {"Read_NAND_Timeout_View", 8}, {"Read_DMA_Timeout_View", 9}, {"TtPro_Fail_View", 10},
};

// A pair's place on the die map from its CE-map entry.
struct Place {
    u8 u = 0, v = 0, d = 0;
};
inline Place PlaceOf(u8 entry) {
    return {static_cast<u8>(entry & 3), static_cast<u8>(entry >> 2 & 7), static_cast<u8>(entry >> 5 & 3)};
}

inline int ColourRank(std::uint32_t colour) {
    switch (colour) {
        case kColourRed:
            return 4;
        case kColourYellow:
            return 3;
        case kColourSilver:
            return 2;
        case kColourGreen:
            return 1;
        default:
            return 0;
    }
}

// A report or page dump of the showing, whole or not at all. The showing goes on without a file
// that cannot be written: its folders are still filled under ".unfinished-" while it reads, so the
// lost file is noted against them and the folder is not named complete; the window then says how
// many files were lost (CompleteResultFolders).
inline void WriteBytes(const std::string& folder, const std::string& name, std::span<const u8> bytes) {
    if (folder.empty()) return;
    (void)fn_WriteDataFile(folder + name, bytes);  // a failure is noted against the folder, see above
}
inline void WriteText(const std::string& folder, const std::string& name, const std::string& text) {
    WriteBytes(folder, name, {reinterpret_cast<const u8*>(text.data()), text.size()});
}

class ResultRead {
public:
    ResultRead(RdtDetailState& st, ResultPageSource& pages, const RdtReadOptions& options)
        : st_(st), pages_(pages), options_(options) {}
    bool Run();
    bool RunSorting();

private:
    // Reading pass.
    void ReadPair(u8 c, u8 e);
    bool ReadPage(u8 c, u8 e, u16 block, int slot, const char* failBox, int failCode);
    void RawDump(const std::string& name, std::span<const u8> bytes) {
        WriteBytes(st_.folders.rawData, name, bytes);
    }
    bool ReadMark(u8 c, u8 e, u16 block);
    bool ReadEnd(u8 c, u8 e, u16 block);
    bool ReadWholeInfo(u8 c, u8 e, u16 block);
    bool ReadDieInfo(u8 c, u8 e, u16 block);
    // The pair's bad-block table, counted as the scan counts it (tables_).
    bool ReadTable(u8 c, u8 e, u16 block);
    void JudgeDies();
    // The record's lines in "Die_info_Memo".
    void ListDie(size_t k, const DieRecord& r);
    // Die ordinal k: its record as read (raw) and as judged (r).
    void JudgeDie(size_t k, const DieRecord& raw, const DieRecord& r);
    void Prepare();
    // Pages `firstSlot` .. + n - 1 of the current pair's block, each at its place in the area (a
    // page that could not be read stays zero); goodBytes: the bytes before the first such page.
    struct PageRangeTexts {
        const char* failBox;
        int failCode;
        const char* success;  // log line (channel, CE, page)
        const char* raw;      // raw dump name tail (page, index)
    };
    static constexpr PageRangeTexts kFactoryPages = {"Factory Page read: fail. Block:%u  Page:%u", 6,
                                                     "Read C:%d B:%d Factory Page:%d Success\n",
                                                     "FactoryBB_Page%d(%d).raw"};
    static constexpr PageRangeTexts kErrorPages = {"Error Page read: fail. Block:%u  Page:%u", 7,
                                                   "Read C:%d B:%d Page:%d Success\n",
                                                   "Error_Page%d(%d).raw"};
    std::vector<u8> ReadPageRange(u16 block, int firstSlot, int n, const PageRangeTexts& texts,
                                  size_t* goodBytes);
    std::vector<u8> ReadFactoryPages(u16 block, int n);
    void Summarise(u8 ch, u8 ce, const Place& at, const DieRecord& r);
    void LimitLabels(const Place& at, const DieRecord& r);
    void CountLabels(const Place& at, const DieRecord& r);
    void TotalLines(const char* word, u8 c, u8 e, const Place& at, u32 factoryBad, u32 badBlocks,
                    const std::string& code);
    // The "_TotalResult.ms1" line of a die of the CE map whose pair gave no result: "Fail" and the
    // fault of its block when the scan fails it for that, else "Null" and "NoResult".
    void NoResultLine(const Place& at, PairFault f = PairFault::None);
    // The factory pages of the current pair's block, with their logs.
    std::vector<u8> FactoryPages(u16 block);
    // Pair (c, e)'s units from the region of (regionC, regionE): its ".ms0", count and memo lines.
    void FactoryReport(std::span<const u8> area, u8 regionC, u8 regionE, u8 c, u8 e, const Place& at,
                       bool failed, std::vector<PlacedFactoryUnit>& found);
    // Adds the units to "Factory_View", numbered on from its last row.
    void ShowFactoryUnits(const std::vector<PlacedFactoryUnit>& found);
    void FactoryStep(u16 block);
    void ErrorPageStep(u16 block);
    void PairReports();
    void PairReport(u8 c, u8 e);
    void ListErrorRecords(u8 c, u8 e, const Place& at, std::string& log);
    // The records naming (tagC, tagE), counted for pair (c, e).
    void ListErrorRecords(u8 tagC, u8 tagE, u8 c, u8 e, const Place& at, std::string& log);
    // The die's result as the window judges it (JudgeDie), with the bad-block table of pair (c, e)
    // (the die's own), in a copy of its record that carries the counts the result came from. A
    // record and table that disagree make the pair's fault CountsDiffer.
    DieRecord Judged(const DieRecord& r, size_t ordinal, u8 c, u8 e);
    // Reads the mark, whole-info, bad-block-table and die-info pages of every pair's own block, as
    // the scan does, and keeps the pairs whose block the scan fails the drive for, and what the scan
    // judges of each pair's die from its own block (RDT mode, before the reading pass).
    void CheckPairs();
    // The result the scan gives a pair's die from its own pages without a die record: the drive's
    // result byte for the tag (none past 64 dies), the pair's bad-block table and, sorted by drive,
    // the drive's total against their limits.
    u8 RecordlessResult(u8 tagDie, const std::array<u8, 64>& dieResults, const SortLimits& limits,
                        u32 markTotal, const std::optional<BadBlockTally>& table) const;
    // A pair whose own block failed (fault_ after the reading of its pages), or whose die's record and
    // table disagree: failed on the die map and the totals, named in "Error Code" and the summary.
    void FaultPair(u8 c, u8 e, const Place& at, PairFault f);
    // "Error Code" of a failed die: its first failure, or what made its counts untrustworthy.
    std::string FailureOf(u8 c, u8 e, const Place& at, const DieRecord& r) const;
    // Sorting-firmware walk (SortFwResultReader.cpp).
    void SortWalkPair(u8 ch, u8 ce);
    // Judges the pair's own die record: cell, shapes, summary, failed-die report lines.
    void SortJudge(u8 ch, u8 ce, const Place& at, const DieRecord& r);
    void ShowErrorCounts();
    // Placing pass and end.
    void PlacePair(u8 c, u8 e);
    void Finish();

    void Log(const std::string& text) { DebugLogPrint("%s", text.c_str()); }
    void Memo(const std::string& text) { st_.Memo(kMemo, text); }
    void LogMemo(const std::string& text) {
        Log(text);
        Memo(text);
    }
    std::string Sn() const { return st_.driveSN.empty() ? std::string() : SafeNamePart(st_.driveSN); }
    std::string RawName(u8 c, u8 e, const std::string& tail) const {
        return StrFormat("Sorting_CH%02x_BK%02x_", c, e) + tail;
    }
    u8 CeMap(u8 c, u8 e) const { return AP_INIState.ucCEMap[e * 4 + c]; }
    // The die-map place of a pair's die, for its reports. A pair without a die gets none: the place
    // its empty CE-map entry decodes to may belong to a real die, whose reports it would overwrite.
    std::optional<Place> DiePlace(u8 c, u8 e, const char* report) {
        const u8 entry = CeMap(c, e);
        if (entry != kNoDie) return PlaceOf(entry);
        Log(StrFormat("CH%d BK%d has no die: no %s\n", c, e, report));
        return std::nullopt;
    }
    // Raises both total-status shapes to `colour` unless they already show a worse one.
    void Total(std::uint32_t colour);
    std::uint32_t ColourOf(const std::string& control) const {
        auto it = st_.colours.find(control);
        return it == st_.colours.end() ? kColourSilver : it->second;
    }
    // The die record of a pair: the one whose position byte names it.
    const DieRecord* RecordOf(u8 c, u8 e, size_t* index) const;

    RdtDetailState& st_;
    ResultPageSource& pages_;
    const RdtReadOptions& options_;

    u8 channels_ = 0, ces_ = 0, banks_ = 0, luns_ = 1, planes_ = 1;
    RdtReportGeometry geometry_;
    size_t pageBytes_ = 0;

    std::string totalResult_, rdtBad_, totalBadInfo_, tproTime_;
    ReportStyle style_ = ReportStyle::Rdt;
    bool processed_ = false;
    bool listDies_ = true;  // the die list not yet filled in this call
    u8 cB_ = 0, eB_ = 0;
    Place atB_;
    MarkPage mark_;
    std::vector<u8> whole_;
    SortLimits limits_;
    std::array<u8, 64> dieResults_{};
    u8 driveResult_ = 0;             // the block's drive result flags: every die it judges fails with them
    std::vector<DieRecord> dies_;    // as the block holds them (the die list shows them so)
    std::vector<DieRecord> judged_;  // the same, each with its result as judged
    PerPair<u8> dieResult_{};        // 0 not judged, 1 passed, 2 failed
    PairFault fault_ = PairFault::None;  // why the pages of the pair being read gave no result
    PerPair<PairFault> faults_{};
    PerPair<u8> ownBlockResult_{};  // the scan's result of each pair's die from its own block (RDT mode)
    PerPair<std::optional<BadBlockTally>> tables_{};  // each pair's bad-block table, as counted
    PerPair<int> ownTag_{};                          // the die its own block's mark names (RDT mode), -1 none
    PerPair<std::optional<DieRecord>> ownRecord_{};  // that die's record in its own block (RDT mode)
    // The pair's own block names a die it holds no result of (RDT mode): the die has no result.
    PerPair<bool> ownNoResult_{};
    // The records of dies the block read holds none of, taken from their own blocks (ordinal, record).
    std::vector<std::pair<size_t, DieRecord>> ownDies_;
    PerPair<std::string> countsDiffer_{};  // a pair whose record and table disagree: how
    std::string firstFault_;               // "Error Code" when no die failed its test
    std::array<PerPair<u32>, kCountedErrorTypes> errCounts_{};
    std::vector<ErrorRecord> errors_;
    u32 largestRecords_ = 0;
    u32 rdtViewRows_ = 0;
};

std::string CellOf(const char* kind, const Place& at);

// A die record's counts as the memos and logs show them.
struct DieTexts {
    std::string planes, counts, times;
};
DieTexts TextsOf(const DieRecord& r);

}  // namespace results::readcore
