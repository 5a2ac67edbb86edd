// The bad-block list steps of one port's table generation on the largest lists the tables allow:
// 4 channels x 8 banks x 2 LUNs, one plane, 8192 units a LUN, a full page of 4,095 entries, padding to 40 bad
// blocks per plane.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "KQLib/images/V_RemapList.h"
#include "RemapBench.h"
#include "platform/Clock.h"

namespace {

std::vector<u32> PageOfEntries(const RemapEnv& env) {
    std::mt19937 rng(1);
    std::vector<u32> words(kBadListBufBytes / 4, 0);
    for (size_t i = 0; i < env.geo.PageEntries(); ++i)
        words[i] = MakeBadRec(static_cast<u16>(4 + rng() % (env.geo.N - 4)), BB_FLAG_DEFECT,
                              static_cast<u8>(rng() % 4), static_cast<u8>(rng() % 16));
    return words;
}

// One full page of entries on the worst geometry, under a virtual clock so that the compaction
// pauses (real waits in production) do not count.
struct Input {
    Input() { platform::SetClock(&clock); }
    ~Input() { platform::SetClock(nullptr); }
    platform::VirtualClock clock;
    const RemapEnv env = WorstEnv();
    const std::vector<u32> words = PageOfEntries(env);
};

void BM_MergeFullPage(benchmark::State& state) {
    const Input in;
    for (auto _ : state) {
        std::vector<u32> words = in.words;
        BadList list(words.data(), words.size());
        vRM_MergeBadList(list);
        benchmark::DoNotOptimize(words.data());
    }
}
BENCHMARK(BM_MergeFullPage)->Unit(benchmark::kMillisecond);

void BM_PadAndBuildModel(benchmark::State& state) {
    const Input in;
    for (auto _ : state) {
        std::vector<u32> words = in.words;
        BadList list(words.data(), words.size());
        vRM_CountPlaneBadBlocks(in.env, list);
        auto m = std::make_unique<_VectorInfo>();
        m->env = in.env;
        vRM_BuildDefRecords(list, *m);
        vRM_InitSbuInfo(*m);
        vRM_InitExtSbuInfo(*m);
        benchmark::DoNotOptimize(m->vSbuInfo.data());
    }
}
BENCHMARK(BM_PadAndBuildModel)->Unit(benchmark::kMillisecond);

}  // namespace
