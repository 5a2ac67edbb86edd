/*
 * Runs the commands of a simulated drive by looking them up in handler tables and keeps what they
 * act on: mode, model texts, user sectors, status and counters. The constructor fills the tables,
 * and from then on the current mode decides which vendor handlers match and which model text
 * IDENTIFY shows. User data is kept sparsely, so a sector missing from the map reads as zeros.
 * Status polls and reply faults are countdowns that each call uses up.
 */
#include "drivesim/SimDrive.h"

#include <algorithm>
#include <atomic>

namespace drivesim {

namespace {

// IDENTIFY strings: ASCII, blank-padded, the two characters of each word swapped.
void PutIdentifyText(u8* identify, int firstWord, int words, const std::string& text) {
    // Flipping the lowest bit of i swaps each pair: at word 10 the first character goes to byte 21
    // and the second to byte 20. Text longer than the field is cut off.
    for (int i = 0; i < words * 2; ++i) {
        const char c = i < static_cast<int>(text.size()) ? text[static_cast<size_t>(i)] : ' ';
        identify[firstWord * 2 + (i ^ 1)] = static_cast<u8>(c);
    }
}

void PutWord(u8* identify, int word, u16 value) {
    identify[word * 2] = static_cast<u8>(value);
    identify[word * 2 + 1] = static_cast<u8>(value >> 8);
}

}  // namespace

const char* ModeName(ControllerMode m) {
    switch (m) {
        case ControllerMode::SystemFirmware:
            return "system";
        case ControllerMode::Loader:
            return "loader";
        case ControllerMode::Diagnostic:
            return "diagnostic";
        case ControllerMode::Rdt:
            return "rdt";
    }
    return "?";
}

std::optional<ControllerMode> ModeFromName(const std::string& name) {
    // Comparing with ModeName keeps both directions in step, but a new mode must be added to this
    // list as well as to the switch. The match is case-sensitive.
    for (ControllerMode m : {ControllerMode::SystemFirmware, ControllerMode::Loader,
                             ControllerMode::Diagnostic, ControllerMode::Rdt})
        if (name == ModeName(m)) return m;
    return std::nullopt;
}

// mode_ is read from config_, not from the parameter, which has been moved from by then; this
// relies on config_ being declared before mode_.
SimDrive::SimDrive(DriveConfig config) : config_(std::move(config)), mode_(config_.mode) {
    modelTexts_[ControllerMode::SystemFirmware] = config_.model;
    modelTexts_[ControllerMode::Loader] = "Generi Loader SATA Device";
    modelTexts_[ControllerMode::Diagnostic] = "Zarvonik GDP";
    modelTexts_[ControllerMode::Rdt] = "Zarvonik RDT";
    InstallDefaultHandlers(*this);
}

AtaStatus SimDrive::ExecuteAta(const AtaTaskFile& tf, DataBuffer data) {
    // SECURITY ERASE UNIT must follow its prepare command directly.
    if (tf.command != 0xF3 && tf.command != 0xF4) counters_.securityPrepared = false;
    auto it = ata_.find(tf.command);
    const AtaStatus status = it == ata_.end() ? AtaStatus::Aborted() : it->second(*this, tf, data);
    // Stored after the handler has run, so during a command LastTaskFile() and LastAtaStatus()
    // still describe the one before it.
    lastTaskFile_ = tf;
    lastStatus_ = status;
    return status;
}

bool SimDrive::ExecuteWholeVendor(VendorCommand& cmd, DataPhase phase) {
    const VendorHandler* handler = FindVendor(cmd.Opcode(), phase, &cmd);
    if (!handler) return false;
    return RunVendor(*handler, cmd);
}

bool SimDrive::RunVendor(const VendorHandler& handler, VendorCommand& cmd) {
    // Counted before the handler runs, so a command the handler refuses counts too; one without a
    // handler does not get here from ExecuteWholeVendor.
    ++counters_.vendorCommands;
    return handler.run(*this, cmd);
}

void SimDrive::AddAtaCommand(u8 command, AtaHandler handler) {
    ata_[command] = std::move(handler);
}

// The pointer refers to the table's own entry, which AddAtaCommand overwrites. A family that wraps
// a handler must copy it before registering its own for the same command.
const AtaHandler* SimDrive::FindAta(u8 command) const {
    auto it = ata_.find(command);
    return it == ata_.end() ? nullptr : &it->second;
}

void SimDrive::AddVendorCommand(u8 opcode, DataPhase phase, VendorFn run, u32 modes,
                                std::function<bool(const VendorCommand&)> accepts) {
    VendorHandler h;
    h.opcode = opcode;
    h.modes = modes;
    h.phase = phase;
    h.run = std::move(run);
    h.accepts = std::move(accepts);
    // Earlier handlers stay in the list and still serve commands that the newer one's mode, phase
    // or accepts turns down. Appending may move the list, so pointers from FindVendor for this
    // opcode do not outlast it.
    vendor_[opcode].push_back(std::move(h));
}

const VendorHandler* SimDrive::FindVendor(u8 opcode, DataPhase phase, const VendorCommand* cmd) const {
    // The last installed handler that takes the command wins.
    const std::vector<VendorHandler>& handlers = vendor_[opcode];
    const u32 mode = ModeBit(mode_);
    for (size_t i = handlers.size(); i-- > 0;) {
        const VendorHandler& h = handlers[i];
        // Without a cmd the accepts test is skipped, so the result only says that phase and mode
        // fit.
        if (h.phase == phase && (h.modes & mode) && (!cmd || !h.accepts || h.accepts(*cmd))) return &h;
    }
    return nullptr;
}

size_t SimDrive::NewStateSlot() {
    // One counter serves all drives, so a state type has the same slot in each; it is atomic
    // because types may be first used on different threads.
    static std::atomic<size_t> next{0};
    return next++;
}

bool SimDrive::WantsData(const u8* commandSector) const {
    // A command sector of a SATA port whose data phase has not come yet: any length may follow,
    // but a handler that takes only bridge commands never will.
    const VendorCommand probe{commandSector, kSectorBytes, false, nullptr, ~u32{0}};
    const u8 opcode = probe.Opcode();
    return FindVendor(opcode, DataPhase::In, &probe) || FindVendor(opcode, DataPhase::Out, &probe);
}

std::string SimDrive::ModelText() const {
    auto it = modelTexts_.find(mode_);
    return it == modelTexts_.end() ? std::string() : it->second;
}

void SimDrive::SetModelText(ControllerMode mode, std::string text) {
    modelTexts_[mode] = std::move(text);
}

void SimDrive::BuildIdentify(u8* out) const {
    std::memset(out, 0, kSectorBytes);
    const u64 sectors = config_.sectors;
    // Words 60-61 hold only a 28-bit count, so larger drives report 0x0FFFFFFF there and their
    // full size in words 100-103.
    const u32 sectors28 = static_cast<u32>(std::min<u64>(sectors, 0x0FFFFFFF));
    PutWord(out, 0, 0x0040);  // fixed device
    PutWord(out, 1, 16383);
    PutWord(out, 3, 16);
    PutWord(out, 6, 63);
    PutIdentifyText(out, 10, 10, config_.serial);
    PutIdentifyText(out, 23, 4, config_.firmware);
    PutIdentifyText(out, 27, 20, ModelText());
    PutWord(out, 47, 0x8001);
    PutWord(out, 49, 0x0300);  // LBA and DMA
    PutWord(out, 53, 0x0006);
    PutWord(out, 60, static_cast<u16>(sectors28));
    PutWord(out, 61, static_cast<u16>(sectors28 >> 16));
    PutWord(out, 63, 0x0007);
    PutWord(out, 80, 0x01F0);
    PutWord(out, 83, 0x4400);  // 48-bit addressing supported
    PutWord(out, 86, 0x0400);  // and enabled
    PutWord(out, 88, 0x407F);  // UDMA 0-6, mode 6 selected
    for (int w = 0; w < 4; ++w) PutWord(out, 100 + w, static_cast<u16>(sectors >> (16 * w)));
    // Unlike the sector count above, the most significant 16 bits come first, in word 108.
    for (int w = 0; w < 4; ++w) PutWord(out, 108 + w, static_cast<u16>(config_.wwn >> (16 * (3 - w))));
    PutWord(out, 217, 0x0001);  // non-rotating
    // Word 255: signature 0xA5 and a checksum that makes the 512 bytes sum to 0.
    out[510] = 0xA5;
    u8 sum = 0;
    // Must come after every other write to the buffer. If the first 511 bytes sum to 0x5B, the
    // last becomes 0xA5 and the total wraps to 0.
    for (u32 i = 0; i < kSectorBytes - 1; ++i) sum = static_cast<u8>(sum + out[i]);
    out[511] = static_cast<u8>(-sum);
}

void SimDrive::ReadSectors(u64 lba, u32 count, u8* out) const {
    for (u32 i = 0; i < count; ++i) {
        auto it = userData_.find(lba + i);
        if (it == userData_.end())
            std::memset(out + i * kSectorBytes, 0, kSectorBytes);
        else
            std::memcpy(out + i * kSectorBytes, it->second.data(), kSectorBytes);
    }
}

void SimDrive::WriteSectors(u64 lba, u32 count, const u8* in) {
    static const std::array<u8, kSectorBytes> kZero{};
    for (u32 i = 0; i < count; ++i) {
        const u8* sector = in + i * kSectorBytes;
        // A sector of zeros reads as one never written: only sectors with data take memory, so a
        // drive of any capacity costs what is written on it.
        if (std::memcmp(sector, kZero.data(), kSectorBytes) == 0)
            userData_.erase(lba + i);
        else
            std::memcpy(userData_[lba + i].data(), sector, kSectorBytes);
    }
}

void SimDrive::TrimSectors(u64 lba, u32 count) {
    // The end is exclusive: lba 100 with count 8 removes 100 to 107. Only stored sectors are
    // visited, so trimming a large empty range costs little.
    userData_.erase(userData_.lower_bound(lba), userData_.lower_bound(lba + count));
}

u8 SimDrive::NextStatus() {
    // After SetBusyPolls(2), two polls answer busy and the third returns the status.
    if (busyPolls_ > 0) {
        --busyPolls_;
        return kVcStatusBusy;
    }
    return status_;
}

ReplyFault SimDrive::TakeReplyFault() {
    if (replyFault_ == ReplyFault::None || replyFaultCount_ == 0) return ReplyFault::None;
    const ReplyFault f = replyFault_;
    // A count of -1 is never decremented, so that fault stays until it is set anew. A count of 2
    // spoils two replies, and the second clears the fault.
    if (replyFaultCount_ > 0 && --replyFaultCount_ == 0) replyFault_ = ReplyFault::None;
    return f;
}

}  // namespace drivesim
