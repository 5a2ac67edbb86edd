#include "KQLib/run/MptSortList.h"

#include <algorithm>

#include "KQLib/access/V_AccessMode.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcCodeSearch.h"
#include "KQLib/procedures/V_ProcDownload.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/procedures/V_ProcSweep.h"
#include "KQLib/procedures/V_ProcSysRw.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/MptStepRules.h"
#include "KQLib/run/PortSteps.h"

namespace {

constexpr u8 kToolMpt = 0;
constexpr u8 kToolSort = 1;

enum Item : int {
    kModuleTest = 1,
    kBusTest = 3,
    kFlashTest = 4,
    kPreformat = 9,
    kDownload = 10,
    kRwTest = 12,
    kSortLink = 14,
    kCheckRdtFw = 15,
    kClearSetSmart = 43,
    kLoaderBlock = 52,
};

// Jumps to the sorting program and polls its status (the two sorting steps).
bool StartSorting(PortSteps& steps, const MptProcedures& procs, bool linkStep, std::span<u8> reply) {
    const u8 port = steps.Port();
    if (!procs.jumpToSorting(port, reply)) return false;
    if (linkStep) {
        DebugLogPrint("GO SortingSATALine \n");
        procs.enableVendorCmd(port);  // the link step does not judge the enable
        steps.SetStatus("Loading Sorting FW...");
    } else {
        DebugLogPrint("JumpToSorting pass \n");
        if (!procs.enableVendorCmd(port)) {
            DebugLogPrint("JumpToSorting EnableVendorCmd Fail \n");
            return false;
        }
        steps.SetStatus("RDT FW Mode");
    }
    const SortPoll poll =
        PollSortStatus(steps, linkStep, [&](std::span<u8> buffer) { return procs.sortStatus(port, buffer); });
    if (poll == SortPoll::PassRunning) {
        steps.Update([](_PortDevInfo& r) {
            r.nSortLinkState = 3;
            r.nSortStatus = 1;
        });
    }
    return poll != SortPoll::Fail;
}

}  // namespace

MptProcedures DriveMptProcedures() {
    MptProcedures p;
    p.checkFlashModule = [](u8 port, std::span<u8> b) { return VP_PROC_CheckFlashModule(port, b.data()); };
    p.busInterfaceTest = [](u8 port, std::span<u8> b) { return VP_PROC_BusInterfaceTest(port, b.data()); };
    p.flashInterfaceTest = [](u8 port, std::span<u8> b, u8& detail, u8& partition) {
        return VP_PROC_FlashInterfaceTest(port, b.data(), &detail, &partition);
    };
    p.getLoaderBlock = [](u8 port, std::span<u8> b) { return PROC_GetLoaderBlock(port, b.data()); };
    p.download = [](u8 port, std::span<u8> b, const char* sn, const char* wwn, const char* psid) {
        return VP_PROC_DownloadProgram(port, b.data(), sn, wwn, psid);
    };
    p.rwTest = [](u8 port, std::span<u8> b) { return VP_PROC_FW_RWTest(port, b.data()); };
    p.clearSetSmart = [](u8 port, std::span<u8> b) { return VP_PROC_ClearSetSmart(port, b.data()); };
    p.jumpToSorting = [](u8 port, std::span<u8> b) { return JumpToSorting(port, b.data()) != 0; };
    p.enableVendorCmd = [](u8 port) { return VP_EnableVendorCmd(port, 1); };
    p.sortStatus = [](u8 port, std::span<u8> b) { return VP_PROC_SORT_STATUS(port, b.data()); };
    return p;
}

void RunMptSortList(PortSteps& steps, const MptProcedures& procs) {
    const RunConfig& config = steps.Config();
    const u8 port = steps.Port();
    const u8 mode = config.settings.ToolMode;
    const bool mpt = mode == kToolMpt;
    const bool sort = mode == kToolSort;
    if (!mpt && !sort) return;

    if (steps.RunItem(kModuleTest, [&](std::span<u8> b) { return procs.checkFlashModule(port, b); })) {
        DebugLogPrint("VP_PROC_CheckFlashModule pass\n");
    } else if (steps.Failed() || steps.Ended()) {
        return;  // a module that fails its test ends the run at once
    }
    const PortSteps::ItemOptions riders{.countsProgress = false, .enabledBy = kModuleTest};
    steps.RunItem(
        kBusTest, [&](std::span<u8> b) { return procs.busInterfaceTest(port, b); }, riders);
    steps.RunItem(
        kFlashTest,
        [&](std::span<u8> b) {
            u8 detail = 0;
            u8 partition = 0;
            const bool passed = procs.flashInterfaceTest(port, b, detail, partition);
            steps.Update([&](_PortDevInfo& r) {
                r.nErrorDetail = detail;
                r.bPartitionInfo = partition;
            });
            return passed;
        },
        riders);
    if (steps.Ended()) return;

    if ((mpt && config.ItemEnabled(kPreformat)) || config.ItemEnabled(kDownload)) {
        steps.SetStatus(ErrorItemOf(kLoaderBlock).stepName);
        if (steps.Failed()) return;
        steps.ClearReply();
        steps.EnterStep(kLoaderBlock);
        const bool loaded = procs.getLoaderBlock(port, steps.Reply());
        if (steps.CheckStop()) return;
        steps.EnterStep(0);
        if (!loaded) {
            steps.Fail(kLoaderBlock);
            return;
        }
    }

    steps.RunItem(kDownload, [&](std::span<u8> b) {
        const _PortDevInfo r = steps.Record();
        return procs.download(port, b, r.sSN, r.sWWN, r.sPSID);
    });
    if (mpt) {
        steps.RunItem(kRwTest, [&](std::span<u8> b) {
            DebugLogPrint("GO RWT \n");
            const bool passed = procs.rwTest(port, b);
            if (!passed) DebugLogPrint("RW Test fail port(%d)\n", port);
            return passed;
        });
        steps.RunItem(kClearSetSmart, [&](std::span<u8> b) {
            DebugLogPrint("OP_ClearSMART \n");
            const bool passed = procs.clearSetSmart(port, b);
            if (!passed) DebugLogPrint("Clear SMART fail port(%d)\n", port);
            return passed;
        });
    }
    if (sort && (config.rdt.RDTStop != 0 || config.rdt.RunSortingMode == 0)) {
        steps.RunItem(kCheckRdtFw, [&](std::span<u8> b) { return StartSorting(steps, procs, false, b); });
    }
    if (sort && config.rdt.RDTStop == 0 && config.rdt.RunSortingMode == 1) {
        // The link step keeps no detail: the reply of a sorting program still starting says nothing.
        steps.RunItem(kSortLink, [&](std::span<u8> b) {
            const bool passed = StartSorting(steps, procs, true, b);
            if (!passed) std::fill(b.begin(), b.end(), u8{0});
            return passed;
        });
    }
}
