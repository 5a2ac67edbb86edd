/*
 * Decides which plane blocks need a replacement, finds blocks that can serve as one, and keeps
 * block states, bad counts and remap records for the passes that do the remapping. The rules and
 * donor searches read ucState and wBadCount but change nothing. The state setters only mark the
 * counts as stale, so vRM_RefreshSbuBad or a recount has to run before a decision that depends on
 * wBadCount. Removing a record does not touch block states; the caller sets those itself. The
 * remaining helpers count defects and remaps per plane, die or channel for limits and the log.
 */
#include "KQLib/images/V_RemapRules.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "KQLib/log/DebugLog.h"

namespace {

// The last three SBUs of the range: with S = 1024 these are 1021, 1022 and 1023.
bool TailUnit(const RemapEnv& env, u16 sbu) {
    const u16 s = env.geo.S;
    return sbu == static_cast<u16>(s - 1) || sbu == static_cast<u16>(s - 2) || sbu == static_cast<u16>(s - 3);
}

// Rule 5 of both predicates: SBU 0 and 1 hold the loader blocks, which are never remapped.
bool LoaderRule(u8 st, u16 sbu, const _VectorInfo& m, u8 plane) {
    // Only blocks beyond both loader blocks qualify, and the comparison is strict. With 2 planes
    // and loader blocks 0 and 2, SBU 1 plane 1 is block 3 and may be remapped, while plane 0 is
    // block 2 and may not.
    const u16 blk = static_cast<u16>(sbu * m.env.geo.P + plane);
    if (st == BLK_BAD && blk > m.ucLdrBlock[0] && blk > m.ucLdrBlock[1]) {
        DebugLogPrint("Skip Ldr Block=%d,%d but remap block:%d\n", m.ucLdrBlock[0], m.ucLdrBlock[1], blk);
        return true;
    }
    return false;
}

bool IsTail24Sbu(u16 sbu) {
    return sbu == 255 || sbu == 256 || sbu == 257;
}

}  // namespace

u8 vRM_GetPlaneMask(const RemapEnv& env) {
    u8 mask = 0;
    for (int i = 0; i < env.geo.P; ++i) mask = static_cast<u8>(mask | (1u << i));
    return mask;
}

// Below 4 planes only the low four bits are translated: mask 1 becomes 0, 2 becomes 1 and 0
// becomes 2, while the high four bits are kept. Mask 0x12 thus becomes 0x11.
u8 vRM_GidToTable(const RemapEnv& env, u8 gid) {
    if (env.geo.P >= 4) return gid;
    static constexpr u8 kCode[3] = {2, 0, 1};
    const u8 low = gid & 0x0F;
    return static_cast<u8>((gid & 0xF0) | (low < 3 ? kCode[low] : 0));
}

// Undoes the low half of vRM_GidToTable and drops the high four bits: 0x11 gives 0x02. Codes above
// 2 are read as no good plane.
u8 vRM_GidFromTable(const RemapEnv& env, u8 code) {
    if (env.geo.P >= 4) return code;
    static constexpr u8 kMask[3] = {1, 2, 0};
    const u8 low = code & 0x0F;
    return low < 3 ? kMask[low] : 0;
}

void vRM_SortU16(u16* values, size_t count) {
    std::sort(values, values + count);
}

// Both bounds are exclusive. With LunNumCount 8 and 4 planes the limit is 32, so policy 1 with a
// partial threshold of 6 accepts counts 7 to 31, and policy 2 accepts 0 to 31. Other policies
// accept any count.
bool vRM_CheckSlcCriteria(const RemapEnv& env, u16 bad) {
    const u16 limit = static_cast<u16>(env.set.LunNumCount * env.geo.P);
    switch (env.set.PartialRemapPolicy) {
        case 2:
            return bad < limit;
        case 1:
            return bad > env.set.RmpPartialTHR && bad < limit;
        default:
            return true;
    }
}

// The first matching rule decides. A filter of exactly 3 demands both conditions; otherwise a set
// bit counts only if its number (bad for bit 0, thr for bit 1) is above 0, and the choice falls
// through to the next rule. Filter 1 with a bad count of 0 therefore ends at the plain rule for
// SBU 2 and up.
bool vRM_NeedRemap(u8 st, u16 sbu, u16 bad, u16 thr, const _VectorInfo& m, u8 plane) {
    const RemapEnv& env = m.env;
    const u16 filter = env.set.RemapFilter;
    const u8 bits = static_cast<u8>(filter & 0xFF);
    bool need;
    if (filter == 3)
        need = st == BLK_BAD && thr > 0 && sbu > thr && vRM_CheckSlcCriteria(env, bad);
    else if ((bits & 0x01) && bad > 0)
        need = st == BLK_BAD && vRM_CheckSlcCriteria(env, bad);
    else if ((bits & 0x02) && thr > 0)
        need = st == BLK_BAD && sbu > thr;
    else if (sbu >= 2)
        need = st == BLK_BAD;
    else
        need = LoaderRule(st, sbu, m, plane);
    // Overrides whichever rule was chosen, so with the type 24 tail the last three SBUs get no
    // plain remap.
    if (env.Type24Tail() && TailUnit(env, sbu)) return false;
    return need;
}

// Follows the same ladder as vRM_NeedRemap, but the bad count must lie below RmpPartialTHR instead
// of passing vRM_CheckSlcCriteria, so a threshold of 0 turns the first two rules off. The tail
// SBUs are not excluded here.
bool vRM_NeedVirtualRemap(u8 st, u16 sbu, u16 bad, u16 thr, const _VectorInfo& m, u8 plane) {
    const RemapEnv& env = m.env;
    const u16 filter = env.set.RemapFilter;
    const u8 bits = static_cast<u8>(filter & 0xFF);
    const u16 t = env.set.RmpPartialTHR;
    if (filter == 3) return t > 0 && bad > 0 && st == BLK_BAD && bad < t && thr > 0 && sbu > thr;
    if ((bits & 0x01) && bad > 0) return st == BLK_BAD && bad < t;
    if ((bits & 0x02) && thr > 0) return st == BLK_BAD && sbu > thr;
    // The only rule that also accepts a block already serving as a replacement; vRM_VirtualRemap
    // then marks it BLK_TARGET_VREMAPPED.
    if (sbu >= 2) return st == BLK_BAD || st == BLK_REMAP_TARGET;
    return LoaderRule(st, sbu, m, plane);
}

bool vRM_CheckRemapHashCapacity(const RemapEnv& env, u8 ch, u8 bank, u8 plane, u16 bu,
                                RemapHashCounters& counters) {
    // 0xFFFF takes no place in the hash, so it fits without being counted.
    if (bu == 0xFFFF) return true;
    const RemapGeometry& g = env.geo;
    const u32 ce = g.FwBankSet[bank % g.ucBankNum];
    u32 blk = (static_cast<u32>(bu) * g.P + plane) & 0xFFFF;
    u32 die = 0;
    if (g.SuperDie) {
        die = bu > g.U ? 1 : 0;
    } else if (g.U > 0 && bank >= g.ucBankNum) {
        // Banks from ucBankNum up belong to the second die, whose blocks are numbered after the U
        // SBUs of the first. In super-die mode the SBU number picks the die and the block number
        // stays as it is.
        blk = (blk + static_cast<u32>(g.U) * g.P) & 0xFFFF;
        die = 1;
    }
    // The key holds the low 14 block bits, then the channel from bit 14, the chip enable from bit
    // 17, the die from bit 21 and the top two block bits from bit 24. Block 601 on channel 1, chip
    // enable 2, die 0 gives 0x44259.
    u32 v = ((blk >> 14) << 24) | (die << 21) | ((((ce << 3) | ch) << 14)) | (blk & 0x3FFF);
    // Clears bit 23, which must be free because it marks the second try below.
    v &= 0x037FFFFF;
    auto hash = [](u32 key) { return (((key & 0x03FFE000) >> 13) ^ (key & 0x1FFF)) & 0x7FF; };
    const u32 h1 = hash(v);
    if (counters[h1] < kRemapHashDepth) {
        ++counters[h1];
        return true;
    }
    // Bit 23 lands on bit 10 of the hash, so the second bucket is the first with bit 10 flipped:
    // key 0x44259 hashes to 0x27B and then to 0x67B. The two tries cannot hit the same bucket.
    const u32 h2 = hash(v | 0x00800000);
    if (counters[h2] < kRemapHashDepth) {
        ++counters[h2];
        return true;
    }
    DebugLogPrint("=====================================================\n");
    DebugLogPrint("Fail: CH=%x, CE=%x, DIE=%x, BLK=%2x, Entry=%4d (%d) \n", ch, ce, die, blk, h2,
                  counters[h2]);
    return false;
}

u16 vRM_FindDonorFromEnd(u8 ch, u8 bank, u8 plane, u16 sbu, const _VectorInfo& m) {
    const bool tail = m.env.Type24Tail();
    bool flag = false;
    for (size_t i = m.vSbuInfo.size(); i-- > 0;) {
        const SuperBlockBadInfo& r = m.vSbuInfo[i];
        // Reaching the defect's own record ends the search, so only records behind it in the
        // vector can give a block.
        if (r.wSbu == sbu) return 0;
        // Once one of these SBUs has been passed, flag stays set and lifts the SBU number
        // condition for the rest of the walk.
        if (tail && IsTail24Sbu(r.wSbu)) flag = true;
        if (r.ucState[ch][bank][plane] == BLK_GOOD && (r.wSbu > 1 || (tail && flag))) return r.wSbu;
    }
    return 0;
}

u16 vRM_FindDonorSameSide(u8 ch, u8 bank, u8 plane, u16 sbu, u16 bound, const _VectorInfo& m) {
    for (size_t i = m.vSbuInfo.size(); i-- > 0;) {
        const SuperBlockBadInfo& r = m.vSbuInfo[i];
        if (r.wSbu == sbu) return 0;
        if (r.ucState[ch][bank][plane] != BLK_GOOD || r.wSbu <= 1) continue;
        // Keeps donor and defect on one side of bound, and the SBU equal to bound gives nothing.
        // With bound 100, SBU 40 takes a donor below 100, while SBU 100 or 150 takes one above
        // 100.
        if (sbu < bound ? r.wSbu < bound : r.wSbu > bound) return r.wSbu;
    }
    return 0;
}

u16 vRM_FindPartialDonor(u8 ch, u8 bank, u8 plane, u16 /*sbu*/, u16 boundarySbu, const _VectorInfo& m) {
    const bool tail = m.env.Type24Tail();
    const u16 thr = m.env.set.RmpPartialTHR;
    bool flag = false;
    for (const SuperBlockBadInfo& r : m.vSbuInfo) {
        if (r.wSbu == boundarySbu) return 0;
        if (tail && IsTail24Sbu(r.wSbu)) flag = true;
        if (r.ucState[ch][bank][plane] != BLK_GOOD) continue;
        // Takes from SBUs that are themselves below the partial threshold, so wBadCount must be
        // current. After a tail SBU has been seen, neither the count nor the SBU number matters.
        if ((r.wBadCount < thr && r.wSbu > 1) || (tail && flag)) return r.wSbu;
    }
    return 0;
}

u16 vRM_FindType24Donor(u8 ch, u8 bank, u8 plane, const _VectorInfo& m) {
    for (const SuperBlockBadInfo& r : m.vSbuInfo)
        if (r.ucState[ch][bank][plane] == BLK_GOOD && r.wSbu > 254) return r.wSbu;
    return 0;
}

// The result names a record in vExtSbuInfo, so its state has to be set with vRM_SetExtBlockState
// rather than vRM_SetBlockState.
u16 vRM_FindExtDonor(u8 ch, u8 bank, u8 plane, const _VectorInfo& m) {
    for (const SuperBlockBadInfo& r : m.vExtSbuInfo)
        if (r.ucState[ch][bank][plane] == BLK_GOOD) return r.wSbu;
    return 0;
}

int vRM_VirtualDonorPlane(const SuperBlockBadInfo& r, u8 ch, u8 bank, int planes) {
    int good = -1;
    for (int p = 0; p < planes; ++p) {
        const u8 st = r.ucState[ch][bank][p];
        // This can turn up after a good plane was found, which is why the loop runs over all
        // planes before answering: a good plane 0 beside a virtually remapped plane 1 gives -1.
        if (st == BLK_VREMAPPED || st == BLK_TARGET_VREMAPPED) return -1;
        if (st == BLK_GOOD && good < 0) good = p;
    }
    return good;
}

u16 vRM_FindVirtualDonor(u8 ch, u8 bank, u8& donorPlane, u16 sbu, const _VectorInfo& m, u16 startSbu) {
    const int planes = m.env.geo.P;
    for (size_t i = m.vSbuInfo.size(); i-- > 0;) {
        const SuperBlockBadInfo& r = m.vSbuInfo[i];
        // The SBU's own record is skipped rather than ending the search, so donors may lie on
        // either side of it in the vector.
        if (r.wSbu == sbu || r.wBadCount == 0 || r.wSbu < startSbu) continue;
        const int good = vRM_VirtualDonorPlane(r, ch, bank, planes);
        if (good < 0) continue;
        donorPlane = static_cast<u8>(good);
        return r.wSbu;
    }
    return 0;
}

// An SBU without a record is left out silently. The count is not adjusted here, only marked stale.
void vRM_SetBlockState(u8 ch, u8 bank, u8 plane, u16 sbu, u8 state, _VectorInfo& m) {
    if (SuperBlockBadInfo* r = vRM_FindSbuInfo(m, sbu)) {
        r->ucState[ch][bank][plane] = state;
        m.countsCurrent = false;
    }
}

void vRM_SetExtBlockState(u8 ch, u8 bank, u8 plane, u16 sbu, u8 state, _VectorInfo& m) {
    if (SuperBlockBadInfo* r = vRM_FindExtSbuInfo(m, sbu)) {
        r->ucState[ch][bank][plane] = state;
        m.countsCurrent = false;
    }
}

BadCounter::BadCounter(const RemapGeometry& g) : superDie_(g.SuperDie != 0) {
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            for (int p = 0; p < g.P; ++p) {
                // Flattens [ch][bank][plane] into the byte offset within ucState. Offset 13 is
                // byte 5 of word 1, so its mask bit is bit 40. Dies that are not present keep zero
                // masks and are not counted.
                const size_t i = (static_cast<size_t>(ch) * kRmMaxBank + b) * kRmMaxPlane + p;
                const u64 bit = u64{1} << (8 * (i % 8));  // the byte's lowest bit, in memory order
                all_[i / 8] |= bit;
                if (b < g.ucBankNum) lun0_[i / 8] |= bit;
            }
        }
}

namespace {

// Bit 0 of each byte of the result is set where that byte of w is 0 or 5 to 7 (a bad block's
// states); every other bit is clear.
constexpr u64 BadBytes(u64 w) {
    constexpr u64 kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr u64 kOnes = 0x0101010101010101ull;
    // Bit 7 of a byte set where the byte of v is zero; exact, no carry crosses a byte.
    const auto zeroBytes = [](u64 v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
    const u64 zero = zeroBytes(w) >> 7;
    // 5 to 7: no bit above bit 2, bit 2 set, and bit 0 or bit 1 set.
    const u64 small = zeroBytes(w & 0xF8F8F8F8F8F8F8F8ull) >> 7;
    // The shifts drag in bits of neighbouring bytes, but small has only bit 0 of a byte set, where
    // just the byte's own bit 2 can land. Byte 6 passes, having bits 2 and 1; byte 4 fails, having
    // bit 2 alone.
    const u64 fiveToSeven = small & (w >> 2) & ((w | (w >> 1)) & kOnes);
    return (zero | fiveToSeven) & kOnes;
}
// Checked at compile time: the first word covers the bytes 1 to 8, the second adds 0 and bytes
// with higher bits set, such as 0x0C and 0xFF.
static_assert(BadBytes(0x0807060504030201ull) == 0x0001010100000000ull);
static_assert(BadBytes(0xFF0C080706050400ull) == 0x0000000101010001ull);

}  // namespace

// The count is one pass without branches over a record's state bytes, eight at a time; a fuzzing
// build's coverage callbacks (one call per compared byte) would tell the fuzzer nothing here and
// make a whole-table recount many times slower.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void BadCounter::Recount(SuperBlockBadInfo& r) const {
    static_assert(BLK_BAD == 0 && BLK_REMAP_TARGET == 5 && BLK_VREMAP_TARGET == 6 && BLK_REMAP_FAILED == 7,
                  "the states that count as bad are 0 and 5 to 7");
    static_assert(std::endian::native == std::endian::little, "a word's bytes in memory order");
    const u8* st = &r.ucState[0][0][0];
    unsigned count = 0, lun0 = 0;
    for (size_t i = 0; i < kWords; ++i) {
        u64 w;
        std::memcpy(&w, st + 8 * i, sizeof w);
        const u64 bad = BadBytes(w);
        // Each bad byte contributes a single bit, so the popcount is the number of bad plane
        // blocks among the eight.
        count += static_cast<unsigned>(std::popcount(bad & all_[i]));
        lun0 += static_cast<unsigned>(std::popcount(bad & lun0_[i]));
    }
    r.wBadCount = static_cast<u16>(count);
    // Outside super-die mode the per-LUN counts are not written and keep their former values.
    if (superDie_) {
        r.wBadCountL0 = static_cast<u16>(lun0);
        r.wBadCountL1 = static_cast<u16>(count - lun0);
    }
}

// Builds the masks anew for a single record; loops over many records should share one BadCounter,
// as Recount below does.
void vRM_RecountRecord(SuperBlockBadInfo& r, const RemapGeometry& g) {
    BadCounter(g).Recount(r);
}

namespace {

void Recount(std::vector<SuperBlockBadInfo>& records, const RemapGeometry& g) {
    const BadCounter counter(g);
    for (SuperBlockBadInfo& r : records) counter.Recount(r);
}

}  // namespace

void vRM_RecountSbuBad(_VectorInfo& m) {
    Recount(m.vSbuInfo, m.env.geo);
    vRM_RecountExtSbuBad(m);
    // The flag covers both vectors, so it may be set only after both have been recounted.
    m.countsCurrent = true;
}

void vRM_RefreshSbuBad(_VectorInfo& m) {
    if (!m.countsCurrent) vRM_RecountSbuBad(m);
}

// Leaves countsCurrent alone, since vSbuInfo may still be stale.
void vRM_RecountExtSbuBad(_VectorInfo& m) {
    Recount(m.vExtSbuInfo, m.env.geo);
}

u16 vRM_GetRemapGoodBU(u8 ch, u8 bank, u8 plane, u16 defectSbu, const _VectorInfo& m) {
    for (const RmpRecord& r : m.vRemap[ch][bank][plane])
        if (r.wDefectBU == defectSbu && r.ucPlane == plane) return r.wGoodBU;
    return 0;
}

// Key and result are both plane block numbers; dividing the result by the plane count gives the
// donor's SBU.
u16 vRM_GetVirtRemapGoodBlock(u8 ch, u8 bank, u16 defectBlock, const _VectorInfo& m) {
    for (const RmpRecord& r : m.vVirtRemap[ch][bank])
        if (r.wDefectBU == defectBlock) return r.wGoodBU;
    return 0;
}

bool vRM_RemoveRemapRecord(u8 ch, u8 bank, u8 plane, u16 bu, _VectorInfo& m) {
    auto& v = m.vRemap[ch][bank][plane];
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->wDefectBU == bu && it->ucPlane == plane) {
            // The erase invalidates the iterator, so the function returns at once, having removed
            // only the first match.
            v.erase(it);
            return true;
        }
    return false;
}

bool vRM_RemoveVirtRemapRecord(u8 ch, u8 bank, u8 plane, u16 bu, _VectorInfo& m) {
    const u16 block = static_cast<u16>(bu * m.env.geo.P + plane);
    auto& v = m.vVirtRemap[ch][bank];
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->wDefectBU == block) {
            v.erase(it);
            return true;
        }
    return false;
}

void vRM_SortDefectByBU(_VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            auto& v = m.vDefect[ch][b];
            std::stable_sort(v.begin(), v.end(), [](const MptDefRecord& x, const MptDefRecord& y) {
                return x.wBlockUnit < y.wBlockUnit;
            });
        }
}

// sbu may name either end of a remap. For a record of defect 50 served by 900, both 50 and 900
// match; either way 900 is freed, newGood takes its place, and the defect stays the same.
bool vRM_SwapRemap(u8 ch, u8 bank, u8 plane, u16 sbu, u16 newGood, _VectorInfo& m) {
    for (RmpRecord& r : m.vRemap[ch][bank][plane]) {
        if (r.ucPlane != plane) continue;
        const char* tag = r.wDefectBU == sbu ? "B_RMP" : r.wGoodBU == sbu ? "R_RMP" : nullptr;
        if (!tag) continue;
        DebugLogPrint("(%s) C:%d B:%d PL:%d DB#%04X GB#%04X -> DB#%04X GB#%04X\n", tag, ch, bank, plane,
                      r.wDefectBU, r.wGoodBU, r.wDefectBU, newGood);
        // The block that served until now becomes an ordinary good block again.
        const u16 freed = r.wDefectBU == sbu ? r.wGoodBU : sbu;
        r.wGoodBU = newGood;
        // Both calls leave the bad counts stale, so a refresh is needed before they are used.
        vRM_SetBlockState(ch, bank, plane, freed, BLK_GOOD, m);
        vRM_SetBlockState(ch, bank, plane, newGood, BLK_REMAP_TARGET, m);
        return true;
    }
    return true;
}

u32 vRM_GetMaxPlaneBad(const _VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    u32 best = 0;
    int bc = 0, bb = 0, bp = 0;
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            for (int p = 0; p < g.P; ++p) {
                u32 count = 0;
                // A clear bit in bGid is a bad plane: 0x0D marks plane 1 as bad. The count comes
                // from the defect records, so remapping does not lower it.
                for (const MptDefRecord& d : m.vDefect[ch][b]) count += !(d.bGid & (1u << p));
                if (count > best) best = count, bc = ch, bb = b, bp = p;
            }
        }
    if (m.env.PftLines())
        DebugLogPrintFile(m.pPftLog, "MAX Bad C:%d B:%d PL:%d Plane Count = %u\n", bc, bb, bp, best);
    return best;
}

// Adds up the bad planes of a whole die, so with 4 planes a record with bGid 0x0C counts as 2.
// vRM_VirtualRemap derives its SBU limit from this figure.
u32 vRM_GetMaxBankBad(const _VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    u32 best = 0;
    int bc = 0, bb = 0;
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            u32 count = 0;
            for (const MptDefRecord& d : m.vDefect[ch][b])
                for (int p = 0; p < g.P; ++p) count += !(d.bGid & (1u << p));
            if (count > best) best = count, bc = ch, bb = b;
        }
    if (m.env.PftLines()) DebugLogPrintFile(m.pPftLog, "MAX Bad C:%d B:%d Count = %u\n", bc, bb, best);
    return best;
}

u32 vRM_CountChRemap(u8 ch, const _VectorInfo& m, const RemapCountSet& counts) {
    const RemapGeometry& g = m.env.geo;
    u32 n = 0;
    for (int b = 0; b < g.K; ++b)
        if (g.Present(ch, b))
            for (int p = 0; p < g.P; ++p) n += static_cast<u32>(m.vRemap[ch][b][p].size());
    const bool pft = m.env.PftLines();
    if (pft) DebugLogPrintFile(m.pPftLog, "CH:%d Valid Remap = %u\n", ch, n);
    // The log shows the real remaps first; the returned number also includes the channel's
    // reserved ones.
    n += counts.wChReserveRemap[ch];
    if (pft) DebugLogPrintFile(m.pPftLog, "CH:%d Valid + Rsvd Remap = %u\n", ch, n);
    return n;
}

u32 vRM_CountChVirtRemap(u8 ch, const _VectorInfo& m, const RemapCountSet& counts) {
    const RemapGeometry& g = m.env.geo;
    u32 n = 0;
    for (int b = 0; b < g.K; ++b)
        if (g.Present(ch, b)) n += static_cast<u32>(m.vVirtRemap[ch][b].size());
    const bool pft = m.env.PftLines();
    if (pft) DebugLogPrintFile(m.pPftLog, "CH:%d Valid V-Remap = %u\n", ch, n);
    n += counts.wChReserveVirtRemap[ch];
    if (pft) DebugLogPrintFile(m.pPftLog, "CH:%d Valid + Rsvd V-Remap = %u\n", ch, n);
    return n;
}

u16 vRM_GetMaxReserveRemapPerPlane(const _VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    i64 r = 0, v = 0;
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            for (int p = 0; p < g.P; ++p) r += static_cast<i64>(m.vRemap[ch][b][p].size());
            v += static_cast<i64>(m.vVirtRemap[ch][b].size());
        }
    // Despite the name this counts planes over all dies. In super-die mode Luns is not a factor.
    const i64 dies = g.SuperDie ? i64{g.C} * g.ucBankNum * g.P : i64{g.ucBankNum} * g.Luns * g.C * g.P;
    // More remaps than the table holds leave no reserve; the quota never goes negative.
    const i64 quota = (dies > 0 && r + v < 8064) ? (8064 - r - v) / dies : 0;
    if (m.env.PftLines()) {
        DebugLogPrintFile(m.pPftLog, "Remap Cnt = %lld, VirtRemap Cnt = %lld\n", static_cast<long long>(r),
                          static_cast<long long>(v));
        DebugLogPrintFile(m.pPftLog, "Max Reserved Remap Per Plane = %lld\n", static_cast<long long>(quota));
    }
    return static_cast<u16>(quota);
}
