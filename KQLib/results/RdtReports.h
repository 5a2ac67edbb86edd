// The text reports of the RDT detail window's result readers, byte for byte: the four running
// reports of a showing ("<SN>_TotalResult.ms1", "<SN>_RDTBad_Result.ms1", "<SN>_TotalBadInfo.ms1",
// "TproTime.ms1"), "CapacitySetting.ms1", the sorting log of each die and the summary lines. Pure
// text builders: the reader decides what goes where.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/RdtDetailState.h"
#include "KQLib/results/ResultPages.h"

namespace results {

// The two readers write the same reports with a few blanks and tabs apart: the RDT-mode reader
// (one block for the whole drive) and the sorting-firmware reader (one block per pair).
enum class ReportStyle { Rdt, SortFw };

// What the report headers and the sorting logs say of the flash.
struct RdtReportGeometry {
    u8 channels = 0, banks = 0, luns = 1;
    u16 dieBlocks = 0;  // blocks of one LUN with the extended blocks (wRDTTotalBlock)
    u16 extendBlocks = 0;
    u8 cellType = 0;  // 1 MLC
};

// Openings of the running reports and of the "TestResult_Memo".
std::string TotalResultOpening(const RdtReportGeometry& g);
std::string RdtBadOpening(ReportStyle style = ReportStyle::Rdt);
std::string TotalBadInfoOpening(ReportStyle style = ReportStyle::Rdt);
std::string TproTimeOpening();
inline constexpr const char* kTestResultMemoHeader = "Result\tCH  BK\tFactory Bad\tTotal Bad\n";
// "CapacitySetting.ms1" from the settings records ("\n" line ends).
std::string CapacitySettingText();

// The lines of a failed die in "TproTime.ms1" and "<SN>_TotalBadInfo.ms1"; ch and ce from its
// position byte, d its LUN.
std::string TproTimeLine(const DieRecord& r, u8 ch, u8 ce, u8 d);
std::string TotalBadInfoLine(const DieRecord& r, u8 ch, u8 ce, u8 d);

// The text "SsdErrorCode" shows for a failed die: the first set bit in the order 0x01, 0x02, 0x04,
// 0x08, 0x10, 0x20, 0x80, 0x40 ("[P07] ECC fail Occur" .. "[33] Dram Fail"); empty for 0.
std::string FailureText(u8 bResult);
// The text of a die-map cell's error label for a result byte ("Err:P22"): the label of its last
// set bit in the order the sorting log lists them (P05, P07, P22, P23, P31, P34, P35, P33); empty
// for 0.
std::string ErrorLabel(u8 bResult);
// A pair whose own result block the scan fails the drive for, and the window cannot judge (or
// cannot trust): its cell's label ("Err:Read", "Err:Mark", "Err:Tag", "Err:BB"), its code in a
// report's result line ("Unread", "NoMark", "BadTag", "BBDiff") and its text in "Error Code" and the
// window's note ("[NoMark] CH1 BK0(0): mark page without SORT", at the shown place; a detail, such
// as "record 0, table 3 bad blocks", in place of the fault's own words).
const char* FaultLabel(PairFault f);
// The fault a pair's die is named by, from the one rule of every reader (JudgePairPages): none for
// a die it judges (unless its record and table disagree) or that has no result.
PairFault FaultOfPair(const PairVerdict& v);
const char* FaultCode(PairFault f);
std::string FaultText(PairFault f, u8 u, u8 v, u8 d, const std::string& detail = {});
std::string FaultText(const DieSummary& d);
// The error codes of a per-die result byte run together ("[P07][P05]...Dram fail"), never cut.
std::string ResultCodeText(u8 bResult);
// "hh:mm:ss" of a run time in 1/400 s; hours are never cut.
std::string RunTimeClock(u32 ticks);

// The sorting log of one pair down to the header of its error-record lines, built from the
// processed block's whole-info page and the pair's die record (zeros when it has none). `label`
// gets the text of the cell's error label the result lines leave ("Err:P07"), empty when none.
// factoryBad: the first line's count (the record's own in RDT mode, the bad blocks of the pair's
// bitmap region in sorting-firmware mode).
struct SortingLogPlace {
    u8 u = 0, v = 0, d = 0;  // shown channel, shown bank, LUN
};
std::string SortingLogHead(std::span<const u8> wholeInfo, const DieRecord& r, const SortingLogPlace& at,
                           const RdtReportGeometry& g, std::string& label, u32 factoryBad,
                           ReportStyle style = ReportStyle::Rdt);

// The pair's line of "<SN>_TotalResult.ms1" (with its dash line) and of "TestResult_Memo".
// word: "Pass", "Fail" or "Null"; counts: failing planes per error type 0-10.
std::string TotalResultLine(const char* word, const SortingLogPlace& at, u32 factoryBad, u32 badBlocks,
                            const std::array<u32, 11>& counts, const std::string& code,
                            ReportStyle style = ReportStyle::Rdt);
std::string TestResultMemoLine(const char* word, const SortingLogPlace& at, u32 factoryBad, u32 badBlocks,
                               ReportStyle style = ReportStyle::Rdt);

}  // namespace results
