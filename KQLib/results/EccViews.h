// The "ECC Info." page of the sorting-result detail window without its widgets: the texts of the
// block grids, histograms and compare tables, how each cell looks, the level buttons' lines, and
// the step that fills a sheet from a pair's ECC information page (the worst error bits of each
// block of its die).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/RdtDetailState.h"
#include "KQLib/results/ResultPageSource.h"

namespace results {

// What a block grid shows past a die's last block.
inline constexpr u8 kEccFiller = 250;
inline constexpr u32 kEccMaxBlocks = 8192;

// Cells of a grid, row by row; row 0 is the header row, column 0 the row labels.
using TextGrid = std::vector<std::vector<std::string>>;

// A block grid (ECC sheet or compare table): "Offset (h)", "0" .. "F", then count / 16 + 1 rows
// labelled "0x%06X" of their first block, each with 16 values. Cells past the values show `filler`.
TextGrid BlockGrid(std::span<const u8> values, u8 filler);
// The histogram: "(h)", "0" .. "F", then 16 rows "00" .. "F0" with the block count of each value.
TextGrid HistogramGrid(const std::array<u16, 256>& counts);

enum class CellLook : u8 {
    Plain,   // black on the grid's own background
    Alarm,   // white on red
    Filler,  // black on yellow
    Muted,   // silver on silver (a zero that does not show)
};
// A block's worst error bits against [RDT] ErrorBit_TH; the filler value is yellow whatever the
// threshold.
CellLook EccCellLook(u8 value, u8 threshold);
CellLook HistogramCellLook(u32 count);
// Both cells of a compare pair turn red when the values differ by more than the tolerance.
bool CompareDiffers(u8 a, u8 b, u8 tolerance);

// A level typed into a level edit, "ErrorBit Th " or "Diff value range": a whole number 0-255.
std::optional<u8> ParseLevel(std::string_view text);

enum class LevelKind : u8 { Greater, Less, Equal };
// The memo line of a level button: how many blocks of the sheet have more, fewer or exactly t
// error bits, and their share of the die's blocks (0 when the die has no blocks).
std::string LevelLine(LevelKind kind, u8 t, const std::array<u16, 256>& histogram, u32 dieBlocks);

// The ECC step of a result reader for pair (c, e) and its result block: fills ECC sheet
// e x channels + c from the block's ECC information page, for the die the CE map shows at channel
// u, bank v, LUN d, with the die's block count (blocks per CE / LUNs + extended blocks): the values,
// the histogram, the two largest figures, the caption "C%d/ B%d(%d)"; writes the page's raw dump
// into the raw-data folder and the block values into the ECC-info folder; resets both compare
// tables. False when the step gave up (a failed read, too many blocks, a sheet past the 16, a pair
// without a die); a failed read command is also shown in a message box when showMsgBox is set.
bool FillEccSheet(ResultPageSource& pages, RdtDetailState& s, u8 c, u8 e, u16 block, bool showMsgBox);

}  // namespace results
