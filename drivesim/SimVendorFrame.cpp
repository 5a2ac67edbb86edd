// The controller's side of the vendor frame on a SATA port: a command sector written with the
// vendor LBA signature and LBA low 0xFF, then (for commands with data) one transfer whose LBA low
// is the opcode. The ATA commands of all three bus modes are accepted. Also the status poll.
#include "drivesim/SimDrive.h"

namespace drivesim {

namespace {

// Pass-through protocol numbers.
constexpr u8 kPioIn = 4;
constexpr u8 kPioOut = 5;
constexpr u8 kDmaIn = 10;
constexpr u8 kDmaOut = 11;

bool CarriesSignature(const AtaTaskFile& tf) {
    return !tf.ext && tf.LbaMidHigh() == kVcLbaSignature;
}

// The protocol that goes with each frame command.
bool ProtocolMatches(const AtaTaskFile& tf) {
    switch (tf.command) {
        case 0x30:
        case 0x8F:
            return tf.protocol == kPioOut;
        case 0x88:
            return tf.protocol == kDmaOut;
        case 0x20:
        case 0x8A:
            return tf.protocol == kPioIn;
        case 0x86:
            return tf.protocol == kDmaIn;
        default:
            return false;
    }
}

// A command sector: a command without data runs at once; one with data waits for its data phase,
// which decides between the opcode's handlers.
AtaStatus CommandSector(SimDrive& drive, const AtaTaskFile& tf, DataBuffer d) {
    if (tf.count != 1 || d.direction != platform::DataDirection::Out || d.length < kSectorBytes)
        return AtaStatus::Aborted();
    const u8* sector = d.data;
    if (sector[0] != kVcSignature || sector[1] != kVcPathSata) return AtaStatus::Aborted();
    // A new command sector replaces one that never got its data.
    drive.Pending().reset();
    if (drive.WantsData(sector)) {
        drive.Pending().emplace();
        std::memcpy(drive.Pending()->data(), sector, kSectorBytes);
        return AtaStatus::Good();
    }
    VendorCommand cmd{sector, kSectorBytes, false, nullptr, 0};
    const VendorHandler* handler = drive.FindVendor(sector[2], DataPhase::None, &cmd);
    if (!handler) return AtaStatus::Aborted();
    return drive.RunVendor(*handler, cmd) ? AtaStatus::Good() : AtaStatus::Aborted();
}

AtaStatus DataPhaseTransfer(SimDrive& drive, const AtaTaskFile& tf, DataBuffer d, DataPhase phase) {
    auto& pending = drive.Pending();
    if (!pending || (*pending)[2] != tf.LbaLow()) {
        pending.reset();
        return AtaStatus::Aborted();
    }
    const std::array<u8, kSectorBytes> sector = *pending;
    pending.reset();
    const u32 bytes = static_cast<u32>(tf.count ? tf.count : 256) * kSectorBytes;
    if (d.length < bytes) return AtaStatus::Aborted();
    VendorCommand cmd{sector.data(), kSectorBytes, false, d.data, bytes};
    const VendorHandler* handler = drive.FindVendor(sector[2], phase, &cmd);
    if (!handler) return AtaStatus::Aborted();
    return drive.RunVendor(*handler, cmd) ? AtaStatus::Good() : AtaStatus::Aborted();
}

AtaStatus FrameWrite(SimDrive& drive, const AtaTaskFile& tf, DataBuffer d) {
    if (!CarriesSignature(tf)) {
        if (tf.command == 0x30) return PioSectorTransfer(drive, tf, d, false);
        return AtaStatus::Aborted();
    }
    if (!ProtocolMatches(tf)) return AtaStatus::Aborted();
    if (tf.LbaLow() == kVcCommandSectorLba) return CommandSector(drive, tf, d);
    return DataPhaseTransfer(drive, tf, d, DataPhase::Out);
}

AtaStatus FrameRead(SimDrive& drive, const AtaTaskFile& tf, DataBuffer d) {
    if (!CarriesSignature(tf)) {
        if (tf.command == 0x20) return PioSectorTransfer(drive, tf, d, true);
        return AtaStatus::Aborted();
    }
    if (!ProtocolMatches(tf)) return AtaStatus::Aborted();
    return DataPhaseTransfer(drive, tf, d, DataPhase::In);
}

// The status reply: on a SATA port the reply signature, the status and the extra byte; on a
// USB-bridge port the status alone.
bool GetStatus(SimDrive& drive, VendorCommand& cmd) {
    if (cmd.length < 1) return false;
    std::memset(cmd.data, 0, cmd.length);
    const u8 status = drive.NextStatus();
    if (cmd.usb) {
        cmd.data[0] = status;
        return true;
    }
    if (cmd.length < 3) return false;
    switch (drive.TakeReplyFault()) {
        case ReplyFault::MissingSignature:
            return true;  // an empty reply
        case ReplyFault::WrongSignature:
            cmd.data[0] = static_cast<u8>(~kVcReplySignature);
            break;
        case ReplyFault::None:
            cmd.data[0] = kVcReplySignature;
            break;
    }
    cmd.data[1] = status;
    cmd.data[2] = drive.Extra();
    return true;
}

}  // namespace

void InstallVendorFrame(SimDrive& drive) {
    for (u8 command : {0x30, 0x8F, 0x88}) drive.AddAtaCommand(command, FrameWrite);
    for (u8 command : {0x20, 0x8A, 0x86}) drive.AddAtaCommand(command, FrameRead);
}

void InstallStatusCommands(SimDrive& drive) {
    drive.AddVendorCommand(kVcOpGetStatus, DataPhase::In, GetStatus);
}

}  // namespace drivesim
