// Vendor commands per second through the frame against simulated drives: one port, and 16 ports
// driven in parallel (one thread each), on SATA ports and behind USB bridges.
#include <benchmark/benchmark.h>

#include <string>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/PortDevice.h"
#include "KQLib/transport/V_Access.h"
#include "drivesim/Station.h"

namespace {

constexpr int kPorts = 16;
constexpr u8 kOpRead = 0x7E;  // a data-in command of 8 sectors
constexpr u32 kReadSectors = 8;

// Ports 0-15 are SATA ports, 16-31 USB-bridge ports, each with a drive.
struct BenchStation {
    drivesim::Station station{"bench:"};
    std::string paths[2 * kPorts];

    BenchStation() {
        AP_INIState.DisableMptLog = 0x1E;
        for (int p = 0; p < 2 * kPorts; ++p) {
            const int index = p < kPorts ? station.AddSataPort() : station.AddUsbBridgePort();
            auto drive = station.PutDrive(index);
            drive->SetStatus(0x01);
            drive->AddVendorCommand(kOpRead, drivesim::DataPhase::In,
                                    [](drivesim::SimDrive&, drivesim::VendorCommand& c) {
                                        for (u32 i = 0; i < c.length; ++i) c.data[i] = static_cast<u8>(i);
                                        return true;
                                    });
            paths[p] = station.DevicePath(index);
            SetPortDevicePath(static_cast<u8>(p), paths[p].c_str());
            AP_Instance[p].bUsbBridge = p >= kPorts;
            AP_INIState.PortCmdTimeOut[p] = 10;
        }
    }
};

BenchStation& Station() {
    static BenchStation s;
    return s;
}

u8 PortOf(const benchmark::State& state) {
    return static_cast<u8>(state.thread_index() + (state.range(0) ? kPorts : 0));
}

// range(0): 0 SATA, 1 USB bridge.
void BM_StatusPoll(benchmark::State& state) {
    Station();
    const u8 port = PortOf(state);
    for (auto _ : state) {
        u8 status = 0;
        if (VC_GetStatus(port, &status, nullptr) != VC_RESULT_DONE) state.SkipWithError("status poll failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadCommand(benchmark::State& state) {
    Station();
    const u8 port = PortOf(state);
    u8 block[kVendorCmdBlockMax] = {};
    VC_FillHeader(port, kOpRead, block);
    std::string data(kReadSectors * 512, '\0');
    for (auto _ : state) {
        if (!VC_ExecCmd(port, kVcDirIn, block, data.data(), kReadSectors))
            state.SkipWithError("command failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kReadSectors * 512);
}

BENCHMARK(BM_StatusPoll)->ArgName("usb")->Arg(0)->Arg(1)->Threads(1)->Threads(kPorts)->UseRealTime();
BENCHMARK(BM_ReadCommand)->ArgName("usb")->Arg(0)->Arg(1)->Threads(1)->Threads(kPorts)->UseRealTime();

}  // namespace
