// The bad-block tables of the shown port (SaveBBTable): for every die whose result block holds
// one, the page saved raw, a readable per-die report and the rows of "ALLBB_View"; over the drive
// one list of its bad blocks as 32-bit entries ("Sorting_AllBB.ms1").
#pragma once

#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/RdtDetailState.h"
#include "KQLib/results/RdtPageSource.h"
#include "KQLib/results/ResultPages.h"

namespace results {

// One bad block of the drive list: bits 0-15 the block unit, 16-19 the planes of the unit still
// good, 20-23 the kind (0x4 a table entry, 0xE the result block), 24-29 the chip enable, 30-31
// the channel. `planes` is the plane count of the views (1, 2 or 4).
u32 BadBlockRecEntry(const BbEntry& e, u8 planes, u8 channel, u8 ce);
u32 BadBlockRecResultBlock(u16 resultBlock, u8 planes, u8 channel, u8 ce);
// The report line of an entry ("Bank:%d Ch:%d LUN:%d\tunit:0x%04x  block:..."); empty for a
// mask of 0 or above 15.
std::string BadBlockReportLine(const BbEntry& e, u8 planes, int bank, int channel, int die);
// The block limit of a die: blocks per chip enable / LUNs + extended blocks.
u16 DieBlockLimit();

// Always returns 1; the files go into s.folders.
int SaveBBTable(RdtDetailState& s, RdtPageSource& src, u8 port);

}  // namespace results
