// What a port's row on the main window shows: its caption, colour, status and RDT lines, the SN and
// WWN edits, computed from a copy of the port's record and the panel settings. Nothing here sends a
// drive command or touches a widget: the facts an idle port's row needs from its drive (capacity,
// mode, partitions, bin classes) are asked by the device scan or a background probe and kept in the
// port's idle-facts cache, which the row only reads.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"

// Aqua marks a connected drive that the last run left out (not tested).
enum class PanelColor { Yellow, Lime, Red, Silver, BtnFace, Aqua };

// Which code answered on an idle port's drive.
// Unknown: the drive did not tell which program it runs (no answer to IDENTIFY; behind a bridge of
// the USB command path, no answer to INQUIRY or to every question asked after it).
enum class IdleDriveMode { Loader, Gdp, Sorting, Firmware, Unknown };

// The kind of firmware the drive carried before (from the keep/inherit read-back).
enum class PreviousFirmware { Unknown, Sorting, System };

// What an idle port's row shows of its drive, asked off the window's thread and cached per port.
struct PortIdleFacts {
    u32 capacityMB = 0;
    IdleDriveMode mode = IdleDriveMode::Firmware;
    bool ntfsPartition = false;          // holds an NTFS or basic-data partition
    bool diskInitialized = false;        // holds a partitioned disk
    std::array<i8, 2> binClass{99, 99};  // bin class of socket 1 and 2; 99 not known, 98 failed
    std::string burnedSN;                // IDENTIFY serial of a drive in sorting firmware; empty if unread
};

// The RDT summary of a port's last run, as its row shows it.
struct RowRdtSummary {
    u32 tbb = 0, fbb = 0, ecc = 0, pf = 0, ef = 0, lbb = 0;
    i32 maxTemp = 0;
    bool rdtMode = false;  // the drive holds an RDT result
    PreviousFirmware previous = PreviousFirmware::Unknown;
};

// A copy of everything the row reads of one port.
struct PortSnapshot {
    int port = 0;  // 0-based
    int row = 0;   // the row number among the connected ports placed so far (0-based)
    _PortDevInfo record{};
    RowRdtSummary rdt;
    PortIdleFacts idle;
    int freeBlocks = 0;  // early-ratio bad-SBU limit minus the port's bad SBUs
};

// The settings that shape how a finished run's verdict shows: taken when its START began, so that a
// row keeps its run's verdict, as that run showed it, whatever the settings turn to before the next run.
struct RunVerdictShape {
    int toolMode = 0;
    bool enShowFreeBlkInfo = false;
    bool enPreFormat = false;
    bool sortLinkItemOn = false;
    int runSortingMode = 0;
    bool rdtStop = false;
};

struct PanelSettings {
    int toolMode = 0;  // [Setting] ToolMode (kToolMpt ... kToolUpdater)
    bool rewrite = false;
    bool running = false;  // a run or a sorting-result scan is going
    bool enAutoAlignment = false;
    bool wizardRunning = false;
    int barCodeInputMode = 0;
    bool enShowFreeBlkInfo = false;
    bool enModifySN = false, enModifyWWN = false;
    bool enPreFormat = false;     // enable byte of test item 9
    bool sortLinkItemOn = false;  // enable byte of test item 14
    bool enWWN = false;
    std::string oui = "000000";
    bool enRDUI = false, enBinClassUI = false;
    int runSortingMode = 0;
    bool rdtStop = false, rdtBin = false;
    std::array<u8, 16> devicePortNum{};
    std::array<std::string, 16> deviceSN, deviceWWN;
    // The last run's shape; a passed row shows by it. Without a run, by the settings above.
    std::optional<RunVerdictShape> lastRun;
};

struct PortPanelView {
    bool visible = false;
    PanelColor color = PanelColor::BtnFace;
    std::string caption;                 // the row's caption; also the block row's
    std::string label1, label2;          // StyleLabel1 / g_asPortStatus and StyleLabel2 / g_asPortStatus2
    std::optional<std::string> sn, wwn;  // the SN and WWN edits; nullopt leaves them as they are
    bool snVisible = true, wwnVisible = true, cftVisible = false;
    bool resetGauge = false;  // an idle port's gauge goes to 0
    // An idle port's values that become the port's barcode buffers.
    std::optional<std::string> barcodeSN, barcodeWWN;
    // The three-line RDT summary of a block row (shown for a port that is not idle).
    std::array<std::string, 3> blockSummary;
    // A passed SORT-Link port moves on to this state.
    std::optional<i32> newExecuteStatus;
    // A drive in sorting firmware takes a sorting-analysis slot, with this serial number.
    bool sortAnalysis = false;
};

PortPanelView RenderPortPanel(const PortSnapshot& s, const PanelSettings& settings);

// Pieces of the row, for the block view and the tests.
std::string BinClassLine(std::array<i8, 2> binClass);
std::string RdtLine(const RowRdtSummary& r);
std::array<std::string, 3> RdtBlockSummary(const RowRdtSummary& r, bool enPreFormat);
std::string FailText(const _PortDevInfo& record);
// The status of a connected drive the run left out: past the 16th drive, or (port mapping on) not
// named by the device sequence.
std::string NotTestedText(bool byPortMapping);
// What a row adds when the run's record of its drive could not be written.
inline constexpr const char* kRecordNotKeptText = "record not kept";
// Why: "a run takes 16 drives" or "not in the device sequence".
std::string NotTestedReason(bool byPortMapping);
// A drive the scan found that did not answer the vendor-command enable (its bridge passes no ATA
// commands, or its controller refused): it is never run, and its row and result line say why.
std::string VendorRefusedReason();
// A drive behind a bridge whose chip the probe does not know (family 0): the tool cannot tell how
// to reach its controller, so it is never run either.
std::string UnknownBridgeReason();
// Why a drive the scan found is not connected, by the chip family its probe gave.
std::string FoundNotTestedReason(i32 chipFamily);
// A WWN as the row shows it: 9 characters are the UID behind "5" and the OUI.
std::string ShownWWN(const std::string& wwn, const std::string& oui);

// The yield counters after a finished port's result: 1 counts a pass, -1 a failure, anything else
// nothing. The run engine calls it once per port whose work has ended, with the result it handed back.
// A count at its largest stays there: one more would start it again from 0.
void CountPortYield(i32 result, u32& totalTestCount, u32& numberOfPass);

// The idle-facts cache: the scan or probe writes a port's facts, the window reads them.
void SetPortIdleFacts(u8 port, const PortIdleFacts& facts);
PortIdleFacts PortIdleFactsOf(u8 port);
// Asks the drive on port what its idle row shows. Sends commands: never on the window's thread.
// With binClasses, a drive in the GDP or sorting program is also asked for its dies' bin classes
// (fn_Sorting_BinClass: a die the scan fails, or a pair whose block has no "SORT" mark, is "Fail").
PortIdleFacts ProbePortIdleFacts(u8 port, bool binClasses);
// Whether an idle row shows the bin line, so that the probe asks for the classes: Fenmora in SORT
// mode with [RDT] RDT_Bin and [RDSetting] EnBinClassUI set.
bool IdleBinLineShown(int toolMode, bool rewrite);

// A copy of the port's record, RDT summary, idle facts and free blocks, and the settings as the
// records hold them now.
PortSnapshot TakePortSnapshot(u8 port, int row);
PanelSettings PanelSettingsFromRecords(bool running, bool wizardRunning, bool rewrite);
// START: the run's verdicts show by the settings as they are now (after the window's controls are read).
void NoteRunVerdictShape();
