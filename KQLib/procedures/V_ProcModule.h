// The module and interface tests of an MPT run, on the diagnostic program: the flash module
// against the chosen flash type and die map ("SSD Module Test"), the controller's buses ("Bus
// Interface Test") and its flash interface ("Flash Interface Test").
#pragma once

#include <cstddef>

#include "KQLib/records/KQTypes.h"

// Module-test detail block in the step's working buffer: byte 0 the result counter (1 + one per
// failure, so 1 is a pass), byte 1 the record kind of the check that ran last, 32-byte error
// records from byte 34.
inline constexpr size_t kModuleRecordsAt = 34;
inline constexpr u8 kModuleReadFailed = 128;
inline constexpr u8 kModuleFlashId = 131;
inline constexpr u8 kModuleCeMap = 135;
inline constexpr u8 kModuleProgramTime = 137;
inline constexpr u8 kModuleVid = 139;
inline constexpr u8 kModuleNandType = 140;
inline constexpr u8 kModuleUnic = 141;
inline constexpr u8 kModuleGpio = 142;

// Detail codes of the flash-interface test.
inline constexpr u8 kFitPassed = 0;
inline constexpr u8 kFitControlSram = 64;
inline constexpr u8 kFitBlockEcc = 66;
inline constexpr u8 kFitDataPath = 67;
inline constexpr u8 kFitCacheTest = 68;
inline constexpr u8 kFitCommand = 69;

// Cache-test result and summary (little-endian 32-bit words).
inline constexpr size_t kCacheErrorBitsWord = 1;    // + channel x 8 + bank
inline constexpr size_t kCacheErrorCountWord = 33;  // + channel x 8 + bank
inline constexpr size_t kCacheTotalBitsAt = 0x104;
inline constexpr size_t kCacheTotalCountAt = 0x108;
inline constexpr size_t kCacheMaxPageAt = 0x10C;
inline constexpr size_t kCacheMaxBitsAt = 0x10E;
inline constexpr size_t kCacheMaxDieAt = 0x112;

// detail: the worker's cleared 128 KB buffer; the failure details are left there.
bool VP_PROC_CheckFlashModule(u8 port, u8* detail);
bool VP_PROC_ReadFlashModule(u8 port, u8* reply, u32 sectors);
bool VP_PROC_CheckVID(u8 port, u8* reply512, u8 channel, u8 bank);
// buffer: at least 16 KB. Passes without a command when [TestItems] CheckBusIF is off.
bool VP_PROC_BusInterfaceTest(u8 port, u8* buffer16k);
// buffer: the worker's 128 KB buffer; *detailCode receives the detail code, *diagResult the
// program's result byte of the last flash diagnostic.
bool VP_PROC_FlashInterfaceTest(u8 port, u8* buffer, u8* detailCode, u8* diagResult);
