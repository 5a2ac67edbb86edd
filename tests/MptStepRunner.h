// A port's MPT and SORT step lists for tests, until the run engine runs them: the steps in their
// order, each under its test item's enable byte and error code, stopping at the first failure and
// keeping that step's reply as the detail. The steps run the real procedures; a test may replace
// one (an enabled step whose hook it empties ends the run as "not built", so that a test never
// passes over a step it did not run).
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/access/V_AccessMode.h"
#include "KQLib/procedures/V_ProcCodeSearch.h"
#include "KQLib/procedures/V_ProcDownload.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/procedures/V_ProcPreformat.h"
#include "KQLib/procedures/V_ProcQc.h"
#include "KQLib/procedures/V_ProcReadBack.h"
#include "KQLib/procedures/V_ProcSweep.h"
#include "KQLib/procedures/V_ProcSysRw.h"
#include "KQLib/procedures/V_ProcTableCheck.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/PortTiming.h"

namespace steprunner {

using StepFn = std::function<bool(u8 port, u8* buffer128k)>;
// A step that also leaves a detail code (the run engine's nErrorDetail).
using DetailStepFn = std::function<bool(u8 port, u8* buffer128k, u8& detail)>;

// What the run hands a port: its serial number, WWN and PSID.
struct RunInputs {
    std::string serial = "SN-NEW-0001";
    std::string wwn;
    std::string psid;
};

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
    StepFn loadGdp = [](u8 port, u8* buf) { return VP_LoadGDP(port, buf, nullptr, 0, GdpLoad::Full); };
    StepFn moduleTest = [](u8 port, u8* buf) { return VP_PROC_CheckFlashModule(port, buf); };
    StepFn busTest = [](u8 port, u8* buf) { return VP_PROC_BusInterfaceTest(port, buf); };
    DetailStepFn flashTest = [](u8 port, u8* buf, u8& detail) {
        u8 partition = 0;
        return VP_PROC_FlashInterfaceTest(port, buf, &detail, &partition);
    };
    StepFn sweep;  // optional: runs only when given
    // On the port's three system-table buffers, with the serial number set first (Runner).
    DetailStepFn preformat = [](u8 port, u8* buf, u8& detail) {
        const _AP_Instance& inst = AP_Instance[port];
        const SysTableBufSet bufs{inst.pSysTableImage, inst.pDefRatioBuf, inst.pVectorCopyBuf};
        return VP_PROC_Preformat(port, buf, bufs, AP_INIState.EnEraseSearch != 0,
                                 AP_INIState.EnInheritFW != 0, &detail);
    };
    StepFn loaderBlock = [](u8 port, u8* buf) { return PROC_GetLoaderBlock(port, buf); };
    // SORT: the code blocks, then every block through the diagnostic program.
    StepFn eraseAll = [](u8 port, u8*) {
        return ClearCodeBlock(port) && VA_GDP_ExecProg(port, kExecProgPreformat, 1, 0, 0);
    };
    std::function<bool(u8 port, u8* buf, const RunInputs& in)> download = [](u8 port, u8* buf,
                                                                             const RunInputs& in) {
        return VP_PROC_DownloadProgram(port, buf, in.serial.c_str(), in.wwn.c_str(), in.psid.c_str());
    };
    StepFn rwTest = [](u8 port, u8* buf) { return VP_PROC_FW_RWTest(port, buf); };
    StepFn smart = [](u8 port, u8* buf) { return VP_PROC_ClearSetSmart(port, buf); };
};

struct RunResult {
    bool failed = false;
    int code = 0;      // error code of the failed step (0 for the program load, as the run engine)
    std::string step;  // the failed step
    bool notBuilt = false;
    u8 errorDetail = 0;      // the flash-interface test's or the preformat's detail code
    std::vector<u8> detail;  // first 2 KB of the reply buffer as the failed step left it
    std::vector<std::string> ran;
    FwBadCounts counts{};
};

class Runner {
public:
    Runner(u8 port, StepHooks hooks, RunInputs in = {})
        : port_(port), hooks_(std::move(hooks)), in_(std::move(in)), buf_(128 * 1024) {}

    RunResult RunMpt() {
        result_ = {};
        if (!Step("Load GDP", 0, true, hooks_.loadGdp)) return result_;
        if (hooks_.sweep && !Step("Nand Sweep", 50, true, hooks_.sweep)) return result_;
        const _AP_INIState& s = AP_INIState;
        ModuleSteps() && Step("Preformat", kCodePreformat, s.TestItemEnable[kCodePreformat], Preformat()) &&
            Step("Get Loader Block", kCodeLoaderBlock,
                 s.TestItemEnable[kCodePreformat] || s.TestItemEnable[kCodeDownload], hooks_.loaderBlock) &&
            Step("Download", kCodeDownload, s.TestItemEnable[kCodeDownload], Download()) &&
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
            Step("Download", kCodeDownload, s.TestItemEnable[kCodeDownload], Download()) &&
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
               Step("Flash Interface Test", kCodeFlash, on, Detailed(hooks_.flashTest));
    }
    StepFn Detailed(const DetailStepFn& fn) {
        if (!fn) return {};
        return [this, fn](u8 port, u8* buf) {
            u8 detail = 0;
            const bool ok = fn(port, buf, detail);
            result_.errorDetail = detail;
            return ok;
        };
    }
    // The preformat keeps the first 20 characters of the run's serial number in the port's record.
    StepFn Preformat() {
        StepFn fn = Detailed(hooks_.preformat);
        if (!fn) return {};
        return [this, fn](u8 port, u8* buf) {
            char* sn = AP_Instance[port].szDriveSN;
            std::memset(sn, 0, sizeof AP_Instance[port].szDriveSN);
            std::strncpy(sn, in_.serial.c_str(), 20);
            return fn(port, buf);
        };
    }
    StepFn Download() {
        if (!hooks_.download) return {};
        return [this](u8 port, u8* buf) { return hooks_.download(port, buf, in_); };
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
    RunInputs in_;
    std::vector<u8> buf_;
    RunResult result_;
};

}  // namespace steprunner
