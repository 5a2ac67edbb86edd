#include "KQLib/images/V_RemapPasses.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "KQLib/images/V_RemapRules.h"
#include "KQLib/log/DebugLog.h"

// --- recount ---------------------------------------------------------------------------------

SbuRecount::SbuRecount(_VectorInfo& m) : m_(m), counter_(m.env.geo) {}

void SbuRecount::Mark(std::vector<SuperBlockBadInfo>& v, std::vector<u8>& flags, std::vector<u32>& list,
                      const SuperBlockBadInfo& r) {
    const size_t i = static_cast<size_t>(&r - v.data());
    if (flags.size() != v.size()) flags.assign(v.size(), 0);
    if (!flags[i]) {
        flags[i] = 1;
        list.push_back(static_cast<u32>(i));
    }
}

void SbuRecount::Touch(const SuperBlockBadInfo& r) {
    auto& v = m_.vSbuInfo;
    const std::less<const SuperBlockBadInfo*> before;
    if (!v.empty() && !before(&r, v.data()) && before(&r, v.data() + v.size()))
        Mark(v, sbuFlag_, sbuDirty_, r);
    else
        Mark(m_.vExtSbuInfo, extFlag_, extDirty_, r);
}

SbuRecount::~SbuRecount() {
    // Records set since the last Run keep their old counts.
    if (!sbuDirty_.empty() || !extDirty_.empty()) m_.countsCurrent = false;
}

bool SbuRecount::Run() {
    const bool full = !m_.countsCurrent;
    if (full) {
        vRM_RecountSbuBad(m_);
    } else {
        for (u32 i : sbuDirty_) counter_.Recount(m_.vSbuInfo[i]);
        for (u32 i : extDirty_) counter_.Recount(m_.vExtSbuInfo[i]);
    }
    for (u32 i : sbuDirty_) sbuFlag_[i] = 0;
    for (u32 i : extDirty_) extFlag_[i] = 0;
    sbuDirty_.clear();
    extDirty_.clear();
    return full;
}

void SbuRecount::Set(SuperBlockBadInfo& r, u8 ch, u8 bank, u8 plane, u8 state) {
    r.ucState[ch][bank][plane] = state;
    Touch(r);
}

void SbuRecount::SetSbu(u16 sbu, u8 ch, u8 bank, u8 plane, u8 state) {
    if (SuperBlockBadInfo* r = vRM_FindSbuInfo(m_, sbu)) Set(*r, ch, bank, plane, state);
}

void SbuRecount::SetExtSbu(u16 sbu, u8 ch, u8 bank, u8 plane, u8 state) {
    if (SuperBlockBadInfo* r = vRM_FindExtSbuInfo(m_, sbu)) Set(*r, ch, bank, plane, state);
}

void DonorSkip::Reset(size_t records) {
    up_.resize(records + 1);
    for (size_t k = 0; k <= records; ++k) up_[k] = static_cast<u32>(k);
}

i64 DonorSkip::Find(i64 i) {
    if (i < 0) return -1;
    u32 k = static_cast<u32>(i + 1);
    while (up_[k] != k) {
        up_[k] = up_[up_[k]];
        k = up_[k];
    }
    return static_cast<i64>(k) - 1;
}

u16 vRM_HashBU(const RemapEnv& env, u8 bank, u16 sbu) {
    if (env.geo.SuperDie && bank >= env.geo.ucBankNum) return static_cast<u16>(sbu + env.geo.U);
    return sbu;
}

// --- sorts -----------------------------------------------------------------------------------

namespace {

// A stable sort of the records by a key, that moves each record at most once: the records are
// 264 bytes, and a merge sort moves each of them many times. The order is found on (key, index)
// pairs, then applied in place cycle by cycle. Records already in order are not touched.
template <typename Key>
void StableSortRecords(std::vector<SuperBlockBadInfo>& v, Key key) {
    const size_t n = v.size();
    std::vector<u64> order(n);
    bool sorted = true;
    for (size_t i = 0; i < n; ++i) {
        order[i] = static_cast<u64>(key(v[i])) << 32 | i;
        if (i > 0 && order[i] < order[i - 1]) sorted = false;
    }
    if (sorted) return;
    std::sort(order.begin(), order.end());
    // Position i takes the record from position from(i); each cycle is walked once.
    auto from = [&order](size_t i) { return static_cast<size_t>(order[i] & 0xFFFFFFFFu); };
    std::vector<u8> done(n, 0);
    for (size_t start = 0; start < n; ++start) {
        if (done[start] || from(start) == start) continue;
        SuperBlockBadInfo held = v[start];
        size_t i = start;
        for (size_t src = from(i); src != start; i = src, src = from(i)) {
            v[i] = v[src];
            done[i] = 1;
        }
        v[i] = held;
        done[i] = 1;
    }
}

}  // namespace

void vRM_SortSbuByBadCount(_VectorInfo& m, u8 mode) {
    if (mode == 1)
        StableSortRecords(m.vSbuInfo, [](const SuperBlockBadInfo& r) { return u32{r.wBadCount}; });
    else
        StableSortRecords(m.vSbuInfo, [](const SuperBlockBadInfo& r) { return 0xFFFFu - r.wBadCount; });
    vRM_IndexSbuInfo(m);
}

void vRM_SortSbuByNumber(_VectorInfo& m) {
    StableSortRecords(m.vSbuInfo, [](const SuperBlockBadInfo& r) { return u32{r.wSbu}; });
    vRM_IndexSbuInfo(m);
}

// --- passes ----------------------------------------------------------------------------------

namespace {

enum class Pass { Default, Type24, SlcBoundary, Ext1 };

// The donor searches of the default pass (vRM_FindDonorFromEnd, or vRM_FindDonorSameSide with
// the previous fixed-SLC bound) with the records that can no longer give a block passed over.
// In this pass a block only stops being good (it is given away), so they never can again.
// Most searches end within a few records of the end, where a plain walk is cheapest; a position
// gets its skip list only once a walk there has gone past kPlainSteps records (a die with few
// good blocks left), which keeps the worst case linear.
class EndDonors {
    static constexpr i64 kPlainSteps = 256;

public:
    EndDonors(const _VectorInfo& m, bool sameSide, u16 bound)
        : m_(m), sameSide_(sameSide), bound_(bound), tail_(m.env.Type24Tail()), last_(65536, -1) {
        const auto& v = m.vSbuInfo;
        for (size_t i = 0; i < v.size(); ++i) last_[v[i].wSbu] = static_cast<i32>(i);
        // The type-24 flag of a walk from the end is set from the first record numbered
        // 255-257 on, so it holds at every record at or before the last such one.
        flag_.assign(v.size(), 0);
        bool seen = false;
        for (size_t i = v.size(); i-- > 0;) {
            seen = seen || v[i].wSbu == 255 || v[i].wSbu == 256 || v[i].wSbu == 257;
            flag_[i] = seen;
        }
    }

    u16 Find(u8 ch, u8 b, u8 p, u16 sbu) {
        const auto& v = m_.vSbuInfo;
        const int side = sameSide_ && sbu >= bound_ ? 1 : 0;
        auto& slot = skips_[((ch * kRmMaxBank + b) * kRmMaxPlane + p) * 2 + side];
        const i64 stop = last_[sbu];
        const i64 end = static_cast<i64>(v.size()) - 1;
        if (!slot) {
            i64 j = end;
            for (; j > stop && end - j < kPlainSteps; --j) {
                const SuperBlockBadInfo& r = v[static_cast<size_t>(j)];
                if (Eligible(r, ch, b, p, side, flag_[static_cast<size_t>(j)])) return r.wSbu;
            }
            if (j <= stop) return 0;
            // The records walked cannot give here again.
            slot = std::make_unique<DonorSkip>(v.size());
            for (i64 k = end; k > j; --k) slot->Drop(static_cast<size_t>(k));
        }
        for (i64 j = slot->Find(end); j > stop; j = slot->Find(j - 1)) {
            const SuperBlockBadInfo& r = v[static_cast<size_t>(j)];
            if (Eligible(r, ch, b, p, side, flag_[static_cast<size_t>(j)])) return r.wSbu;
            slot->Drop(static_cast<size_t>(j));
        }
        return 0;
    }

private:
    bool Eligible(const SuperBlockBadInfo& r, u8 ch, u8 b, u8 p, int side, bool flag) const {
        if (r.ucState[ch][b][p] != BLK_GOOD) return false;
        if (!sameSide_) return r.wSbu > 1 || (tail_ && flag);
        return r.wSbu > 1 && (side == 0 ? r.wSbu < bound_ : r.wSbu > bound_);
    }

    const _VectorInfo& m_;
    bool sameSide_;
    u16 bound_;
    bool tail_;
    std::vector<i32> last_;
    std::vector<u8> flag_;
    std::unique_ptr<DonorSkip> skips_[kRmMaxCh * kRmMaxBank * kRmMaxPlane * 2];
};

// The common shape of the remap passes that replace a block by the block of the same plane.
// visit(x) decides whether record x is treated; after() runs after each record and ends the
// pass when it returns false.
template <typename Visit, typename After>
void RunPass(_VectorInfo& m, RemapHashCounters& counters, Pass pass, u16 boundary, Visit visit, After after) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const u16 thr = env.set.RemapThreshold;
    SbuRecount recount(m);
    std::unique_ptr<EndDonors> endDonors;
    if (pass == Pass::Default)
        endDonors = std::make_unique<EndDonors>(m, (env.set.MptFunBitMap & 0x01) != 0, m.wPrevHspdBound);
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
                                donor = endDonors->Find(ch, b, p, x.wSbu);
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
                        if (donor == 0) continue;
                        const u16 hashBU = pass == Pass::SlcBoundary ? x.wSbu : vRM_HashBU(env, b, x.wSbu);
                        if (vRM_CheckRemapHashCapacity(env, ch, b, p, hashBU, counters)) {
                            m.vRemap[ch][b][p].push_back(
                                RmpRecord{donor, x.wSbu, vRM_RecordChBank(ch, b), p});
                            const bool normal = pass == Pass::Default || pass == Pass::SlcBoundary;
                            recount.Set(x, ch, b, p, normal ? BLK_REMAPPED : BLK_EXT_REMAPPED);
                            if (pass == Pass::Ext1)
                                recount.SetExtSbu(donor, ch, b, p, BLK_BAD);
                            else
                                recount.SetSbu(donor, ch, b, p, normal ? BLK_REMAP_TARGET : BLK_BAD);
                        } else {
                            recount.Set(x, ch, b, p, BLK_REMAP_FAILED);
                        }
                        if (pass == Pass::SlcBoundary) recount.Run();
                    }
                }
        }
        if (!after()) break;
    }
}

}  // namespace

void vRM_RemapBadBlocks(_VectorInfo& m, RemapHashCounters& counters) {
    const i64 keep = static_cast<i64>(vRM_GetMaxPlaneBad(m));
    const i64 records = static_cast<i64>(m.vSbuInfo.size());
    const bool partialGood = m.env.set.EnPartialGood != 0;
    i64 visited = 0;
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
    const auto first = std::find_if(m.vSbuInfo.begin(), m.vSbuInfo.end(),
                                    [thr](const SuperBlockBadInfo& r) { return r.wBadCount > thr; });
    if (first == m.vSbuInfo.end()) return;
    const u16 boundary = first->wSbu;
    DebugLogPrint("Boundary BU:0x%04X\n", boundary);
    RunPass(
        m, counters, Pass::SlcBoundary, boundary,
        [thr](const SuperBlockBadInfo& x) { return x.wBadCount > thr; }, [] { return true; });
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
                    for (u8 l = 0; l < g.P; ++l) {
                        const u16 d = vRM_FindExtDonor(ch, b, l, m);
                        if (d == 0) continue;
                        if (vRM_CheckRemapHashCapacity(env, ch, b, p, vRM_HashBU(env, b, x.wSbu), counters)) {
                            // Block numbers fit 16 bits: the geometry check refuses flashes
                            // with more than 65536 plane blocks per LUN.
                            m.vVirtRemap[ch][b].push_back(RmpRecord{static_cast<u16>(d * g.P + l),
                                                                    static_cast<u16>(x.wSbu * g.P + p),
                                                                    vRM_RecordChBank(ch, b), p});
                            recount.Set(x, ch, b, p, BLK_VREMAPPED);
                            recount.SetExtSbu(d, ch, b, l, BLK_BAD);
                            recount.Run();
                        } else {
                            recount.Set(x, ch, b, p, BLK_REMAP_FAILED);
                        }
                        break;
                    }
                }
            }
}
