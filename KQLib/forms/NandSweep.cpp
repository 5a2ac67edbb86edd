/*
 * Turns a click into an EngineeringFrame command: its prepare step takes the loop count and a
 * confirmation, and its action step handles one port. The action loads the diagnostic program,
 * enables vendor commands, runs the sweep into a work buffer and has the result judged by
 * MakeSweepReport, an order to keep. MakeSweepReport only computes; the action alone changes
 * AP_FwSet, logs, keeps the report and calls the window's hooks.
 */
#include "KQLib/forms/NandSweep.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "platform/Prompt.h"

namespace {

// One buffer of 131072 bytes serves both the program load and the sweep of a port.
constexpr size_t kWorkBufferBytes = 0x20000;
constexpr u32 kSettleMs = 100;

}  // namespace

std::string SweepWindow::Caption() const {
    return std::string(name) + (pass ? " Range Pass!" : " Range Fail!");
}

// k % 2 gives the channel and k < 2 picks DQSI over DQSO, so k = 2 reads bSafeDQSO[0]. The text
// below and the action's log lines index the windows by this order.
SweepReport MakeSweepReport(const _NandSweepResult& r, int minRange) {
    SweepReport rep;
    const char* names[4] = {"DQSI[0]", "DQSI[1]", "DQSO[0]", "DQSO[1]"};
    for (int k = 0; k < 4; ++k) {
        SweepWindow& w = rep.windows[static_cast<size_t>(k)];
        const int ch = k % 2;
        const bool in = k < 2;
        w.name = names[k];
        w.first = in ? r.bSafeDQSI[ch][0] : r.bSafeDQSO[ch][0];
        w.last = in ? r.bSafeDQSI[ch][1] : r.bSafeDQSO[ch][1];
        w.best = in ? r.bBestDQSI[ch] : r.bBestDQSO[ch];
        // Both ends count, and the subtraction is signed: 0x10 to 0x1F gives 16, while 0x20 to
        // 0x10 gives -15.
        w.size = static_cast<int>(w.last) - static_cast<int>(w.first) + 1;
        // A window whose last value is below its first is no window at all, whatever its width
        // would be modulo 256; a best value outside its window is no safe choice either.
        w.pass = w.size >= minRange && w.best >= w.first && w.best <= w.last;
    }
    rep.allPass = true;
    for (const SweepWindow& w : rep.windows) rep.allPass = rep.allPass && w.pass;
    // Channel 0 takes the low byte and channel 1 the next: 0x12 and 0x34 give 0x3412. Both words
    // are filled even when a window fails, so check allPass before using them.
    rep.dwDQSI = static_cast<u32>(r.bBestDQSI[0] | r.bBestDQSI[1] << 8);
    rep.dwDQSO = static_cast<u32>(r.bBestDQSO[0] | r.bBestDQSO[1] << 8);
    const auto& w = rep.windows;
    char buf[640];
    std::snprintf(
        buf, sizeof buf,
        "DQS Range:Safe DQSI range:\r\nCH 0 is 0x%02X ~ 0x%02X,size:%d\r\nCH 0 best setting:%d\r\nCH 1 is "
        "0x%02X ~ 0x%02X,size:%d\r\nCH 1 best setting:%d\r\nSafe DQSO range:\r\nCH 0 is 0x%02X ~ "
        "0x%02X,size:%d\r\nCH 0 best setting:%d\r\nCH 1 is 0x%02X ~ 0x%02X,size:%d\r\nCH 1 best "
        "setting:%d\r\n",
        w[0].first, w[0].last, w[0].size, w[0].best, w[1].first, w[1].last, w[1].size, w[1].best, w[2].first,
        w[2].last, w[2].size, w[2].best, w[3].first, w[3].last, w[3].size, w[3].best);
    rep.text = buf;
    return rep;
}

NandSweepCommand::NandSweepCommand(EngineeringFrame& frame) : frame_(frame) {}

FrameOutcome NandSweepCommand::NandSweepClick() {
    reports_.clear();
    // Written by prepare and read by action through references, so prepare must run first and both
    // before this function returns.
    u32 loops = 0;
    FrameCommand c;
    c.name = "Nand Sweep";
    c.prompt = eng_prompt::kNandSweep;
    c.changesDrive = true;  // it loads the diagnostic program
    c.settleMs = kSettleMs;
    c.refresh = FrameRefresh::Rescan;
    c.prepare = [&] {
        const std::string text = hooks.loopText ? hooks.loopText() : std::string();
        const std::optional<int> v = EngineeringFrame::ParsePortText(text);
        // A negative count is refused because the cast below would turn -1 into 4294967295 loops;
        // 0 is accepted.
        if (!v || *v < 0) {
            frame_.Show("'" + text + "' is not a valid integer value");
            return false;
        }
        loops = static_cast<u32>(*v);
        return frame_.prompt().Message("Do you want to Nand Sweep?", "Nand Sweep?",
                                       platform::PromptButtons::YesNo,
                                       platform::PromptIcon::Warning) == platform::PromptAnswer::Yes;
    };
    c.action = [&](u8 port) {
        std::vector<u8> work(kWorkBufferBytes, 0);
        if (hooks.prepareGdpImage) hooks.prepareGdpImage();
        VP_LoadGDP(port, work.data(), nullptr, 0, GdpLoad::Full);
        if (hooks.resetResult) hooks.resetResult();
        VP_EnableVendorCmd(port, 1);
        // The load was given this same buffer, so it is zeroed to keep leftovers out of the sweep.
        std::fill(work.begin(), work.end(), 0);
        // A failed sweep adds no report and leaves AP_FwSet alone, but returns the same step as a
        // finished one.
        if (!VP_PROC_NandSweep(port, work.data(), loops)) return PortStep::Next;
        if (hooks.resetResult) hooks.resetResult();
        _NandSweepResult result;
        std::memcpy(&result, work.data(), sizeof result);
        const u8* b = work.data();
        static const char* const kFields[12] = {"bBestDQSI[0]",    "bBestDQSI[1]",    "bBestDQSO[0]",
                                                "bBestDQSO[1]",    "bSafeDQSI[0][0]", "bSafeDQSI[0][1]",
                                                "bSafeDQSI[1][0]", "bSafeDQSI[1][1]", "bSafeDQSO[0][0]",
                                                "bSafeDQSO[0][1]", "bSafeDQSO[1][0]", "bSafeDQSO[1][1]"};
        for (int i = 0; i < 12; ++i)
            DebugLogPrint("######### - pNandSweepResult.%s is 0x%02X\n", kFields[i], b[i]);
        const SweepReport rep = MakeSweepReport(result, AP_INIState.DQSIORange);
        // DQSI windows sit at ch and DQSO windows at ch + 2. The message also appears when the
        // window is merely too narrow.
        for (int ch = 0; ch < 2; ++ch) {
            if (!rep.windows[static_cast<size_t>(ch)].pass)
                DebugLogPrint("######### - pNandSweepResult->bBestDQSI[%d] is out of range!\n", ch);
            if (!rep.windows[static_cast<size_t>(ch + 2)].pass)
                DebugLogPrint("######### - pNandSweepResult->bBestDQSO[%d] is out of range!\n", ch);
        }
        // All four windows or nothing: one failure keeps both old words. When several ports pass,
        // the later one overwrites the earlier.
        if (rep.allPass) {
            AP_FwSet.dwDQSI = rep.dwDQSI;
            AP_FwSet.dwDQSO = rep.dwDQSO;
            DebugLogPrint("######### - AP_FwSet.dwDQSI is 0x%08X\n", AP_FwSet.dwDQSI);
            DebugLogPrint("######### - AP_FwSet.dwDQSO is 0x%08X\n", AP_FwSet.dwDQSO);
        } else {
            DebugLogPrint(
                "######### - Port %d: no safe DQS window, the firmware settings keep 0x%08X / 0x%08X\n",
                port + 1, AP_FwSet.dwDQSI, AP_FwSet.dwDQSO);
        }
        // Failing reports are kept and shown too.
        reports_.emplace_back(port, rep);
        if (hooks.showResult) hooks.showResult(port, rep);
        DebugLogPrint("######### - Port %d, Nand Sweep\n", port + 1);
        return PortStep::Next;
    };
    return frame_.Run(c);
}
