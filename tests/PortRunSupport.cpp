/*
 * Sets up the global settings and port records for a run, drives one port's worker on the calling
 * thread, and reads back what it left. PrepareRun comes first: it begins each port's run and
 * builds the configuration that RunWorker takes. The record RunWorker returns goes to FailedStep,
 * while KeptDetail reads the error-detail buffers by port and code. Settings and records are
 * shared program state.
 */
#include "PortRunSupport.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"

namespace testsupport {

std::shared_ptr<const RunConfig> PrepareRun(const std::set<int>& items,
                                            const std::map<u8, PortIdentity>& ports) {
    // The settings are global, so items enabled by an earlier run would stay on without this.
    std::memset(AP_INIState.TestItemEnable, 0, sizeof AP_INIState.TestItemEnable);
    std::vector<std::string> checked;
    for (int item : items) {
        AP_INIState.TestItemEnable[item] = 1;
        checked.push_back(ErrorItemOf(item).stepName);
    }
    // Ports missing from the map keep a blank identity. The port number indexes the array
    // unchecked, so it must be below kMaxPorts.
    std::array<PortIdentity, kMaxPorts> ids{};
    for (const auto& [port, id] : ports) {
        ids[port] = id;
        BeginPortRun(port);
        WritePortRecord(port, [&id = id](_PortDevInfo& r) {
            std::memset(&r, 0, sizeof r);
            std::snprintf(r.sSN, sizeof r.sSN, "%s", id.sn.c_str());
            std::snprintf(r.sWWN, sizeof r.sWWN, "%s", id.wwn.c_str());
            std::snprintf(r.sPSID, sizeof r.sPSID, "%s", id.psid.c_str());
        });
    }
    return MakeRunConfig(AP_INIState, AP_RDT_Param, checked, ids);
}

_PortDevInfo RunWorker(u8 port, const RunConfig& config, const PortProcedures& procs) {
    PortStopRequest stop;
    PortSteps steps(port, config, stop);
    RunPortSteps(steps, stop, [&procs](PortSteps& s) { RunPortWorker(s, procs); });
    return PortRecordSnapshot(port);
}

std::string FailedStep(const _PortDevInfo& record) {
    for (int item = kFirstTestItem; item <= kLastTestItem; ++item)
        if (record.nItemResult[item] == kItemFail) return ErrorItemOf(item).stepName;
    return "";
}

std::vector<u8> ReasonDetailStart(const std::string& text) {
    std::vector<u8> d = ReasonDetail(text);
    // The cut is at the first zero byte; a detail without one is kept whole.
    d.resize(static_cast<size_t>(std::find(d.begin(), d.end(), u8{0}) - d.begin()));
    return d;
}

std::vector<u8> KeptDetail(u8 port, int code, size_t bytes) {
    const std::span<const u8, kErrorDetailBytes> block = ErrorDetailBuffers().Read(port, code);
    // A request longer than the block returns the whole block.
    return {block.begin(), block.begin() + static_cast<long>(std::min(bytes, block.size()))};
}

}  // namespace testsupport
