/*
 * Answers SCSI requests as a SATA port or a USB bridge would, with or without a simulated drive
 * behind it. Handle turns requests away after a stop, passes the others to Serve and then tells
 * the listener. Serve journals the command and applies injected faults under the port's mutex,
 * then takes the drive's own lock and lets Run choose between the ATA pass-through path and the
 * SCSI path. Reads and writes on the SCSI path end up as ATA commands too, so both paths turn a
 * drive's error into sense data in AtaFailure. The port's mutex is released before the drive works
 * or a sleep begins.
 */
#include "drivesim/SimPort.h"

#include <algorithm>
#include <cerrno>

#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "platform/Clock.h"

namespace drivesim {

namespace {

using platform::DataDirection;
using platform::IoStatus;
using platform::ScsiOutcome;
using platform::ScsiRequest;

constexpr u8 kCheckCondition = 0x02;
constexpr size_t kJournalMax = 256;

// Sense keys and additional sense codes the station uses.
constexpr u8 kRecoveredError = 0x01;
constexpr u8 kNotReady = 0x02;
constexpr u8 kMediumError = 0x03;
constexpr u8 kIllegalRequest = 0x05;
constexpr u8 kAbortedCommand = 0x0B;
constexpr u8 kAscInvalidOpcode = 0x20;
constexpr u8 kAscLbaOutOfRange = 0x21;
constexpr u8 kAscInvalidField = 0x24;
constexpr u8 kAscNoMedium = 0x3A;

// The check-condition answers start from this as well: a command refused with sense data is still
// a request that the transport completed, so io stays Ok and only the SCSI status differs.
ScsiOutcome Good(u32 moved) {
    ScsiOutcome o;
    o.io = IoStatus::Ok;
    o.bytesMoved = moved;
    return o;
}

// For a request that reached no device: the errno goes into osError, and no SCSI status or sense
// is filled in.
ScsiOutcome Failed(int error) {
    ScsiOutcome o;
    o.io = IoStatus::RequestFailed;
    o.osError = error;
    return o;
}

// CHECK CONDITION with fixed-format sense.
ScsiOutcome Check(u8 key, u8 asc, u8 ascq) {
    ScsiOutcome o = Good(0);
    o.scsiStatus = kCheckCondition;
    o.sense[0] = 0x70;
    o.sense[2] = key;
    // Byte 7 counts the bytes that follow it: 8 + 10 gives the 18 of senseLength.
    o.sense[7] = 10;
    o.sense[12] = asc;
    o.sense[13] = ascq;
    o.senseLength = 18;
    return o;
}

// CHECK CONDITION with descriptor-format sense carrying the ATA status return descriptor, as the
// SATA translation layer answers an ATA pass-through that failed or asked for its registers.
ScsiOutcome CheckWithAtaRegisters(u8 key, u8 asc, u8 ascq, const AtaTaskFile& tf, AtaStatus st) {
    ScsiOutcome o = Good(0);
    o.scsiStatus = kCheckCondition;
    u8* s = o.sense;
    s[0] = 0x72;
    s[1] = key;
    s[2] = asc;
    s[3] = ascq;
    // The 8-byte header is followed by one descriptor of 14 bytes, hence the total of 22. The
    // descriptor's own length, 0x0C, leaves out its first two bytes.
    s[7] = 14;
    u8* d = s + 8;
    d[0] = 0x09;
    d[1] = 0x0C;
    d[2] = tf.ext ? 1 : 0;
    d[3] = st.error;
    d[4] = static_cast<u8>(tf.count >> 8);
    // Each high-order register byte sits just before its low-order partner. An LBA of
    // 0x060504030201 fills d[6] to d[11] with 04 01 05 02 06 03, so these bytes are not a plain
    // big-endian or little-endian number.
    d[5] = static_cast<u8>(tf.count);
    d[6] = static_cast<u8>(tf.lba >> 24);
    d[7] = static_cast<u8>(tf.lba);
    d[8] = static_cast<u8>(tf.lba >> 32);
    d[9] = static_cast<u8>(tf.lba >> 8);
    d[10] = static_cast<u8>(tf.lba >> 40);
    d[11] = static_cast<u8>(tf.lba >> 16);
    d[12] = tf.device;
    d[13] = st.status;
    o.senseLength = 22;
    return o;
}

// Maps the drive's error register to sense data. The uncorrectable-data bit 0x40 is tested before
// the address-not-found bit 0x10, so an error of 0x50 is reported as a medium error; an error with
// neither bit becomes an aborted command.
ScsiOutcome AtaFailure(const AtaTaskFile& tf, AtaStatus st) {
    if (st.error & 0x40) return CheckWithAtaRegisters(kMediumError, 0x11, 0x04, tf, st);
    if (st.error & 0x10) return CheckWithAtaRegisters(kIllegalRequest, kAscLbaOutOfRange, 0x00, tf, st);
    return CheckWithAtaRegisters(kAbortedCommand, 0x00, 0x00, tf, st);
}

u64 BigEndian(const u8* p, int bytes) {
    u64 v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Fills from the last byte backwards and drops high bytes that do not fit, so a caller with a
// narrow field has to cap the value first, as READ CAPACITY(10) does.
void PutBigEndian(u8* p, int bytes, u64 v) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<u8>(v);
}

// INQUIRY text fields have a fixed width and no terminator: short text is padded with spaces, long
// text is cut.
void PutText(u8* p, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) p[i] = static_cast<u8>(i < text.size() ? text[i] : ' ');
}

// The length tests guarantee the bytes that DecodeTaskFile reads, up to c[9] or c[14]. A block
// that is too short for its operation code is not treated as pass-through and goes down the SCSI
// path.
bool IsAtaPassThrough(const ScsiRequest& r) {
    return (r.cdb[0] == 0xA1 && r.cdbLength >= 12) || (r.cdb[0] == 0x85 && r.cdbLength >= 16);
}

AtaTaskFile DecodeTaskFile(const ScsiRequest& r) {
    const u8* c = r.cdb;
    AtaTaskFile tf;
    // The protocol is in bits 1 to 4 of byte 1, and in the 16-byte form bit 0 marks a 48-bit
    // command: 0x0D gives protocol 6 with ext set.
    tf.protocol = (c[1] >> 1) & 0x0F;
    if (c[0] == 0x85) {
        tf.ext = c[1] & 0x01;
        // Without ext the high-order bytes are ignored, so leftovers in c[3], c[5], c[7], c[9] and
        // c[11] cannot change a 28-bit command.
        tf.features = static_cast<u16>((tf.ext ? c[3] << 8 : 0) | c[4]);
        tf.count = static_cast<u16>((tf.ext ? c[5] << 8 : 0) | c[6]);
        tf.lba = static_cast<u64>(c[8]) | static_cast<u64>(c[10]) << 8 | static_cast<u64>(c[12]) << 16;
        if (tf.ext)
            tf.lba |=
                static_cast<u64>(c[7]) << 24 | static_cast<u64>(c[9]) << 32 | static_cast<u64>(c[11]) << 40;
        tf.device = c[13];
        tf.command = c[14];
    } else {
        // The 12-byte form has no high-order registers. Only 24 LBA bits are gathered here; the
        // top four bits of a 28-bit address remain in the device register.
        tf.features = c[3];
        tf.count = c[4];
        tf.lba = static_cast<u64>(c[5]) | static_cast<u64>(c[6]) << 8 | static_cast<u64>(c[7]) << 16;
        tf.device = c[8];
        tf.command = c[9];
    }
    return tf;
}

}  // namespace

SimPort::SimPort(PortKind kind, std::string path, BridgeConfig bridge)
    : kind_(kind), path_(std::move(path)), bridge_(std::move(bridge)) {}

// A request already under way keeps its own shared pointer, so replacing or removing the drive
// does not destroy it in the middle of a command.
void SimPort::PutDrive(std::shared_ptr<SimDrive> drive) {
    std::lock_guard g(mutex_);
    drive_ = std::move(drive);
}

std::shared_ptr<SimDrive> SimPort::Drive() const {
    std::lock_guard g(mutex_);
    return drive_;
}

void SimPort::InjectFault(Fault fault) {
    std::lock_guard g(mutex_);
    faults_.push_back(fault);
}

void SimPort::ClearFaults() {
    std::lock_guard g(mutex_);
    faults_.clear();
}

// The drive stays in the port. Requests are still journaled but fail with ENODEV until Reappear,
// which also undoes a Vanish fault.
void SimPort::Vanish() {
    std::lock_guard g(mutex_);
    vanished_ = true;
}

void SimPort::Reappear() {
    std::lock_guard g(mutex_);
    vanished_ = false;
}

bool SimPort::Vanished() const {
    std::lock_guard g(mutex_);
    return vanished_;
}

bool SimPort::Present() const {
    std::lock_guard g(mutex_);
    // A bridge answers by itself; a SATA port without a drive has no device node.
    return !vanished_ && (drive_ || kind_ == PortKind::UsbBridge);
}

std::vector<JournalEntry> SimPort::Journal() const {
    std::lock_guard g(mutex_);
    // Until the journal is full journalNext_ is 0, so this range is the whole journal and the next
    // one is empty. After 258 commands journalNext_ is 2: entries 2 to 255 come first, then 0 and
    // 1.
    std::vector<JournalEntry> out(journal_.begin() + static_cast<std::ptrdiff_t>(journalNext_),
                                  journal_.end());
    out.insert(out.end(), journal_.begin(), journal_.begin() + static_cast<std::ptrdiff_t>(journalNext_));
    return out;
}

void SimPort::ClearJournal() {
    std::lock_guard g(mutex_);
    journal_.clear();
    // Must be reset together with the entries: Journal would otherwise start its range past the
    // end of a short vector.
    journalNext_ = 0;
}

// Lists every key a fault may match the request by, since one request can be a SCSI operation, an
// ATA command and a vendor command at once. It reads cdb[0] unchecked and relies on Serve having
// refused an empty block.
std::vector<SimPort::Classified> SimPort::Classify(const ScsiRequest& r) const {
    std::vector<Classified> out{{CommandMatch::Kind::Scsi, r.cdb[0]}};
    if (kind_ == PortKind::UsbBridge && r.cdb[0] == kVcSignature && r.cdbLength >= 3)
        out.push_back({CommandMatch::Kind::Vendor, r.cdb[2]});
    if (!IsAtaPassThrough(r)) return out;
    const AtaTaskFile tf = DecodeTaskFile(r);
    out.push_back({CommandMatch::Kind::Ata, tf.command});
    if (!tf.ext && tf.LbaMidHigh() == kVcLbaSignature) {
        // A vendor command over ATA normally carries its opcode in LBA low. When the host sends
        // the command sector instead, that LBA is only its address and the opcode is byte 2 of the
        // data.
        const bool commandSector = tf.LbaLow() == kVcCommandSectorLba && r.direction == DataDirection::Out;
        if (!commandSector)
            out.push_back({CommandMatch::Kind::Vendor, tf.LbaLow()});
        else if (r.data && r.dataLength >= 3)
            out.push_back({CommandMatch::Kind::Vendor, r.data[2]});
    }
    return out;
}

// The caller holds mutex_. Faults are tried in the order they were injected, and the first one
// that matches with its skip used up wins. With skip 2 and count 1, two matching requests pass,
// the third is hit, and the fault then stays in the list as spent. A negative count is not
// lowered, so it keeps hitting.
bool SimPort::TakeFault(const ScsiRequest& r, Fault& hit) {
    if (faults_.empty()) return false;
    const std::vector<Classified> keys = Classify(r);
    for (Fault& f : faults_) {
        if (f.count == 0) continue;
        const bool matches = f.match.kind == CommandMatch::Kind::Any ||
                             std::any_of(keys.begin(), keys.end(), [&](const Classified& k) {
                                 return k.kind == f.match.kind && k.code == f.match.code;
                             });
        if (!matches) continue;
        // A skipping fault does not end the search: the same request may use up a skip here and
        // still be hit by a later fault.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.count > 0) --f.count;
        hit = f;
        return true;
    }
    return false;
}

void SimPort::SetRequestListener(std::function<void(u64 served)> listener) {
    std::lock_guard g(mutex_);
    listener_ = std::move(listener);
    served_ = 0;
}

// A stopped request is neither journaled nor counted. The listener is copied and called with no
// lock held, so it may call back into the port, for example Vanish or InjectFault, without
// deadlocking on the mutex.
ScsiOutcome SimPort::Handle(const ScsiRequest& r) {
    if (platform::StopRequested()) {
        ScsiOutcome o;
        o.io = IoStatus::Stopped;
        return o;
    }
    const ScsiOutcome outcome = Serve(r);
    std::function<void(u64)> listener;
    u64 served = 0;
    {
        std::lock_guard g(mutex_);
        listener = listener_;
        served = ++served_;
    }
    if (listener) listener(served);
    return outcome;
}

ScsiOutcome SimPort::Serve(const ScsiRequest& r) {
    // Comes before the journal because an entry has room for 16 command bytes; a refused block
    // therefore leaves no entry and uses up no fault.
    if (!r.cdb || r.cdbLength == 0 || r.cdbLength > 16) return Check(kIllegalRequest, kAscInvalidField, 0);
    std::shared_ptr<SimDrive> drive;
    Fault fault;
    bool faulted = false;
    {
        std::lock_guard g(mutex_);
        JournalEntry* entry = nullptr;
        if (journal_.size() < kJournalMax) {
            entry = &journal_.emplace_back();
        } else {
            entry = &journal_[journalNext_];
            journalNext_ = (journalNext_ + 1) % kJournalMax;
        }
        JournalEntry& e = *entry;
        // The slot may hold an older, longer command, whose tail would otherwise show behind a
        // shorter one.
        std::fill(std::begin(e.cdb), std::end(e.cdb), u8{0});
        std::copy(r.cdb, r.cdb + r.cdbLength, e.cdb);
        e.cdbLength = r.cdbLength;
        e.direction = r.direction;
        e.dataLength = r.dataLength;
        e.timeoutSec = r.timeoutSec;
        e.dataOut.clear();  // keeps its capacity for the next command
        if (r.direction == DataDirection::Out && r.data)
            e.dataOut.assign(r.data, r.data + std::min<u32>(r.dataLength, kSectorBytes));

        // Tested before TakeFault, so requests to a vanished port do not use up the skips and
        // counts of faults. The journal entry is already written by now, so failed requests show
        // there too.
        if (vanished_) return Failed(ENODEV);
        faulted = TakeFault(r, fault);
        if (faulted && fault.kind == FaultKind::Vanish) {
            vanished_ = true;
            return Failed(ENODEV);
        }
        // This copy keeps the drive alive for the rest of the request after the mutex is released.
        drive = drive_;
    }
    if (faulted && fault.kind == FaultKind::Timeout) {
        // The drive never answers: the request ends when its time-out runs out (at once on the
        // virtual clock of the tests, or early when the port is stopped).
        platform::clock().SleepMs(platform::TimeoutMs(r.timeoutSec));
        ScsiOutcome o;
        o.io = IoStatus::Timeout;
        o.osError = ETIMEDOUT;
        return o;
    }
    // Only CheckCondition faults are left here. The drive never sees the command.
    if (faulted) return Check(fault.senseKey, fault.asc, fault.ascq);
    // An empty bridge goes straight to the SCSI path, even for an ATA pass-through. That is why
    // Run can count on a drive when it dereferences the pointer.
    if (!drive) {
        if (kind_ == PortKind::Sata) return Failed(ENODEV);
        return RunBridgeScsi(nullptr, r);
    }
    std::lock_guard g(drive->Lock());
    drive->SetRequestTimeout(r.timeoutSec);
    const DriveTiming& timing = drive->Config().timing;
    if (!timing.Any()) return Run(drive.get(), r);
    // The drive's lock is held across both readings, which is what makes their difference the work
    // of this command alone.
    const NandWork before = NandWorkOf(*drive);
    const ScsiOutcome outcome = Run(drive.get(), r);
    // The drive stays busy (and holds the port's requests) for the command's time.
    const NandWork after = NandWorkOf(*drive);
    // Transfer time is charged per started KiB of the request's data length: 512 bytes cost one
    // unit, 1536 bytes cost two.
    const u64 us = timing.commandUs + u64{timing.transferUsPerKiB} * ((u64{r.dataLength} + 1023) / 1024) +
                   u64{timing.pageReadUs} * (after.reads - before.reads) +
                   u64{timing.pageProgramUs} * (after.programs - before.programs) +
                   u64{timing.blockEraseUs} * (after.erases - before.erases);
    if (const u64 ms = drive->AddBusyUs(us)) platform::clock().SleepMs(static_cast<u32>(ms));
    return outcome;
}

ScsiOutcome SimPort::Run(SimDrive* drive, const ScsiRequest& r) {
    if (IsAtaPassThrough(r)) {
        if (kind_ == PortKind::UsbBridge && !bridge_.passesAta)
            return Check(kIllegalRequest, kAscInvalidOpcode, 0);
        return RunAtaPassThrough(*drive, r);
    }
    return RunBridgeScsi(drive, r);
}

ScsiOutcome SimPort::RunAtaPassThrough(SimDrive& drive, const ScsiRequest& r) {
    const AtaTaskFile tf = DecodeTaskFile(r);
    const u8 flags = r.cdb[2];
    const bool checkCondition = flags & 0x20;
    const bool toHost = flags & 0x08;
    if (tf.protocol == 15) {
        // Return-response information: the registers of the drive's last command.
        return CheckWithAtaRegisters(kRecoveredError, 0x00, 0x1D, drive.LastTaskFile(),
                                     drive.LastAtaStatus());
    }
    u32 expected = 0;
    // The low two bits say which register holds the sector count: 1 is features, 2 is count. With
    // 2 and a count of 8, eight sectors are expected.
    switch (flags & 0x03) {
        case 1:
            expected = static_cast<u32>(tf.features) * kSectorBytes;
            break;
        case 2:
            expected = static_cast<u32>(tf.count) * kSectorBytes;
            break;
        default:
            break;
    }
    DataBuffer data;
    if (expected) {
        const DataDirection wanted = toHost ? DataDirection::In : DataDirection::Out;
        // A larger buffer is accepted, but the drive is handed only the expected bytes.
        if (r.direction != wanted || !r.data || r.dataLength < expected)
            return Check(kIllegalRequest, kAscInvalidField, 0);
        data = {wanted, r.data, expected};
    }
    const AtaStatus st = drive.ExecuteAta(tf, data);
    if (!st.Ok()) return AtaFailure(tf, st);
    // On request, even a command that succeeded ends in CHECK CONDITION, so that the host gets the
    // registers. Failures are handled first, which keeps their sense key. The count, LBA and
    // device are the request's own; only status and error come from the drive.
    if (checkCondition) return CheckWithAtaRegisters(kRecoveredError, 0x00, 0x1D, tf, st);
    return Good(expected);
}

ScsiOutcome SimPort::RunUsbVendor(SimDrive& drive, const ScsiRequest& r) {
    if (r.cdbLength < 12 || r.cdb[1] != kVcPathUsb) return Check(kAbortedCommand, 0x00, 0x00);
    DataPhase phase = DataPhase::None;
    // The data phase needs both a length and a buffer; without either, the command is passed on
    // with a null pointer and zero length.
    if (r.dataLength && r.data) phase = r.direction == DataDirection::In ? DataPhase::In : DataPhase::Out;
    VendorCommand cmd{r.cdb, r.cdbLength, true, phase == DataPhase::None ? nullptr : r.data,
                      phase == DataPhase::None ? 0 : r.dataLength};
    if (!drive.ExecuteWholeVendor(cmd, phase)) return Check(kAbortedCommand, 0x00, 0x00);
    return Good(cmd.length);
}

// Serves SATA ports too, for commands that are not pass-through. The drive may be null, in which
// case only INQUIRY succeeds.
ScsiOutcome SimPort::RunBridgeScsi(SimDrive* drive, const ScsiRequest& r) {
    const u8* c = r.cdb;
    const bool in = r.direction == DataDirection::In && r.data;
    if (c[0] == 0x12) {  // INQUIRY
        u8 inquiry[96] = {};
        inquiry[2] = 0x06;
        inquiry[3] = 0x02;
        // Additional length: the bytes after byte 4, so 96 - 5 = 91.
        inquiry[4] = sizeof inquiry - 5;
        if (kind_ == PortKind::UsbBridge) {
            // A controller in its loader shows through the bridge as the loader's USB device.
            const bool loader = drive && drive->Mode() == ControllerMode::Loader;
            PutText(inquiry + 8, 8, loader ? kUsbLoaderVendor : bridge_.vendor);
            PutText(inquiry + 16, 16, loader ? kUsbLoaderProduct : bridge_.product);
            PutText(inquiry + 32, 4, bridge_.revision);
            PutText(inquiry + 36, 4, bridge_.chipToken);
        } else {
            // What the kernel's SATA layer reports for an ATA disk.
            PutText(inquiry + 8, 8, "ATA");
            PutText(inquiry + 16, 16, drive ? drive->ModelText() : "");
            PutText(inquiry + 32, 4, drive ? drive->Config().firmware : "");
        }
        // The reply is cut to the allocation length in bytes 3 and 4 and to the host's buffer. An
        // allocation length of zero is valid and moves nothing, so it needs no buffer.
        const u32 n = std::min<u32>({static_cast<u32>(BigEndian(c + 3, 2)), r.dataLength, sizeof inquiry});
        if (!in && n) return Check(kIllegalRequest, kAscInvalidField, 0);
        std::copy(inquiry, inquiry + n, r.data);
        return Good(n);
    }
    if (kind_ == PortKind::UsbBridge && c[0] == kVcSignature) {
        if (!drive) return Check(kNotReady, kAscNoMedium, 0);
        return RunUsbVendor(*drive, r);
    }
    if (!drive) return Check(kNotReady, kAscNoMedium, 0);
    const u64 sectors = drive->Sectors();
    switch (c[0]) {
        case 0x00:  // TEST UNIT READY
            return Good(0);
        case 0x25: {  // READ CAPACITY(10)
            if (!in || r.dataLength < 8) return Check(kIllegalRequest, kAscInvalidField, 0);
            // The reply holds the last address, not the number of sectors: 1000 sectors give 999.
            // A drive with none gives 0 instead of wrapping round.
            const u64 last = sectors ? sectors - 1 : 0;
            // The cap 0xFFFFFFFF is how this command tells the host to ask READ CAPACITY(16) for
            // the real size.
            PutBigEndian(r.data, 4, std::min<u64>(last, 0xFFFFFFFF));
            PutBigEndian(r.data + 4, 4, kSectorBytes);
            return Good(8);
        }
        case 0x9E: {  // SERVICE ACTION IN: READ CAPACITY(16)
            // The low five bits of byte 1 select the service action; 0x10 is READ CAPACITY(16).
            if ((c[1] & 0x1F) != 0x10 || r.cdbLength < 16 || !in)
                return Check(kIllegalRequest, kAscInvalidField, 0);
            u8 reply[32] = {};
            PutBigEndian(reply, 8, sectors ? sectors - 1 : 0);
            PutBigEndian(reply + 8, 4, kSectorBytes);
            const u32 n = std::min<u32>({static_cast<u32>(BigEndian(c + 10, 4)), r.dataLength, sizeof reply});
            std::copy(reply, reply + n, r.data);
            return Good(n);
        }
        case 0x28:
        case 0x2A:
        case 0x88:
        case 0x8A: {  // READ/WRITE(10) and (16)
            const bool ten = c[0] == 0x28 || c[0] == 0x2A;
            const bool read = c[0] == 0x28 || c[0] == 0x88;
            if (!ten && r.cdbLength < 16) return Check(kIllegalRequest, kAscInvalidField, 0);
            const u64 lba = ten ? BigEndian(c + 2, 4) : BigEndian(c + 2, 8);
            const u32 count = static_cast<u32>(ten ? BigEndian(c + 7, 2) : BigEndian(c + 10, 4));
            // Computed in 64 bits: a count of 0x800000 sectors is 2^32 bytes and would wrap to 0
            // in 32 bits, passing the buffer check below. Once that check has passed, the total
            // fits the 32-bit result.
            const u64 bytes = static_cast<u64>(count) * kSectorBytes;
            if (!drive->InRange(lba, count)) return Check(kIllegalRequest, kAscLbaOutOfRange, 0);
            if (bytes && (r.direction != (read ? DataDirection::In : DataDirection::Out) || !r.data ||
                          r.dataLength < bytes))
                return Check(kIllegalRequest, kAscInvalidField, 0);
            // The bridge hands the transfer to the drive as READ/WRITE DMA EXT commands, so the
            // drive's own answer (a sector it reads back changed, one it cannot read) reaches the
            // host behind a bridge as on a SATA port.
            constexpr u64 kAtaMaxSectors = 65536;
            // A transfer of 100000 sectors becomes commands of 65536 and 34464. A count of zero
            // sends no command and succeeds.
            for (u64 done = 0; done < count;) {
                const u64 n = std::min<u64>(count - done, kAtaMaxSectors);
                AtaTaskFile tf;
                tf.protocol = 6;  // DMA
                tf.ext = true;
                tf.command = read ? 0x25 : 0x35;
                tf.lba = lba + done;
                // The count register has 16 bits, and 0 stands for 65536 in the EXT commands.
                tf.count = static_cast<u16>(n == kAtaMaxSectors ? 0 : n);
                tf.device = 0x40;
                const DataBuffer data{read ? DataDirection::In : DataDirection::Out,
                                      r.data + done * kSectorBytes, static_cast<u32>(n * kSectorBytes)};
                const AtaStatus st = drive->ExecuteAta(tf, data);
                // The first failing command ends the transfer. Earlier pieces have already been
                // carried out, and the sense data carries the registers of the failed piece, not
                // of the whole request.
                if (!st.Ok()) return AtaFailure(tf, st);
                done += n;
            }
            return Good(static_cast<u32>(bytes));
        }
        default:
            return Check(kIllegalRequest, kAscInvalidOpcode, 0);
    }
}

}  // namespace drivesim
