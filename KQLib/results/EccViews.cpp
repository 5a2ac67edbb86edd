/*
 * Turns the worst error bits of a die's blocks into what the window shows: grids of cell texts,
 * the look of a cell, level-button lines and a filled sheet. FillEccSheet does the reading: it
 * checks the pair, reads and decodes its page, then puts values, histogram, caption and compare
 * tables into the shared RdtDetailState and writes the dump files. The grid, look and level
 * functions keep no state and work purely on the values and counts handed to them.
 */
#include "KQLib/results/EccViews.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/results/ResultFiles.h"
#include "KQLib/results/ResultPages.h"

namespace results {

namespace {

std::string Hex(const char* format, unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::vector<std::string> HeaderRow(const char* corner) {
    std::vector<std::string> row;
    row.reserve(17);
    row.emplace_back(corner);
    for (unsigned c = 0; c < 16; ++c) row.push_back(Hex("%X", c));
    return row;
}

// A raw file of the bytes into the folder ("" when the window made no folders: nothing written).
// The showing's folder is still unfinished while its sheets are filled: a file that cannot be
// written keeps it from being named complete, and the window says so.
void WriteRaw(const std::string& folder, const std::string& name, std::span<const u8> bytes) {
    if (folder.empty()) return;
    (void)fn_WriteDataFile(folder + name, bytes);
}

void Both(RdtDetailState& s, const std::string& line) {
    DebugLogPrint("%s", line.c_str());
    s.Memo("RRT_Memo", line);
}

}  // namespace

TextGrid BlockGrid(std::span<const u8> values, u8 filler) {
    // The extra row is there even when the size divides by 16: 8192 values give 513 rows, the last
    // one all filler, and an empty span gives one filler row. With 20 values, the second row shows
    // values 16 to 19 and then 12 fillers.
    const size_t rows = values.size() / 16 + 1;
    // Rows of 17 cells: room taken once per row rather than grown cell by cell (a whole die's
    // grid is 513 rows).
    TextGrid grid;
    grid.reserve(rows + 1);
    grid.push_back(HeaderRow("Offset (h)"));
    for (size_t r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        row.reserve(17);
        row.push_back(Hex("0x%06X", static_cast<unsigned>(16 * r)));
        for (size_t c = 0; c < 16; ++c) {
            const size_t at = 16 * r + c;
            row.push_back(std::to_string(at < values.size() ? values[at] : filler));
        }
        grid.push_back(std::move(row));
    }
    return grid;
}

TextGrid HistogramGrid(const std::array<u16, 256>& counts) {
    TextGrid grid;
    grid.reserve(17);
    grid.push_back(HeaderRow("(h)"));
    for (unsigned r = 0; r < 16; ++r) {
        std::vector<std::string> row;
        row.reserve(17);
        // The row label is the high hex digit of the value and the column its low one:
        // counts[0x2A] stands in row "20", column "A".
        row.push_back(Hex("%02X", 16 * r));
        for (unsigned c = 0; c < 16; ++c) row.push_back(std::to_string(counts[16 * r + c]));
        grid.push_back(std::move(row));
    }
    return grid;
}

CellLook EccCellLook(u8 value, u8 threshold) {
    // Tested before the threshold, or 250 would look like an alarm under any lower threshold. A
    // value equal to the threshold stays plain: against 40, 40 is plain and 41 alarms.
    if (value == kEccFiller) return CellLook::Filler;
    return value > threshold ? CellLook::Alarm : CellLook::Plain;
}

CellLook HistogramCellLook(u32 count) {
    return count == 0 ? CellLook::Muted : CellLook::Plain;
}

bool CompareDiffers(u8 a, u8 b, u8 tolerance) {
    // Larger minus smaller keeps the difference from going negative: 10 and 13 match at tolerance
    // 3 and differ at 2.
    return (a > b ? a - b : b - a) > tolerance;
}

std::optional<u8> ParseLevel(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The number must use up the whole trimmed text, so "12x" and "1 2" are refused, as are a
    // sign, an empty text and 256.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > 255) return std::nullopt;
    return static_cast<u8>(v);
}

std::string LevelLine(LevelKind kind, u8 t, const std::array<u16, 256>& histogram, u32 dieBlocks) {
    u32 n = 0;
    for (unsigned v = 0; v < 256; ++v)
        if ((kind == LevelKind::Greater && v > t) || (kind == LevelKind::Less && v < t) ||
            (kind == LevelKind::Equal && v == t))
            n += histogram[v];
    // The share is of the die's blocks, not of the blocks counted in the histogram: 3 of 2048
    // print as 0.14648%.
    const double p = dieBlocks ? n * 100.0 / dieBlocks : 0.0;
    // Indexed by LevelKind, so the order here must follow that enum.
    static const char* const kFormats[] = {"Greater then Error Bit(0x%02X) have %u block, %.5f%%  \n",
                                           "Less then Error Bit(0x%02X) have %u block, %.5f%%  \n",
                                           "Equal to Error Bit(0x%02X) have %u block, %.5f%%  \n"};
    char line[128];
    std::snprintf(line, sizeof line, kFormats[static_cast<int>(kind)], t, n, p);
    return line;
}

// Pair, die size and sheet index are checked before the page is read, so a refusal there changes
// nothing in s but the memo.
bool FillEccSheet(ResultPageSource& pages, RdtDetailState& s, u8 c, u8 e, u16 block, bool showMsgBox) {
    Both(s, "GO Sorting ECC info page \n");
    // The range check guards the map index; 0xFF stands for a pair without a die.
    const u8 entry = c < 4 && e < 16 ? AP_INIState.ucCEMap[e * 4 + c] : 0xFF;
    if (entry == 0xFF) return false;
    // Bits 0-1 are the shown channel, 2-4 the bank, 5-6 the LUN: 0x2E gives channel 2, bank 3, LUN
    // 1. These name the caption and the block-value file, while the sheet index and the raw dump
    // go by c and e.
    const u8 u = entry & 3, v = entry >> 2 & 7, d = entry >> 5 & 3;
    // A LUN count of 0 is taken as 1 to avoid dividing by zero. 4096 blocks, 2 LUNs and 44
    // extended blocks give 2048 + 44 = 2092.
    const u32 dieBlocks = AP_Flash.wTotalBlock / std::max<u32>(AP_Flash.ucLun, 1) + AP_Flash.wCEExtendBlock;
    if (dieBlocks > kEccMaxBlocks) {
        Both(s, "Nand Block over MAX_BLKNUM(8192)\n");
        return false;
    }
    const u32 sheet = u32{e} * std::max<u8>(AP_FlashSet.ucChannel, 1) + c;
    if (sheet >= kEccSheets) {
        Both(s, "Over ECCinfo index " + std::to_string(sheet) + " \n");
        return false;
    }
    const u16 page = pages.PhysicalPage(kEccInfoSlot);
    switch (pages.Read(c, e, block, kEccInfoSlot)) {
        case PageOutcome::Good:
            break;
        case PageOutcome::CommandFailed: {
            char text[80];
            std::snprintf(text, sizeof text, "RDT Page read: fail. Block:%u  Page:%u", block, page);
            if (showMsgBox) ShowMessage(text);
            DebugLogPrint("Read command fail (08)\n");
            return false;
        }
        default:
            return false;
    }
    DebugLogPrint("Read C:%d B:%d Page:%d Success\n", c, e, page);
    const std::span<const u8> bytes = pages.Page(c);
    char name[80];
    std::snprintf(name, sizeof name, "Sorting_CH%02x_BK%02x_ECCInfo_Page%d.raw", c, e, page);
    // first() must not ask for more than the span holds, so a page under 512 bytes is dumped
    // whole.
    WriteRaw(s.folders.rawData, name, bytes.first(std::min<size_t>(512, bytes.size())));
    const std::optional<EccInfo> info = DecodeEccInfo(bytes, dieBlocks);
    // A page that decodes to nothing is no failure: the sheet stays as it was and the step still
    // returns true.
    if (!info) return true;

    char text[96];
    std::snprintf(text, sizeof text, "CH%d,BK%d, ECC info find!\n", c, e);
    Both(s, text);
    DebugLogPrint("Org_ECC info BK%d, CH%d\n", info->bank, info->channel);
    DebugLogPrint("ECCinfo index %u \n", sheet);
    std::snprintf(text, sizeof text, "Org_ECC info BK%d, CH%d,  ECCinfo index %u \n", info->bank,
                  info->channel, sheet);
    s.Memo("RRT_Memo", text);

    // A page shorter than the die's blocks leaves the rest of the die unknown (0xAA, as before
    // reading): only the blocks the page holds are counted.
    EccSheet& sh = s.eccSheets[sheet];
    std::array<u16, 256>& hist = s.wErrorBitBlkCnt[sheet];
    // Every sheet has a fixed slice of 8192 bytes; the die-size limit above keeps one die's values
    // out of the next sheet's slice.
    u8* values = s.blkErrorBit.data() + size_t{sheet} * kEccBlocks;
    const std::vector<u8>& worst = info->worstBits;
    sh.maxErrorBit = 0;
    for (size_t k = 0; k < worst.size(); ++k) {
        values[k] = worst[k];
        sh.maxErrorBit = std::max(sh.maxErrorBit, worst[k]);
        // Counts are added to what the histogram already holds, so it has to be zero before the
        // sheet is filled.
        ++hist[worst[k]];
    }
    u32 total = 0, most = 0;
    sh.maxErrorBitCount = 0;
    for (unsigned x = 0; x < 256; ++x) {
        total += hist[x];
        // Strictly greater, so on a tie the lowest count wins: 5 blocks with 2 error bits and 5
        // with 7 give 2.
        if (hist[x] > most) {
            most = hist[x];
            sh.maxErrorBitCount = static_cast<u8>(x);
        }
    }
    std::snprintf(text, sizeof text, "ECC_Total_BLK = %u , MaxErrorBit = %d ,MaxErrorBitCount = %d \n", total,
                  sh.maxErrorBit, sh.maxErrorBitCount);
    Both(s, text);
    sh.visible = true;
    std::snprintf(text, sizeof text, "C%d/ B%d(%d)", u, v, d);
    sh.caption = text;
    sh.values.assign(worst.begin(), worst.end());
    sh.memo.clear();
    std::snprintf(name, sizeof name, "ECCInfo_CH%01d_BK%01d(L%d).raw", u, v, d);
    WriteRaw(s.folders.eccInfo, name, worst);
    for (auto& t : s.compareTables) t.assign(worst.size(), 0);
    return true;
}

}  // namespace results
