// The flash-interface timing record as the image builders see it: the diagnostic program's
// parameter block and the system parameter page carry its first 140 bytes (through
// dwpll_flash_actl) from the chosen timing, with the NAND sweep's delays merged in when asked.
#pragma once

#include <cstddef>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/TmcTiming.h"

using _FLASH_TIMING = _TMC_TIMING;

inline constexpr size_t kFlashTimingCopyBytes = offsetof(_FLASH_TIMING, dwTypeName);
static_assert(kFlashTimingCopyBytes == 140);

// The NAND sweep's best DQS delays of one channel merged into that channel's delay word: nibble ch
// of the sweep's input result goes to bits 0-3, nibble ch of its output result to bits 24-27.
inline constexpr u32 MergeSweepDelay(u32 delay, u32 dqsi, u32 dqso, int ch) {
    const u32 in = (dqsi >> (4 * ch)) & 0xF;
    const u32 out = (dqso >> (4 * ch)) & 0xF;
    return (delay & 0xF0FFFFF0u) | in | (out << 24);
}
