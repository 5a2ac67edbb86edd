// The standard ATA commands (ATA PASS-THROUGH on SATA ports) and their SCSI counterparts on
// USB-bridge ports.
#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/DeviceAccess.h"
#include "KQLib/transport/V_Access.h"

namespace {

// Builds a command block for each request and hands it to ATAPathThrough by way of Send. ATA
// commands start from AtaBlock and fill in the registers they need, while SCSI ones start from a
// zeroed Cdb. Sector reads and writes share SectorTransfer, which lets SectorBlock choose the
// encoding and overwrites the caller's buffer with a failure record when encoding or sending
// fails. The port's kind is looked up in AP_Instance at the time of the call, and nothing is kept
// between calls. On a USB-bridge port some commands fail unsent and others report done unsent, so
// a done result does not prove that the drive saw a command.
constexpr u32 kSectorBytes = 512;
// 28-bit commands address the sectors below 0x0FFFFFFF (IDENTIFY words 60-61 count at most that
// many); a transfer that reaches it goes out as the 48-bit command.
constexpr u64 kLba28End = 0x0FFFFFFF;

// ATA PASS-THROUGH protocol bytes (protocol x 2) and transfer bytes.
constexpr u8 kProtoNonData = 0x06;
constexpr u8 kProtoPioIn = 0x08;
constexpr u8 kProtoPioOut = 0x0A;
constexpr u8 kProtoDmaIn = 0x14;
constexpr u8 kProtoDmaOut = 0x16;
// 0x08 is the direction bit (from the drive), 0x04 counts the length in blocks, and 0x02 takes it
// from the sector count register; 0x0E is all three, 0x06 the same towards the drive.
constexpr u8 kXferIn = 0x0E;
constexpr u8 kXferOut = 0x06;

bool IsUsbBridge(u8 port) {
    // The range test must come first, as it guards the index. A port out of range counts as SATA
    // here, so this is no validity check.
    return port < kMaxPorts && AP_Instance[port].bUsbBridge;
}

// Bytes not set stay zero, so a 10-byte SCSI command can travel in the default 12 bytes. Whoever
// builds a 16-byte command must raise length too, or its last four bytes are not sent.
struct Cdb {
    u8 b[16] = {};
    u8 length = 12;
};

// Starts an ATA PASS-THROUGH(12). Bytes 3-8 are left zero for the caller: feature, count, LBA low,
// mid, high and device.
Cdb AtaBlock(u8 protocol, u8 transfer, u8 command) {
    Cdb c;
    c.b[0] = 0xA1;
    c.b[1] = protocol;
    c.b[2] = transfer;
    c.b[9] = command;
    return c;
}

// Any answer other than PT_DONE becomes VC_RESULT_FAILED, so callers cannot tell a port without a
// path from a failed command.
VcResult Send(u8 port, u8 direction, const Cdb& cdb, void* buffer, u32 length) {
    return ATAPathThrough(port, direction, cdb.b, cdb.length, buffer, length) == PT_DONE ? VC_RESULT_DONE
                                                                                         : VC_RESULT_FAILED;
}

VcResult SmartCommand(u8 port, u8 feature, void* buffer, u32 sectors) {
    if (IsUsbBridge(port)) return VC_RESULT_FAILED;
    Cdb c = AtaBlock(kProtoPioIn, kXferIn, 0xB0);
    c.b[3] = feature;
    c.b[4] = static_cast<u8>(sectors);
    // 0x4F and 0xC2 in LBA mid and high are the key the ATA standard demands for SMART; a drive
    // rejects the command without them.
    c.b[6] = 0x4F;
    c.b[7] = 0xC2;
    return Send(port, kPtDirIn, c, buffer, sectors * kSectorBytes);
}

// A non-data command that stands for nothing on a USB-bridge port.
VcResult SataNonData(u8 port, Cdb c) {
    // Reports done although nothing is sent, so that a sequence meant for both kinds of port
    // carries on behind a bridge.
    if (IsUsbBridge(port)) return VC_RESULT_DONE;
    return Send(port, kPtDirOut, c, nullptr, 0);
}

// The block of a sector read or write. SATA: READ/WRITE DMA, or the 48-bit EXT command through
// ATA PASS-THROUGH(16) when the transfer reaches sector 0x0FFFFFFF or needs a count over 255, so
// that no address bit is dropped. USB bridge: READ(10)/WRITE(10). false: the request cannot be encoded.
bool SectorBlock(u8 port, bool read, u32 sectors, u64 lba, Cdb& c) {
    if (IsUsbBridge(port)) {
        // The count field of READ(10)/WRITE(10) has 16 bits; the 16-byte form below keeps the same
        // limit, so its count bytes 10-11 stay zero.
        if (sectors > 0xFFFF) return false;
        // One sector at LBA 0xFFFFFFFF sums to exactly 2^32 and still fits the 10-byte form; two
        // sectors there need the 16-byte one.
        if (lba + sectors > 0x100000000ull) {
            // READ(16)/WRITE(16): bytes 2-9 the LBA, 10-13 the count, both big-endian.
            if (lba >> 48) return false;
            c.length = 16;
            c.b[0] = read ? 0x88 : 0x8A;
            for (int i = 0; i < 8; ++i) c.b[2 + i] = static_cast<u8>(lba >> (56 - 8 * i));
            c.b[12] = static_cast<u8>(sectors >> 8);
            c.b[13] = static_cast<u8>(sectors);
            return true;
        }
        c.b[0] = read ? 0x28 : 0x2A;
        c.b[2] = static_cast<u8>(lba >> 24);
        c.b[3] = static_cast<u8>(lba >> 16);
        c.b[4] = static_cast<u8>(lba >> 8);
        c.b[5] = static_cast<u8>(lba);
        c.b[7] = static_cast<u8>(sectors >> 8);
        c.b[8] = static_cast<u8>(sectors);
        return true;
    }
    // Zero must be refused: in the ATA count register it means 256 sectors, or 65536 for the
    // 48-bit commands, far more than the buffer holds.
    if (sectors == 0 || sectors > 0xFFFF || lba + sectors > (1ull << 48)) return false;
    // From LBA 0x0FFFFFF0, 15 sectors end exactly at the limit and use the 28-bit command; 16
    // sectors take the 48-bit one.
    if (lba + sectors <= kLba28End && sectors <= 0xFF) {
        c = AtaBlock(read ? kProtoDmaIn : kProtoDmaOut, read ? kXferIn : kXferOut, read ? 0xC8 : 0xCA);
        c.b[4] = static_cast<u8>(sectors);
        c.b[5] = static_cast<u8>(lba);
        c.b[6] = static_cast<u8>(lba >> 8);
        c.b[7] = static_cast<u8>(lba >> 16);
        // The device register carries LBA bits 24-27 beside its mode bits: LBA 0x0ABCDEF0 puts F0,
        // DE, BC in bytes 5-7 and 0xEA here.
        c.b[8] = static_cast<u8>(0xE0 | ((lba >> 24) & 0x0F));
        return true;
    }
    c.length = 16;
    c.b[0] = 0x85;
    // Protocol values are stored doubled, which leaves bit 0 free for EXTEND: 0x14 becomes 0x15.
    // Without it the "previous" registers, and so the upper address bits, would not count.
    c.b[1] = static_cast<u8>((read ? kProtoDmaIn : kProtoDmaOut) | 0x01);  // EXTEND
    c.b[2] = read ? kXferIn : kXferOut;
    c.b[5] = static_cast<u8>(sectors >> 8);
    c.b[6] = static_cast<u8>(sectors);
    // ATA PASS-THROUGH(16): LBA bits 24-31 in byte 7, 0-7 in 8, 32-39 in 9, 8-15 in 10, 40-47 in 11,
    // 16-23 in 12 (the "previous" register of each pair first).
    c.b[7] = static_cast<u8>(lba >> 24);
    // LBA 0x123456789A gives bytes 7-12 as 34, 9A, 12, 78, 00, 56.
    c.b[8] = static_cast<u8>(lba);
    c.b[9] = static_cast<u8>(lba >> 32);
    c.b[10] = static_cast<u8>(lba >> 8);
    c.b[11] = static_cast<u8>(lba >> 40);
    c.b[12] = static_cast<u8>(lba >> 16);
    c.b[13] = 0x40;
    c.b[14] = read ? 0x25 : 0x35;
    return true;
}

VcResult SectorTransfer(u8 port, bool read, void* buffer, u32 sectors, u64 lba) {
    Cdb c;
    VcResult r = VC_RESULT_FAILED;
    if (SectorBlock(port, read, sectors, lba, c))
        r = Send(port, read ? kPtDirIn : kPtDirOut, c, buffer, sectors * kSectorBytes);
    else
        DebugLogPrint("Port(%d) %s of %u sectors at LBA %llu cannot be sent\r\n", port + 1,
                      read ? "read" : "write", sectors, static_cast<unsigned long long>(lba));
    // Runs for unencodable requests as well, so the buffer needs 12 bytes even when sectors is 0.
    // A failed write loses the start of its data: refill the buffer before retrying. A failed read
    // at LBA 0x100000005 leaves 2, 5, 1 in the machine's byte order.
    if (r != VC_RESULT_DONE && buffer) {
        const u32 record[3] = {read ? kDmaFailRead : kDmaFailWrite, static_cast<u32>(lba),
                               static_cast<u32>(lba >> 32)};
        std::memcpy(buffer, record, sizeof record);
    }
    return r;
}

// Most significant byte first: 00 00 01 00 gives 256. At most 8 bytes fit the result.
u64 BigEndian(const u8* p, int bytes) {
    u64 v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

VcResult VC_STD_Identify(u8 port, void* buffer, u32 sectors) {
    // Fails instead of reporting done, because the caller would otherwise parse a buffer that
    // nothing filled.
    if (IsUsbBridge(port)) return VC_RESULT_FAILED;
    Cdb c = AtaBlock(kProtoPioIn, kXferIn, 0xEC);
    c.b[4] = static_cast<u8>(sectors);
    c.b[8] = 0xE0;
    return Send(port, kPtDirIn, c, buffer, sectors * kSectorBytes);
}

VcResult VC_STD_SetFeatures(u8 port, u8 features, u32 value) {
    Cdb c = AtaBlock(kProtoNonData, 0x00, 0xEF);
    c.b[3] = features;
    // The value is spread low byte first over the count and the three LBA registers: 0x04030201
    // gives 01, 02, 03, 04 in bytes 4-7.
    c.b[4] = static_cast<u8>(value);
    c.b[5] = static_cast<u8>(value >> 8);
    c.b[6] = static_cast<u8>(value >> 16);
    c.b[7] = static_cast<u8>(value >> 24);
    c.b[8] = 0xE0;
    return SataNonData(port, c);
}

VcResult VC_STD_ReadDMA(u8 port, void* buffer, u32 sectors, u64 lba) {
    return SectorTransfer(port, true, buffer, sectors, lba);
}

VcResult VC_STD_WriteDMA(u8 port, void* buffer, u32 sectors, u64 lba) {
    return SectorTransfer(port, false, buffer, sectors, lba);
}

VcResult VC_STD_Trim(u8 port, const void* ranges) {
    Cdb c = AtaBlock(kProtoDmaOut, kXferOut, 0x06);
    // Feature bit 0 selects TRIM within DATA SET MANAGEMENT (0x06); the count of 1 matches the
    // single 512-byte block sent below.
    c.b[3] = 0x01;
    c.b[4] = 0x01;
    c.b[8] = 0xE0;
    return Send(port, kPtDirOut, c, const_cast<void*>(ranges), kSectorBytes);
}

VcResult VC_STD_ReadCapacity(u8 port, void* buffer, u32 sectors, u64* lastLba) {
    if (!IsUsbBridge(port)) return VC_RESULT_FAILED;
    Cdb c;
    c.b[0] = 0x25;
    if (Send(port, kPtDirIn, c, buffer, sectors * kSectorBytes) != VC_RESULT_DONE) return VC_RESULT_FAILED;
    // Without this return the code below would read four bytes from a buffer that may be null or
    // hold old data.
    if (sectors == 0) return VC_RESULT_DONE;  // no reply to read
    const u8* reply = static_cast<const u8*>(buffer);
    u64 last = BigEndian(reply, 4);
    if (last == 0xFFFFFFFF) {
        // The drive has 2^32 sectors or more: READ CAPACITY(16) tells how many.
        constexpr u32 kLength16 = 32;
        Cdb c16;
        c16.length = 16;
        c16.b[0] = 0x9E;
        c16.b[1] = 0x10;
        c16.b[13] = kLength16;
        // The 32 bytes fit, since sectors is at least 1 here. They replace the first reply in the
        // same buffer, so reply now points at the 8-byte last LBA.
        if (Send(port, kPtDirIn, c16, buffer, kLength16) != VC_RESULT_DONE) return VC_RESULT_FAILED;
        last = BigEndian(reply, 8);
    }
    // This is the last address, not a count: a drive of 1000 sectors gives 999. On failure
    // *lastLba is left unchanged.
    if (lastLba) *lastLba = last;
    return VC_RESULT_DONE;
}

VcResult VC_STD_SmartReadData(u8 port, void* buffer, u32 sectors) {
    return SmartCommand(port, 0xD0, buffer, sectors);
}

VcResult VC_STD_SmartReadThresholds(u8 port, void* buffer, u32 sectors) {
    return SmartCommand(port, 0xD1, buffer, sectors);
}

VcResult VC_STD_SmartEnable(u8 port) {
    // Unlike the commands sent through SataNonData, this one fails behind a bridge, as the SMART
    // reads do.
    if (IsUsbBridge(port)) return VC_RESULT_FAILED;
    Cdb c = AtaBlock(kProtoNonData, 0x00, 0xB0);
    c.b[3] = 0xD8;
    c.b[4] = 0x01;
    c.b[6] = 0x4F;
    c.b[7] = 0xC2;
    return Send(port, kPtDirOut, c, nullptr, 0);
}

VcResult VC_STD_FlushCache(u8 port) {
    Cdb c = AtaBlock(kProtoNonData, 0x00, 0xE7);
    c.b[7] = 0xE0;
    return SataNonData(port, c);
}

VcResult VC_STD_Nop(u8 port) {
    return SataNonData(port, AtaBlock(0x00, 0x00, 0x00));
}

VcResult VC_STD_StandbyImmediate(u8 port) {
    Cdb c = AtaBlock(kProtoNonData, 0x00, 0xE0);
    c.b[7] = 0xE0;
    return SataNonData(port, c);
}

// The ATA standard wants this command immediately before SECURITY ERASE UNIT; with another command
// in between the drive aborts the erase.
VcResult VC_STD_SecurityErasePrepare(u8 port) {
    if (IsUsbBridge(port)) return VC_RESULT_FAILED;
    Cdb c = AtaBlock(kProtoNonData, 0x00, 0xF3);
    c.b[8] = 0xE0;
    return Send(port, kPtDirOut, c, nullptr, 0);
}

VcResult VC_STD_SecurityEraseUnit(u8 port, const void* parameters, u32 sectors) {
    if (IsUsbBridge(port)) return VC_RESULT_FAILED;
    Cdb c = AtaBlock(kProtoPioOut, kXferOut, 0xF4);
    c.b[4] = 0x01;
    c.b[8] = 0xE0;
    return Send(port, kPtDirOut, c, const_cast<void*>(parameters), sectors * kSectorBytes);
}

VcResult VC_STD_Inquiry(u8 port, void* buffer) {
    return VC_STD_InquiryOnPath(port, IsUsbBridge(port), buffer);
}

VcResult VC_STD_InquiryOnPath(u8 port, bool usbBridgePath, void* buffer) {
    // The buffer is left untouched although the result is done, so a caller that reads it
    // afterwards must have set it beforehand.
    if (!usbBridgePath) return VC_RESULT_DONE;
    Cdb c;
    c.b[0] = 0x12;
    c.b[4] = static_cast<u8>(kInquiryLength);
    return Send(port, kPtDirIn, c, buffer, kInquiryLength);
}
