/*
 * Decodes the raw pages of a sorting result block into plain structs and helps turn them into a
 * verdict for a die. The caller supplies the page bytes; the decoders read little-endian fields at
 * fixed offsets, and most refuse a page that is too short or lacks its signature before they trust
 * a field. For the verdict, TableTally counts the bad-block table, JudgeDie joins that tally with
 * the die's own record and the limits, and JudgedRecord puts the outcome into a copy of the
 * record. TableTally and JudgeDie both take the plane count from JudgedPlanes, so their counts
 * match plane for plane.
 */
#include "KQLib/results/ResultPages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace results {

namespace {

// Mark page.
constexpr size_t kMarkTotals = 8;
constexpr size_t kMarkErrorPages = 2590, kMarkFactoryPages = 2594;
constexpr size_t kMarkTagBank = 2628, kMarkTagChannel = 2629, kMarkTagDie = 2630;
// Whole-info page.
constexpr size_t kInfoResult = 6, kInfoRunTime = 8, kInfoSerial = 16, kInfoSerialBytes = 48;
constexpr size_t kInfoVersion = 64, kInfoVersionMin = 6, kInfoVersionMax = 9;
constexpr size_t kInfoDieResults = 80, kInfoNativeTh = 144, kInfoMaxTemp = 160, kInfoOpenCard = 162;
constexpr size_t kInfoSlcTh = 163, kInfoRetry = 164, kInfoLastLoop = 166, kInfoInherit = 174;
constexpr u8 kInheritMark = 0x99;
constexpr size_t kSfrAt = 1280, kSfrEntries = 10;
constexpr size_t kSettingTotalLoops = 69, kSettingSlcLoops = 110;
constexpr size_t kVersionTexts = 4608, kToolVersionAt = 48, kToolVersionBytes = 10, kDiagVersionAt = 64;
constexpr size_t kDiagVersionBytes = 8;
// ECC information page.
constexpr size_t kEccBank = 8, kEccChannel = 9, kEccBlocks = 16;

// Filler values that end a list: the record decoders stop at them instead of returning filler as
// dies or errors.
constexpr u8 kListEndEE = 0xEE, kListEndAA = 0xAA;

// Stops at the end of the page but not at a zero byte, so padding inside the field stays in the
// string.
std::string TextAt(std::span<const u8> p, size_t at, size_t bytes) {
    std::string out;
    for (size_t i = 0; i < bytes && at + i < p.size(); ++i) out.push_back(static_cast<char>(p[at + i]));
    return out;
}

}  // namespace

const char* SlotName(int slot) {
    switch (slot) {
        case kBbTableSlot:
            return "SORTING_BBTABLE_PAGE_NO";
        case kMarkSlot:
            return "SORTING_MARK_PAGE_NO";
        case kWholeInfoSlot:
            return "SORTING_WHOLE_INFO_PAGE_NO";
        case kDieInfoSlot:
            return "SORTING_DIE_INFO_PAGE_NO";
        case kEccInfoSlot:
            return "SORTING_MAX_ECC_PAGE_NO";
        case kEndSlot:
            return "SORTING_END_PAGE_NO";
        default:
            break;
    }
    // Error and factory pages take up ranges of slots, so they are matched by bounds after the
    // single slots.
    if (slot >= kFirstErrorSlot && slot < kFirstErrorSlot + kMaxErrorPages) return "SORTING_ERROR_PAGE_NO";
    if (slot >= kFirstFactorySlot && slot < kFirstFactorySlot + kMaxFactoryPages)
        return "SORTING_FACTORY_BB_PAGE_NO";
    return "SORTING_PAGE_NO";
}

// Reading past the end gives 0. Le16 and Le32 build on this, so a short page cannot cause an
// overrun, but a missing field then looks like a real zero; decoders that care check the size
// first.
u8 Le8(std::span<const u8> p, size_t at) {
    return at < p.size() ? p[at] : 0;
}
u16 Le16(std::span<const u8> p, size_t at) {
    return static_cast<u16>(Le8(p, at) | Le8(p, at + 1) << 8);
}
u32 Le32(std::span<const u8> p, size_t at) {
    // The upper half is widened before the shift, because a u16 would be promoted to int and could
    // shift into its sign bit.
    return static_cast<u32>(Le16(p, at)) | static_cast<u32>(Le16(p, at + 2)) << 16;
}
bool HasText(std::span<const u8> p, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return at + n <= p.size() && std::memcmp(p.data() + at, text, n) == 0;
}

// The stored count comes from the page and may exceed the slots set aside for error pages, so it
// is capped before anyone loops over it.
int MarkPage::ErrorPageCount() const {
    return std::min<int>(errorPages, kMaxErrorPages);
}

// Capped twice: by the number of factory slots, and by how many whole pages fit in
// kMaxFactoryAreaBytes. Larger pages can therefore lower the count.
int MarkPage::FactoryPageCount(size_t pageBytes) const {
    int n = std::min<int>(factoryPages, kMaxFactoryPages);
    if (pageBytes == 0) return 0;
    return std::min<int>(n, static_cast<int>(kMaxFactoryAreaBytes / pageBytes));
}

MarkDecode DecodeMarkPage(std::span<const u8> page) {
    MarkDecode out;
    // Without this check, fields past the end would read as 0 and pass for true zero totals.
    if (page.size() < kMarkPageBytes) {
        out.refusal = MarkRefusal::TooShort;
        return out;
    }
    if (!HasText(page, 0, "SORT")) {
        out.refusal = MarkRefusal::NoSignature;
        return out;
    }
    MarkPage m;
    m.badBlocks = Le32(page, kMarkTotals);
    m.eccFail = Le32(page, kMarkTotals + 4);
    m.programFail = Le32(page, kMarkTotals + 8);
    m.eraseFail = Le32(page, kMarkTotals + 12);
    m.factoryBad = Le32(page, kMarkTotals + 16);
    m.errorPages = Le16(page, kMarkErrorPages);
    m.factoryPages = Le16(page, kMarkFactoryPages);
    m.tagBank = Le8(page, kMarkTagBank);
    m.tagChannel = Le8(page, kMarkTagChannel);
    m.tagDie = Le8(page, kMarkTagDie);
    // The tag must name channel 0 to 3, bank 0 to 15 and a die below kMaxDieRecords. The page is
    // handed over only after this last check, so a refusal comes without totals.
    if (m.tagChannel > 3 || m.tagBank > 15 || m.tagDie >= kMaxDieRecords) {
        out.refusal = MarkRefusal::BadTag;
        return out;
    }
    out.page = m;
    return out;
}

// The mark page starts with the same four letters, and so does the ECC page, so only the slot that
// was read tells them apart.
bool IsEndPage(std::span<const u8> page) {
    return HasText(page, 0, "SORT");
}

// The text is 6 to 9 bytes long and ended by 0xAA; the shortest match wins. With 0xAA at page byte
// 72 the version is the 8 bytes from 64; with no end mark the first 6 are taken.
std::string ProgramVersion(std::span<const u8> page) {
    for (size_t n = kInfoVersionMin; n <= kInfoVersionMax; ++n)
        if (Le8(page, kInfoVersion + n) == 0xAA) return TextAt(page, kInfoVersion, n);
    return TextAt(page, kInfoVersion, kInfoVersionMin);
}

// There are 400 ticks to a second: 1470000 ticks are 3675 seconds, shown as 01:01:15. Hours are
// not wrapped into days, so long runs show more than two digits.
std::string RunTimeText(u32 ticks) {
    const u32 seconds = ticks / 400;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

std::optional<WholeInfo> DecodeWholeInfo(std::span<const u8> page) {
    // The direct page[...] reads below rely on this check; a field added beyond
    // kWholeInfoPageBytes needs a larger minimum.
    if (page.size() < kWholeInfoPageBytes) return std::nullopt;
    WholeInfo w;
    w.driveResult = page[kInfoResult];
    w.runTime = Le32(page, kInfoRunTime);
    SortLimits& l = w.limits;
    l.maxBadPerPlane = Le16(page, 12);
    l.maxBadPerDie = Le16(page, 14);
    l.maxReadFail = Le16(page, 74);
    l.pgFailPerPlane = Le16(page, 150);
    l.eraseFailPerPlane = Le16(page, 152);
    l.allBadPerDrive = Le16(page, 168);
    l.programBadPerDrive = Le16(page, 170);
    l.eraseBadPerDrive = Le16(page, 172);
    // A serial number that fills all 48 bytes has no terminator, so the length bounds the loop as
    // well.
    for (size_t i = 0; i < kInfoSerialBytes && page[kInfoSerial + i] != 0; ++i)
        w.serial.push_back(static_cast<char>(page[kInfoSerial + i]));
    w.version = ProgramVersion(page);
    std::copy_n(page.begin() + kInfoDieResults, w.dieResults.size(), w.dieResults.begin());
    w.nativeErrorBitTh = page[kInfoNativeTh];
    w.slcErrorBitTh = page[kInfoSlcTh];
    w.maxTemperature = Le16(page, kInfoMaxTemp);
    w.openCardTemperature = page[kInfoOpenCard];
    w.maxRetryIndex = page[kInfoRetry];
    w.lastFailLoop = page[kInfoLastLoop];
    w.inheritMode = page[kInfoInherit] == kInheritMark;
    // Each entry is 3 bytes, a signed number and a 16-bit value: entry 2 has its number at 1286
    // and its value at 1287. Number 0 marks an unused entry, which is skipped without ending the
    // list.
    for (size_t i = 0; i < kSfrEntries; ++i) {
        const size_t at = kSfrAt + 3 * i;
        const auto number = static_cast<i8>(page[at]);
        if (number != 0) w.sfr.push_back({number, Le16(page, at + 1)});
    }
    w.totalLoops = Le32(page, kRdtSettingAt + kSettingTotalLoops);
    w.slcLoops = Le16(page, kRdtSettingAt + kSettingSlcLoops);
    w.toolVersion = TextAt(page, kVersionTexts + kToolVersionAt, kToolVersionBytes);
    w.diagVersion = TextAt(page, kVersionTexts + kDiagVersionAt, kDiagVersionBytes);
    return w;
}

std::vector<DieRecord> DecodeDieRecords(std::span<const u8> page, DieListEnd end) {
    std::vector<DieRecord> out;
    // A record cut off by the end of the page is not decoded.
    for (size_t k = 0; k < kMaxDieRecords && (k + 1) * kDieRecordBytes <= page.size(); ++k) {
        const std::span<const u8> r = page.subspan(k * kDieRecordBytes, kDieRecordBytes);
        // 0xEE in any of the first three bytes ends the list, while 0xAA does so only in the first
        // byte and only when the caller asks for it.
        if (r[0] == kListEndEE || r[1] == kListEndEE || r[2] == kListEndEE) break;
        if (end == DieListEnd::EeOrAa && r[0] == kListEndAA) break;
        DieRecord d;
        d.position = r[0];
        std::copy_n(r.begin() + 1, d.flashId.size(), d.flashId.begin());
        d.badBlocks = Le16(r, 8);
        d.uniqueNumber = Le16(r, 10);
        for (size_t p = 0; p < 4; ++p) d.planeBad[p] = Le16(r, 12 + 2 * p);
        d.eccFail = Le16(r, 20);
        d.programFail = Le16(r, 22);
        d.eraseFail = Le16(r, 24);
        d.result = r[26];
        d.factoryBad = Le16(r, 27);
        d.feature = r[29];
        d.slcUncorrectable = Le16(r, 30);
        d.tEraseSlc = r[32];
        d.tErase = r[33];
        d.tProgSlc = Le16(r, 34);
        d.tReadSlc = Le16(r, 36);
        d.tProg = Le16(r, 38);
        d.tRead = Le16(r, 40);
        out.push_back(d);
    }
    return out;
}

std::vector<ErrorRecord> DecodeErrorRecords(std::span<const u8> pages) {
    std::vector<ErrorRecord> out;
    for (size_t at = 0; at + kErrorRecordBytes <= pages.size(); at += kErrorRecordBytes) {
        const std::span<const u8> r = pages.subspan(at, kErrorRecordBytes);
        // Tested before decoding, since 0xAA would otherwise unpack into a believable bank,
        // channel and action.
        if (r[0] == kListEndAA || r[7] == kListEndAA) break;
        ErrorRecord e;
        // Bytes 0, 1 and 7 hold packed fields: 0x35 in byte 0 is bank 5 on channel 3, 0x23 in byte
        // 1 is plane mask 3 with type 2, and 0x81 in byte 7 is action 1 with the SLC flag set.
        e.bank = r[0] & 0x0F;
        e.channel = (r[0] >> 4) & 7;
        e.planes = r[1] & 0x0F;
        e.type = r[1] >> 4;
        e.page = Le16(r, 2);
        e.unit = Le16(r, 4);
        e.errorBits = r[6];
        e.action = r[7] & 0x0F;
        e.slc = (r[7] & 0x80) != 0;
        e.readLoop = r[8];
        e.thermal = r[9];
        e.errorLoop = Le16(r, 10);
        e.time = Le32(r, 12);
        out.push_back(e);
    }
    return out;
}

// Both conditions must hold for the large region; a null family code gets the normal size.
size_t FactoryRegionBytes(const char* familyCode4, u8 cellType) {
    const bool bic4 = familyCode4 != nullptr && std::strncmp(familyCode4, "BIC4", 4) == 0;
    return bic4 && cellType == 3 ? kFactoryRegionBytesLarge : kFactoryRegionBytes;
}

// The region is a bitmap with one bit per block, lowest bit first, cut into groups of `planes`
// bits; a group with a set bit becomes one unit. With 2 planes, 0x0C in byte 1 gives first = 10,
// so unit 5 with blocks 10 and 11.
std::vector<FactoryUnit> DecodeFactoryRegion(std::span<const u8> area, u8 channel, u8 index,
                                             size_t regionBytes, u8 planes) {
    std::vector<FactoryUnit> out;
    // The plane count has to divide 8, so that no group crosses a byte; 0 would also divide by
    // zero.
    if (channel > 3 || index > 15 || (planes != 1 && planes != 2 && planes != 4)) return out;
    // Each channel owns 16 regions in a row: channel 1, index 2 is region 18.
    const size_t start = (16u * channel + index) * regionBytes;
    if (regionBytes == 0 || start + regionBytes > area.size()) return out;
    const std::span<const u8> region = area.subspan(start, regionBytes);
    for (size_t j = 0; j < region.size(); ++j) {
        const u8 byte = region[j];
        if (byte == 0) continue;
        for (u8 g = 0; g < 8 / planes; ++g) {
            const u8 bits = static_cast<u8>((byte >> (g * planes)) & ((1u << planes) - 1));
            if (bits == 0) continue;
            const u32 first = static_cast<u32>(8 * j + g * planes);
            FactoryUnit u;
            u.unit = static_cast<u16>(first / planes);
            for (u8 q = 0; q < planes; ++q)
                if (bits >> q & 1) u.blocks.push_back(static_cast<u16>(first + q));
            out.push_back(std::move(u));
        }
    }
    return out;
}

BbTable DecodeBbTable(std::span<const u8> page, size_t maxEntries) {
    BbTable t;
    if (!HasText(page, 0, "BB")) {
        t.refusal = BbRefusal::NoSignature;
        return t;
    }
    t.storedCount = Le16(page, 2);
    const size_t n = t.storedCount;
    // The header takes the place of entry 0, so n entries need 4 * (n + 1) bytes: 3 entries need
    // 16. A refused table still carries its storedCount.
    if (n > maxEntries || 4 * (n + 1) > page.size()) {
        t.refusal = BbRefusal::TooMany;
        return t;
    }
    for (size_t i = 1; i <= n; ++i) t.entries.push_back({Le16(page, 4 * i), page[4 * i + 2]});
    return t;
}

std::array<u32, 4> PlaneCounts(const BbTable& t, u8 planes) {
    std::array<u32, 4> counts{};
    const u8 shown = std::min<u8>(planes, 4);
    // An entry counts once for each plane in its mask: masks 1 and 3 on 2 planes give counts 2 and
    // 1. Mask bits above the shown planes are ignored.
    for (const BbEntry& e : t.entries)
        for (u8 p = 0; p < shown; ++p)
            if (e.planeMask >> p & 1) ++counts[p];
    return counts;
}

std::optional<BadBlockTally> TableTally(std::span<const u8> page) {
    return TableBadBlockTally(page, TableLunBlocks(), JudgedPlanes());
}

DieJudgement JudgeDie(const DieRecord* record, const std::optional<BadBlockTally>& table,
                      std::optional<u8> driveResult, const SortLimits& limits, u32 markTotal) {
    const u8 planes = JudgedPlanes();
    // A record without a result is treated like a missing one: it adds no tally and passes result
    // 0, leaving the table and the mark total to supply the counts.
    const bool has = record != nullptr && record->HasResult();
    const DieBadBlockCounts counts = JoinBadBlockCounts(
        has ? std::optional<BadBlockTally>(record->Tally()) : std::nullopt, table, markTotal, planes);
    return JudgeDieResult(has ? record->result : u8{0}, driveResult, limits.DieLimits(), counts, planes);
}

DieRecord JudgedRecord(const DieRecord& r, const DieJudgement& j) {
    // The record's fields are 16 bits wide, so larger counts stop at 65535; a plain cast would
    // turn 70000 into 4464.
    auto cut = [](u32 v) { return static_cast<u16>(std::min<u32>(v, 0xFFFF)); };
    DieRecord out = r;
    out.result = j.result;
    out.badBlocks = cut(j.counts.die);
    for (size_t p = 0; p < 4; ++p) out.planeBad[p] = cut(j.counts.plane[p]);
    return out;
}

std::optional<EccInfo> DecodeEccInfo(std::span<const u8> page, size_t blocks) {
    // The size test must come first: it keeps the unsigned subtraction for n below from wrapping.
    if (page.size() < kEccBlocks || !HasText(page, 0, "SORT_ECC")) return std::nullopt;
    EccInfo e;
    e.bank = Le8(page, kEccBank);
    e.channel = Le8(page, kEccChannel);
    // One byte per block, limited by the caller's block count, kMaxEccBlocks and what the page
    // holds, so worstBits may be shorter than `blocks`.
    const size_t n = std::min({blocks, kMaxEccBlocks, page.size() - kEccBlocks});
    e.worstBits.assign(page.begin() + kEccBlocks, page.begin() + kEccBlocks + n);
    return e;
}

// The table is indexed by bit number, so its order matters: bit 3 gives P23. Other bits give an
// empty string, never null.
const char* ResultBitCode(int bit) {
    static const char* const codes[8] = {"P07", "P05", "P22", "P23", "P31", "P34", "P33", "P35"};
    return bit >= 0 && bit < 8 ? codes[bit] : "";
}

}  // namespace results
