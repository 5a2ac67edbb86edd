// Quality-check procedures.
#include "KQLib/procedures/V_ProcQc.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KQLib/access/SysParamParse.h"
#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/access/V_AccessVerify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/records/KQProtocol.h"
#include "KQLib/transport/KQUtil.h"
#include "KQLib/transport/PortDevice.h"
#include "KQLib/transport/PortTiming.h"
#include "KQLib/transport/V_Access.h"
#include "platform/Paths.h"

namespace {

constexpr u32 kSectorBytes = 512;
// With kErasePollMs this allows up to 21 seconds of pauses after the estimated erase time, plus
// the time of the commands themselves.
constexpr int kErasePolls = 21;
constexpr u32 kErasePollMs = 1000;
constexpr u64 kMiBPerEraseSecond = 200;

constexpr u8 kSmartTemperatureId = 0xC2;
// The entries start at byte 2 of the SMART data: 2 + 30 * 12 = 362, so the whole table lies in the
// one sector read.
constexpr u32 kSmartEntries = 30;
constexpr u32 kSmartEntryBytes = 12;

constexpr u32 kDeviceInfoLinkAt = 20;

constexpr u8 kSysPageSelector = 3;
constexpr u32 kSysPageSectors = 8;
constexpr u32 kDpdAt = 944;
// The block takes bytes 944 to 1483 of the parameter page, inside the 4096 bytes that
// kSysPageSectors reads.
constexpr u32 kDpdBytes = 540;
constexpr u32 kDpdFileMax = 4096;
constexpr u8 kDpdMismatchKind = 2;
// The last listed offset takes bytes 510 and 511 of the buffer, so a full list ends exactly with
// the first sector.
constexpr u32 kDpdListedMax = 255;

// Security erase parameter block: word 0 bit 0 names the master password; bytes 2-33 hold it.
constexpr u16 kEraseIdentifierMaster = 0x0001;
constexpr u32 kPasswordAt = 2;
constexpr u32 kPasswordBytes = 32;
// IDENTIFY word 89: the time of a normal security erase. Bit 15 set: bits 0-14 count 2-minute
// units; clear: bits 0-7 do, 255 standing for more than 508 minutes. 0: not reported.
constexpr int kEraseTimeWord = 89;
// Used when IDENTIFY fails or word 89 reports no time.
constexpr u32 kEraseTimeUnknownSec = 2 * 3600;
constexpr u32 kEraseTimeMarginSec = 60;

constexpr const char* kGptSignature = "EFI PART";
constexpr u16 kMbrSignature = 0xAA55;
constexpr u32 kMbrEntries[4] = {446, 462, 478, 494};
constexpr u8 kMbrNtfsType = 7;
// Four entries fit in a sector, so the three looked at come from a single read.
constexpr u32 kGptEntryBytes = 128;
constexpr int kGptEntriesLooked = 3;
constexpr u32 kGptStartLbaAt = 32;
// EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 as a GPT stores it (first three fields little-endian).
constexpr std::array<u8, 16> kBasicDataGuid = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                               0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

constexpr u32 kWholeInfoBytes = 1052;

// Starts with the highest byte, so p[0] ends up lowest: 00 08 followed by six zero bytes gives
// 0x0800 = 2048.
u64 Le64(const u8* p) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool ReadSector(u8 port, u8* buffer, u64 lba) {
    return VC_STD_ReadDMA(port, buffer, 1, lba) == VC_RESULT_DONE;
}
bool IsGptHeader(const u8* sector) {
    return std::memcmp(sector, kGptSignature, 8) == 0;
}
bool HasMbrSignature(const u8* sector) {
    // The sector ends with the bytes 55 AA, which read as 0xAA55 in little-endian order.
    return GetLe16(sector + 510) == kMbrSignature;
}

u8 Luns() {
    // A count of 0 is taken as 1; the bank products would otherwise be 0 and VP_EraseAllBlocks
    // would divide by zero.
    return std::max<u8>(AP_Flash.ucLun, 1);
}

// The time-out of SECURITY ERASE UNIT: what the drive names for its erase, and some time to
// answer; never shorter than the port's own.
u32 SecurityEraseTimeoutSec(u8 port) {
    u8 id[kIdentifyBytes] = {};
    u32 seconds = kEraseTimeUnknownSec;
    if (VA_Identify(port, id, 1)) {
        const u16 word = GetLe16(id + 2 * kEraseTimeWord);
        // Word 0x8005 gives 5 units, hence 5 * 120 + 60 = 660 seconds. Without bit 15 only the low
        // byte counts: 0x00FF gives 255 units, hence 30660 seconds.
        const u32 units = word & 0x8000 ? word & 0x7FFF : word & 0xFF;
        if (units) seconds = units * 120 + kEraseTimeMarginSec;
    }
    return std::max<u32>(seconds, AP_INIState.PortCmdTimeOut[port]);
}

}  // namespace

// Folds the three unsuccessful endings into 0. A caller that must tell a stopped port from a
// refused erase uses VP_EraseAllData.
int VP_EraseAllDataAndWait(u8 port, const std::function<void(u32)>& progress) {
    return VP_EraseAllData(port, progress) == EraseAllDataEnd::Done ? 1 : 0;
}

EraseAllDataEnd VP_EraseAllData(u8 port, const std::function<void(u32)>& progress) {
    // The capacity sets the length of the wait, in whole seconds: 400000 MiB / 200 gives 2000
    // seconds. Below 200 MiB the division gives 0 and polling starts at once.
    const u64 capacityMB = VP_GetCapacityMB(port);
    if (!VA_SYS_EraseAllData(port)) return EraseAllDataEnd::NotStarted;
    // Waits in one-second slices, so progress moves and a stop ends the wait at once.
    const u64 waitMs = capacityMB / kMiBPerEraseSecond * 1000;
    // 101 is no possible percentage, so the first pass reports its value even when that is 0.
    u32 shown = 101;
    for (u64 waited = 0;;) {
        // 500000 ms waited of 2000000 gives 25. A zero wait counts as 100, which also avoids the
        // division by zero.
        const u32 percent = waitMs ? static_cast<u32>(waited * 100 / waitMs) : 100;
        if (progress && percent != shown) progress(shown = percent);
        // Tested after the report, so progress gets its 100 before the loop ends.
        if (waited >= waitMs) break;
        const u64 slice = std::min<u64>(1000, waitMs - waited);
        if (!PortSleep(port, static_cast<u32>(slice))) return EraseAllDataEnd::Stopped;
        waited += slice;
    }
    std::array<u8, kSectorBytes> reply{};
    for (int poll = 0; poll < kErasePolls; ++poll) {
        VP_EnableVendorCmd(port, 1);
        // Clearing the reply keeps bytes of an earlier poll out of the comparison. A failed read
        // or a different reply only leads to the next poll.
        reply.fill(0);
        if (VA_SATA_ReadCmd(port, reply.data(), 1, kVcCommandSectorLba) &&
            std::equal(kEraseCompleteReply.begin(), kEraseCompleteReply.end(), reply.begin()))
            return EraseAllDataEnd::Done;
        if (!PortSleep(port, kErasePollMs)) return EraseAllDataEnd::Stopped;
    }
    return EraseAllDataEnd::NoEndReply;
}

bool ClearCodeBlock(u8 port, u8, u8) {
    if (AP_INIState.AutoTestMode) return true;
    // Each LUN counts as a bank of its own: 4 banks with 2 LUNs give bank numbers 0 to 7. The
    // first failed erase ends the loops, leaving the remaining blocks as they were.
    const u32 banks = static_cast<u32>(AP_FlashSet.ucBankNum) * Luns();
    for (u16 block = 0; block < 4; ++block)
        for (u8 ch = 0; ch < AP_FlashSet.ucChannel; ++ch)
            for (u32 bank = 0; bank < banks; ++bank)
                if (VC_LDR_EraseBlock(port, ch, static_cast<u8>(bank), block, 0, 0) != VC_RESULT_DONE)
                    return false;
    return true;
}

bool VP_EraseAllBlocks(u8 port, u8, u8) {
    const u8 luns = Luns();
    const u8 channel = AP_INIState.MaxChNum;
    // The command gets the channel count and the count of banks times LUNs, not the index of one
    // die as in ClearCodeBlock; that is how one command reaches them all.
    const u8 bank = static_cast<u8>(AP_FlashSet.ucBankNum * luns);
    DebugLogPrint("Erase Block Channel=%d,Bank=%d,bMaxDie=%d \n", channel, AP_FlashSet.ucBankNum, luns);
    // A plane count of 0 would never move on.
    const u16 planes = std::max<u16>(AP_FlashSet.ucPlanes, 1);
    // wTotalBlock is divided among the LUNs: 4096 blocks with 2 LUNs leave 2048 numbers, and with
    // 2 planes the loop sends 1024 commands, for blocks 0, 2, 4 and so on.
    const u32 blocks = AP_Flash.wTotalBlock / luns;
    // The setting's value is used as milliseconds between two erases, and doubled when LunNumCount
    // is above 32.
    u32 delayMs = AP_INIState.EraseDelaySec;
    if (AP_INIState.LunNumCount > 32) delayMs *= 2;
    u32 erases = 0;
    for (u32 block = 0; block < blocks; block += planes, ++erases) {
        // Cleared before the first erase, before every tenth one after it and once more after the
        // loop, so failed erases do not pile up in the port's error count.
        if (erases % 10 == 0) Clear_ErrorCount(port);
        if (VC_LDR_EraseBlock(port, channel, bank, static_cast<u16>(block), static_cast<u8>(planes), 0) !=
            VC_RESULT_DONE)
            DebugLogPrint("Erase Fail Block wBlockNo=%d \n", block);
        // A stopped port ends the loop early, and the function still returns true.
        if (!PortSleep(port, delayMs)) break;
    }
    Clear_ErrorCount(port);
    return true;
}

// False can mean a failed SMART read, a missing attribute or a drive that is too hot; *read
// separates the last case from the others. *temperature is written only when the attribute is
// found.
bool Check_Temperature(u8 port, u8* buffer, u8 maxTemperature, u8* temperature, bool* read) {
    if (read) *read = false;
    VP_JumpToSystem(port, buffer);
    if (VC_STD_SmartReadData(port, buffer, 1) != VC_RESULT_DONE) return false;
    for (u32 k = 0; k < kSmartEntries; ++k) {
        const u8* entry = buffer + 2 + k * kSmartEntryBytes;
        // The first entry with this id decides. In an entry, byte 0 is the id and the raw value
        // starts at byte 5.
        if (entry[0] != kSmartTemperatureId) continue;
        *temperature = entry[5];
        if (read) *read = true;
        DebugLogPrint("=== Check_Temperature === nTemperature %d    MaxTemperatureValue %d \n", entry[5],
                      maxTemperature);
        // The limit itself still passes: with 70, a reading of 70 is accepted and 71 is not.
        return entry[5] <= maxTemperature;
    }
    return false;
}

bool VP_PROC_Check_SATA_Speed(u8 port, u8* buffer, u8 speedCode) {
    if (VC_SYS_GetDeviceInfo(port, buffer) != VC_RESULT_DONE) {
        DebugLogPrint("######### - VC_SYS_GetDeviceInfo Fail!\n");
        return false;
    }
    const u8 link = buffer[kDeviceInfoLinkAt];
    DebugLogPrint("######### - VP_PROC_Check_SATA_Speed is 0x%02X\n", link);
    // A link byte of 0x31 gives 3 and matches speedCode 3; the low nibble is not compared.
    if ((link >> 4) == speedCode) return true;
    DebugLogPrint("######### - VP_PROC_Check_SATA_Speed Fail! 0x%02X\n", link);
    return false;
}

bool DpdOffsetExcepted(u32 offset) {
    // Both ends of each range are included, so 28 to 60 covers 33 offsets. Differences at these
    // offsets are neither logged nor counted.
    return (offset >= 28 && offset <= 60) || (offset >= 116 && offset <= 119) || offset == 126 ||
           offset == 127 || (offset >= 388 && offset <= 390) || offset == 412 || offset == 413 ||
           offset == 496 || offset == 497;
}

bool VP_PROC_Check_MP_Setting(u8 port, u8* buffer) {
    DebugLogPrint("######### - VP_PROC_Check_MP_Setting\n");
    return VP_PROC_Check_MP_DPD(port, buffer) == 1;
}

int VP_PROC_Check_MP_DPD(u8 port, u8* buffer) {
    DebugLogPrint("######### - VP_PROC_Check_MP_DPD\n");
    if (VC_LDR_ReadRAM(port, kSysPageSelector, 0, buffer, kSysPageSectors) != VC_RESULT_DONE) {
        DebugLogPrint("######### - VC_LDR_ReadRAM Fail!\n");
        return 0;
    }
    // The block is copied out because the same buffer later takes the list of mismatches.
    std::vector<u8> drive(kDpdFileMax, 0);
    std::memcpy(drive.data(), buffer + kDpdAt, kDpdBytes);
    char name[32];
    std::snprintf(name, sizeof name, "DPD_Dump_%02d.raw", port + 1);
    DumpRawFile(name, drive.data(), kDpdBytes);

    // The reference lies in the program folder; a name that would leave it opens nothing.
    const std::string dpdName = AP_OtSet.DPDFile;
    const auto path = platform::IsAbsolutePath(dpdName)
                          ? std::filesystem::path()
                          : platform::JoinUnder(platform::ProgramFolder(), dpdName);
    std::ifstream file;
    if (!path.empty()) file.open(path, std::ios::binary);
    if (!file) {
        DebugLogPrint("######### - Can't open %s!\n", AP_OtSet.DPDFile);
        return 0;
    }
    // Starts as zeros, so a file shorter than the block is compared as if it went on with zeros.
    // Bytes past offset 539 are read but not compared.
    std::vector<u8> reference(kDpdFileMax, 0);
    file.read(reinterpret_cast<char*>(reference.data()), kDpdFileMax);
    DebugLogPrint("######### - sizeof(_DPD_PARAM_SYS) is %u\n", kDpdBytes);

    u32 mismatches = 0;
    for (u32 offset = 0; offset < kDpdBytes; ++offset) {
        if (DpdOffsetExcepted(offset) || drive[offset] == reference[offset]) continue;
        DebugLogPrint("######### - offset 0x%X is mismatch!\n", offset);
        // The count is one byte: the list stops at 255 offsets rather than wrap round.
        if (mismatches < kDpdListedMax) {
            // Counting first leaves bytes 0 and 1 free for the head: the first offset goes to
            // bytes 2 and 3, so 0x1F4 is stored as 01 F4.
            ++mismatches;
            buffer[2 * mismatches] = static_cast<u8>(offset >> 8);
            buffer[2 * mismatches + 1] = static_cast<u8>(offset);
        }
    }
    if (mismatches == 0) return 1;
    // The head is written last, when the count is final. After a match the buffer still holds the
    // parameter page.
    buffer[0] = kDpdMismatchKind;
    buffer[1] = static_cast<u8>(mismatches);
    std::snprintf(name, sizeof name, "TargetDPD_%02d.raw", port + 1);
    DumpRawFile(name, drive.data(), kDpdBytes);
    return 0;
}

bool VP_PROC_EraseAllData(u8 port, u8) {
    if (port >= kMaxPorts) return false;
    if (AP_Instance[port].bUsbBridge) {
        // The bridge carries no security command: a drive reported erased must have been erased.
        DebugLogPrint("Port(%d) security erase: not possible behind a USB bridge\n", port + 1);
        return false;
    }
    std::array<u8, kSectorBytes> block{};
    block[0] = static_cast<u8>(kEraseIdentifierMaster);
    block[1] = static_cast<u8>(kEraseIdentifierMaster >> 8);
    const char* password = AP_INIState.SecurityMasterPassword;
    // At most 32 bytes are taken; a shorter password is followed by the zeros the block was
    // created with.
    std::memcpy(block.data() + kPasswordAt, password, strnlen(password, kPasswordBytes));
    // Asked before the prepare command: the unit command must follow it directly.
    const u32 eraseTimeoutSec = SecurityEraseTimeoutSec(port);
    bool ok = VC_STD_SecurityErasePrepare(port) == VC_RESULT_DONE;
    if (ok) {
        // The longer time-out object lives only in this block, around the unit command.
        ScopedPortCmdTimeOut eraseTime(port, eraseTimeoutSec);
        ok = VC_STD_SecurityEraseUnit(port, block.data(), 1) == VC_RESULT_DONE;
        if (!ok) DebugLogPrint("######### - 3");
    }
    // The password does not stay in memory longer than the command needs it.
    volatile u8* wipe = block.data();
    // Writes through a volatile pointer may not be dropped by the optimizer, as a plain memset on
    // a dying local could be. The loop is reached after a failed command too.
    for (size_t i = 0; i < block.size(); ++i) wipe[i] = 0;
    return ok;
}

int VP_GetPartitionTableType(u8 port) {
    std::array<u8, kSectorBytes> sector{};
    // GPT is tried first because a GPT disk normally also has a protective MBR with the same
    // signature in sector 0; the other order would report it as MBR. If sector 1 cannot be read,
    // the MBR test still runs.
    if (ReadSector(port, sector.data(), 1) && IsGptHeader(sector.data())) {
        DebugLogPrint("######### - Find GUID Partition Table!\n");
        return 1;
    }
    if (!ReadSector(port, sector.data(), 0)) return 0;
    if (!HasMbrSignature(sector.data())) return 0;
    DebugLogPrint("######### - Find MBR Partition Table!\n");
    return 2;
}

int VP_IsExistNtfsPartition(u8 port) {
    std::array<u8, kSectorBytes> sector{};
    if (ReadSector(port, sector.data(), 0) && HasMbrSignature(sector.data()))
        for (u32 entry : kMbrEntries)
            if (sector[entry + 4] == kMbrNtfsType) return 1;
    if (!ReadSector(port, sector.data(), 1) || !IsGptHeader(sector.data())) return 0;
    DebugLogPrint("######### - Find GUID Partition Table!\n");
    std::array<u8, kSectorBytes> entries{};
    if (!ReadSector(port, entries.data(), 2)) return 0;
    for (int k = 0; k < kGptEntriesLooked; ++k) {
        const u8* entry = entries.data() + k * kGptEntryBytes;
        if (!std::equal(kBasicDataGuid.begin(), kBasicDataGuid.end(), entry)) continue;
        DebugLogPrint("######### - [%d] Find MicroSoft basic data partition!\n", k);
        // The whole 64-bit start: a partition beyond 2 TiB is read where it lies.
        const u64 start = Le64(entry + kGptStartLbaAt);
        DebugLogPrint("######### - [%d] Starting LBA is %llu\n", k, static_cast<unsigned long long>(start));
        // An NTFS boot sector carries its name from byte 3. The sector buffer is reused, as the
        // GPT header in it has already been checked, and an unreadable start only moves on to the
        // next entry.
        if (ReadSector(port, sector.data(), start) && std::memcmp(sector.data() + 3, "NTFS", 4) == 0) {
            DebugLogPrint("######### - [%d] Find NTFS partition!\n", k);
            return 1;
        }
    }
    return 0;
}

bool VP_PROC_CheckPartition(u8 port, u8* style, u8* count) {
    DebugLogPrint("######### - VP_PROC_CheckPartition\n");
    std::array<u8, kSectorBytes> sector{};
    bool table = false;
    // Both sectors must be readable, even when the first already shows a GPT. A failed read
    // returns before *style and *count are written.
    if (!ReadSector(port, sector.data(), 1)) return false;
    if (IsGptHeader(sector.data())) {
        table = true;
        DebugLogPrint("######### - 1 - Find GUID Partition Table!\n");
    }
    if (!ReadSector(port, sector.data(), 0)) return false;
    if (HasMbrSignature(sector.data())) {
        table = true;
        DebugLogPrint("######### - 2 - Find MBR Partition Table!\n");
    }
    // The signatures only decide whether the system is asked; the style itself comes from
    // KQ_GetPartitionStyle.
    const std::string path = PortDevicePath(port);
    *style = table ? static_cast<u8>(KQ_GetPartitionStyle(path.c_str())) : 0;
    DebugLogPrint(*style == 1   ? "######### - Partition Table is MBR\n"
                  : *style == 2 ? "######### - Partition Table is GPT\n"
                                : "######### - No partition table\n");
    int letters = 0;
    std::vector<std::string> volumes;
    // A failed query counts as no partitions and does not fail the check. The count is limited to
    // 255 because it is returned in one byte.
    if (!KQ_GetDiskLetter_New(path.c_str(), &volumes, &letters)) letters = 0;
    *count = static_cast<u8>(std::min(letters, 255));
    DebugLogPrint("######### - Partition count is %d\n", *count);
    return true;
}

int SortingResultCode(u8 result) {
    // One table with every reader of the result blocks (kSortResultFlags).
    const SortResultFlag* flag = DriveResultFlag(result);
    return flag ? flag->errorCode : kSortResultPass;
}

namespace {

// Reads page `slot` of the page map on one die into the channel's place of the buffer; true when the
// read completed and the drive found readable data there (an erased page reads as all ones, which
// a result byte must not be taken from).
bool ReadSortingPage(u8 port, u8* pageBuffer, u8 channel, u8 bank, u16 block, int slot) {
    if (!VA_ReadPage(port, channel, bank, block, AP_FlashSet.wPageMap[slot], 2, 1, pageBuffer, 1))
        return false;
    u8 status = 0, extra = 0;
    return VC_GetStatus(port, &status, &extra) == VC_RESULT_DONE && status != 0;
}

}  // namespace

int VP_GetSortingWholeInfoPage(u8 port, u8* pageBuffer, u8 channel, u8 bank, u16 block) {
    const u32 pageBytes = static_cast<u32>(AP_Flash.ucSectorPerPage) * kSectorBytes;
    const u32 bufferBytes = pageBytes * AP_FlashSet.ucChannel;
    // The first test keeps the reads of the info page within one page, the second keeps the
    // channel's page within the buffer.
    if (pageBytes < kWholeInfoBytes || channel >= AP_FlashSet.ucChannel) return kSortResultUnreadable;
    // The buffer holds one page per channel: with 16384-byte pages, channel 2 starts at 32768.
    u8* page = pageBuffer + channel * pageBytes;

    // Cleared before both reads, so a mark or result byte left from another block cannot be taken
    // for this one's.
    std::memset(pageBuffer, 0, bufferBytes);
    if (!ReadSortingPage(port, pageBuffer, channel, bank, block, kSortMarkSlot)) {
        DebugLogPrint("RDT Mark Page read: fail. Block:%u\n", block);
        return kSortResultUnreadable;
    }
    // Without the mark the block is no sorting result block, and its info page must not be
    // interpreted.
    if (std::memcmp(page, "SORT", 4) != 0) return kSortResultUnreadable;

    std::memset(pageBuffer, 0, bufferBytes);
    if (!ReadSortingPage(port, pageBuffer, channel, bank, block, kSortWholeInfoSlot)) {
        DebugLogPrint("RDT WHOLE info Page read: fail. Block:%u\n", block);
        return kSortResultUnreadable;
    }
    char name[64];
    std::snprintf(name, sizeof name, "Sorting_CH%02x_BK%02x_WHOLE_Page%d.raw", channel, bank,
                  kSortWholeInfoSlot);
    DumpRawFile(name, page, kSectorBytes);

    const u8 result = page[kWholeInfoDriveResultAt];
    DebugLogPrint("SORTING_WHOLE_INFO_PAGE_NO   wRsltBlk[%d][%d]=%x  bResult = %d\n", channel, bank, block,
                  result);
    const int code = SortingResultCode(result);
    if (code != kSortResultPass) return code;
    // The block number is recorded only for a passing result; the other exits keep the previous
    // value.
    AP_Instance[port].wRdtRsltBlk = block;
    DebugLogPrint("[INFO] Found RDTM RSLT BLK : %d\n", block);
    return kSortResultPass;
}
