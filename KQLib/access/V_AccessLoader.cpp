// Loader, test-buffer and system-firmware vendor commands.
#include "KQLib/access/V_AccessLoader.h"

#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/transport/V_AccessCmd.h"

namespace {

constexpr size_t kVcSectorBytes = 512;

// VcSend takes one non-const pointer for both directions. Use this only with kVcDirOut, where the
// buffer is the source of the transfer.
void* Out(const void* p) {
    return const_cast<void*>(p);
}

// For commands that consist of the opcode alone. The direction still has to be given although no
// data moves: the two system erase commands pass kVcDirIn, the others kVcDirOut.
VcResult NoData(u8 port, u8 opcode, u8 direction) {
    VcBlock b;
    return VcSend(port, opcode, b, direction, nullptr, 0);
}

// Selector and address of the RAM commands: [3] selector, [4..7] address.
VcBlock RamBlock(u8 selector, u32 address) {
    VcBlock b;
    b.Set8(3, selector);
    b.Set32(4, address);
    return b;
}

// [3] channel, [4] bank, [5..6] block, [7..8] page, [9] ECC mode, [10] [11] mode bytes,
// [12..15] byte offset: shared by the page read and write.
VcBlock PageBlock(u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, u8 mode1, u8 mode2, u32 offset) {
    VcBlock b;
    b.Set8(3, channel);
    b.Set8(4, bank);
    b.Set16(5, block);
    b.Set16(7, page);
    b.Set8(9, eccMode);
    b.Set8(10, mode1);
    b.Set8(11, mode2);
    b.Set32(12, offset);
    return b;
}

// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void PutLE32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace

VcResult VC_LDR_JumpToPRAM(u8 port) {
    return NoData(port, vc_op::kJumpToPRAM, kVcDirOut);
}

VcResult VC_LDR_JumpToLoader(u8 port, u8 event) {
    VcBlock b;
    b.Set8(3, event);
    return VcSend(port, vc_op::kJumpToLoader, b, kVcDirOut, nullptr, 0);
}

// The address starts at byte 3 here, not at byte 4 as in the RAM commands, since there is no
// selector. The reply is a full sector of which the first byte is the value. The caller's variable
// is left alone on failure, and value may be null.
VcResult VC_LDR_ReadRegister(u8 port, u32 address, u8* value) {
    VcBlock b;
    b.Set32(3, address);
    u8 reply[512] = {};
    VcResult r = VcSend(port, vc_op::kReadRegister, b, kVcDirIn, reply, 1);
    if (r == VC_RESULT_DONE && value) *value = reply[0];
    return r;
}

VcResult VC_LDR_ReadRAM(u8 port, u8 selector, u32 address, void* buffer, u32 sectors) {
    VcBlock b = RamBlock(selector, address);
    return VcSend(port, vc_op::kReadRAM, b, kVcDirIn, buffer, sectors);
}

VcResult VC_LDR_WriteRAM(u8 port, u8 selector, u32 address, const void* buffer, u32 sectors) {
    VcBlock b = RamBlock(selector, address);
    return VcSend(port, vc_op::kWriteRAM, b, kVcDirOut, Out(buffer), sectors);
}

// Sends the same opcode and block as the loader's RAM read, so a change to that command or to
// RamBlock changes this one too. The write below is tied to its loader twin in the same way.
VcResult VC_TST_ReadBuffer(u8 port, u8 selector, u32 address, void* buffer, u32 sectors) {
    return VC_LDR_ReadRAM(port, selector, address, buffer, sectors);
}

VcResult VC_TST_WriteBuffer(u8 port, u8 selector, u32 address, const void* buffer, u32 sectors) {
    return VC_LDR_WriteRAM(port, selector, address, buffer, sectors);
}

VcResult VC_LDR_ReadFlashID(u8 port, u8 channel, u8 chipEnable, void* buffer, u32 sectors, u8 b5, u8 b6) {
    VcBlock b;
    b.Set8(3, channel);
    b.Set8(4, chipEnable);
    b.Set8(5, b5);
    b.Set8(6, b6);
    return VcSend(port, vc_op::kReadFlashID, b, kVcDirIn, buffer, sectors);
}

VcResult VC_LDR_ReadPage(u8 port, u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, u8 mode1,
                         void* buffer, u32 sectors, u8 mode2, u32 offset) {
    VcBlock b = PageBlock(channel, bank, block, page, eccMode, mode1, mode2, offset);
    return VcSend(port, vc_op::kReadPage, b, kVcDirIn, buffer, sectors);
}

// Differs from the loader's page read in the opcode only; both rely on PageBlock for the layout.
VcResult VC_RWR_ReadPage(u8 port, u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, u8 mode1,
                         void* buffer, u32 sectors, u8 mode2, u32 offset) {
    VcBlock b = PageBlock(channel, bank, block, page, eccMode, mode1, mode2, offset);
    return VcSend(port, vc_op::kRewriteReadPage, b, kVcDirIn, buffer, sectors);
}

VcResult VC_LDR_WritePage(u8 port, u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, u8 mode1,
                          const void* buffer, u32 sectors, u8 mode2, u32 offset, u8 sectorMask) {
    VcBlock b = PageBlock(channel, bank, block, page, eccMode, mode1, mode2, offset);
    // The range test protects the array access. A port outside the range gets the ordinary form of
    // the block.
    if (port < kMaxPorts && AP_Instance[port].bUsbBridge) {
        // Only the low 24 bits of the offset are stored below, so a larger one is refused here;
        // cutting it would write to a different place in the page.
        if (offset > kVcWritePageUsbOffsetMax) {
            DebugLogPrint("Port(%d) page write at byte offset 0x%X cannot pass a USB bridge\r\n", port + 1,
                          offset);
            return VC_RESULT_FAILED;
        }
        // Replaces the four-byte offset from PageBlock by three bytes, high byte first: 0x012345
        // becomes 01 23 45. The mask then takes its own place in the bridge's form.
        b.Set8(12, static_cast<u8>(offset >> 16));
        b.Set8(13, static_cast<u8>(offset >> 8));
        b.Set8(14, static_cast<u8>(offset));
        b.Set8(kVcWritePageUsbMaskAt, sectorMask);
    } else {
        // Here the four-byte offset stays as PageBlock set it, and only the mask is added.
        b.Set8(kVcWritePageMaskAt, sectorMask);
    }
    return VcSend(port, vc_op::kWritePage, b, kVcDirOut, Out(buffer), sectors);
}

VcResult VC_LDR_EraseBlock(u8 port, u8 channel, u8 bank, u16 block, u8 planes, u8 flag) {
    VcBlock b;
    b.Set8(3, channel);
    b.Set8(4, bank);
    b.Set16(5, block);
    // The flag comes before the plane count in the block, the reverse of the parameter order.
    b.Set8(7, flag);
    b.Set8(8, planes);
    return VcSend(port, vc_op::kEraseBlock, b, kVcDirOut, nullptr, 0);
}

VcResult VC_SYS_SetPLD(u8 port, u8 value) {
    VcBlock b;
    b.Set8(3, value);
    return VcSend(port, vc_op::kSysSetPLD, b, kVcDirOut, nullptr, 0);
}

VcResult VC_SYS_GetBadBlockTable(u8 port, void* buffer, u32 sectors, u8 subCommand, u8 bank, u32 value) {
    VcBlock b;
    b.Set8(3, subCommand);
    b.Set8(4, bank);
    b.Set32(12, value);
    return VcSend(port, vc_op::kSysGetBadBlockTable, b, kVcDirIn, buffer, sectors);
}

VcResult VC_SYS_EraseAllData(u8 port) {
    return NoData(port, vc_op::kSysEraseAllData, kVcDirIn);
}

VcResult VC_SYS_EraseHeader(u8 port) {
    return NoData(port, vc_op::kSysEraseHeader, kVcDirIn);
}

VcResult VC_SYS_ReadPage(u8 port, u8 channelMap, u8 bank, u16 blockUnit, u16 page, u8 eccMode, u8 scramble,
                         void* buffer, u32 sectors, u32 offset) {
    // The loader's page layout, with the scramble switch in the first mode byte.
    VcBlock b = PageBlock(channelMap, bank, blockUnit, page, eccMode, scramble, 0, offset);
    return VcSend(port, vc_op::kSysReadPage, b, kVcDirIn, buffer, sectors);
}

VcResult VC_SYS_GetDeviceInfo(u8 port, void* buffer4k) {
    VcBlock b;
    // Asks for 8 sectors, so the caller's buffer must hold 4,096 bytes.
    return VcSend(port, vc_op::kSysGetDeviceInfo, b, kVcDirIn, buffer4k, 8);
}

// info76 must point to 76 readable bytes; both branches copy exactly that many. The mode goes into
// byte 3 of the command block on either path.
VcResult VC_SYS_SetDeviceInfo(u8 port, const u8* info76, u8 mode) {
    DebugLogPrint("SetDeviceInfo Port(%d)\n", port);
    VcBlock b;
    b.Set8(3, mode);
    if (port >= kMaxPorts || !AP_Instance[port].bUsbBridge) {
        b.SetBytes(4, info76, kDeviceInfoBytes);
        return VcSend(port, vc_op::kSysSetDeviceInfo, b, kVcDirOut, nullptr, 0);
    }
    // A bridge carries 16 bytes of a command block at most, and the information takes bytes 4-79:
    // there it travels as the command's data, one sector laid out as the block (the mode at byte
    // 3, the information from byte 4), while the command block keeps the header and the mode.
    u8 sector[kVcSectorBytes] = {};
    sector[3] = mode;
    std::memcpy(sector + 4, info76, kDeviceInfoBytes);
    return VcSend(port, vc_op::kSysSetDeviceInfo, b, kVcDirOut, sector, 1);
}

VcResult VC_SYS_ClearSmartAttr(u8 port) {
    DebugLogPrint("ClearSmartAttr Port(%d)\n", port);
    return NoData(port, vc_op::kSysClearSmartAttr, kVcDirOut);
}

VcResult VC_SYS_SetSmartAttr(u8 port, void* buffer512) {
    const auto& t = AP_INIState;
    // The position in this array decides the slot in the settings block, so entries must not be
    // reordered or inserted in the middle.
    const u32 values[10] = {t.Smart_0C_Value, t.Smart_C0_Value, t.Smart_09_Value, t.Smart_E9_Value,
                            t.Smart_EA_Value, t.Smart_F1_Value, t.Smart_F2_Value, t.Smart_A8_Value,
                            t.Smart_B1_Value, t.Smart_05_Value};
    u8 settings[512] = {};
    PutLE32(settings, t.Smartbitmap);
    // Each value has an 8-byte slot behind the bitmap's: the first goes to byte 8, the tenth to
    // byte 80. The upper four bytes of each slot, and the rest of the sector, stay zero.
    for (int i = 0; i < 10; ++i) PutLE32(settings + 8 + 8 * i, values[i]);
    // The block is built locally and then copied over the caller's buffer, which must hold 512
    // writable bytes and is also what the command sends.
    std::memcpy(buffer512, settings, sizeof settings);
    VcBlock b;
    return VcSend(port, vc_op::kSysSetSmartAttr, b, kVcDirOut, buffer512, 1);
}
