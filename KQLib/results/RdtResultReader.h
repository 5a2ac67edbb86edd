// The RDT-mode result reader of the detail window (ShowRDTResult): reads what the RDT program left
// in a drive's result blocks, judges every die, and fills the window's state and the showing's
// report files.
//
// The RDT program writes the results of every die of the drive into each result block, so the
// reader looks, channel by channel and chip enable by chip enable, for the first pair whose block
// gives a good mark page ("SORT"), end page ("SORT"), whole-info page and die-info page, and reads
// that one block in full:
// - every die record is judged: its die-map cell turns green (passed), red (failed) or yellow (not
//   finished), its count labels red where a count reached the drive's own limit, and its summary
//   entry (index chip enable x channels + channel) is filled with `judged` set;
// - its factory-bad-block pages are decoded into units ("Factory_View", one ".ms0" per pair);
// - its error records are listed per pair ("RDT_View", the reports, the "Error Type Count" edits);
// - every pair of the CE map gets its sorting log, its "<SN>_TotalResult.ms1" line and its
//   "TestResult_Memo" line.
// A second pass places the per-pair counts on the die map, runs the ECC step of each pair, and
// settles the two total-status shapes ("RDT_Bad_Shape", "SR_Total_Shape") on the worst colour seen:
// red, then yellow, then silver (a die without a result), then green.
//
// What it writes into RdtDetailState: the counts and die summaries, `currentDie` (0), and the
// controls' outputs by name (see RdtDetailState.h): texts "Drive_BB_LabE", "Drive_Program_LabE",
// "Drive_Erase_LabE", "SsdErrorCode", "RDT_BadCount_LE", "Total_Time_View", "Error_Type_cnt_GB" and
// the twelve counters "ECC_Fail_Thd_View" .. "Total_Fail_View"; the die-map cells'
// "SR_Die_Shape_C<u>B<v>" colours, "SR_Die_Msg_Label_C<u>B<v>" and the nine count labels
// "SR_Sample_TBB_C<u>B<v>" .. "SR_Sample_P3_C<u>B<v>" (texts and font colours); the memos
// "RRT_Memo" (debug lines), "Die_info_Memo", "TestResult_Memo"; the rows of "RDT_View",
// "Factory_View" and "BB_infoView"; "BBinfo_AllLun_RB" "1" (checked) and "BBinfo_RG" "0" (its first
// item). Report files go into the folders of `st.folders` (a folder left
// empty gets no files); file names carry the drive's serial number made safe for a file name.
//
// The drive's own limits (its whole-info page) judge its dies; they never change the station's
// settings.
#pragma once

#include <functional>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/RdtDetailState.h"
#include "KQLib/results/ResultPageSource.h"

namespace results {

// Shape and font colours (0x00BBGGRR).
inline constexpr std::uint32_t kColourRed = 0x0000FF;
inline constexpr std::uint32_t kColourYellow = 0x00FFFF;
inline constexpr std::uint32_t kColourGreen = 0x008000;
inline constexpr std::uint32_t kColourSilver = 0xC0C0C0;
inline constexpr std::uint32_t kColourInfoBk = 0xE1FFFF;

struct RdtReadOptions {
    // A failed page-read command is also shown in a message box.
    bool showMsgBox = true;
    // The ECC step of one pair of the placing pass, run when [RDT] EnECCInfo is set: fills the
    // pair's ECC sheet from its own block and answers whether it is done; a step that gave up skips
    // the pair's total status. Without one the pairs go on as if it were done.
    std::function<bool(RdtDetailState& st, ResultPageSource& pages, u8 channel, u8 ce, u16 block)> eccStep;
};

// Reads and judges the shown drive's RDT results into `st` (its geometry, block numbers, plane
// count, sort-by-drive flag, serial number and folders set by the window beforehand). Returns false
// when no result block could be read ("Get Result Fail!"); the window is filled all the same
// (empty reports, no judged die). The caller then shows the first LUN of the die map.
bool ShowRDTResult(RdtDetailState& st, ResultPageSource& pages, const RdtReadOptions& options = {});
// The same over the drive on st.port.
bool ShowRDTResult(RdtDetailState& st, bool showMsgBox);
// The options of a reading of the drive itself: its ECC step fills the pair's sheet (FillEccSheet).
RdtReadOptions DriveReadOptions(bool showMsgBox);

// The name of a die-map cell's control ("SR_Die_Shape" at shown channel 1, bank 2:
// "SR_Die_Shape_C1B2").
std::string CellControl(const char* kind, int u, int v);

}  // namespace results
