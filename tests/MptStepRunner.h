// A port's MPT and SORT step lists for tests, until the run engine runs them: the steps in their
// order, each under its test item's enable byte and error code, stopping at the first failure and
// keeping that step's reply as the detail. Steps built on main run their procedures; the others
// are hooks that their own work fills in (an enabled step whose hook is empty ends the run as "not
// built", so that a test never passes over a step it did not run).
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/procedures/V_ProcReadBack.h"
#include "KQLib/procedures/V_ProcSweep.h"
#include "KQLib/procedures/V_ProcTableCheck.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/transport/PortTiming.h"

namespace steprunner {

using StepFn = std::function<bool(u8 port, u8* buffer128k)>;

// Error codes (test items) of the steps.
enum : int {
    kCodeModule = 1,
    kCodeBus = 3,
    kCodeFlash = 4,
    kCodeEraseAll = 8,
    kCodePreformat = 9,
    kCodeDownload = 10,
    kCodeRwTest = 12,
    kCodeCheckTables = 13,
    kCodeSortLink = 14,
    kCodeCheckRdtFw = 15,
    kCodeSmart = 43,
    kCodeLoaderBlock = 52,
    kCodeBadBlockOver = 55,
};
inline constexpr u8 kBadBlockOverMark = 0xBB;

struct StepHooks {
    // Built on main; a test may replace them.
    StepFn loadGdp = [](u8 port, u8* buf) { return VP_LoadGDP(port, buf, nullptr, 0, GdpLoad::Full); };
    StepFn moduleTest = [](u8 port, u8* buf) { return VP_PROC_CheckFlashModule(port, buf); };
    StepFn busTest = [](u8 port, u8* buf) { return VP_PROC_BusInterfaceTest(port, buf); };
    StepFn flashTest = [](u8 port, u8* buf) {
        u8 detail = 0, diag = 0;
        return VP_PROC_FlashInterfaceTest(port, buf, &detail, &diag);
    };
    StepFn sweep;  // optional: runs only when given
    // Hooks of steps being built elsewhere.
    StepFn preformat;    // VP_PROC_Preformat
    StepFn loaderBlock;  // PROC_GetLoaderBlock
    StepFn eraseAll;     // SORT: ClearCodeBlock and the erase of every block
    StepFn download;     // VP_PROC_DownloadProgram
    StepFn rwTest;       // VP_PROC_FW_RWTest
    StepFn smart;        // VP_PROC_ClearSetSmart
};

struct RunResult {
    bool failed = false;
    int code = 0;      // error code of the failed step (0 for the program load, as the run engine)
    std::string step;  // the failed step
    bool notBuilt = false;
    std::vector<u8> detail;  // first 2 KB of the reply buffer as the failed step left it
    std::vector<std::string> ran;
    FwBadCounts counts{};
};

class Runner {
public:
    Runner(u8 port, StepHooks hooks) : port_(port), hooks_(std::move(hooks)), buf_(128 * 1024) {}

    RunResult RunMpt() {
        result_ = {};
        if (!Step("Load GDP", 0, true, hooks_.loadGdp)) return result_;
        if (hooks_.sweep && !Step("Nand Sweep", 50, true, hooks_.sweep)) return result_;
        const _AP_INIState& s = AP_INIState;
        ModuleSteps() &&
            Step("Preformat", kCodePreformat, s.TestItemEnable[kCodePreformat], hooks_.preformat) &&
            Step("Get Loader Block", kCodeLoaderBlock,
                 s.TestItemEnable[kCodePreformat] || s.TestItemEnable[kCodeDownload], hooks_.loaderBlock) &&
            Step("Download", kCodeDownload, s.TestItemEnable[kCodeDownload], hooks_.download) &&
            Step("R/W Test", kCodeRwTest, s.TestItemEnable[kCodeRwTest], hooks_.rwTest) && CheckTables() &&
            Step("Clear/Set SMART", kCodeSmart, s.TestItemEnable[kCodeSmart], hooks_.smart);
        return result_;
    }

    // The SORT list up to the sorting firmware's first status.
    RunResult RunSortDownload() {
        result_ = {};
        if (!Step("Load GDP", 0, true, hooks_.loadGdp)) return result_;
        const _AP_INIState& s = AP_INIState;
        ModuleSteps() &&
            Step("Get Loader Block", kCodeLoaderBlock, s.TestItemEnable[kCodeDownload], hooks_.loaderBlock) &&
            Step("Erase All Blocks", kCodeEraseAll, s.TestItemEnable[kCodeEraseAll], hooks_.eraseAll) &&
            Step("Download", kCodeDownload, s.TestItemEnable[kCodeDownload], hooks_.download) &&
            Step("Check RDT FW", kCodeCheckRdtFw, s.TestItemEnable[kCodeCheckRdtFw],
                 [](u8 port, u8* buf) { return CheckRdtFw(port, buf); });
        return result_;
    }

    const std::vector<u8>& Buffer() const { return buf_; }

private:
    // The module, bus and flash-interface tests run under one enable byte.
    bool ModuleSteps() {
        const bool on = AP_INIState.TestItemEnable[kCodeModule];
        return Step("SSD Module Test", kCodeModule, on, hooks_.moduleTest) &&
               Step("Bus Interface Test", kCodeBus, on, hooks_.busTest) &&
               Step("Flash Interface Test", kCodeFlash, on, hooks_.flashTest);
    }
    bool Step(const char* name, int code, bool enabled, const StepFn& fn) {
        if (!enabled) return true;
        std::memset(buf_.data(), 0, buf_.size());
        if (!fn) return Fail(name, code, true);
        result_.ran.push_back(name);
        return fn(port_, buf_.data()) || Fail(name, code, false);
    }
    bool Fail(const char* name, int code, bool notBuilt) {
        result_.failed = true;
        result_.code = code;
        result_.step = name;
        result_.notBuilt = notBuilt;
        result_.detail.assign(buf_.begin(), buf_.begin() + 2048);
        return false;
    }

    // Both halves must pass and the firmware's failure counts 1-4 be zero; counts alone make code
    // 55 with the counts behind the mark.
    bool CheckTables() {
        if (!AP_INIState.TestItemEnable[kCodeCheckTables]) return true;
        std::memset(buf_.data(), 0, buf_.size());
        result_.ran.push_back("Check Tables");
        FwBadCounts& n = result_.counts;
        n = {};
        const bool ok =
            VP_PROC_CheckTables(port_, buf_.data()) && VP_PROC_CheckTableFun(port_, buf_.data(), n);
        if (ok && !n.dw[1] && !n.dw[2] && !n.dw[3] && !n.dw[4]) return true;
        if (ok) {
            buf_[0] = kBadBlockOverMark;
            std::memcpy(buf_.data() + 1, n.dw, sizeof n.dw);
        }
        return Fail("Check Tables", buf_[0] == kBadBlockOverMark ? kCodeBadBlockOver : kCodeCheckTables,
                    false);
    }

    // The sorting firmware comes up and reports its pattern loaded (status 8).
    static bool CheckRdtFw(u8 port, u8* buf) {
        if (!JumpToSorting(port, buf)) return false;
        VP_EnableVendorCmd(port, 1);
        for (int zeros = 0, polls = 0; polls < 1000; ++polls) {
            if (!VP_PROC_SORT_STATUS(port, buf) || std::memcmp(buf, "SORT", 4) != 0) return false;
            const u8 status = buf[4];
            if (status == 8) return true;
            if (status == 7) return false;
            if (status == 0) {
                if (++zeros > 10) return false;
                if (!PortSleep(port, 1000)) return false;
            }
        }
        return false;
    }

    u8 port_;
    StepHooks hooks_;
    std::vector<u8> buf_;
    RunResult result_;
};

}  // namespace steprunner
