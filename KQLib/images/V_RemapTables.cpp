/*
 * Turns the table model into the byte images of the drive's NAND system table pages. Each
 * per-channel generator takes a zeroed, signed page from the page set and appends words through a
 * bounded writer, bank by bank. An end marker closes the page, and the generator then checks
 * whether everything fitted. The remap generators also total their pairs into the caller's counts.
 * Partial-good pages work differently: records are counted first, split over four pages in one
 * buffer, and written at computed offsets, so the counting and the writing must select the same
 * records in the same order.
 */
#include "KQLib/images/V_RemapTables.h"

#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/images/V_RemapTablesLog.h"

namespace {

// Eleven characters and the terminating zero make 12 bytes, which with the 4-byte head fill the
// 16-byte signature exactly.
constexpr char kSigTail[12] = "DRV47A0V000";

}  // namespace

// Needs 16 writable bytes at page. The partial-good type has a 16-character text of its own
// instead of head and tail, and an unknown type leaves the page untouched.
void vRM_FillTableSignature(u8* page, u8 type) {
    u32 head = 0;
    switch (type) {
        case TBL_DEFECT:
            head = 0x55AA86E9;
            break;
        case TBL_EARLY:
            head = 0x55AA7945;
            break;
        case TBL_REMAP:
            head = 0xAA55689E;
            break;
        case TBL_VIRT_REMAP:
            head = 0x55AA5641;
            break;
        case TBL_SYSTEM:
            head = 0x50535953;
            break;
        case TBL_PARTIAL_GOOD:
            std::memcpy(page, "DRV470X_PAR_V000", 16);
            return;
        default:
            return;
    }
    // Lowest byte first whatever the host's byte order: 0x55AA86E9 is stored as E9 86 AA 55.
    for (int i = 0; i < 4; ++i) page[i] = static_cast<u8>(head >> (8 * i));
    std::memcpy(page + 4, kSigTail, sizeof kSigTail);
}

bool vRM_HasTableSignature(std::span<const u8> page, u8 type) {
    if (page.size() < kTableSigBytes) return false;
    u8 want[kTableSigBytes] = {};
    vRM_FillTableSignature(want, type);
    if (type == TBL_PARTIAL_GOOD) return std::memcmp(page.data(), want, kTableSigBytes) == 0;
    // This works because each head above has a non-zero lowest byte; a new type needs one too, or
    // its pages would never be recognised.
    const bool known = want[0] != 0;  // an unknown type writes nothing and matches nothing
    return known && std::memcmp(page.data(), want, kTableSigBytes) == 0;
}

// Writes four bytes without a bounds check; the caller must have made sure of the room, as
// TablePageWriter does with Room.
void vRM_PutPair(u8* cursor, u16 first, u16 second) {
    TableWr16(cursor, first);
    TableWr16(cursor + 2, second);
}

bool TablePageWriter::Room(size_t bytes) {
    // Failure is sticky so that a short word cannot land after a longer one that was refused. With
    // a limit of 16384 and the position at 16382, Put16 still fits, but a refused PutPair there
    // also blocks every later Put16.
    if (ok_ && pos_ + bytes <= limit_) return true;
    ok_ = false;
    return false;
}

void TablePageWriter::Put16(u16 v) {
    if (!Room(2)) return;
    TableWr16(At(pos_), v);
    pos_ += 2;
}

void TablePageWriter::PutPair(u16 first, u16 second) {
    if (!Room(4)) return;
    vRM_PutPair(At(pos_), first, second);
    pos_ += 4;
}

// Stores the word low byte first, then a and b: a bank mark with a = 2 and b = 1 becomes FB A0 02
// 01.
void TablePageWriter::PutRecord(u16 word, u8 a, u8 b) {
    if (!Room(4)) return;
    TableWr16(At(pos_), word);
    *At(pos_ + 2) = a;
    *At(pos_ + 3) = b;
    pos_ += 4;
}

// Returns a reference into the page set. A TablePageWriter keeps that reference and a limit taken
// from the page's size, so the page must not be resized while a writer is using it.
std::vector<u8>& NewTablePage(TablePageSet& pages, int index, const RemapGeometry& g, u8 type) {
    std::vector<u8>& page = pages.page[index];
    // Reassigning also wipes what an earlier generation left, so the bytes behind the end marker
    // are zero.
    page.assign(vRM_PageBytes(g), 0);
    if (page.size() >= kTableSigBytes) vRM_FillTableSignature(page.data(), type);
    return page;
}

// Reports the writer's sticky state once per page, after the end marker, so that a marker that did
// not fit counts as a failure too.
bool TablePageFits(const _VectorInfo& m, const TablePageWriter& w, const char* table, int ch) {
    if (w.Ok()) return true;
    const RemapGeometry& g = m.env.geo;
    DebugLogPrint("[%d] Remap: %s table of CH%d does not fit its page (%zu bytes)\n", m.env.port + 1, table,
                  ch, std::min(vRM_PageBytes(g), kTableSlotBytes));
    TBL_PFT(m, "[ERR] %s table of CH%d does not fit its page\n", table, ch);
    return false;
}

bool vRM_GenDefectTable(u8 port, _VectorInfo& m, TablePageSet& pages) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen Defect Table===\n", port);
    bool ok = true;
    for (int ch = 0; ch < g.C; ++ch) {
        TablePageWriter w(NewTablePage(pages, kPageDefect + ch, g, TBL_DEFECT), kTableSlotBytes);
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            TBL_RAW(m, "\nC:%X B:%X\n", ch, b);
            w.PutRecord(DEF_MARK_BANK, static_cast<u8>(b), static_cast<u8>(ch));
            // Both lists of a bank follow one bank mark, first vDefect and then vExtDefect, with
            // nothing in the page to separate them.
            for (const auto* v : {&m.vDefect[ch][b], &m.vExtDefect[ch][b]})
                for (const MptDefRecord& r : *v) {
                    const u8 code = vRM_GidToTable(m.env, r.bGid);
                    TBL_RAW(m, "U#%04X GID:%02X\n", r.wBlockUnit, code);
                    w.PutRecord(r.wBlockUnit, code, static_cast<u8>(ch));
                }
        }
        w.PutRecord(DEF_MARK_END, g.K, static_cast<u8>(ch));
        // The check stands before && so that it runs, and logs, for each channel even when an
        // earlier one has failed.
        ok = TablePageFits(m, w, "Defect", ch) && ok;
    }
    return ok;
}

// Copies the totals into the normal or the virtual half of counts, narrowed to 16 bits, with one
// reserve count for each channel of the geometry.
void PairTotals::Store(const _VectorInfo& m, RemapCountSet& counts, bool virt) const {
    const int C = m.env.geo.C;
    if (virt) {
        TBL_PFT(m, "[INFO] Total Valid Virtual Remap : %u\n", valid);
        TBL_PFT(m, "[INFO] Total Reserve Virtual Remap : %u\n", reserve);
        counts.wValidVirtRemap = static_cast<u16>(valid);
        // Added to the value already in counts, whereas the other totals stored here replace
        // theirs.
        counts.wReserveVirtRemap = static_cast<u16>(counts.wReserveVirtRemap + reserve);
        for (int ch = 0; ch < C; ++ch) counts.wChReserveVirtRemap[ch] = static_cast<u16>(chReserve[ch]);
    } else {
        TBL_PFT(m, "[INFO] Total Valid Remap : %u\n", valid);
        TBL_PFT(m, "[INFO] Total Reserve Remap : %u\n", reserve);
        counts.wValidRemap = static_cast<u16>(valid);
        counts.wReserveRemap = static_cast<u16>(reserve);
        for (int ch = 0; ch < C; ++ch) counts.wChReserveRemap[ch] = static_cast<u16>(chReserve[ch]);
    }
}

// Writes for each present bank a bank pair and a die pair, then for each plane a plane pair
// followed by its remaps and its reserve pairs. A plane without entries keeps its plane pair: two
// present banks of four planes without any remap take 16 + 2 x 24 + 4 = 68 bytes with signature
// and end pair. The totals count pairs even when the writer refuses them, so they describe the
// page only if the result is true.
bool vRM_GenRemapTable(u8 port, RemapCountSet& counts, _VectorInfo& m, TablePageSet& pages) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen Remap Table===\n", port);
    const u16 quota = vRM_GetMaxReserveRemapPerPlane(m);
    PairTotals totals;
    bool ok = true;
    for (int ch = 0; ch < g.C; ++ch) {
        TablePageWriter w(NewTablePage(pages, kPageRemap + ch, g, TBL_REMAP), kTableSlotBytes);
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            w.PutPair(RMP_MARK_BANK, static_cast<u16>(b));
            w.PutPair(RMP_MARK_DIE, 0);
            for (int p = 0; p < g.P; ++p) {
                TBL_RAW(m, "\nC:%X B:%X P:%X\n", ch, b, p);
                w.PutPair(RMP_MARK_PLANE, static_cast<u16>(p));
                // Switching remapping off drops only the remaps; the reserve pairs below are still
                // written.
                if (m.env.set.RemapEnable)
                    for (const RmpRecord& r : m.vRemap[ch][b][p]) {
                        TBL_RAW(m, "DB#%04X GB#%04X\n", r.wDefectBU, r.wGoodBU);
                        w.PutPair(r.wDefectBU, r.wGoodBU);
                        ++totals.valid;
                    }
                u32 used = 0;
                for (const RmpRecord& r : m.vReserveRemap[ch][b][p]) {
                    // Keeps the first quota records of the plane's reserve list, so the order of
                    // that list decides which ones reach the page.
                    if (used >= quota) break;
                    w.PutPair(r.wDefectBU, r.wGoodBU);
                    ++used;
                }
                totals.AddReserve(ch, used);
            }
        }
        w.PutPair(RMP_MARK_END, g.K);
        ok = TablePageFits(m, w, "Remap", ch) && ok;
    }
    totals.Store(m, counts, false);
    return ok;
}

// Uses one list per bank without plane marks, because the plane is part of the block number.
// RemapEnable is not consulted here, unlike on the remap page.
bool vRM_GenVirtualRemapTable(u8 port, RemapCountSet& counts, _VectorInfo& m, TablePageSet& pages) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen Virtual Remap Table===\n", port);
    const u16 quota = vRM_GetMaxReserveRemapPerPlane(m);
    PairTotals totals;
    bool ok = true;
    for (int ch = 0; ch < g.C; ++ch) {
        TablePageWriter w(NewTablePage(pages, kPageVirtRemap + ch, g, TBL_VIRT_REMAP), kTableSlotBytes);
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            TBL_RAW(m, "\nC:%X B:%X\n", ch, b);
            w.PutPair(VRMP_MARK_BANK, static_cast<u16>(b));
            for (const RmpRecord& r : m.vVirtRemap[ch][b]) {
                TBL_RAW(m, "DB#%04X(%d) GB#%04X(%d)\n", r.wDefectBU / g.P, r.wDefectBU % g.P, r.wGoodBU / g.P,
                        r.wGoodBU % g.P);
                w.PutPair(r.wDefectBU, r.wGoodBU);
                ++totals.valid;
            }
            for (int p = 0; p < g.P; ++p) {
                u32 used = 0;
                for (const RmpRecord& r : m.vReserveRemap[ch][b][p]) {
                    if (used >= quota) break;
                    TBL_RAW(m, "DB#%04X GB#%04X(%d)\n", r.wDefectBU, r.wGoodBU, r.ucPlane);
                    // The reserve list holds SBU numbers, so the good block is converted to unit x
                    // P + plane: unit 100, plane 2 and four planes give 402. The defect word goes
                    // out unchanged.
                    w.PutPair(r.wDefectBU, static_cast<u16>(r.wGoodBU * g.P + r.ucPlane));
                    ++used;
                }
                totals.AddReserve(ch, used);
            }
        }
        w.PutPair(VRMP_MARK_END, g.K);
        ok = TablePageFits(m, w, "Virtual remap", ch) && ok;
    }
    totals.Store(m, counts, true);
    return ok;
}

namespace {

// The early list of one bank of the first generator: SBUs with a listed state in this bank.
void EarlyBankList(const _VectorInfo& m, int ch, int b, std::vector<u16>& out) {
    const RemapGeometry& g = m.env.geo;
    for (const SuperBlockBadInfo& r : m.vSbuInfo) {
        if (r.wBadCount == 0) continue;
        for (int p = 0; p < g.P; ++p)
            if (vRM_StateCountsBad(r.ucState[ch][b][p])) {
                out.push_back(r.wSbu);
                // One listed plane is enough; without the break an SBU with two bad planes would
                // appear twice in the bank's list.
                break;
            }
    }
}

void AppendLaterReserve(const _VectorInfo& m, std::vector<u16>& out) {
    for (u16 bu : m.wLaterRsvBU)
        if (bu != 0) out.push_back(bu);
}

void PutSortedList(_VectorInfo& m, TablePageWriter& w, std::vector<u16>& list) {
    vRM_SortU16(list.data(), list.size());
    for (u16 bu : list) {
        TBL_RAW(m, "U#%04X\n", bu);
        w.Put16(bu);
    }
    DebugLogPrint("CNT=%zu\n", list.size());
}

}  // namespace

// Writes an individual list for each bank: the SBUs with a bad block in that very bank plus the
// later-reserve BUs, sorted together.
bool vRM_GenEarlyTable(u8 port, _VectorInfo& m, TablePageSet& pages) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen Early Table===\n", port);
    bool ok = true;
    std::vector<u16> list;
    for (int ch = 0; ch < g.C; ++ch) {
        TablePageWriter w(NewTablePage(pages, kPageEarly + ch, g, TBL_EARLY), kTableSlotBytes);
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            TBL_RAW(m, "\nC:%X B:%X\n", ch, b);
            // The bank number sits in the low byte of the mark, so bank 3 gives 0xFB03; the end
            // word carries K the same way, 0xFE08 for eight banks.
            w.Put16(static_cast<u16>(EARLY_MARK_BANK | b));
            list.clear();
            EarlyBankList(m, ch, b, list);
            AppendLaterReserve(m, list);
            PutSortedList(m, w, list);
        }
        w.Put16(static_cast<u16>(EARLY_MARK_END | g.K));
        ok = TablePageFits(m, w, "Early", ch) && ok;
    }
    return ok;
}

// Unlike vRM_GenEarlyTable, it judges an SBU by its total bad count, so each bank of a channel
// lists the same SBUs, not just those that are bad in that bank.
bool vRM_GenEarlyTableV2(u8 port, _VectorInfo& m, TablePageSet& pages) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen Early Table V2===\n", port);
    // In partial-good mode, SBUs up to the threshold stay off the list: with a threshold of 8, a
    // count of 5 is left out and 9 is listed. Otherwise one bad block is enough.
    const u16 t = m.env.set.EnPartialGood == 1 ? m.env.set.RmpPartialTHR : 0;
    bool ok = true;
    std::vector<u16> last;
    for (int ch = 0; ch < g.C; ++ch) {
        TablePageWriter w(NewTablePage(pages, kPageEarly + ch, g, TBL_EARLY), kTableSlotBytes);
        // Only the channel's last list receives the later-reserve BUs and is sorted; it is kept
        // aside and written after the bank walk.
        last.clear();
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            // Here last still belongs to the previous present bank, so it has to go out before
            // this bank's mark.
            for (u16 bu : last) w.Put16(bu);
            last.clear();
            TBL_RAW(m, "\nC:%X B:%X\n", ch, b);
            w.Put16(static_cast<u16>(EARLY_MARK_BANK | b));
            for (const SuperBlockBadInfo& r : m.vSbuInfo)
                if (r.wBadCount > t) {
                    TBL_RAW(m, "U#%04X(%2d)\n", r.wSbu, r.wBadCount);
                    last.push_back(r.wSbu);
                }
        }
        AppendLaterReserve(m, last);
        PutSortedList(m, w, last);
        w.Put16(static_cast<u16>(EARLY_MARK_END | g.K));
        ok = TablePageFits(m, w, "Early", ch) && ok;
    }
    return ok;
}

// Lists the SBUs without any bad block, the same list on each channel's page. A 16 KB page has
// room for (16384 - 32 - 4) / 2 = 8174 of them between the two marks.
bool vRM_GenSystemTable(u8 port, _VectorInfo& m, TablePageSet& pages, u16 hspdCount) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen System Table===\n", port);
    std::vector<bool> bad(g.S, false);
    for (const SuperBlockBadInfo& r : m.vSbuInfo)
        if (r.wBadCount > 0 && r.wSbu < g.S) bad[r.wSbu] = true;
    bool ok = true;
    for (int ch = 0; ch < g.C; ++ch) {
        std::vector<u8>& page = NewTablePage(pages, kPageSystem + ch, g, TBL_SYSTEM);
        TablePageWriter w(page, kTableSlotBytes);
        // Bytes 16-31 are a fixed header: the list starts at 32.
        for (int i = 0; i < 8; ++i) w.Put16(0);
        w.Put16(SYS_MARK_START);
        for (u32 j = 4u / g.P; j < g.S; ++j)
            if (!bad[j]) w.Put16(static_cast<u16>(j));
        w.Put16(SYS_MARK_END);
        ok = TablePageFits(m, w, "System", ch) && ok;
        // The writer only appends, so this header word, inside the zeros written above, is patched
        // directly. The size test covers pages too small to contain it.
        if (page.size() >= 30) TableWr16(page.data() + 28, hspdCount);
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Partial-good pages.

namespace {

// Rounds the 32-byte header plus n four-byte entries up to a multiple of 64. Eight records end at
// exactly 64 and give 64; nine end at 68 and give 128.
size_t PartialGoodBitmapOffset(u32 n) {
    return ((4 * n + 95) / 64) * 64;
}

// The single filter behind both the count and the page writer. Their running indices agree only as
// long as both use it. An SBU without bad blocks, or with LunNumCount x P or more, is not
// partial-good.
bool IsPartialGoodRecord(const RemapEnv& env, const SuperBlockBadInfo& r) {
    const RemapGeometry& g = env.geo;
    const u16 first = g.P == 4 ? 1 : (g.P == 2 ? 2 : 4);
    if (r.wSbu < first || r.wBadCount == 0 || r.wBadCount >= env.set.LunNumCount * g.P) return false;
    // Leaves out the last three SBUs of such a drive: with S = 1000 these are 997, 998 and 999.
    if (env.Type24Tail() && r.wSbu + 3u >= g.S && r.wSbu < g.S) return false;
    return true;
}

// A present die whose die field is 2 or 3 would address bits 256 and up of a 256-bit bitmap.
bool PartialGoodDieMapFits(const RemapGeometry& g) {
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b)
            if (g.Present(ch, b) && (g.ucCEMap[b * 4 + ch] >> 5) > 1) {
                DebugLogPrint(
                    "Remap: die map entry %02X of C:%d B:%d cannot be described by a partial-good bitmap\n",
                    g.ucCEMap[b * 4 + ch], ch, b);
                return false;
            }
    return true;
}

}  // namespace

u16 vRM_PartialGoodPerPage(const RemapGeometry& g) {
    const size_t limit = std::min(vRM_PageBytes(g), kTableSlotBytes);
    // Counts down until entries and 32-byte bitmaps fit together. On an 8 KB page 227 records need
    // 960 + 7264 = 8224 bytes, while 226 need exactly 8192. A page too small for one record gives
    // 0, which vRM_GenPartialGoodTable rejects.
    u32 n = kPartialGoodMaxPerPage;
    while (n > 0 && PartialGoodBitmapOffset(n) + 32 * n > limit) --n;
    return static_cast<u16>(n);
}

void vRM_CountPartialGoodRecords(u8 port, const _VectorInfo& m, u16 perPage, u8& pagesNeeded, u16& lastCount,
                                 u16& total) {
    (void)port;
    u32 n = 0;
    for (const SuperBlockBadInfo& r : m.vSbuInfo)
        if (IsPartialGoodRecord(m.env, r)) ++n;
    total = static_cast<u16>(n);
    const u32 per = perPage ? perPage : 1;
    // An exact multiple still asks for one more page, with a last count of 0: at 440 per page,
    // 1000 records give 3 pages with 120 on the last, and 880 give 3 pages with an empty last one.
    pagesNeeded = static_cast<u8>(std::min<u32>(n / per + 1, 255));
    lastCount = static_cast<u16>(n % per);
    DebugLogPrint("Total Need Partial Page Count = %d, Left Record Count=%d Total Count=%d\n", pagesNeeded,
                  lastCount, total);
}

// The page size is not checked here, so the range must not exceed vRM_PartialGoodPerPage. Pages
// have to be written in ascending order with the same remaining variable, because it limits how
// many records each page may still take.
void vRM_PrintPartialGoodTbl(const _VectorInfo& m, u8* page, int first, int last, u16& remaining) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "====================Partial Good Tbl =====================\n");
    // Settled before anything is written, because the bitmap offset depends on the number of
    // records in the page. An empty last page arrives with last = first - 1 and gives 0.
    const u32 n = last < first ? 0 : std::min<u32>(static_cast<u32>(last - first + 1), remaining);
    remaining = static_cast<u16>(remaining - n);
    const size_t bitmaps = PartialGoodBitmapOffset(n);
    vRM_FillTableSignature(page, TBL_PARTIAL_GOOD);
    TableWr16(page + 16, static_cast<u16>(n));
    DebugLogPrint("Total Partial Good Record = %u, wBitmapOffset=%zu wStartIdx=%d wEndIdx=%d\n", n, bitmaps,
                  first, last);
    int index = 0;
    u32 j = 0;
    for (const SuperBlockBadInfo& r : m.vSbuInfo) {
        if (j >= n) break;
        if (!IsPartialGoodRecord(m.env, r)) continue;
        // Counts partial-good records only, so records belonging to earlier pages are passed over
        // without using an entry j.
        if (index++ < first) continue;
        u64 bits[4] = {};
        for (int ch = 0; ch < g.C; ++ch)
            for (int b = 0; b < g.K; ++b) {
                if (!g.Present(ch, b)) continue;
                const u8 e = g.ucCEMap[b * 4 + ch];
                for (int p = 0; p < g.P; ++p) {
                    if (!vRM_StateCountsBad(r.ucState[ch][b][p])) continue;
                    // Each die map entry owns four bits, one per plane. Entry 0x26 with plane 3
                    // gives 1 x 128 + 2 x 32 + 1 x 4 + 3 = 199, which is bit 7 of bits[3].
                    const u32 k = ((e >> 5) & 3) * 128u + (e & 3) * 32u + ((e >> 2) & 7) * 4u + p;
                    if (k < 256) bits[k / 64] |= u64{1} << (k % 64);
                }
            }
        TableWr16(page + 32 + 4 * j, r.wSbu);
        TableWr16(page + 34 + 4 * j, r.wBadCount);
        u8* bm = page + bitmaps + 32 * j;
        // Lowest byte first, so bit k of the bitmap is bit k % 8 of byte k / 8.
        for (int w = 0; w < 4; ++w)
            for (int i = 0; i < 8; ++i) bm[w * 8 + i] = static_cast<u8>(bits[w] >> (8 * i));
        TBL_PFT(m, "[%03u] U#%04X(%3d) = 0x%016llX 0x%016llX 0x%016llX 0x%016llX\n", j, r.wSbu, r.wBadCount,
                static_cast<unsigned long long>(bits[0]), static_cast<unsigned long long>(bits[1]),
                static_cast<unsigned long long>(bits[2]), static_cast<unsigned long long>(bits[3]));
        ++j;
    }
}

bool vRM_GenPartialGoodTable(u8 port, _VectorInfo& m, TablePageSet& pages) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen Partial Good Table===\n", port);
    const size_t pageBytes = vRM_PageBytes(g);
    std::vector<u8>& buf = pages.page[kPagePartialGood];
    // With partial-good mode off, the four pages stay all zero, without a signature, and the
    // result is still true.
    buf.assign(kPartialGoodPages * pageBytes, 0);
    // With four planes and a LunNumCount of 32 the divisor is 16 + 1 = 17 and the capacity 421;
    // the test below then accepts at most 420 records.
    const u32 capacity = 7168u / ((g.P * m.env.set.LunNumCount + 7u) / 8u + 1u);
    if (m.env.set.EnPartialGood != 0) {
        if (!PartialGoodDieMapFits(g)) return false;
        const u16 perPage = vRM_PartialGoodPerPage(g);
        u8 needed = 0;
        u16 lastCount = 0, total = 0;
        vRM_CountPartialGoodRecords(port, m, perPage, needed, lastCount, total);
        if (total > capacity - 1) {
            DebugLogPrint("[%d] Partial good records %d reach the capacity %u\n", port + 1, total, capacity);
            return false;
        }
        if (perPage == 0 || total > kPartialGoodPages * perPage) {
            DebugLogPrint("[%d] Partial good records %d do not fit %d pages of %d records\n", port + 1, total,
                          kPartialGoodPages, perPage);
            return false;
        }
        u16 remaining = total;
        for (int i = 0; i < kPartialGoodPages; ++i) {
            // Pages past the needed ones get a range behind the real records. By then remaining is
            // 0, so they receive a signature and a record count of 0.
            int first = 4096, last = 4096;
            // needed can be 5 when four pages are exactly full, as with 1760 records at 440 each;
            // the loop then writes four full pages and the empty fifth is not missed.
            if (i < needed) {
                first = perPage * i;
                last = i == needed - 1 ? first + lastCount - 1 : first + perPage - 1;
            }
            vRM_PrintPartialGoodTbl(m, buf.data() + i * pageBytes, first, last, remaining);
        }
    }
    TBL_PFT(m, "\n===[%d] END Gen Partial Good Table===\n", port);
    return true;
}
