// One port of the simulated station: a direct SATA port (the host's ATA pass-through reaches the
// drive as it would through the kernel's SATA layer) or a USB-to-SATA bridge (which answers the
// SCSI commands itself and passes ATA pass-through and vendor blocks to the drive). Faults are
// injected here, per port.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivesim/SimDrive.h"
#include "platform/StorageIo.h"

namespace drivesim {

enum class PortKind : u8 { Sata, UsbBridge };

struct BridgeConfig {
    std::string chipToken = "ZB10";            // INQUIRY bytes 36-39 (a 3-character token sits at 37-39)
    std::string vendor = "Generic";            // INQUIRY bytes 8-15
    std::string product = "USB3.0 SATA Brdg";  // bytes 16-31
    std::string revision = "1.00";             // bytes 32-35
    bool passesAta = true;                     // ATA PASS-THROUGH blocks reach the drive
};

// Which requests a fault hits.
struct CommandMatch {
    enum class Kind : u8 { Any, Ata, Vendor, Scsi } kind = Kind::Any;
    u8 code = 0;  // ATA command, vendor opcode or SCSI operation code
    static CommandMatch Any() { return {}; }
    static CommandMatch Ata(u8 command) { return {Kind::Ata, command}; }
    static CommandMatch Vendor(u8 opcode) { return {Kind::Vendor, opcode}; }
    static CommandMatch Scsi(u8 opcode) { return {Kind::Scsi, opcode}; }
};

enum class FaultKind : u8 {
    Timeout,         // the request ends after the request's time-out without an answer
    CheckCondition,  // the request ends with CHECK CONDITION and the given sense
    Vanish,          // the device path disappears: this request and every later open fail
};

struct Fault {
    FaultKind kind = FaultKind::Timeout;
    CommandMatch match;
    int skip = 0;        // matching requests let through first
    int count = 1;       // matching requests hit; -1: all
    u8 senseKey = 0x0B;  // for CheckCondition (default: aborted command)
    u8 asc = 0;
    u8 ascq = 0;
};

// One request as the port received it.
struct JournalEntry {
    u8 cdb[16] = {};
    u8 cdbLength = 0;
    platform::DataDirection direction = platform::DataDirection::None;
    u32 dataLength = 0;
    u32 timeoutSec = 0;
    std::vector<u8> dataOut;  // the first 512 bytes sent
};

class SimPort {
public:
    SimPort(PortKind kind, std::string path, BridgeConfig bridge = {});

    PortKind Kind() const { return kind_; }
    const std::string& Path() const { return path_; }
    const BridgeConfig& Bridge() const { return bridge_; }

    void PutDrive(std::shared_ptr<SimDrive> drive);
    void RemoveDrive() { PutDrive(nullptr); }
    std::shared_ptr<SimDrive> Drive() const;

    void InjectFault(Fault fault);
    void ClearFaults();
    void Vanish();
    void Reappear();
    bool Vanished() const;
    // Whether Open may hand out a device for this port.
    bool Present() const;

    // The last requests received (at most 256), oldest first.
    std::vector<JournalEntry> Journal() const;
    void ClearJournal();

    // Tests: told after each request the port served (a request refused because the port was
    // stopped is none), with the number served since the listener was set, on the thread that sent
    // it. A test picks a moment of a flow by it (a Stop after the n-th command) without any timing.
    void SetRequestListener(std::function<void(u64 served)> listener);

    // Serves one request (called by the storage device of this port).
    platform::ScsiOutcome Handle(const platform::ScsiRequest& request);

private:
    struct Classified {
        CommandMatch::Kind kind;
        u8 code;
    };
    std::vector<Classified> Classify(const platform::ScsiRequest& r) const;
    bool TakeFault(const platform::ScsiRequest& r, Fault& hit);
    platform::ScsiOutcome Serve(const platform::ScsiRequest& r);
    platform::ScsiOutcome Run(SimDrive* drive, const platform::ScsiRequest& r);
    platform::ScsiOutcome RunBridgeScsi(SimDrive* drive, const platform::ScsiRequest& r);
    platform::ScsiOutcome RunAtaPassThrough(SimDrive& drive, const platform::ScsiRequest& r);
    platform::ScsiOutcome RunUsbVendor(SimDrive& drive, const platform::ScsiRequest& r);

    const PortKind kind_;
    const std::string path_;
    const BridgeConfig bridge_;
    mutable std::mutex mutex_;
    std::shared_ptr<SimDrive> drive_;
    std::vector<Fault> faults_;
    bool vanished_ = false;
    // The last kJournalMax commands, oldest at journalNext_ once full: a full journal writes over
    // its oldest entry in place, so a command's entry costs no allocation.
    std::vector<JournalEntry> journal_;
    size_t journalNext_ = 0;
    std::function<void(u64)> listener_;
    u64 served_ = 0;
};

}  // namespace drivesim
