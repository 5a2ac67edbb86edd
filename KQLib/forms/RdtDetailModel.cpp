/*
 * Drives the window that shows a drive's sorting result, without touching the widgets: texts,
 * visibility, rows and messages are kept as data. Reset comes first, because it sets the port and
 * copies that port's result blocks, on which ReadDrive and the notes rely. ReadDrive then finds
 * the serial number, makes the result folders, saves the bad-block table and settings, and runs
 * the reader picked by the result filter; the rewrite program goes straight to its own reader.
 * Clicking a die cell opens its log, and FormClose stores or resets the die layout before emptying
 * the map.
 */
#include "KQLib/forms/RdtDetailModel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/NandIndex.h"
#include "KQLib/results/RdtBadBlockView.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/results/RdtResultReader.h"
#include "KQLib/results/RdtSettingsView.h"
#include "KQLib/results/RdtSortingDetail.h"
#include "KQLib/results/RdtTrace.h"
#include "KQLib/results/ResultPages.h"
#include "KQLib/results/SortFwResultReader.h"

namespace forms {

using results::LogAndMemo;
using results::PageOutcome;

namespace {

// The full window size, both the threshold for shrinking and the base of the shrunken sizes.
constexpr int kDesignWidth = 1190, kDesignHeight = 743;

std::tm NowLocal() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// Copies the limits from the station's parameters; Reset takes them anew each time, so later
// changes to the parameters show up only after the next Reset.
results::SortLimits StationLimits() {
    results::SortLimits l;
    l.maxBadPerPlane = AP_RDT_Param.SortMaxBadBlockPerPlane;
    l.maxBadPerDie = AP_RDT_Param.wRdtMaxBadBlockPerDie;
    l.maxReadFail = AP_RDT_Param.SortMaxReadFailBlock;
    l.pgFailPerPlane = AP_RDT_Param.SortPgFailPerPlane;
    l.eraseFailPerPlane = AP_RDT_Param.SortEraseFailPerPlane;
    return l;
}

}  // namespace

// Shrinks when either dimension is too small, and otherwise returns the default geometry. The
// shrunken size is fixed rather than fitted to the screen: integer division gives 952 by 594, with
// a scroll area of 932 by 552.
RdtWindowGeometry FitToScreen(int screenWidth, int screenHeight, int mainLeft, int mainTop) {
    RdtWindowGeometry g;
    if (screenWidth >= kDesignWidth && screenHeight >= kDesignHeight) return g;
    g.shrunk = true;
    g.left = mainLeft;
    g.top = mainTop;
    g.height = kDesignHeight * 8 / 10;
    g.width = kDesignWidth * 8 / 10;
    g.scrollHeight = g.height * 93 / 100;
    g.scrollWidth = g.width * 98 / 100;
    return g;
}

// The clock is a replaceable member; ReadDrive calls it for the time in the folder name.
RdtDetailModel::RdtDetailModel() : localTime(NowLocal) {}

// A name without an entry counts as visible, so clearing the map shows everything again.
bool RdtDetailModel::Visible(const std::string& name) const {
    const auto it = visible.find(name);
    return it == visible.end() || it->second;
}

bool RdtDetailModel::AsksNandIndexFirst() const {
    return AP_RDT_Param.EnNandIndex != 0 && !rewriteProgram;
}

// Brings the window back to its starting state for one port. The port is zero-based here and shown
// one higher, so port 0 reads "Port: 1".
void RdtDetailModel::Reset(u8 port) {
    results::RdtDetailState& s = state;
    s.port = port;
    // A nonzero PatchNandmem overrides the flash's own plane count.
    s.ucPlaneCount = AP_INIState.PatchNandmem != 0 ? AP_INIState.PatchNandmem : AP_FlashSet.ucPlanes;
    s.ClearOutputs();
    s.folders = {};
    s.bSortByDrive = false;
    s.sortLimits = StationLimits();
    messages.clear();
    notes.clear();
    s.texts["DiffVR_LE"] = "3";
    for (const char* name : {"UartLog_CH", "UartLog_BK", "UartLog_BLK"}) s.texts[name] = "0";
    visible.clear();
    visible["GetUartLog_GP"] = AP_RDT_Param.EnableUartLog != 0;
    caption = StrFormat("%s Sorting Result (Port: %d)", toolVersion.c_str(), port + 1);
    currentPage = 0;
    for (const char* name : {"Label9", "SR_Detail_Memo", "SR_Title_Panel"}) visible[name] = false;
    s.texts["SR_Note_GB"] = "Log Description";
    s.texts["Multi_LUN_GB"] = "Multi LUN";
    s.texts["SR_Total_GB"] = "Total Status";
    for (const char* name :
         {"ECCInfo_TabSheet", "RDTDetail_TabSheet", "ALLBBTable_TabSheet", "TestReault_TabSheet"})
        visible[name] = false;
    visible["ECCInfo_TabSheet_new"] = AP_RDT_Param.EnECCInfo != 0;
    visible["RRT_Memo"] = AP_INIState.En_RDUI != 0;
    detailMemoBounds = {};
    bDieDragEnabled = true;
    bDieMouseDown = false;
    dieMap.Build(!rewriteProgram);
    // Only the rewrite program restores a saved layout, and only after Build has created the cells
    // that are to be placed.
    if (rewriteProgram) {
        saveLocation = AP_RDT_Param.EnSaveLocation != 0;
        if (saveLocation) dieMap.PlaceStored(AP_RDT_Param.DieLocation, sizeof AP_RDT_Param.DieLocation);
    }
    // Asked of the die map after Build, since the map decides which LUN controls are shown.
    visible["Multi_LUN_GB"] = dieMap.LunGroupVisible();
    for (int lun = 0; lun < 8; ++lun)
        visible[StrFormat("Die%d_Panel", lun + 1)] = dieMap.LunPanelVisible(lun);
    // The port's result blocks, copied here on the window's thread: the scan's workers write them,
    // the run's only (ScanRunResultBlocks). A port whose SORT run left no result shows none, whatever
    // an earlier read left in the rows.
    const bool noRunResult = port < kMaxPorts && SortRunLeftNoResult(port);
    // Block 0 means "no result block" to the serial scan and the notes, so a port out of range or
    // without a result is filled with zeros. The range test comes before the array access and
    // keeps it in bounds.
    for (int ch = 0; ch < results::kDetailChannels; ++ch)
        for (int ce = 0; ce < results::kDetailBlockCes; ++ce)
            s.wPortRsltBlk[static_cast<size_t>(ch)][static_cast<size_t>(ce)] =
                port < kMaxPorts && !noRunResult ? AP_RDT_Param.wRsltBlk[port][ch][ce] : 0;
    for (int ce = 0; ce < results::kDetailBlockCes; ++ce)
        LogAndMemo(s, StrFormat(" wRsltBlk[CH 0 1 2 3][%d]=%X,  %X,  %X,  %X \n", ce, s.wPortRsltBlk[0][ce],
                                s.wPortRsltBlk[1][ce], s.wPortRsltBlk[2][ce], s.wPortRsltBlk[3][ce]));
}

// Tries the dies in channel, then chip-enable order and takes the serial from the first page that
// reads well. Failed reads are logged and the search goes on; dies outside the CE map or without a
// result block are not read. Returns false if no page could be read.
bool RdtDetailModel::ScanSerialNumber(results::RdtPageSource& src, std::string& serial) {
    results::RdtDetailState& s = state;
    bool found = false;
    const u16 page = AP_FlashSet.wPageMap[results::kWholeInfoSlot];
    for (u8 ch = 0; ch < DieChannels(); ++ch) {
        for (u8 ce = 0; ce < DieChipEnables(); ++ce) {
            const u16 block = s.wPortRsltBlk[ch][ce];
            if (!DieInCeMap(ch, ce) || block == 0 || found) continue;
            switch (src.Read(ch, ce, block, results::kWholeInfoSlot)) {
                case PageOutcome::CommandFailed:
                    LogAndMemo(s, StrFormat("RDT Page read: fail. Block:%u  Page: %u \n", block, page));
                    LogAndMemo(s, "Read command fail (00)\n");
                    break;
                case PageOutcome::StatusNotDone:
                    LogAndMemo(s, StrFormat("Read C:%d B:%d Page:%d Sts Command Fail SN\n", ch, ce, page));
                    break;
                case PageOutcome::StatusZero:
                    LogAndMemo(s, StrFormat("Read C:%d B:%d Page:%d Status Fail SN\n", ch, ce, page));
                    break;
                case PageOutcome::Good: {
                    results::DBGMessage(
                        s, StrFormat("Get SN Read C:%d B:%d Page:%d Success get SN to create dir\n", ch, ce,
                                     page));
                    found = true;
                    const std::span<const u8> p = src.Page(ch);
                    serial.clear();
                    // The serial is in bytes 16 to 63 and ends at the first zero byte, so it has
                    // at most 48 characters. A zero in byte 16 gives an empty serial that still
                    // counts as found.
                    for (size_t i = 16; i < 64 && results::Le8(p, i) != 0; ++i)
                        serial += static_cast<char>(results::Le8(p, i));
                    break;
                }
            }
        }
    }
    results::DBGMessage(s, "<<<Check result lost![E]\n");
    DebugLogPrint("Get result check result lost![E]\n");
    return found;
}

bool RdtDetailModel::ReadDrive(results::RdtPageSource& src) {
    results::RdtDetailState& s = state;
    const u8 port = static_cast<u8>(s.port);
    // The rewrite program needs neither serial number nor folders, so it skips all the steps
    // below.
    if (rewriteProgram) {
        DebugLogPrint("Show SortingResult \n");
        s.texts["ResultFilter_LE"] = AP_RDT_Param.ResultFilter != 0 ? "By Tool" : "By RDT";
        return RunReader(readers.showResultRewrite, src, port);
    }
    std::string serial;
    // The folder name is built from the serial, so without one the read stops before any folder is
    // made.
    if (!ScanSerialNumber(src, serial)) {
        DebugLogPrint("Get all whole info SN Fail !!\n");
        results::DBGMessage(s, "Get all whole info SN Fail !! Can not create dir.\n");
        return false;
    }
    s.driveSN = serial;
    results::ResultFolderNaming naming;
    naming.enNandIndex = AP_RDT_Param.EnNandIndex != 0;
    naming.dirSkipSN = AP_RDT_Param.DirSkipSN != 0;
    naming.nandIndex = results::g_szNandIndex();
    const std::string name = results::PortFolderName(localTime(), port + 1, serial, naming);
    std::string message;
    // Even when creating the folders fails, CompleteFolders runs before the return, so its own
    // message can join the list.
    if (!results::CreateResultFolders(s, programFolder, name, makeFolder, &message)) {
        if (!message.empty()) messages.push_back(message);
        CompleteFolders();
        return false;
    }
    results::SaveBBTable(s, src, port);
    results::ShowSetting(s, src, port);
    const bool bySorting = AP_RDT_Param.ResultFilter != 0;
    s.texts["ResultFilter_LE"] = bySorting ? "By Sorting" : "By RDT";
    // RunReader returns true even if the reader failed; the failure shows in the RDT_Result_View
    // text, which is why that text is tested next.
    const bool read = RunReader(bySorting ? readers.showSortingResult : readers.showRDTResult, src, port);
    // A reader that read nothing has said so ("Get Result Fail!").
    const bool readSome = s.texts["RDT_Result_View"] != "Get Result Fail";
    for (const std::string& note : {FailedBlockNote(s), readSome ? OtherReaderNote(s, bySorting) : ""}) {
        if (note.empty()) continue;
        results::DBGMessage(s, note + "\n");
        DebugLogPrint("%s\n", note.c_str());
        notes.push_back(note);
    }
    CompleteFolders();
    return read;
}

void RdtDetailModel::CompleteFolders() {
    std::string message;
    if (!results::CompleteResultFolders(state, &message)) messages.push_back(message);
}

// Lists each die whose summary carries a fault, one per line. Returns an empty string when there
// is none, which ReadDrive skips.
std::string FailedBlockNote(const results::RdtDetailState& s) {
    std::string lines;
    for (u8 ch = 0; ch < DieChannels(); ++ch)
        for (u8 ce = 0; ce < DieChipEnables(); ++ce) {
            // Summaries lie chip enable by chip enable: with 4 channels, CE 2 and channel 1 is
            // entry 9. The bounds test covers a summary list shorter than the die grid.
            const size_t at = size_t{ce} * AP_FlashSet.ucChannel + ch;
            if (at >= s.dieSummary.size() || s.dieSummary[at].fault == results::PairFault::None) continue;
            lines += "\n" + results::FaultText(s.dieSummary[at]);
        }
    if (lines.empty()) return {};
    return "The scan fails this drive for these result blocks; their dies are shown failed (a block "
           "never finished or left from an older run has no SORT mark; a die whose record and bad-block "
           "table disagree cannot vouch for its bad blocks):" +
           lines;
}

// Suggests the other result filter when the pattern of result blocks fits it better. It counts the
// dies in the CE map, those with a result block, the distinct block numbers and the dies judged.
std::string OtherReaderNote(const results::RdtDetailState& s, bool bySorting) {
    int dies = 0, withBlock = 0, judged = 0;
    std::vector<u16> blocks;
    for (u8 ch = 0; ch < DieChannels(); ++ch)
        for (u8 ce = 0; ce < DieChipEnables() && ce < results::kDetailBlockCes; ++ce) {
            if (!DieInCeMap(ch, ce)) continue;
            ++dies;
            const u16 block = s.wPortRsltBlk[ch][ce];
            if (block == 0) continue;
            ++withBlock;
            if (std::find(blocks.begin(), blocks.end(), block) == blocks.end()) blocks.push_back(block);
            const size_t at = size_t{ce} * AP_FlashSet.ucChannel + ch;
            if (at < s.dieSummary.size() && s.dieSummary[at].judged) ++judged;
        }
    // Several different block numbers point to one block per die. With blocks 10, 11, 12 and 13
    // and one die judged, the note reports 1 of 4; if all four shared block 10, nothing would be
    // said.
    if (!bySorting && judged < withBlock && blocks.size() > 1)
        return StrFormat(
            "By RDT found a result for %d of the %d dies that have a result block: each die has a block of "
            "its own, as the sorting firmware writes them. The result filter \"Sorting\" reads them.",
            judged, withBlock);
    // One block for several dies: the RDT program's way, or a drive that lost the other blocks.
    if (bySorting && judged < dies && withBlock == 1 && dies > 1)
        return StrFormat(
            "By Sorting found a result for %d of the %d dies: only one die has a result block. If the RDT "
            "program sorted the drive (one result block for all dies), the result filter \"RDT\" reads them.",
            judged, dies);
    return {};
}

// Supplies the readers that work on a real drive. Each call wraps the page source in a new
// ReaderPagesOf, so no page adapter is carried from one read to the next.
RdtReaders DriveReaders() {
    RdtReaders r;
    r.showRDTResult = [](results::RdtDetailState& st, results::RdtPageSource& src, u8) {
        results::ReaderPagesOf pages(src);
        return results::ShowRDTResult(st, pages, results::DriveReadOptions(true));
    };
    r.showSortingResult = [](results::RdtDetailState& st, results::RdtPageSource& src, u8) {
        results::ReaderPagesOf pages(src);
        return results::ShowSortingResult(st, pages, results::DriveReadOptions(true));
    };
    // The rewrite program's window makes no result folders: its one pass shows the bad-block
    // tables, the settings and the drive's sorting result, pair by pair.
    r.showResultRewrite = [](results::RdtDetailState& st, results::RdtPageSource& src, u8 port) {
        results::SaveBBTable(st, src, port);
        results::ShowSetting(st, src, port);
        results::ReaderPagesOf pages(src);
        return results::ShowSortingResult(st, pages, results::DriveReadOptions(true));
    };
    return r;
}

// A missing reader is treated like one that failed. Both set the fail text and queue a message,
// and the die panel is refreshed in either case.
bool RdtDetailModel::RunReader(const RdtResultReader& reader, results::RdtPageSource& src, u8 port) {
    bool ok = false;
    if (reader)
        ok = reader(state, src, port);
    else
        DebugLogPrint("No result reader for this window\n");
    // What the readers' closing call to the LUN1 handler does.
    dieMap.DiePanelClick(0, true);
    if (ok) {
        DebugLogPrint("Form show end \n");
    } else {
        state.texts["RDT_Result_View"] = "Get Result Fail";
        messages.push_back("Get Result Fail!");
    }
    return true;
}

// The loop over channels and banks only logs unmapped pairs; the layout is handled below it.
void RdtDetailModel::FormClose() {
    dieMap.dieMapShown = true;
    for (int ch = 0; ch < std::min<int>(AP_FlashSet.ucChannel, 4); ++ch)
        for (int bank = 0; bank < std::min<int>(AP_FlashSet.ucBankNum, 8); ++bank)
            if (AP_INIState.bBank_Ch_Remap[ch][bank] == 0xFF)
                DebugLogPrint("continue bBank_Ch_Remap[%d][%d]:%x \n", ch, bank, 0xFF);
    if (rewriteProgram) {
        // A second close finds no cells: it leaves the stored layout as the first one wrote it.
        if (AP_RDT_Param.EnSaveLocation && !dieMap.Cells().empty())
            dieMap.StoreLayout(AP_RDT_Param.DieLocation, sizeof AP_RDT_Param.DieLocation);
    } else {
        // Outside the rewrite program the layout entries in use are reset to 0xFF, so 4 channels
        // and 8 banks clear 32 bytes. The minimum keeps the fill inside the array.
        const size_t entries = std::min<size_t>(size_t{AP_FlashSet.ucChannel} * AP_FlashSet.ucBankNum,
                                                sizeof AP_RDT_Param.DieLocation);
        std::fill_n(AP_RDT_Param.DieLocation, entries, u8{0xFF});
    }
    // Must follow StoreLayout, which needs the cells. The emptied map is also how a second close
    // is recognized.
    dieMap.Clear();
}

// The window's flag follows the tick, but the stored setting becomes 1 only in the rewrite
// program.
void RdtDetailModel::Save_location_CBoxClick(bool checked) {
    saveLocation = checked;
    AP_RDT_Param.EnSaveLocation = rewriteProgram && checked ? 1 : 0;
}

// Rebuilds the flash ID table from the drive, going by LUN, then bank, then channel. Vendor
// commands are enabled before the first ID is read.
void RdtDetailModel::ReadFlashIds(results::RdtPageSource& src) {
    src.EnableVendorCommands();
    auto& rows = state.rows["FlashID_View"];
    rows.clear();
    // A LUN count of 0 is treated as 1, so a flash without that value is still read once.
    const int luns = std::max<int>(AP_Flash.ucLun, 1), banks = std::min<int>(AP_FlashSet.ucBankNum, 8);
    std::array<u8, 512> id{};
    for (int lun = 0; lun < luns; ++lun) {
        for (int bank = 0; bank < banks; ++bank) {
            for (int ch = 0; ch < DieChannels(); ++ch) {
                const u8 remap = AP_INIState.bBank_Ch_Remap[ch][bank];
                // Chip enables of the next LUN follow those of the previous one: with 4 banks,
                // bank 2 of LUN 1 is CE 6.
                const int ce = bank + banks * lun;
                bool skip = remap == 0xFF;
                if (rewriteProgram) {
                    DebugLogPrint("bCheckFlashID   bBank_Ch_Remap = %d\n", remap);
                    // In the rewrite program an unmapped pair is skipped only when unbalance is
                    // set; otherwise its chip enable alone decides.
                    skip = unbalance && skip;
                }
                // Each LUN's own chip enable decides whether a die is there.
                if (skip || ce >= 16 || AP_INIState.ucCEMap[ce * 4 + ch] == 0xFF) continue;
                // Cleared for each die, so bytes of the previous ID cannot show up in this row.
                id.fill(0);
                // One failed read ends the whole scan; the rows collected so far stay in the
                // table.
                if (!src.ReadFlashId(static_cast<u8>(ch), static_cast<u8>(ce), id)) {
                    DebugLogPrint("Command Error");
                    return;
                }
                // The remap byte holds the channel column in its high half and the bank column in
                // its low half: 0x13 on LUN 0 gives "1" and "3(0)".
                std::vector<std::string> row = {std::to_string(rows.size() + 1), std::to_string(remap >> 4),
                                                StrFormat("%d(%d)", remap & 0x0F, lun)};
                for (int k = 0; k < 7; ++k) row.push_back(StrFormat("0x%02X", id[static_cast<size_t>(k)]));
                rows.push_back(std::move(row));
            }
        }
    }
}

// A control that belongs to no die cell is ignored.
void RdtDetailModel::CellClick(const std::string& controlName) {
    if (const auto cell = dieMap.CellOfControl(controlName)) ShowSortingDetail(cell->first, cell->second);
}

// Swaps the die map for the log of one die, taking the LUN from the current die in the state.
// Dragging is turned off first, so the click that opened the log cannot go on as a drag.
void RdtDetailModel::ShowSortingDetail(int channel, int bank) {
    bDieMouseDown = false;
    bDieDragEnabled = false;
    dieMap.dieMapShown = false;
    DebugLogPrint("ShowSortingDetail");
    DebugLogPrint("Detail = CH%dBK%d ", channel, bank);
    visible["SR_Detail_Memo"] = true;
    detailMemoBounds = {3, 111, 1147, 400};
    visible["SR_Title_Panel"] = true;
    state.texts["SR_Title_Panel"] = StrFormat("  CH:%02d / BK:%02d", channel, bank);
    auto& memo = state.lines["SR_Detail_Memo"];
    // Emptied before loading, so if no log is found the memo stays blank instead of showing
    // another die's lines, and a message names the die.
    memo.clear();
    if (auto log = results::LoadSortingLog(state, channel, bank, state.currentDie))
        memo = std::move(log->lines);
    else
        messages.push_back(StrFormat("No sorting log for CH%d/BK%d/LUN%d", channel, bank, state.currentDie));
}

// Goes back to the die map by hiding the memo; its lines stay until the next die is opened.
void RdtDetailModel::SR_Return_BtnClick() {
    visible["SR_Detail_Memo"] = false;
    dieMap.dieMapShown = true;
}

}  // namespace forms
