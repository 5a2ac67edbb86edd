/*
 * Gives bad plane blocks virtual replacements, takes back the remaps of SBUs that stay too bad to
 * use, and files leftover good blocks as reserve records. The functions share the _VectorInfo
 * tables: block states and bad counts in vSbuInfo, and record vectors kept per die or per plane.
 * vRM_BuildVirtualInfo reads vVirtRemap as it stands, so it reflects a revert only when run after
 * vRM_RevertNoUseRemap. vRM_MarkSpareBlocks likewise takes what is BLK_GOOD at that moment,
 * including replacements a revert has freed.
 */
#include "KQLib/images/V_RemapReserve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/images/V_RemapPasses.h"
#include "KQLib/images/V_RemapRules.h"

namespace {

constexpr size_t kLaterRsvSlots = sizeof(_VectorInfo::wLaterRsvBU) / sizeof(u16);
// One bit per SBU, so this is the first SBU number the bitmap cannot hold.
constexpr u32 kVirtualInfoSbus = sizeof(_VectorInfo::ucVirtualInfo) * 8;

// What a replacement block becomes when the remap it served is undone.
u8 FreedState(u8 st) {
    return st == BLK_TARGET_VREMAPPED ? BLK_VREMAPPED : BLK_GOOD;
}

// Compares the defect number alone. With the stable sorts below, records that share one keep the
// order they already had.
bool ByDefectBU(const RmpRecord& a, const RmpRecord& b) {
    return a.wDefectBU < b.wDefectBU;
}

// vRM_FindVirtualDonor with the records that can no longer give a block passed over. Once the
// counts are fresh, a record in the virtual remap only loses good blocks and bad blocks, and a
// die with a virtually remapped block stays so; what cannot give now never can again in the
// step. Reset when the step's first recount changes counts that may have been stale.
class VirtualDonors {
public:
    VirtualDonors(const _VectorInfo& m, u16 start) : m_(m), start_(start) {}
    void Reset() {
        for (auto& s : skips_) s.reset();
    }

    // Walks from the last record towards the first and returns the first SBU that can give a block
    // of die (ch, b). 0 means none was found, and plane is then left unwritten. Each die has its
    // own skip list, built on first use, so a record dropped for one die is still looked at for
    // the others.
    u16 Find(u8 ch, u8 b, u8& plane, u16 sbu) {
        const auto& v = m_.vSbuInfo;
        auto& slot = skips_[ch * kRmMaxBank + b];
        if (!slot) slot = std::make_unique<DonorSkip>(v.size());
        const int planes = m_.env.geo.P;
        for (i64 j = slot->Find(static_cast<i64>(v.size()) - 1); j >= 0; j = slot->Find(j - 1)) {
            const SuperBlockBadInfo& r = v[static_cast<size_t>(j)];
            if (r.wSbu == sbu) continue;  // the SBU's own record: passed over, not dropped
            const int good = vRM_VirtualDonorPlane(r, ch, b, planes);
            // A wholly good SBU (count 0) is not broken up to serve others. An SBU equal to start_
            // may give a block, although the pass below does not remap that SBU itself.
            if (r.wBadCount == 0 || r.wSbu < start_ || good < 0) {
                slot->Drop(static_cast<size_t>(j));
                continue;
            }
            plane = static_cast<u8>(good);
            return r.wSbu;
        }
        return 0;
    }

private:
    const _VectorInfo& m_;
    u16 start_;
    std::unique_ptr<DonorSkip> skips_[kRmMaxCh * kRmMaxBank];
};

}  // namespace

void vRM_VirtualRemap(_VectorInfo& m, RemapHashCounters& counters, u16 start) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    // Both figures count plane blocks of a single die. With 10 records, 4 planes and 13 bad blocks
    // in the worst die, total is 40 and the limit is (40 - 13 + 3) / 4 = 7 SBUs, rounded up.
    const i64 total = static_cast<i64>(m.vSbuInfo.size()) * g.P;
    const i64 maxBank = vRM_GetMaxBankBad(m);
    // SBUs the pass may visit; never negative (the worst die cannot have more bad blocks than the
    // records hold).
    const i64 limit = total > maxBank ? (total - maxBank + g.P - 1) / g.P : 0;
    DebugLogPrint("VIR MAX BAD = %lld, TOTAL BLK=%lld, MAX RMP=%lld\r", static_cast<long long>(maxBank),
                  static_cast<long long>(total), static_cast<long long>(limit));
    const u16 thr = env.set.VirtRemapThreshold;
    SbuRecount recount(m);
    VirtualDonors donors(m, start);
    i64 visited = 0;
    for (SuperBlockBadInfo& x : m.vSbuInfo) {
        if (x.wSbu <= start) continue;
        vRM_ForEachPosition(g, [&](u8 ch, u8 b, u8 p) {
            const u8 st = x.ucState[ch][b][p];
            // x.wBadCount is read anew for each block, so a remap made a moment ago can change the
            // answer for the next one. A return here leaves only the lambda and goes on to the
            // next position.
            if (!vRM_NeedVirtualRemap(st, x.wSbu, x.wBadCount, thr, m, p)) return;
            u8 q = 0;
            const u16 d = donors.Find(ch, b, q, x.wSbu);
            if (d == 0) return;
            // Asked only once a donor is known, because a successful check already counts the
            // entry in the hash. Asked earlier, blocks without a donor would use up buckets.
            if (!vRM_CheckRemapHashCapacity(env, ch, b, p, vRM_HashBU(env, b, x.wSbu), counters)) {
                recount.Set(x, ch, b, p, BLK_REMAP_FAILED);
                return;
            }
            // Virtual records hold plane block numbers, not SBU numbers, since donor and defect
            // may lie on different planes. With 2 planes, donor SBU 300 plane 1 is stored as 601
            // and defect SBU 20 plane 0 as 40.
            m.vVirtRemap[ch][b].push_back(RmpRecord{static_cast<u16>(d * g.P + q), static_cast<u16>(x.wSbu * g.P + p),
                                                    vRM_RecordChBank(ch, b), p});
            // A block that already replaces another one keeps that role in its new state, which
            // lets vRM_RevertNoUseRemap restore it later.
            recount.Set(x, ch, b, p, st == BLK_REMAP_TARGET ? BLK_TARGET_VREMAPPED : BLK_VREMAPPED);
            recount.SetSbu(d, ch, b, q, BLK_VREMAP_TARGET);
            // Records may have been dropped on the strength of stale counts, for example a zero
            // that was out of date; starting the skip lists again brings them back into the
            // search.
            if (recount.Run()) donors.Reset();
        });
        if (++visited == limit) break;
    }
}

void vRM_RevertNoUseRemap(_VectorInfo& m) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    DebugLogPrint("Revert No Use Remap\n");
    // Outside partial-good mode a single remaining bad block is enough to have an SBU's remaps
    // undone.
    const u16 limit = env.set.EnPartialGood ? env.set.RmpPartialTHR : 0;
    SbuRecount recount(m);
    for (SuperBlockBadInfo& x : m.vSbuInfo) {
        // Tested once per SBU, before its blocks are handled. Replacements freed for earlier SBUs
        // can lower the count of a later record, so the vector order affects which SBUs are
        // reverted.
        if (x.wBadCount <= limit) continue;
        vRM_ForEachPosition(g, [&](u8 ch, u8 b, u8 p) {
            const u8 st = x.ucState[ch][b][p];
            if (st == BLK_REMAPPED || st == BLK_EXT_REMAPPED) {
                // The replacement has to be looked up before the record is removed, as the record
                // is the only link to it here. Without a record the block keeps its state.
                const u16 good = vRM_GetRemapGoodBU(ch, b, p, x.wSbu, m);
                if (good == 0) return;
                vRM_RemoveRemapRecord(ch, b, p, x.wSbu, m);
                recount.Set(x, ch, b, p, BLK_BAD);
                // The replacement becomes an ordinary block of its SBU again; one that was
                // virtually remapped in its turn keeps that remap. A replacement from the
                // extended range has no vSbuInfo record and keeps its state.
                if (SuperBlockBadInfo* r = vRM_FindSbuInfo(m, good))
                    recount.Set(*r, ch, b, p, FreedState(r->ucState[ch][b][p]));
                recount.Run();
            } else if (st == BLK_VREMAPPED || st == BLK_TARGET_VREMAPPED) {
                const u16 block = static_cast<u16>(x.wSbu * g.P + p);
                const u16 good = vRM_GetVirtRemapGoodBlock(ch, b, block, m);
                if (good == 0) return;
                vRM_RemoveVirtRemapRecord(ch, b, p, x.wSbu, m);
                // A block that serves as another SBU's replacement goes on serving it.
                recount.Set(x, ch, b, p, st == BLK_TARGET_VREMAPPED ? BLK_REMAP_TARGET : BLK_BAD);
                // Splits the plane block number back into SBU and plane: with 2 planes, 601 gives
                // SBU 300, plane 1.
                recount.SetSbu(static_cast<u16>(good / g.P), ch, b, static_cast<u8>(good % g.P), BLK_GOOD);
                recount.Run();
            }
        });
    }
}

bool vRM_BuildVirtualInfo(_VectorInfo& m) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    std::memset(m.ucVirtualInfo, 0, sizeof m.ucVirtualInfo);
    bool ok = true;
    for (u8 ch = 0; ch < g.C; ++ch)
        for (u8 b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            for (const RmpRecord& r : m.vVirtRemap[ch][b]) {
                const u32 s = r.wDefectBU / g.P;
                // An SBU that does not fit is logged and passed over, so the remaining records
                // still set their bits and each misfit gets its own log line.
                if (s >= kVirtualInfoSbus) {
                    DebugLogPrint("Remap: virtual remap of SBU 0x%X lies beyond the virtual info bitmap\n", s);
                    ok = false;
                    continue;
                }
                // SBU 21 sets bit 5 (0x20) of byte 2. Several remaps of one SBU set the same bit
                // again without harm.
                m.ucVirtualInfo[s >> 3] = static_cast<u8>(m.ucVirtualInfo[s >> 3] | (1u << (s & 7)));
            }
        }
    if (!ok || !m.PftWanted()) return ok;
    // The listing works in whole bytes of the SBU range and stops at the end of the bitmap: 1024
    // SBUs take 128 bytes if the bitmap is that large.
    const u32 bytes = std::min<u32>(g.S >> 3, sizeof m.ucVirtualInfo);
    DebugLogPrintFile(m.pPftLog, "===Virtual Info===\n");
    for (u32 s = 0; s < bytes * 8; ++s)
        if (m.ucVirtualInfo[s >> 3] & (1u << (s & 7))) DebugLogPrintFile(m.pPftLog, "SBU#0x%04X is Virtual Plane\n", s);
    DebugLogPrintFile(m.pPftLog, "\n");
    DebugLogPrintFile(m.pPftLog, "===Virtual Info RAW===\n");
    for (u32 i = 0; i < bytes; ++i) {
        if (i != 0 && i % 16 == 0) DebugLogPrintFile(m.pPftLog, "\n");
        DebugLogPrintFile(m.pPftLog, " %02X", m.ucVirtualInfo[i]);
    }
    DebugLogPrintFile(m.pPftLog, "\n");
    return true;
}

void vRM_MarkSpareBlocks(_VectorInfo& m) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const u16 limit = env.set.EnPartialGood == 1 ? env.set.RmpPartialTHR : 0;
    SbuRecount recount(m);
    for (SuperBlockBadInfo& x : m.vSbuInfo) {
        if (x.wBadCount <= limit) continue;
        vRM_ForEachPosition(g, [&](u8 ch, u8 b, u8 p) {
            // Changing the state to BLK_SPARE takes the block away from the donor searches, which
            // accept only BLK_GOOD.
            if (x.ucState[ch][b][p] != BLK_GOOD) return;
            m.vReserveRemap[ch][b][p].push_back(RmpRecord{x.wSbu, 0xFFFF, vRM_RecordChBank(ch, b), p});
            recount.Set(x, ch, b, p, BLK_SPARE);
            recount.Run();
        });
    }
    // The second pass adds records for the good blocks of SBUs above 254 whatever their bad count,
    // and leaves their state alone. It has to follow the first pass: blocks filed there are no
    // longer BLK_GOOD and so do not get a second record.
    if (!env.Type24Tail()) return;
    for (const SuperBlockBadInfo& x : m.vSbuInfo) {
        if (x.wSbu <= 254) continue;
        vRM_ForEachPosition(g, [&](u8 ch, u8 b, u8 p) {
            if (x.ucState[ch][b][p] == BLK_GOOD)
                m.vReserveRemap[ch][b][p].push_back(RmpRecord{x.wSbu, 0xFFFF, vRM_RecordChBank(ch, b), p});
        });
    }
}

u32 vRM_LaterReserveTarget(const RemapEnv& env) {
    // Single precision, as the firmware's own tools compute it.
    const float ratio = static_cast<float>(env.set.LastBadRation * env.set.RmpPoolRatio) / 100000.0f;
    // Rounds up to whole SBUs: settings of 50 and 500 give a ratio of 0.25, and 1001 SBUs then
    // give 250.25, so 251. Because of the ceil, a tiny change in precision near a whole number can
    // shift the result by one SBU.
    const float product = static_cast<float>(env.geo.S) * ratio;
    return static_cast<u32>(std::ceil(product));
}

// Walks down from the top SBU to SBU 3 and takes those without a record in vSbuInfo. Running out
// of SBUs before the target is reached still returns true, with fewer entries in the list.
bool vRM_PickLaterReserveBU(_VectorInfo& m) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const float ratio = static_cast<float>(env.set.LastBadRation * env.set.RmpPoolRatio) / 100000.0f;
    const u32 target = vRM_LaterReserveTarget(env);
    const u32 first = g.S - 1u;
    DebugLogPrint("fRmpPoolRatio=%f wTargetCnt=%u, wStartBU=%u\n", static_cast<double>(ratio), target, first);
    u32 n = 0;
    for (u32 k = first; k > 2; --k) {
        // Tested before the next SBU is looked at, so a target of 0 picks nothing and a target
        // equal to the slot count ends here rather than in the error below.
        if ((n == target && target > 0) || target == 0) {
            DebugLogPrint("JUMP EXIT. wCount=%u, wTargetCnt=%u\n", n, target);
            break;
        }
        if (vRM_FindSbuInfo(m, static_cast<u16>(k))) continue;
        // The picks made so far stay in vReserveRemap and wLaterRsvBU when this fails.
        if (n >= kLaterRsvSlots) {
            DebugLogPrint("Remap: %u later-reserve SBUs asked for, at most %zu can be kept\n", target, kLaterRsvSlots);
            return false;
        }
        vRM_ForEachPosition(g, [&](u8 ch, u8 b, u8 p) {
            m.vReserveRemap[ch][b][p].push_back(RmpRecord{static_cast<u16>(k), 0xFFFF, vRM_RecordChBank(ch, b), p});
        });
        if (env.PftLines()) DebugLogPrintFile(m.pPftLog, "Pick BU:0x%04X as Later Reserve BU\n", k);
        m.wLaterRsvBU[n++] = static_cast<u16>(k);
    }
    return true;
}

void vRM_SortRemapByDefectBU(_VectorInfo& m) {
    vRM_ForEachPosition(m.env.geo, [&](u8 ch, u8 b, u8 p) {
        std::stable_sort(m.vRemap[ch][b][p].begin(), m.vRemap[ch][b][p].end(), ByDefectBU);
    });
}

// Virtual records are kept per die, and their key is a plane block number, so the result is
// ordered by SBU and then by plane.
void vRM_SortVirtRemapByDefectBU(_VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    for (u8 ch = 0; ch < g.C; ++ch)
        for (u8 b = 0; b < g.K; ++b)
            if (g.Present(ch, b))
                std::stable_sort(m.vVirtRemap[ch][b].begin(), m.vVirtRemap[ch][b].end(), ByDefectBU);
}

void vRM_SortReserveRemapByDefectBU(_VectorInfo& m) {
    vRM_ForEachPosition(m.env.geo, [&](u8 ch, u8 b, u8 p) {
        std::stable_sort(m.vReserveRemap[ch][b][p].begin(), m.vReserveRemap[ch][b][p].end(), ByDefectBU);
    });
}
