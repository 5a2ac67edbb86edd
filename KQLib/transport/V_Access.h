// Vendor commands (VC_) and the standard ATA and SCSI commands that the production steps send.
// Every wrapper sends through ATAPathThrough and returns a VcResult.
#pragma once

#include "KQLib/records/KQProtocol.h"
#include "KQLib/records/KQTypes.h"

enum VcResult : int {
    VC_RESULT_DONE = 1,
    VC_RESULT_FAILED = 2,
    VC_RESULT_UNKNOWN_REPLY = 3,  // VC_GetStatus on a SATA port: the reply lacks the reply signature
};

inline constexpr u8 kVcDirOut = 0;  // data out, or no data
inline constexpr u8 kVcDirIn = 1;

// ---- The vendor command frame ----

// Fills bytes 0-2 of a vendor command block (kVendorCmdBlockMax bytes): the signature, the path
// byte of the port's path and the opcode. The other bytes are left as they are.
void VC_FillHeader(u8 port, u8 opcode, u8* block);

// Sends one vendor command: block points at kVendorCmdBlockMax bytes (the form in use, zero
// beyond it), sectors of data follow in the given direction (0: no data). On a USB-bridge port
// the block is the SCSI command block: 12 bytes, or 16 when bytes 12-15 are used; a block that
// uses bytes past 16 cannot travel there and fails. On a SATA port the block travels as one
// command sector, then the data as one transfer whose LBA low is the opcode. Uses the port's own
// SATA bus mode.
[[nodiscard]] bool VC_ExecCmd(u8 port, u8 direction, const u8* block, void* buffer, u32 sectors);

// Gives a port the configured SATA bus mode (AP_OtSet.CurSataBusMode) when its work starts; from
// then on only the port's own steps change its mode.
void InitPortSataBusMode(u8 port);

// The SATA transfers of the frame (ATA PASS-THROUGH(12) with the vendor LBA signature).
[[nodiscard]] VcResult VC_SATA_WriteCmd(u8 port, const void* buffer, u32 sectors, u8 lbaLow);
VcResult VC_SATA_ReadCmd(u8 port, void* buffer, u32 sectors, u8 lbaLow);
// Reads the ATA return-response information (protocol 15); the ATA status return descriptor
// lands at the head of the buffer (byte 0: 0x09, byte 13: the ATA status), which is cleared first,
// so a reply without ATA registers leaves zeros there.
VcResult VC_SATA_ReturnResponse(u8 port, void* buffer, u32 sectors);

// The status poll: on VC_RESULT_DONE *status holds the drive's status (kVcStatusBusy: poll
// again) and, on a SATA port, *extra the byte after it.
VcResult VC_GetStatus(u8 port, u8* status, u8* extra);

// ---- Standard commands ----

VcResult VC_STD_Identify(u8 port, void* buffer, u32 sectors);
[[nodiscard]] VcResult VC_STD_SetFeatures(u8 port, u8 features, u32 value);
// Sector reads and writes. A transfer that reaches sector 0x0FFFFFFF or beyond goes out as the
// 48-bit command (28-bit commands address only the sectors below it); behind a USB bridge one that
// reaches sector 2^32 goes out as READ(16)/WRITE(16). On failure the buffer's first 12 bytes hold
// the failure record as three 32-bit values: kind (2 read, 1 write), LBA bits 0-31, LBA bits 32-63.
VcResult VC_STD_ReadDMA(u8 port, void* buffer, u32 sectors, u64 lba);
[[nodiscard]] VcResult VC_STD_WriteDMA(u8 port, void* buffer, u32 sectors, u64 lba);
inline constexpr u32 kDmaFailRead = 2;
inline constexpr u32 kDmaFailWrite = 1;
// One 512-byte block of TRIM ranges.
[[nodiscard]] VcResult VC_STD_Trim(u8 port, const void* ranges);
// USB-bridge ports only. When the 10-byte form reports its maximum the 16-byte form is asked too
// and its reply replaces the first; *lastLba (optional) receives the last LBA of either form.
VcResult VC_STD_ReadCapacity(u8 port, void* buffer, u32 sectors, u64* lastLba = nullptr);
VcResult VC_STD_SmartReadData(u8 port, void* buffer, u32 sectors);
VcResult VC_STD_SmartReadThresholds(u8 port, void* buffer, u32 sectors);
VcResult VC_STD_SmartEnable(u8 port);
[[nodiscard]] VcResult VC_STD_FlushCache(u8 port);
VcResult VC_STD_Nop(u8 port);
VcResult VC_STD_StandbyImmediate(u8 port);
// SATA ports only; on a USB-bridge port nothing is sent and the result is a failure, since nothing
// was erased.
[[nodiscard]] VcResult VC_STD_SecurityErasePrepare(u8 port);
[[nodiscard]] VcResult VC_STD_SecurityEraseUnit(u8 port, const void* parameters, u32 sectors);
// USB-bridge ports only: 40 bytes of INQUIRY data.
inline constexpr u32 kInquiryLength = 40;
VcResult VC_STD_Inquiry(u8 port, void* buffer);
// The same INQUIRY on the path the caller names instead of the port's own: with usbBridgePath a
// real SCSI INQUIRY goes to the port whatever its command-path flag says (a SATA port's kernel
// layer answers it too); without, nothing is sent and the result is done. The port record is not
// touched, so a worker of another port never sees a path that is not its port's.
VcResult VC_STD_InquiryOnPath(u8 port, bool usbBridgePath, void* buffer);
