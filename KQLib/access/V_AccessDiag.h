// Tests of the diagnostic program: start-and-read pairs, the status polls that wait for a busy
// drive, the host-side bus test through the controller's test buffer and the NAND timing sweep.
#pragma once

#include <string>

#include "KQLib/records/KQTypes.h"

inline constexpr u32 kBusTestBytes = 16 * 1024;
inline constexpr u32 kSweepBufferBytes = 128 * 1024;
inline constexpr u32 kStatusPollMs = 3000;

// Result codes of VA_FlashDiagnostic.
inline constexpr int kFlashDiagFailingItem = 0;
inline constexpr int kFlashDiagPass = 1;
inline constexpr int kFlashDiagCommandFailed = 2;

// "DAT\Pattern.bin" beside the program: the test pattern of the NAND sweep and the cache test.
std::string PatternFilePath();

bool VA_GDP_Check_Intel_N28A_Type(u8 port, void* result1, u16 block);
[[nodiscard]] bool VA_GDP_TestProgramTime(u8 port, void* result1, u8 channel, u8 bank, u16 block);
bool VA_GDP_ScanRsltBlk(u8 port, void* result1);
bool VA_GDP_TestRemapTable(u8 port, const void* table, u32 sectors, u8 tableKind);
bool VA_GDP_NandSweep(u8 port, void* buffer128k, u32 loops);
// maxBusyPolls: how many busy answers a caller that must not wait for ever takes before it gives
// up (below 0: no bound; every wait still ends on a stop request).
bool VA_RDT_SORT_STATUS(u8 port, void* statusPage32Sectors, u8* status, bool keepPolling,
                        int maxBusyPolls = -1);
int VA_FlashDiagnostic(u8 port, u8 kind, u16 block, u8 threshold, u8* result);
bool VA_FillBuffer(u8 port, void* buffer16k, u8 selector, u16 seed);
bool VA_CompareBuffer(u8 port, void* buffer16k, u8 selector, u16 seed);
bool VA_BusInterfaceTest(u8 port, void* buffer16k, u8 selector);
bool VA_GDP_CheckVID(u8 port, void* buffer1, u8 channel, u8 bank);
bool VA_ReadFlashID(u8 port, u8 channel, u8 chipEnable, void* buffer, u32 sectors, u8 b5, u8 b6);
bool VA_GDP_GetLoaderBlock(u8 port, void* buffer, u32 sectors);
bool VA_ReadRegister(u8 port, u32 address, u8* value);
[[nodiscard]] bool VA_SYS_SetPLD(u8 port, u8 value);
bool VA_GDP_GetErrorLog(u8 port, void* buffer4Sectors);
