// Opcodes of the controller's vendor commands: byte 2 of every vendor command block. The drive
// side (drivesim) decodes the same values, so they live here once.
#pragma once

#include "KQLib/records/KQTypes.h"

namespace vc_op {

// Status poll, and the system firmware's bad-block table read (told apart by the data length).
inline constexpr u8 kGetStatus = 0x00;

// Loader (also understood by the diagnostic program).
inline constexpr u8 kJumpToPRAM = 0x82;
inline constexpr u8 kJumpToLoader = 0x83;
inline constexpr u8 kReadRegister = 0x84;
inline constexpr u8 kReadRAM = 0x86;   // also the test-buffer read
inline constexpr u8 kWriteRAM = 0x87;  // also the test-buffer write
inline constexpr u8 kReadFlashID = 0x88;
inline constexpr u8 kReadPage = 0x89;
inline constexpr u8 kWritePage = 0x8A;
inline constexpr u8 kEraseBlock = 0x8B;
// The rewrite program's own page read, laid out as kReadPage.
inline constexpr u8 kRewriteReadPage = 0x0D;

// System firmware.
inline constexpr u8 kSysGetBadBlockTable = 0x00;
inline constexpr u8 kSysEraseAllData = 0x02;
inline constexpr u8 kSysReadPage = 0x04;
inline constexpr u8 kSysGetDeviceInfo = 0x30;
inline constexpr u8 kSysSetDeviceInfo = 0x33;
inline constexpr u8 kSysSetPLD = 0x39;
inline constexpr u8 kSysClearSmartAttr = 0x40;
inline constexpr u8 kSysSetSmartAttr = 0x44;
inline constexpr u8 kSysEraseHeader = 0x45;

// Diagnostic program (GDP) and the RDT/sorting program.
inline constexpr u8 kGdpPreformat = 0x02;
inline constexpr u8 kGdpExecProg3 = 0x03;
inline constexpr u8 kGdpReadFlashModule = 0x05;
inline constexpr u8 kGdpGetErrorLog = 0x06;
inline constexpr u8 kGdpGetLoaderBlock = 0x07;
inline constexpr u8 kGdpEraseSPI = 0x0A;
inline constexpr u8 kGdpReadSPI = 0x0B;
inline constexpr u8 kGdpWriteSPI = 0x0C;
inline constexpr u8 kGdpInit = 0x11;
inline constexpr u8 kGdpFlashDiagnostic = 0x21;
inline constexpr u8 kGdpExecProg7 = 0x27;
inline constexpr u8 kGdpGetDefectTable = 0x31;
inline constexpr u8 kGdpTestRemapTable = 0x32;
inline constexpr u8 kGdpPreCheckCodeBlock = 0x3A;
inline constexpr u8 kGdpNandSweep = 0x41;
inline constexpr u8 kGdpGetNandSweepResult = 0x42;
inline constexpr u8 kGdpTestProgramTimeUsb = 0x43;
inline constexpr u8 kGdpGetProgramTimeResultUsb = 0x44;
inline constexpr u8 kGdpScanRsltBlk = 0x47;
inline constexpr u8 kGdpGetScanRsltBlk = 0x48;
inline constexpr u8 kGdpCheckVID = 0x4C;
inline constexpr u8 kRdtGetSortStatus = 0x4D;
inline constexpr u8 kGdpFlashInterfaceTest = 0x4E;
inline constexpr u8 kGdpGetFlashInterfaceResult = 0x4F;
inline constexpr u8 kGdpTestProgramTime = 0x50;
inline constexpr u8 kGdpGetProgramTimeResult = 0x51;
inline constexpr u8 kGdpCheckN28AType = 0x52;
inline constexpr u8 kGdpGetN28ATypeResult = 0x53;
inline constexpr u8 kGdpLoadRetryTable = 0x54;

}  // namespace vc_op

// Controller RAM mailboxes.
inline constexpr u32 kTestBufferAddress = 0xBBBBCCCC;
inline constexpr u32 kInheritListAddress = 0xCCCCBBBB;

// Drive status after a remap-table test that the program rejected.
inline constexpr u8 kVcStatusRemapTestFailed = 0x1C;
