// The loader's commands (also answered by the diagnostic program): the jumps, RAM and register
// access and the flash ID (the page commands are in SimNandCommands.cpp); and what the modes
// change in IDENTIFY, SET FEATURES and the status poll.
#include <algorithm>
#include <cstring>

#include "KQLib/KQProtocol.h"
#include "KQLib/VcOpcodes.h"
#include "drivesim/SimController.h"
#include "platform/Clock.h"

namespace drivesim {

namespace {

constexpr u32 kLoaderModes = ModeBit(ControllerMode::Loader) | ModeBit(ControllerMode::Diagnostic);

ControllerState& Ctl(SimDrive& d) {
    return d.State<ControllerState>();
}

u64 NowMs() {
    return platform::clock().NowMs();
}

u64 RamKey(u8 selector, u32 page) {
    return static_cast<u64>(selector) << 32 | page;
}

bool Jump(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    const u8 event = c.At(3);
    s.lastJumpEvent = event;
    ++s.jumps;
    if (event == 1 || event == 3) {
        EnterModeAfterJump(d, ControllerMode::Loader);
        return true;
    }
    if (event != 0) return false;
    switch (s.boot) {
        case BootImage::SystemFirmware:
            EnterModeAfterJump(d, ControllerMode::SystemFirmware);
            break;
        case BootImage::Rdt:
            EnterModeAfterJump(d, ControllerMode::Rdt);
            StartBusyJob(d, s.testMs, s.sortVerdict);
            break;
        case BootImage::None:  // nothing to boot: the loader stays
            EnterModeAfterJump(d, ControllerMode::Loader);
            break;
    }
    return true;
}

// Starts the program image in RAM. The loader knows a program by the tag in its image; an image
// without a known tag is not started, and the loader goes on answering.
bool JumpToProgram(SimDrive& d, VendorCommand&) {
    ControllerState& s = Ctl(d);
    ++s.jumps;
    u8 tag[kProgramTagLength];
    s.ReadRam(1, s.programAddress + kProgramTagOffset, tag, sizeof tag);
    if (std::memcmp(tag, "GDP_", 4) == 0) {
        EnterModeAfterJump(d, ControllerMode::Diagnostic);
    } else if (std::memcmp(tag, "RDT_", 4) == 0) {
        EnterModeAfterJump(d, ControllerMode::Rdt);
        StartBusyJob(d, s.testMs, s.sortVerdict);
    } else {
        EnterModeAfterJump(d, ControllerMode::Loader);
    }
    return true;
}

bool ReadRegister(SimDrive& d, VendorCommand& c) {
    const auto& regs = Ctl(d).registers;
    auto it = regs.find(c.BigEndian(3, 4));
    std::memset(c.data, 0, c.length);
    c.data[0] = it == regs.end() ? 0 : it->second;
    return true;
}

bool ReadRam(SimDrive& d, VendorCommand& c) {
    Ctl(d).ReadRam(c.At(3), c.BigEndian(4, 4), c.data, c.length);
    return true;
}

bool WriteRam(SimDrive& d, VendorCommand& c) {
    Ctl(d).WriteRam(c.At(3), c.BigEndian(4, 4), c.data, c.length);
    return true;
}

bool ReadFlashId(SimDrive& d, VendorCommand& c) {
    std::memset(c.data, 0, c.length);
    const auto& id = Ctl(d).flashId;
    std::memcpy(c.data, id.data(), std::min<size_t>(id.size(), c.length));
    return true;
}

}  // namespace

void ControllerState::WriteRam(u8 selector, u32 address, const u8* data, u32 length) {
    for (u32 i = 0; i < length;) {
        const u32 at = address + i, inPage = at % 4096, n = std::min(length - i, 4096 - inPage);
        auto [it, fresh] = ram.try_emplace(RamKey(selector, at / 4096));
        if (fresh) it->second.fill(0);
        std::memcpy(it->second.data() + inPage, data + i, n);
        i += n;
    }
}

void ControllerState::ReadRam(u8 selector, u32 address, u8* data, u32 length) const {
    for (u32 i = 0; i < length;) {
        const u32 at = address + i, inPage = at % 4096, n = std::min(length - i, 4096 - inPage);
        auto it = ram.find(RamKey(selector, at / 4096));
        if (it == ram.end())
            std::memset(data + i, 0, n);
        else
            std::memcpy(data + i, it->second.data() + inPage, n);
        i += n;
    }
}

void StartBusyJob(SimDrive& drive, u32 ms, u8 doneStatus) {
    BusyJob& job = Ctl(drive).job;
    job.active = true;
    job.untilMs = NowMs() + ms;
    job.doneStatus = doneStatus;
}

void EnterModeAfterJump(SimDrive& drive, ControllerMode mode) {
    ControllerState& s = Ctl(drive);
    drive.SetMode(mode);
    drive.Pending().reset();
    s.vendorEnabled = false;
    s.job.active = false;
    s.readyAtMs = NowMs() + s.bootMs;
}

void InstallModeCommands(SimDrive& drive) {
    using P = DataPhase;
    drive.AddVendorCommand(vc_op::kJumpToLoader, P::None, Jump);
    drive.AddVendorCommand(vc_op::kJumpToPRAM, P::None, JumpToProgram, ModeBit(ControllerMode::Loader));
    drive.AddVendorCommand(vc_op::kReadRegister, P::In, ReadRegister, kLoaderModes);
    drive.AddVendorCommand(vc_op::kReadRAM, P::In, ReadRam, kLoaderModes);
    drive.AddVendorCommand(vc_op::kWriteRAM, P::Out, WriteRam, kLoaderModes);
    drive.AddVendorCommand(vc_op::kReadFlashID, P::In, ReadFlashId, kLoaderModes);

    // IDENTIFY is refused while the controller boots after a jump.
    if (const AtaHandler* identify = drive.FindAta(0xEC)) {
        AtaHandler base = *identify;
        drive.AddAtaCommand(0xEC, [base](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
            if (NowMs() < Ctl(d).readyAtMs) return AtaStatus::Aborted();
            return base(d, tf, data);
        });
    }
    // SET FEATURES with the vendor sub-command locks or unlocks the vendor commands.
    if (const AtaHandler* setFeatures = drive.FindAta(0xEF)) {
        AtaHandler base = *setFeatures;
        drive.AddAtaCommand(0xEF, [base](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
            const AtaStatus st = base(d, tf, data);
            if ((tf.features & 0xFF) == kVendorFeature)
                Ctl(d).vendorEnabled = (tf.count & 0xFF) == kVendorEnable;
            return st;
        });
    }
    // The status poll answers busy while a long job runs, and refuses polls under the fault.
    if (const VendorHandler* status = drive.FindVendor(kVcOpGetStatus, P::In)) {
        drive.AddVendorCommand(kVcOpGetStatus, P::In, [base = status->run](SimDrive& d, VendorCommand& c) {
            ControllerState& s = Ctl(d);
            if (s.failStatusPolls > 0) {
                --s.failStatusPolls;
                return false;
            }
            if (s.job.active) {
                if (s.job.forever || NowMs() < s.job.untilMs) {
                    d.SetBusyPolls(1);
                    ++s.busyPolls;
                    if (s.onBusyPoll) s.onBusyPoll(s.busyPolls);
                } else {
                    s.job.active = false;
                    d.SetStatus(s.job.doneStatus);
                }
            }
            return base(d, c);
        });
    }
}

}  // namespace drivesim
