// Ports side by side: while workers send commands, the ports are given their paths, lose them and
// get them again, as device scans do. A port's requests reach its own drive or none, never another
// port's. The multi-port tests run clean under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KQLib/transport/DeviceAccess.h"
#include "KQLib/transport/PortDevice.h"
#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"

namespace {

constexpr int kPortIsolationPorts = 8;
constexpr int kRounds = 150;

class PortIsolationTest : public testsupport::SimStationTest {};

std::string SerialOf(const u8* identify) {
    return std::string(reinterpret_cast<const char*>(identify + 20), 20);
}

TEST_F(PortIsolationTest, APortsRequestsReachOnlyItsOwnDriveWhilePortsOpenAndClose) {
    std::vector<std::string> paths, serials;
    for (int p = 0; p < kPortIsolationPorts; ++p) {
        drivesim::DriveConfig config;
        config.serial = "ISO" + std::to_string(p);
        AddSata(static_cast<u8>(p), config);
        paths.push_back(PortDevicePath(static_cast<u8>(p)));
        u8 id[512] = {};
        ASSERT_EQ(VC_STD_Identify(static_cast<u8>(p), id, 1), VC_RESULT_DONE);
        serials.push_back(SerialOf(id));
    }
    std::atomic<int> wrong{0}, answered{0}, workersLeft{kPortIsolationPorts};
    {
        std::vector<std::jthread> threads;
        for (int p = 0; p < kPortIsolationPorts; ++p)
            threads.emplace_back([&, p] {
                const u8 port = static_cast<u8>(p);
                for (int round = 0; round < kRounds; ++round) {
                    // Even ports work inside a worker scope (no scan changes their device then),
                    // odd ones without, so their path may change between two requests.
                    std::optional<PortWorkerScope> scope;
                    if (p % 2 == 0) scope.emplace(port);
                    for (int k = 0; k < 3; ++k) {
                        u8 id[512] = {};
                        if (VC_STD_Identify(port, id, 1) != VC_RESULT_DONE) continue;
                        ++answered;
                        if (SerialOf(id) != serials[static_cast<size_t>(p)]) ++wrong;
                    }
                }
                --workersLeft;
            });
        // The scans: each port loses its path now and then and gets its own path back.
        threads.emplace_back([&] {
            for (unsigned i = 0; workersLeft > 0; ++i) {
                const u8 port = static_cast<u8>(i % kPortIsolationPorts);
                SetPortDevicePath(port, i % 3 == 0 ? nullptr : paths[port].c_str());
            }
        });
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(answered, 0);
}

}  // namespace
