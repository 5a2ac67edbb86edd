// A simulated drive: the controller behind one port. It runs ATA commands (handed over by the
// port's pass-through translation) and vendor commands (whole from a USB bridge, or as the
// two-phase frame of a SATA port). Commands are looked up in tables, so each family of commands
// lives in its own file and installs its handlers (see SimDriveHandlers.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/KQProtocol.h"
#include "KQLib/records/KQTypes.h"
#include "platform/StorageIo.h"

namespace drivesim {

inline constexpr u32 kSectorBytes = 512;

// What the controller runs. Each mode answers its own vendor commands and IDENTIFY model text.
enum class ControllerMode : u8 { SystemFirmware, Loader, Diagnostic, Rdt };
constexpr u32 ModeBit(ControllerMode m) {
    return 1u << static_cast<u8>(m);
}
inline constexpr u32 kAnyMode = 0xFFFFFFFFu;

const char* ModeName(ControllerMode m);
std::optional<ControllerMode> ModeFromName(const std::string& name);

// The ATA registers of one command as the pass-through block carried them.
struct AtaTaskFile {
    u8 protocol = 0;   // the pass-through protocol field (0-15)
    bool ext = false;  // 48-bit registers
    u16 features = 0;
    u16 count = 0;
    u64 lba = 0;
    u8 device = 0;
    u8 command = 0;
    u8 LbaLow() const { return static_cast<u8>(lba); }
    u16 LbaMidHigh() const { return static_cast<u16>(lba >> 8); }
};

// The data of a command: what the host sends (Out) or the buffer the drive fills (In).
struct DataBuffer {
    platform::DataDirection direction = platform::DataDirection::None;
    u8* data = nullptr;
    u32 length = 0;
};

// ATA status and error registers after a command; the ERR bit marks a failure.
struct AtaStatus {
    u8 status = 0x50;  // DRDY | DSC
    u8 error = 0;
    bool Ok() const { return !(status & 0x01); }
    static AtaStatus Good() { return {}; }
    static AtaStatus Aborted() { return {0x51, 0x04}; }
    static AtaStatus IdNotFound() { return {0x51, 0x10}; }
    static AtaStatus Uncorrectable() { return {0x51, 0x40}; }
};

class SimDrive;
using AtaHandler = std::function<AtaStatus(SimDrive&, const AtaTaskFile&, DataBuffer)>;

// One vendor command as the controller sees it.
struct VendorCommand {
    const u8* block = nullptr;  // the command sector (SATA, 512 bytes) or command block (USB)
    u32 blockLength = 0;
    bool usb = false;
    u8* data = nullptr;  // the data phase: filled for data in, read for data out
    u32 length = 0;
    u8 Opcode() const { return At(2); }
    // Bytes past the block read as 0: a USB bridge never delivers more than its command block.
    u8 At(u32 i) const { return i < blockLength ? block[i] : 0; }
    u32 BigEndian(u32 offset, int bytes) const {
        u32 v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | At(offset + static_cast<u32>(i));
        return v;
    }
};

enum class DataPhase : u8 { None, In, Out };
// Returns false when the controller refuses the command (the host sees the command fail).
using VendorFn = std::function<bool(SimDrive&, VendorCommand&)>;
// An opcode may have one handler per data phase (and per mode); `accepts`, when given, can tell
// apart commands of one opcode by their parameters or data length.
struct VendorHandler {
    u8 opcode = 0;
    u32 modes = kAnyMode;  // ModeBit()s in which the opcode is answered
    DataPhase phase = DataPhase::None;
    VendorFn run;
    std::function<bool(const VendorCommand&)> accepts;
};

// How long the drive is busy with a command, by kind of work: every command costs its latency and
// the transfer of its data over the link; NAND work costs the array's own times on top. All zero
// by default, so the drive answers at once; benchmarks give it realistic figures. The times are
// the clock's microseconds: a scaled clock runs them faster, as it does every other wait.
struct DriveTiming {
    u32 commandUs = 0;         // any command: the link's and the firmware's latency
    u32 transferUsPerKiB = 0;  // each KiB of data moved over the link
    u32 pageReadUs = 0;        // a NAND page-row read
    u32 pageProgramUs = 0;     // a NAND page-row program
    u32 blockEraseUs = 0;      // a NAND block erase
    // The drive waits what it owes once it owes this much (at least 1 ms, the clock's unit): a
    // request stream keeps its total, and a scaled clock's waits do not shrink to a few
    // microseconds each, which cost the host more than they last.
    u32 waitChunkUs = 1000;

    bool Any() const { return commandUs || transferUsPerKiB || pageReadUs || pageProgramUs || blockEraseUs; }
    // A SATA SSD controller with TLC NAND.
    static DriveTiming Realistic() {
        return {.commandUs = 50,
                .transferUsPerKiB = 2,
                .pageReadUs = 70,
                .pageProgramUs = 900,
                .blockEraseUs = 4000};
    }
};

// The NAND behind a controller.
struct NandGeometry {
    u8 channels = 4;
    u8 banks = 2;  // chip enables x LUNs on each channel
    u8 planes = 2;
    u16 blocks = 1024;  // per bank
    u16 pagesPerBlock = 256;
    u8 sectorsPerPage = 32;  // one page unit: sectorsPerPage x 512 bytes
    u8 luns = 1;             // the banks of further LUNs follow those of the first
    u32 UnitBytes() const { return sectorsPerPage * kSectorBytes; }
};

struct DriveConfig {
    std::string serial = "SIM0000000001";
    std::string firmware = "SIM1.00";
    std::string model = "Fenmora Simulated SSD";  // IDENTIFY model text of the system firmware
    u64 sectors = 0x200000;                       // user capacity (1 GiB)
    u64 wwn = 0;                                  // IDENTIFY words 108-111 (0: the drive has none)
    ControllerMode mode = ControllerMode::SystemFirmware;
    std::string flash;  // flash type name (station default when empty)
    // The drive's own NAND; when empty, that of its flash type in the flash list the tool parsed
    // last (tests that build drives after choosing a flash type).
    std::optional<NandGeometry> nand;
    u32 seed = 0;
    // Vendor commands on the SATA path run only after SET FEATURES has enabled them (the station
    // file's vendorlock=0 lets one drive take them without).
    bool vendorLock = true;
    DriveTiming timing;
};

// Faults of the status reply.
enum class ReplyFault : u8 { None, WrongSignature, MissingSignature };

// Counters and last values that tests and later command families read back.
struct DriveCounters {
    u32 flushes = 0;
    u32 standbys = 0;
    u32 nops = 0;
    u32 setFeatures = 0;
    u8 lastFeatures = 0;
    u32 lastFeatureValue = 0;
    bool smartEnabled = false;
    bool securityPrepared = false;
    u32 securityErases = 0;
    u32 vendorCommands = 0;
};

class SimDrive {
public:
    explicit SimDrive(DriveConfig config = {});

    // One request at a time: the port holds this lock while the drive works on a request.
    std::mutex& Lock() { return mutex_; }

    // ---- Entry points of the port ----
    // Runs one ATA command; remembers its registers for the return-response request.
    AtaStatus ExecuteAta(const AtaTaskFile& tf, DataBuffer data);
    // Runs a vendor command that arrived whole (USB bridge); false when refused.
    bool ExecuteWholeVendor(VendorCommand& cmd, DataPhase phase);
    AtaStatus LastAtaStatus() const { return lastStatus_; }
    // The time-out (seconds) of the request being served, set by the port before each request:
    // a command that takes the drive longer than that is given up by the host.
    void SetRequestTimeout(u32 seconds) { requestTimeoutSec_ = seconds; }
    u32 RequestTimeout() const { return requestTimeoutSec_; }
    const AtaTaskFile& LastTaskFile() const { return lastTaskFile_; }

    // ---- Command tables ----
    // A later registration for the same ATA command replaces the earlier one.
    void AddAtaCommand(u8 command, AtaHandler handler);
    // The handler of an ATA command (nullptr when none), for a family that extends another's.
    const AtaHandler* FindAta(u8 command) const;
    // A later registration for the same opcode, mode and phase takes precedence.
    void AddVendorCommand(u8 opcode, DataPhase phase, VendorFn run, u32 modes = kAnyMode,
                          std::function<bool(const VendorCommand&)> accepts = {});
    // The handler for a command in the drive's current mode; cmd (optional) is offered to the
    // handlers' `accepts`.
    const VendorHandler* FindVendor(u8 opcode, DataPhase phase, const VendorCommand* cmd = nullptr) const;
    // Whether the command of a SATA command sector has a handler with a data phase in the current
    // mode.
    bool WantsData(const u8* commandSector) const;

    // ---- The SATA frame: a command sector waiting for its data phase ----
    std::optional<std::array<u8, kSectorBytes>>& Pending() { return pending_; }
    // Runs a vendor command with the given data; counts it.
    bool RunVendor(const VendorHandler& handler, VendorCommand& cmd);

    // ---- Identity and mode ----
    const DriveConfig& Config() const { return config_; }
    ControllerMode Mode() const { return mode_; }
    void SetMode(ControllerMode mode) { mode_ = mode; }
    std::string ModelText() const;
    void SetModelText(ControllerMode mode, std::string text);
    void BuildIdentify(u8* out) const;  // 512 bytes

    // ---- User sectors (zero until written) ----
    u64 Sectors() const { return config_.sectors; }
    bool InRange(u64 lba, u64 count) const {
        return lba <= config_.sectors && count <= config_.sectors - lba;
    }
    void ReadSectors(u64 lba, u32 count, u8* out) const;
    void WriteSectors(u64 lba, u32 count, const u8* in);
    void TrimSectors(u64 lba, u32 count);
    void EraseUserData() { userData_.clear(); }
    size_t WrittenSectorCount() const { return userData_.size(); }
    // Calls f(lba, bytes) for each sector that reads other than zeros, in LBA order.
    template <class F>
    void ForEachWrittenSector(F f) const {
        for (const auto& [lba, data] : userData_) f(lba, data.data());
    }

    // ---- Status poll ----
    void SetStatus(u8 status, u8 extra = 0) {
        status_ = status;
        extra_ = extra;
    }
    // The next n polls answer busy before the status shows.
    void SetBusyPolls(u32 n) { busyPolls_ = n; }
    u8 NextStatus();
    u8 Extra() const { return extra_; }
    // The next count status replies (-1: all) carry the fault.
    void SetReplyFault(ReplyFault fault, int count = -1) {
        replyFault_ = fault;
        replyFaultCount_ = count;
    }
    ReplyFault TakeReplyFault();

    DriveCounters& Counters() { return counters_; }

    // ---- Busy time (the configuration's timing) ----
    // Adds busy time; returns the whole milliseconds to wait now (none until a chunk is owed),
    // which are then no longer owed: the rest is carried into the next command.
    u64 AddBusyUs(u64 us) {
        busyUs_ += us;
        owedUs_ += us;
        if (owedUs_ < std::max<u64>(config_.timing.waitChunkUs, 1000)) return 0;
        const u64 ms = owedUs_ / 1000;
        owedUs_ %= 1000;
        return ms;
    }
    // All busy time so far, in microseconds.
    u64 BusyUs() const { return busyUs_; }

    // State that a command family keeps per drive: one object of each type, made on first use.
    // Commands ask for it many times each, so a type finds its object by a number of its own
    // rather than by a search.
    template <class T>
    T& State() {
        const size_t slot = StateSlot<T>();
        if (slot >= states_.size()) states_.resize(slot + 1);
        std::shared_ptr<void>& state = states_[slot];
        if (!state) state = std::make_shared<T>();
        return *static_cast<T*>(state.get());
    }

private:
    // The number of a state type, the same in every drive: given on the type's first use.
    static size_t NewStateSlot();
    template <class T>
    static size_t StateSlot() {
        static const size_t slot = NewStateSlot();
        return slot;
    }

    DriveConfig config_;
    std::mutex mutex_;
    ControllerMode mode_;
    std::map<ControllerMode, std::string> modelTexts_;
    std::map<u8, AtaHandler> ata_;
    // The vendor handlers of each opcode, in the order installed.
    std::array<std::vector<VendorHandler>, 256> vendor_;
    std::optional<std::array<u8, kSectorBytes>> pending_;
    std::map<u64, std::array<u8, kSectorBytes>> userData_;
    AtaStatus lastStatus_;
    AtaTaskFile lastTaskFile_;
    u32 requestTimeoutSec_ = 0;
    u8 status_ = 0;
    u8 extra_ = 0;
    u32 busyPolls_ = 0;
    ReplyFault replyFault_ = ReplyFault::None;
    int replyFaultCount_ = 0;
    DriveCounters counters_;
    u64 busyUs_ = 0;
    u64 owedUs_ = 0;
    std::vector<std::shared_ptr<void>> states_;  // by StateSlot()
};

// Installs every command family a drive answers (SimDriveHandlers.cpp).
void InstallDefaultHandlers(SimDrive& drive);
// The families (one file each).
void InstallStandardAtaCommands(SimDrive& drive);  // SimAtaCommands.cpp
void InstallVendorFrame(SimDrive& drive);          // SimVendorFrame.cpp
void InstallStatusCommands(SimDrive& drive);       // SimVendorFrame.cpp
// READ/WRITE SECTORS of user data, shared by the frame's commands without the vendor signature.
AtaStatus PioSectorTransfer(SimDrive& drive, const AtaTaskFile& tf, DataBuffer d, bool read);

}  // namespace drivesim
