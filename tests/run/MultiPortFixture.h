// Sixteen ports of the simulated station side by side through the run core: a drive on every
// port, faults injected into some ports' drives, every port run to its end, and the ports' records
// and display entries cleared after the test. `Base` is the station fixture the drives need.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunConfig.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDrive.h"

namespace multiport {

inline constexpr int kPorts = 16;

// A fault injected into one port's drive before the run, and the code that port ends with.
struct PortFault {
    int port;
    const char* name;
    std::function<void()> inject;
    int code;
};

// Injects every fault; the codes the ports end with, by port.
inline std::map<int, int> Inject(std::span<const PortFault> faults) {
    std::map<int, int> expected;
    for (const PortFault& f : faults) {
        f.inject();
        expected[f.port] = f.code;
    }
    return expected;
}

template <typename Base>
class MultiPortTest : public Base {
protected:
    void TearDown() override {
        // The ports' records and display entries outlive the test program's tests otherwise.
        for (u8 port : ports_) {
            WritePortRecord(port, [](_PortDevInfo& r) { r = {}; });
            SetPortStatus(port, "");
            SetPortStatus2(port, "");
            SetPortProgress(port, 0);
            SetPortSerial(port, "", "");
        }
        Base::TearDown();
    }

    // A drive on every port, each made by `config` for its port.
    void AddDrives(const std::function<drivesim::DriveConfig(u8 port)>& config) {
        for (int p = 0; p < kPorts; ++p) {
            const u8 port = static_cast<u8>(p);
            drives_.push_back(this->AddSata(port, config(port)));
            ports_.push_back(port);
        }
    }
    drivesim::ControllerState& Ctl(int port) {
        return drives_[port]->template State<drivesim::ControllerState>();
    }

    // Runs every port's body through the run core to its end; the ends by port.
    std::map<int, PortRunEnd> RunAll(MultiPortRun& run, std::shared_ptr<const RunConfig> config,
                                     MultiPortRun::Body body, MultiPortRun::Finished finished = {}) {
        EXPECT_NE(run.Start(std::move(config), ports_, std::move(body), std::move(finished)), 0u);
        run.Join();
        std::map<int, PortRunEnd> ends;
        for (const PortRunEnd& e : run.Ended()) ends[e.port] = e;
        EXPECT_EQ(ends.size(), static_cast<size_t>(kPorts));
        return ends;
    }

    std::vector<std::shared_ptr<drivesim::SimDrive>> drives_;
    std::vector<u8> ports_;
};

}  // namespace multiport
