// The remap process with its costly steps done the straightforward way: list scans per unit,
// bubble sorts, a full recount after every change. Same inputs must give the same image as the
// library's process; the tests and the benchmark compare the two.
#pragma once

#include <algorithm>
#include <vector>

#include "KQLib/images/V_RemapProcess.h"
#include "RemapLiteral.h"
#include "RemapPassLiteral.h"

namespace literal {

inline std::vector<u32> ListWords(const BadList& list) {
    return std::vector<u32>(list.data(), list.data() + list.words());
}

inline RemapStepSet ProcessSteps() {
    RemapStepSet s;
    s.countPlaneBadBlocks = +[](const RemapEnv& env, BadList& list) {
        std::vector<u32> w = ListWords(list);
        w.resize(w.size() + 64 * 4 * 64, 0);  // room for the padding the literal form appends unchecked
        CountPlaneBad(env.geo, env.set.RdPerPlaneBad, w);
        if (Counted(w).size() > list.Capacity()) return false;
        std::copy(w.begin(), w.begin() + static_cast<long>(list.words()), list.data());
        return true;
    };
    s.buildDefRecords = +[](const BadList& list, _VectorInfo& m) { BuildDefRecords(ListWords(list), m); };
    s.initSbuInfo = +[](_VectorInfo& m) { InitSbuInfo(m); };
    s.sortSbuByBadCount = +[](_VectorInfo& m, u8 mode) {
        BubbleSort(m.vSbuInfo, [mode](const SuperBlockBadInfo& a, const SuperBlockBadInfo& b) {
            return mode == 1 ? a.wBadCount > b.wBadCount : a.wBadCount < b.wBadCount;
        });
    };
    s.sortSbuByNumber = +[](_VectorInfo& m) {
        BubbleSort(m.vSbuInfo,
                   [](const SuperBlockBadInfo& a, const SuperBlockBadInfo& b) { return a.wSbu > b.wSbu; });
    };
    s.remapBadBlocks = RemapBadBlocks;
    s.remapBadBlocksSlcBoundary = RemapBadBlocksSlcBoundary;
    s.remapExtSbuPhase2 = RemapExtSbuPhase2;
    s.virtualRemap = VirtualRemap;
    s.revertNoUseRemap = RevertNoUseRemap;
    s.markSpareBlocks = MarkSpareBlocks;
    return s;
}

}  // namespace literal
