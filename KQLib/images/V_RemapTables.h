// The drive's NAND system table pages: their byte layout and the generators that write them from
// the table model, one page per channel (defect, early, remap, virtual remap, system) plus the four
// partial-good pages, in normal and super-die numbering.
//
// Every page is written through one bounded writer: a list that would not fit the page (or the
// 16 KB slot of the table image) makes the generator return false with a logged reason, and the
// remap process must then fail before anything reaches the drive.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "KQLib/images/V_RemapModel.h"

// Table types of vRM_FillTableSignature.
enum : u8 {
    TBL_DEFECT = 0,
    TBL_EARLY = 4,
    TBL_REMAP = 8,
    TBL_VIRT_REMAP = 12,
    TBL_SYSTEM = 16,
    TBL_PARTIAL_GOOD = 20,
};

inline constexpr u16 DEF_MARK_BANK = 0xA0FB;
inline constexpr u16 DEF_MARK_END = 0xD1FE;
inline constexpr u16 EARLY_MARK_BANK = 0xFB00;
inline constexpr u16 EARLY_MARK_END = 0xFE00;
inline constexpr u16 RMP_MARK_BANK = 0xEBA0;
inline constexpr u16 RMP_MARK_DIE = 0xEDE0;
inline constexpr u16 RMP_MARK_PLANE = 0xEAE0;
inline constexpr u16 RMP_MARK_END = 0xEED1;
inline constexpr u16 RMP_SKIP_RESERVE = 0xFFFF;
inline constexpr u16 RMP_SKIP_OTHER = 0xEEEE;
inline constexpr u16 RMP_LATER_BAD = 0xDDDD;
inline constexpr u16 VRMP_MARK_BANK = 0xABCD;
inline constexpr u16 VRMP_MARK_END = 0xDCBA;
inline constexpr u16 SYS_MARK_START = 0x5451;
inline constexpr u16 SYS_MARK_END = 0x5154;

inline constexpr size_t kTableSigBytes = 16;
inline constexpr size_t kTableSlotBytes = 0x4000;  // one page's slot in the table image
inline constexpr int kPartialGoodPages = 4;
inline constexpr int kPartialGoodMaxPerPage = 440;  // what a 16 KB page holds

// Page-set indices: [0..3] defect, [4..7] remap, [8..11] early, [12..15] system, [16..19] virtual
// remap (channel within each group), [20] the four partial-good pages in one buffer.
enum : int {
    kPageDefect = 0,
    kPageRemap = 4,
    kPageEarly = 8,
    kPageSystem = 12,
    kPageVirtRemap = 16,
    kPagePartialGood = 20,
    kTablePageCount = 21,
};

// The pages of one generation; an empty vector is a page that was not generated.
struct TablePageSet {
    std::vector<u8> page[kTablePageCount];
};

inline u16 TableRd16(const u8* p) {
    return static_cast<u16>(p[0] | (p[1] << 8));
}
inline void TableWr16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// Bytes of one table page of this geometry (sectors per page x 512).
inline size_t vRM_PageBytes(const RemapGeometry& g) {
    return size_t{g.SectorPerPage} * 512u;
}

// Writes the 16-byte signature of a table type; nothing for any other type.
void vRM_FillTableSignature(u8* page, u8 type);
// True when the page (at least 16 bytes) starts with the signature of that type.
bool vRM_HasTableSignature(std::span<const u8> page, u8 type);
void vRM_PutPair(u8* cursor, u16 first, u16 second);

// Writes words from byte 16 of a page and never past min(page, slot). Once a word does not fit,
// the writer stops writing and Ok() stays false.
class TablePageWriter {
public:
    TablePageWriter(std::vector<u8>& page, size_t limit)
        : page_(page), limit_(std::min(limit, page.size())) {}
    void Put16(u16 v);
    void PutPair(u16 first, u16 second);
    void PutRecord(u16 word, u8 a, u8 b);
    size_t Pos() const { return pos_; }
    bool Ok() const { return ok_; }
    u8* At(size_t off) { return page_.data() + off; }

private:
    bool Room(size_t bytes);
    std::vector<u8>& page_;
    size_t limit_;
    size_t pos_ = kTableSigBytes;
    bool ok_ = true;
};

// Generators. Each fills its pages of the set for channels 0 to C - 1 and returns false (logged)
// when a channel's page would not fit.
bool vRM_GenDefectTable(u8 port, _VectorInfo& m, TablePageSet& pages);
bool vRM_GenRemapTable(u8 port, RemapCountSet& counts, _VectorInfo& m, TablePageSet& pages);
bool vRM_GenEarlyTable(u8 port, _VectorInfo& m, TablePageSet& pages);
bool vRM_GenEarlyTableV2(u8 port, _VectorInfo& m, TablePageSet& pages);
bool vRM_GenVirtualRemapTable(u8 port, RemapCountSet& counts, _VectorInfo& m, TablePageSet& pages);
// hspdCount is the port's wHSPD_BLK_Qnty_Count (the fixed SLC region scan's result).
bool vRM_GenSystemTable(u8 port, _VectorInfo& m, TablePageSet& pages, u16 hspdCount);

// Partial-good records of the model. perPage is the number of records one page holds
// (vRM_PartialGoodPerPage). pagesNeeded = total / perPage + 1, lastCount = total % perPage.
void vRM_CountPartialGoodRecords(u8 port, const _VectorInfo& m, u16 perPage, u8& pagesNeeded, u16& lastCount,
                                 u16& total);
// Records a partial-good page of this size holds: 440 on a 16 KB page, fewer on a smaller one.
u16 vRM_PartialGoodPerPage(const RemapGeometry& g);
// Writes one partial-good page with the records first..last (running index over the partial-good
// records); remaining is reduced by the records written.
void vRM_PrintPartialGoodTbl(const _VectorInfo& m, u8* page, int first, int last, u16& remaining);
// Fills the four partial-good pages. False when the records reach the capacity, do not fit four
// pages, or a present die's die field would address bitmap bits beyond its record.
bool vRM_GenPartialGoodTable(u8 port, _VectorInfo& m, TablePageSet& pages);

// Super-die pages: one section per LUN-0 bank carrying the blocks of both LUNs. The second LUN's
// block units are shifted by wLun1BuOffset (times the planes on the virtual-remap page) and by S
// on the early page.
bool vRM_GenDefectTableSuperDie(u8 port, _VectorInfo& m, TablePageSet& pages);
bool vRM_GenRemapTableSuperDie(u8 port, RemapCountSet& counts, _VectorInfo& m, TablePageSet& pages);
bool vRM_GenEarlyTableSuperDie(u8 port, _VectorInfo& m, TablePageSet& pages);
bool vRM_GenVirtualRemapTableSuperDie(u8 port, RemapCountSet& counts, _VectorInfo& m, TablePageSet& pages);

// The one rule that decides whether a value on a super-die page belongs to the second LUN: a
// block unit at or above wLun1BuOffset (a plane block at or above wLun1BuOffset x P). It is
// unambiguous only when every first-LUN value stays below the offset and every shifted value below
// the marker words, which vRM_CheckSuperDieNumbering tests.
inline bool vRM_IsLun1Unit(const RemapGeometry& g, u32 bu) {
    return bu >= g.U;
}
inline bool vRM_IsLun1Block(const RemapGeometry& g, u32 block) {
    return block >= u32{g.U} * g.P;
}
// True (and nothing logged) when super-die numbering can describe this geometry: two LUNs,
// wLun1BuOffset at least N, and the shifted values of the second LUN below the lowest marker.
bool vRM_CheckSuperDieNumbering(const RemapGeometry& g);
// Super-die end value of the defect, remap and virtual-remap pages: B x (L + 1) - 1.
inline u16 vRM_SuperDieEndValue(const RemapGeometry& g) {
    return static_cast<u16>(g.ucBankNum * (g.Luns + 1) - 1);
}
