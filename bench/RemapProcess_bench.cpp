// The remap process of one port, from bad-block list to table image, on a typical drive (4
// channels x 4 banks, 2 planes, 2048 units, 1,000 bad blocks) and on the largest the tables allow
// (4 x 8 banks x 2 LUNs, 1 plane, 8192 units a LUN, a full page of 4,095 bad blocks padded to 40 a
// plane), beside the
// same process with its costly steps done the straightforward way, and for 128 ports at once.
//
// Every run checks that both forms leave the same image, and every port of the 128-port case that
// it leaves the image of a single run. Waits are virtual; the log settings are the production
// ones, with nobody reading the log.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "KQLib/images/V_RemapProcess.h"
#include "platform/Clock.h"
#include "tests/RemapProcessLiteral.h"

namespace {

// banks: per channel, in LUNs of at most 8.
RemapEnv DriveEnv(u8 channels, u8 banks, u8 planes, u16 units) {
    RemapEnv env;
    RemapGeometry& g = env.geo;
    g.C = channels;
    g.Luns = banks > 8 ? 2 : 1;
    g.ucBankNum = static_cast<u8>(banks / g.Luns);
    g.P = planes;
    g.TotalBlock = static_cast<u16>(units * planes * g.Luns);
    g.S = units;
    g.SectorPerPage = 32;
    for (int i = 0; i < 64; ++i) g.ucCEMap[i] = 0xFF;
    for (int b = 0; b < banks; ++b)
        for (int ch = 0; ch < channels; ++ch) g.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
    for (int i = 0; i < 8; ++i) g.FwBankSet[i] = static_cast<u8>(i);
    vRM_CheckGeometry(g);
    env.set.DisableMptLog = 0x1E;  // the production setting
    env.set.HspdSbuCount = 40;
    env.set.FwPerPlaneBad = units;  // the ratio check passes: the tables are what is timed
    return env;
}

struct Input {
    RemapEnv env;
    std::vector<u32> list;
};

Input MakeInput(u8 channels, u8 banks, u8 planes, u16 units, size_t entries, u16 perPlaneBad) {
    Input in{DriveEnv(channels, banks, planes, units), std::vector<u32>(kBadListBufBytes / 4, 0)};
    in.env.set.RdPerPlaneBad = perPlaneBad;
    std::mt19937 rng(5);
    const u8 all = in.env.geo.PlaneMask();
    for (size_t i = 0; i < entries; ++i) {
        const u8 good = static_cast<u8>(rng() % all);  // at least one plane bad
        in.list[i] =
            MakeBadRec(static_cast<u16>(4 + rng() % (units - 4)), static_cast<u8>(good | BB_FLAG_DEFECT),
                       static_cast<u8>(rng() % channels), static_cast<u8>(rng() % banks));
    }
    return in;
}

const Input& Typical() {
    static const Input in = MakeInput(4, 4, 2, 2048, 1000, 0);
    return in;
}
const Input& Worst() {
    static const Input in = MakeInput(4, 16, 1, 8192, 4095, 40);
    return in;
}

struct PortBuffers {
    std::vector<u32> list;
    std::vector<u8> image = std::vector<u8>(kSysTableImageBytes);
    std::vector<u8> ratio = std::vector<u8>(kRatioBufBytes);
    std::vector<u8> vinfo = std::vector<u8>(kVirtualInfoBufBytes);

    bool Run(const Input& in, const RemapStepSet& steps = RemapStepSet{}) {
        list = in.list;
        BadList bl(list.data(), list.size());
        RemapPortState port;
        return vRM_RemapProcess(in.env, bl, SysTableBufSet{image.data(), ratio.data(), vinfo.data()}, port,
                                steps);
    }
    bool operator==(const PortBuffers& o) const {
        return list == o.list && image == o.image && ratio == o.ratio && vinfo == o.vinfo;
    }
};

struct VirtualTime {
    VirtualTime() { platform::SetClock(&clock); }
    ~VirtualTime() { platform::SetClock(nullptr); }
    platform::VirtualClock clock;
};

// The library's process, timed; the first run is compared with the straightforward one.
void RunProcess(benchmark::State& state, const Input& in) {
    VirtualTime time;
    PortBuffers fast, slow;
    const bool ok = fast.Run(in);
    if (slow.Run(in, literal::ProcessSteps()) != ok || !(fast == slow)) {
        state.SkipWithError("the straightforward steps give another image");
        return;
    }
    state.counters["tables"] = ok ? 1 : 0;
    for (auto _ : state) benchmark::DoNotOptimize(fast.Run(in));
}

void RunLiteral(benchmark::State& state, const Input& in) {
    VirtualTime time;
    PortBuffers slow;
    for (auto _ : state) benchmark::DoNotOptimize(slow.Run(in, literal::ProcessSteps()));
}

void BM_RemapProcessTypical(benchmark::State& state) {
    RunProcess(state, Typical());
}
void BM_RemapProcessWorst(benchmark::State& state) {
    RunProcess(state, Worst());
}
void BM_RemapProcessTypicalStraightforward(benchmark::State& state) {
    RunLiteral(state, Typical());
}
void BM_RemapProcessWorstStraightforward(benchmark::State& state) {
    RunLiteral(state, Worst());
}

// 128 ports at once, one thread each as the run engine starts them; wall time of the whole set.
void BM_RemapProcess128Ports(benchmark::State& state) {
    VirtualTime time;
    const Input& in = state.range(0) ? Worst() : Typical();
    std::vector<std::unique_ptr<PortBuffers>> ports;
    for (int p = 0; p < kMaxPorts; ++p) ports.push_back(std::make_unique<PortBuffers>());
    PortBuffers single;
    const bool ok = single.Run(in);
    for (auto _ : state) {
        std::vector<std::thread> workers;
        std::vector<char> results(ports.size());
        for (size_t p = 0; p < ports.size(); ++p)
            workers.emplace_back([&in, &ports, &results, p] { results[p] = ports[p]->Run(in); });
        for (std::thread& t : workers) t.join();
        state.PauseTiming();
        for (size_t p = 0; p < ports.size(); ++p)
            if (static_cast<bool>(results[p]) != ok || !(*ports[p] == single)) {
                state.SkipWithError("a port's image differs from a single run's");
                return;
            }
        state.ResumeTiming();
    }
}

BENCHMARK(BM_RemapProcessTypical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapProcessWorst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapProcessTypicalStraightforward)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RemapProcessWorstStraightforward)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RemapProcess128Ports)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
