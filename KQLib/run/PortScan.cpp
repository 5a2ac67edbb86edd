#include "KQLib/run/PortScan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcSweep.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/KQGlobal.h"
#include "KQLib/records/PortScanInfo.h"
#include "KQLib/records/SortStatusTable.h"
#include "KQLib/run/PortPanelRender.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "KQLib/transport/DeviceScan.h"
#include "KQLib/transport/KQUtil.h"
#include "KQLib/transport/PortDevice.h"
#include "platform/Clock.h"

namespace {

constexpr int kFailedWalkPortCount = 100;
constexpr u16 kSortStatusTimeOutSec = 2;
constexpr u16 kPortTimeOutSec = 10;
constexpr size_t kSortStatusBytes = 32 * 512;

std::timed_mutex& ScanLock() {
    static std::timed_mutex lock;  // "KQMPAcess"
    return lock;
}

// Copies text into a fixed field, cut to fit and always terminated.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The disk record the scan gave this path, for its device-tree nodes.
const _DevIfaceInfo* RecordOfPath(const std::string& path) {
    for (const _DevIfaceInfo& r : gKQGlobal.DevInfo)
        if (r.bAssigned && path == r.deviceInterfaceDetailData.DevicePath) return &r;
    return nullptr;
}

// The bridge-path switch: a second probe of the drive picks the port's command path.
ChipFamilyCode SataUsbSwitch(u8 port, bool* forceBusMode1) {
    // The bridge is asked the way the binding asks it: as a bridge.
    AP_Instance[port].bUsbBridge = 1;
    const ChipFamilyCode f = KQ_GetChipID(port);
    if (KQ_IsSataPathChip(f)) {
        AP_Instance[port].bUsbBridge = 0;
        DebugLogPrint("SATA PATH\r\n");
    } else if (f == kChipScsiPath) {
        AP_Instance[port].bUsbBridge = 1;
        DebugLogPrint("USB PATH\r\n");
    }
    if (f == 1 || f == 14) *forceBusMode1 = true;
    return f;
}

// A disk that holds a mounted file system is one the system or its user works on: it never gets
// a port, whatever volume it is. (The enumeration already left out the disks under "/", the
// program, swap and the system's mount points.)
bool HoldsMountedVolume(int port, const std::string& path) {
    std::vector<std::string> volumes;
    int count = 0;
    if (!KQ_GetDiskLetter_New(path.c_str(), &volumes, &count) || volumes.empty()) return false;
    DebugLogPrint("######### - Port %d is %s\n", port, path.c_str());
    DebugLogPrint("######### - Port %d is Disk:%s\n", port, volumes.front().c_str());
    DebugLogPrint("######### - Port %d is count %d\n", port, count);
    DebugLogPrint("Remove System Disk:%s from tool!\n", volumes.front().c_str());
    return true;
}

// Binds, probes and enables the walked ports; the connected count.
int GetKQChipConnectedNum(const DeviceScanResult& scan, PortScanOutcome& out) {
    int connected = 0;
    DebugLogPrint("######### - System disk is %s\n", "/");
    for (int p = 0; p < out.totalPorts; ++p) {
        const _PortScanInfo& s = tbl_ScanDevInfo[p];
        if (s.nPortFound != 1) {
            DebugLogPrint("T________TChipConnect Fail USB Port %d \n", p);
            continue;
        }
        const auto bound = std::find_if(scan.ports.begin(), scan.ports.end(),
                                        [p](const ScannedPort& sp) { return sp.port == p + 1; });
        const u8 port = static_cast<u8>(p);
        PortScanEntry e;
        bool systemDisk = false;
        e.port = p;
        e.nPortFound = s.nPortFound;
        e.sDeviceDesc = Text(s.sDeviceID, sizeof s.sDeviceID);
        if (bound != scan.ports.end()) {
            e.DevicePath = bound->devicePath;
            DebugLogPrint("######### - deviceInterfaceDetailData.DevicePath is %s\n", e.DevicePath.c_str());
            if (const _DevIfaceInfo* r = RecordOfPath(e.DevicePath)) {
                e.dwDevInst = r->devInst;
                e.dwParentDevInst = r->parentDevInst;
            }
            e.ChipFamilyCode = bound->family;
            const int openError = PortDeviceOpenError(port);
            if (openError == EACCES || openError == EPERM) out.deniedPaths.push_back(e.DevicePath);
            SataUsbSwitch(port, &out.forceBusMode1);
            if (HoldsMountedVolume(p, e.DevicePath)) systemDisk = true;
        }
        if (e.ChipFamilyCode == kChipUnknown || systemDisk) {
            DebugLogPrint(
                "T___________________________________T PortChipConnect USB Port %d  is KQCHIP_UNKNOWN  \n",
                p + 1);
            // No port keeps a drive it cannot use: the next scan gives it again if it is fit.
            if (!e.DevicePath.empty()) SetPortDevicePath(port, nullptr);
            // A disk of the system is no drive of the station. A drive behind a bridge whose chip
            // the tool does not know stays found, not connected: its row and the run's results
            // name it with the reason rather than let it vanish from the report.
            if (systemDisk || bound == scan.ports.end()) continue;
            e.DevicePath.clear();
            e.nPortChipConnect = 0;
            out.ports.push_back(std::move(e));
            continue;
        }
        if (VP_EnableVendorCmd(port, 1)) {
            DebugLogPrint("^___________________________________^PortChipConnect USB Port %d \n", p + 1);
            e.nPortChipConnect = 1;
            ++connected;
            e.nBusType = BusTypeOfPath(e.DevicePath, e.nBusType);
        } else {
            // The drive stays found: its row and the run's results name it, with the reason, rather
            // than let a drive on the station vanish from the report.
            e.nPortChipConnect = 0;
            DebugLogPrint("######### - [Port%d] VP_EnableVendorCmd fail!\n", p + 1);
        }
        e.nCapacityMB = static_cast<i32>(std::min<u64>(VP_GetCapacityMB(port), 0x7FFFFFFF));
        out.ports.push_back(std::move(e));
    }
    DebugLogPrint("##################### Get KQChipConnectedNum ,ConnectedNum =  %d \n", connected);
    return connected;
}

// "SORT-Link" with RDTStop 0: which drives run their sorting firmware, and how far they are.
void ReadSortStatus(PortScanOutcome& out) {
    std::vector<u8> buffer(kSortStatusBytes);
    for (PortScanEntry& e : out.ports) {
        if (!e.nPortChipConnect) continue;
        const u8 port = static_cast<u8>(e.port);
        AP_INIState.PortCmdTimeOut[port] = kSortStatusTimeOutSec;
        // Only a drive seen running its sorting program gives a sorting status: the diagnostic
        // program answers the status command too. A drive that did not tell what it runs is in no
        // known program: it gives no status, and it is not taken for one that left its sorting
        // program either.
        const DriveProgram program = VP_DriveProgram(port);
        if (program != DriveProgram::Sorting && program != DriveProgram::Unknown) e.nSortLinkState = 0;
        e.noSortVerdict = true;
        if (program == DriveProgram::Sorting) {
            VP_EnableVendorCmd(port, 1);
            std::fill(buffer.begin(), buffer.end(), u8{0});
            if (VP_PROC_SORT_STATUS(port, buffer.data()) && HasSortMark(buffer)) {
                const u8 status = buffer[4];
                // The port's SORT run's reading: a run that passes nowhere does not show a pass.
                const SortStatusMeaning m = SortRunStatusMeaning(port, status);
                e.nSortStatus = m.sortStatus;
                DebugLogPrint("Port(%d) Sort status(%d) \n", e.port + 1, status);
                e.nExecuteStatus = m.executeStatus;
                e.nSortLinkState = m.linkState;
                e.noSortVerdict = false;
                if (m.phase == SortPhase::Running) out.sortStatusTimer = true;
            }
        }
        AP_INIState.PortCmdTimeOut[port] = kPortTimeOutSec;
    }
}

// "SORT-Link" with RDTStop set: the status command carries the stop to every sorting drive.
void SendSortStop(const PortScanOutcome& out) {
    std::vector<u8> buffer(kSortStatusBytes);
    for (const PortScanEntry& e : out.ports) {
        const u8 port = static_cast<u8>(e.port);
        if (!e.nPortChipConnect || IsRDTMode(port) != kModeYes) continue;
        VP_EnableVendorCmd(port, 1);
        std::fill(buffer.begin(), buffer.end(), u8{0});
        VC_RDT_GetSortStatus(port, buffer.data(), 0);
    }
}

}  // namespace

PortScanSettings PortScanSettings::FromRecords(bool rewrite) {
    PortScanSettings s;
    s.lunNumCount = AP_INIState.LunNumCount;
    s.delayDieCondition = AP_INIState.delayDieCondition;
    s.scanUsbDelay = AP_INIState.ScanUSBdelaySec;
    s.toolMode = AP_INIState.ToolMode;
    s.runSortingMode = AP_RDT_Param.RunSortingMode;
    s.rdtStop = AP_RDT_Param.RDTStop;
    s.rewrite = rewrite;
    s.binClasses = IdleBinLineShown(s.toolMode, rewrite);
    return s;
}

ScanDelay ScanStartDelay(const PortScanSettings& s, int previousConnected) {
    ScanDelay d;
    if (s.rewrite) {
        d.ms = static_cast<u32>(s.lunNumCount) * s.scanUsbDelay *
               static_cast<u32>(std::max(previousConnected, 0));
        d.times = 1;
        return d;
    }
    if (s.lunNumCount <= s.delayDieCondition) return d;
    d.ms = static_cast<u32>(s.lunNumCount) * s.scanUsbDelay *
           static_cast<u32>(std::max(previousConnected, 0) + 1);
    d.times = s.SortLink() && s.rdtStop == 0 ? 2 : 1;
    return d;
}

i32 BusTypeOfPath(const std::string& path, i32 current) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("ide") != std::string::npos) return 1;
    if (lower.find("scsi") != std::string::npos) return 2;
    if (lower.find("usbstor") != std::string::npos) return 3;
    return current;
}

PortScanOutcome RunPortScan(const PortScanSettings& s, int previousConnected) {
    PortScanOutcome out;
    std::unique_lock lock(ScanLock(), std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kScanLockWaitMs))) {
        DebugLogPrint("EnumUSBDevice: another scan holds KQMPAcess; this one is left out\n");
        return out;
    }
    out.ran = true;

    const ScanDelay delay = ScanStartDelay(s, previousConnected);
    if (delay.times > 0 && !s.rewrite)
        DebugLogPrint(
            "EnumUSBDevice Delay(%d) | LunNumCount(%d) | delayDieCondition(%d) | g_nKQChipConnectedNum(%d)\n",
            s.scanUsbDelay, s.lunNumCount, s.delayDieCondition, previousConnected);
    if (delay.times > 0) DebugLogPrint("KQ_SLEEP(%d)\n", static_cast<int>(delay.ms));
    for (int i = 0; i < delay.times; ++i)
        if (!platform::clock().SleepMs(delay.ms)) {
            out.ran = false;  // the window is closing
            return out;
        }

    const DeviceScanResult scan = RunDeviceScan();
    out.walked = scan.walked;
    out.walkedPorts = scan.walkedPorts;
    out.totalPorts = scan.walked ? std::min(scan.walkedPorts, kMaxPorts) : kFailedWalkPortCount;
    if (!scan.walked) DebugLogPrint("PC Device I/O Control Busy. Please click refresh!\n");
    out.connected = GetKQChipConnectedNum(scan, out);
    if (out.connected == 0 || s.rewrite || !s.SortLink()) return out;
    if (s.rdtStop == 0)
        ReadSortStatus(out);
    else
        SendSortStop(out);
    return out;
}

void ApplyPortScan(const PortScanOutcome& outcome) {
    auto it = outcome.ports.begin();
    for (int p = 0; p < kMaxPorts; ++p) {
        const u8 port = static_cast<u8>(p);
        const PortScanEntry* e = nullptr;
        if (it != outcome.ports.end() && it->port == p) e = &*it++;
        if (PortWorkRuns(port)) continue;
        WritePortRecord(port, [&](_PortDevInfo& r) {
            if (!e) {
                r = {};
                return;
            }
            r.nPortFound = e->nPortFound;
            r.nPortChipConnect = e->nPortChipConnect;
            r.ChipFamilyCode = e->ChipFamilyCode;
            r.nBusType = e->nBusType;
            Put(r.sDeviceDesc, e->sDeviceDesc);
            Put(r.DevicePath, e->DevicePath);
            std::memset(r.sDiskLetter, 0, sizeof r.sDiskLetter);
            r.nCapacityMB = e->nCapacityMB;
            r.dwDevInst = e->dwDevInst;
            r.dwParentDevInst = e->dwParentDevInst;
            if (e->nSortStatus) r.nSortStatus = *e->nSortStatus;
            if (e->nExecuteStatus) r.nExecuteStatus = *e->nExecuteStatus;
            if (e->nSortLinkState) r.nSortLinkState = *e->nSortLinkState;
            if (e->noSortVerdict &&
                (r.nExecuteStatus == kExecSortRunning || r.nExecuteStatus == kExecSortFinished)) {
                r.nExecuteStatus = kExecIdle;
                r.nSortStatus = 0;
            }
        });
    }
}
