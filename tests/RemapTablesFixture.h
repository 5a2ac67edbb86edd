// Models with consistent remaps for the table page tests: a random set of bad plane blocks per
// die, remaps and virtual remaps onto good blocks that nothing else uses, and reserve spares.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "KQLib/images/V_RemapReadBack.h"
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/images/V_RemapTables.h"
#include "RemapFixture.h"

namespace remaptest {

// "E9 86 AA 55 ..." into bytes.
inline std::vector<u8> Hex(const std::string& text) {
    std::vector<u8> out;
    unsigned v = 0;
    int digits = 0;
    for (char c : text) {
        const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) continue;
        v = v * 16 + d;
        if (++digits == 2) {
            out.push_back(static_cast<u8>(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

inline std::string HexOf(const u8* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", p[i]);
        s += buf;
    }
    return s;
}

// The page's bytes from 16 on as hex up to the last non-zero word of `unit` bytes (the rest must
// be zero).
inline std::string BodyHex(const std::vector<u8>& page, size_t unit = 4) {
    size_t end = page.size();
    while (end > 16 && page[end - 1] == 0) --end;
    end = std::min(page.size(), 16 + (end - 16 + unit - 1) / unit * unit);
    return end > 16 ? HexOf(page.data() + 16, end - 16) : std::string();
}

inline std::string SigTail() {
    return "44 52 56 34 37 41 30 56 30 30 30 00 ";
}

// A plane block of one die: (channel, bank, unit, plane).
using Block = std::tuple<int, int, int, int>;

struct RandomTables {
    _VectorInfo m;
    std::set<Block> bad;  // the truth: every bad plane block of the model
};

// Fills m's defect, remap, virtual-remap and reserve vectors over its environment. The edge units
// 0 and N - 1 are bad on every other die; each defect entry has at least one bad plane.
inline void FillRandomTables(std::mt19937& rng, RandomTables& t, int badPerDie, int remapPct, int virtPct,
                             int reservePerPlane) {
    _VectorInfo& m = t.m;
    const RemapGeometry& g = m.env.geo;
    std::uniform_int_distribution<int> unit(1, g.N - 1), pct(0, 99), plane(0, g.P - 1);
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            std::map<int, u8> badBits;
            for (int i = 0; i < badPerDie + 2; ++i) {
                const int u = i == 0   ? ((ch + b) % 2 ? 0 : -1)
                              : i == 1 ? ((ch + b) % 2 ? g.N - 1 : -1)
                                       : unit(rng);
                if (u < 0) continue;
                // Masks that the page's code keeps: with fewer than 4 planes one or all planes bad.
                u8 bits = g.P == 4 ? static_cast<u8>(1 + rng() % 15)
                                   : (pct(rng) < 30 ? g.PlaneMask() : 1u << plane(rng));
                badBits[u] |= bits;
                if (g.P < 4 && badBits[u] != g.PlaneMask() && (badBits[u] & (badBits[u] - 1)))
                    badBits[u] = g.PlaneMask();
            }
            std::set<std::pair<int, int>> used;  // replacement plane blocks (unit, plane)
            auto isBad = [&](int u, int p) { return badBits.count(u) && (badBits[u] & (1u << p)); };
            auto takeGood = [&](int p) -> int {
                for (int tries = 0; tries < 200; ++tries) {
                    const int u = unit(rng);
                    if (!isBad(u, p) && !used.count({u, p})) {
                        used.insert({u, p});
                        return u;
                    }
                }
                return -1;
            };
            const u8 die = DieByte(static_cast<u8>(ch), static_cast<u8>(b));
            for (const auto& [u, bits] : badBits) {
                const u8 gid = static_cast<u8>((g.PlaneMask() & ~bits) | BB_FLAG_DEFECT);
                (u < g.S ? m.vDefect : m.vExtDefect)[ch][b].push_back(
                    MptDefRecord{static_cast<u16>(u), gid, die, 0});
                for (int p = 0; p < g.P; ++p) {
                    if (!(bits & (1u << p))) continue;
                    t.bad.insert({ch, b, u, p});
                    const int r = pct(rng);
                    if (r < remapPct) {
                        const int good = takeGood(p);
                        if (good >= 0)
                            m.vRemap[ch][b][p].push_back(RmpRecord{
                                static_cast<u16>(good), static_cast<u16>(u), die, static_cast<u8>(p)});
                    } else if (r < remapPct + virtPct) {
                        const int gp = plane(rng);
                        const int good = takeGood(gp);
                        if (good >= 0)
                            m.vVirtRemap[ch][b].push_back(RmpRecord{static_cast<u16>(good * g.P + gp),
                                                                    static_cast<u16>(u * g.P + p), die,
                                                                    static_cast<u8>(p)});
                    }
                }
            }
            for (int p = 0; p < g.P; ++p)
                for (int i = 0; i < reservePerPlane; ++i) {
                    const int good = takeGood(p);
                    if (good >= 0)
                        m.vReserveRemap[ch][b][p].push_back(
                            RmpRecord{static_cast<u16>(good), RMP_SKIP_RESERVE, die, static_cast<u8>(p)});
                }
        }
    // The unit records the early and system pages are made from, as the remap steps leave them:
    // a bad block without a replacement and a block given away count against their unit.
    std::map<int, SuperBlockBadInfo> units;
    auto state = [&](int u, int ch, int b, int p, u8 st) {
        if (u >= g.S) return;
        auto [it, fresh] = units.try_emplace(u);
        if (fresh) {
            it->second.wSbu = static_cast<u16>(u);
            std::memset(it->second.ucState, BLK_GOOD, sizeof it->second.ucState);
        }
        it->second.ucState[ch][b][p] = st;
    };
    for (const auto& [ch, b, u, p] : t.bad) state(u, ch, b, p, BLK_BAD);
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            for (int p = 0; p < g.P; ++p)
                for (const RmpRecord& r : m.vRemap[ch][b][p]) {
                    state(r.wDefectBU, ch, b, p, BLK_REMAPPED);
                    state(r.wGoodBU, ch, b, p, BLK_REMAP_TARGET);
                }
            for (const RmpRecord& r : m.vVirtRemap[ch][b]) {
                state(r.wDefectBU / g.P, ch, b, r.wDefectBU % g.P, BLK_VREMAPPED);
                state(r.wGoodBU / g.P, ch, b, r.wGoodBU % g.P, BLK_VREMAP_TARGET);
            }
        }
    for (auto& [u, r] : units) {
        vRM_RecountRecord(r, g);
        m.vSbuInfo.push_back(r);
    }
}

// Lays the generated pages out as logical loader-block pages 4-23.
inline std::vector<u8> LoaderPage(const TablePageSet& pages, int logical) {
    const int group = logical / 4 - 1, ch = logical % 4;
    static constexpr int kSetBase[5] = {kPageDefect, kPageEarly, kPageRemap, kPageVirtRemap, kPageSystem};
    if (group < 0 || group > 4) return {};
    return pages.page[kSetBase[group] + ch];
}

// Every table page of the model (normal or super-die numbering).
inline TablePageSet Generate(_VectorInfo& m) {
    TablePageSet pages;
    RemapCountSet counts{};
    bool ok = true;
    if (m.env.geo.SuperDie)
        ok = vRM_GenDefectTableSuperDie(0, m, pages) && vRM_GenRemapTableSuperDie(0, counts, m, pages) &&
             vRM_GenEarlyTableSuperDie(0, m, pages) && vRM_GenVirtualRemapTableSuperDie(0, counts, m, pages);
    else
        ok = vRM_GenDefectTable(0, m, pages) && vRM_GenRemapTable(0, counts, m, pages) &&
             vRM_GenEarlyTable(0, m, pages) && vRM_GenVirtualRemapTable(0, counts, m, pages);
    EXPECT_TRUE(ok && vRM_GenSystemTable(0, m, pages, 7));
    return pages;
}

}  // namespace remaptest
