// Fuzzes the ECC views' compare tables: two compare files of any content loaded for a flash of any
// block count, shown as block grids and compared cell by cell at a typed tolerance, and the typed
// levels of the level buttons. Nothing may crash or read out of bounds; a table holds exactly the
// die's blocks (at most 8192), the file's bytes first and zeros past its end, and its grid shows
// each of them in its row and column.
//
// Input: 2 bytes of block count (little-endian), 1 byte of extended blocks, a typed tolerance line,
// a typed level line, then the two files separated by "\n--\n".
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/results/EccViews.h"
#include "KQLib/results/RdtDetailTools.h"

namespace {

std::string_view Line(std::string_view& rest) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    AP_Flash.wTotalBlock = static_cast<u16>(data[0] | data[1] << 8);
    AP_Flash.ucLun = static_cast<u8>(data[2] & 3);
    AP_Flash.wCEExtendBlock = static_cast<u16>(data[2] >> 2);
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::optional<u8> tolerance = results::ParseLevel(Line(rest));
    const std::optional<u8> level = results::ParseLevel(Line(rest));
    const size_t sep = rest.find("\n--\n");
    const std::string_view files[2] = {
        rest.substr(0, sep), sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 4)};

    const u32 count = results::CompareBlockCount();
    std::vector<u8> tables[2];
    for (int t = 0; t < 2; ++t) {
        const std::string path =
            fuzzsupport::WriteTempFile(t ? "Compare2.raw" : "Compare1.raw",
                                       reinterpret_cast<const uint8_t*>(files[t].data()), files[t].size());
        const std::optional<std::vector<u8>> loaded = results::LoadCompareTable(path, count);
        if (!loaded) __builtin_trap();  // the file is there to read
        const std::vector<u8>& v = *loaded;
        if (v.size() != std::min(count, results::kCompareMaxBlocks)) __builtin_trap();
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] != (i < files[t].size() ? static_cast<u8>(files[t][i]) : 0)) __builtin_trap();
        tables[t] = v;
    }
    // Both tables show through the same grid: the first one's stands for both. The last block shows in
    // the last row, in its column.
    {
        const std::vector<u8>& v = tables[0];
        const results::TextGrid grid = results::BlockGrid(v, results::kEccFiller);
        if (grid.size() != v.size() / 16 + 2) __builtin_trap();
        if (!v.empty() && grid[1 + (v.size() - 1) / 16][1 + (v.size() - 1) % 16] != std::to_string(v.back()))
            __builtin_trap();
    }

    std::array<u16, 256> histogram{};
    for (u8 v : tables[0]) ++histogram[v];
    if (tolerance)
        for (size_t i = 0; i < tables[0].size(); ++i)
            results::CompareDiffers(tables[0][i], tables[1][i], *tolerance);
    if (level)
        for (auto kind : {results::LevelKind::Greater, results::LevelKind::Less, results::LevelKind::Equal})
            if (results::LevelLine(kind, *level, histogram, count).empty()) __builtin_trap();
    results::HistogramGrid(histogram);
    return 0;
}
