#include "drivesim/ParamCheck.h"

#include <algorithm>
#include <cstring>

namespace drivesim {

namespace {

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

unsigned CeilLog2(uint32_t v) {
    unsigned s = 0;
    while ((1ull << s) < v) ++s;
    return s;
}

bool AllZero(std::span<const uint8_t> b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i]) return false;
    return true;
}

// The program's own copy of the LDPC table sizes, decoder and encoder, by pair.
constexpr uint16_t kLdpcSizes[4][2] = {{5312, 2940}, {5276, 2928}, {5240, 2916}, {5420, 2976}};

bool GeometryOk(uint8_t vendor, uint8_t cell, uint16_t blocks, uint16_t pages, uint16_t pageKB, uint8_t luns,
                uint8_t planes, uint8_t ecc, std::string* why) {
    if (vendor > 6)
        *why = "unknown flash vendor";
    else if (cell > 3)
        *why = "unknown cell type";
    else if (!blocks || !pages || !pageKB)
        *why = "no blocks, pages or page size";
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

}  // namespace

ParamCheck CheckGdpParamBlock(std::span<const uint8_t> p) {
    if (p.size() < 768) return Fail("parameter block shorter than 768 bytes");
    std::string why;
    const uint16_t blocks = Le16(p, 2), pages = Le16(p, 6), pageKB = Le16(p, 8);
    if (!GeometryOk(p[0], p[1], blocks, pages, pageKB, p[10], p[11], p[14], &why)) return Fail(why);
    const uint8_t maxCh = p[16], maxBk = p[17];
    if (maxCh < 1 || maxCh > 4 || maxBk < 1 || maxBk > 8) return Fail("channel or bank count");
    const int pair = p[14] <= 2 ? p[14] : 3;
    if (Le16(p, 72) != kLdpcSizes[pair][0] || Le16(p, 74) != kLdpcSizes[pair][1])
        return Fail("LDPC table sizes do not match the ECC mode");
    if (p[491] != CeilLog2(blocks / p[10])) return Fail("block shift");
    const uint8_t vendor = p[0];
    const uint32_t pageBase = (vendor == 2 || vendor == 3 || vendor == 5) && p[1] != 1 ? pages / 3 : pages;
    if (p[492] != CeilLog2(pageBase)) return Fail("page shift");
    if (p[494] < 1 || p[494] > 4 || p[495] < 1) return Fail("flash channels or banks");
    const uint32_t dies = Le32(p, 497);
    if (!dies) return Fail("no die enabled");
    unsigned topCh = 0, topBk = 0;
    for (unsigned pos = 0; pos < 32; ++pos) {
        const uint8_t ldr = p[20 + pos];
        if (ldr != 0xEE && ldr > 0x0F) return Fail("loader-block map entry " + std::to_string(pos));
        if (!(dies >> pos & 1)) continue;
        topCh = std::max(topCh, pos / 8 + 1);
        topBk = std::max(topBk, pos % 8 + 1);
    }
    if (topCh != maxCh || topBk != maxBk) return Fail("die mask does not match the channel and bank counts");
    if (p[505] != 0 && p[505] != 2) return Fail("super-die byte");
    const uint16_t extra = static_cast<uint16_t>(Le16(p, 509) - pageKB * 1024u);
    if (extra >= 4096) return Fail("page length");
    if (!AllZero(p, 60, 72) || !AllZero(p, 77, 168) || !AllZero(p, 308, 328) || !AllZero(p, 468, 489) ||
        !AllZero(p, 511, 768))
        return Fail("reserved bytes not zero");
    return {};
}

ParamCheck CheckProgramImage(std::span<const uint8_t> image, const char* tag) {
    if (image.size() < 0x1000 + 96) return Fail("image shorter than its layout header");
    if (std::memcmp(image.data() + 768, tag, 4) != 0) return Fail(std::string("no ") + tag + " tag");
    const uint32_t dpd = Le32(image, 0x1000 + 88);
    if (static_cast<uint64_t>(dpd) + 768 > image.size()) return Fail("parameter block outside the image");
    return CheckGdpParamBlock(image.subspan(dpd, 768));
}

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
        if (page[d + 260 + die * 32 + bank * 4 + ch] != i) return Fail("die index disagrees with die order");
    }
    if (Le16(page, d + 126) > Le16(page, 1486)) return Fail("normal block count above the blocks per CE");
    if (Le32(page, d + 152) >> 23) return Fail("unknown feature bits in function word 1");
    if (Le32(page, d + 148) & (1u << 25)) return Fail("unknown feature bit 25 in function word 0");
    return {};
}

}  // namespace drivesim
