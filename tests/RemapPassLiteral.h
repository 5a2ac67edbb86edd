// The remap steps that recount the whole model after every change, written that way: a full
// vRM_RecountSbuBad after each change and vRM_SetBlockState for every donor. The library keeps a
// live count instead; the tests run both on random models and compare.
//
// RevertNoUseRemap keeps the library's two rules for a block with two roles (a freed replacement
// that was virtually remapped in its turn stays virtually remapped; a block whose virtual remap is
// undone goes on serving the SBU it replaces). RevertNoUseRemapAsSpecified is the revert without
// them, the reference for what those rules change.
#pragma once

#include <cmath>

#include "KQLib/images/V_RemapPasses.h"
#include "KQLib/images/V_RemapRules.h"

namespace literal {

// The default pass with the donor searches walking the whole vector every time.
inline void RemapBadBlocks(_VectorInfo& m, RemapHashCounters& counters) {
    // The number of SBUs at the end of the vector that stay unvisited when EnPartialGood is off:
    // with 10 SBUs and keep 3 the pass stops after 7. If the difference is zero or negative, the
    // equality below never holds and every SBU is visited.
    const i64 keep = vRM_GetMaxPlaneBad(m);
    i64 visited = 0;
    for (size_t i = 0; i < m.vSbuInfo.size(); ++i) {
        vRM_ForEachPosition(m.env.geo, [&](u8 ch, u8 b, u8 p) {
            SuperBlockBadInfo& x = m.vSbuInfo[i];
            if (!vRM_NeedRemap(x.ucState[ch][b][p], x.wSbu, x.wBadCount, m.env.set.RemapThreshold, m, p))
                return;
            const u16 d = (m.env.set.MptFunBitMap & 1)
                              ? vRM_FindDonorSameSide(ch, b, p, x.wSbu, m.wPrevHspdBound, m)
                              : vRM_FindDonorFromEnd(ch, b, p, x.wSbu, m);
            // Zero means no donor was found, so the block keeps its state. The return comes before
            // the hash check, so counters are consulted only for a remap that has a donor.
            if (d == 0) return;
            if (vRM_CheckRemapHashCapacity(m.env, ch, b, p, vRM_HashBU(m.env, b, x.wSbu), counters)) {
                m.vRemap[ch][b][p].push_back(RmpRecord{d, x.wSbu, vRM_RecordChBank(ch, b), p});
                x.ucState[ch][b][p] = BLK_REMAPPED;
                vRM_SetBlockState(ch, b, p, d, BLK_REMAP_TARGET, m);
            } else {
                // On a refusal the donor is not marked and no record is written; only the defect's
                // state changes.
                x.ucState[ch][b][p] = BLK_REMAP_FAILED;
            }
        });
        ++visited;
        if (!m.env.set.EnPartialGood && static_cast<i64>(m.vSbuInfo.size()) - keep == visited) break;
    }
}

// The boundary is the number of the first SBU, in vector order, with more than thr bad blocks, so
// it depends on how vSbuInfo is sorted. It is fixed before the pass changes any count; if no SBU
// exceeds thr, nothing is remapped.
inline void RemapBadBlocksSlcBoundary(_VectorInfo& m, RemapHashCounters& counters) {
    const u16 thr = m.env.set.RmpPartialTHR;
    u16 boundary = 0;
    bool found = false;
    for (const auto& r : m.vSbuInfo)
        if (r.wBadCount > thr) {
            boundary = r.wSbu;
            found = true;
            break;
        }
    if (!found) return;
    for (size_t i = 0; i < m.vSbuInfo.size(); ++i) {
        // Read again for each SBU, because the recounts made for earlier ones may have moved this
        // count across thr. Once the SBU is entered, all its positions are visited even if the
        // count drops.
        if (m.vSbuInfo[i].wBadCount <= thr) continue;
        vRM_ForEachPosition(m.env.geo, [&](u8 ch, u8 b, u8 p) {
            SuperBlockBadInfo& x = m.vSbuInfo[i];
            if (!vRM_NeedRemap(x.ucState[ch][b][p], x.wSbu, x.wBadCount, m.env.set.RemapThreshold, m, p))
                return;
            const u16 d = vRM_FindPartialDonor(ch, b, p, x.wSbu, boundary, m);
            if (d == 0) return;
            // The hash takes the plain SBU number here, while the other passes go through
            // vRM_HashBU.
            if (vRM_CheckRemapHashCapacity(m.env, ch, b, p, x.wSbu, counters)) {
                m.vRemap[ch][b][p].push_back(RmpRecord{d, x.wSbu, vRM_RecordChBank(ch, b), p});
                x.ucState[ch][b][p] = BLK_REMAPPED;
                vRM_SetBlockState(ch, b, p, d, BLK_REMAP_TARGET, m);
            } else {
                x.ucState[ch][b][p] = BLK_REMAP_FAILED;
            }
            // Runs after a refusal too, so the next position is judged on fresh counts; the early
            // returns changed nothing and skip it.
            vRM_RecountSbuBad(m);
        });
    }
}

inline void RemapExtSbuPhase2(_VectorInfo& m, RemapHashCounters& counters) {
    const RemapGeometry& g = m.env.geo;
    for (size_t i = 0; i < m.vSbuInfo.size(); ++i)
        vRM_ForEachPosition(g, [&](u8 ch, u8 b, u8 p) {
            SuperBlockBadInfo& x = m.vSbuInfo[i];
            if (!vRM_NeedRemap(x.ucState[ch][b][p], x.wSbu, x.wBadCount, m.env.set.VirtRemapThreshold, m, p))
                return;
            // The donor may lie on another plane of the same die. Planes are tried from 0 up, and
            // the first one with a donor decides.
            for (u8 l = 0; l < g.P; ++l) {
                const u16 d = vRM_FindExtDonor(ch, b, l, m);
                if (d == 0) continue;
                if (vRM_CheckRemapHashCapacity(m.env, ch, b, p, vRM_HashBU(m.env, b, x.wSbu), counters)) {
                    // Virtual records pack unit and plane into one number, unit * P + plane. With
                    // P = 4, unit 17 plane 3 is stored as 71, and 71 / 4 and 71 % 4 give them
                    // back.
                    m.vVirtRemap[ch][b].push_back(RmpRecord{static_cast<u16>(d * g.P + l),
                                                            static_cast<u16>(x.wSbu * g.P + p),
                                                            vRM_RecordChBank(ch, b), p});
                    x.ucState[ch][b][p] = BLK_VREMAPPED;
                    // A used extended donor is marked BLK_BAD, not BLK_VREMAP_TARGET;
                    // ExpectModelInvariants expects exactly this for donors from g.S up.
                    vRM_SetExtBlockState(ch, b, l, d, BLK_BAD, m);
                    vRM_RecountSbuBad(m);
                } else {
                    x.ucState[ch][b][p] = BLK_REMAP_FAILED;
                }
                // Leaves the plane loop after a refusal as well as a success; going on could give
                // one defect a second record.
                break;
            }
        });
}

inline void VirtualRemap(_VectorInfo& m, RemapHashCounters& counters, u16 start) {
    const RemapGeometry& g = m.env.geo;
    const u32 total = static_cast<u32>(m.vSbuInfo.size()) * g.P;
    const u32 mb = vRM_GetMaxBankBad(m);
    const float q = static_cast<float>(static_cast<i32>(total - mb)) / static_cast<float>(g.P);
    // Number of SBUs to visit, rounded up: 10 SBUs with P = 4 and mb = 5 give 35 / 4 = 8.75, so 9.
    // A limit of 0 never equals n, which is at least 1 when compared, so it stops nothing.
    const u32 limit = static_cast<u32>(std::ceil(q));
    u32 n = 0;
    for (size_t i = 0; i < m.vSbuInfo.size(); ++i) {
        // SBUs up to and including start are passed over without using up the limit.
        if (m.vSbuInfo[i].wSbu <= start) continue;
        vRM_ForEachPosition(g, [&](u8 ch, u8 b, u8 p) {
            SuperBlockBadInfo& x = m.vSbuInfo[i];
            const u8 st = x.ucState[ch][b][p];
            if (!vRM_NeedVirtualRemap(st, x.wSbu, x.wBadCount, m.env.set.VirtRemapThreshold, m, p)) return;
            u8 dp = 0;
            const u16 d = vRM_FindVirtualDonor(ch, b, dp, x.wSbu, m, start);
            if (d == 0) return;
            if (vRM_CheckRemapHashCapacity(m.env, ch, b, p, vRM_HashBU(m.env, b, x.wSbu), counters)) {
                m.vVirtRemap[ch][b].push_back(RmpRecord{static_cast<u16>(d * g.P + dp),
                                                        static_cast<u16>(x.wSbu * g.P + p),
                                                        vRM_RecordChBank(ch, b), p});
                // A block that already replaces another gets the combined state, so that the
                // revert can tell it has two roles.
                x.ucState[ch][b][p] = st == BLK_REMAP_TARGET ? BLK_TARGET_VREMAPPED : BLK_VREMAPPED;
                vRM_SetBlockState(ch, b, dp, d, BLK_VREMAP_TARGET, m);
                vRM_RecountSbuBad(m);
            } else {
                x.ucState[ch][b][p] = BLK_REMAP_FAILED;
            }
        });
        if (++n == limit) break;
    }
}

// The revert with or without the library's rules for a block with two roles. Without them, step
// by step as the process describes it: a freed replacement becomes good, a block whose virtual
// remap is undone becomes bad, whatever else they serve as.
inline void RevertNoUseRemapWith(_VectorInfo& m, bool keepSecondRole) {
    const RemapGeometry& g = m.env.geo;
    const u16 limit = m.env.set.EnPartialGood ? m.env.set.RmpPartialTHR : 0;
    for (size_t i = 0; i < m.vSbuInfo.size(); ++i) {
        // The count is live: reverts in earlier SBUs can change whether this one is still over the
        // limit.
        if (m.vSbuInfo[i].wBadCount <= limit) continue;
        vRM_ForEachPosition(g, [&](u8 ch, u8 b, u8 p) {
            SuperBlockBadInfo& x = m.vSbuInfo[i];
            const u8 st = x.ucState[ch][b][p];
            if (st == BLK_REMAPPED || st == BLK_EXT_REMAPPED) {
                // The replacement must be looked up before the record is removed, since the record
                // is what links the two blocks.
                const u16 gbu = vRM_GetRemapGoodBU(ch, b, p, x.wSbu, m);
                if (gbu == 0) return;
                vRM_RemoveRemapRecord(ch, b, p, x.wSbu, m);
                x.ucState[ch][b][p] = BLK_BAD;
                const SuperBlockBadInfo* gr = vRM_FindSbuInfo(m, gbu);
                // Example: unit 5 is remapped to 20, and 20 is virtually remapped to 30. Reverting
                // 5 frees 20 but leaves the record from 20 to 30, so 20 must become BLK_VREMAPPED,
                // not good. Without a record for gbu in vSbuInfo, it is treated as having one
                // role.
                const bool virt = keepSecondRole && gr && gr->ucState[ch][b][p] == BLK_TARGET_VREMAPPED;
                vRM_SetBlockState(ch, b, p, gbu, virt ? BLK_VREMAPPED : BLK_GOOD, m);
                vRM_RecountSbuBad(m);
            } else if (st == BLK_VREMAPPED || st == BLK_TARGET_VREMAPPED) {
                const u16 gb = vRM_GetVirtRemapGoodBlock(ch, b, static_cast<u16>(x.wSbu * g.P + p), m);
                if (gb == 0) return;
                vRM_RemoveVirtRemapRecord(ch, b, p, x.wSbu, m);
                const bool serving = keepSecondRole && st == BLK_TARGET_VREMAPPED;
                // The remap record pointing at this block still exists, so a serving block returns
                // to BLK_REMAP_TARGET instead of plain bad.
                x.ucState[ch][b][p] = serving ? BLK_REMAP_TARGET : BLK_BAD;
                // Unpacks the donor: with P = 4, gb = 122 is unit 30, plane 2.
                vRM_SetBlockState(ch, b, static_cast<u8>(gb % g.P), static_cast<u16>(gb / g.P), BLK_GOOD, m);
                vRM_RecountSbuBad(m);
            }
        });
    }
}

inline void RevertNoUseRemap(_VectorInfo& m) {
    RevertNoUseRemapWith(m, true);
}

inline void RevertNoUseRemapAsSpecified(_VectorInfo& m) {
    RevertNoUseRemapWith(m, false);
}

inline void MarkSpareBlocks(_VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    const u16 limit = m.env.set.EnPartialGood == 1 ? m.env.set.RmpPartialTHR : 0;
    for (size_t i = 0; i < m.vSbuInfo.size(); ++i) {
        if (m.vSbuInfo[i].wBadCount <= limit) continue;
        vRM_ForEachPosition(g, [&](u8 ch, u8 b, u8 p) {
            SuperBlockBadInfo& x = m.vSbuInfo[i];
            if (x.ucState[ch][b][p] != BLK_GOOD) return;
            // 0xFFFF stands in the defect field because the spare replaces nothing yet.
            m.vReserveRemap[ch][b][p].push_back(RmpRecord{x.wSbu, 0xFFFF, vRM_RecordChBank(ch, b), p});
            x.ucState[ch][b][p] = BLK_SPARE;
            vRM_RecountSbuBad(m);
        });
    }
    if (!m.env.Type24Tail()) return;
    // Must follow the loop above: blocks it recorded are now BLK_SPARE and fail the BLK_GOOD test,
    // so none is listed twice. Blocks added here keep the state BLK_GOOD, which is why
    // ExpectModelInvariants checks a reserve record for double use only when its state is
    // BLK_SPARE.
    for (const auto& x : m.vSbuInfo) {
        if (x.wSbu <= 254) continue;
        vRM_ForEachPosition(g, [&](u8 ch, u8 b, u8 p) {
            if (x.ucState[ch][b][p] == BLK_GOOD)
                m.vReserveRemap[ch][b][p].push_back(RmpRecord{x.wSbu, 0xFFFF, vRM_RecordChBank(ch, b), p});
        });
    }
}

}  // namespace literal
