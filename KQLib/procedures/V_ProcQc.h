// The small one-drive procedures of the quality-check run, the sorting run, the download and the
// engineering windows: erases, the temperature, SATA speed and MP settings checks, the ATA
// security erase, the partition-table probes and the sorting result's whole-info page.
#pragma once

#include <functional>

#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/KQTypes.h"

// The firmware's erase of all user data and the wait for its completion reply: 1 when the drive
// gave the reply, 0 otherwise (also when the port was stopped). The wait is long (capacity in MiB
// / 200 seconds): call it on a worker, never on the window's thread. progress (optional) gets the
// whole percent of the wait each time it changes.
[[nodiscard]] int VP_EraseAllDataAndWait(u8 port, const std::function<void(u32 percent)>& progress = {});
// The same erase, telling how it ended.
enum class EraseAllDataEnd : u8 {
    Done,        // the drive gave the completion reply
    NotStarted,  // the drive refused the erase command or did not answer it
    NoEndReply,  // the erase was started, but no poll brought the completion reply
    Stopped,     // the port was stopped during the wait
};
EraseAllDataEnd VP_EraseAllData(u8 port, const std::function<void(u32 percent)>& progress = {});

// Erases blocks 0-3 of every die before new code blocks are written; true when every erase
// succeeded, or at once with [RDSetting] AutoTestMode.
bool ClearCodeBlock(u8 port, u8 unused1 = 0, u8 unused2 = 0);
// Erases every P-th block number (P the planes) of all dies with one command each; failed erases
// are logged, and the result is always true.
[[nodiscard]] bool VP_EraseAllBlocks(u8 port, u8 unused1 = 0, u8 unused2 = 0);

// SMART attribute 0xC2: true when its first raw byte (stored in *temperature) does not exceed
// maxTemperature. A drive without the attribute fails. buffer: at least 512 bytes. *read (when
// given) says whether the drive gave a temperature at all.
bool Check_Temperature(u8 port, u8* buffer, u8 maxTemperature, u8* temperature, bool* read = nullptr);
// True when the high nibble of byte 20 of the device information equals speedCode.
// buffer: at least 4,096 bytes.
bool VP_PROC_Check_SATA_Speed(u8 port, u8* buffer, u8 speedCode);
// The drive's firmware parameter block against [CheckItems] DPDFile (in the program folder).
// On a mismatch the buffer holds 2, the count of mismatching offsets (at most 255 listed), then
// each offset big-endian. buffer: at least 4,096 bytes.
bool VP_PROC_Check_MP_Setting(u8 port, u8* buffer);
int VP_PROC_Check_MP_DPD(u8 port, u8* buffer);

// Offsets of the 540-byte parameter block that differ from drive to drive.
bool DpdOffsetExcepted(u32 offset);

// ATA SECURITY ERASE of the user data with the master password of [CheckItems]
// SecurityMasterPassword; the erase unit command has the time the drive names in IDENTIFY. Behind
// a USB bridge the commands cannot be sent and the step fails.
[[nodiscard]] bool VP_PROC_EraseAllData(u8 port, u8 unused = 0);

// 1 GPT, 2 MBR, 0 none or the read failed.
int VP_GetPartitionTableType(u8 port);
// 1 when an MBR partition of type 7, or an NTFS volume in one of the first three GPT entries of
// the basic-data type, is found.
int VP_IsExistNtfsPartition(u8 port);
// Partition style (1 MBR, 2 GPT, 0 other) and count of the port's disk; false only when a sector
// read fails.
bool VP_PROC_CheckPartition(u8 port, u8* style, u8* count);

// Return codes of VP_GetSortingWholeInfoPage (run engine error codes).
inline constexpr int kSortResultPass = 1;
inline constexpr int kSortResultUnreadable = 81;
// A result bit that has no error of its own.
inline constexpr int kSortResultOtherFail = kSortFlagOtherFail;
// The sorting result's mark and whole-info pages of a block: kSortResultPass, or the error code of
// the first failing result bit. pageBuffer: channels x page bytes.
int VP_GetSortingWholeInfoPage(u8 port, u8* pageBuffer, u8 channel, u8 bank, u16 block);
// The error code of a whole-info result byte: that of its first flag in kSortResultFlags' order.
int SortingResultCode(u8 result);
