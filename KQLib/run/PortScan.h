// The device scan of the main window, its library half: the start delay, the binding of each
// walked port to its disk, the chip probe and the bridge-path switch, the system-disk test, the
// vendor-command enable, and the sorting-status read of a "SORT-Link" station. It runs as a
// background task: it reads only the settings copied into PortScanSettings, and what it learnt
// comes back as a PortScanOutcome that the window's thread applies to the port records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/SectionSetting.h"

// The settings the scan reads, copied on the window's thread before the task starts.
struct PortScanSettings {
    u8 lunNumCount = 0;        // [DeviceSetting] LunNumCount
    u8 delayDieCondition = 0;  // [RDSetting] delayDieCondition
    u16 scanUsbDelay = 0;      // [RDSetting] ScanUSBdelaySec (taken as milliseconds)
    u8 toolMode = 0;           // [Setting] ToolMode
    u8 runSortingMode = 0;     // [RDT] RunSortingMode
    u8 rdtStop = 0;            // [RDT] RDTStop
    bool rewrite = false;      // the rewrite program's variant of the scan
    bool binClasses = false;   // idle rows show the bin line: the probe asks for the classes

    static PortScanSettings FromRecords(bool rewrite);
    // SORT mode with "SORT-Link" (RunSortingMode 1).
    bool SortLink() const { return toolMode == kToolSort && runSortingMode == 1; }
};

// The wait before a scan: LunNumCount x ScanUSBdelaySec x (previous count + 1) ms (the rewrite
// program: without the + 1), when LunNumCount is greater than delayDieCondition (the rewrite
// program: always); slept twice in a "SORT-Link" station with RDTStop 0.
struct ScanDelay {
    u32 ms = 0;
    int times = 0;
};
ScanDelay ScanStartDelay(const PortScanSettings& s, int previousConnected);

// What the scan learnt about one port that ends with a known chip (every other port's record is
// cleared).
struct PortScanEntry {
    int port = 0;  // from 0
    i32 nPortFound = 0;
    i32 nPortChipConnect = 0;
    i32 ChipFamilyCode = 0;
    i32 nBusType = 0;
    std::string sDeviceDesc;
    std::string DevicePath;
    u32 dwDevInst = 0;
    u32 dwParentDevInst = 0;
    i32 nCapacityMB = 0;
    std::optional<i32> nSortStatus;     // set when the sorting status was read
    std::optional<i32> nExecuteStatus;  // set by the sorting status
    // Set by the sorting status of a drive seen running its sorting program (3 running, 4
    // finished), and to 0 for a drive seen running another program.
    std::optional<i32> nSortLinkState;
    // The scan read no sorting status of the drive (it runs another program, its program is not
    // known, or its status page did not read): a sorting verdict an earlier drive or run left on
    // the port is not this drive's and goes.
    bool noSortVerdict = false;
};

struct PortScanOutcome {
    bool ran = false;     // false: the scan lock stayed taken, nothing was scanned
    bool walked = false;  // false: "PC Device I/O Control Busy. Please click refresh!"
    int totalPorts = 0;   // g_TotalPortCount: the walk's ports, at most kMaxPorts; 100 after a failed walk
    int walkedPorts = 0;  // ports the walk handed out (may exceed kMaxPorts)
    int connected = 0;    // ports whose drive answered the vendor-command enable
                          // (a drive that did not stays found, not connected)
    bool forceBusMode1 = false;            // a family-1 or -14 bridge: [Setting] SataBusMode becomes 1
    bool sortStatusTimer = false;          // a drive runs its sorting firmware: the status poll starts
    std::vector<PortScanEntry> ports;      // in port order
    std::vector<std::string> deniedPaths;  // drives whose nodes the user may not open
    bool TooManyPorts() const { return walkedPorts > kMaxPorts; }
};

// The scan lock "KQMPAcess": in-process, and waited for at most this long.
inline constexpr u32 kScanLockWaitMs = 30000;

// The whole scan on the calling (background) thread: the start delay, the walk and the disk
// enumeration, then per walked port the binding, the probes, the system-disk test and the enable,
// then the sorting-status step. A disk that holds a mounted file system or swap never gets a port.
// Sleeps and commands end early when the calling thread is asked to stop.
PortScanOutcome RunPortScan(const PortScanSettings& s, int previousConnected);

// The window's thread: rebuilds the port records from an outcome. Ports of the outcome keep their
// run fields (error codes, results, item results, state unless the sorting status set it); every
// other port below kMaxPorts is cleared, except a port whose work runs.
void ApplyPortScan(const PortScanOutcome& outcome);

// The bus type of a device path: 1 "ide", 2 "scsi", 3 "usbstor" (lower-cased), else unchanged.
i32 BusTypeOfPath(const std::string& path, i32 current);
