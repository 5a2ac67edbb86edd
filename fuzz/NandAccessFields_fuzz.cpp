// Fuzzes the NAND access dialog's typed fields: channel, bank, block, page, pattern and retry index
// as typed (decimal, or hexadecimal after "0x", blanks around), checked against a flash geometry of
// any shape, and the byte grid's cells of what a page shows. Nothing may crash or read out of
// bounds; an entry taken is at most its field's bound, and an address the check lets through lies
// inside the geometry, so a page buffer sized from the geometry holds it.
//
// Input: 6 bytes of geometry (channels, banks, blocks / 16, pages / 16, sectors per page, LUNs),
// a byte of options, then the typed fields, one per line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/forms/NandAccess.h"

namespace {

std::string Line(std::string_view& rest) {
    const size_t nl = rest.find('\n');
    const std::string line(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    NandAccessGeometry g;
    g.channels = data[0] % 6;
    g.banks = (data[1] % 17) * (1 + data[5] % 2);
    g.blocks = data[2] * 16;
    g.pages = data[3] * 16;
    g.sectorsPerPage = data[4] % 65;
    const u8 options = data[6];
    std::string_view rest(reinterpret_cast<const char*>(data + 7), size - 7);

    const u32 bounds[] = {0xFF, 0xFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF};
    std::optional<u32> v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = ParseNandEntry(Line(rest), bounds[i]);
        if (v[i] && *v[i] > bounds[i]) __builtin_trap();
    }
    if (!v[0] || !v[1] || !v[2] || !v[3]) return 0;
    // The read tab's channel "ALL" is -1.
    NandAddress a{(options & 1) ? -1 : static_cast<int>(*v[0]), static_cast<int>(*v[1]),
                  static_cast<int>(*v[2]), static_cast<int>(*v[3])};
    const bool withPage = options & 2;
    if (!CheckNandAddress(g, a, withPage).empty()) return 0;

    // As a command would: one page per channel up to the addressed one.
    const int channels = a.channel < 0 ? g.channels : a.channel + 1;
    std::vector<u8> buffer(g.PageBytes() * static_cast<size_t>(channels), 0);
    if (buffer.empty()) __builtin_trap();
    buffer[g.PageBytes() * static_cast<size_t>(channels - 1)] = 1;
    if (a.bank >= g.banks || (g.blocks > 0 && a.block >= g.blocks) ||
        (withPage && g.pages > 0 && a.page >= g.pages))
        __builtin_trap();

    NandModeByte(static_cast<int>(options >> 2), options & 0x80);
    for (size_t i = 0; i < rest.size() && i < 64; ++i) {
        const u8 b = static_cast<u8>(rest[i]);
        if (HexGridByte(b).size() != 2) __builtin_trap();
        const std::string c = HexGridChar(b);
        if (c.empty() || c.find_first_of("\r\n\t") != std::string::npos) __builtin_trap();
    }
    HexGridOffset(buffer.size(), static_cast<int>(options % 9));
    return 0;
}
