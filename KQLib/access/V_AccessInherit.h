// Bad-block inheritance: before the diagnostic program preformats a drive, the preformat can make
// it keep what an earlier pass learnt about the drive's bad blocks, either from the results of an
// RDT run still held in the drive's result blocks, or from the system tables an earlier production
// run wrote into its loader blocks. Each operation sends its list to the controller's RAM, where
// the preformat command takes it.
#pragma once

#include "KQLib/records/KQTypes.h"
#include "KQLib/images/V_RemapModel.h"

// The inherited list: 16 KB, 4,096 entries with the terminating zero.
inline constexpr size_t kInheritListWords = 4096;

// Mode bit 0x20: the RDT bad-block (or ECC information) pages of every present die's result block.
// True when the bit is clear, or when every present die has a result block and the list reached the
// controller.
bool VA_InheritRDTBadBlock(u8 port, u8 pftMode);

// Mode bit 0x04: the remap, virtual-remap, defect and later-bad tables of the loader blocks. True
// only when the bit is set, the later-bad table was read and parsed, and the list reached the
// controller.
bool VA_InheritPreviousBadBlock(u8 port, u8 pftMode);

// Renumbers the dies of list entries from the previous die map (32 bytes, channel x 8 + bank, the
// real channel in the high nibble and the real bank in the low nibble, 0xFF none) to the current
// die/channel remap setting of env.
void VA_DieNumberTranslation(const RemapEnv& env, BadList& list, const u8 prevDieMap[32]);
