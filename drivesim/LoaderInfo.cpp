#include "drivesim/LoaderInfo.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace drivesim {

namespace {

constexpr size_t kHeadPageBytes = 16384;

uint16_t Le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
bool Text(std::span<const uint8_t> b, size_t at, const char* text, size_t n) {
    return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

// Smallest s with 2^s >= v.
unsigned ShiftFor(uint32_t v) {
    unsigned s = 0;
    while ((1ull << s) < v) ++s;
    return s;
}

// The loader's fixed configuration values: offset, width, value. Everything else of the first 112
// bytes that is not named below reads zero.
struct Field {
    size_t at;
    unsigned width;
    uint32_t value;
};
constexpr Field kFixed[] = {
    {18, 1, 5},   {24, 2, 500},    {26, 2, 500},  {28, 2, 500}, {30, 2, 500}, {32, 2, 512}, {34, 1, 8},
    {40, 1, 1},   {42, 1, 1},      {48, 2, 3333}, {50, 2, 333}, {52, 2, 33},  {54, 2, 0},   {56, 2, 50},
    {58, 2, 100}, {60, 2, 200},    {62, 2, 255},  {66, 1, 1},   {67, 1, 4},   {70, 2, 350}, {73, 1, 1},
    {74, 1, 0},   {76, 4, 204800}, {80, 2, 1},    {82, 2, 3},
};
// Bytes of the configuration that carry a value of this drive (tag, shifts, counts, LDPC).
bool Variable(size_t i) {
    return i < 18 || i == 64 || i == 65 || i == 72 || i == 75 || i == 84 || (i >= 86 && i < 88) || i >= 96;
}

// The LDPC engine's table sizes, decoder and encoder, by the mode code of byte 84.
struct LdpcSizes {
    uint32_t decoder, encoder;
};
std::optional<LdpcSizes> SizesOfMode(uint8_t code, uint32_t decoder) {
    switch (code) {
        case 1:
            return LdpcSizes{5312, 2940};
        case 2:
            return LdpcSizes{5276, 2928};
        case 3:
            return LdpcSizes{5240, 2916};
        case 0:  // the strongest code, or none at all
            if (decoder == 0) return LdpcSizes{0, 0};
            return LdpcSizes{5420, 2976};
        default:
            return std::nullopt;
    }
}

constexpr uint32_t kDecoderAt = 16, kEncoderAt = 8208;
// The decoder runs on from page 1 (after its 16-byte page tag) into page 2.
constexpr size_t kDecoderOnPage1 = 4096 - 16, kDecoderArea = kEncoderAt - kDecoderAt;
// The codeword of the strongest code, whatever the page.
constexpr uint16_t kStrongCodeword = 4720;

// The LDPC engine's initialisation table of a mode code (decoder or encoder), as its ROM knows
// it: the tag, then a fixed xorshift sequence of the table.
std::vector<uint8_t> EngineTable(uint8_t modeCode, bool encoder, uint32_t size) {
    const int pair = modeCode == 0 ? 3 : modeCode - 1;
    const int table = pair * 2 + (encoder ? 1 : 0);
    std::vector<uint8_t> out(size);
    const char* tag = encoder ? "ZARVOLDPCENCINIT" : "ZARVOLDPCDECINIT";
    std::memcpy(out.data(), tag, std::min<size_t>(16, size));
    uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(table + 1) * 0x01000193u;
    for (size_t i = 16; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

bool AllOf(std::span<const uint8_t> b, size_t from, size_t to, uint8_t v) {
    for (size_t i = from; i < to; ++i)
        if (b[i] != v) return false;
    return true;
}
constexpr size_t kHeader = 512, kCodeTable = 544, kPageMap = 800, kNandIf = 1568, kPatches = 2608;
constexpr unsigned kMaxParts = 16;
constexpr unsigned kFirstCodePage = 55;
constexpr unsigned kMaxPatches = 1024 / 16;

bool Fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

bool ParseConfig(std::span<const uint8_t> p, const LoaderFlash& flash, LoaderInfo& info, std::string& why) {
    if (!Text(p, 0, "LDBK BLOCKS V00\0", 16)) return Fail(why, "loader-block tag");
    for (const Field& f : kFixed) {
        uint32_t v = 0;
        for (unsigned i = 0; i < f.width; ++i) v |= static_cast<uint32_t>(p[f.at + i]) << (8 * i);
        if (v != f.value) return Fail(why, "configuration byte " + std::to_string(f.at));
    }
    for (size_t i = 0; i < 112; ++i) {
        bool named = Variable(i);
        for (const Field& f : kFixed) named |= i >= f.at && i < f.at + f.width;
        if (!named && p[i]) return Fail(why, "configuration byte " + std::to_string(i));
    }
    info.blkSft = p[16];
    if (info.blkSft != ShiftFor(flash.blocksPerLun)) return Fail(why, "block shift");
    info.pageSft = p[17];
    if (info.pageSft > ShiftFor(flash.pagesPerBlock)) return Fail(why, "page shift");
    if (p[65] == 0 || p[65] * 4096u != flash.pageBytes) return Fail(why, "page size");
    info.ldpcMode = p[84];
    info.codeword = Le16(p, 86);
    info.decoderSize = Le32(p, 100);
    info.encoderSize = Le32(p, 108);
    const auto sizes = SizesOfMode(info.ldpcMode, info.decoderSize);
    if (!sizes || sizes->decoder != info.decoderSize || sizes->encoder != info.encoderSize)
        return Fail(why, "LDPC table sizes");
    if (info.decoderSize) {
        if (Le32(p, 96) != kDecoderAt || Le32(p, 104) != kEncoderAt) return Fail(why, "LDPC table positions");
        if (info.codeword == 0) return Fail(why, "LDPC codeword size");
        // A codeword is 4 KB of data and its share of the page's spare bytes.
        const uint32_t perPage = flash.pageBytes / 4096;
        const uint32_t want = info.ldpcMode == 0            ? kStrongCodeword
                              : flash.spareBytes && perPage ? (flash.pageBytes + flash.spareBytes) / perPage
                                                            : 0;
        if (want ? info.codeword != want : info.codeword <= 4096) return Fail(why, "LDPC codeword size");
    } else if (Le32(p, 96) || Le32(p, 104) || info.codeword) {
        return Fail(why, "LDPC table positions");
    }
    return true;
}

bool ParseCodeParts(std::span<const uint8_t> p, const LoaderFlash& flash, LoaderInfo& info,
                    std::string& why) {
    const unsigned count = p[64];
    if (count == 0 || count > kMaxParts) return Fail(why, "code-part count");
    unsigned next = kFirstCodePage;
    for (unsigned i = 0; i < kMaxParts; ++i) {
        const size_t e = kCodeTable + i * 16;
        if (i >= count) {
            for (size_t k = e; k < e + 16; ++k)
                if (p[k]) return Fail(why, "code-part entry " + std::to_string(i) + " beyond the count");
            continue;
        }
        LoaderCodePart part{Le16(p, e), Le16(p, e + 2), Le32(p, e + 4), Le32(p, e + 8)};
        const std::string name = "code part " + std::to_string(i);
        if (Le32(p, e + 12) != 0xFFFFFFFF) return Fail(why, name + " end mark");
        if (part.firstPage != next) return Fail(why, name + " first page");
        if (part.lastPage < part.firstPage || part.lastPage > 127) return Fail(why, name + " last page");
        const uint64_t pages = part.lastPage - part.firstPage + 1u;
        if (part.length == 0 || (part.length + flash.pageBytes - 1) / flash.pageBytes != pages)
            return Fail(why, name + " length");
        next = part.lastPage + 1u;
        info.parts.push_back(part);
    }
    return true;
}

bool ParseTables(std::span<const uint8_t> p, const LoaderFlash& flash, uint16_t readFrom, LoaderInfo& info,
                 std::string& why) {
    if (!Text(p, kHeader, "LDBK CONFIG V00\0", 16)) return Fail(why, "configuration tag");
    const uint32_t offsets[] = {kCodeTable, kPageMap, kNandIf, kPatches};
    for (size_t i = 0; i < 4; ++i)
        if (Le32(p, kHeader + 16 + 4 * i) != offsets[i])
            return Fail(why, "section offset " + std::to_string(i));

    std::set<uint16_t> seen;
    for (size_t i = 0; i < info.pageMap.size(); ++i) {
        info.pageMap[i] = Le16(p, kPageMap + 2 * i);
        if (info.pageMap[i] >= flash.pagesPerBlock || !seen.insert(info.pageMap[i]).second)
            return Fail(why, "page map entry " + std::to_string(i));
    }
    if (info.pageMap[0] != readFrom) return Fail(why, "page map entry 0");
    // The page field of a row address must hold every page the loader reads.
    for (uint16_t page : info.pageMap)
        if (info.pageSft >= 16 || page >> info.pageSft) return Fail(why, "page shift");

    const uint32_t nopsLen = Le32(p, kNandIf), nifcLen = Le32(p, kNandIf + 4);
    if (nopsLen == 0 || nopsLen > 256) return Fail(why, "NOPS table length");
    if (nifcLen == 0 || nifcLen > 768) return Fail(why, "NIFC table length");
    // Both lists are made of 4-byte entries: any other length is a miscount.
    if (nopsLen % 4) return Fail(why, "NOPS table length");
    if (nifcLen % 4) return Fail(why, "NIFC table length");
    // Each table's area holds nothing past the table: a length that stops short of its bytes
    // would leave operations unrun.
    if (!AllOf(p, kNandIf + 16 + nopsLen, kNandIf + 272, 0)) return Fail(why, "NOPS table length");
    if (!AllOf(p, kNandIf + 272 + nifcLen, kNandIf + 272 + 768, 0)) return Fail(why, "NIFC table length");
    for (size_t i = 8; i < 12; ++i)
        if (p[kNandIf + i] != 2) return Fail(why, "NAND interface byte " + std::to_string(i));
    if (Le16(p, kNandIf + 12) != 50) return Fail(why, "NAND interface byte 12");
    info.nops.assign(p.begin() + kNandIf + 16, p.begin() + kNandIf + 16 + nopsLen);
    info.nifc.assign(p.begin() + kNandIf + 272, p.begin() + kNandIf + 272 + nifcLen);

    const unsigned regs = p[72];
    if (regs > kMaxPatches) return Fail(why, "register patch count");
    for (unsigned i = 0; i < regs; ++i) {
        const size_t e = kPatches + i * 16;
        const uint32_t reg = Le32(p, e);
        if (reg < 0xF0000000 || reg % 4 || Le32(p, e + 8) != 0 || Le32(p, e + 12) != 0xFFFFFFFF)
            return Fail(why, "register patch " + std::to_string(i));
        info.patches.emplace_back(reg, Le32(p, e + 4));
    }
    // A further entry would be taken for a patch by a loader that counts by its end mark.
    if (Le32(p, kPatches + regs * 16 + 12) == 0xFFFFFFFF) return Fail(why, "register patch count");
    return true;
}

}  // namespace

std::optional<LoaderInfo> ParseLoaderInfoPage(std::span<const uint8_t> page, const LoaderFlash& flash,
                                              uint16_t readFrom, std::string& why) {
    if (page.size() < kHeadPageBytes) {
        why = "info page shorter than 16 KB";
        return std::nullopt;
    }
    LoaderInfo info;
    if (!ParseConfig(page, flash, info, why) || !ParseCodeParts(page, flash, info, why) ||
        !ParseTables(page, flash, readFrom, info, why))
        return std::nullopt;
    return info;
}

bool CheckLoaderLdpcPages(std::span<const uint8_t> page1, std::span<const uint8_t> page2,
                          std::span<const uint8_t> page3, const LoaderInfo& info, std::string& why) {
    if (page1.size() < kHeadPageBytes || page2.size() < kHeadPageBytes || page3.size() < kHeadPageBytes)
        return Fail(why, "LDPC page shorter than 16 KB");
    if (!Text(page1, 0, "LDBK LDPC TABLE1", 16)) return Fail(why, "LDPC page 1 tag");
    if (!Text(page3, 0, "LDBK LDPC TABLE2", 16)) return Fail(why, "LDPC page 3 tag");
    if (!Text(page1, kDecoderAt, "ZARVOLDPCDECINIT", 16)) return Fail(why, "LDPC decoder table");
    if (!Text(page3, kEncoderAt - 8192, "ZARVOLDPCENCINIT", 16)) return Fail(why, "LDPC encoder table");
    if (!info.decoderSize) return true;
    // The engine starts from these tables: they must be the ones of its mode, byte for byte, with
    // nothing but the 0xAA fill after them.
    if (info.decoderSize > kDecoderArea || info.encoderSize > 4096 - 16) return Fail(why, "LDPC table sizes");
    std::vector<uint8_t> decoder(kDecoderArea, 0xAA);
    const std::vector<uint8_t> table = EngineTable(info.ldpcMode, false, info.decoderSize);
    std::copy(table.begin(), table.end(), decoder.begin());
    if (!std::equal(decoder.begin(), decoder.begin() + kDecoderOnPage1, page1.begin() + kDecoderAt))
        return Fail(why, "LDPC decoder table");
    if (!std::equal(decoder.begin() + kDecoderOnPage1, decoder.begin() + kDecoderOnPage1 + 4096,
                    page2.begin()))
        return Fail(why, "LDPC decoder table on page 2");
    const std::vector<uint8_t> encoder = EngineTable(info.ldpcMode, true, info.encoderSize);
    if (!std::equal(encoder.begin(), encoder.end(), page3.begin() + 16))
        return Fail(why, "LDPC encoder table");
    // Past the encoder the first 4 KB of page 3 hold nothing.
    if (!AllOf(page3, 16 + info.encoderSize, 4096, 0xAA)) return Fail(why, "LDPC encoder table length");
    return true;
}

}  // namespace drivesim
