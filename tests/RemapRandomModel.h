// Seeded random models for the remap steps, and the invariants every step must keep.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapRules.h"
#include "RemapFixture.h"

namespace remaptest {

// Dies that a random model leaves out of its die map, and a present die whose every block is bad.
struct DieFaults {
    int absent = 0;
    bool allBadDie = false;
};

// A model built from a random bad list: each plane block of the normal and extended range is bad
// with probability `density`; a few SBUs are bad on every plane of a die. Absent dies are drawn
// among all but channel 0, bank 0; the list still names them, as a drive's list may.
inline _VectorInfo RandomModel(std::mt19937& rng, const GeoSpec& spec, double density,
                               DieFaults faults = {}) {
    _VectorInfo m;
    m.env = MakeEnv(spec);
    RemapGeometry& geo = m.env.geo;
    for (int k = 0; k < faults.absent; ++k) {
        const int ch = static_cast<int>(rng() % geo.C), b = static_cast<int>(rng() % geo.K);
        if (ch != 0 || b != 0) geo.ucCEMap[b * 4 + ch] = 0xFF;
    }
    int deadCh = -1, deadBank = -1;
    if (faults.allBadDie) {
        deadCh = geo.C - 1;
        deadBank = geo.K - 1;
        geo.ucCEMap[deadBank * 4 + deadCh] = static_cast<u8>(deadBank << 2 | deadCh);
    }
    const RemapGeometry& g = geo;
    std::vector<u32> words((size_t{g.N} * g.C * g.K) + 2, 0);
    BadList list(words.data(), words.size());
    std::bernoulli_distribution bad(density), wholeDie(density / 4);
    size_t n = 0;
    for (u32 u = 0; u < g.N; ++u)
        for (u8 ch = 0; ch < g.C; ++ch)
            for (u8 b = 0; b < g.K; ++b) {
                u8 gid = g.PlaneMask();
                if (wholeDie(rng) || (ch == deadCh && b == deadBank)) gid = 0;
                for (int p = 0; p < g.P; ++p)
                    if (bad(rng)) gid = static_cast<u8>(gid & ~(1u << p));
                if (gid == g.PlaneMask()) continue;
                const u32 e = MakeBadRec(static_cast<u16>(u), gid, ch, b);
                if (e != 0) list.AppendAt(n++, e);
            }
    vRM_BuildDefRecords(list, m);
    vRM_InitSbuInfo(m);
    vRM_InitExtSbuInfo(m);
    return m;
}

inline bool SameRecords(const std::vector<RmpRecord>& a, const std::vector<RmpRecord>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(RmpRecord)) == 0);
}
inline bool SameSbus(const std::vector<SuperBlockBadInfo>& a, const std::vector<SuperBlockBadInfo>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(SuperBlockBadInfo)) == 0);
}

// Every vector, state and count of the two models is the same.
inline void ExpectSameModel(const _VectorInfo& a, const _VectorInfo& b, const std::string& where) {
    EXPECT_TRUE(SameSbus(a.vSbuInfo, b.vSbuInfo)) << where << ": vSbuInfo";
    EXPECT_TRUE(SameSbus(a.vExtSbuInfo, b.vExtSbuInfo)) << where << ": vExtSbuInfo";
    for (int ch = 0; ch < kRmMaxCh; ++ch)
        for (int bk = 0; bk < kRmMaxBank; ++bk) {
            EXPECT_TRUE(SameRecords(a.vVirtRemap[ch][bk], b.vVirtRemap[ch][bk])) << where << ": vVirtRemap";
            for (int p = 0; p < kRmMaxPlane; ++p) {
                EXPECT_TRUE(SameRecords(a.vRemap[ch][bk][p], b.vRemap[ch][bk][p])) << where << ": vRemap";
                EXPECT_TRUE(SameRecords(a.vReserveRemap[ch][bk][p], b.vReserveRemap[ch][bk][p])) << where;
            }
        }
}

// The invariants of a model between remap steps:
// - no plane block serves twice (as a remap, virtual remap or spare replacement);
// - remap records equal the remapped states, virtual records the virtually remapped ones, and
//   every replacement state has its record;
// - every hash bucket holds at most 4 entries, and the buckets hold at least the live records.
inline void ExpectModelInvariants(_VectorInfo& m, const RemapHashCounters& counters,
                                  const std::string& where) {
    const RemapGeometry& g = m.env.geo;
    auto stateOf = [&](u16 sbu, int ch, int b, int p) -> int {
        if (sbu >= g.S) {
            const SuperBlockBadInfo* r = vRM_FindExtSbuInfo(m, sbu);
            return r ? r->ucState[ch][b][p] : -1;
        }
        const SuperBlockBadInfo* r = vRM_FindSbuInfo(m, sbu);
        return r ? r->ucState[ch][b][p] : -1;
    };
    std::set<std::tuple<int, int, int, u16>> given;
    auto give = [&](int ch, int b, int p, u16 sbu, const char* kind) {
        EXPECT_TRUE(given.insert({ch, b, p, sbu}).second)
            << where << ": " << kind << " block " << sbu << " at C" << ch << " B" << b << " P" << p
            << " used twice";
    };
    size_t live = 0;
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            int vStates = 0, vTargets = 0, vNormalDonors = 0;
            for (int p = 0; p < g.P; ++p) {
                int remapped = 0;
                for (const SuperBlockBadInfo& r : m.vSbuInfo) {
                    const u8 st = r.ucState[ch][b][p];
                    remapped += st == BLK_REMAPPED || st == BLK_EXT_REMAPPED;
                    vStates += st == BLK_VREMAPPED || st == BLK_TARGET_VREMAPPED;
                    vTargets += st == BLK_VREMAP_TARGET;
                    if (st == BLK_REMAP_TARGET) {
                        bool found = false;
                        for (const RmpRecord& rec : m.vRemap[ch][b][p]) found |= rec.wGoodBU == r.wSbu;
                        EXPECT_TRUE(found) << where << ": SBU " << r.wSbu << " is a target without a record";
                    }
                }
                EXPECT_EQ(remapped, static_cast<int>(m.vRemap[ch][b][p].size()))
                    << where << ": C" << ch << " B" << b << " P" << p;
                for (const RmpRecord& rec : m.vRemap[ch][b][p]) {
                    give(ch, b, p, rec.wGoodBU, "remap");
                    const int ds = stateOf(rec.wDefectBU, ch, b, p);
                    EXPECT_TRUE(ds == BLK_REMAPPED || ds == BLK_EXT_REMAPPED)
                        << where << ": defect state " << ds;
                    // A replacement stays counted against its own SBU: a target, or, where a
                    // later step marked it (the revert, a refused virtual remap), bad or failed.
                    // Type-24 donors become ordinary bad blocks that later passes may remap.
                    const int gs = stateOf(rec.wGoodBU, ch, b, p);
                    const bool type24Donor = m.env.Type24Tail() && rec.wGoodBU > 254 && rec.wGoodBU < g.S;
                    EXPECT_TRUE(type24Donor || gs == BLK_REMAP_TARGET || gs == BLK_TARGET_VREMAPPED ||
                                gs == BLK_BAD || gs == BLK_REMAP_FAILED)
                        << where << ": replacement " << rec.wGoodBU << " state " << gs;
                    EXPECT_EQ(rec.ucChBank, vRM_RecordChBank(static_cast<u8>(ch), static_cast<u8>(b)));
                    EXPECT_EQ(rec.ucPlane, p);
                }
                for (const RmpRecord& rec : m.vReserveRemap[ch][b][p]) {
                    EXPECT_EQ(rec.wDefectBU, 0xFFFF) << where;
                    if (stateOf(rec.wGoodBU, ch, b, p) == BLK_SPARE) give(ch, b, p, rec.wGoodBU, "spare");
                }
                live += m.vRemap[ch][b][p].size();
            }
            EXPECT_EQ(vStates, static_cast<int>(m.vVirtRemap[ch][b].size()))
                << where << ": C" << ch << " B" << b;
            for (const RmpRecord& rec : m.vVirtRemap[ch][b]) {
                const u16 d = static_cast<u16>(rec.wGoodBU / g.P);
                const int dp = rec.wGoodBU % g.P;
                give(ch, b, dp, d, "virtual");
                const int ds = stateOf(static_cast<u16>(rec.wDefectBU / g.P), ch, b, rec.wDefectBU % g.P);
                EXPECT_TRUE(ds == BLK_VREMAPPED || ds == BLK_TARGET_VREMAPPED)
                    << where << ": virtual defect " << ds;
                EXPECT_EQ(rec.ucPlane, rec.wDefectBU % g.P);
                if (d < g.S) {
                    ++vNormalDonors;
                    EXPECT_EQ(stateOf(d, ch, b, dp), BLK_VREMAP_TARGET) << where;
                } else {
                    EXPECT_EQ(stateOf(d, ch, b, dp), BLK_BAD) << where;
                }
            }
            EXPECT_EQ(vTargets, vNormalDonors) << where;
            live += m.vVirtRemap[ch][b].size();
        }
    size_t hashed = 0;
    for (u8 c : counters) {
        EXPECT_LE(c, kRemapHashDepth) << where;
        hashed += c;
    }
    EXPECT_GE(hashed, live) << where;
}

// The counts a full recount gives equal those the model holds.
inline void ExpectCountsFresh(const _VectorInfo& m, const std::string& where) {
    _VectorInfo fresh = m;
    vRM_RecountSbuBad(fresh);
    EXPECT_TRUE(SameSbus(fresh.vSbuInfo, m.vSbuInfo)) << where << ": stale bad counts";
    EXPECT_TRUE(SameSbus(fresh.vExtSbuInfo, m.vExtSbuInfo)) << where << ": stale extended bad counts";
}

}  // namespace remaptest
