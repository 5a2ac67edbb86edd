/*
 * Moves NAND pages between caller buffers and the drive by splitting a request into vendor
 * commands and working out the buffer offset and drive offset of each piece. Buffers are laid out
 * in page slots of sectors-per-page x 512 bytes, a size taken from the flash type chosen in
 * AP_Flash. A page call stops at its first failing command, and what earlier commands moved stays
 * moved. The other calls turn one vendor command into true or false, or pick a pin's bit out of a
 * register byte.
 */
#include "KQLib/access/V_AccessNand.h"

#include <algorithm>
#include <cstring>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessLoader.h"

namespace {

constexpr u32 kSectorBytes = 512;
constexpr u32 kMaxChunkSectors = 128;  // one vendor command moves at most 64 KB
constexpr u32 kMaxWriteUnits = 8;      // the page write's unit mask is one byte
constexpr u32 kSysOddBlockUnits = 8;   // the odd block of a block unit starts 8 page slots on
constexpr u32 kGpioRegisterBase = 0xF0000004;

// Sectors in one page slot of a buffer; 0 (no flash type chosen) is reported once here.
u32 SectorsPerPage(const char* operation) {
    // Callers must leave on 0 before they size a slot with it or divide by it.
    const u32 spp = AP_Flash.ucSectorPerPage;
    if (!spp) DebugLogPrint("FAILED(%s): no sectors per page for the chosen flash\r\n", operation);
    return spp;
}

}  // namespace

bool VA_ReadPage(u8 port, u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, u8 mode1, void* buffer,
                 u8 mode2, u8 ownRead) {
    DebugLogPrint("Read page ucCh = %02x,ucBank = %02x,wBlockNo = %02x,wPageNo = %02x ,bECCmode = %d\n",
                  channel, bank, block, page, eccMode);
    const u32 spp = SectorsPerPage("VA_ReadPage");
    if (!spp) return false;
    const u32 first = channel == kAllChannels ? 0 : channel;
    const u32 end = channel == kAllChannels ? AP_FlashSet.ucChannel : channel + 1u;
    auto* out = static_cast<u8*>(buffer);
    for (u32 c = first; c < end; ++c) {
        // The slot follows the channel number even when one channel is read: with 16 sectors per
        // page, channel 2 lands at byte 16384, so the buffer must hold three slots for that single
        // page.
        u8* slot = out + c * spp * kSectorBytes;
        const auto ch = static_cast<u8>(c);
        const VcResult r =
            ownRead ? VC_RWR_ReadPage(port, ch, bank, block, page, eccMode, mode1, slot, spp, mode2, 0)
                    : VC_LDR_ReadPage(port, ch, bank, block, page, eccMode, mode1, slot, spp, mode2, 0);
        if (r != VC_RESULT_DONE) return false;
    }
    return true;
}

bool VA_WritePage(u8 port, u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, u8 mode1, const void* buffer,
                  u32 sectors, u8 mode2) {
    // Tested before the flash type, so this mode reports success even when no flash is chosen.
    if (AP_INIState.AutoTestMode) return true;
    const u32 spp = SectorsPerPage("VA_WritePage");
    if (!spp) return false;
    // Units past the eighth have no bit in the mask: such a write cannot be told to the drive.
    if (sectors > kMaxWriteUnits * spp) {
        DebugLogPrint("FAILED(VA_WritePage): %u sectors are more than %u page units of %u sectors\r\n",
                      sectors, kMaxWriteUnits, spp);
        return false;
    }
    const auto* data = static_cast<const u8*>(buffer);
    u32 unit = 0;
    for (u32 remaining = sectors; remaining > 0;) {
        const u32 chunk = std::min(remaining, kMaxChunkSectors);
        const u32 units = chunk / spp;
        u32 mask = 0;
        // The mask names the page slots this command carries. With 32 sectors per page, 256
        // sectors go out as two commands of 4 units, with masks 0x0F and 0xF0; the size check
        // above keeps the bits within one byte.
        for (u32 u = unit; u < unit + units; ++u) mask |= 1u << u;
        // One byte offset serves twice: it picks the source data and travels with the command, so
        // both sides agree on the position.
        const u32 offset = unit * spp * kSectorBytes;
        if (VC_LDR_WritePage(port, channel, bank, block, page, eccMode, mode1, data + offset, chunk, mode2,
                             offset, static_cast<u8>(mask)) != VC_RESULT_DONE)
            return false;
        remaining -= chunk;
        unit += units;
    }
    return true;
}

bool VA_SysReadPage(u8 port, u8 firstUnit, u8 bank, u16 blockUnit, u16 block, u16 page, u8 eccMode,
                    u8 scramble, void* buffer128k, u32 sectors) {
    DebugLogPrint(
        "### VA_SysReadPage -  ucChMap = %d ,ucBank = %d ,wBlockUnit = %x,wBlock = %x,wPageNo = %x,bECCmode "
        "= %d,"
        "bScramble = %d \n",
        firstUnit, bank, blockUnit, block, page, eccMode, scramble);
    auto* out = static_cast<u8*>(buffer128k);
    // Done before any check, so the buffer's old content is lost even when the call then fails.
    std::memset(out, 0, kSysReadPageBytes);
    const u32 spp = SectorsPerPage("VA_SysReadPage");
    if (!spp) return false;
    const u32 slotBytes = spp * kSectorBytes;
    // Added only to the offset sent to the drive, not to the buffer position. With 16 sectors per
    // page, unit 2 of an odd block is asked for at 16384 + 65536 = 81920 but stored at byte 16384.
    const u32 base = block % 2 ? kSysOddBlockUnits * slotBytes : 0;
    u32 unit = firstUnit;
    for (u32 remaining = sectors; remaining > 0;) {
        const u32 chunk = std::min(remaining, kMaxChunkSectors);
        const u64 at = static_cast<u64>(unit) * slotBytes;
        // Checked for each command, so a request that runs too far may already have filled the
        // earlier units when it is refused.
        if (at + chunk * kSectorBytes > kSysReadPageBytes) {
            DebugLogPrint("FAILED(VA_SysReadPage): page unit %u lies past the buffer\r\n", unit);
            return false;
        }
        if (VC_SYS_ReadPage(port, 0xFF, bank, blockUnit, page, eccMode, scramble, out + at, chunk,
                            static_cast<u32>(at) + base) != VC_RESULT_DONE)
            return false;
        remaining -= chunk;
        unit += chunk / spp;
    }
    return true;
}

bool VA_SYS_GetBadBlockTable(u8 port, void* buffer, u32 sectors, u8 subCommand, u8 bank) {
    return VC_SYS_GetBadBlockTable(port, buffer, sectors, subCommand, bank, 0) == VC_RESULT_DONE;
}

bool VA_SYS_EraseAllData(u8 port) {
    return VC_SYS_EraseAllData(port) == VC_RESULT_DONE;
}

// Eight pins share a register byte: pin 10 is bit 2 of the byte at base + 1, so the result is 4 or
// 0, not 1 or 0. A failed read gives the same 0 as a low pin; only the log tells them apart.
u8 VA_GetGPIO(u8 port, u8 pin) {
    const u8 mask = static_cast<u8>(1u << (pin % 8));
    u8 value = 0;
    if (!VA_ReadRegister(port, kGpioRegisterBase + pin / 8, &value)) {
        DebugLogPrint("FAILED(VA_GetGPIO)\r\n");
        value = 0;
    }
    DebugLogPrint("######### - GPIO: %d, GPIOValue is %d\n", pin, value);
    DebugLogPrint("######### - GPIO: %d, GPIOValueMask is %d\n", pin, mask);
    DebugLogPrint("######### - return GPIOValue is %d\n", value & mask);
    return static_cast<u8>(value & mask);
}
