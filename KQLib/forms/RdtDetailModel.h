// The headless model of the RDT detail window (TRDTDetailForm): what a showing does to the
// window's controls, the serial-number scan and the result folders, the calls into the bad-block
// table view, the settings view and one of the two result readers, the die map, the per-die
// sorting log, the Flash ID page and closing. Its state (results::RdtDetailState) holds the
// texts, lines, rows and colours of the named controls; the Qt window only draws them.
//
// A showing runs in two halves: Reset() on the window's thread (controls, die map), then
// ReadDrive(), which sends drive commands and so runs on a worker while the window waits; the
// window reads the state again only once ReadDrive() has returned.
#pragma once

#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KQLib/forms/RdtDieMap.h"
#include "KQLib/results/RdtDetailState.h"
#include "KQLib/results/RdtPageSource.h"
#include "KQLib/results/RdtResultFolders.h"

namespace forms {

// The result readers the show handler runs after the settings view: ShowRDTResult for [RDT]
// ResultFilter 0, ShowSortingResult otherwise. A reader reads the port's pages through the
// source, fills the state (counts, die summaries at index CE x channels + channel with `judged`
// set, the pages' controls, the reports in s.folders) and returns false when it could not read a
// result. The model repaints LUN 1 after it, as the readers' closing call does.
using RdtResultReader = std::function<bool(results::RdtDetailState&, results::RdtPageSource&, u8 port)>;
struct RdtReaders {
    RdtResultReader showRDTResult;
    RdtResultReader showSortingResult;
    // The rewrite program's single reader: it reads the pairs, makes its own folders and shows
    // the settings and bad blocks in one pass.
    RdtResultReader showResultRewrite;
};
// The readers that read a drive, each with its ECC step: the RDT-mode reader for [RDT] ResultFilter
// 0, the sorting-firmware reader otherwise.
RdtReaders DriveReaders();

// What the window says when the reader the result filter chose found no result for dies that the
// other reader would read, or "" when there is nothing to say: the sorting firmware leaves a result
// block per die ("By Sorting" reads each), the RDT program one block for the whole drive ("By RDT"
// reads it for every die). Judged from the port's result blocks and the dies the reader judged.
std::string OtherReaderNote(const results::RdtDetailState& s, bool bySorting);
// What the window says of the pairs whose own result block the scan fails the drive for (pages
// that cannot be read, a mark page without "SORT"), one line each, or "" when there are none.
std::string FailedBlockNote(const results::RdtDetailState& s);

// Pages of RDTResultPCtrl, in tab order.
inline constexpr std::array<const char*, 9> kRdtPages = {
    "RDTBad_Sheet",         "FactoryBad_TabSheet", "SortingResult_TabSheet",
    "ECCInfo_TabSheet_new", "FlashID_TabSheet",    "RDTDetail_TabSheet",
    "ECCInfo_TabSheet",     "ALLBBTable_TabSheet", "TestReault_TabSheet"};

// The window's size on a screen: the design client area 1190 x 743, or 0.8 of it placed at the
// main window's corner when the screen is smaller; the scroll box 0.93 / 0.98 of the new size.
struct RdtWindowGeometry {
    int left = 0, top = 0, width = 1190, height = 743;
    int scrollWidth = 0, scrollHeight = 0;  // 0: fills the window
    bool shrunk = false;
};
RdtWindowGeometry FitToScreen(int screenWidth, int screenHeight, int mainLeft, int mainTop);

class RdtDetailModel {
public:
    RdtDetailModel();

    results::RdtDetailState state;
    RdtDieMap dieMap{state};
    RdtReaders readers;
    std::filesystem::path programFolder;
    std::string toolVersion = "D.T.00.010f";  // ToolVersionText, set by the opener
    results::MakeFolder makeFolder = results::MakeFolderOnDisk;
    std::function<std::tm()> localTime;  // the local time; tests fix it
    // The rewrite program's window: one reader and no result folders of its own, the cell layout
    // kept in [RDT] DieLocation, the LUN panels' colours left as they are, and the flash IDs of
    // dies the remap leaves out read unless its "  Unbalance " setting is on.
    bool rewriteProgram = false;
    bool unbalance = false;
    bool saveLocation = false;  // "Save Location" (hidden)

    // Looks of the controls that the handlers change.
    std::string caption = "Manual Setting";
    std::map<std::string, bool> visible;  // controls and pages by object name; absent: shown
    int currentPage = 0;
    struct Bounds {
        int left = 3, top = 565, width = 840, height = 141;
    } detailMemoBounds;  // SR_Detail_Memo
    bool bDieDragEnabled = true;
    bool bDieMouseDown = false;
    // Message boxes a handler asks for, for the window to show (and tests to read): errors (the
    // error box) and notes (advice, a plain box).
    std::vector<std::string> messages;
    std::vector<std::string> notes;

    bool Visible(const std::string& name) const;
    // Whether the openers ask for the NAND index texts before showing the window: with [RDT]
    // EnNandIndex, whose texts name the result folder; the rewrite program makes no folders.
    bool AsksNandIndexFirst() const;

    // The show handler: Reset on the window's thread, then ReadDrive on a worker. ReadDrive
    // returns whether the readers ran; a reader's failure is in the texts and messages.
    void Reset(u8 port);
    bool ReadDrive(results::RdtPageSource& src);
    // The close handler.
    void FormClose();
    // The Flash ID page: every wired die's ID, read with the vendor commands on. Runs on a worker.
    void ReadFlashIds(results::RdtPageSource& src);
    // A die-map cell's frame or status panel (double click) or Info button, by object name.
    void CellClick(const std::string& controlName);
    // The per-die sorting log of the cell (channel, bank) for the LUN the map shows.
    void ShowSortingDetail(int channel, int bank);
    // "Return ".
    void SR_Return_BtnClick();
    // "Save Location": clears [RDT] EnSaveLocation (the rewrite program: sets it to the box).
    void Save_location_CBoxClick(bool checked);

private:
    bool RunReader(const RdtResultReader& reader, results::RdtPageSource& src, u8 port);
    bool ScanSerialNumber(results::RdtPageSource& src, std::string& serial);
    // The showing's result folder takes its name once its files are written.
    void CompleteFolders();
};

}  // namespace forms
