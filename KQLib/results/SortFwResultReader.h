// The sorting-firmware result reader of the detail window (ShowSortingResult): reads what the
// sorting firmware left in a drive's result blocks, where every (channel, chip enable) pair has a
// block of its own describing its own die.
//
// It walks every pair of the CE map (channel by channel, chip enable by chip enable) and, for each
// pair with a result block whose mark page ("SORT"), end page ("SORT"), whole-info page and die-info
// page read well, judges only the pair's own die record (the one the mark page's die tag names):
// - its die-map cell turns green (passed), red (failed) or yellow (not finished), its nine count
//   labels show its counts, red where a count reached the drive's own limit, and its summary entry
//   (index chip enable x channels + channel) is filled with `judged` set;
// - its factory-bad-block pages are decoded, from the region its tags name, into units
//   ("Factory_View", one ".ms0");
// - its error records that carry its tags are listed ("RDT_View", the reports, its sorting log, the
//   "Error Type Count" edits);
// - it gets its sorting log, its "<SN>_TotalResult.ms1" line and its "TestResult_Memo" line;
// - its ECC step fills its ECC sheet (when [RDT] EnECCInfo is set).
// "Factory_View" and "RDT_View" keep the rows of all pairs, numbered on. "RDT_BadCount_LE" names the
// pair with the most error records (the earlier pair on a tie). "Die_info_Memo" lists the die
// records of the first pair that got that far.
//
// A pair without a block, or whose pages could not be read or had no "SORT", or whose die tag names
// no record with a result, is left without reports; its cell stays as it was (silver without a
// block) and the total-status shapes count it as a die without a result (silver). The shapes show
// the worst colour seen: red, then yellow, then silver, then green.
//
// The report texts differ from the RDT-mode reader's in a few blanks and tabs (ReportStyle::SortFw).
#pragma once

#include "KQLib/results/RdtDetailState.h"
#include "KQLib/results/RdtResultReader.h"
#include "KQLib/results/ResultPageSource.h"

namespace results {

// Reads and judges the shown drive's sorting-firmware results into `st` (its geometry, block
// numbers, plane count, sort-by-drive flag and folders set by the window beforehand). Returns false
// when no pair could be judged ("Get Result Fail!"); the window is filled all the same. The caller
// then shows the first LUN of the die map.
bool ShowSortingResult(RdtDetailState& st, ResultPageSource& pages, const RdtReadOptions& options = {});
// The same over the drive on st.port.
bool ShowSortingResult(RdtDetailState& st, bool showMsgBox);

}  // namespace results
