#include "KQLib/images/V_RemapVerify.h"

#include <algorithm>
#include <vector>

#include "KQLib/images/V_RemapTablesLog.h"

namespace {

struct VerifyPage {
    const u8* data = nullptr;
    size_t end = 0;  // the walk stops here: the page, at most the image slot
};

// The page of the set, or an empty page (logged) when it is missing or not a table page.
bool TakePage(const _VectorInfo& m, const TablePageSet& pages, int index, u8 type, VerifyPage& out) {
    const std::vector<u8>& page = pages.page[index];
    if (!vRM_HasTableSignature(page, type)) {
        TBL_PFT(m, "Table page %d missing or without its signature\n", index);
        return false;
    }
    out.data = page.data();
    out.end = std::min(page.size(), kTableSlotBytes) & ~size_t{3};
    return true;
}

// The markers of the page walked. The remap page carries SBU pairs with plane markers
// (k = GB x P + plane), the virtual-remap page plane-block pairs (k = GB).
struct VerifyRules {
    u16 bankMark, endMark;
    bool planes;  // remap page: plane markers and SBU values
};

// The (bank, k) places a page names, one bit each: a place named again is noted (each time) in
// twice. Bits instead of a counter per place keep the table small enough to be made and cleared
// for every page: a page names a few thousand places out of up to 16 x 8,192.
struct PlacesNamed {
    explicit PlacesNamed(size_t places) : seen((places + 63) / 64, 0) {}
    void Name(size_t at) {
        u64& word = seen[at / 64];
        const u64 bit = u64{1} << (at % 64);
        if (word & bit)
            twice.push_back(static_cast<u32>(at));
        else
            word |= bit;
    }
    std::vector<u64> seen;
    std::vector<u32> twice;
};

bool WalkAndCount(const _VectorInfo& m, u8 ch, const VerifyPage& page, const VerifyRules& rules,
                  PlacesNamed& named, u32 limitM) {
    const RemapGeometry& g = m.env.geo;
    const u32 shiftUnit = rules.planes ? g.U : u32{g.U} * g.P;
    bool ok = true, ended = false;
    u32 bank = 0, plane = 0;
    for (size_t off = kTableSigBytes; off + 4 <= page.end; off += 4) {
        const u16 first = TableRd16(page.data + off);
        const u16 second = TableRd16(page.data + off + 2);
        if (first == rules.bankMark) {
            bank = second;
            continue;
        }
        if (rules.planes && first == RMP_MARK_DIE) continue;
        if (rules.planes && first == RMP_MARK_PLANE) {
            plane = second;
            continue;
        }
        if (first == rules.endMark) {
            ended = true;
            break;
        }
        u32 db = first, gb = second, countedBank = bank;
        if (g.SuperDie) {
            // The same rule as the generator and the parsers: at or above the LUN-1 offset is LUN 1.
            if (db != RMP_SKIP_RESERVE && (rules.planes ? vRM_IsLun1Unit(g, db) : vRM_IsLun1Block(g, db)))
                db -= shiftUnit;
            if (rules.planes ? vRM_IsLun1Unit(g, gb) : vRM_IsLun1Block(g, gb)) {
                gb -= shiftUnit;
                countedBank = g.ucBankNum + bank;
            }
        }
        if (db == RMP_SKIP_RESERVE) continue;
        const u32 k = rules.planes ? gb * g.P + plane : gb;
        if (countedBank >= kRmMaxBank) {
            ok = false;
            TBL_PFT(m, "Remap page of CH%d names bank %u\n", ch, countedBank);
        } else if (k < limitM) {
            named.Name(size_t{countedBank} * limitM + k);
        } else {
            ok = false;
            if (rules.planes)
                TBL_PFT(m, "RemapBlock over block unit number!! 0x%04X > 0x%04X\n", gb, limitM);
            else
                TBL_PFT(m, "######### - VRemapBlock over block number!!\n");
        }
    }
    if (!ended) {
        ok = false;
        TBL_PFT(m, "Remap page of CH%d has no end marker\n", ch);
    }
    return ok;
}

bool Verify(u8 port, u8 ch, const TablePageSet& pages, const _VectorInfo& m, bool virt) {
    const RemapGeometry& g = m.env.geo;
    if (virt)
        TBL_PFT(m, "\n===[%d] Verify V-RMP TBL C%d ===\n", port, ch);
    else
        TBL_PFT(m, "\n===[%d] Verify RMP TBL C%d===\n", port, ch);
    const u32 limitM = g.TotalBlock / g.Luns + u32{g.E};
    if (limitM > kRmMaxLunBlocks) {
        TBL_PFT(m, "Plane blocks per LUN 0x%04X above 0x%04X\n", limitM, kRmMaxLunBlocks);
        return false;
    }
    VerifyPage page;
    if (ch >= g.C || !TakePage(m, pages, (virt ? kPageVirtRemap : kPageRemap) + ch,
                               virt ? TBL_VIRT_REMAP : TBL_REMAP, page))
        return false;
    // One row of M places per bank (M at most 8,192).
    PlacesNamed named(size_t{kRmMaxBank} * limitM);
    const VerifyRules rules = virt ? VerifyRules{VRMP_MARK_BANK, VRMP_MARK_END, false}
                                   : VerifyRules{RMP_MARK_BANK, RMP_MARK_END, true};
    bool ok = WalkAndCount(m, ch, page, rules, named, limitM);
    // Each place named more than once, once, by bank and then block.
    std::sort(named.twice.begin(), named.twice.end());
    named.twice.erase(std::unique(named.twice.begin(), named.twice.end()), named.twice.end());
    for (const u32 at : named.twice) {
        ok = false;
        const u32 b = at / limitM, k = at % limitM;
        if (virt)
            TBL_PFT(m, "######### - VReMap Collison! Ch %d, Bank %u, Block 0x%.4X\n", ch, b, k);
        else
            TBL_PFT(m, "ReMap Collison! Ch %d, Bank %u, , Block 0x%.4X\n", ch, b, k);
    }
    return ok;
}

}  // namespace

bool vRM_VerifyRemapTable(u8 port, u8 ch, const TablePageSet& pages, const _VectorInfo& m) {
    return Verify(port, ch, pages, m, false);
}

bool vRM_VerifyVirtRemapTable(u8 port, u8 ch, const TablePageSet& pages, const _VectorInfo& m) {
    return Verify(port, ch, pages, m, true);
}
