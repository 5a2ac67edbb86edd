/*
 * Locates the fixed SLC region of a drive and, for partial-bad SBUs inside it, swaps bad blocks
 * for blocks of all-good SBUs. The scan half reads the bad counts in vSbuInfo and hands its
 * findings to the port record. The remap half first finds the region's end, then appends records
 * for unused all-good SBUs behind it, and last pairs them one to one with the partial-bad SBUs.
 * The two steps of the remap half share wSlcEndBU, wSlcGoodBU and vSbuInfo in the model, so the
 * end and the list must be in place before the pairing starts.
 */
#include "KQLib/images/V_RemapSlc.h"

#include <cstring>
#include <vector>

#include "KQLib/records/AP_Instance.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/images/V_RemapMaps.h"
#include "KQLib/images/V_RemapPasses.h"
#include "KQLib/images/V_RemapRules.h"

namespace {

// Per SBU number: how many vSbuInfo records of that SBU have more than `above` bad blocks.
std::vector<u32> BadRecordsBySbu(const _VectorInfo& m, u32 above) {
    std::vector<u32> n(65536, 0);
    for (const SuperBlockBadInfo& r : m.vSbuInfo)
        if (r.wBadCount > above) ++n[r.wSbu];
    return n;
}

// The first SBU of the scans that start behind the firmware's first SBUs.
u32 ScanStart(const RemapGeometry& g) {
    // One plane gives SBU 4, two planes give 2 and four planes give 1.
    return 4u / g.P;
}

constexpr size_t kSlcGoodSlots = sizeof(_VectorInfo::wSlcGoodBU) / sizeof(u16);

bool InitAllGood(_VectorInfo& m, bool insideRegion) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const u32 thr = env.set.RmpPartialTHR;
    const u32 need = vRM_FixSlcSbuCount(env);
    if (env.PftLines()) DebugLogPrintFile(m.pPftLog, "vRM_InitAllGoodBU Total Need SLC = %u \n", need);
    // A slot left at 0 means that no all-good SBU was found for it; vRM_InsertAllGoodStateMap
    // skips such slots.
    std::memset(m.wSlcGoodBU, 0, sizeof m.wSlcGoodBU);
    const u32 last = g.S - 1u;

    // End of the SLC region: the SBU after the one that completes `need` SBUs within the
    // partial-bad threshold.
    const std::vector<u32> overThr = BadRecordsBySbu(m, thr);
    u32 end = 0;
    i64 c = 0;
    for (u32 k = ScanStart(g); k < g.S; ++k) {
        // An SBU without a record over the threshold adds 1, one such record adds 0 and further
        // ones subtract. With need = 3, start 1 and one record over the threshold at SBU 2, c runs
        // 1, 1, 2, 3 over SBUs 1 to 4, so end becomes 5, an exclusive bound.
        c += 1 - static_cast<i64>(overThr[k]);
        if (c == static_cast<i64>(need)) {
            end = k + 1;
            m.wSlcEndBU = static_cast<u16>(end);
            break;
        }
    }

    const u32 dieBound = static_cast<u32>(env.set.LunNumCount) * g.P;
    u32 partial = 0;
    for (const SuperBlockBadInfo& r : m.vSbuInfo) {
        // If the end was not found, end is still 0, so the inside-region form counts nothing and
        // no SBU is given away.
        const bool counted = insideRegion ? (r.wSbu > 1 && r.wSbu < end && r.wBadCount > 0 && r.wBadCount <= thr)
                                          : (r.wSbu > 1 && r.wBadCount > thr && r.wBadCount < dieBound);
        if (!counted) continue;
        ++partial;
        DebugLogPrint("SLC BU%04X Need Remap (THR:%u)\n", r.wSbu, thr);
    }
    DebugLogPrint("vRM_Full_SLC_Region wPartialBadCount=%u, wSLC_End=0x%X, wEndBU=0x%X\n", partial, end, last);

    // One all-good SBU per partial-bad SBU, upwards from the region's end. SBUs 0 and 1 hold the
    // loader blocks and never give blocks away, also when the region's end was not found.
    std::vector<u8> hasRecord(65536, 0);
    for (const SuperBlockBadInfo& r : m.vSbuInfo) hasRecord[r.wSbu] = 1;
    u32 added = 0;
    // Stops before the last SBU, S - 1, which is therefore never given away. Running out of
    // candidates is no failure: the remaining slots stay 0.
    for (u32 k = end < 2 ? 2 : end; k < last; ++k) {
        if ((added == partial && partial > 0) || partial == 0) {
            DebugLogPrint("EXIT. wCount=%u, wPartialBadCount=%u\n", added, partial);
            break;
        }
        // Having a record is enough to rule an SBU out, whatever its bad count.
        if (hasRecord[k]) continue;
        if (added >= kSlcGoodSlots) {
            DebugLogPrint("Remap: more than %zu all-good SBUs needed for the SLC region (%u partial-bad SBUs)\n",
                          kSlcGoodSlots, partial);
            return false;
        }
        SuperBlockBadInfo r{};
        r.wSbu = static_cast<u16>(k);
        std::memset(r.ucState, BLK_GOOD, sizeof r.ucState);
        // Records go to the back, which breaks the order by SBU number; vRM_InsertAllGoodStateMap
        // therefore sorts again after this step.
        m.vSbuInfo.push_back(r);
        m.wSlcGoodBU[added++] = static_cast<u16>(k);
        if (env.PftLines()) DebugLogPrintFile(m.pPftLog, "Add All Good BU:0x%04X for SLC region.\n", k);
    }
    return true;
}

}  // namespace

// A port outside 0 to kMaxPorts - 1 is ignored without a log line.
void vRM_StoreFixSlcRegion(int port, const FixSlcRegion& slc) {
    if (port < 0 || port >= kMaxPorts) return;
    _AP_Instance& inst = AP_Instance[port];
    inst.wScanBlockUnit = slc.ScanBlockUnit;
    inst.wFwLogBU = slc.wFwLogBU;
    inst.wBadCount = slc.BadCount;
    inst.wTotalGoodBU = slc.TotalGoodBU;
    inst.wHSPD_BLK_Qnty_Count = slc.wHSPD_BLK_Qnty_Count;
    inst.FixHSPD_BadBlkNum = slc.FixHSPD_BadBlkNum;
}

u32 vRM_FixSlcSbuCount(const RemapEnv& env) {
    return static_cast<u32>(env.set.HspdSbuCount) + env.set.FWblkQnty;
}

namespace {

bool ScanFixSlcRegion(_VectorInfo& m, FixSlcRegion& out) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const u32 need = vRM_FixSlcSbuCount(env);
    const u32 qbt = env.set.QBT_Qnty;
    const u32 fwLog = env.set.FwLogBlkUnitQnty;
    out = FixSlcRegion{};
    const std::vector<u32> bad = BadRecordsBySbu(m, 0);

    // Scan start: the SBU after the QBT and firmware-log SBUs, counting clean SBUs only.
    bool reached = false;
    u32 n = 0;
    for (u32 k = ScanStart(g); k < g.S; ++k) {
        if (bad[k] == 0) {
            ++n;
            if (fwLog > 0 && n == fwLog) out.wFwLogBU = static_cast<u16>(k);
        }
        // Stops at the clean SBU after the first qbt + fwLog clean ones. With both set to 2, start
        // 1 and SBU 3 bad, the clean SBUs are 1, 2, 4, 5, 6: wFwLogBU becomes 2 and ScanBlockUnit
        // 6.
        if (n > qbt + fwLog) {
            out.ScanBlockUnit = static_cast<u16>(k);
            reached = true;
            break;
        }
    }
    if (!reached) {
        DebugLogPrint("Remap: only %u clean SBUs, the fixed SLC region needs more than %u (QBT %u + FW log %u)\n", n,
                      qbt + fwLog, qbt, fwLog);
        return false;
    }

    u32 badRecords = 0;
    for (const SuperBlockBadInfo& r : m.vSbuInfo) badRecords += r.wBadCount > 0;
    out.BadCount = static_cast<u16>(badRecords);
    // Clamped at 0 because several records may share an SBU and the unsigned difference would
    // otherwise wrap.
    out.TotalGoodBU = static_cast<u16>(g.S > badRecords ? g.S - badRecords : 0);

    i64 c = 0;
    for (u32 k = 1; k < g.S; ++k) {
        // Same balance as in InitAllGood, but starting at SBU 1, counting any bad block, and
        // storing the completing SBU itself rather than the one after it. With need = 3 and SBU 2
        // bad once, the result is 4.
        c += 1 - static_cast<i64>(bad[k]);
        if (c == static_cast<i64>(need)) {
            out.wHSPD_BLK_Qnty_Count = static_cast<u16>(k);
            break;
        }
    }

    DebugLogPrint("Scan fix bad from 0x%x to 0x%x\n", out.ScanBlockUnit, need);
    u32 f = 0;
    // Counts records, not SBUs, so an SBU with two bad records adds 2. The bound is the SBU number
    // need, not the region end found above.
    for (u32 k = out.ScanBlockUnit; k < need && k < 65536; ++k)
        for (u32 i = 0; i < bad[k]; ++i) DebugLogPrint("wCurBU=%u wFixSLCRegion_BadCount=%u\n", k, ++f);
    out.FixHSPD_BadBlkNum = static_cast<u16>(f);

    if (env.PftLines()) {
        DebugLogPrintFile(m.pPftLog, "ScanBlockUnit %d\n", out.ScanBlockUnit);
        DebugLogPrintFile(m.pPftLog, "BadCount is %d\n", out.BadCount);
        DebugLogPrintFile(m.pPftLog, "TotalGoodBU is %d\n", out.TotalGoodBU);
        DebugLogPrintFile(m.pPftLog, "wHSPD_BLK_Qnty_Count is %d\n", out.wHSPD_BLK_Qnty_Count);
        DebugLogPrintFile(m.pPftLog, "FixHSPD_BadBlkNum is %d\n", out.FixHSPD_BadBlkNum);
        DebugLogPrintFile(m.pPftLog, "wHSPDCFixRation %d\n", env.set.HspdSbuCount);
        DebugLogPrintFile(m.pPftLog, "wFW_BLKQnty %d\n", env.set.FWblkQnty);
    }
    return true;
}

}  // namespace

bool vRM_ScanFixSLCRegion(_VectorInfo& m, FixSlcRegion& out) {
    const bool ok = ScanFixSlcRegion(m, out);
    // Stored even after a failed scan, so that the port record does not keep values of an earlier
    // drive.
    vRM_StoreFixSlcRegion(m.env.port, out);
    return ok;
}

bool vRM_InitAllGoodBU(_VectorInfo& m) {
    return InitAllGood(m, false);
}

bool vRM_InitAllGoodBU2(_VectorInfo& m) {
    return InitAllGood(m, true);
}

// Pairs the n-th partial-bad SBU of the region with the n-th entry of wSlcGoodBU and remaps its
// bad blocks there, in the same channel, bank and plane. Block states, remap lists and hash
// counters change together, and a false return can leave part of that work done.
bool vRM_InsertAllGoodStateMap(_VectorInfo& m, RemapHashCounters& counters) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    vRM_SortSbuByNumber(m);
    if (!vRM_InitAllGoodBU2(m)) return false;
    vRM_SortSbuByNumber(m);
    vRM_RecountSbuBad(m);

    const u32 end = m.wSlcEndBU;
    const u32 thr = env.set.RmpPartialTHR;
    size_t i = 0;
    // The loop holds references into vSbuInfo, so nothing called inside it may add records or
    // reorder them.
    for (SuperBlockBadInfo& x : m.vSbuInfo) {
        // Must stay the same test as the inside-region count in InitAllGood, or the number of SBUs
        // here would no longer match the good SBUs reserved for them.
        if (!(x.wSbu > 1 && x.wSbu < end && x.wBadCount > 0 && x.wBadCount <= thr)) continue;
        if (i >= kSlcGoodSlots) {
            DebugLogPrint("Remap: more than %zu partial-bad SBUs in the SLC region\n", kSlcGoodSlots);
            return false;
        }
        const u16 good = m.wSlcGoodBU[i++];
        DebugLogPrint("Replace SLC BU:%04X By wCurGoodBU:%04X (THR:%u)\n", x.wSbu, good, thr);
        if (good == 0) continue;
        for (u8 ch = 0; ch < g.C; ++ch)
            for (u8 b = 0; b < g.K; ++b) {
                if (!g.Present(ch, b)) continue;
                for (u8 p = 0; p < g.P; ++p) {
                    const u8 st = x.ucState[ch][b][p];
                    if (st == BLK_BAD) {
                        // Must come before the remap is recorded: a refused block gets no record
                        // and takes nothing from the good SBU, while the other blocks of x go on.
                        if (!vRM_CheckRemapHashCapacity(env, ch, b, p, vRM_HashBU(env, b, x.wSbu), counters)) {
                            x.ucState[ch][b][p] = BLK_REMAP_FAILED;
                            continue;
                        }
                        // The remap record, the state of the bad block and the state of the block
                        // that replaces it describe one fact and have to change together.
                        m.vRemap[ch][b][p].push_back(RmpRecord{good, x.wSbu, vRM_RecordChBank(ch, b), p});
                        x.ucState[ch][b][p] = BLK_REMAPPED;
                        vRM_SetBlockState(ch, b, p, good, BLK_REMAP_TARGET, m);
                        DebugLogPrint("(N_RMP)DB#%04X GB#%04X C:%d B:%d PL:%d\n", x.wSbu, good, ch, b, p);
                    } else if (st == BLK_REMAP_TARGET) {
                        // x gave this block to another SBU: that remap moves to the all-good SBU.
                        vRM_SwapRemap(ch, b, p, x.wSbu, good, m);
                    }
                }
            }
    }
    // The loop changed block states, so the bad counts taken before it no longer describe them.
    vRM_RecountSbuBad(m);
    vRM_SortDefectByBU(m);
    if (env.PftLines()) DebugLogPrintFile(m.pPftLog, "\n===[%d] Insert All Good State Map===\n", env.port);
    vRM_PrintBlockStateMap(m);
    return true;
}
