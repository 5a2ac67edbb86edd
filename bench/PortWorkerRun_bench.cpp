// Whole MPT runs of the port worker, as Execute runs them: 1, 16 and 128 simulated SATA drives
// that come to the line in their loaders, each port's worker on its own thread through the run
// core with the real procedures: the diagnostic program's load, the DQS sweep, the module test
// with the bus and flash-interface tests, the preformat, the download, the R/W test and the SMART
// step, until the drive runs its system firmware with its own serial number. The drives have the
// realistic timing model (command latency, link transfer, NAND read, program and erase times) and
// every wait runs on a clock scaled `scale` times faster (20 and 5). Each run starts from new
// drives and a new station; the run core is kept from run to run, as the window keeps it.
// The figures reported: WholeRunFigures.h. The peak resident memory holds the simulated drives'
// NAND, RAM and journals too, which a station's real drives keep to themselves; the heap figures
// and the NAND's show the two apart.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <vector>

#include "KQLib/images/SysParamPage.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/run/PortWorker.h"
#include "KQLib/transport/PortDevice.h"
#include "PortWorkerStation.h"
#include "WholeRunFigures.h"
#include "platform/Paths.h"

namespace {

// The test station's set-up and tear-down, driven by the benchmark instead of a test.
class WorkerBenchStation : public portworkertest::WorkerStation {
public:
    void TestBody() override {}
    // A new station of `ports` drives on the benchmark's clock; false when its set-up failed.
    bool Begin(int ports, benchfig::CountingClock& clock) {
        SetUp();
        drivesim::DriveTiming timing = drivesim::DriveTiming::Realistic();
        timing.waitChunkUs = 20000;  // 1-4 ms of real time a wait
        if (!HasFailure()) {
            benchfig::SimulatorHeap simulator;
            AddPorts(ports, timing);
        }
        for (int p = 0; p < ports; ++p) {
            const u8 port = static_cast<u8>(p);
            SetPortDevicePath(port, benchfig::DriveCpuMeter::Path(PortDevicePath(port)).c_str());
        }
        // The settings a station runs with: "Exec Cmd" lines on, no debug file.
        AP_INIState.DisableMptLog = 0x1E;
        AP_OtSet.DBG = 0;
        platform::SetClock(&clock);
        return !HasFailure();
    }
    void End() { TearDown(); }
    double BusyUs() const {
        double us = 0;
        for (const auto& [port, drive] : drives_) us += static_cast<double>(drive->BusyUs());
        return us;
    }
    using WorkerStation::PrepareRun;
};

void BM_PortWorkerRun(benchmark::State& state) {
    static benchfig::CountingClock clock;
    static benchfig::DriveCpuMeter driveCpu;
    static MultiPortRun run;
    const int ports = static_cast<int>(state.range(0));
    const int scale = static_cast<int>(state.range(1));
    std::vector<u8> list;
    for (int p = 0; p < ports; ++p) list.push_back(static_cast<u8>(p));
    const PortProcedures procs = DrivePortProcedures();
    const MultiPortRun::Body body = [&procs](PortSteps& s) {
        prctl(PR_SET_TIMERSLACK, 1UL);  // the scaled waits are short: no timer slack on top of them
        RunPortWorker(s, procs);
    };
    benchfig::WholeRunTotals totals;
    for (auto _ : state) {
        WorkerBenchStation station;
        if (!station.Begin(ports, clock)) {
            station.End();
            state.SkipWithError("the station's set-up failed");
            return;
        }
        // What Execute does before the workers start: the dumps' saves leave their folder unlisted.
        RemoveStaleDumpTemporaries(platform::ProgramFolder());
        benchfig::TimeRun(state, totals, clock, scale, run, station.PrepareRun(ports), list, body,
                          [&station] { return station.BusyUs(); });
        station.End();
    }
    benchfig::ReportRuns(state, totals, ports, scale);
}

BENCHMARK(BM_PortWorkerRun)->Apply(benchfig::WholeRunCases);

}  // namespace
