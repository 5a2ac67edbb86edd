/*
 * Fetches system table pages from the loader blocks and turns them back into model records and
 * bad-block entries. The readers go from die to die until one delivers, and the parsers walk a
 * work buffer with one page per channel. The remap, virtual-remap and defect parsers append to the
 * vectors of the model, while the later-bad parsers and the collector consult that model, so they
 * must run after the others. Normal and super-die entry points share one worker each, whose
 * superDie flag folds LUN 1 numbers into LUN 0 range and moves the bank up by ucBankNum instead.
 */
#include "KQLib/images/V_RemapReadBack.h"

#include <cstring>

#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/images/V_RemapTablesLog.h"

// Writes the common signature first and then replaces its first four bytes. The order matters,
// since the fill would otherwise overwrite the head that tells a later-bad page from the other
// tables. The page must have room for the whole signature.
void vRM_FillLaterBadSignature(u8* page) {
    vRM_FillTableSignature(page, TBL_EARLY);  // the common tail "DRV47A0V000"
    const u8 head[4] = {0xE8, 0xDC, 0x55, 0xAA};
    std::memcpy(page, head, sizeof head);
}

// Builds the expected signature with the same function that writes it, so writer and check cannot
// drift apart. A span shorter than the signature, an empty one included, gives false.
bool vRM_HasLaterBadSignature(std::span<const u8> page) {
    if (page.size() < kTableSigBytes) return false;
    u8 want[kTableSigBytes] = {};
    vRM_FillLaterBadSignature(want);
    return std::memcmp(page.data(), want, kTableSigBytes) == 0;
}

// ---------------------------------------------------------------------------------------------
// Page readers.

namespace {

// One die's attempt at page `page`; logs the outcome. withPort: the multi-page reader's lines.
bool ReadOne(const RemapEnv& env, const LdrTableSource& src, bool withPort, u8 ch, u8 b, u16 block, u16 page,
             std::span<u8> buf) {
    // Clears what an earlier attempt left, because the callers use one buffer for all pages and
    // dies.
    std::fill(buf.begin(), buf.end(), u8{0});
    const LdrReadResult r = src.readPage(ch, b, block, page, buf);
    const char* what = "Unknown Result";
    switch (r) {
        case LdrReadResult::Ok:
            what = "Success";
            break;
        case LdrReadResult::ReadFail:
            what = "Read Command Fail";
            break;
        case LdrReadResult::StatusCmdFail:
            what = "Sts Command Fail";
            break;
        case LdrReadResult::StatusFail:
            what = "Status Fail";
            break;
    }
    if (withPort)
        DebugLogPrint("[%d] Read C:%d B:%d Page:%d %s\n", env.port + 1, ch, b, page, what);
    else
        DebugLogPrint("Read C:%d B:%d Page:%d %s\n", ch, b, page, what);
    // Only Ok counts as delivered; a page whose read worked but whose status failed is dropped as
    // well.
    return r == LdrReadResult::Ok;
}

// Calls fn(block, ch, bank) for every present die of copy 0, then of copy 1, until fn returns true.
template <typename Fn>
bool ForLoaderDies(const RemapEnv& env, const LdrTableSource& src, Fn&& fn) {
    const RemapGeometry& g = env.geo;
    // The copy is the outer loop, so every present die is tried with copy 0 before copy 1 is
    // touched.
    for (u16 block : src.loaderBlock) {
        if (block == 0xFFFF) continue;  // no such copy on this drive
        for (int ch = 0; ch < g.C; ++ch)
            for (int b = 0; b < g.K; ++b)
                if (g.Present(ch, b) && fn(block, static_cast<u8>(ch), static_cast<u8>(b))) return true;
    }
    return false;
}

}  // namespace

// Each die must deliver the whole set by itself. Pages of a die that fails part way are already in
// out, and a later die that succeeds overwrites all of them; after false, out may hold a mix of
// pages from several dies and must not be used.
bool vRM_ReadLdrTablePages(const RemapEnv& env, const LdrTableSource& src, u8 index, std::span<u8> out) {
    const RemapGeometry& g = env.geo;
    const size_t pageBytes = vRM_PageBytes(g);
    // The last map entry used is index + C - 1, so the sum may equal the map size: with C = 4 and
    // 128 entries, index 124 is the highest accepted.
    if (!src.readPage || out.size() < g.C * pageBytes || index + g.C > src.pageMap.size()) return false;
    std::vector<u8> buf(pageBytes);
    return ForLoaderDies(env, src, [&](u16 block, u8 ch, u8 b) {
        // A failed page does not end the attempt; the remaining pages are still read, so the log
        // shows the outcome of each one on this die.
        bool all = true;
        for (int l = 0; l < g.C; ++l) {
            const u16 page = src.pageMap[index + l];
            if (ReadOne(env, src, true, ch, b, block, page, buf))
                std::memcpy(out.data() + l * pageBytes, buf.data(), pageBytes);
            else
                all = false;
        }
        return all;
    });
}

// Works like the multi-page reader for a single map entry, but copies to out only after a good
// read, so out stays untouched when the result is false.
bool vRM_ReadLdrTablePage(const RemapEnv& env, const LdrTableSource& src, u8 index, std::span<u8> out) {
    const size_t pageBytes = vRM_PageBytes(env.geo);
    if (!src.readPage || out.size() < pageBytes || index >= src.pageMap.size()) return false;
    std::vector<u8> buf(pageBytes);
    return ForLoaderDies(env, src, [&](u16 block, u8 ch, u8 b) {
        if (!ReadOne(env, src, false, ch, b, block, src.pageMap[index], buf)) return false;
        std::memcpy(out.data(), buf.data(), pageBytes);
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Parsers.

namespace {

// Channel ch's page of the work buffer, or an empty span when the buffer does not hold it.
std::span<const u8> WorkPage(std::span<const u8> work, const RemapGeometry& g, int ch) {
    const size_t bytes = vRM_PageBytes(g);
    // The whole page must fit, so a buffer that ends inside a channel's page counts as not holding
    // it.
    if (work.size() < (ch + 1) * bytes) return {};
    return work.subspan(ch * bytes, bytes);
}

// Notes a damaged page once per page.
struct PageDamage {
    // Lives for one page of a parser's loop, which is what limits the log to one line per page.
    // Only the first reason is logged; later ones on that page still set the report flag.
    const _VectorInfo& m;
    TableParseReport* report;
    int ch;
    bool noted = false;
    void operator()(const char* what) {
        // The report is optional, so a null pointer just means that the caller gets the log lines
        // alone.
        if (report) report->damaged = true;
        if (noted) return;
        noted = true;
        DebugLogPrint("[%d] Table page of CH%d damaged: %s\n", m.env.port + 1, ch, what);
        TBL_PFT(m, "[ERR] CH%d page damaged: %s\n", ch, what);
    }
};

// Walks the 4-byte items of a page from byte 16 up to the end word; fn(word, second word, a, b)
// sees each. False when the page ended without the end word.
template <typename Fn>
bool WalkItems(std::span<const u8> page, u16 endWord, Fn&& fn) {
    // Only whole items are read: a 512-byte page gives offsets 16 to 508, which is 124 items, and
    // a rest of under four bytes is ignored.
    for (size_t off = kTableSigBytes; off + 4 <= page.size(); off += 4) {
        const u8* p = page.data() + off;
        const u16 first = TableRd16(p);
        // Tested before the callback, so fn never sees the end word as a record.
        if (first == endWord) return true;
        // A callback that returns false ends the walk on purpose, and this also yields true, so
        // that the caller does not report a missing end marker.
        if (!fn(first, TableRd16(p + 2), p[2], p[3])) return true;
    }
    return false;
}

void NoteFull(TableParseReport* report) {
    if (report) report->listFull = true;
}

// The later-bad entry of die byte d, unit u and plane p: every other plane stays good.
u32 LaterBadEntry(const RemapEnv& env, u8 d, u16 u, u8 p) {
    // A cleared plane bit means bad. With a plane mask of 0x0F and p = 2 the plane bits become
    // 0x0B, to which the later-bad flag is added. The entry holds the die in bits 31 to 24, this
    // mask in bits 23 to 16 and the unit in the low 16 bits.
    const u8 mask = static_cast<u8>((vRM_GetPlaneMask(env) & ~(1u << p)) | BB_FLAG_LATER);
    return (u32{d} << 24) | (u32{mask} << 16) | u;
}

// Inserts and counts an appended entry; false when the list is full.
bool AddLaterBad(u32 entry, BadList& list, u16& count, TableParseReport* report) {
    // A result of 1 raises the count and a negative one means no room. Zero leaves the count alone
    // but still returns true, so the caller goes on.
    const int r = vRM_InsertBadList(entry, list);
    if (r == 1) ++count;
    if (r < 0) NoteFull(report);
    return r >= 0;
}

// Bank and plane values come from the page and index fixed arrays of the model, so each parser
// asks this before it stores. Callers whose vectors have no plane index pass 0.
bool ModelHolds(u32 bank, u32 plane) {
    return bank < kRmMaxBank && plane < kRmMaxPlane;
}

// Markers set the current bank and plane, and each following pair belongs to the last ones seen.
// Records are only appended, so parsing the same pages twice into one model doubles them.
void ParseRemapPages(std::span<const u8> work, _VectorInfo& m, bool superDie, TableParseReport* report) {
    const RemapGeometry& g = m.env.geo;
    for (int ch = 0; ch < g.C; ++ch) {
        const std::span<const u8> page = WorkPage(work, g, ch);
        if (!vRM_HasTableSignature(page, TBL_REMAP)) continue;
        PageDamage damage{m, report, ch};
        // Starts afresh on each page, so no marker carries over from one channel to the next. The
        // die number serves the log only.
        u32 bank = 0, die = 0, plane = 0;
        const bool ended = WalkItems(page, RMP_MARK_END, [&](u16 first, u16 second, u8, u8) {
            switch (first) {
                case RMP_MARK_BANK:
                    bank = second & 0xFF;
                    return true;
                case RMP_MARK_DIE:
                    die = second & 0xFF;
                    return true;
                case RMP_MARK_PLANE:
                    plane = second & 0xFF;
                    TBL_PFT(m, "\nC:%d B:%d D:%u P:%u\n", ch, bank, die, plane);
                    return true;
                // These items are stepped over without becoming records.
                case RMP_SKIP_RESERVE:
                case RMP_SKIP_OTHER:
                    return true;
                default:
                    break;
            }
            // Any other item is a pair of defect unit and good unit, in that order on the page;
            // RmpRecord takes them the other way round.
            u16 db = first, gb = second;
            // A copy, so that the LUN 1 step below applies to this record alone and does not add
            // up over the items of a bank.
            u32 b = bank;
            bool l1 = false;
            if (superDie) {
                // A first word with 0xDD in its high byte is taken as a code, not a unit. It is
                // stored unchanged, and the good unit decides the LUN.
                if ((first >> 8) == 0xDD) {
                    l1 = vRM_IsLun1Unit(g, gb);
                    if (l1) gb = static_cast<u16>(gb - g.U);
                } else if ((l1 = vRM_IsLun1Unit(g, db))) {
                    // Both numbers drop by U together. With U = 2048 and ucBankNum = 4, a LUN 1
                    // pair 2066 and 4080 in bank 1 becomes 18 and 2032 in bank 5.
                    db = static_cast<u16>(db - g.U);
                    gb = static_cast<u16>(gb - g.U);
                }
                if (l1) b += g.ucBankNum;
                TBL_PFT(m, l1 ? "(L1)DB#%04X GB#%04X\n" : "(L0)DB#%04X GB#%04X\n", db, gb);
            } else {
                TBL_PFT(m, "DB#%04X GB#%04X\n", db, gb);
            }
            // Checked after the LUN 1 step, since that step can itself push the bank past the
            // model. Only this record is dropped; the walk goes on, as a later marker may bring a
            // valid bank or plane.
            if (!ModelHolds(b, plane)) {
                damage("bank or plane out of range");
                return true;
            }
            m.vRemap[ch][b][plane].push_back(
                RmpRecord{gb, db, DieByte(static_cast<u8>(ch), static_cast<u8>(b)), static_cast<u8>(plane)});
            return true;
        });
        if (!ended) damage("no end marker");
    }
}

// Works like the remap parser, but the numbers are plane block numbers (unit x P + plane), so
// there are no plane markers and records are grouped by channel and bank only.
void ParseVirtPages(std::span<const u8> work, _VectorInfo& m, bool superDie, TableParseReport* report) {
    const RemapGeometry& g = m.env.geo;
    // One LUN in plane blocks: U = 2048 and P = 4 give 8192.
    const u32 shift = u32{g.U} * g.P;
    for (int ch = 0; ch < g.C; ++ch) {
        TBL_PFT(m, "\nCH:%d\n", ch);
        const std::span<const u8> page = WorkPage(work, g, ch);
        if (!vRM_HasTableSignature(page, TBL_VIRT_REMAP)) continue;
        PageDamage damage{m, report, ch};
        u32 bank = 0;
        const bool ended = WalkItems(page, VRMP_MARK_END, [&](u16 first, u16 second, u8, u8) {
            if (first == VRMP_MARK_BANK) {
                bank = second & 0xFF;
                return true;
            }
            if (first == RMP_SKIP_RESERVE || first == RMP_SKIP_OTHER) return true;
            u16 db = first, gb = second;
            u32 b = bank;
            if (superDie) {
                bool l1 = false;
                if ((first >> 8) == 0xDD) {
                    l1 = vRM_IsLun1Block(g, gb);
                    if (l1) gb = static_cast<u16>(gb - shift);
                } else if ((l1 = vRM_IsLun1Block(g, db))) {
                    db = static_cast<u16>(db - shift);
                    gb = static_cast<u16>(gb - shift);
                }
                if (l1) b += g.ucBankNum;
                TBL_PFT(m, l1 ? "(L1-B%u) DB#%04X GB#%04X\n" : "(L0-B%u) DB#%04X GB#%04X\n", b, db, gb);
            } else {
                TBL_PFT(m, "DB#%04X GB#%04X\n", db, gb);
            }
            if (!ModelHolds(b, 0)) {
                damage("bank out of range");
                return true;
            }
            // The plane comes from the word as read. Taking off the shift would not change it, as
            // the shift is a multiple of P: with P = 4 and U = 2048, blocks 8197 and 5 both give
            // plane 1.
            m.vVirtRemap[ch][b].push_back(RmpRecord{gb, db, DieByte(static_cast<u8>(ch), static_cast<u8>(b)),
                                                    static_cast<u8>(first % g.P)});
            return true;
        });
        if (!ended) damage("no end marker");
    }
}

// Each unit item goes both into the list, as an entry flagged as defect, and into vDefect, which
// vRM_IsEarlyDefect searches later. A null badCount turns the counting of bad planes off.
u16 ParseDefectPages(std::span<const u8> work, BadList& list, _VectorInfo& m, u16* badCount, bool superDie,
                     TableParseReport* report) {
    const RemapGeometry& g = m.env.geo;
    const int logPort = m.env.port + 1;
    // Runs on across the channels, so their entries follow one another in the list from position
    // 0, and its final value is the return value.
    size_t i = 0;
    bool full = false;
    for (int ch = 0; ch < g.C && !full; ++ch) {
        const std::span<const u8> page = WorkPage(work, g, ch);
        if (!vRM_HasTableSignature(page, TBL_DEFECT)) continue;
        if (superDie)
            TBL_PFT(m, "Process CH%d Def Tab\n", ch);
        else
            TBL_PFT(m, "[%d] Process CH%d Def Tab\n", logPort, ch);
        PageDamage damage{m, report, ch};
        u32 bank = 0;
        const bool ended = WalkItems(page, DEF_MARK_END, [&](u16 word, u16, u8 a, u8 bch) {
            if (word == DEF_MARK_BANK) {
                // For a bank marker the third byte is the bank; for a unit item the same byte
                // holds the plane bits in its low four bits.
                bank = a;
                return true;
            }
            u16 bu = word;
            u32 b = bank;
            const bool l1 = superDie && vRM_IsLun1Unit(g, bu);
            if (l1) {
                bu = static_cast<u16>(bu - g.U);
                b += g.ucBankNum;
            }
            if (!ModelHolds(b, 0)) {
                damage("bank out of range");
                return true;
            }
            const u8 mask = vRM_GidFromTable(m.env, a & 0x0F);
            const u8 gid = static_cast<u8>(mask | BB_FLAG_DEFECT);
            // Each clear bit is one bad plane block: low bits 1101 with P = 4 add 1 to the count.
            if (badCount)
                for (int p = 0; p < g.P; ++p)
                    if (!(gid & (1u << p))) ++*badCount;
            // The channel in the die byte comes from the item's fourth byte, not from the page's
            // position: 2 with bank 5 gives 0x85.
            const u8 die = static_cast<u8>((bch << 6) | b);
            const u32 entry = (u32{die} << 24) | (u32{gid} << 16) | bu;
            // An entry without room is not put into vDefect either, and it ends the walk of this
            // page and of all further channels.
            if (!list.AppendAt(i, entry)) {
                full = true;
                NoteFull(report);
                DebugLogPrint("[%d] Early bad list full at %zu entries\n", logPort, i);
                return false;
            }
            ++i;
            if (superDie)
                TBL_PFT(m,
                        l1 ? "(L1)Early REC:%08X, bGid=0x%02X, wBlockUnit=0x%04X\n"
                           : "(L0)Early REC:%08X, bGid=0x%02X, wBlockUnit=0x%04X\n",
                        entry, gid, bu);
            else
                TBL_PFT(m, "[%d] Early REC:%08X, bGid=0x%02X, wBlockUnit=0x%04X\n", logPort, entry, gid, bu);
            // The model keeps the plane mask without the defect flag that the list entry carries.
            m.vDefect[ch][b].push_back(MptDefRecord{bu, mask, die, 0});
            return true;
        });
        if (!ended && !full) damage("no end marker");
        if (superDie)
            TBL_PFT(m, "CH%d Toal Count=%zu\n", ch, i);
        else
            TBL_PFT(m, "[%d] CH%d Toal Count=%zu\n", logPort, ch, i);
    }
    return static_cast<u16>(i);
}

// Reads counted records instead of walking to an end marker, and translates each address through
// the remap data in the model before it is listed. The pages are not tied to channels here; each
// record names its own die.
u16 ParseLaterBadPages(std::span<const u8> work, BadList& list, _VectorInfo& m, bool superDie,
                       TableParseReport* report) {
    const RemapGeometry& g = m.env.geo;
    const int logPort = m.env.port + 1;
    // Partial-good mode outside super-die skips the virtual-remap lookup; the plain remap lookup
    // still applies.
    const bool partial = m.env.set.EnPartialGood != 0 && !superDie;
    u16 count = 0;
    for (int pg = 0; pg < g.C; ++pg) {
        const std::span<const u8> page = WorkPage(work, g, pg);
        if (!vRM_HasLaterBadSignature(page)) continue;
        PageDamage damage{m, report, pg};
        u32 n = TableRd16(page.data() + 16);
        if (superDie)
            TBL_PFT(m, "Page:%d CNT=%u\n", pg, n);
        else
            TBL_PFT(m, "[%d] Page:%d CNT=%u\n", logPort, pg, n);
        // Records start at byte 32, so a 4096-byte page has room for (4096 - 32) / 8 = 508. A
        // larger count is noted as damage and cut to this, and the records that fit are still
        // used.
        const u32 room = page.size() > 32 ? static_cast<u32>((page.size() - 32) / kLaterBadRecordBytes) : 0;
        if (n > room) {
            damage("record count beyond the page");
            n = room;
        }
        for (u32 i = 0; i < n; ++i) {
            const u8* rec = page.data() + 32 + i * kLaterBadRecordBytes;
            u16 u = TableRd16(rec);
            const u16 pgNo = TableRd16(rec + 2);
            u32 p = rec[5];
            // The top two bits are the channel and the low six the bank: 0x85 is channel 2, bank
            // 5.
            const u8 d = rec[7];
            const u32 ch = d >> 6;
            u32 bank = d & 0x3F;
            if (superDie && vRM_IsLun1Unit(g, u)) {
                u = static_cast<u16>(u - g.U);
                bank += g.ucBankNum;
            }
            if (superDie)
                TBL_PFT(m, "ORI LAT C:%u B:%u BU:%04X PG:%X PL:%X\n", ch, bank, u, pgNo, p);
            else
                TBL_PFT(m, "[%d] ORI LAT C:%u B:%u BU:%04X PG:%X PL:%X\n", logPort, ch, bank, u, pgNo, p);
            if (!ModelHolds(bank, p)) {
                damage("bank or plane out of range");
                continue;
            }
            const u8 c8 = static_cast<u8>(ch), b8 = static_cast<u8>(bank);
            // Zero from either lookup is taken as no mapping. The remap result wins over the
            // virtual one, and with neither the recorded address stays.
            const u16 good = vRM_GetRemapGoodBU(c8, b8, static_cast<u8>(p), u, m);
            const u16 virt =
                partial ? 0 : vRM_GetVirtRemapGoodBlock(c8, b8, static_cast<u16>(u * g.P + p), m);
            if (good != 0) {
                // A unit remap changes the unit and keeps the plane.
                u = good;
            } else if (virt != 0) {
                // A virtual remap can change the plane too: with P = 4, block 130 becomes unit 32,
                // plane 2.
                u = static_cast<u16>(virt / g.P);
                p = virt % g.P;
            }
            // Rebuilt from the moved bank, so a LUN 1 record names the right die: 0x41 with
            // ucBankNum = 4 becomes 0x45.
            const u8 die = superDie ? static_cast<u8>((d & 0xC0) | bank) : d;
            const u32 entry = LaterBadEntry(m.env, die, u, static_cast<u8>(p));
            const bool stored = AddLaterBad(entry, list, count, report);
            if (superDie)
                TBL_PFT(m, "FIN LAT C:%u B:%u BU:%04X PG:%X PL:%X REC:%08X\n", ch, bank, u, pgNo, p, entry);
            else
                TBL_PFT(m, "[%d] FIN LAT C:%u B:%u BU:%04X PG:%X PL:%X REC:%08X\n", logPort, ch, bank, u,
                        pgNo, p, entry);
            // With the list full, the remaining records and pages are left unread, and the count
            // covers what was added until then.
            if (!stored) return count;
        }
    }
    return count;
}

}  // namespace

// Numbers are stored as they stand on the page, without the LUN 1 step. This must come before the
// later-bad parsers, which look up replacements in the model.
void vRM_ParseExistRemapTable(std::span<const u8> work, _VectorInfo& m, TableParseReport* report) {
    TBL_PFT(m, "Parse Exist Remap Table\n");
    ParseRemapPages(work, m, false, report);
}

void vRM_ParseExistRemapTableSuperDie(u8 port, std::span<const u8> work, _VectorInfo& m,
                                      TableParseReport* report) {
    TBL_PFT(m, "[%d] Parse Exist Remap Table\n", port);
    ParseRemapPages(work, m, true, report);
}

void vRM_ParseExistVirtRemapTable(u8 port, std::span<const u8> work, _VectorInfo& m,
                                  TableParseReport* report) {
    (void)port;
    TBL_PFT(m, "Parse Exist Virt Remap Table\n");
    ParseVirtPages(work, m, false, report);
}

void vRM_ParseExistVirtRemapTableSuperDie(std::span<const u8> work, _VectorInfo& m,
                                          TableParseReport* report) {
    TBL_PFT(m, "Parse Exist Virt Remap Table\n");
    ParseVirtPages(work, m, true, report);
}

u16 vRM_ParseEarlyBadTable(u8 port, std::span<const u8> work, BadList& list, _VectorInfo& m, u16& badCount,
                           TableParseReport* report) {
    TBL_PFT(m, "[%d] Parse Early Bad Table\n", port + 1);
    return ParseDefectPages(work, list, m, &badCount, false, report);
}

// Passes no counter, so unlike the normal form it gives the caller the number of entries but not
// of bad plane blocks.
u16 vRM_ParseEarlyBadTableSuperDie(std::span<const u8> work, BadList& list, _VectorInfo& m,
                                   TableParseReport* report) {
    TBL_PFT(m, "Parse Defect Bad Table\n");
    return ParseDefectPages(work, list, m, nullptr, true, report);
}

u16 vRM_ParseLaterBadTable(u8 port, std::span<const u8> work, BadList& list, _VectorInfo& m,
                           TableParseReport* report) {
    TBL_PFT(m, "[%d] Parse Later Bad Table\n", port + 1);
    return ParseLaterBadPages(work, list, m, false, report);
}

u16 vRM_ParseLaterBadTableSuperDie(std::span<const u8> work, BadList& list, _VectorInfo& m,
                                   TableParseReport* report) {
    TBL_PFT(m, "Parse Later Bad Table\n");
    return ParseLaterBadPages(work, list, m, true, report);
}

// Reads no pages, only the model. A record points to a later-bad block in two ways: its defect
// field holds RMP_LATER_BAD, and then the good block is the bad one, or its defect block is not
// among the early defects. vDefect must therefore be filled first, or early defects would be
// listed as later bad.
u16 vRM_ParseLaterBadInRemapTable(u8 port, _VectorInfo& m, BadList& list, TableParseReport* report) {
    const RemapGeometry& g = m.env.geo;
    const int logPort = port + 1;
    TBL_PFT(m, "[%d] Later Bad in remap table\n", logPort);
    u16 count = 0;
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            const u8 die = DieByte(static_cast<u8>(ch & 3), static_cast<u8>(b));
            for (int p = 0; p < g.P; ++p)
                for (const RmpRecord& r : m.vRemap[ch][b][p]) {
                    const u8 p8 = static_cast<u8>(p);
                    u32 entry = 0;
                    if (r.wDefectBU == RMP_LATER_BAD) {
                        entry = LaterBadEntry(m.env, die, r.wGoodBU, p8);
                        TBL_PFT(m, "[%d] 1.  RMP LB C:%d B:%d P:%d BU:0x%04X | Entry:0x%08X\n", logPort, ch,
                                b, p, r.wGoodBU, entry);
                    } else if (!vRM_IsEarlyDefect(static_cast<u8>(ch), static_cast<u8>(b), p8, r.wDefectBU,
                                                  m)) {
                        entry = LaterBadEntry(m.env, die, r.wDefectBU, p8);
                        TBL_PFT(m, "[%d] 2.  RMP LB C:%d B:%d P:%d BU:0x%04X | Entry:0x%08X\n", logPort, ch,
                                b, p, r.wDefectBU, entry);
                    }
                    // Zero means that the record's defect is an early one and nothing is to be
                    // added. A full list ends the collection with the count so far.
                    if (entry && !AddLaterBad(entry, list, count, report)) return count;
                }
        }
    // Partial-good mode leaves the virtual-remap records out entirely.
    if (m.env.set.EnPartialGood) return count;
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            const u8 die = DieByte(static_cast<u8>(ch & 3), static_cast<u8>(b));
            for (const RmpRecord& r : m.vVirtRemap[ch][b]) {
                u32 entry = 0;
                if (r.wDefectBU == RMP_LATER_BAD) {
                    // Virtual records hold plane block numbers, so unit and plane are split out
                    // here: with P = 4, block 130 is unit 32, plane 2.
                    const u16 u = static_cast<u16>(r.wGoodBU / g.P);
                    const u8 p = static_cast<u8>(r.wGoodBU % g.P);
                    entry = LaterBadEntry(m.env, die, u, p);
                    TBL_PFT(m, "[%d] 1. VRMP LB C:%d B:%d P:%d BU:0x%04X | Entry:0x%08X\n", logPort, ch, b, p,
                            u, entry);
                } else {
                    const u16 u = static_cast<u16>(r.wDefectBU / g.P);
                    const u8 p = static_cast<u8>(r.wDefectBU % g.P);
                    const u8 c8 = static_cast<u8>(ch), b8 = static_cast<u8>(b);
                    // The block must also not be the replacement unit of a remap record; such a
                    // block is left out here, even though it is no early defect.
                    if (!vRM_IsEarlyDefect(c8, b8, p, u, m) && vRM_FindRemapDefectBU(c8, b8, p, u, m) == 0) {
                        entry = LaterBadEntry(m.env, die, u, p);
                        TBL_PFT(m, "[%d] 2. VRMP LB C:%d B:%d P:%d BU:0x%04X | Entry:0x%08X\n", logPort, ch,
                                b, p, u, entry);
                    }
                }
                if (entry && !AddLaterBad(entry, list, count, report)) return count;
            }
        }
    return count;
}

// Looks up a remap backwards, from the good unit to the defect unit it replaces. The first match
// wins. Zero stands for no match and for indexes out of range, so a stored defect unit of 0 looks
// the same as none.
u16 vRM_FindRemapDefectBU(u8 ch, u8 bank, u8 plane, u16 bu, const _VectorInfo& m) {
    if (ch >= kRmMaxCh || bank >= kRmMaxBank || plane >= kRmMaxPlane) return 0;
    for (const RmpRecord& r : m.vRemap[ch][bank][plane])
        if (r.wGoodBU == bu && r.ucPlane == plane) return r.wDefectBU;
    return 0;
}

// A unit can be listed with only some planes bad, so the plane's bit decides: bGid 0x0D makes
// plane 1 a defect and leaves plane 0 good. The search goes on past records of the same unit whose
// bit is set. Indexes out of range give false.
bool vRM_IsEarlyDefect(u8 ch, u8 bank, u8 plane, u16 bu, const _VectorInfo& m) {
    if (ch >= kRmMaxCh || bank >= kRmMaxBank || plane >= kRmMaxPlane) return false;
    for (const MptDefRecord& r : m.vDefect[ch][bank])
        if (r.wBlockUnit == bu && !(r.bGid & (1u << plane))) return true;
    return false;
}
