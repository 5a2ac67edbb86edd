#include "KQLib/images/V_RemapRdt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_RDT_Param.h"

namespace {

constexpr size_t kRdtHeadBytes = 4;   // "BB" and the 16-bit count
constexpr size_t kRdtEntryBytes = 4;  // 16-bit unit (or pair), 16-bit plane bits (or status)
constexpr size_t kEccHeadBytes = 10;  // "SORT_ECC", channel, bank
constexpr size_t kEccFirstByte = 16;  // ECC level of plane block 0
constexpr size_t kSplitScratch = 16 * 1024;

u16 Get16(const u8* p) {
    return static_cast<u16>(p[0] | (p[1] << 8));
}
void Put16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

template <typename... A>
void Pft(const _VectorInfo& m, const char* format, A... a) {
    if (m.env.PftLines()) DebugLogPrintFile(m.pPftLog, format, a...);
}

// Entries the page can hold behind its head.
size_t PageEntryRoom(size_t pageBytes) {
    return pageBytes < kRdtHeadBytes ? 0 : (pageBytes - kRdtHeadBytes) / kRdtEntryBytes;
}

// Collects the entries of one page for one die and applies the rules every RDT entry follows.
class RdtEntryWriter {
public:
    RdtEntryWriter(const _VectorInfo& m, const RdtPageSource& src, std::span<u32> out)
        : m_(m), src_(src), out_(out), all_(m.env.geo.PlaneMask()) {}

    // Adds the entry of unit with the given good-plane mask; false when it was not stored
    // (unit 0 kept good for the loader, or no room).
    void Add(u16 unit, u8 goodMask) {
        const u8 P = m_.env.geo.P;
        if (unit == 0) {
            // Unit 0 holds the loader: its planes stay good. A loader block is a plane block
            // number, so only one inside unit 0 names a plane of it.
            for (u16 ldr : src_.loaderBlock)
                if (ldr != 0xFFFF && ldr / P == 0) goodMask = static_cast<u8>(goodMask | (1u << (ldr % P)));
            if ((goodMask & all_) == all_) return;
        }
        // The last slot stays free for the result block, which must always be reported bad.
        if (n_ + 1 >= out_.size()) {
            if (!full_)
                DebugLogPrint("C:%d B:%d RDT bad blocks beyond the list's room (%zu entries) dropped\n",
                              src_.ch, src_.bank, out_.size());
            full_ = true;
            return;
        }
        const u8 gid = static_cast<u8>((goodMask & all_) | BB_FLAG_DEFECT);
        const u32 e = MakeBadRec(unit, gid, src_.ch, src_.bank);
        out_[n_] = e;
        Pft(m_, "C:%d B:%d BU:%04X GID:%02X wPos=%d\n", src_.ch, src_.bank, unit, gid, static_cast<int>(n_));
        ++n_;
    }

    // The result block is bad: its plane is cleared in the entries of its unit, or an entry is
    // added for it.
    void MarkResultBlock() {
        const u8 P = m_.env.geo.P;
        const u16 unit = static_cast<u16>(src_.resultBlock / P);
        const u32 planeBit = 1u << (16 + src_.resultBlock % P);
        bool found = false;
        for (size_t i = 0; i < n_; ++i)
            if (BadRecBU(out_[i]) == unit) {
                out_[i] &= ~planeBit;
                found = true;
            }
        if (found || out_.empty()) return;
        const u8 gid = static_cast<u8>((all_ & ~(1u << (src_.resultBlock % P))) | BB_FLAG_DEFECT);
        const u32 e = MakeBadRec(unit, gid, src_.ch, src_.bank);
        out_[n_] = e;
        Pft(m_, "RDT BB BLK C:%d B:%d BU:%04X GID:%02X REC:%08X wPos:%d\n", src_.ch, src_.bank, unit, gid, e,
            static_cast<int>(n_));
        ++n_;
    }

    u16 Count() const { return static_cast<u16>(n_); }

private:
    const _VectorInfo& m_;
    const RdtPageSource& src_;
    std::span<u32> out_;
    const u8 all_;
    size_t n_ = 0;
    bool full_ = false;
};

}  // namespace

void vRM_SplitRdtPlaneEntries(std::span<u8> page) {
    if (page.size() < kRdtHeadBytes) return;
    const size_t room =
        std::min(PageEntryRoom(page.size()), (kSplitScratch - kRdtHeadBytes) / kRdtEntryBytes);
    const size_t pairs = std::min<size_t>(Get16(page.data() + 2), room);
    std::vector<u8> scratch(kSplitScratch, 0);
    std::memcpy(scratch.data(), page.data(), 2);
    size_t n = 0;
    bool dropped = false;
    auto add = [&](u16 unit, u8 status) {
        if (n >= room) {
            dropped = true;
            return;
        }
        u8* e = scratch.data() + kRdtHeadBytes + n * kRdtEntryBytes;
        Put16(e, unit);
        Put16(e + 2, status);
        ++n;
        DebugLogPrint("  =>#BU:%04X STS:%02X\n", unit, status);
    };
    for (size_t i = 0; i < pairs; ++i) {
        const u8* e = page.data() + kRdtHeadBytes + i * kRdtEntryBytes;
        const u16 pair = Get16(e);
        const u16 status = Get16(e + 2);
        DebugLogPrint("(%d) #BU:%04X STS:%02X\n", static_cast<int>(i), pair, status & 0xF);
        const u16 first = static_cast<u16>(pair * 2u);
        if ((status & 0x3) != 0 && first != 0) add(first, static_cast<u8>(status & 0x3));
        if ((status & 0xC) != 0) add(static_cast<u16>(first + 1u), static_cast<u8>((status >> 2) & 0x3));
    }
    if (dropped) DebugLogPrint("RDT BB page: units beyond the page's room dropped\n");
    Put16(scratch.data() + 2, static_cast<u16>(n));
    DebugLogPrint("Ori Count=%d New Count=%d", static_cast<int>(pairs), static_cast<int>(n));
    const size_t bytes = std::min(page.size(), kRdtHeadBytes + room * kRdtEntryBytes);
    std::memcpy(page.data(), scratch.data(), bytes);
}

bool vRM_ParseRdtBadBlockPage(const _VectorInfo& m, const RdtPageSource& src, std::span<u8> page,
                              std::span<u32> out, u16& count, u8 planeFormat) {
    const RemapGeometry& g = m.env.geo;
    if (planeFormat == 4 && g.P == 2) vRM_SplitRdtPlaneEntries(page);
    if (page.size() < kRdtHeadBytes || page[0] != 'B' || page[1] != 'B') {
        Pft(m, "C:%d B:%d RDT Count:%d\n", src.ch, src.bank, count);
        return false;
    }
    const u16 stated = Get16(page.data() + 2);
    Pft(m, "Found RDT BB at C:%d B:%d BLK:%d Page:0, CNT:%02x\n", src.ch, src.bank, src.resultBlock, stated);
    DebugLogPrint("Found RDT BB at C:%d B:%d BLK:%d Page:0, CNT:0x%02x\n", src.ch, src.bank, src.resultBlock,
                  stated);
    const size_t n = std::min<size_t>(stated, PageEntryRoom(page.size()));
    if (n < stated)
        DebugLogPrint("C:%d B:%d RDT BB count %d beyond the page, %zu read\n", src.ch, src.bank, stated, n);

    RdtEntryWriter w(m, src, out);
    for (size_t i = 0; i < n; ++i) {
        const u8* e = page.data() + kRdtHeadBytes + i * kRdtEntryBytes;
        w.Add(Get16(e), static_cast<u8>(g.PlaneMask() & ~Get16(e + 2)));
    }
    w.MarkResultBlock();
    count = w.Count();
    Pft(m, "C:%d B:%d RDT Count:%d\n", src.ch, src.bank, count);
    return true;
}

bool vRM_ParseRdtEccInfoPage(const _VectorInfo& m, const RdtPageSource& src, std::span<const u8> page,
                             std::span<u32> out, u16& count) {
    static constexpr char kTag[] = "SORT_ECC";
    const RemapGeometry& g = m.env.geo;
    if (page.size() < kEccHeadBytes || std::memcmp(page.data(), kTag, 8) != 0) {
        Pft(m, "C:%d B:%d RDT Count:%d\n", src.ch, src.bank, count);
        DebugLogPrint("C:%d B:%d RDT Count:%d\n", src.ch, src.bank, count);
        return false;
    }
    Pft(m, "Found ECC info page at C:%d B:%d BLK:%d\n", page[8], page[9], src.resultBlock);
    DebugLogPrint("==================================== Found ECC info page at C:%d B:%d ResultBLK:%d\n",
                  page[8], page[9], src.resultBlock);
    const u32 total = static_cast<u32>(g.TotalBlock / g.Luns + g.E);
    DebugLogPrint("wRDTTotalBlock:%u \n", total);
    const u8 threshold = AP_RDT_Param.SetRefineLDPCTh;

    RdtEntryWriter w(m, src, out);
    u32 badBlocks = 0;
    for (u32 i = 0; i < total; i += g.P) {
        u8 bad = 0;
        for (u32 p = 0; p < g.P; ++p) {
            const size_t at = kEccFirstByte + i + p;
            // A page shorter than the blocks it should describe gives no level for the rest.
            if (at < page.size() && page[at] > threshold) {
                bad = static_cast<u8>(bad | (1u << p));
                ++badBlocks;
            }
        }
        if (bad) w.Add(static_cast<u16>(i / g.P), static_cast<u8>(g.PlaneMask() & ~bad));
    }
    DebugLogPrint("wPos:0x%X    ,           TotalBBCount = %d \n", w.Count(), badBlocks);
    w.MarkResultBlock();
    count = w.Count();
    Pft(m, "C:%d B:%d RDT Count:%d\n", src.ch, src.bank, count);
    DebugLogPrint("C:%d B:%d RDT Count:%d\n", src.ch, src.bank, count);
    return true;
}
