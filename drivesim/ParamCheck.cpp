/*
 * Validates a program's 768-byte parameter block and the system parameter page, giving a reason
 * with each refusal. CheckProgramImage finds the block through the layout header at 0x1000 and
 * hands it to CheckGdpParamBlock; ReadProgramDieTable follows the same header to the die table and
 * holds its entries against the block's die mask. CheckSysParamPage proves signature, geometry and
 * die lists before CheckSysPageDetails divides by and indexes with them. Both layouts share
 * GeometryOk and TimingOk, and no state is kept between calls. Order matters throughout: sizes
 * come before reads, and geometry before divisions.
 */
#include "drivesim/ParamCheck.h"

#include <algorithm>
#include <cstring>

namespace drivesim {

namespace {

// Neither reader tests its bounds, so the caller must have compared the span's size first.
uint16_t Le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

ParamCheck Fail(std::string why) {
    return {false, std::move(why)};
}

// Smallest s with 2^s not below v, so a count that is no power of two rounds up: 1478 gives 11.
// Both 0 and 1 give 0. The 64-bit shift lets s reach 32 for values above 2^31, where a 32-bit
// shift would be undefined.
unsigned CeilLog2(uint32_t v) {
    unsigned s = 0;
    while ((1ull << s) < v) ++s;
    return s;
}

// The range is half-open: the byte at to is not tested.
bool AllZero(std::span<const uint8_t> b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i]) return false;
    return true;
}

// The program's own copy of the LDPC table sizes, decoder and encoder, by pair.
constexpr uint16_t kLdpcSizes[4][2] = {{5312, 2940}, {5276, 2928}, {5240, 2916}, {5420, 2976}};

// Clearing the lowest set bit leaves 0 for 16, which passes, but 16 for 24, which fails. Zero is
// refused separately because it would pass the bit test.
bool PowerOfTwo(uint32_t v) {
    return v && !(v & (v - 1));
}

bool GeometryOk(uint8_t vendor, uint8_t cell, uint16_t blocks, uint16_t pages, uint16_t pageKB, uint8_t luns,
                uint8_t planes, uint8_t ecc, std::string* why) {
    // The first failing test sets the reason; success leaves why untouched. After a pass the
    // callers may divide by the LUN and plane counts, and can hand the same still empty string to
    // TimingOk.
    if (vendor > 6)
        *why = "unknown flash vendor";
    else if (cell > 3)
        *why = "unknown cell type";
    else if (!blocks || !pages || !pageKB)
        *why = "no blocks, pages or page size";
    else if (pageKB > 64 || !PowerOfTwo(pageKB))
        *why = "page size";
    else if (luns < 1 || luns > 4)
        *why = "LUN count";
    else if (planes != 1 && planes != 2 && planes != 4)
        *why = "plane count";
    else if (ecc > 4)
        *why = "ECC mode";
    else
        return true;
    return false;
}

// The flash-interface timing block (its first 140 bytes) as the flash interface takes it: every
// switch within its range, the reserved bits of the per-channel words clear, and a flash clock.
bool TimingOk(std::span<const uint8_t> b, size_t t, std::string* why) {
    struct Word {
        size_t at;
        uint32_t allowed;  // bits that may be set
        const char* name;
    };
    // Each entry stands for four consecutive 32-bit words, one per channel, starting at its
    // offset. A mask of 0 therefore demands that all four words are zero.
    static constexpr Word kChannelWords[] = {
        {24, 0x010F003F, "I/O transmit"}, {40, 0x00010303, "I/O receive"},
        {56, 0x0F08000F, "I/O delay"},    {72, 0x00001008, "delay select"},
        {88, 0x000FFF01, "DPS mask"},     {104, 0x00000000, "analog control"},
        {120, 0x80008000, "ODT control"},
    };
    // All four bytes must be alike. The multiplication repeats the low byte, so 0x15151515 passes,
    // while 0x15151514 is compared with 0x14141414 and fails.
    const uint32_t ifc = Le32(b, t + 20);
    if (b[t + 0] > 2)
        *why = "timing: data interface";
    else if (b[t + 2] > 1 || b[t + 3] > 1 || b[t + 11] > 1 || b[t + 6] > 1)
        *why = "timing: switch byte above 1";
    else if (b[t + 4] > 15)
        *why = "timing: ODT";
    else if (Le16(b, t + 18) != 0 || Le16(b, t + 12) < Le16(b, t + 14) || Le16(b, t + 14) < Le16(b, t + 16))
        *why = "timing: timer units";
    else if ((ifc & 0xFF) * 0x01010101u != ifc)
        *why = "timing: interface timing set";
    else if (Le32(b, t + 136) == 0)
        *why = "timing: no flash clock";
    else
        for (const Word& w : kChannelWords)
            for (size_t ch = 0; ch < 4; ++ch)
                if (Le32(b, t + w.at + 4 * ch) & ~w.allowed)
                    *why = std::string("timing: ") + w.name + " word";
    // The verdict is read from the string, so why must be empty on entry; a leftover reason would
    // refuse a good block.
    return why->empty();
}

}  // namespace

ParamCheck CheckGdpParamBlock(std::span<const uint8_t> p) {
    // The fixed offsets read below all lie under 768, so this one test covers them.
    if (p.size() < 768) return Fail("parameter block shorter than 768 bytes");
    std::string why;
    const uint16_t blocks = Le16(p, 2), pages = Le16(p, 6), pageKB = Le16(p, 8);
    if (!GeometryOk(p[0], p[1], blocks, pages, pageKB, p[10], p[11], p[14], &why)) return Fail(why);
    const uint8_t maxCh = p[16], maxBk = p[17];
    if (maxCh < 1 || maxCh > 4 || maxBk < 1 || maxBk > 8) return Fail("channel or bank count");
    // Modes 3 and 4 share the last pair of sizes; GeometryOk has already refused modes above 4,
    // and the cap keeps the index inside the table.
    const int pair = p[14] <= 2 ? p[14] : 3;
    if (Le16(p, 72) != kLdpcSizes[pair][0] || Le16(p, 74) != kLdpcSizes[pair][1])
        return Fail("LDPC table sizes do not match the ECC mode");
    if (p[491] != CeilLog2(blocks / p[10])) return Fail("block shift");
    const uint8_t vendor = p[0];
    // For these vendors, unless the cell type is 1, the shift is taken from a third of the pages:
    // 768 pages give 256 and a shift of 8, where the full count would give 10.
    const uint32_t pageBase = (vendor == 2 || vendor == 3 || vendor == 5) && p[1] != 1 ? pages / 3 : pages;
    if (p[492] != CeilLog2(pageBase)) return Fail("page shift");
    if (p[494] < 1 || p[494] > 4 || p[495] < 1) return Fail("flash channels or banks");
    const uint32_t dies = Le32(p, 497);
    if (!dies) return Fail("no die enabled");
    unsigned topCh = 0, topBk = 0;
    // A position is channel * 8 + bank. Mask 0x00000303 sets positions 0, 1, 8 and 9, so both tops
    // become 2. Just the highest channel and bank count, so gaps below them pass.
    for (unsigned pos = 0; pos < 32; ++pos) {
        const uint8_t ldr = p[20 + pos];
        if (ldr != 0xEE && ldr > 0x0F) return Fail("loader-block map entry " + std::to_string(pos));
        if (!(dies >> pos & 1)) continue;
        topCh = std::max(topCh, pos / 8 + 1);
        topBk = std::max(topBk, pos % 8 + 1);
    }
    if (topCh != maxCh || topBk != maxBk) return Fail("die mask does not match the channel and bank counts");
    if (maxCh > p[494] || maxBk > p[495] || p[495] > 16)
        return Fail("die mask beyond the flash channels or banks");
    // On a die that is not enabled, 0 and 0xEE are accepted; values 1 to 15 need the die's mask
    // bit.
    for (unsigned pos = 0; pos < 32; ++pos)
        if (p[20 + pos] != 0xEE && p[20 + pos] != 0 && !(dies >> pos & 1))
            return Fail("loader block on a die that is not enabled");
    if (p[505] != 0 && p[505] != 2) return Fail("super-die byte");
    // The subtraction is cut to 16 bits on purpose of the range test: with 16 KB pages, 18432
    // leaves 2048 and passes, while 16000 wraps to 65152 and fails. With 64 KB pages the 65536
    // bytes vanish in the cut, so the field is compared by its low 16 bits.
    const uint16_t extra = static_cast<uint16_t>(Le16(p, 509) - pageKB * 1024u);
    if (extra >= 4096) return Fail("page length");
    if (Le16(p, 4) >= blocks) return Fail("extended blocks");
    if (Le16(p, 12) > blocks / p[11]) return Fail("LUN-1 block-unit offset");
    if (p[15] > 10) return Fail("flash interface");
    // The unit is a tenth of a percent, so 1000 is 100%.
    if (Le16(p, 18) > 1000) return Fail("defect percentage above 100%");
    if (Le16(p, 489) > 0xFF) return Fail("OP-command type");
    if (p[76] > 1 || p[501] > 1 || p[504] > 1 || p[508] > 1) return Fail("switch byte above 1");
    // The second block is checked only when the first passed, so why is still empty for it.
    if (!TimingOk(p, 168, &why) || !TimingOk(p, 328, &why)) return Fail(why);
    // These are the gaps between the fields. A timing block takes 140 bytes, so the one at 168
    // ends at 308 and the one at 328 ends at 468; a new field in a gap needs its range split here.
    if (!AllZero(p, 60, 72) || !AllZero(p, 77, 168) || !AllZero(p, 308, 328) || !AllZero(p, 468, 489) ||
        !AllZero(p, 511, 768))
        return Fail("reserved bytes not zero");
    return {};
}

// The tag must be a terminated string of at least four characters: four are compared, and the
// whole string goes into the reason.
ParamCheck CheckProgramImage(std::span<const uint8_t> image, const char* tag) {
    if (image.size() < 0x1000 + 96) return Fail("image shorter than its layout header");
    if (std::memcmp(image.data() + 768, tag, 4) != 0) return Fail(std::string("no ") + tag + " tag");
    const uint32_t dpd = Le32(image, 0x1000 + 88);
    // The sum is made in 64 bits; in 32 bits an offset of 0xFFFFFF00 would wrap to 512 and pass.
    if (static_cast<uint64_t>(dpd) + 768 > image.size()) return Fail("parameter block outside the image");
    return CheckGdpParamBlock(image.subspan(dpd, 768));
}

// Reads the mask straight from the parameter block without validating the rest of that block. An
// image too short for the header returns the list as constructed, with no reason set.
ProgramDieList ReadProgramDieTable(std::span<const uint8_t> image) {
    constexpr size_t kHeader = 0x1000, kDieTableArea = kHeader + 80, kParamArea = kHeader + 88;
    constexpr size_t kDieTableBytes = 64, kMaskAt = 497;
    ProgramDieList out;
    if (image.size() < kHeader + 96) return out;
    const uint32_t at = Le32(image, kDieTableArea), param = Le32(image, kParamArea);
    if (Le32(image, kDieTableArea + 4) < kDieTableBytes ||
        static_cast<uint64_t>(at) + kDieTableBytes > image.size() ||
        static_cast<uint64_t>(param) + 768 > image.size()) {
        out.check = Fail("die table outside the image");
        return out;
    }
    const uint32_t mask = Le32(image, param + kMaskAt);
    out.at = at;
    // 128 slots are enough because an entry with bit 7 set is refused before it is used as an
    // index.
    std::vector<bool> seen(128);
    for (size_t i = 0; i < kDieTableBytes; ++i) {
        const uint8_t e = image[at + i];
        if (e == 0xFF) continue;
        // Entry 0x25 gives channel 1 and chip enable 1, so mask bit 9 must be set. Bits 5 and 6 do
        // not enter the mask test, so 0x05 and 0x25 share that bit yet count as different dies.
        const int ch = e & 3, ce = e >> 2 & 7;
        if (e & 0x80)
            out.check = Fail("die table entry " + std::to_string(i));
        else if (!(mask >> (ch * 8 + ce) & 1))
            out.check = Fail("die table names a die outside the die mask");
        else if (seen[e])
            out.check = Fail("die table names a die twice");
        // On a refusal the list keeps the dies accepted before the bad entry.
        if (!out.check.ok) return out;
        seen[e] = true;
        out.dies.push_back(e);
    }
    return out;
}

namespace {

// The system page's fields beyond its signature, geometry and lists of dies (checked first).
ParamCheck CheckSysPageDetails(std::span<const uint8_t> page) {
    constexpr size_t d = 944;
    const uint8_t channels = page[1497], banks = page[1498], luns = page[1492], planes = page[1493];
    const uint16_t blocks = Le16(page, 1486);
    // Planes and LUNs are nonzero here because GeometryOk ran first. With 2048 blocks, 2 planes
    // and 1 LUN there are 1024 units.
    const uint32_t units = blocks / planes / luns;  // block units of the normal range of one LUN
    const uint8_t dies = page[d + 11];
    // Geometry words.
    if (page[1496] & 0x88) return Fail("flash configuration byte");
    if (page[1499] < 1 || page[1499] > 16) return Fail("chip enables per package");
    // Bits above the low six must be clear, and the low three hold a value up to 4: 0x0C passes,
    // 0x0D does not.
    if ((Le16(page, 1502) & ~0x3Fu) || (Le16(page, 1502) & 7) > 4) return Fail("DRAM type flags");
    // The die map holds as many dies as the die count, each a packed die identifier; the die
    // index names no die that the die order lacks.
    unsigned mapped = 0;
    for (size_t i = 0; i < 64; ++i) {
        const uint8_t e = page[d + 424 + i];
        if (e == 0xFF) continue;
        if (e & 0x80) return Fail("die map entry");
        ++mapped;
    }
    if (mapped != dies) return Fail("die map and die count differ");
    // The reverse of the test in CheckSysParamPage, which goes from order to index. Together they
    // make the two lists exact inverses, so a stale index entry is caught too.
    for (size_t i = 0; i < 128; ++i) {
        const uint8_t pos = page[d + 260 + i];
        if (pos == 0xFF) continue;
        // Die, bank and channel are packed back into the bits they came from, so the identifier
        // equals i: 37 is die 1, bank 1, channel 1. The position is compared with the die count
        // first, which keeps the order lookup inside its list.
        const uint8_t die = static_cast<uint8_t>((i / 32) << 5 | ((i % 32) / 4) << 2 | (i % 4));
        if (pos >= dies || page[d + 196 + pos] != die)
            return Fail("die index names a die the die order lacks");
    }
    for (size_t i = 0; i < 8; ++i)
        if (page[d + 16 + i] != 0xFF && page[d + 16 + i] >= banks)
            return Fail("bank order names a missing bank");
    for (size_t i = 0; i < 4; ++i)
        if (page[d + 24 + i] != 0xFF && page[d + 24 + i] >= channels)
            return Fail("channel order names a missing channel");
    // The two maps are laid out differently: the loader map runs channel * 8 + bank, the die map
    // bank * 4 + channel. Loader entry 17 is channel 2, bank 1, and so looks at die map entry 6.
    for (size_t i = 0; i < 32; ++i)
        if (page[d + 28 + i] && page[d + 424 + (i % 8) * 4 + i / 8] == 0xFF)
            return Fail("loader blocks on a missing die");
    // The fixed SLC region: the log units, then the scan start, the HSPD units and the normal ones.
    const uint32_t first = 4u / planes, scan = Le16(page, d + 14), hspd = Le16(page, d + 116);
    const uint32_t logUnit = Le16(page, d + 496);
    if (scan < first || scan >= units) return Fail("scan block unit outside the normal range");
    if (scan + hspd > units) return Fail("HSPD units beyond the normal range");
    if (Le16(page, d + 126) > units) return Fail("normal block count above the block units");
    if (Le16(page, d + 412) > units) return Fail("fixed-region bad units above the block units");
    // Zero skips the test. With 2 planes first is 2, so a scan start of 10 allows log units 2 to
    // 9.
    if (logUnit != 0 && (logUnit < first || logUnit >= scan))
        return Fail("log block unit not before the scan start");
    // A unit has one block per plane of each die, so 8 dies with 2 planes allow at most 16.
    if (Le16(page, d + 490) > static_cast<uint32_t>(dies) * planes)
        return Fail("partial-bad threshold above a unit's blocks");
    // Rates, counts and limits.
    if (Le16(page, d + 92) > 1000 || Le16(page, d + 94) > 1000)
        return Fail("reserve or defect rate above 100%");
    if (Le16(page, d + 100) >= blocks) return Fail("extended blocks");
    if (Le32(page, d + 128) == 0) return Fail("no endurance");
    if (page[d + 188] > 64) return Fail("throttle dies");
    if (page[d + 4] > page[d + 3] || page[d + 492] > page[d + 493]) return Fail("thermal limits crossed");
    if (Le16(page, d + 388) != 0) return Fail("thermal reading base not zero");
    if (Le32(page, d + 396) >= Le32(page, d + 400)) return Fail("virtual-die levels out of order");
    return {};
}

}  // namespace

// The length test covers the fixed fields up to byte 1503, the end of the DRAM type flags.
ParamCheck CheckSysParamPage(std::span<const uint8_t> page) {
    if (page.size() < 1504) return Fail("system parameter page shorter than 1504 bytes");
    if (std::memcmp(page.data() + 720, "KQSSD", 5) != 0 && std::memcmp(page.data() + 720, "ZVSSD", 5) != 0)
        return Fail("no page signature");
    std::string why;
    const uint8_t channels = page[1497], banks = page[1498], luns = page[1492];
    if (!GeometryOk(page[1484], page[1485], Le16(page, 1486), Le16(page, 1488), Le16(page, 1490), luns,
                    page[1493], page[1495], &why))
        return Fail(why);
    if (channels < 1 || channels > 4 || banks < 1 || banks > 16) return Fail("channels or banks");
    if (Le16(page, 1500) > 1000) return Fail("defect percentage above 100%");
    constexpr size_t d = 944;  // the parameter block
    if (page[d + 7] != 1) return Fail("code block not in SLC mode");
    if (Le32(page, d + 136) != 0) return Fail("function-enable word not zero");
    if (page[d + 13] != luns) return Fail("LUN count differs from the geometry");
    const uint8_t dies = page[d + 11];
    if (dies < 1 || dies > 64) return Fail("die count");
    // Channel and bank orders: ascending, then 0xFF.
    for (size_t list : {d + 16, d + 24}) {
        const size_t n = list == d + 16 ? 8 : 4;
        bool ended = false;
        int prev = -1;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t v = page[list + i];
            if (v == 0xFF) {
                ended = true;
                continue;
            }
            // Strict ascent also refuses duplicates, and nothing may follow the first 0xFF: 0, 1,
            // 3, 0xFF passes, but 0, 0xFF, 1 does not. Starting prev at -1 admits 0 as the first
            // value.
            if (ended || v <= prev) return Fail("channel or bank order");
            prev = v;
        }
    }
    for (size_t i = 0; i < 32; ++i)
        if (page[d + 28 + i] > 0x0F) return Fail("loader-block map entry " + std::to_string(i));
    // Die order and die index agree, and the order holds exactly the die count.
    for (size_t i = 0; i < 64; ++i) {
        const uint8_t e = page[d + 196 + i];
        if (i >= dies) {
            if (e != 0xFF) return Fail("die order longer than the die count");
            continue;
        }
        if (e == 0xFF) return Fail("die order shorter than the die count");
        const unsigned ch = e & 3, bank = (e >> 2) & 7, die = e >> 5;
        if (ch >= channels) return Fail("die order names a missing channel");
        // An index byte holds a single position, so a die listed twice in the order fails at one
        // of its places. Identifier 0x25 at position 3 needs index entry 37 to be 3.
        if (page[d + 260 + die * 32 + bank * 4 + ch] != i) return Fail("die index disagrees with die order");
    }
    // Bits 23 to 31 must be clear.
    if (Le32(page, d + 152) >> 23) return Fail("unknown feature bits in function word 1");
    if (Le32(page, d + 148) & (1u << 25)) return Fail("unknown feature bit 25 in function word 0");
    // Must stay behind the tests above: the details divide by planes and LUNs and use the die
    // count as a bound for list lookups.
    const ParamCheck more = CheckSysPageDetails(page);
    if (!more.ok) return more;
    if (!TimingOk(page, 784, &why)) return Fail(why);
    return {};
}

}  // namespace drivesim
