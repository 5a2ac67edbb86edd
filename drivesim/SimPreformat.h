// The diagnostic program's preformat and what the tool asks of it around the preformat: the scan
// that builds the drive's bad-block list, the list read, the test of the remap tables the tool
// built from it, and the code-block search with its proposal of the loader blocks.
#pragma once

#include <set>
#include <tuple>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "drivesim/SimDrive.h"

namespace drivesim {

// Preformat mode bits, as the tool sends them.
inline constexpr u8 kPreformatEraseSearch = 0x01;
inline constexpr u8 kPreformatLaterToEarly = 0x04;
inline constexpr u8 kPreformatFactoryBad = 0x08;
inline constexpr u8 kPreformatInheritRdt = 0x20;

struct PreformatState {
    // Blocks (channel, bank, block) that fail when the erase search erases them: they grow bad
    // during the preformat. Code blocks among them fail the code-block search instead.
    std::set<std::tuple<u8, u8, u16>> weakBlocks;
    // The inherited entries the last preformat took from the controller's RAM.
    std::vector<u32> inherited;
    // The code-block search's parameters: search type, threshold, loop count, skip mask.
    u8 searchType = 0, searchThreshold = 0, searchLoops = 0;
    u32 skipMask = 0;
    u32 searches = 0;
    // Replacements the last table test found bad (channel, bank, plane block).
    std::vector<std::tuple<u8, u8, u32>> badReplacements;
};

// The drive's bad-block list as the preformat builds it: one 32-bit entry per bad block unit of a
// die (bits 0-15 unit, 16-19 good planes, 24-29 bank, 30-31 channel), by channel, bank and unit.
std::vector<u32> ScanBadBlockList(SimDrive& drive, u8 mode);

void InstallPreformatCommands(SimDrive& drive);

}  // namespace drivesim
