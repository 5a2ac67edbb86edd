// Super-die table pages: the firmware treats the two LUNs of a bank as one die, so the defect,
// remap and virtual-remap pages hold one section per LUN-0 bank with both LUNs' blocks in it,
// the second LUN's block units shifted above the first LUN's range.
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/images/V_RemapTables.h"
#include "KQLib/images/V_RemapTablesLog.h"

// Builds the table pages of a two-LUN flash, one page per channel and table kind, from the defect,
// remap and superblock lists in _VectorInfo. Each generator first has the numbering checked and
// returns false before it makes a page if the second LUN's values could not be told apart. It then
// walks channels and banks, writes markers followed by entries through a TablePageWriter, closes
// the page with an end marker and checks that it fitted. The two remap generators also total their
// pairs into the caller's RemapCountSet.
bool vRM_CheckSuperDieNumbering(const RemapGeometry& g) {
    // Every value of the second LUN must read back as the second LUN and never as a marker word;
    // the lowest marker of any page is the defect page's bank record.
    const u32 topUnit = u32{g.N} - 1 + g.U;
    // Highest plane-block number of the second LUN, computed in 32 bits so it cannot wrap before
    // the comparison. With N = U = 0x800 and P = 4, topUnit is 0xFFF and topBlock is 0x3FFF.
    const u32 topBlock = (u32{g.N} + g.U) * g.P - 1;
    // U below N would make the ranges overlap: units U to N - 1 of the first LUN would read back
    // as the second LUN's.
    return g.Luns == 2 && g.U >= g.N && topUnit < DEF_MARK_BANK && topBlock < DEF_MARK_BANK;
}

namespace {

bool SuperDieUsable(const _VectorInfo& m, const char* table) {
    const RemapGeometry& g = m.env.geo;
    if (vRM_CheckSuperDieNumbering(g)) return true;
    // Goes straight to DebugLogPrint, so the PftLines and EntryLines switches that gate the TBL
    // macros do not silence a refusal.
    DebugLogPrint(
        "[%d] Remap: super-die %s table cannot number this flash: LUN=%d N=0x%04X LUN1 offset=0x%04X\n",
        m.env.port + 1, table, g.Luns, g.N, g.U);
    return false;
}

// The banks of LUN-0 bank j's section: j, j + B, ... below B x L.
template <typename Fn>
void ForSectionBanks(const RemapGeometry& g, int ch, int j, Fn&& fn) {
    // With ucBankNum = 4 and K = 8, section 1 visits bank 1 as LUN 0 and then bank 5 as LUN 1.
    // Absent banks are skipped. The LUN-0 bank comes first, which decides who gets the shared
    // reserve quota below.
    for (int l = j; l < g.K; l += g.ucBankNum)
        if (g.Present(ch, l)) fn(l, l >= g.ucBankNum);
}

}  // namespace

bool vRM_GenDefectTableSuperDie(u8 port, _VectorInfo& m, TablePageSet& pages) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen Defect Table Super Die===\n", port);
    if (!SuperDieUsable(m, "defect")) return false;
    bool ok = true;
    for (int ch = 0; ch < g.C; ++ch) {
        TablePageWriter w(NewTablePage(pages, kPageDefect + ch, g, TBL_DEFECT), kTableSlotBytes);
        for (int j = 0; j < g.ucBankNum; ++j) {
            TBL_RAW(m, "\nC:%X B:%X\n", ch, j);
            // Written even when neither bank has a defect, so an empty section still has its
            // marker.
            w.PutRecord(DEF_MARK_BANK, static_cast<u8>(j), static_cast<u8>(ch));
            ForSectionBanks(g, ch, j, [&](int l, bool l1) {
                const u16 shift = l1 ? g.U : 0;
                for (const MptDefRecord& r : m.vDefect[ch][l]) {
                    const u8 code = vRM_GidToTable(m.env, r.bGid);
                    const u16 bu = static_cast<u16>(r.wBlockUnit + shift);
                    if (l1)
                        TBL_RAW(m, "(L1)U#%04X GID:%02X\n", bu, code);
                    else
                        TBL_RAW(m, "(L0)U#%04X GID:%02X\n", bu, code);
                    w.PutRecord(bu, code, static_cast<u8>(ch));
                }
                // Extended defects follow the same bank's ordinary ones with the same shift, and
                // nothing in the page separates the two lists.
                for (const MptDefRecord& r : m.vExtDefect[ch][l]) {
                    const u8 code = vRM_GidToTable(m.env, r.bGid);
                    const u16 bu = static_cast<u16>(r.wBlockUnit + shift);
                    TBL_RAW(m, "U#%04X GID:%02X\n", bu, code);
                    w.PutRecord(bu, code, static_cast<u8>(ch));
                }
            });
        }
        w.PutRecord(DEF_MARK_END, static_cast<u8>(vRM_SuperDieEndValue(g)), static_cast<u8>(ch));
        // TablePageFits stands first so that it runs, and logs, for every channel even after an
        // earlier page has overflowed.
        ok = TablePageFits(m, w, "Defect", ch) && ok;
    }
    return ok;
}

bool vRM_GenRemapTableSuperDie(u8 port, RemapCountSet& counts, _VectorInfo& m, TablePageSet& pages) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen Remap Table Super Die===\n", port);
    if (!SuperDieUsable(m, "remap")) return false;
    const u16 quota = vRM_GetMaxReserveRemapPerPlane(m);
    PairTotals totals;
    bool ok = true;
    for (int ch = 0; ch < g.C; ++ch) {
        TablePageWriter w(NewTablePage(pages, kPageRemap + ch, g, TBL_REMAP), kTableSlotBytes);
        for (int j = 0; j < g.ucBankNum; ++j) {
            // Pairs carry no bank or plane of their own: a reader takes both from the last markers
            // seen, so the markers must precede their pairs.
            w.PutPair(RMP_MARK_BANK, static_cast<u16>(j));
            w.PutPair(RMP_MARK_DIE, 0);
            for (int p = 0; p < g.P; ++p) {
                TBL_RAW(m, "\nC:%X B:%X P:%X\n", ch, j, p);
                w.PutPair(RMP_MARK_PLANE, static_cast<u16>(p));
                // The switch drops only the pairs in use; markers and reserve pairs are written
                // regardless.
                if (m.env.set.RemapEnable)
                    ForSectionBanks(g, ch, j, [&](int l, bool l1) {
                        const u16 shift = l1 ? g.U : 0;
                        for (const RmpRecord& r : m.vRemap[ch][l][p]) {
                            const u16 db = static_cast<u16>(r.wDefectBU + shift);
                            const u16 gb = static_cast<u16>(r.wGoodBU + shift);
                            if (l1)
                                TBL_RAW(m, "(L1)DB#%04X GB#%04X\n", db, gb);
                            else
                                TBL_RAW(m, "(L0)DB#%04X GB#%04X\n", db, gb);
                            w.PutPair(db, gb);
                            ++totals.valid;
                        }
                    });
                // Declared outside the bank walk, so both LUNs share one quota per plane. With a
                // quota of 4 and three reserves in each LUN, LUN 0 writes three and LUN 1 only
                // one.
                u32 used = 0;
                ForSectionBanks(g, ch, j, [&](int l, bool l1) {
                    for (const RmpRecord& r : m.vReserveRemap[ch][l][p]) {
                        if (used >= quota) break;
                        // Only the good unit is shifted. The defect word stays as stored because
                        // the verifier compares it with RMP_SKIP_RESERVE before taking any shift
                        // off, and a shifted marker would no longer match.
                        w.PutPair(r.wDefectBU, static_cast<u16>(r.wGoodBU + (l1 ? g.U : 0)));
                        ++used;
                    }
                });
                totals.AddReserve(ch, used);
            }
        }
        w.PutPair(RMP_MARK_END, vRM_SuperDieEndValue(g));
        ok = TablePageFits(m, w, "Remap", ch) && ok;
    }
    // Reached even when a page overflowed, so counts are then updated although the result is
    // false; only the refusal at the top leaves them untouched.
    totals.Store(m, counts, false);
    return ok;
}

bool vRM_GenEarlyTableSuperDie(u8 port, _VectorInfo& m, TablePageSet& pages) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen Early Table===\n", port);
    if (!SuperDieUsable(m, "early")) return false;
    bool ok = true;
    for (int ch = 0; ch < g.C; ++ch) {
        TablePageWriter w(NewTablePage(pages, kPageEarly + ch, g, TBL_EARLY), kTableSlotBytes);
        // Unlike the other tables, this one gives each present bank its own section under its full
        // number, so LUN-1 banks are not folded into LUN-0 ones.
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            const bool l1 = b >= g.ucBankNum;
            TBL_RAW(m, "\nC:%X B:%X\n", ch, b);
            w.Put16(static_cast<u16>(EARLY_MARK_BANK | b));
            for (const SuperBlockBadInfo& r : m.vSbuInfo) {
                // The per-LUN bad count is a quick filter; the plane states then decide whether
                // this channel and bank are affected.
                if ((l1 ? r.wBadCountL1 : r.wBadCountL0) == 0) continue;
                bool listed = false;
                // One bad plane is enough, and a superblock is listed once per bank however many
                // of its planes are bad.
                for (int p = 0; p < g.P; ++p) listed = listed || vRM_StateCountsBad(r.ucState[ch][b][p]);
                if (!listed) continue;
                // Entries here are superblock numbers, so the second LUN starts at S instead of U.
                const u16 bu = static_cast<u16>(r.wSbu + (l1 ? g.S : 0));
                if (l1)
                    TBL_RAW(m, "(L1)U#%04X\n", bu);
                else
                    TBL_RAW(m, "(L0)U#%04X\n", bu);
                w.Put16(bu);
            }
        }
        w.Put16(static_cast<u16>(EARLY_MARK_END | g.K));
        ok = TablePageFits(m, w, "Early", ch) && ok;
    }
    return ok;
}

bool vRM_GenVirtualRemapTableSuperDie(u8 port, RemapCountSet& counts, _VectorInfo& m, TablePageSet& pages) {
    const RemapGeometry& g = m.env.geo;
    TBL_PFT(m, "\n===[%d] Gen Virtual Remap Table===\n", port);
    if (!SuperDieUsable(m, "virtual remap")) return false;
    const u16 quota = vRM_GetMaxReserveRemapPerPlane(m);
    // Values in this table are plane blocks, unit x P + plane, so moving by U units means moving
    // by U x P blocks. With U = 0x800 and P = 4 the shift is 0x2000.
    const u32 blockShift = u32{g.U} * g.P;
    PairTotals totals;
    bool ok = true;
    for (int ch = 0; ch < g.C; ++ch) {
        TablePageWriter w(NewTablePage(pages, kPageVirtRemap + ch, g, TBL_VIRT_REMAP), kTableSlotBytes);
        for (int j = 0; j < g.ucBankNum; ++j) {
            TBL_RAW(m, "\nC:%X B:%X\n", ch, j);
            w.PutPair(VRMP_MARK_BANK, static_cast<u16>(j));
            ForSectionBanks(g, ch, j, [&](int l, bool l1) {
                const u32 shift = l1 ? blockShift : 0;
                for (const RmpRecord& r : m.vVirtRemap[ch][l]) {
                    // The cast loses nothing for blocks below N x P, since the numbering check
                    // kept the highest shifted block below a 16-bit marker.
                    const u16 db = static_cast<u16>(r.wDefectBU + shift);
                    const u16 gb = static_cast<u16>(r.wGoodBU + shift);
                    if (l1)
                        TBL_RAW(m, "(L1)DB#%04X(%d) GB#%04X(%d)\n", db / g.P, db % g.P, gb / g.P, gb % g.P);
                    else
                        TBL_RAW(m, "(L0)DB#%04X(%d) GB#%04X(%d)\n", db / g.P, db % g.P, gb / g.P, gb % g.P);
                    w.PutPair(db, gb);
                    ++totals.valid;
                }
            });
            // Reserves come after all pairs in use of the section, plane by plane, from the same
            // lists and under the same shared quota as in the remap table.
            for (int p = 0; p < g.P; ++p) {
                u32 used = 0;
                ForSectionBanks(g, ch, j, [&](int l, bool l1) {
                    for (const RmpRecord& r : m.vReserveRemap[ch][l][p]) {
                        if (used >= quota) break;
                        if (l1)
                            TBL_RAW(m, "(L1)DB#%04X GB#%04X(%d)\n", r.wDefectBU, r.wGoodBU + g.U, r.ucPlane);
                        else
                            TBL_RAW(m, "(L0)DB#%04X GB#%04X(%d)\n", r.wDefectBU, r.wGoodBU, r.ucPlane);
                        // Turns the reserve's unit and plane into a plane block. With P = 4 and U
                        // = 0x800, unit 0x10 on plane 3 of LUN 1 gives 0x40 + 3 + 0x2000 = 0x2043.
                        w.PutPair(r.wDefectBU,
                                  static_cast<u16>(r.wGoodBU * g.P + r.ucPlane + (l1 ? blockShift : 0)));
                        ++used;
                    }
                });
                totals.AddReserve(ch, used);
            }
        }
        // The verifier stops at this marker and fails a page that lacks it.
        w.PutPair(VRMP_MARK_END, vRM_SuperDieEndValue(g));
        ok = TablePageFits(m, w, "Virtual remap", ch) && ok;
    }
    totals.Store(m, counts, true);
    return ok;
}
