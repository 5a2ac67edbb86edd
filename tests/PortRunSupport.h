// A port's run as Execute prepares it and the run engine starts it: the run's configuration with
// its test items and each port's identity, one port's worker inside the step frame, and what the
// port ends with (its failed step, its kept error detail).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortWorker.h"
#include "KQLib/run/RunConfig.h"

namespace testsupport {

// Execute's part: `items` enabled in the settings and checked in the test-item list; each port of
// `ports` with its serial number, WWN and PSID in the configuration and in its record, which
// starts the run blank otherwise.
std::shared_ptr<const RunConfig> PrepareRun(const std::set<int>& items,
                                            const std::map<u8, PortIdentity>& ports = {});

// One port's work on the calling thread, as the run engine starts it on the port's own thread;
// the port's record at its end.
_PortDevInfo RunWorker(u8 port, const RunConfig& config, const PortProcedures& procs);

// The step of the test item that failed: the first item the result grid marks failed (the items
// of the MPT and SORT lists run in their numbers' order, and an enabled item after a failure is
// marked failed too). "" when no item failed: the program load or the loader block did.
std::string FailedStep(const _PortDevInfo& record);

// The first `bytes` of what the port kept as the detail of error `code`.
std::vector<u8> KeptDetail(u8 port, int code, size_t bytes);
// The first bytes of a detail that gives its reason in words, up to the end of `text`.
std::vector<u8> ReasonDetailStart(const std::string& text);

}  // namespace testsupport
