// Capacity read-back and the user-sector checks of the production steps.
#include "KQLib/access/V_AccessVerify.h"

#include <cstring>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/AtaSense.h"
#include "KQLib/transport/V_Access.h"
#include "platform/Clock.h"

namespace {

constexpr u32 kSectorBytes = 512;
constexpr u32 kWordsPerSector = kSectorBytes / 2;
constexpr u32 kFlushSettleMs = 10;
// The largest count the 28-bit field can hold; a drive with more sectors reports this value there.
constexpr u32 kIdentify28BitMax = 0x0FFFFFFF;

u16 IdentifyWord(const u8* id, int word) {
    return static_cast<u16>(id[word * 2] | id[word * 2 + 1] << 8);
}

void PutLe32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// Compares the buffer with the pattern; at the first difference writes the mismatch record.
bool ComparePattern(u8* buffer, u32 sectors, u64 lba) {
    const u32 words = sectors * kWordsPerSector;
    for (u32 i = 0; i < words; ++i) {
        const u16 expected = VerifyPatternWord(lba, i);
        const u16 read = static_cast<u16>(buffer[2 * i] | buffer[2 * i + 1] << 8);
        if (read == expected) continue;
        // The expected and received words are already copied out, so the record may overwrite the
        // start of the buffer, including the differing word itself.
        const u32 lbaLow = static_cast<u32>(lba), lbaHigh = static_cast<u32>(lba >> 32);
        const u32 record[6] = {kCompareMismatch, lbaLow, expected, read, i, lbaHigh};
        for (int k = 0; k < 6; ++k) PutLe32(buffer + 4 * k, record[k]);
        return false;
    }
    return true;
}

}  // namespace

// Uses the 28-bit count in words 60-61 unless it is at its ceiling, and only then the 48-bit count
// in words 100-102.
u64 VA_GetIdentifyCapacity(u8 port) {
    u8 id[kIdentifyBytes] = {};
    if (!VA_Identify(port, id, 1)) return 0;
    const u32 sectors28 = static_cast<u32>(IdentifyWord(id, 60)) | static_cast<u32>(IdentifyWord(id, 61))
                                                                       << 16;
    if (sectors28 != kIdentify28BitMax) return sectors28;
    u64 sectors48 = 0;
    // Word 102 is the most significant, so it goes in first: words 100-102 of 0x6DB0, 0x7470 and 0
    // give 0x74706DB0, or 1953525168 sectors.
    for (int w = 2; w >= 0; --w) sectors48 = sectors48 << 16 | IdentifyWord(id, 100 + w);
    return sectors48;
}

u64 VA_GetReadCapacity(u8 port) {
    u8 reply[kIdentifyBytes] = {};
    u64 lastLba = 0;
    if (VC_STD_ReadCapacity(port, reply, 1, &lastLba) != VC_RESULT_DONE) return 0;
    // The command reports the last addressable LBA, which is one less than the sector count.
    return lastLba + 1;
}

u64 VA_GetCapacity(u8 port) {
    // The range test must come first, since the port indexes AP_Instance; a port out of range
    // takes the IDENTIFY path.
    const bool usb = port < kMaxPorts && AP_Instance[port].bUsbBridge;
    return usb ? VA_GetReadCapacity(port) : VA_GetIdentifyCapacity(port);
}

// For lba 0x12345678 and index 259 the sector is 0x12345679 and the word 3: base 0x7903 XOR 0x0012
// gives 0x7911. Word 2 of that sector is 0x7902 XOR 0x3456 = 0x4D54.
u16 VerifyPatternWord(u64 lba, u32 index) {
    const u64 sectorLba = lba + index / kWordsPerSector;
    const u32 word = index % kWordsPerSector;
    const u16 base = static_cast<u16>((sectorLba & 0xFF) << 8 | word);
    // Even words carry LBA bits 8-23, odd words bits 24-39: together with the low byte above every
    // word this tells every LBA of a drive below 512 TiB apart.
    const u16 high = static_cast<u16>(word % 2 ? sectorLba >> 24 : sectorLba >> 8);
    return static_cast<u16>(base ^ high);
}

void FillVerifyPattern(u8* buffer, u32 sectors, u64 lba) {
    const u32 words = sectors * kWordsPerSector;
    for (u32 i = 0; i < words; ++i) {
        const u16 w = VerifyPatternWord(lba, i);
        buffer[2 * i] = static_cast<u8>(w);
        buffer[2 * i + 1] = static_cast<u8>(w >> 8);
    }
}

// False means either a failed command or a mismatch; the mismatch record is written only in the
// second case.
bool VA_WR_Compare(u8 port, u8* buffer, u32 sectors, u64 lba) {
    FillVerifyPattern(buffer, sectors, lba);
    if (VC_STD_WriteDMA(port, buffer, sectors, lba) != VC_RESULT_DONE) return false;
    // Wipes the written pattern so that a read which delivers nothing cannot pass. Zeros never
    // match a whole sector, because its odd words all differ from one another.
    std::memset(buffer, 0, sectors * kSectorBytes);
    // The flush comes before the read-back so that the drive has been told to commit its cached
    // data first.
    if (VC_STD_FlushCache(port) != VC_RESULT_DONE) return false;
    platform::clock().SleepMs(kFlushSettleMs);
    if (VC_STD_ReadDMA(port, buffer, sectors, lba) != VC_RESULT_DONE) return false;
    return ComparePattern(buffer, sectors, lba);
}

// Passes only where the sectors were last written with the pattern for their own LBAs, as
// VA_W_Pattern and VA_WR_Compare do; sectors cleared by VA_W_Zero give a mismatch.
bool VA_R_Compare(u8 port, u8* buffer, u32 sectors, u64 lba) {
    std::memset(buffer, 0, sectors * kSectorBytes);
    if (VC_STD_ReadDMA(port, buffer, sectors, lba) != VC_RESULT_DONE) return false;
    return ComparePattern(buffer, sectors, lba);
}

// The buffer is only working space here: its content is replaced before the write, as in
// VA_W_Pattern.
bool VA_W_Zero(u8 port, u8* buffer, u32 sectors, u64 lba) {
    std::memset(buffer, 0, sectors * kSectorBytes);
    return VC_STD_WriteDMA(port, buffer, sectors, lba) == VC_RESULT_DONE;
}

bool VA_W_Pattern(u8 port, u8* buffer, u32 sectors, u64 lba) {
    FillVerifyPattern(buffer, sectors, lba);
    return VC_STD_WriteDMA(port, buffer, sectors, lba) == VC_RESULT_DONE;
}

bool VA_SATA_ReadCmd(u8 port, void* buffer, u32 sectors, u8 lbaLow) {
    return VC_SATA_ReadCmd(port, buffer, sectors, lbaLow) == VC_RESULT_DONE;
}

bool VA_CheckReturnResponse(u8 port, u8* buffer512, u32 sectors) {
    if (VC_SATA_ReturnResponse(port, buffer512, sectors) != VC_RESULT_DONE) return false;
    // Without the registers nothing tells that the command before succeeded.
    if (sectors == 0 || buffer512[0] != kAtaStatusReturnCode) {
        DebugLogPrint("Port(%d) return response: no ATA status came back\r\n", port + 1);
        return false;
    }
    // Only the error bit decides; other status bits do not affect the result.
    return !(buffer512[kAtaReturnStatus] & kAtaStatusErr);
}
