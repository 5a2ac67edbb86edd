// What the sense data of a SCSI reply says: its key and codes, and the ATA registers that an ATA
// PASS-THROUGH returns in it. The kernel's SATA layer answers in descriptor format, many USB
// bridges in fixed format; both are read.
#pragma once

#include <cstddef>

#include "KQLib/records/KQTypes.h"

struct SenseCodes {
    bool present = false;
    u8 key = 0;
    u8 asc = 0;
    u8 ascq = 0;
};

// Fixed (0x70/0x71) and descriptor (0x72/0x73) formats; nothing present for any other.
SenseCodes DecodeSense(const u8* sense, u32 length);

// The ATA status return descriptor, as the callers of a return-response request find it at the
// head of their buffer:
//   [0] 0x09  [1] 0x0C  [2] extend flag  [3] error  [4] count 15:8  [5] count 7:0
//   [6] LBA 31:24  [7] LBA 7:0  [8] LBA 39:32  [9] LBA 15:8  [10] LBA 47:40  [11] LBA 23:16
//   [12] device  [13] status
inline constexpr size_t kAtaStatusReturnBytes = 14;
inline constexpr u8 kAtaStatusReturnCode = 0x09;
inline constexpr size_t kAtaReturnError = 3;
inline constexpr size_t kAtaReturnStatus = 13;
inline constexpr u8 kAtaStatusErr = 0x01;

// The ATA registers the sense data carries, in the descriptor's layout: the descriptor itself in
// descriptor format, or, in fixed format with ATA PASS-THROUGH INFORMATION AVAILABLE (ASC/ASCQ
// 00/1D), the registers of its INFORMATION field (byte 3 error, 4 status, 5 device, 6 count) and
// COMMAND-SPECIFIC INFORMATION field (byte 8 bit 7 extend, bytes 9-11 LBA 7:0, 15:8, 23:16); the
// upper bytes that format cannot hold read 0. False when the sense carries no ATA registers.
bool AtaStatusReturn(const u8* sense, u32 length, u8 (&descriptor)[kAtaStatusReturnBytes]);
