#include "KQLib/run/RunOutcome.h"

#include <algorithm>

#include "KQLib/log/Messages.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"

std::string PortResultLine(u8 port, i32 state, i32 errorCode, std::string_view reason) {
    if (state == kExecNotTested) return StrFormat("Port(%d) Not tested", port + 1);
    std::string line = StrFormat("Port(%d) %s", port + 1, ExecuteStatusName(state));
    if (state == kExecPass) return line;
    // The same words the port's row shows for these states.
    if (state == kExecSnOutOfRange) return line + " SN Fail! The serial number reached the end serial number";
    if (state == kExecCmdTimeout)
        return line + " SATA Command TO Fail! The drive did not answer before the run";
    if (errorCode == kErrNoError) return line + " (no error code)";
    const ErrorItem& e = ErrorItemOf(errorCode);
    line += StrFormat(" %s %s", e.fourCharCode, e.errorText);
    if (!reason.empty()) line += ": " + std::string(reason);
    return line;
}

int RunExitCode(std::span<const i32> states) {
    return std::all_of(states.begin(), states.end(), [](i32 s) { return s == kExecPass; }) ? kExitAllPassed
                                                                                           : kExitPortFailed;
}
