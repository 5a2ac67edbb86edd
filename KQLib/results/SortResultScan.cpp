/*
 * Gets a drive's sorting result from the drive to the port row. StartSortResultScan marks the
 * ports and starts the workers. Each worker runs ScanSortResultPort: the partition check, then
 * GdpStepReadable, and fn_GetEasySortResult only if the drive turned readable. The verdict goes to
 * AP_RDT_Param.SortResultState, while the figures are picked up separately by PortSortFigures from
 * the port's records. MakeSortVerdictView turns both into text and colour and touches no drive.
 */
#include "KQLib/results/SortResultScan.h"

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcQc.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/run/RunConfig.h"
#include "platform/Clock.h"
#include "platform/Prompt.h"

namespace results {

namespace {

// The answer has three values, so it is compared with kModeYes and not tested for non-zero: a
// failed IDENTIFY counts as not being in the mode.
bool InMode(u8 answer) {
    return answer == kModeYes;
}

// A full load of the GDP program; the load mode travels with the call.
bool LoadGdp(u8 port) {
    // The buffer belongs to this call, so ports loading at the same time on different workers
    // share nothing.
    std::vector<u8> work(128 * 1024, 0);
    u8 spare = 0;
    const bool ok = VP_LoadGDP(port, work.data(), &spare, 0, GdpLoad::Full);
    if (!ok) DebugLogPrint("Load GDP fail! \n");
    return ok;
}

}  // namespace

// sortRun wins when both flags are set; with neither set the port's record is forgotten.
void NoteRunStart(u8 port, bool sortRun, bool keepsSortRun) {
    if (sortRun)
        BeginSortRunRecord(port);
    else if (!keepsSortRun)
        ForgetSortRunRecord(port);
}

void ForgetRunStart(u8 port) {
    ForgetSortRunRecord(port);
}

void NewRunStart() {
    NewSortRunStart();
}

SortScanSettings SortScanSettingsFromRecords() {
    SortScanSettings s;
    s.runSortingMode = AP_RDT_Param.RunSortingMode;
    s.gdpGetResult = AP_RDT_Param.GDPGetResult != 0;
    s.noCheckPartition = AP_INIState.EnNoCheckPartition != 0;
    return s;
}

// The order matters: a drive already in RDT mode must return before the load. For example, mode 0
// with GDPGetResult set skips the RDT question; the scan then answers yes after a good load, while
// the port command still needs a yes from isGdpMode.
bool GdpStepReadable(const SortScanSettings& s, GdpStepKind kind, const GdpStepDrive& d) {
    const bool askRdt = s.runSortingMode == kSpiSortingMode || !s.gdpGetResult;
    if (askRdt) {
        const u8 rdt = d.isRdtMode();
        if (InMode(rdt)) return true;
        if (rdt == kModeIdentifyFailed)
            DebugLogPrint("IsRDTMode: the IDENTIFY failed; the mode is unknown\n");
    }
    // Also reached when the RDT identify failed: an unknown mode is handled like "not in RDT mode"
    // and the load goes ahead.
    const bool loaded = d.loadGdp();
    // The scan trusts only a load that took; the per-port command asks the drive either way.
    if (kind == GdpStepKind::Scan && !loaded) return false;
    // Without a mode check after the load, the scan's "GDPGetResult set" row is yes after a good load.
    if (kind == GdpStepKind::Scan && !askRdt) return true;
    const u8 gdp = d.isGdpMode();
    if (gdp == kModeIdentifyFailed)
        DebugLogPrint("VP_IsGDPMode: the IDENTIFY failed; the drive is not read\n");
    return InMode(gdp);
}

SortPortRead ScanSortResultPort(u8 port, const SortScanSettings& s, GdpStepKind kind) {
    SortPortRead out;
    // Checked before any drive command; such a port ends as "no result", not as refused.
    if (port >= kMaxPorts) {
        out.state = kSortVerdictNoResult;
        return out;
    }
    // A drive that none of the result programs or the loader runs, and that holds an NTFS
    // partition, is a drive in use: it is not touched. The scan also accepts a drive in RDT mode.
    if (!s.noCheckPartition) {
        // The checks stop at the first yes, so RDT mode is asked last and only by the scan. A
        // failed IDENTIFY leaves the drive unknown, which sends it to the partition check.
        const bool known = InMode(VP_IsLoaderMode(port)) || InMode(VP_IsGDPMode(port)) ||
                           (kind == GdpStepKind::Scan && InMode(IsRDTMode(port)));
        // Only the answer 1 refuses the drive; any other answer lets the read go on.
        if (!known && VP_IsExistNtfsPartition(port) == 1) {
            const std::string text = StrFormat(
                "Please remove the #%d SSD's disk partition (NTFS) before auto detect the SSD.", port + 1);
            DebugLogPrint("%s\n", text.c_str());
            platform::PromptQuestion q;
            q.text = text;
            q.caption = "Error";
            q.icon = platform::PromptIcon::Error;
            platform::prompt().Ask(q);
            // The state set with a refusal is no verdict, so a caller has to look at `refused`
            // first.
            out.refused = true;
            out.state = kSortResultReading;
            return out;
        }
    }
    GdpStepDrive drive;
    drive.isRdtMode = [port] { return IsRDTMode(port); };
    drive.isGdpMode = [port] { return VP_IsGDPMode(port); };
    drive.loadGdp = [port] { return LoadGdp(port); };
    const bool readable = GdpStepReadable(s, kind, drive);
    SetPortProgress(port, 20);
    DebugLogPrint("IsGDPMode   =  %d\n", readable ? 1 : 0);
    out.state = readable ? fn_GetEasySortResult(port, [port](int percent) { SetPortProgress(port, percent); })
                         : static_cast<u8>(kSortVerdictNoResult);
    return out;
}

u64 StartSortResultScan(MultiPortRun& engine, std::span<const u8> ports, const SortScanSettings& s,
                        MultiPortRun::Finished finished) {
    std::array<PortIdentity, kMaxPorts> identities{};
    auto config = MakeRunConfig(AP_INIState, AP_RDT_Param, {}, identities);
    // Every started port reads as "being read" before any worker begins, so a verdict shown later
    // is never the previous scan's.
    for (u8 port : ports)
        if (port < kMaxPorts) {
            AP_RDT_Param.SortResultState[port] = kSortResultReading;
            SetPortProgress(port, 10);
        }
    // The settings are captured by value because the workers can still run after this function has
    // returned and the caller's `s` is gone.
    auto body = [s](PortSteps& steps) {
        const u8 port = steps.Port();
        const SortPortRead r = ScanSortResultPort(port, s, GdpStepKind::Scan);
        // A port stopped mid-read keeps "being read": what was read is not a verdict.
        if (!r.refused && !steps.CheckStop()) AP_RDT_Param.SortResultState[port] = r.state;
    };
    return engine.Start(config, ports, body, std::move(finished), MultiPortRun::Frame::ReadOnly);
}

SortFigures PortSortFigures(u8 port) {
    SortFigures f;
    if (port >= kMaxPorts) return f;
    // Held over both records, so the figures cannot mix with those of a writer holding the same
    // mutex.
    std::lock_guard lock(ShownFiguresMutex(port));
    const _AP_Instance& rec = AP_Instance[port];
    const RdtSummary& s = PortRun(port).rdt;
    f.badBlocks = rec.dwRdtTotalBad;
    f.factoryBad = rec.dwRdtFactoryBad;
    f.programFail = rec.dwRdtProgFail;
    f.eraseFail = rec.dwRdtEraseFail;
    f.eccFail = rec.dwRdtEccFail;
    f.maxTemperature = s.maxTemp;
    f.slcLoops = s.slcBlocks;
    f.nonSlcLoops = s.nslcBlocks;
    // Index 0 is the native threshold and index 1 the SLC one; the view prints them the other way
    // round.
    f.nativeErrorBitTh = s.errorBits[0];
    f.slcErrorBitTh = s.errorBits[1];
    f.driveResult = s.driveResult;
    return f;
}

SortVerdictView MakeSortVerdictView(u8 state, u8 port, const SortFigures& f, bool blockStyle, bool rewrite) {
    struct Row {
        const char* caption;
        VerdictColour colour;
        const char* blockText;
    };
    // Indexed by the verdict, so the rows must stay in the order of the verdict values 0 to 4.
    // Each caption takes one number, the port counted from 1.
    static const Row rows[5] = {
        {"P(%d)-Pass", VerdictColour::Lime, "Result Pass. Done"},
        {"P(%d)-Fail", VerdictColour::Red, "Result Fail. Done"},
        {"P(%d)-R-Lost", VerdictColour::Red, "Result Lost. Done"},
        {"P(%d)-No-R", VerdictColour::Red, ""},
        {"P(%d)-Warning", VerdictColour::Yellow, "Result Warn. Done"},
    };
    SortVerdictView v;
    // Only the low four bits choose the row. A port still being read holds 255, which gives 15 and
    // stays hidden; the test below also keeps the index inside the table.
    const u8 verdict = state & 0x0F;
    if (verdict > kSortVerdictWarning) return v;
    const Row& row = rows[verdict];
    v.shown = true;
    v.caption = StrFormat(row.caption, port + 1);
    // A drive the sorting program failed itself is named by its flag: "P(1)-Fail(P22)".
    if (verdict == kSortVerdictFail)
        if (const SortResultFlag* flag = DriveResultFlag(f.driveResult))
            v.caption += StrFormat("(%s)", flag->code);
    v.colour = row.colour;
    // No result means no figures: both lines stay empty and nothing is marked for the log.
    if (verdict == kSortVerdictNoResult) return v;
    const std::string figures = StrFormat("TBB:%u, FBB:%u, PF:%u, EF:%u, ECC:%u", f.badBlocks, f.factoryBad,
                                          f.programFail, f.eraseFail, f.eccFail);
    v.figures = figures;
    v.line1 = blockStyle && !rewrite ? row.blockText : figures;
    // The SLC threshold comes first: SLC 3 and native 5 show as "3/5".
    v.line2 = StrFormat("MaxTemp:%d'C, SLC(%d)/N-SLC(%d), ErrBit Th.:%d/%d", f.maxTemperature, f.slcLoops,
                        f.nonSlcLoops, f.slcErrorBitTh, f.nativeErrorBitTh);
    v.logLines = verdict == kSortVerdictFail;
    return v;
}

}  // namespace results
