// What an unattended run ("AutoExecuteQuit" without a display) tells the script that started it:
// a line per port on standard output and the program's exit code.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/records/KQTypes.h"

// Exit codes of an unattended run.
inline constexpr int kExitAllPassed = 0;   // every port of the run passed
// the run ended and at least one port failed, or the run's record (its execution-log lines, error
// files, yield counters) could not be written
inline constexpr int kExitPortFailed = 1;
inline constexpr int kExitNotRun = 2;      // the run was refused or could not start (no drive, no settings)

// One port's result line: "Port(1) Pass", "Port(2) Fail D00 Download Fail" (the error's code and
// text); a port that failed for its state rather than a step says why: "Port(3) Fail P08 Set Serial
// Fail: the serial number reached the end serial number ..." (state 6, with its code and reason) or
// "Port(4) Fail SATA Command TO Fail! The drive did not answer before the run" (state 5). A connected
// port that the run left out (state 7) gets "Port(17) Not tested", with the reason when one is given
// ("Port(3) Not tested: the drive did not answer the vendor-command enable"); a port whose work was
// stopped (state 8) "Port(2) Stopped: ...". port is 0-based. A failure whose reason the tool gave in
// words (the reason of its error detail) ends with it: "Port(1) Fail P34 Keep Info Fail: the drive
// holds ...".
std::string PortResultLine(u8 port, i32 state, i32 errorCode, std::string_view reason = {});

// The exit code of a run that started, from the ports' end states (the ports left out included:
// a drive that was not tested makes it 1); a run whose record was not kept is never 0.
int RunExitCode(std::span<const i32> states, bool recordKept = true);

// How many connected drives the last run left out, and why, as the window's status line says it:
// "4 connected drives not tested (not in the device sequence)"; empty when there is none.
std::string NotTestedSummary(size_t count, bool byPortMapping);
// How many connected drives the next START will leave out, and why, as the window's status line
// says it after a device scan: "START leaves out 4 drives (not in the device sequence)";
// empty when there is none.
std::string LeftOutForecast(size_t count, bool byPortMapping);
// The unattended run's line on standard error for the drives it left out (ascending 0-based ports):
// the summary and the ports in runs, "... : Port(1)-Port(4)"; empty when there is none.
std::string NotTestedLine(const std::vector<u8>& ports, bool byPortMapping);
// The same for the drives the scan found that did not answer the vendor-command enable: "1 drive
// found but not tested (the drive did not answer the vendor-command enable): Port(3)"; with a
// reason, for the drives found but not tested for it.
std::string VendorRefusedLine(const std::vector<u8>& ports);
std::string FoundNotTestedLine(const std::vector<u8>& ports, const std::string& reason);
