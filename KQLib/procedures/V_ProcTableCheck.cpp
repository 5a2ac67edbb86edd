/*
 * Cross-checks a drive's defect, remap and early-bad tables and returns 1 for a pass or 0 with a
 * failure code in the caller's buffer. The tables are first read into the port's buffers, then the
 * firmware's own bad-block lists are counted by kind. The defect table next creates one state map
 * per block unit (SBU), the remap tables overwrite states in those maps, and the early-bad table
 * fills a list. The unusable planes are then recounted and compared with that list. This order
 * matters, because remap entries change only SBUs that the defect pass has already listed.
 */
#include "KQLib/procedures/V_ProcTableCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <span>

#include "KQLib/access/SysParamParse.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/images/SysParamPage.h"
#include "KQLib/images/V_RemapTables.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcReadBack.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"

namespace {

// Failure paths zero this many bytes of the caller's buffer, so the buffer must never be smaller.
constexpr u32 kBufferBytes = kSysReadPageBytes;
constexpr u8 kStateBad = BLK_BAD;
constexpr u8 kStateGood = BLK_GOOD;
constexpr u8 kStateRemapped = BLK_REMAPPED;
constexpr u8 kStateReplacement = BLK_REMAP_TARGET;
// The remap table replaces this plane block although the defect table does not call it bad;
// CountsUnusable does not count the state.
constexpr u8 kStateRemappedUnlisted = 10;
// When this bit is set in DisableMptLog, the per-entry lines are left out; the summary lines are
// still logged.
constexpr u16 kPerEntryLogBit = 0x4;
// Bits of CheckTableFunBit, tested separately, so a value of 3 runs both checks.
constexpr int kChecksEarlySync = 0x1;
constexpr int kChecksReserve = 0x2;
constexpr size_t kRawDumpBytes = 65536;

u16 Rd16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}
u64 Rd64(const u8* p) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
void Wr32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

bool PerEntryLog() {
    return !(AP_INIState.DisableMptLog & kPerEntryLogBit);
}

// The drive's geometry as its parameter page gave it, bounded by what the model holds.
struct CheckGeometry {
    u32 channels = 0;
    // Banks times LUNs, so a bank index here runs over every LUN.
    u32 banks = 0;
    u32 planes = 0;
    // Block units per plane; 0 when the plane count is 0, which makes VP_BuildSbuInfo drop every
    // record.
    u32 sbus = 0;
    u32 pageBytes = 0;
};

CheckGeometry GeometryOf(u8 port) {
    const _PortSysRecords& r = PortSysRecords[port];
    CheckGeometry g;
    g.pageBytes = static_cast<u32>(AP_Flash.ucSectorPerPage) * 512u;
    // The minimums keep later loops inside the fixed [channel][bank][plane] arrays of the model.
    g.channels = std::min<u32>(r.FlashSet.ucChannel, kRmMaxCh);
    // Every table page of every channel must lie inside its 128 KB read-back buffer.
    if (g.pageBytes && g.channels * g.pageBytes > kBufferBytes) g.channels = kBufferBytes / g.pageBytes;
    // A LUN count of 0 is taken as one LUN; otherwise the product below would be 0 and no bank
    // would be visited.
    const u32 luns = r.FlashSet.ucLunNum ? r.FlashSet.ucLunNum : 1u;
    g.banks = std::min<u32>(static_cast<u32>(r.FlashSet.ucBankNum) * luns, kRmMaxBank);
    g.planes = std::min<u32>(r.FlashSet.ucPlanes, kRmMaxPlane);
    g.sbus = g.planes ? r.FlashSet.wBlocks / g.planes : 0;
    return g;
}

// Channel c's page of a read-back buffer when it carries the table's signature; empty otherwise.
std::span<const u8> TablePage(const u8* buffer, const CheckGeometry& g, u32 c, u8 type) {
    // An empty span has size 0, so the callers' loops end at once and this channel adds nothing to
    // the model.
    if (!buffer || !g.pageBytes) return {};
    const std::span<const u8> page(buffer + c * g.pageBytes, g.pageBytes);
    if (!vRM_HasTableSignature(page, type)) {
        DebugLogPrint("Table check: channel %u page without its signature (type %d) skipped\n", c, type);
        return {};
    }
    return page;
}

// Walks the pairs of a remap page: fn(bank, plane, first word, second word) for every pair that is
// not a marker. Stops at the end marker or the page's end.
void WalkRemapPage(std::span<const u8> page, const std::function<void(u32, u32, u16, u16)>& fn) {
    // Bank and plane hold until the next marker changes them; a bank marker leaves the plane as it
    // was.
    u32 bank = 0, plane = 0;
    for (size_t at = kTableSigBytes; at + 4 <= page.size(); at += 4) {
        const u16 w1 = Rd16(&page[at]), w2 = Rd16(&page[at + 2]);
        if (w1 == RMP_MARK_END) return;
        if (w1 == RMP_MARK_BANK) {
            bank = w2;
        } else if (w1 == RMP_MARK_PLANE) {
            plane = w2;
        } else if (w1 != RMP_MARK_DIE) {
            fn(bank, plane, w1, w2);
        }
    }
}

// The virtual-remap page: pairs of plane-block numbers (SBU x planes + plane) after the
// signature; VRMP_MARK_BANK sets the bank (0 at the start), VRMP_MARK_END ends the page.
void WalkVirtRemapPage(std::span<const u8> page, const std::function<void(u32, u16, u16)>& fn) {
    u32 bank = 0;
    for (size_t at = kTableSigBytes; at + 4 <= page.size(); at += 4) {
        const u16 w1 = Rd16(&page[at]), w2 = Rd16(&page[at + 2]);
        if (w1 == VRMP_MARK_END) return;
        if (w1 == VRMP_MARK_BANK)
            bank = w2;
        else
            fn(bank, w1, w2);
    }
}

bool InEarly(const _UtilityVectorInfo& m, u16 sbu) {
    return std::find(m.vEarlyBad.begin(), m.vEarlyBad.end(), sbu) != m.vEarlyBad.end();
}

// States that still make a plane block unusable after the remap passes have overwritten the
// original ones.
bool CountsUnusable(u8 state) {
    return state == 0 || state == 5 || state == 6 || state == 7 || state == 9;
}

void StoreCode(u8* buffer, u32 code) {
    Wr32(buffer, code);
}

}  // namespace

// A set bit in goodPlanes marks a good plane, so 0 records the whole block unit as bad on this
// die. A channel or bank beyond the model is dropped without a log line.
void VP_AddDefectRecord(_UtilityVectorInfo& m, u8 ch, u8 bank, u16 sbu, u8 goodPlanes) {
    if (ch >= kRmMaxCh || bank >= kRmMaxBank) return;
    m.vDefect[ch][bank].push_back({sbu, goodPlanes, static_cast<u8>(ch * 64 + bank), 0});
}

bool VP_IsDefectPlane(u8 ch, u8 bank, u8 plane, u16 sbu, const _UtilityVectorInfo& m) {
    if (ch >= kRmMaxCh || bank >= kRmMaxBank) return false;
    // Several records may name the same SBU; one with the plane's bit clear is enough. With bGid
    // 0x1, plane 0 is not reported and plane 1 is.
    for (const MptDefRecord& r : m.vDefect[ch][bank])
        if (r.wBlockUnit == sbu && !(r.bGid >> plane & 1)) return true;
    return false;
}

void VP_AddEarlyBadBU(_UtilityVectorInfo& m, u16 sbu) {
    if (!InEarly(m, sbu)) m.vEarlyBad.push_back(sbu);
}

// Appends to vSbuInfo without looking for SBUs already there, so the list must be empty first:
// VP_SetSbuState would update only the first of two entries.
void VP_BuildSbuInfo(u8 port, _UtilityVectorInfo& m) {
    const CheckGeometry g = GeometryOf(port);
    // One pass over the records, grouped by block unit; the result is the per-SBU scan's.
    std::map<u16, SuperBlockBadInfo> bySbu;
    for (u32 c = 0; c < g.channels; ++c) {
        for (u32 b = 0; b < g.banks; ++b) {
            for (const MptDefRecord& r : m.vDefect[c][b]) {
                if (r.wBlockUnit >= g.sbus) continue;
                auto [it, fresh] = bySbu.try_emplace(r.wBlockUnit);
                SuperBlockBadInfo& info = it->second;
                if (fresh) {
                    info = {};
                    info.wSbu = r.wBlockUnit;
                    // Planes that no record names stay good; only clear bits below turn them bad.
                    std::memset(info.ucState, kStateGood, sizeof info.ucState);
                }
                for (u32 p = 0; p < g.planes; ++p) {
                    if (r.bGid >> p & 1) continue;
                    info.ucState[c][b][p] = kStateBad;
                    // Counts per record, so two records for the same plane count twice;
                    // VP_CountSbuBad later replaces this with a count taken from the states.
                    ++info.wBadCount;
                }
            }
        }
    }
    for (auto& [sbu, info] : bySbu) m.vSbuInfo.push_back(info);
}

void VP_SortSbuInfo(_UtilityVectorInfo& m) {
    std::stable_sort(m.vSbuInfo.begin(), m.vSbuInfo.end(),
                     [](const SuperBlockBadInfo& a, const SuperBlockBadInfo& b) { return a.wSbu < b.wSbu; });
}

// Changes an SBU that is already listed and ignores any other, so a remap entry for an SBU without
// a defect record leaves no trace.
void VP_SetSbuState(_UtilityVectorInfo& m, u8 ch, u8 bank, u8 plane, u16 sbu, u8 state) {
    if (ch >= kRmMaxCh || bank >= kRmMaxBank || plane >= kRmMaxPlane) return;
    for (SuperBlockBadInfo& info : m.vSbuInfo) {
        if (info.wSbu != sbu) continue;
        info.ucState[ch][bank][plane] = state;
        return;
    }
}

// Must run after the remap passes: a bad plane that they marked as replaced is judged by its new
// state. For example, an SBU with three bad planes keeps only those whose state still counts as
// unusable.
void VP_CountSbuBad(u8 port, _UtilityVectorInfo& m) {
    const CheckGeometry g = GeometryOf(port);
    for (SuperBlockBadInfo& info : m.vSbuInfo) {
        u16 n = 0;
        for (u32 c = 0; c < g.channels; ++c)
            for (u32 b = 0; b < g.banks; ++b)
                for (u32 p = 0; p < g.planes; ++p)
                    if (CountsUnusable(info.ucState[c][b][p])) ++n;
        info.wBadCount = n;
    }
}

// Leaves vEarlyBad alone; a caller that wants it empty clears it separately.
void VP_ClearUtilityVectorInfo(_UtilityVectorInfo& m) {
    for (auto& ch : m.vDefect)
        for (auto& bank : ch) bank.clear();
    m.vSbuInfo.clear();
}

// Adds to counts without resetting them, and returns false at the first bank whose read fails,
// with the earlier banks already counted.
bool VP_FwBadProcess(u8 port, u8* buffer128k, FwBadCounts& counts, _UtilityVectorInfo& m) {
    const CheckGeometry g = GeometryOf(port);
    // Every bank of every LUN is asked; a die whose bit lies past the 64-bit mask has none.
    for (u32 b = 0; b < g.banks; ++b) {
        // Without this, bytes of the previous bank's reply could be taken for this bank's records.
        std::memset(buffer128k, 0, kBufferBytes);
        const VcResult r =
            VC_SYS_GetBadBlockTable(port, buffer128k, kFwBadTableSectors, 0, static_cast<u8>(b), 0);
        char name[32];
        std::snprintf(name, sizeof name, "2T_SB_%2.2d.raw", static_cast<int>(b));
        DumpRawFile(name, buffer128k, kFwBadTableBytes);
        const u32 stated = Rd16(buffer128k);
        DebugLogPrint("Command:%d, Bad Count:%d\n", static_cast<int>(r), static_cast<int>(stated));
        if (r != VC_RESULT_DONE) return false;
        // The stated count comes from the drive; the cap keeps the record loop within what one
        // reply can hold.
        const u32 records = std::min(stated, kFwBadMaxRecords);
        if (records < stated)
            DebugLogPrint("Bank %u: the bad-block table states %u records, its reply holds %u\n", b, stated,
                          records);
        for (u32 k = 0; k < records; ++k) {
            // The reply starts with a 16-bit count, and records begin at byte 4. Within a record,
            // bytes 0-1 hold the SBU, byte 2 the kind and bytes 4-11 the die mask.
            const u8* rec = buffer128k + 4 + k * kFwBadRecordBytes;
            const u16 sbu = Rd16(rec);
            const u8 kind = rec[2];
            const u64 dies = Rd64(rec + 4);
            if (PerEntryLog()) DebugLogPrint("(%02d)U#%04X\n", static_cast<int>(k), sbu);
            if (sbu > kFwBadMaxSbu || dies == 0) continue;
            for (u32 c = 0; c < g.channels; ++c) {
                // Dies are numbered bank by bank: with 4 channels, channel 1 of bank 2 is bit 2 x
                // 4 + 1 = 9.
                const u32 bit = b * g.channels + c;
                if (bit >= 64 || !(dies >> bit & 1)) continue;
                VP_AddDefectRecord(m, static_cast<u8>(c), static_cast<u8>(b), sbu, 0);
                // Counts once per die, not per record, so a kind 6 record with three die bits in
                // this bank adds 3 to dw[1]. The caller logs dw[1] to dw[4] as EF, PF, UNC and
                // ECC.
                switch (kind) {
                    case 6:
                        ++counts.dw[1];
                        break;
                    case 5:
                    case 7:
                        ++counts.dw[2];
                        break;
                    case 4:
                    case 8:
                        ++counts.dw[3];
                        break;
                    case 3:
                        ++counts.dw[4];
                        break;
                    default:
                        break;
                }
            }
        }
    }
    DebugLogPrint("==END FW BAD PROCESS==\n");
    // Only the counts outlive this call; the model is emptied so that VP_DefectTblProcess builds
    // its SBU list from the defect table alone.
    VP_ClearUtilityVectorInfo(m);
    return true;
}

void VP_DefectTblProcess(u8 port, _UtilityVectorInfo& m) {
    const CheckGeometry g = GeometryOf(port);
    const u8* buffer = AP_Instance[port].pDefectTable;
    if (buffer) DumpRawFile("defect.raw", buffer, kRawDumpBytes);
    for (u32 c = 0; c < g.channels; ++c) {
        const std::span<const u8> page = TablePage(buffer, g, c, TBL_DEFECT);
        // Each channel's page starts at bank 0 until a bank marker, whose third byte gives the new
        // bank.
        u32 bank = 0;
        for (size_t at = kTableSigBytes; at + 4 <= page.size(); at += 4) {
            const u16 word = Rd16(&page[at]);
            const u8 planeByte = page[at + 2];
            if (word == DEF_MARK_END) break;
            if (word == DEF_MARK_BANK) {
                bank = planeByte;
                continue;
            }
            const u8 n = planeByte & 0x0F;
            u8 mask = 0;
            // The mask has a bit for each good plane. With 2 planes the low nibble names the one
            // good plane: 0 gives 0x1 (plane 1 bad), 1 gives 0x2 (plane 0 bad), and other values
            // mean both are bad. With 4 planes the nibble is the mask itself, so 0xE means plane 0
            // is bad. Entries for other plane counts are skipped.
            if (g.planes == 2)
                mask = n == 0 ? 0x1 : n == 1 ? 0x2 : 0x0;
            else if (g.planes == 4)
                mask = n;
            else
                continue;
            if (bank >= kRmMaxBank) {
                DebugLogPrint("Defect table: channel %u bank %u cannot be held; entry %04X skipped\n", c,
                              bank, word);
                continue;
            }
            VP_AddDefectRecord(m, static_cast<u8>(c), static_cast<u8>(bank), word, mask);
        }
    }
    VP_BuildSbuInfo(port, m);
    VP_SortSbuInfo(m);
    DebugLogPrint("==END DEFECT TBL PROCESS==\n");
}

// Needs the defect records and SBU list from VP_DefectTblProcess. In each pair the first word is
// the block given up and the second its replacement.
void VP_RemapTblProcess(u8 port, _UtilityVectorInfo& m) {
    const CheckGeometry g = GeometryOf(port);
    const u8* buffer = AP_Instance[port].pRemapTable;
    for (u32 c = 0; c < g.channels; ++c) {
        const auto ch = static_cast<u8>(c);
        WalkRemapPage(TablePage(buffer, g, c, TBL_REMAP), [&](u32 bank, u32 plane, u16 d, u16 r) {
            // These first words are marks rather than block numbers, so they must not reach
            // VP_SetSbuState; VP_CheckReservedRemap looks at the RMP_SKIP_RESERVE pairs.
            if (d == RMP_SKIP_RESERVE || d == RMP_SKIP_OTHER || d == RMP_LATER_BAD) return;
            if (bank >= kRmMaxBank || plane >= kRmMaxPlane) return;
            const auto b = static_cast<u8>(bank), p = static_cast<u8>(plane);
            VP_SetSbuState(m, ch, b, p, d,
                           VP_IsDefectPlane(ch, b, p, d, m) ? kStateRemapped : kStateRemappedUnlisted);
            VP_SetSbuState(m, ch, b, p, r, kStateReplacement);
        });
    }
    // A virtual plane's missing plane blocks, bad ones and those it gave to the remap table, come
    // from the virtual-remap table: replaced there, they are usable again. Without this pass every
    // drive whose tables hold a virtual plane would fail the early-bad sync check.
    const u8* virt = AP_Instance[port].pVRemapTable;
    // The plane test guards the divisions below against a plane count of 0.
    for (u32 c = 0; c < g.channels && g.planes; ++c) {
        const auto ch = static_cast<u8>(c);
        WalkVirtRemapPage(TablePage(virt, g, c, TBL_VIRT_REMAP), [&](u32 bank, u16 d, u16 r) {
            if (d == RMP_SKIP_RESERVE || bank >= kRmMaxBank) return;
            const auto b = static_cast<u8>(bank);
            // Splits a plane-block number: with 4 planes, 291 is SBU 72, plane 3, since 72 x 4 + 3
            // = 291.
            VP_SetSbuState(m, ch, b, static_cast<u8>(d % g.planes), static_cast<u16>(d / g.planes),
                           kStateRemapped);
            VP_SetSbuState(m, ch, b, static_cast<u8>(r % g.planes), static_cast<u16>(r / g.planes),
                           kStateReplacement);
        });
    }
    DebugLogPrint("==END REMAP TBL PROCESS==\n");
}

void VP_EarlyBadTblProcess(u8 port, _UtilityVectorInfo& m) {
    const CheckGeometry g = GeometryOf(port);
    const u8* buffer = AP_Instance[port].pEarlyTable;
    if (buffer) DumpRawFile("early.raw", buffer, kRawDumpBytes);
    for (u32 c = 0; c < g.channels; ++c) {
        const std::span<const u8> page = TablePage(buffer, g, c, TBL_EARLY);
        for (size_t at = kTableSigBytes; at + 2 <= page.size(); at += 2) {
            const u16 word = Rd16(&page[at]);
            // Markers are recognised by their high byte alone. Bank markers are passed over
            // because the list holds SBUs for the whole drive, and VP_AddEarlyBadBU drops an SBU
            // that another channel or bank has already given.
            if ((word >> 8) == (EARLY_MARK_END >> 8)) break;
            if ((word >> 8) == (EARLY_MARK_BANK >> 8)) continue;
            VP_AddEarlyBadBU(m, word);
        }
    }
    if (PerEntryLog()) {
        DebugLogPrintRaw("[EARLY BAD]\n");
        for (u16 sbu : m.vEarlyBad) DebugLogPrintRaw("U#%04X\n", sbu);
    }
    DebugLogPrint("==END EARLY BAD TBL PROCESS==\n");
}

bool VP_CheckEarlyBadSync(u8 /*port*/, _UtilityVectorInfo& m, u16* missing) {
    // The number of unusable planes an SBU may have without being in the early-bad list. With
    // partial good on and a threshold of 2, an SBU with 2 passes and one with 3 must be listed;
    // with it off, a single one is enough.
    const u32 threshold = AP_INIState.EnPartialGood ? (AP_INIState.RmpPartialTHR & 0xFF) : 0u;
    for (const SuperBlockBadInfo& info : m.vSbuInfo) {
        if (info.wBadCount <= threshold || InEarly(m, info.wSbu)) continue;
        if (PerEntryLog()) DebugLogPrintRaw("Early Bad Not Sync!!(BU:%04X)\n", info.wSbu);
        // The search stops at the first mismatch, which is the lowest such SBU because the list
        // was sorted.
        if (missing) *missing = info.wSbu;
        return false;
    }
    return true;
}

u8 VP_CheckReservedRemap(u8 port, _UtilityVectorInfo& m) {
    const CheckGeometry g = GeometryOf(port);
    const u8* buffer = AP_Instance[port].pRemapTable;
    u8 result = 1;
    int errors = 0;
    for (u32 c = 0; c < g.channels; ++c) {
        WalkRemapPage(TablePage(buffer, g, c, TBL_REMAP), [&](u32 bank, u32 plane, u16 d, u16 s) {
            // Only pairs marked RMP_SKIP_RESERVE matter here; their second word is the block that
            // must be in the early-bad list, unless it is the same mark.
            if (d != RMP_SKIP_RESERVE || s == RMP_SKIP_RESERVE || InEarly(m, s)) return;
            DebugLogPrint("C:%d B:%d P:%X BU:%04X is not in early tbl\n", static_cast<int>(c),
                          static_cast<int>(bank), plane, s);
            // The walk goes on after an error, so the log names every missing block and the count
            // is complete.
            ++errors;
            result = 0;
        });
    }
    DebugLogPrint("==END REMAP TBL PROCESS==\n");
    DebugLogPrint("Reserved Rmp ERR CNT = %d\n", errors);
    return result;
}

u8 VP_PROC_CheckTableFun(u8 port, u8* buffer128k, FwBadCounts& counts) {
    const bool tablesRead = VP_SysGetTable(port, buffer128k);
    const u8* info = PortSysRecords[port].FwSet.ucFwInfo;
    // A drive whose firmware info lacks the six-character controller name passes unchecked, even
    // when its tables could not be read.
    if (std::memcmp(info + kFwInfoControllerPos, kControllerName, 6) != 0) return 1;
    // The checks never run on what the buffers held before this drive.
    if (!tablesRead) {
        std::memset(buffer128k, 0, kBufferBytes);
        StoreCode(buffer128k, kCheckTablesReadFail);
        return 0;
    }
    _UtilityVectorInfo m;
    if (!VP_FwBadProcess(port, buffer128k, counts, m)) {
        std::memset(buffer128k, 0, kBufferBytes);
        StoreCode(buffer128k, kCheckTablesBadTableFail);
        return 0;
    }
    DebugLogPrint("EF CNT:%d\n", static_cast<int>(counts.dw[1]));
    DebugLogPrint("PF CNT:%d\n", static_cast<int>(counts.dw[2]));
    DebugLogPrint("UNC CNT:%d\n", static_cast<int>(counts.dw[3]));
    DebugLogPrint("ECC CNT:%d\n", static_cast<int>(counts.dw[4]));
    const int checks = AP_INIState.CheckTableFunBit;
    // With no check selected the drive passes here, but the bad-block counts have already been
    // gathered and logged for the caller.
    if (!checks) return 1;
    VP_DefectTblProcess(port, m);
    VP_RemapTblProcess(port, m);
    VP_EarlyBadTblProcess(port, m);
    VP_CountSbuBad(port, m);
    u32 failure = 0;
    u16 missing = 0;
    if (checks & kChecksEarlySync) {
        const bool sync = VP_CheckEarlyBadSync(port, m, &missing);
        DebugLogPrint("Check Early Table Result:%d\n", sync ? 1 : 0);
        if (!sync) failure = kCheckTablesEarlyNotSync;
    }
    if (checks & kChecksReserve) {
        const u8 reserve = VP_CheckReservedRemap(port, m);
        DebugLogPrint("Check Reserved Block Result:%d\n", reserve);
        // When both checks fail, the early-bad sync code is the one reported; the reserve result
        // is then seen only in the log.
        if (!reserve && !failure) failure = kCheckTablesReserveNotEarly;
    }
    VP_ClearUtilityVectorInfo(m);
    m.vEarlyBad.clear();
    if (!failure) return 1;
    // The buffer may still hold a bad-block reply, so it is cleared before the code goes into
    // bytes 0-3.
    std::memset(buffer128k, 0, kBufferBytes);
    StoreCode(buffer128k, failure);
    if (failure == kCheckTablesEarlyNotSync) {
        // The SBU follows the code in little-endian order: 0x0123 is stored as 0x23, 0x01.
        buffer128k[4] = static_cast<u8>(missing);
        buffer128k[5] = static_cast<u8>(missing >> 8);
    }
    return 0;
}
