/*
 * Replaces bad blocks by donor blocks at the same channel and bank. A pass walks the super block
 * records, asks for a donor, checks the hash capacity, appends a remap record and sets the new
 * state of both blocks. Four passes share one loop and differ in donor search and resulting
 * states; the second extended pass has its own loop, since it may take a donor from another plane.
 * State changes go through SbuRecount, which notes the touched records so that a recount can be
 * limited to them. The sorts set the order in which the passes meet the records.
 */
#include "KQLib/V_RemapPasses.h"

#include <algorithm>

#include "KQLib/DebugLog.h"
#include "KQLib/V_RemapRules.h"

// --- recount ---------------------------------------------------------------------------------

void SbuRecount::Mark(std::vector<SuperBlockBadInfo>& v, std::vector<u8>& flags, std::vector<u32>& list,
                      const SuperBlockBadInfo& r) {
    // The index comes from the record's address, so r must be an element of v itself, not a copy.
    const size_t i = static_cast<size_t>(&r - v.data());
    if (flags.size() != v.size()) flags.assign(v.size(), 0);
    // The flag keeps an index from entering the list twice, however many of the record's blocks
    // change before the next Run.
    if (!flags[i]) {
        flags[i] = 1;
        list.push_back(static_cast<u32>(i));
    }
}

// Tells the two tables apart by address: a record outside vSbuInfo is taken to be an element of
// vExtSbuInfo, so no other record may be passed.
void SbuRecount::Touch(const SuperBlockBadInfo& r) {
    auto& v = m_.vSbuInfo;
    if (!v.empty() && &r >= v.data() && &r < v.data() + v.size())
        Mark(v, sbuFlag_, sbuDirty_, r);
    else
        Mark(m_.vExtSbuInfo, extFlag_, extDirty_, r);
}

void SbuRecount::Run() {
    const RemapGeometry& g = m_.env.geo;
    // While full_ is unset the whole set is recounted, which also covers the records marked so
    // far; later runs recount just the marked ones.
    if (!full_) {
        vRM_RecountSbuBad(m_);
        full_ = true;
    } else {
        for (u32 i : sbuDirty_) vRM_RecountRecord(m_.vSbuInfo[i], g);
        for (u32 i : extDirty_) vRM_RecountRecord(m_.vExtSbuInfo[i], g);
    }
    // Clears the flags through the lists, so these loops must come before the lists are emptied. A
    // flag left set would keep its record out of later recounts.
    for (u32 i : sbuDirty_) sbuFlag_[i] = 0;
    for (u32 i : extDirty_) extFlag_[i] = 0;
    sbuDirty_.clear();
    extDirty_.clear();
}

// Changing a state here also marks the record; a direct write to ucState would be missed by a
// partial recount.
void SbuRecount::Set(SuperBlockBadInfo& r, u8 ch, u8 bank, u8 plane, u8 state) {
    r.ucState[ch][bank][plane] = state;
    Touch(r);
}

// A number without a record is ignored.
void SbuRecount::SetSbu(u16 sbu, u8 ch, u8 bank, u8 plane, u8 state) {
    if (SuperBlockBadInfo* r = vRM_FindSbuInfo(m_, sbu)) Set(*r, ch, bank, plane, state);
}

void SbuRecount::SetExtSbu(u16 sbu, u8 ch, u8 bank, u8 plane, u8 state) {
    if (SuperBlockBadInfo* r = vRM_FindExtSbuInfo(m_, sbu)) Set(*r, ch, bank, plane, state);
}

// With SuperDie, banks from ucBankNum up get their numbers shifted by U: with ucBankNum 4 and U
// 1000, block 10 is 1010 in bank 5 but stays 10 in bank 3.
u16 vRM_HashBU(const RemapEnv& env, u8 bank, u16 sbu) {
    if (env.geo.SuperDie && bank >= env.geo.ucBankNum) return static_cast<u16>(sbu + env.geo.U);
    return sbu;
}

// --- sorts -----------------------------------------------------------------------------------

void vRM_SortSbuByBadCount(_VectorInfo& m, u8 mode) {
    auto& v = m.vSbuInfo;
    // Mode 1 puts the fewest bad blocks first, any other mode the most. Records with equal counts
    // keep their previous order.
    if (mode == 1)
        std::stable_sort(v.begin(), v.end(),
                         [](const SuperBlockBadInfo& a, const SuperBlockBadInfo& b) { return a.wBadCount < b.wBadCount; });
    else
        std::stable_sort(v.begin(), v.end(),
                         [](const SuperBlockBadInfo& a, const SuperBlockBadInfo& b) { return a.wBadCount > b.wBadCount; });
    // Must follow the sort, which moves records to other positions.
    vRM_IndexSbuInfo(m);
}

void vRM_SortSbuByNumber(_VectorInfo& m) {
    std::stable_sort(m.vSbuInfo.begin(), m.vSbuInfo.end(),
                     [](const SuperBlockBadInfo& a, const SuperBlockBadInfo& b) { return a.wSbu < b.wSbu; });
    vRM_IndexSbuInfo(m);
}

// --- passes ----------------------------------------------------------------------------------

namespace {

// Selects the donor search and the states written. Default and SlcBoundary leave a remapped block
// and a remap target; Type24 and Ext1 leave an extended-remapped block and a donor marked bad.
enum class Pass { Default, Type24, SlcBoundary, Ext1 };

// The common shape of the remap passes that replace a block by the block of the same plane.
// visit(x) decides whether record x is treated; after(x) runs after each record and ends the
// pass when it returns false.
template <typename Visit, typename After>
void RunPass(_VectorInfo& m, RemapHashCounters& counters, Pass pass, u16 boundary, Visit visit, After after) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const u16 thr = env.set.RemapThreshold;
    SbuRecount recount(m);
    for (SuperBlockBadInfo& x : m.vSbuInfo) {
        if (visit(x)) {
            for (u8 ch = 0; ch < g.C; ++ch)
                for (u8 b = 0; b < g.K; ++b) {
                    if (!g.Present(ch, b)) continue;
                    for (u8 p = 0; p < g.P; ++p) {
                        if (!vRM_NeedRemap(x.ucState[ch][b][p], x.wSbu, x.wBadCount, thr, m, p)) continue;
                        u16 donor = 0;
                        switch (pass) {
                            case Pass::Default:
                                // Bit 0 of MptFunBitMap chooses the search that takes
                                // wPrevHspdBound into account.
                                donor = (env.set.MptFunBitMap & 0x01)
                                            ? vRM_FindDonorSameSide(ch, b, p, x.wSbu, m.wPrevHspdBound, m)
                                            : vRM_FindDonorFromEnd(ch, b, p, x.wSbu, m);
                                break;
                            case Pass::Type24:
                                donor = vRM_FindType24Donor(ch, b, p, m);
                                break;
                            case Pass::SlcBoundary:
                                donor = vRM_FindPartialDonor(ch, b, p, x.wSbu, boundary, m);
                                break;
                            case Pass::Ext1:
                                donor = vRM_FindExtDonor(ch, b, p, m);
                                break;
                        }
                        // Zero means that no donor was found; the block keeps its state and the
                        // next plane is tried.
                        if (donor == 0) continue;
                        const u16 hashBU = pass == Pass::SlcBoundary ? x.wSbu : vRM_HashBU(env, b, x.wSbu);
                        // Asked before anything is recorded: on refusal the bad block becomes
                        // BLK_REMAP_FAILED and the donor's state is not touched.
                        if (vRM_CheckRemapHashCapacity(env, ch, b, p, hashBU, counters)) {
                            m.vRemap[ch][b][p].push_back(RmpRecord{donor, x.wSbu, vRM_RecordChBank(ch, b), p});
                            const bool normal = pass == Pass::Default || pass == Pass::SlcBoundary;
                            recount.Set(x, ch, b, p, normal ? BLK_REMAPPED : BLK_EXT_REMAPPED);
                            if (pass == Pass::Ext1)
                                recount.SetExtSbu(donor, ch, b, p, BLK_BAD);
                            else
                                recount.SetSbu(donor, ch, b, p, normal ? BLK_REMAP_TARGET : BLK_BAD);
                        } else {
                            recount.Set(x, ch, b, p, BLK_REMAP_FAILED);
                        }
                        // The boundary pass selects by wBadCount, so counts are refreshed after
                        // each handled block, before the next check reads them.
                        if (pass == Pass::SlcBoundary) recount.Run();
                    }
                }
        }
        // Runs for records that visit refused too, so a counter in after counts every record
        // walked.
        if (!after()) break;
    }
}

}  // namespace

void vRM_RemapBadBlocks(_VectorInfo& m, RemapHashCounters& counters) {
    const i64 keep = static_cast<i64>(vRM_GetMaxPlaneBad(m));
    const i64 records = static_cast<i64>(m.vSbuInfo.size());
    const bool partialGood = m.env.set.EnPartialGood != 0;
    i64 visited = 0;
    // Without partial good the pass ends once records - keep records are done: with 100 records
    // and a keep of 8 it stops after the 92nd. The order on entry therefore decides which ones are
    // left out.
    RunPass(
        m, counters, Pass::Default, 0, [](const SuperBlockBadInfo&) { return true; },
        [&] { return partialGood || records - keep != ++visited; });
}

void vRM_RemapBadBlocksType24(_VectorInfo& m, RemapHashCounters& counters) {
    RunPass(
        m, counters, Pass::Type24, 0, [](const SuperBlockBadInfo&) { return true; }, [] { return true; });
}

void vRM_RemapBadBlocksSlcBoundary(_VectorInfo& m, RemapHashCounters& counters) {
    vRM_GetMaxPlaneBad(m);
    const u16 thr = m.env.set.RmpPartialTHR;
    // The boundary is the first record in the present order above the threshold: with a threshold
    // of 5 and counts 2, 5, 6 it is the third.
    const auto first = std::find_if(m.vSbuInfo.begin(), m.vSbuInfo.end(),
                                    [thr](const SuperBlockBadInfo& r) { return r.wBadCount > thr; });
    // Without such a record there is no boundary to read and nothing to remap.
    if (first == m.vSbuInfo.end()) return;
    const u16 boundary = first->wSbu;
    DebugLogPrint("Boundary BU:0x%04X\n", boundary);
    RunPass(
        m, counters, Pass::SlcBoundary, boundary, [thr](const SuperBlockBadInfo& x) { return x.wBadCount > thr; },
        [] { return true; });
}

void vRM_RemapExtSbuPhase1(_VectorInfo& m, RemapHashCounters& counters) {
    RunPass(
        m, counters, Pass::Ext1, 0, [](const SuperBlockBadInfo&) { return true; }, [] { return true; });
}

void vRM_RemapExtSbuPhase2(_VectorInfo& m, RemapHashCounters& counters) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const u16 thr = env.set.VirtRemapThreshold;
    SbuRecount recount(m);
    for (SuperBlockBadInfo& x : m.vSbuInfo)
        for (u8 ch = 0; ch < g.C; ++ch)
            for (u8 b = 0; b < g.K; ++b) {
                if (!g.Present(ch, b)) continue;
                for (u8 p = 0; p < g.P; ++p) {
                    if (!vRM_NeedRemap(x.ucState[ch][b][p], x.wSbu, x.wBadCount, thr, m, p)) continue;
                    // Donor planes are tried from 0 upwards, and the bad block's own plane p gets
                    // no preference.
                    for (u8 l = 0; l < g.P; ++l) {
                        const u16 d = vRM_FindExtDonor(ch, b, l, m);
                        if (d == 0) continue;
                        // The record numbers single plane blocks as super block times P plus
                        // plane: with P = 4, donor 10 in plane 2 is 42 and bad block 7 in plane 1
                        // is 29.
                        if (vRM_CheckRemapHashCapacity(env, ch, b, p, vRM_HashBU(env, b, x.wSbu), counters)) {
                            // Block numbers fit 16 bits: the geometry check refuses flashes
                            // with more than 65536 plane blocks per LUN.
                            m.vVirtRemap[ch][b].push_back(RmpRecord{static_cast<u16>(d * g.P + l),
                                                                    static_cast<u16>(x.wSbu * g.P + p),
                                                                    vRM_RecordChBank(ch, b), p});
                            recount.Set(x, ch, b, p, BLK_VREMAPPED);
                            recount.SetExtSbu(d, ch, b, l, BLK_BAD);
                            // Refreshes the counts before vRM_NeedRemap reads x.wBadCount for the
                            // next plane.
                            recount.Run();
                        } else {
                            recount.Set(x, ch, b, p, BLK_REMAP_FAILED);
                        }
                        // The first donor found settles the block, even when capacity was refused:
                        // the check does not depend on the donor's plane, so another plane would
                        // ask with the same arguments.
                        break;
                    }
                }
            }
}
