// Raw NAND page access through the loader's page commands (the diagnostic program answers the same
// opcodes), system-firmware page reads, the firmware's bad-block table and full erase, and the
// controller's GPIO pins.
#pragma once

#include "KQLib/records/KQTypes.h"

// The channel value that reads every channel of the chosen flash.
inline constexpr u8 kAllChannels = 0x44;
// The buffer of VA_SysReadPage.
inline constexpr u32 kSysReadPageBytes = 128 * 1024;

// Reads one page of a channel (or of every channel with kAllChannels) into the caller's buffer,
// the page of channel c at page slot c (c x sectors-per-page x 512 bytes). Stops at the first
// channel that fails. With ownRead set (the rewrite program's code-block backup) the pages are
// read with the rewrite program's own page command.
bool VA_ReadPage(u8 port, u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, u8 mode1, void* buffer,
                 u8 mode2, u8 ownRead = 0);
// Writes `sectors` sectors of page units (one page slot each) in commands of at most 128 sectors.
// A write covers at most 8 page units; a longer one is refused before anything is sent. In
// [RDSetting] AutoTestMode nothing is written and the result is true.
[[nodiscard]] bool VA_WritePage(u8 port, u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, u8 mode1,
                                const void* buffer, u32 sectors, u8 mode2);
// Reads page units of a block unit through the system firmware into a buffer of kSysReadPageBytes
// (cleared first); an odd block number reads the second half of the block unit's page row.
bool VA_SysReadPage(u8 port, u8 firstUnit, u8 bank, u16 blockUnit, u16 block, u16 page, u8 eccMode,
                    u8 scramble, void* buffer128k, u32 sectors);
bool VA_SYS_GetBadBlockTable(u8 port, void* buffer, u32 sectors, u8 subCommand, u8 bank);
[[nodiscard]] bool VA_SYS_EraseAllData(u8 port);
// The pin's bit in place (0, or 1 << pin % 8); 0 when the register cannot be read.
u8 VA_GetGPIO(u8 port, u8 pin);
