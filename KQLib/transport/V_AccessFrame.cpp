// The vendor command frame: one block per command, carried as the SCSI command block on a USB-bridge
// port and as a command sector plus a data transfer on a SATA port.
#include <cstring>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/transport/DeviceAccess.h"
#include "KQLib/transport/V_Access.h"

namespace {

constexpr u32 kSectorBytes = 512;
constexpr u32 kMaxSataSectors = 255;  // the count register of ATA PASS-THROUGH(12) is 8 bits
constexpr u16 kLogExecCmdOff = 0x20;  // DisableMptLog bit that silences "Exec Cmd"

bool IsUsbBridge(u8 port) {
    return port < kMaxPorts && AP_Instance[port].bUsbBridge;
}

// The SCSI command block length a vendor block needs on a USB-bridge port: 12 bytes, 16 when bytes
// 12-15 carry a parameter, 0 when it uses bytes past 16, which no command block can carry.
u8 UsbCdbLength(const u8* block) {
    auto zero = [block](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (block[i]) return false;
        return true;
    };
    if (zero(12, kVendorCmdBlockMax)) return 12;
    if (zero(16, kVendorCmdBlockMax)) return 16;
    return 0;
}

// One SATA transfer of the frame. in: data from the drive.
VcResult SataTransfer(u8 port, bool in, void* buffer, u32 sectors, u8 lbaLow) {
    if (sectors > kMaxSataSectors) return VC_RESULT_FAILED;
    const SataBusModeCommands mode = SataBusModeTable(port < kMaxPorts ? AP_Instance[port].ucSataBusMode : 0);
    u8 cdb[12] = {};
    cdb[0] = 0xA1;
    cdb[1] = in ? mode.inProtocol : mode.outProtocol;
    cdb[2] = in ? 0x0E : 0x06;
    cdb[4] = static_cast<u8>(sectors);
    cdb[5] = lbaLow;
    cdb[6] = static_cast<u8>(kVcLbaSignature & 0xFF);
    cdb[7] = static_cast<u8>(kVcLbaSignature >> 8);
    cdb[8] = 0xE0;
    cdb[9] = in ? mode.inCommand : mode.outCommand;
    const int r =
        ATAPathThrough(port, in ? kPtDirIn : kPtDirOut, cdb, sizeof cdb, buffer, sectors * kSectorBytes);
    return r == PT_DONE ? VC_RESULT_DONE : VC_RESULT_FAILED;
}

}  // namespace

void VC_FillHeader(u8 port, u8 opcode, u8* block) {
    block[0] = kVcSignature;
    block[1] = IsUsbBridge(port) ? kVcPathUsb : kVcPathSata;
    block[2] = opcode;
}

void InitPortSataBusMode(u8 port) {
    if (port < kMaxPorts) AP_Instance[port].ucSataBusMode = AP_OtSet.CurSataBusMode;
}

VcResult VC_SATA_WriteCmd(u8 port, const void* buffer, u32 sectors, u8 lbaLow) {
    const VcResult r = SataTransfer(port, false, const_cast<void*>(buffer), sectors, lbaLow);
    if (r != VC_RESULT_DONE) DebugLogPrint("FAILED(VC_SATA_WriteCmd)\r\n");
    return r;
}

VcResult VC_SATA_ReadCmd(u8 port, void* buffer, u32 sectors, u8 lbaLow) {
    const VcResult r = SataTransfer(port, true, buffer, sectors, lbaLow);
    if (r != VC_RESULT_DONE) DebugLogPrint("FAILED(VC_SATA_ReadCmd)\r\n");
    return r;
}

VcResult VC_SATA_ReturnResponse(u8 port, void* buffer, u32 sectors) {
    // A reply without ATA registers must not leave an earlier answer in the buffer to be read as
    // this one.
    if (buffer) std::memset(buffer, 0, size_t{sectors} * kSectorBytes);
    u8 cdb[12] = {0xA1, 0x1E, 0x0E};
    const int r = ATAPathThrough(port, kPtDirIn, cdb, sizeof cdb, buffer, sectors * kSectorBytes);
    return r == PT_DONE ? VC_RESULT_DONE : VC_RESULT_FAILED;
}

bool VC_ExecCmd(u8 port, u8 direction, const u8* block, void* buffer, u32 sectors) {
    if (!(AP_INIState.DisableMptLog & kLogExecCmdOff)) DebugLogPrint("Exec Cmd 0x%02x\n", block[2]);
    if (IsUsbBridge(port)) {
        const u8 cdbLength = UsbCdbLength(block);
        if (!cdbLength) {
            DebugLogPrint("Port(%d) vendor command 0x%02x does not fit a SCSI command block\r\n", port + 1,
                          block[2]);
            return false;
        }
        return ATAPathThrough(port, direction ? kPtDirIn : kPtDirOut, block, cdbLength, buffer,
                              sectors * kSectorBytes) == PT_DONE;
    }
    u8 commandSector[kSectorBytes] = {};
    std::memcpy(commandSector, block, kVendorCmdBlockMax);
    if (VC_SATA_WriteCmd(port, commandSector, 1, kVcCommandSectorLba) != VC_RESULT_DONE) return false;
    if (sectors == 0) return true;
    const VcResult data = direction ? VC_SATA_ReadCmd(port, buffer, sectors, block[2])
                                    : VC_SATA_WriteCmd(port, buffer, sectors, block[2]);
    return data == VC_RESULT_DONE;
}

VcResult VC_GetStatus(u8 port, u8* status, u8* extra) {
    u8 block[kVendorCmdBlockMax] = {};
    VC_FillHeader(port, kVcOpGetStatus, block);
    u8 reply[kSectorBytes] = {};
    if (!VC_ExecCmd(port, kVcDirIn, block, reply, 1)) return VC_RESULT_FAILED;
    if (IsUsbBridge(port)) {
        *status = reply[0];
        return VC_RESULT_DONE;
    }
    if (reply[0] != kVcReplySignature) return VC_RESULT_UNKNOWN_REPLY;
    *status = reply[1];
    if (extra) *extra = reply[2];
    return VC_RESULT_DONE;
}
