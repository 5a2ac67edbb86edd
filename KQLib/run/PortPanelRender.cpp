#include "KQLib/run/PortPanelRender.h"

#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "KQLib/access/V_AccessMode.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/SortStatusTable.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "KQLib/transport/KQUtil.h"
#include "KQLib/transport/PortDevice.h"

namespace {

std::mutex g_lastRunMutex;
std::optional<RunVerdictShape> g_lastRun;  // by g_lastRunMutex

constexpr const char* kRdtNotAvailable = "[RDT]TBB:N/A FBB:N/A ECC:N/A PF:N/A EF:N/A Max Temp:N/A'C";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The idle port's SN and WWN: from its device slot's lists when the barcodes are taken per slot,
// from its record otherwise. A port past the 16th row has no slot: its record's values stand.
std::pair<std::string, std::string> IdleSerials(const PortSnapshot& s, const PanelSettings& st) {
    const std::string sn = PrintableField(s.record.sSN), wwn = PrintableField(s.record.sWWN);
    if (st.barCodeInputMode != 1) return {sn, wwn};
    int slot = -1;
    if (st.enAutoAlignment) {
        slot = 0;
        for (int i = 0; i < 16; ++i)
            if (st.devicePortNum[i] == s.port + 1) {
                slot = i;
                break;
            }
    } else if (s.row >= 0 && s.row < 16) {
        slot = s.row;
    }
    if (slot < 0) return {sn, wwn};
    return {PrintableText(st.deviceSN[slot]), PrintableText(st.deviceWWN[slot])};
}

struct Texts {
    std::string status, capacity, rdt, bin;
};

void RenderIdle(const PortSnapshot& s, const PanelSettings& st, PortPanelView& v, Texts& t) {
    v.resetGauge = true;
    t.capacity = StrFormat("  %u MB", s.idle.capacityMB);
    auto [sn, wwn] = IdleSerials(s, st);
    v.sn = sn;
    v.wwn = wwn;
    v.barcodeSN = std::move(sn);
    v.barcodeWWN = std::move(wwn);
    const bool showBins = !st.rewrite && st.rdtBin && st.enBinClassUI;
    switch (s.idle.mode) {
        case IdleDriveMode::Loader:
            t.status = "(Loader)";
            break;
        case IdleDriveMode::Gdp:
            t.status = "(GDP)";
            if (showBins) t.bin = BinClassLine(s.idle.binClass);
            break;
        case IdleDriveMode::Sorting:
            t.status = "(SORT)";
            if (showBins) t.bin = BinClassLine(s.idle.binClass);
            v.sortAnalysis = true;
            break;
        case IdleDriveMode::Firmware:
            t.status = "(FW)";
            break;
        case IdleDriveMode::Unknown:
            t.status = "(Mode unknown: the drive did not say which program it runs)";
            break;
    }
    if (s.idle.ntfsPartition) {
        v.color = PanelColor::Silver;
        t.status = "Find NTFS partition!";
    } else if (s.idle.diskInitialized) {
        v.color = PanelColor::Silver;
        t.status = "Disk Initialized!";
    }
}

RunVerdictShape ShapeOf(const PanelSettings& st) {
    return {st.toolMode,       st.enShowFreeBlkInfo, st.enPreFormat,
            st.sortLinkItemOn, st.runSortingMode,    st.rdtStop};
}

void RenderSortFinished(const PortSnapshot& s, PortPanelView& v, Texts& t) {
    if (SortStatusShowsPass(s.record.nSortStatus)) {
        v.color = PanelColor::Lime;
        t.status = "(RDT-Done-Pass)";
    } else if (SortStatusShowsFail(s.record.nSortStatus)) {
        v.color = PanelColor::Red;
        t.status = "(RDT-Done-Fail)";
    }
}

// A passed row shows as the run that passed it showed it: by that run's settings, never by a tool mode
// or sorting setting chosen after it.
void RenderPassed(const PortSnapshot& s, const PanelSettings& st, PortPanelView& v, Texts& t) {
    const _PortDevInfo& r = s.record;
    const RunVerdictShape run = st.lastRun ? *st.lastRun : ShapeOf(st);
    t.status = "Pass";
    v.sn = PrintableField(r.sSN);
    v.wwn = ShownWWN(PrintableField(r.sWWN), st.oui);
    if (run.toolMode == kToolMpt) {
        v.color = PanelColor::Lime;
        if (run.enShowFreeBlkInfo) t.status += StrFormat("(%d)", s.freeBlocks);
        t.capacity = StrFormat(" (%d MB)", r.nCapacityMB);
        if (!st.rewrite) t.rdt = run.enPreFormat ? RdtLine(s.rdt) : kRdtNotAvailable;
    } else if (st.rewrite) {
        // The other tool modes leave a passed row yellow here.
    } else if (run.toolMode == kToolQc || run.toolMode == kToolMdi) {
        v.color = PanelColor::Lime;
    } else if (run.toolMode == kToolSort) {
        if (run.runSortingMode == 1 && !run.rdtStop && run.sortLinkItemOn) {
            if (r.nSortLinkState == 3) {
                t.status = "RDT-Running...";
                v.newExecuteStatus = kExecSortRunning;
            } else if (r.nSortLinkState == kExecSortFinished) {
                // Its sorting program had already finished at the link step: its verdict, as the
                // sorting status poll shows it.
                RenderSortFinished(s, v, t);
                v.newExecuteStatus = kExecSortFinished;
            } else {
                v.color = PanelColor::Red;
                t.status = "RDT Link Mode Fail! Not Running ! ";
                v.newExecuteStatus = kExecSortFinished;
            }
        } else {
            v.color = PanelColor::Lime;
        }
    }
}

void RenderFailed(const PortSnapshot& s, const PanelSettings& st, PortPanelView& v, Texts& t) {
    const _PortDevInfo& r = s.record;
    v.color = PanelColor::Red;
    v.sn = PrintableField(r.sSN);
    v.wwn = ShownWWN(PrintableField(r.sWWN), st.oui);
    t.status = FailText(r);
    if (st.toolMode == kToolMpt && !st.rewrite)
        t.rdt =
            st.enPreFormat && r.nItemResult[kItemPreformat] == kItemFail && r.nLogErrorCode == kItemPreformat
                ? RdtLine(s.rdt)
                : kRdtNotAvailable;
}

}  // namespace

std::string BinClassLine(std::array<i8, 2> binClass) {
    std::string line = StrFormat("Socket1's Bin(%d), Socket2's Bin(%d)", binClass[0], binClass[1]);
    for (int k = 1; k <= 10; ++k) ReplaceAll(line, StrFormat("Bin(%d)", k), StrFormat("[Bin%d] ", k));
    ReplaceAll(line, "Bin(0)", "[Bin11] ");
    ReplaceAll(line, "Bin(98)", "Fail");
    ReplaceAll(line, "Bin(99)", "N.A.");
    return line;
}

std::string RdtLine(const RowRdtSummary& r) {
    if (r.previous == PreviousFirmware::Sorting)
        return StrFormat("[RDT]TBB:%u FBB:%u ECC:%u PF:%u EF:%u Max Temp:%d'C", r.tbb, r.fbb, r.ecc, r.pf,
                         r.ef, r.maxTemp);
    if (r.previous == PreviousFirmware::System && r.rdtMode)
        return StrFormat("[FW]LBB:%u / [RDT]TBB:%u FBB:%u ECC:%u PF:%u EF:%u Max Temp:%d'C", r.lbb, r.tbb,
                         r.fbb, r.ecc, r.pf, r.ef, r.maxTemp);
    return StrFormat("[FW]LBB:%u", r.lbb);
}

std::array<std::string, 3> RdtBlockSummary(const RowRdtSummary& r, bool enPreFormat) {
    if (!enPreFormat) return {kRdtNotAvailable, "", ""};
    if (r.previous == PreviousFirmware::Sorting)
        return {StrFormat("[RDT]TBB:%u FBB:%u", r.tbb, r.fbb),
                StrFormat("ECC:%u PF:%u EF:%u", r.ecc, r.pf, r.ef), StrFormat("Max Temp:%d'C", r.maxTemp)};
    if (r.previous == PreviousFirmware::System && r.rdtMode)
        return {StrFormat("[FW]LBB:%u / [RDT]TBB:%u", r.lbb, r.tbb),
                StrFormat("FBB:%u ECC:%u PF:%u ", r.fbb, r.ecc, r.pf),
                StrFormat("EF:%u Max Temp:%d'C", r.ef, r.maxTemp)};
    return {StrFormat("[FW]LBB:%u", r.lbb), "", ""};
}

std::string FailText(const _PortDevInfo& r) {
    const int c = r.nLogErrorCode;
    const ErrorItem& item = ErrorItemOf(c);
    if (r.nBadCHCENum > 1) return StrFormat("Fail (%s)(- -)", item.fourCharCode);
    if (r.nBadCHCENum == 1) return StrFormat("Fail (%s)(%2.2d)", item.fourCharCode, r.nBadCHCE);
    if (r.nItemResult[kItemTemperature] == kItemFail && c == kItemTemperature) {
        if (!r.bTemperatureRead) return StrFormat("Fail (%s), no temperature read", item.fourCharCode);
        return StrFormat("Fail (%s), Temperature:%d", item.fourCharCode, static_cast<i8>(r.bTemperature));
    }
    if (r.nItemResult[kItemPartition] == kItemFail && c == kItemPartition) {
        const int kind = r.bPartitionInfo >> 4, count = r.bPartitionInfo & 0x0F;
        const char* style = kind == 1 ? "MBR" : kind == 2 ? "GPT" : "Unknow";
        return StrFormat("Fail (%s), partition count:%d", style, count);
    }
    return StrFormat("(%s) %s Fail", item.fourCharCode, item.stepName);
}

std::string NotTestedReason(bool byPortMapping) {
    return byPortMapping ? "not in the device sequence" : "a run takes 16 drives";
}

std::string VendorRefusedReason() {
    return "the drive did not answer the vendor-command enable";
}

std::string UnknownBridgeReason() {
    return "the tool does not know the chip of its USB bridge";
}

std::string FoundNotTestedReason(i32 chipFamily) {
    return chipFamily == kChipUnknown ? UnknownBridgeReason() : VendorRefusedReason();
}

std::string NotTestedText(bool byPortMapping) {
    return "Not tested (" + NotTestedReason(byPortMapping) + ")";
}

std::string ShownWWN(const std::string& wwn, const std::string& oui) {
    return wwn.size() == 9 ? "5" + oui + wwn : wwn;
}

PortPanelView RenderPortPanel(const PortSnapshot& s, const PanelSettings& st) {
    const _PortDevInfo& r = s.record;
    PortPanelView v;
    if (!r.nPortChipConnect) {
        v.sn = "";
        v.wwn = "";
        if (r.nPortFound) {
            // A drive the scan found whose controller did not answer the vendor-command enable, or
            // whose bridge chip the tool does not know: it cannot be run, and its row says so
            // rather than hide the drive.
            // Numbered as every row; "Not ZV" opens its status (the caption has room for the
            // number only).
            v.caption = StrFormat(" P(%d)", s.port + 1);
            v.visible = true;
            v.resetGauge = true;
            // The reason takes the second line: on one line with the status it would not fit the row.
            v.label1 = " Not ZV - Not tested";
            v.label2 = " (" + FoundNotTestedReason(r.ChipFamilyCode) + ")";
        }
        return v;
    }
    // Every connected drive has its row: with the port mapping the sequence's slots place theirs,
    // and the others stand below them.
    v.visible = true;
    v.color = PanelColor::Yellow;
    v.cftVisible = st.enRDUI;
    if (st.toolMode == kToolMdi) {
        v.snVisible = st.enModifySN != 0;
        v.wwnVisible = st.enModifyWWN != 0;
    }

    Texts t;
    switch (r.nExecuteStatus) {
        case kExecIdle:
            if (st.running)
                t.status = "Init Value";
            else
                RenderIdle(s, st, v, t);
            break;
        case kExecPass:
            RenderPassed(s, st, v, t);
            break;
        case kExecFail:
            RenderFailed(s, st, v, t);
            break;
        case kExecCmdTimeout:
            v.color = PanelColor::Red;
            t.status = "SATA Command TO Fail!";
            break;
        case kExecSnOutOfRange:
            if (!st.rewrite) v.color = PanelColor::Red, t.status = "SN Fail!";
            break;
        case kExecStopped:
            // Yellow, as a port whose work has not decided anything: no step of the drive failed.
            v.sn = PrintableField(r.sSN);
            v.wwn = ShownWWN(PrintableField(r.sWWN), st.oui);
            t.status = "Stopped";
            break;
        case kExecNotTested:
            v.color = PanelColor::Aqua;
            v.resetGauge = true;
            // Nothing of an earlier run: this run gave the drive no serial number or WWN.
            v.sn = "";
            v.wwn = "";
            t.status = NotTestedText(st.enAutoAlignment);
            break;
        case kExecSortRunning:
            if (!st.rewrite) t.status = "RDT-Running...";
            break;
        case kExecSortFinished:
            if (!st.rewrite) RenderSortFinished(s, v, t);
            break;
        default:
            break;
    }
    if (!st.enWWN) v.wwn = "";

    v.caption = StrFormat(" P(%d)", s.port + 1);
    v.label1 = " " + t.status + t.capacity;
    if (r.bRecordNotKept) v.label1 += " - " + std::string(kRecordNotKeptText);
    if (st.rewrite)
        v.label2 = " ";
    else if (st.toolMode == kToolSort && r.nExecuteStatus == kExecIdle)
        v.label2 = " " + t.bin;
    else
        v.label2 = " " + t.rdt;
    if (!st.rewrite && r.nExecuteStatus != kExecIdle && r.nExecuteStatus != kExecNotTested)
        v.blockSummary = RdtBlockSummary(s.rdt, st.enPreFormat);
    return v;
}

void CountPortYield(i32 result, u32& totalTestCount, u32& numberOfPass) {
    const auto countOne = [](u32& count) {
        if (count < std::numeric_limits<u32>::max()) ++count;
    };
    if (result == 1) {
        countOne(totalTestCount);
        countOne(numberOfPass);
    } else if (result == -1) {
        countOne(totalTestCount);
    }
}

namespace {
std::array<PortIdleFacts, kMaxPorts> gIdleFacts;
}

void SetPortIdleFacts(u8 port, const PortIdleFacts& facts) {
    std::lock_guard lock(PortStateMutex(port));
    gIdleFacts[port < kMaxPorts ? port : kMaxPorts - 1] = facts;
}

PortIdleFacts PortIdleFactsOf(u8 port) {
    std::lock_guard lock(PortStateMutex(port));
    return gIdleFacts[port < kMaxPorts ? port : kMaxPorts - 1];
}

bool IdleBinLineShown(int toolMode, bool rewrite) {
    return !rewrite && toolMode == kToolSort && AP_RDT_Param.RDT_Bin != 0 && AP_INIState.EnBinClassUI != 0;
}

namespace {

// The serial number a drive running its sorting program carries: its IDENTIFY where IDENTIFY
// passes; behind a bridge of the USB command path, where none does, the one the program recorded
// in its result blocks, by which the result readers name the drive there too. Empty when neither
// tells.
std::string SortingProgramSerial(u8 port) {
    if (VA_UsbCommandPath(port)) return PrintableText(SortingRecordedSerial(port));
    std::array<u8, 512> identify{};
    if (!VP_IdentifyDevice(port, identify.data(), 1)) return {};
    // IDENTIFY words 10-19: the serial number, two characters a word, high byte first.
    std::string sn(20, ' ');
    for (int i = 0; i < 20; i += 2)
        sn[i] = static_cast<char>(identify[21 + i]), sn[i + 1] = static_cast<char>(identify[20 + i]);
    return PrintableText(sn);
}

}  // namespace

PortIdleFacts ProbePortIdleFacts(u8 port, bool binClasses) {
    PortIdleFacts f;
    f.capacityMB = static_cast<u32>(VP_GetCapacityMB(port));
    // One question tells what the drive runs (behind a bridge of the USB command path, what it
    // answers there). A drive that told nothing shows no mode of its own and is not looked into.
    switch (VP_DriveProgram(port)) {
        case DriveProgram::Loader:
            f.mode = IdleDriveMode::Loader;
            break;
        case DriveProgram::Diagnostic:
            f.mode = IdleDriveMode::Gdp;
            break;
        case DriveProgram::Sorting:
            f.mode = IdleDriveMode::Sorting;
            break;
        case DriveProgram::System:
            f.mode = IdleDriveMode::Firmware;
            break;
        case DriveProgram::Unknown:
            f.mode = IdleDriveMode::Unknown;
            break;
    }
    // The bin line: the worst class of each socket's channel, from the result blocks the sorting
    // run left, judged as the scan judges them.
    if (binClasses && (f.mode == IdleDriveMode::Gdp || f.mode == IdleDriveMode::Sorting)) {
        std::array<u8, 4> classes;
        classes.fill(kBinClassUnset);
        fn_Sorting_BinClass(port, classes);
        f.binClass = {static_cast<i8>(classes[0]), static_cast<i8>(classes[1])};
    }
    if (f.mode == IdleDriveMode::Sorting) f.burnedSN = SortingProgramSerial(port);
    // A drive running its own firmware shows as a disk of the machine: look at its layout.
    if (f.mode == IdleDriveMode::Firmware) {
        const std::string path = PortDevicePath(port);
        if (!path.empty()) f.diskInitialized = KQ_GetPartitionStyle(path.c_str()) != kPartitionStyleNone;
    }
    return f;
}

PortSnapshot TakePortSnapshot(u8 port, int row) {
    PortSnapshot s;
    s.port = port;
    s.row = row;
    s.record = PortRecordSnapshot(port);
    s.idle = PortIdleFactsOf(port);
    {
        std::lock_guard lock(ShownFiguresMutex(port));
        const _AP_Instance& a = AP_Instance[port < kMaxPorts ? port : kMaxPorts - 1];
        s.rdt.tbb = a.dwRdtTotalBad;
        s.rdt.fbb = a.dwRdtFactoryBad;
        s.rdt.ecc = a.dwRdtEccFail;
        s.rdt.pf = a.dwRdtProgFail;
        s.rdt.ef = a.dwRdtEraseFail;
        s.rdt.lbb = a.dwFwLaterBad;
        s.rdt.maxTemp = a.wMaxTemp;
        s.rdt.rdtMode = a.ucRdtMode != 0;
        s.rdt.previous = a.ucDriveFwKind == 2   ? PreviousFirmware::Sorting
                         : a.ucDriveFwKind == 1 ? PreviousFirmware::System
                                                : PreviousFirmware::Unknown;
        s.freeBlocks = static_cast<int>(a.wDefRatioCriteria) - static_cast<int>(a.wBadSbuCnt);
    }
    return s;
}

PanelSettings PanelSettingsFromRecords(bool running, bool wizardRunning, bool rewrite) {
    const auto& i = AP_INIState;
    PanelSettings st;
    st.toolMode = i.ToolMode;
    st.rewrite = rewrite;
    st.running = running;
    st.enAutoAlignment = i.EnAutoAlignmentByPortMapping != 0;
    st.wizardRunning = wizardRunning;
    st.barCodeInputMode = i.BarCodeInputMode;
    st.enShowFreeBlkInfo = i.EnShowFreeBlkInfo != 0;
    st.enModifySN = i.EnModifySN != 0;
    st.enModifyWWN = i.EnModifyWWN != 0;
    st.enPreFormat = i.TestItemEnable[kItemPreformat] != 0;
    st.sortLinkItemOn = i.TestItemEnable[14] != 0;
    st.enWWN = i.EnWWN != 0;
    st.oui = PrintableField(i.OUI);
    st.enRDUI = i.En_RDUI != 0;
    st.enBinClassUI = i.EnBinClassUI != 0;
    st.runSortingMode = AP_RDT_Param.RunSortingMode;
    st.rdtStop = AP_RDT_Param.RDTStop != 0;
    st.rdtBin = AP_RDT_Param.RDT_Bin != 0;
    for (int k = 0; k < 16; ++k) {
        st.devicePortNum[k] = i.DevicePortNum[k];
        st.deviceSN[k] = PrintableField(i.sDeviceSerialNum[k]);
        st.deviceWWN[k] = PrintableField(i.sDeviceWWN[k]);
    }
    std::lock_guard lock(g_lastRunMutex);
    st.lastRun = g_lastRun;
    return st;
}

void NoteRunVerdictShape() {
    const RunVerdictShape shape = ShapeOf(PanelSettingsFromRecords(false, false, false));
    std::lock_guard lock(g_lastRunMutex);
    g_lastRun = shape;
}
