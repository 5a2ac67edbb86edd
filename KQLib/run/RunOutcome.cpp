/*
 * Puts the end of a run into words and an exit code: a result line for a port, 0 or 1 for the
 * whole run, and lines that count the drives left out. Those lines share their reason text through
 * NotTestedReason or take it from the caller, and the ones that list ports add them with PortRuns.
 * The functions work from their arguments and keep nothing between calls, so no order is needed.
 */
#include "KQLib/run/RunOutcome.h"

#include <algorithm>

#include "KQLib/log/Messages.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortPanelRender.h"
#include "KQLib/run/PortRunState.h"

// The state is looked at before the error code, so a code left on a passed, stopped or not-tested
// port never reaches its line.
std::string PortResultLine(u8 port, i32 state, i32 errorCode, std::string_view reason) {
    if (state == kExecNotTested) {
        std::string line = StrFormat("Port(%d) Not tested", port + 1);
        return reason.empty() ? line : line + ": " + std::string(reason);
    }
    std::string line = StrFormat("Port(%d) %s", port + 1, ExecuteStatusName(state));
    if (state == kExecPass) return line;
    if (state == kExecStopped) return line + ": the run was stopped before the drive's steps ended";
    // The same words the port's row shows for these states.
    if (state == kExecSnOutOfRange && errorCode == kErrNoError)
        return line + " SN Fail! The serial number reached the end serial number";
    // This wording wins even when an error code is set, unlike the end-serial state above, which
    // then falls through to the code and its reason.
    if (state == kExecCmdTimeout)
        return line + " SATA Command TO Fail! The drive did not answer before the run";
    if (errorCode == kErrNoError) return line + " (no error code)";
    const ErrorItem& e = ErrorItemOf(errorCode);
    line += StrFormat(" %s %s", e.fourCharCode, e.errorText);
    if (!reason.empty()) line += ": " + std::string(reason);
    return line;
}

// all_of is true for an empty list, so with no states the exit code rests on recordKept alone.
int RunExitCode(std::span<const i32> states, bool recordKept) {
    const bool passed = std::all_of(states.begin(), states.end(), [](i32 s) { return s == kExecPass; });
    return passed && recordKept ? kExitAllPassed : kExitPortFailed;
}

std::string NotTestedSummary(size_t count, bool byPortMapping) {
    if (count == 0) return {};
    return StrFormat("%zu connected drive%s not tested (%s)", count, count == 1 ? "" : "s",
                     NotTestedReason(byPortMapping).c_str());
}

std::string LeftOutForecast(size_t count, bool byPortMapping) {
    if (count == 0) return {};
    return StrFormat("START leaves out %zu drive%s (%s)", count, count == 1 ? "" : "s",
                     NotTestedReason(byPortMapping).c_str());
}

namespace {

// The ports in runs: " Port(1)-Port(4), Port(7)".
std::string PortRuns(const std::vector<u8>& ports) {
    std::string line;
    for (size_t i = 0; i < ports.size();) {
        // Neighbours join only when the ports ascend: 0, 1, 2, 3, 6 gives one run from 0 to 3,
        // then 6 alone. A repeated port ends its run and is listed again.
        size_t last = i;
        while (last + 1 < ports.size() && ports[last + 1] == ports[last] + 1) ++last;
        line += StrFormat("%s Port(%d)", i == 0 ? "" : ",", ports[i] + 1);
        if (last > i) line += StrFormat("-Port(%d)", ports[last] + 1);
        i = last + 1;
    }
    return line;
}

}  // namespace

std::string NotTestedLine(const std::vector<u8>& ports, bool byPortMapping) {
    if (ports.empty()) return {};
    // PortRuns begins its text with a space, so the colon is added without one.
    return NotTestedSummary(ports.size(), byPortMapping) + ":" + PortRuns(ports);
}

std::string VendorRefusedLine(const std::vector<u8>& ports) {
    return FoundNotTestedLine(ports, VendorRefusedReason());
}

std::string FoundNotTestedLine(const std::vector<u8>& ports, const std::string& reason) {
    if (ports.empty()) return {};
    return StrFormat("%zu drive%s found but not tested (%s):", ports.size(), ports.size() == 1 ? "" : "s",
                     reason.c_str()) +
           PortRuns(ports);
}
