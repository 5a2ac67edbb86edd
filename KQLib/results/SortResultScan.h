// The sort-result scan: after a SORT run, every connected drive's result blocks are read back on
// the run engine's workers, one per port, and each drive is judged pass, fail, result lost, no
// result or warning (fn_GetEasySortResult). This unit holds what does not need a window: the step
// that makes a drive readable (the GDP program), one port's read, the start of the workers, and
// the verdict as a port row shows it.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/run/MultiPortRun.h"

namespace results {

// What the scan takes from the settings when it starts; the workers read only this copy.
struct SortScanSettings {
    u8 runSortingMode = 0;  // [RDT] RunSortingMode: 6 "SORT-SPI"
    bool gdpGetResult = false;
    bool noCheckPartition = false;  // [Setting] EnNoCheckPartition
};
SortScanSettings SortScanSettingsFromRecords();

inline constexpr u8 kSpiSortingMode = 6;

// Which of the two GDP-step tables applies: the scan's, or the per-port result command's (which
// asks the GDP identify after any load, whether it succeeded or not).
enum class GdpStepKind { Scan, PortCommand };

// The mode checks and the load the GDP step uses; tests give their own.
struct GdpStepDrive {
    std::function<u8()> isRdtMode;  // kModeNo, kModeYes or kModeIdentifyFailed
    std::function<u8()> isGdpMode;
    std::function<bool()> loadGdp;  // a full GDP load
};

// Whether the drive can be read after the GDP step, loading the GDP program where the table says:
//   RunSortingMode 6, drive in RDT mode             -> readable, nothing loaded
//   RunSortingMode 6, not in RDT mode               -> load, then the GDP identify decides
//   other modes, GDPGetResult set                   -> load (RDT mode not asked)
//   other modes, GDPGetResult 0, in RDT mode        -> readable, nothing loaded
//   other modes, GDPGetResult 0, not in RDT mode    -> load, then the GDP identify decides
// In the scan a failed load ends as not readable. A mode check whose IDENTIFY failed answers
// "unknown": it never counts as being in that mode.
bool GdpStepReadable(const SortScanSettings& s, GdpStepKind kind, const GdpStepDrive& drive);

// How one port's read ended.
struct SortPortRead {
    bool refused = false;  // the drive holds an NTFS partition: no verdict
    u8 state = 0;          // SortResultState: 0-4 once read
};
// Reads and judges one port's result on the calling thread (a scan worker, or the per-port
// command): the NTFS refusal, the GDP step and fn_GetEasySortResult. The refusal message goes
// through the prompt interface. Progress goes to the port's display.
SortPortRead ScanSortResultPort(u8 port, const SortScanSettings& s, GdpStepKind kind = GdpStepKind::Scan);

// START: a SORT run's ports (sortRun), and the connected ports it does not take, get a fresh run
// record (SortRunRecord.h), so that every reader takes only result blocks the run left. An MPT
// run's ports keep theirs (keepsSortRun): its "Inherit Sorting BB" takes the sorting run's verdict
// of its drive as every reader does (ScanInheritResultBlocks), and tells the drive by what it says
// of itself. Any other run's ports, or a drive the device scan finds changed, forget it, and their
// blocks are taken as they are.
void NoteRunStart(u8 port, bool sortRun, bool keepsSortRun = false);
void ForgetRunStart(u8 port);
// A new START, before its ports' NoteRunStart: the records begun for it belong to one run, whose
// ports' drives are told apart from each other (SortRunDriveOnPort).
void NewRunStart();

// Starts one scan worker per port on the engine; the port's SortResultState is 255 while it reads,
// then its verdict (it stays 255 when the port was refused or stopped). Returns the generation, or
// 0 when the engine still has a worker going.
u64 StartSortResultScan(MultiPortRun& engine, std::span<const u8> ports, const SortScanSettings& s,
                        MultiPortRun::Finished finished);

// The drive figures a verdict shows, from what fn_GetEasySortResult left for the port.
struct SortFigures {
    u32 badBlocks = 0, factoryBad = 0, programFail = 0, eraseFail = 0, eccFail = 0;
    u16 maxTemperature = 0, slcLoops = 0, nonSlcLoops = 0;
    u8 slcErrorBitTh = 0, nativeErrorBitTh = 0;
    u8 driveResult = 0;  // the sorting program's own verdict flags (kSortResultFlags)
};
SortFigures PortSortFigures(u8 port);

enum class VerdictColour { None, Lime, Red, Yellow };

// A port row's verdict display.
struct SortVerdictView {
    bool shown = false;  // the state's low four bits are 0-4
    std::string caption;
    VerdictColour colour = VerdictColour::None;
    std::string line1;      // g_asPortStatus
    std::string line2;      // g_asPortStatus2
    std::string figures;    // the figures line, whatever line1 shows
    bool logLines = false;  // a fail logs the figures and the temperature line
};
// blockStyle: [Setting] EnPanelStyle 1, where the first line is the verdict text ("Result Pass.
// Done"); the rewrite program always shows the figures line.
SortVerdictView MakeSortVerdictView(u8 state, u8 port, const SortFigures& f, bool blockStyle, bool rewrite);

}  // namespace results
