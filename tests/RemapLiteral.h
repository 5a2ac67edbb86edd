// Straightforward versions of the table generator's list and model steps, written the slow way
// (pairwise merge, a scan of the whole list per unit and die, bubble sorts). The library does the
// same work with sorts and indexes; the tests run both on random inputs and compare.
#pragma once

#include <cstring>
#include <vector>

#include "KQLib/images/V_RemapModel.h"

namespace literal {

inline std::vector<u32> Counted(const std::vector<u32>& words) {
    std::vector<u32> out;
    for (u32 w : words) {
        if (w == 0) break;
        out.push_back(w);
    }
    return out;
}

// Pairwise merge and compaction of the first n words.
inline void Merge(std::vector<u32>& w) {
    size_t n = 0;
    while (n < w.size() && w[n] != 0) ++n;
    for (size_t j = 0; j + 1 < n; ++j)
        for (size_t k = j + 1; k < n; ++k) {
            if (w[j] == w[k]) {
                w[k] = 0;
            } else if (w[j] != 0 && w[k] != 0 && (w[j] & kBadRecKeyMask) == (w[k] & kBadRecKeyMask)) {
                w[j] &= w[k];
                w[k] = 0;
            }
        }
    std::vector<u32> tmp;
    for (size_t i = 0; i < n; ++i)
        if (w[i]) tmp.push_back(w[i]);
    for (size_t i = 0; i < n; ++i) w[i] = i < tmp.size() ? tmp[i] : 0;
}

// Counting and padding up to perPlaneBad, appending at the end of the list.
inline void CountPlaneBad(const RemapGeometry& g, u16 perPlaneBad, std::vector<u32>& w) {
    Merge(w);
    u16 cnt[4][64][4] = {};
    size_t n = 0;
    while (w[n] != 0) {
        const u32 e = w[n++];
        for (int p = 0; p < g.P; ++p)
            if (!(BadRecGid(e) & (1u << p))) ++cnt[BadRecCh(e)][BadRecBank(e)][p];
    }
    const u8 all = static_cast<u8>((1u << g.P) - 1);
    for (int u = g.N - 1; u >= 4; --u)
        for (int ch = 0; ch < g.C; ++ch)
            for (int b = 0; b < g.K; ++b) {
                if (!g.Present(ch, b)) continue;
                for (int p = 0; p < g.P; ++p) {
                    if (cnt[ch][b][p] >= perPlaneBad) continue;
                    bool already = false;
                    for (size_t i = 0; w[i] != 0; ++i) {
                        const u32 e = w[i];
                        if (BadRecBU(e) == u &&
                            BadRecDie(e) == DieByte(static_cast<u8>(ch), static_cast<u8>(b)) &&
                            !(BadRecGid(e) & (1u << p)))
                            already = true;
                    }
                    if (already) continue;
                    size_t end = 0;
                    while (w[end] != 0) ++end;
                    w[end] =
                        MakeBadRec(static_cast<u16>(u), static_cast<u8>((all & ~(1u << p)) | BB_FLAG_PADDED),
                                   static_cast<u8>(ch), static_cast<u8>(b));
                    ++cnt[ch][b][p];
                }
            }
    Merge(w);
}

// Model building, one scan of the list per unit.
inline void BuildDefRecords(const std::vector<u32>& w, _VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    for (u32 i = 0; i < g.N; ++i)
        for (u32 e : Counted(w)) {
            if (BadRecBU(e) != i) continue;
            const MptDefRecord r{static_cast<u16>(i), BadRecGid(e), BadRecDie(e), 0};
            (i < g.S ? m.vDefect : m.vExtDefect)[BadRecCh(e)][BadRecBank(e)].push_back(r);
        }
}

inline void InitSbuInfo(_VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    for (u32 i = 0; i < g.N; ++i) {
        SuperBlockBadInfo r{};
        r.wSbu = static_cast<u16>(i);
        std::memset(r.ucState, BLK_GOOD, sizeof r.ucState);
        bool found = false;
        for (int ch = 0; ch < g.C; ++ch)
            for (int b = 0; b < g.K; ++b) {
                if (!g.Present(ch, b)) continue;
                for (const MptDefRecord& d : m.vDefect[ch][b]) {
                    if (d.wBlockUnit != i) continue;
                    found = true;
                    for (int p = 0; p < g.P; ++p) {
                        if (d.bGid & (1u << p)) continue;
                        r.ucState[ch][b][p] = BLK_BAD;
                        ++r.wBadCount;
                        if (g.SuperDie) ++(b < g.ucBankNum ? r.wBadCountL0 : r.wBadCountL1);
                    }
                }
            }
        if (found) m.vSbuInfo.push_back(r);
    }
}

// The original-list order: per unit, per present die, the list entries in list order.
inline std::vector<u32> OriginalListOrder(const RemapGeometry& g, const std::vector<u32>& w) {
    std::vector<u32> out;
    for (u32 i = 0; i < g.N; ++i)
        for (int ch = 0; ch < g.C; ++ch)
            for (int b = 0; b < g.K; ++b) {
                if (!g.Present(ch, b)) continue;
                for (u32 e : Counted(w))
                    if (BadRecBU(e) == i && BadRecDie(e) == DieByte(static_cast<u8>(ch), static_cast<u8>(b)))
                        out.push_back(e);
            }
    return out;
}

template <typename T, typename Greater>
void BubbleSort(std::vector<T>& v, Greater greater) {
    for (size_t pass = 0; pass < v.size(); ++pass)
        for (size_t j = 0; j + 1 < v.size(); ++j)
            if (greater(v[j], v[j + 1])) std::swap(v[j], v[j + 1]);
}

}  // namespace literal
