// What the sorting-result detail window knows of the one drive it shows: the drive's geometry and
// result blocks, the result folders of this showing, the counts and die summaries the result
// readers fill, and what the readers put on the window's pages.
//
// The readers (KQLib/results) write this state and never touch a widget; the window's model
// (KQLib/forms) and its Qt view (Fenmora) show it. So every rule of reading and judging runs in a
// plain unit test, and the window only draws.
//
// Page outputs are kept by the object name of the control that shows them:
// - texts: the text of a label or one-line edit ("RDT_Result_View", "SN_View", ...);
// - colours: the brush of a shape (0x00BBGGRR);
// - fontColours: the font colour of a label (0x00BBGGRR); a label without an entry keeps the font
//   colour of its template;
// - lines: the lines of a memo, in order ("RRT_Memo", "SR_Detail_Memo", ...);
// - rows: the rows of a list view, each a list of column texts ("RDT_View", "Factory_View", ...).
// A reader that fills a control replaces what an earlier showing left there; ClearOutputs() empties
// them all at the start of a showing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KQLib/results/ResultPages.h"

namespace results {

inline constexpr int kDetailChannels = 4;   // channels of a drive the window can show
inline constexpr int kDetailCes = 32;       // chip enables per channel in the per-pair tables
inline constexpr int kDetailBlockCes = 16;  // chip enables per channel that carry a result block
inline constexpr int kDetailBanks = 8;      // banks of the die map per channel
inline constexpr int kDetailLuns = 8;       // dies (LUNs) per die-map position
inline constexpr int kDieSummaries = 256;   // entries of the die-summary table
inline constexpr int kEccSheets = 16;       // ECC sheets of the window
inline constexpr int kEccBlocks = 8192;     // blocks per die an ECC sheet holds
inline constexpr int kErrorTypes = 12;      // counters under "Error Type Count"

// Why a pair of the CE map whose result block the scan reads has no result the window can judge:
// its pages could not be read, or its mark page carries no "SORT" (a block never finished, or left
// from an older run) or names no possible pair, or its mark names a die without a result while the
// scan fails the pair (a die past the drive's 64 result bytes, or one without a record whose result
// byte failed, or the drive's total at its limit); or why its die's result cannot be trusted: its
// record and its bad-block table disagree on its bad blocks. The scan fails the drive for each, so
// the window shows the pair failed and names it.
enum class PairFault : std::uint8_t { None, Unreadable, Unsigned, NoRecord, CountsDiffer };

// One die position as the die map shows it. A reader that read and judged the die sets `judged`;
// a die that no reader judged is shown silver with "NA.", never as passed. The die map reads the
// entry of (channel, chip enable) at index chip enable x AP_FlashSet.ucChannel + channel.
struct DieSummary {
    std::uint8_t ucUICH = 0;   // channel of the die-map cell that shows this die
    std::uint8_t ucUIBK = 0;   // bank of that cell
    std::uint8_t ucUIDie = 0;  // LUN of the die
    // The result as the reader judged it: the record's bits, the drive's per-die result byte, and
    // 0x02 when a count reached the drive's bad-block limit. 0 passed; any bit set failed; bit 7
    // the yellow state.
    std::uint8_t bResult = 0;
    std::uint16_t wBadBlockCount = 0;
    std::uint16_t wEccFailNum = 0;
    std::uint16_t wProgramFailNum = 0;
    std::uint16_t wEraseFailNum = 0;
    std::uint16_t wFactoryBadNum = 0;
    std::array<std::uint16_t, 4> wPlaneBBs{};
    bool judged = false;
    PairFault fault = PairFault::None;  // the pair's own block failed (its place set with it)
    std::string faultDetail{};          // CountsDiffer: "record 0, table 3 bad blocks"
};

// The folders of one showing, each ending in '/'. Empty until the window made them.
struct RdtResultFolders {
    std::string openFileTime;  // the showing's result folder under "Sorting_Log/"
    std::string rawData;       // + "Raw_Data/"
    std::string allBadBlock;   // + "All_BadBlock/"
    std::string sortingOK;     // + "Sorting_OK/"
    std::string factoryOK;     // "Sorting_OK/" + "Factory_OK/"
    std::string sortingLogOK;  // "Sorting_OK/" + "SortingLog_OK/"
    std::string sortingNG;     // + "Sorting_NG/"
    std::string factoryNG;     // "Sorting_NG/" + "Factory_NG/"
    std::string sortingLogNG;  // "Sorting_NG/" + "SortingLog_NG/"
    std::string eccInfo;       // + "ECC_INFO/"
    std::string uartLog;       // base of the UART log folder
    // While the showing writes, the folders lie under ".unfinished-<name>": this is the result
    // folder's path once complete (CompleteResultFolders), "" once it has it.
    std::string completeAs;
};

// One ECC sheet of the window: the error-bit count of each block of one die (values.size() is the
// die's block count), shown once a reader filled it.
struct EccSheet {
    bool visible = false;
    std::string caption;
    std::vector<std::uint8_t> values;
    std::uint8_t maxErrorBit = 0;       // the largest count
    std::uint8_t maxErrorBitCount = 0;  // the count most blocks have
    std::vector<std::string> memo;      // the level buttons' lines
};

template <typename T>
using PerPair = std::array<std::array<T, kDetailCes>, kDetailChannels>;
template <typename T>
using PerCell = std::array<std::array<T, kDetailBanks>, kDetailChannels>;

struct RdtDetailState {
    // The shown drive, set when the window opens.
    int port = 0;         // 0-based
    std::string driveSN;  // from the whole-info page, at most 48 characters
    std::array<std::array<std::uint16_t, kDetailBlockCes>, kDetailChannels> wPortRsltBlk{};  // 0: none
    std::uint8_t ucChannelCount = 0;
    std::uint8_t ucBankCount = 0;
    std::uint8_t ucPlaneCount = 0;
    bool bSortByDrive = false;
    std::uint8_t currentDie = 0;  // the LUN the die map shows
    // The limits the die map colours against: the station's [RDT] values when the window opens,
    // then the drive's own from its whole-info page once a reader has read one.
    SortLimits sortLimits;
    RdtResultFolders folders;

    // Filled by the readers, cleared by them before reading.
    PerPair<std::uint32_t> nFactoryBadCnt{};
    PerPair<std::uint32_t> nBadBlockCnt{};
    std::array<std::uint32_t, kErrorTypes> wErrTypeCnt{};
    std::array<PerCell<std::uint32_t>, kDetailLuns> nLunAllBadCnt{};
    PerCell<std::uint32_t> nAllLunAllBadCnt{};
    std::array<PerCell<std::uint32_t>, kDetailLuns> nLunFactoryBadCnt{};
    PerCell<std::uint32_t> nAllLunFactoryBadCnt{};
    std::array<DieSummary, kDieSummaries> dieSummary{};
    // Error bits per block of the die on each ECC sheet (0xAA before reading), and per sheet how
    // many blocks have each error-bit count.
    std::vector<std::uint8_t> blkErrorBit = std::vector<std::uint8_t>(kEccSheets * kEccBlocks, 0xAA);
    std::array<std::array<std::uint16_t, 256>, kEccSheets> wErrorBitBlkCnt{};
    std::array<EccSheet, kEccSheets> eccSheets;
    // The two compare tables of the "CompareTable" sheet (one byte per block) and the names of the
    // files they were loaded from.
    std::array<std::vector<std::uint8_t>, 2> compareTables;
    std::array<std::string, 2> compareFiles;

    // Page outputs by control name (see the top of this file).
    std::map<std::string, std::string> texts;
    std::map<std::string, std::uint32_t> colours;
    std::map<std::string, std::uint32_t> fontColours;
    std::map<std::string, std::vector<std::string>> lines;
    std::map<std::string, std::vector<std::vector<std::string>>> rows;

    void ClearOutputs() {
        texts.clear();
        colours.clear();
        fontColours.clear();
        lines.clear();
        rows.clear();
    }
    // Appends a line to a memo ("RRT_Memo" is the window's debug memo).
    void Memo(const std::string& control, std::string line) { lines[control].push_back(std::move(line)); }
};

}  // namespace results
