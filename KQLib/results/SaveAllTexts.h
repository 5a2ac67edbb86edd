// The text reports of a saved sorting result: what "save all" writes per port (total result, RDT bad
// records, bad-block information, program times, the bad-block record list) and per result block
// (bad-block list, factory list, the die's sorting log). Every function builds the exact bytes of
// its lines from decoded pages; the save-all command only decides where they go.
//
// Line ends are part of the texts (mostly "\r\n"; a few lines end otherwise, as the readers of
// these files have always found them).
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/ResultPages.h"

namespace results {

// The drive geometry the reports name.
struct SaveGeometry {
    u8 channels = 0;    // ucChannel
    u8 banks = 0;       // ucBankNum
    u8 luns = 1;        // LUNs per chip enable
    u8 planes = 1;      // ucPlanes
    u8 cellType = 0;    // 1 MLC
    u32 lunBlocks = 0;  // L: blocks per chip enable / LUNs, no extended blocks
};

// Where the pair sits as the operator sees it (from its chip-enable-map byte).
struct ShownDie {
    u8 channel = 0, bank = 0, die = 0;
};
ShownDie ShownDieOf(u8 ceMapByte);

inline constexpr int kSaveErrorTypes = 11;  // error types 0 .. 10 have a TotalResult column

// The counters of one pair a TotalResult line shows.
struct PairCounts {
    u32 factoryBad = 0;
    u32 dieBad = 0;  // the die's bad-block count its result came from (JudgeDie)
    std::array<u32, kSaveErrorTypes> errorTypes{};
};

// "%s_TotalResult.ms1".
std::string TotalResultHead(const SaveGeometry& g);
// "Pass"/"Fail" and the error-code text of a per-die result byte; the code text is never cut.
const char* ResultText(u8 dieResult);
std::string ErrorCodeText(u8 dieResult);
// One block's result line and the separator after it; `fault`, when a die's counts cannot be
// trusted, follows the codes ("[P05]BBDiff").
std::string TotalResultLine(u8 dieResult, const ShownDie& ui, const PairCounts& c, const char* fault = "");
// The line of the same form for a die that has no result filed ("Null", zero counts, "NoResult").
std::string NoResultLine(const ShownDie& ui);
// The line of the same form for a die whose block the scan fails the drive for, which is not filed
// ("Fail", zero counts, the fault's code: "Unread", "NoMark", "BadTag").
std::string FaultLine(const ShownDie& ui, const char* code);

// "%s_RDTBad_Result.ms1".
std::string RdtBadHead();
std::string RdtBadLine(const ErrorRecord& e, u8 banks);

// "%s_TotalBadInfo.ms1" and "TproTime.ms1".
std::string TotalBadInfoHead();
std::string TotalBadInfoLine(const ShownDie& ui, const DieRecord& d);
std::string TproTimeHead();
std::string TproTimeLine(const ShownDie& ui, const DieRecord& d);

// "Sorting_AllBB.ms1": one BadBlockRec per bad-block-table entry, then the trailer.
//   bits 31-30 channel, 29-24 chip enable, 23-20 4, 19-16 the good planes, 15-0 the block unit.
u32 BadBlockRec(u8 channel, u8 ce, u8 planes, const BbEntry& e);
std::string BadBlockRecLine(u32 rec);
std::string BadBlockRecTrailer(u32 count);

// "AllBB_BK%01d(L%d)CH%01d.ms0": the block's bad-block table.
std::string BbListText(const SaveGeometry& g, const ShownDie& ui, const BbTable& t);
// "%s_F_Bk%01d(%01d)Ch%01d.ms0": the die's factory-bad units.
std::string FactoryListText(const SaveGeometry& g, const ShownDie& ui, const std::vector<FactoryUnit>& units);

// What the sorting log of one die is made of.
struct SortingLogInput {
    SaveGeometry geometry;
    ShownDie ui;
    std::span<const u8> wholeInfo;  // the whole-info page as read
    u8 tagDie = 0;
    // The tagged die's record (zeros when the page has none) as its judgement leaves it
    // (JudgedRecord): its result lines and counts are those of the die's verdict.
    DieRecord die;
    u32 factoryBad = 0;
    std::vector<ErrorRecord> errors;  // the tagged die's error records, in page order
};
inline constexpr size_t kSortingLogMax = 65536;
// "%s_S_BK%01d(%01d)CH%01d.ms1", at most 65,536 bytes.
std::string SortingLogText(const SortingLogInput& in);

}  // namespace results
