// Tools > "Nand Sweep": the controller's DQS timing sweep on one or all connected drives, in the
// engineering frame. Per drive: the diagnostic program is loaded, the sweep runs with the pattern
// file, and the safe delay windows it found are shown in "Nand Sweep Result".
//
// The best delays go into the firmware settings (AP_FwSet.dwDQSI, dwDQSO) only from a drive whose
// four windows are all well formed and at least [Setting] DQSIORange wide; a drive that fails a
// window keeps the settings as they were and the window says so.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "KQLib/forms/EngineeringFrame.h"
#include "KQLib/procedures/V_ProcSweep.h"

// One safe window of the result: DQSI channel 0, DQSI channel 1, DQSO channel 0, DQSO channel 1.
struct SweepWindow {
    const char* name = "";  // "DQSI[0]"
    u8 first = 0;
    u8 last = 0;
    u8 best = 0;
    int size = 0;  // last - first + 1, as signed integers (0 or below when last < first)
    bool pass = false;
    std::string Caption() const;  // "DQSI[0] Range Pass!" / "... Fail!"
};

struct SweepReport {
    std::array<SweepWindow, 4> windows;
    bool allPass = false;
    u32 dwDQSI = 0;  // the best delays as the firmware settings take them
    u32 dwDQSO = 0;
    std::string text;  // the result text of the window
};

// The report of a 12-byte result against the smallest accepted width.
SweepReport MakeSweepReport(const _NandSweepResult& result, int minRange);

// What the sweep needs of the window.
struct SweepHooks {
    // The text of "LOOP " (Sweep_Loop_LE).
    std::function<std::string()> loopText;
    // Prepares the GDP image that a full GDP load writes.
    std::function<void()> prepareGdpImage;
    // Shows the result window for port (0-based), modal.
    std::function<void(u8 port, const SweepReport&)> showResult;
    // Empties the result window's text (before each sweep and after a successful one).
    std::function<void()> resetResult;
};

class NandSweepCommand {
public:
    explicit NandSweepCommand(EngineeringFrame& frame);

    SweepHooks hooks;
    FrameOutcome NandSweepClick();
    // The last report of each port swept in this command.
    const std::vector<std::pair<u8, SweepReport>>& reports() const { return reports_; }

private:
    EngineeringFrame& frame_;
    std::vector<std::pair<u8, SweepReport>> reports_;
};

namespace eng_prompt {
inline constexpr const char* kNandSweep = "Please input port number to do Nand Sweep(0 to all):";
}
