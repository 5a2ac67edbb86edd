// The remap steps of one port's table generation on the largest model the tables allow: 4
// channels x 8 banks x 2 LUNs, one plane, 8192 SBUs, a full page of 4,095 bad-list entries padded to 40 bad
// blocks per plane; the default road and the partial-good road.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapPasses.h"
#include "KQLib/images/V_RemapReserve.h"
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/images/V_RemapSlc.h"
#include "RemapBench.h"
#include "platform/Clock.h"
#include "tests/RemapPassLiteral.h"

namespace {

RemapEnv PassEnv() {
    RemapEnv env = WorstEnv();
    env.set.DisableMptLog = 0x1E;  // the production setting
    env.set.LunNumCount = 1;
    env.set.HspdSbuCount = 40;
    return env;
}

// The model after padding and building, under a virtual clock so that the compaction pauses
// (real waits in production) do not count.
struct Input {
    Input() {
        platform::SetClock(&clock);
        std::mt19937 rng(1);
        std::vector<u32> words(kBadListBufBytes / 4, 0);
        for (size_t i = 0; i < env.geo.PageEntries(); ++i)
            words[i] = MakeBadRec(static_cast<u16>(4 + rng() % (env.geo.N - 4)), BB_FLAG_DEFECT,
                                  static_cast<u8>(rng() % 4), static_cast<u8>(rng() % 16));
        BadList list(words.data(), words.size());
        vRM_CountPlaneBadBlocks(env, list);
        model = std::make_unique<_VectorInfo>();
        model->env = env;
        model->ucLdrBlock[0] = 0;
        model->ucLdrBlock[1] = 1;
        vRM_BuildDefRecords(list, *model);
        vRM_InitSbuInfo(*model);
        vRM_InitExtSbuInfo(*model);
    }
    ~Input() { platform::SetClock(nullptr); }
    platform::VirtualClock clock;
    RemapEnv env = PassEnv();
    std::unique_ptr<_VectorInfo> model;
};

void RemapSteps(_VectorInfo& m) {
    RemapHashCounters counters{};
    vRM_SortSbuByBadCount(m, 1);
    const bool partial = m.env.set.EnPartialGood != 0;
    if (partial) {
        vRM_SortSbuByNumber(m);
        vRM_InitAllGoodBU(m);
        vRM_SortSbuByBadCount(m, 1);
        vRM_RecountSbuBad(m);
        vRM_RemapBadBlocksSlcBoundary(m, counters);
    } else {
        vRM_RemapBadBlocks(m, counters);
    }
    vRM_RecountSbuBad(m);
    FixSlcRegion slc;
    vRM_ScanFixSLCRegion(m, slc);
    vRM_SortSbuByBadCount(m, 1);
    if (!partial) vRM_VirtualRemap(m, counters, slc.wHSPD_BLK_Qnty_Count);
    vRM_RevertNoUseRemap(m);
    vRM_SortVirtRemapByDefectBU(m);
    vRM_BuildVirtualInfo(m);
    vRM_SortRemapByDefectBU(m);
    vRM_MarkSpareBlocks(m);
    vRM_SortReserveRemapByDefectBU(m);
    vRM_SortSbuByNumber(m);
    vRM_PickLaterReserveBU(m);
}

void BM_RemapStepsDefault(benchmark::State& state) {
    const Input in;
    for (auto _ : state) {
        auto m = std::make_unique<_VectorInfo>(*in.model);
        RemapSteps(*m);
        benchmark::DoNotOptimize(m->vSbuInfo.data());
    }
}
BENCHMARK(BM_RemapStepsDefault)->Unit(benchmark::kMillisecond);

void BM_RemapStepsPartialGood(benchmark::State& state) {
    Input in;
    in.model->env.set.EnPartialGood = 1;
    in.model->env.set.PartialRemapPolicy = 1;
    in.model->env.set.RemapFilter = 1;
    in.model->env.set.RmpPartialTHR = 8;
    in.model->env.set.LunNumCount = 64;
    for (auto _ : state) {
        auto m = std::make_unique<_VectorInfo>(*in.model);
        RemapSteps(*m);
        benchmark::DoNotOptimize(m->vSbuInfo.data());
    }
}
BENCHMARK(BM_RemapStepsPartialGood)->Unit(benchmark::kMillisecond);

// The default pass alone, sorted as the process gives it to the pass: the library's donor
// search beside the plain walk from the vector's end, on the random model and on dead dies.
_VectorInfo SortedForDefaultPass(const _VectorInfo& m) {
    _VectorInfo out = m;
    vRM_SortSbuByBadCount(out, 1);
    return out;
}

template <void (*Pass)(_VectorInfo&, RemapHashCounters&)>
void RunDefaultPass(benchmark::State& state, const _VectorInfo& m) {
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = std::make_unique<_VectorInfo>(m);
        RemapHashCounters counters{};
        state.ResumeTiming();
        Pass(*copy, counters);
        benchmark::DoNotOptimize(copy->vSbuInfo.data());
    }
}

void KillDies(_VectorInfo& m) {
    for (SuperBlockBadInfo& r : m.vSbuInfo)
        for (int ch = 0; ch < 4; ++ch) r.ucState[ch][0][0] = BLK_BAD;
    vRM_RecountSbuBad(m);
}

void BM_DefaultPass(benchmark::State& state) {
    const Input in;
    RunDefaultPass<vRM_RemapBadBlocks>(state, SortedForDefaultPass(*in.model));
}
BENCHMARK(BM_DefaultPass)->Unit(benchmark::kMillisecond);

void BM_DefaultPassPlainWalk(benchmark::State& state) {
    const Input in;
    RunDefaultPass<literal::RemapBadBlocks>(state, SortedForDefaultPass(*in.model));
}
BENCHMARK(BM_DefaultPassPlainWalk)->Unit(benchmark::kMillisecond);

void BM_DefaultPassDeadDies(benchmark::State& state) {
    Input in;
    KillDies(*in.model);
    RunDefaultPass<vRM_RemapBadBlocks>(state, SortedForDefaultPass(*in.model));
}
BENCHMARK(BM_DefaultPassDeadDies)->Unit(benchmark::kMillisecond);

void BM_DefaultPassDeadDiesPlainWalk(benchmark::State& state) {
    Input in;
    KillDies(*in.model);
    RunDefaultPass<literal::RemapBadBlocks>(state, SortedForDefaultPass(*in.model));
}
BENCHMARK(BM_DefaultPassDeadDiesPlainWalk)->Unit(benchmark::kMillisecond);

// Every block of four dies bad: no donor exists there, so each search for them walks to the
// record itself.
void BM_RemapStepsDeadDies(benchmark::State& state) {
    Input in;
    for (SuperBlockBadInfo& r : in.model->vSbuInfo)
        for (int ch = 0; ch < 4; ++ch) r.ucState[ch][0][0] = BLK_BAD;
    for (u16 u = 0; u < in.env.geo.S; ++u)
        for (u8 ch = 0; ch < 4; ++ch)
            in.model->vDefect[ch][0].push_back(MptDefRecord{u, 0, static_cast<u8>(ch << 6), 0});
    vRM_RecountSbuBad(*in.model);
    for (auto _ : state) {
        auto m = std::make_unique<_VectorInfo>(*in.model);
        RemapSteps(*m);
        benchmark::DoNotOptimize(m->vSbuInfo.data());
    }
}
BENCHMARK(BM_RemapStepsDeadDies)->Unit(benchmark::kMillisecond);

}  // namespace
