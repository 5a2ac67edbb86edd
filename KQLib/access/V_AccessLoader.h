// Vendor commands of the controller's loader, the two test-buffer commands and the commands of
// the drive's system firmware. Each sends one vendor command and returns 1 (done) or 2 (failed).
#pragma once

#include "KQLib/records/KQTypes.h"
#include "KQLib/transport/V_Access.h"

inline constexpr size_t kDeviceInfoBytes = 76;  // SN 20, FW 8, MN 40 (ATA string order), WWN 8

// Loader.
VcResult VC_LDR_JumpToPRAM(u8 port);
VcResult VC_LDR_JumpToLoader(u8 port, u8 event);
VcResult VC_LDR_ReadRegister(u8 port, u32 address, u8* value);
VcResult VC_LDR_ReadRAM(u8 port, u8 selector, u32 address, void* buffer, u32 sectors);
[[nodiscard]] VcResult VC_LDR_WriteRAM(u8 port, u8 selector, u32 address, const void* buffer, u32 sectors);
VcResult VC_LDR_ReadFlashID(u8 port, u8 channel, u8 chipEnable, void* buffer, u32 sectors, u8 b5, u8 b6);
VcResult VC_LDR_ReadPage(u8 port, u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, u8 mode1,
                         void* buffer, u32 sectors, u8 mode2, u32 offset);
// The rewrite program's own page read: the block of VC_LDR_ReadPage under opcode 0x0D.
VcResult VC_RWR_ReadPage(u8 port, u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, u8 mode1,
                         void* buffer, u32 sectors, u8 mode2, u32 offset);
// On a USB-bridge port the offset and mask take the bridge's form of the block (KQProtocol.h); an
// offset that form cannot hold fails without a command.
[[nodiscard]] VcResult VC_LDR_WritePage(u8 port, u8 channel, u8 bank, u16 block, u16 page, u8 eccMode,
                                        u8 mode1, const void* buffer, u32 sectors, u8 mode2, u32 offset,
                                        u8 sectorMask);
[[nodiscard]] VcResult VC_LDR_EraseBlock(u8 port, u8 channel, u8 bank, u16 block, u8 planes, u8 flag);

// Test buffers in controller RAM (kTestBufferAddress).
VcResult VC_TST_ReadBuffer(u8 port, u8 selector, u32 address, void* buffer, u32 sectors);
[[nodiscard]] VcResult VC_TST_WriteBuffer(u8 port, u8 selector, u32 address, const void* buffer, u32 sectors);

// System firmware.
[[nodiscard]] VcResult VC_SYS_SetPLD(u8 port, u8 value);
VcResult VC_SYS_GetBadBlockTable(u8 port, void* buffer, u32 sectors, u8 subCommand, u8 bank, u32 value);
[[nodiscard]] VcResult VC_SYS_EraseAllData(u8 port);
[[nodiscard]] VcResult VC_SYS_EraseHeader(u8 port);
VcResult VC_SYS_ReadPage(u8 port, u8 channelMap, u8 bank, u16 blockUnit, u16 page, u8 eccMode, u8 scramble,
                         void* buffer, u32 sectors, u32 offset);
VcResult VC_SYS_GetDeviceInfo(u8 port, void* buffer4k);
// On a SATA port the information rides in the command sector (bytes 4-79); behind a USB bridge,
// whose command block cannot hold it, in one data-out sector of the same layout.
[[nodiscard]] VcResult VC_SYS_SetDeviceInfo(u8 port, const u8* info76, u8 mode);
[[nodiscard]] VcResult VC_SYS_ClearSmartAttr(u8 port);
// Overwrites the caller's 512-byte buffer with the SMART settings block of [TestItems] and sends it.
[[nodiscard]] VcResult VC_SYS_SetSmartAttr(u8 port, void* buffer512);
