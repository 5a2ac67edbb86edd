/*
 * Measures the damage held in the model's SBU records and turns it into pass or fail answers.
 * Totals go into a 256-byte ratio record through vRM_CalcDefectRatio, and vRM_CheckEarlyRatio
 * later compares the early record's total with a criterion, so that record has to be filled
 * beforehand. The capacity and remap-amount checks work straight from the model and the counts
 * handed in. The checks share one error list but treat it differently: the early ratio empties it
 * first, the capacity check empties it only when it fails, and the remap amount adds to what is
 * there.
 */
#include "KQLib/images/V_RemapChecks.h"

#include <algorithm>
#include <cstring>

#include "KQLib/images/V_RemapRules.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_Instance.h"

namespace {

// Low byte first, so bytes 34 12 read as 0x1234. Reading byte by byte also works at odd addresses,
// which the error list needs because its records start at byte 1.
u16 Get16(const u8* p) {
    return static_cast<u16>(p[0] | (p[1] << 8));
}
void Put16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// The port's row shows these while its worker writes them: they live in the port's own record,
// under its shown-figures lock. A model without a port of the station (a test's) keeps them.
template <typename F>
void ShowOnPort(const RemapEnv& env, F&& change) {
    // The range test comes before the cast: a port of -1 would otherwise turn into port 255.
    if (env.port >= 0 && env.port < kMaxPorts) WriteShownFigures(static_cast<u8>(env.port), change);
}

// Bad blocks an SBU may have before it counts as bad. Outside partial-good mode this is 0, so a
// single bad block is enough.
u16 Threshold(const RemapEnv& env) {
    return env.set.EnPartialGood == 1 ? env.set.RmpPartialTHR : 0;
}

template <typename... A>
void Pft(const _VectorInfo& m, const char* format, A... a) {
    if (!m.env.PftLines()) return;
    // A line without values is written as it stands, never read as a format.
    if constexpr (sizeof...(a) == 0)
        DebugLogPrintFile(m.pPftLog, "%s", format);
    else
        DebugLogPrintFile(m.pPftLog, format, a...);
}

// Both ends of a 32-bit signed range: what a record field of that width can carry.
u32 ToRecord32(i64 v) {
    return static_cast<u32>(static_cast<i32>(std::clamp<i64>(v, INT32_MIN, INT32_MAX)));
}
// A negative amount is stored as 0 and 70000 as 65535, so a clamped field shows a limit and not a
// wrapped number.
u16 ToRecord16(i64 v) {
    return static_cast<u16>(std::clamp<i64>(v, 0, 0xFFFF));
}

}  // namespace

// --- records ---------------------------------------------------------------------------------

u16 DefRatioSet::SbuBadCount() const {
    return Get16(b_);
}
void DefRatioSet::SetSbuBadCount(u16 v) {
    Put16(b_, v);
}
// Bytes 2 to 5, low half first: 0x00012345 is stored as 45 23 01 00.
u32 DefRatioSet::TotalBad() const {
    return static_cast<u32>(Get16(b_ + 2)) | (static_cast<u32>(Get16(b_ + 4)) << 16);
}
void DefRatioSet::SetTotalBad(u32 v) {
    Put16(b_ + 2, static_cast<u16>(v));
    Put16(b_ + 4, static_cast<u16>(v >> 16));
}
u16 DefRatioSet::DefRatio(int ch, int bank) const {
    return Get16(b_ + (ch * kRmMaxBank + bank) * 2);
}
// Channel 0, bank 0 lands on bytes 0 and 1, where the bad-SBU count is kept. Read the totals of a
// record before writing per-die counts into it.
void DefRatioSet::SetDefRatio(int ch, int bank, u16 v) {
    Put16(b_ + (ch * kRmMaxBank + bank) * 2, v);
}

size_t ErrorInfoList::Capacity() const {
    // One byte goes to the count: 33 bytes hold one record and 4096 bytes hold 127. Without the
    // test for size 0 the subtraction would wrap and report room for 255.
    return size_ ? std::min<size_t>(255, (size_ - 1) / kErrorRecordBytes) : 0;
}

void ErrorInfoList::Clear() {
    // Only the count is reset. Old record bytes stay in the buffer until Append zeroes the slot it
    // reuses.
    if (size_) b_[0] = 0;
}

bool ErrorInfoList::Append(const ErrorRecord& r) {
    const size_t n = Count();
    if (n >= Capacity()) {
        DebugLogPrint("Remap: error list full (%zu records), record id %d dropped\n", n, r.id);
        return false;
    }
    u8* p = b_ + 1 + n * kErrorRecordBytes;
    // Byte 3 and bytes 12 to 31 have no field in ErrorRecord, so they would otherwise keep
    // whatever the buffer held before.
    std::memset(p, 0, kErrorRecordBytes);
    p[0] = r.id;
    p[1] = r.b1;
    p[2] = r.b2;
    Put16(p + 4, r.w4);
    Put16(p + 6, r.w6);
    // Unlike the 16-bit fields, this one is stored high byte first: 0x12345678 becomes 12 34 56
    // 78. Get must mirror this order.
    p[8] = static_cast<u8>(r.dw8 >> 24);
    p[9] = static_cast<u8>(r.dw8 >> 16);
    p[10] = static_cast<u8>(r.dw8 >> 8);
    p[11] = static_cast<u8>(r.dw8);
    b_[0] = static_cast<u8>(n + 1);
    return true;
}

// The index is not checked here; callers keep i below Count().
ErrorRecord ErrorInfoList::Get(size_t i) const {
    const u8* p = b_ + 1 + i * kErrorRecordBytes;
    return ErrorRecord{p[0],
                       p[1],
                       p[2],
                       Get16(p + 4),
                       Get16(p + 6),
                       (static_cast<u32>(p[8]) << 24) | (static_cast<u32>(p[9]) << 16) |
                           (static_cast<u32>(p[10]) << 8) | p[11]};
}

// --- defect ratio ----------------------------------------------------------------------------

void vRM_CalcDefectRatio(const _VectorInfo& m, DefRatioSet ratio) {
    const RemapEnv& env = m.env;
    const u16 thr = Threshold(env);
    u32 sbuBad = 0, totalBad = 0, physSbu = 0, physTotal = 0;
    for (const SuperBlockBadInfo& r : m.vSbuInfo) {
        // With a threshold of 2, SBUs having 1, 2, 3 and 5 bad blocks give 2 bad SBUs with 8 bad
        // blocks, while the physical figures are 4 SBUs and 11 blocks. If S is 100, the logged
        // ratio is 2.00%.
        if (r.wBadCount > thr) {
            ++sbuBad;
            totalBad += r.wBadCount;
        }
        ++physSbu;
        physTotal += r.wBadCount;
    }
    const float defectRatio = static_cast<float>(sbuBad) / static_cast<float>(env.geo.S);
    Pft(m, "[INFO] Total Bad : %u\n", totalBad);
    Pft(m, "[INFO] SBU Bad Count : %u\n", sbuBad);
    Pft(m, "[INFO] Physical Total Bad : %u\n", physTotal);
    Pft(m, "[INFO] Physical SBU Bad Count : %u\n", physSbu);
    Pft(m, "[INFO] AP_INIState.RmpPartialTHR : %d, wBadCountTHRD : %d\n", env.set.RmpPartialTHR, thr);
    Pft(m, "[INFO] Defect Ratio : %.2f%%\n", static_cast<double>(defectRatio * 100.0f));
    // Records are one per SBU of the normal range, so the count fits its 16-bit fields.
    const u16 count = static_cast<u16>(std::min<u32>(sbuBad, 0xFFFF));
    ShowOnPort(env, [count](_AP_Instance& a) { a.wBadSbuCnt = count; });
    ratio.SetSbuBadCount(count);
    ratio.SetTotalBad(totalBad);
}

void vRM_PrintDefectPerDie(const _VectorInfo& m, DefRatioSet ratio) {
    const RemapGeometry& g = m.env.geo;
    Pft(m, "=== [%d] Defect Per Die ===\n", m.env.port);
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            u32 lost = 0;
            for (const SuperBlockBadInfo& r : m.vSbuInfo)
                for (int p = 0; p < g.P; ++p) {
                    const u8 st = r.ucState[ch][b][p];
                    if (st != BLK_GOOD && st != BLK_REMAPPED && st != BLK_EXT_REMAPPED &&
                        st != BLK_VREMAPPED && st != BLK_TARGET_VREMAPPED && st != BLK_SPARE) {
                        ++lost;
                        // One lost plane is enough: a die counts once per SBU however many of its
                        // planes are lost there. Remapped and spare blocks do not count as lost.
                        break;
                    }
                }
            ratio.SetDefRatio(ch, b, static_cast<u16>(lost));
            Pft(m, "C:%d B:%d Bad:%u\n", ch, b, lost);
        }
}

u16 vRM_EarlyRatioCriterion(const RemapEnv& env) {
    u16 criterion = env.set.FwPerPlaneBad;
    const u16 filter = env.set.RemapFilter;
    // The setting is divided by the plane count, rounding down, for filter 0, and for filter 2
    // when the virtual remap threshold is 0. A setting of 42 with 4 planes gives 10; otherwise it
    // stays 42.
    if (filter == 0 || (filter == 2 && env.set.VirtRemapThreshold == 0))
        criterion = static_cast<u16>(criterion / env.geo.P);
    return criterion;
}

bool vRM_CheckEarlyRatio(const _VectorInfo& m, u8* ratioBuffer, ErrorInfoList& errors) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const u16 criterion = vRM_EarlyRatioCriterion(env);
    ShowOnPort(env, [criterion](_AP_Instance& a) { a.wDefRatioCriteria = criterion; });
    errors.Clear();
    DefRatioSet original(ratioBuffer);
    const DefRatioSet early(ratioBuffer + DefRatioSet::kBytes);
    // Refills the per-die counts of the original record from the model, writing over its totals.
    // The early record lies 256 bytes further on and keeps the total tested next.
    vRM_PrintDefectPerDie(m, original);

    bool passed = true;
    if (early.SbuBadCount() > criterion) {
        // C and K lie one past the last channel and bank, which tells this whole-drive record
        // apart from the per-die records below. Those can be in the list even when the result is a
        // pass, so a non-empty list does not mean failure.
        errors.Append(ErrorRecord{3, g.C, g.K, early.SbuBadCount(), criterion, 0});
        passed = false;
    }
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            const u16 dieCount = original.DefRatio(ch, b);
            if (!(env.set.DisableMptLog & 0x40))
                DebugLogPrint("pDefRatio->wDefRatio[%d][%d] =%d,u16Criteria =%d\n", ch, b, dieCount,
                              criterion);
            // A die over the criterion is reported but does not fail the drive by itself.
            if (dieCount > criterion)
                errors.Append(
                    ErrorRecord{3, static_cast<u8>(ch), static_cast<u8>(b), dieCount, criterion, 0});
        }
    if (passed) {
        Pft(m, "[INFO] EARLY RATIO IS PASS.\n");
        DebugLogPrint("[INFO] EARLY RATIO IS PASS!!\n");
    } else {
        Pft(m, "[INFO] EARLY RATIO IS OVER!!\n");
        DebugLogPrint("[INFO] EARLY RATIO IS OVER!!\n");
    }
    return passed;
}

// --- capacity --------------------------------------------------------------------------------

bool vRM_CheckCapacity(const _VectorInfo& m, const FixSlcRegion& slc, ErrorInfoList& errors) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const u16 thr = Threshold(env);
    const i64 luns = env.set.LunNumCount;
    const i64 fwNeed = env.set.FwNeedBU;
    const i64 needData = env.set.TotalNeedDataBU;
    // 4 for one plane, 2 for two, 1 for four. SBUs up to and including this number are left out of
    // the bad and partial counts, though their bad blocks still enter the physical total.
    const u32 firstCounted = 4u / g.P;

    i64 physBad = 0, badSbu = 0, partialBad = 0;
    for (const SuperBlockBadInfo& r : m.vSbuInfo) {
        physBad += r.wBadCount;
        if (r.wSbu <= firstCounted) continue;
        if (r.wBadCount > thr) {
            ++badSbu;
        } else if (r.wBadCount > 0) {
            partialBad += r.wBadCount;
            DebugLogPrint("BU:%04X Count:%d, Total:%lld\n", r.wSbu, r.wBadCount,
                          static_cast<long long>(partialBad));
        }
    }
    const i64 unavailable = (fwNeed + badSbu) * luns * g.P + partialBad;
    // An SBU over the threshold is lost whole, while one at or below it loses just its bad blocks.
    // With S 1000, 20 bad SBUs, 30 for firmware, 8 LUNs, 2 planes and 100 partial bad blocks, 950
    // * 16 - 100 = 15100 blocks remain. A need of 940 units is 15040, so this passes with 60 to
    // spare; an exact match fails.
    const i64 usable = (static_cast<i64>(g.S) - badSbu - fwNeed) * luns * g.P - partialBad;
    const i64 needed = luns * needData * g.P;
    const bool capacityMet = usable > needed;
    if (capacityMet)
        Pft(m, "[INFO] MEET CAPACITY!! (USABLE BLOCK:%lld OVER %lld BLOCK)\n", static_cast<long long>(usable),
            static_cast<long long>(usable - needed));
    else
        Pft(m, "[INFO] NOT MEET CAPACITY!! (USABLE BLOCK:%lld LACK %lld BLOCK)\n",
            static_cast<long long>(usable), static_cast<long long>(usable - needed));

    const i64 usableSlc = static_cast<i64>(g.S) - static_cast<i64>(vRM_GetMaxPlaneBad(m));
    const i64 neededSlc = static_cast<i64>(firstCounted) + env.set.QBT_Qnty + fwNeed + 45;
    const bool slcMet = usableSlc > neededSlc;
    if (slcMet)
        Pft(m, "[INFO] MEET SLC REQUIRE(USABLE:%lld NEED:%lld)\n", static_cast<long long>(usableSlc),
            static_cast<long long>(neededSlc));
    else
        Pft(m, "[INFO] NOT MEET SLC REQUIRE(USABLE:%lld NEED:%lld)\n", static_cast<long long>(usableSlc),
            static_cast<long long>(neededSlc));

    Pft(m, "[INFO] wBadCountTHRD : %d\n", thr);
    Pft(m, "[INFO] wHSPD_BLK_Qnty_Count : 0x%X\n", slc.wHSPD_BLK_Qnty_Count);
    Pft(m, "[INFO] wScanBlockUnit : 0x%X\n", slc.ScanBlockUnit);
    Pft(m, "[INFO] Total PhyBad : %lld\n", static_cast<long long>(physBad));
    Pft(m, "[INFO] Bad SBU Count : %lld\n", static_cast<long long>(badSbu));
    Pft(m, "[INFO] FW Need BU (FIX SLC + SYS BU) : %lld\n", static_cast<long long>(fwNeed));
    Pft(m, "[INFO] dwPartialBadCnt : %lld\n", static_cast<long long>(partialBad));
    Pft(m, "[INFO] dwUserUnAvaiBlk : %lld\n", static_cast<long long>(unavailable));
    Pft(m, "[INFO] Total Need Data BU : %lld\n", static_cast<long long>(needData));

    if (!capacityMet) {
        const u32 usable32 = ToRecord32(usable);
        const u32 needed32 = static_cast<u32>(std::clamp<i64>(needed, 0, UINT32_MAX));
        // Earlier records are dropped so that the list holds this failure alone. When both
        // requirements fail, capacity is the one reported. Usable blocks can be negative and are
        // split into high and low halves, so -1 is stored as FFFF FFFF.
        errors.Clear();
        errors.Append(
            ErrorRecord{3, g.C, g.K, static_cast<u16>(usable32 >> 16), static_cast<u16>(usable32), needed32});
    } else if (!slcMet) {
        errors.Clear();
        errors.Append(ErrorRecord{4, g.C, g.K, ToRecord16(usableSlc), ToRecord16(neededSlc), 0});
    }
    return capacityMet && slcMet;
}

// --- remap amount ----------------------------------------------------------------------------

bool vRM_CheckRemapAmount(const _VectorInfo& m, const RemapCountSet& counts, ErrorInfoList& errors) {
    const RemapGeometry& g = m.env.geo;
    const u32 pageBytes = g.SectorPerPage * 512u;
    bool ok = true;
    for (u8 ch = 0; ch < g.C; ++ch) {
        // Each entry takes 4 bytes: with 32 sectors a page is 16384 bytes, so 4096 entries still
        // fit and 4097 do not. The checks carry on after a failure so the log names every table
        // that is too large.
        if (vRM_CountChRemap(ch, m, counts) * 4u > pageBytes) {
            Pft(m, "[ERROR] CH:%d Remap Table Over Page Size!!\n", ch);
            ok = false;
        }
        if (vRM_CountChVirtRemap(ch, m, counts) * 4u > pageBytes) {
            Pft(m, "[ERROR] CH:%d Virtual Remap Table Over Page Size!!\n", ch);
            ok = false;
        }
    }
    const u32 valid = static_cast<u32>(counts.wValidRemap) + counts.wValidVirtRemap;
    Pft(m, "[INFO] Total Valid Remap = %u\n", valid);
    if (valid > 8192) {
        Pft(m, "[ERROR] Over 8192 Entry\n");
        ok = false;
    }
    const u32 withReserve = valid + counts.wReserveRemap;
    Pft(m, "[INFO] Total Valid + Rsvd Remap = %u\n", withReserve);
    // Reserve entries share the same limit: 8000 valid entries pass the test above, but 300
    // reserved ones bring the sum to 8300 and fail here.
    if (withReserve > 8192) {
        Pft(m, "[ERROR] Too many Reserve Remap %u\n", withReserve);
        ok = false;
    }
    // One record stands for any number of failures above; the log lines tell which they were. The
    // result stays false even if the list is full and the record is dropped.
    if (!ok) errors.Append(ErrorRecord{9, 0, 0, 0, 0, 0});
    return ok;
}
