// The standard ATA commands a drive answers: IDENTIFY, SET FEATURES, DMA sector reads and writes
// (28- and 48-bit), TRIM, SMART, FLUSH CACHE, NOP, STANDBY IMMEDIATE and the security-erase pair.
#include "drivesim/SimDrive.h"

namespace drivesim {

namespace {

using platform::DataDirection;

constexpr u8 kSmartLbaMid = 0x4F;
constexpr u8 kSmartLbaHigh = 0xC2;
constexpr u64 kLba28Sectors = 0x0FFFFFFF;

bool Moves(const DataBuffer& d, DataDirection dir, u64 bytes) {
    return bytes > 0 && d.direction == dir && d.data && d.length >= bytes;
}

// Sector count of a transfer: 28-bit commands count 0 as 256; 48-bit ones count 0 as 65,536.
u32 SectorCount(const AtaTaskFile& tf) {
    if (tf.count) return tf.count;
    return tf.ext ? 65536u : 256u;
}

AtaStatus Identify(SimDrive& drive, const AtaTaskFile&, DataBuffer d) {
    if (!Moves(d, DataDirection::In, kSectorBytes)) return AtaStatus::Aborted();
    drive.BuildIdentify(d.data);
    return AtaStatus::Good();
}

AtaStatus SetFeatures(SimDrive& drive, const AtaTaskFile& tf, DataBuffer) {
    DriveCounters& c = drive.Counters();
    ++c.setFeatures;
    c.lastFeatures = static_cast<u8>(tf.features);
    c.lastFeatureValue = static_cast<u32>((tf.count & 0xFF) | ((tf.lba & 0xFFFFFF) << 8));
    return AtaStatus::Good();
}

// READ/WRITE DMA (EXT) and READ/WRITE SECTORS outside the vendor frame.
AtaStatus SectorTransfer(SimDrive& drive, const AtaTaskFile& tf, DataBuffer d, bool read) {
    const u32 count = SectorCount(tf);
    const u64 lba = tf.ext ? tf.lba : ((tf.lba & 0xFFFFFF) | (static_cast<u64>(tf.device & 0x0F) << 24));
    if (!Moves(d, read ? DataDirection::In : DataDirection::Out, static_cast<u64>(count) * kSectorBytes))
        return AtaStatus::Aborted();
    if (!drive.InRange(lba, count)) return AtaStatus::IdNotFound();
    // A 28-bit command addresses only the sectors below 0x0FFFFFFF.
    if (!tf.ext && lba + count > kLba28Sectors) return AtaStatus::IdNotFound();
    if (read)
        drive.ReadSectors(lba, count, d.data);
    else
        drive.WriteSectors(lba, count, d.data);
    return AtaStatus::Good();
}

// DATA SET MANAGEMENT / TRIM: ranges of 8 bytes, 48-bit LBA and 16-bit length (0 ends the list).
AtaStatus Trim(SimDrive& drive, const AtaTaskFile& tf, DataBuffer d) {
    if (!(tf.features & 0x01) || !Moves(d, DataDirection::Out, kSectorBytes)) return AtaStatus::Aborted();
    const u32 blocks = tf.count ? tf.count : 1;
    for (u32 at = 0; at + 8 <= blocks * kSectorBytes && at + 8 <= d.length; at += 8) {
        u64 entry = 0;
        for (int i = 7; i >= 0; --i) entry = (entry << 8) | d.data[at + static_cast<u32>(i)];
        const u32 length = static_cast<u32>(entry >> 48);
        const u64 lba = entry & 0xFFFFFFFFFFFFull;
        if (length == 0) continue;
        if (!drive.InRange(lba, length)) return AtaStatus::IdNotFound();
        drive.TrimSectors(lba, length);
    }
    return AtaStatus::Good();
}

// SMART data: version, then 12-byte attribute entries (id, flags, value, worst, raw), checksum.
void SmartTable(u8* out, bool thresholds) {
    std::memset(out, 0, kSectorBytes);
    out[0] = 0x10;
    struct Attribute {
        u8 id;
        u8 value;
        u8 threshold;
        u32 raw;
    };
    const Attribute attributes[] = {
        {0x05, 100, 10, 0}, {0x09, 100, 0, 42}, {0x0C, 100, 0, 7}, {0xC2, 65, 0, 35}};
    u32 at = 2;
    for (const Attribute& a : attributes) {
        out[at] = a.id;
        if (thresholds) {
            out[at + 1] = a.threshold;
        } else {
            out[at + 1] = 0x03;
            out[at + 3] = a.value;
            out[at + 4] = a.value;
            for (int i = 0; i < 4; ++i) out[at + 5 + static_cast<u32>(i)] = static_cast<u8>(a.raw >> (8 * i));
        }
        at += 12;
    }
    u8 sum = 0;
    for (u32 i = 0; i < kSectorBytes - 1; ++i) sum = static_cast<u8>(sum + out[i]);
    out[kSectorBytes - 1] = static_cast<u8>(-sum);
}

AtaStatus Smart(SimDrive& drive, const AtaTaskFile& tf, DataBuffer d) {
    if (((tf.lba >> 8) & 0xFF) != kSmartLbaMid || ((tf.lba >> 16) & 0xFF) != kSmartLbaHigh)
        return AtaStatus::Aborted();
    switch (tf.features & 0xFF) {
        case 0xD0:
        case 0xD1:
            if (!Moves(d, DataDirection::In, kSectorBytes)) return AtaStatus::Aborted();
            SmartTable(d.data, (tf.features & 0xFF) == 0xD1);
            return AtaStatus::Good();
        case 0xD8:
            drive.Counters().smartEnabled = true;
            return AtaStatus::Good();
        case 0xD9:
            drive.Counters().smartEnabled = false;
            return AtaStatus::Good();
        default:
            return AtaStatus::Aborted();
    }
}

AtaStatus SecurityErasePrepare(SimDrive& drive, const AtaTaskFile&, DataBuffer) {
    drive.Counters().securityPrepared = true;
    return AtaStatus::Good();
}

// The drive keeps no password of its own (security is not enabled), so the unit erases when it
// directly follows its prepare command, as the ATA rules require.
AtaStatus SecurityEraseUnit(SimDrive& drive, const AtaTaskFile&, DataBuffer d) {
    DriveCounters& c = drive.Counters();
    const bool prepared = c.securityPrepared;
    c.securityPrepared = false;
    if (!prepared || !Moves(d, DataDirection::Out, kSectorBytes)) return AtaStatus::Aborted();
    drive.EraseUserData();
    ++c.securityErases;
    return AtaStatus::Good();
}

}  // namespace

void InstallStandardAtaCommands(SimDrive& drive) {
    drive.AddAtaCommand(0xEC, Identify);
    drive.AddAtaCommand(0xEF, SetFeatures);
    auto read = [](SimDrive& s, const AtaTaskFile& tf, DataBuffer d) {
        return SectorTransfer(s, tf, d, true);
    };
    auto write = [](SimDrive& s, const AtaTaskFile& tf, DataBuffer d) {
        return SectorTransfer(s, tf, d, false);
    };
    drive.AddAtaCommand(0xC8, read);
    drive.AddAtaCommand(0x25, read);
    drive.AddAtaCommand(0xCA, write);
    drive.AddAtaCommand(0x35, write);
    drive.AddAtaCommand(0x06, Trim);
    drive.AddAtaCommand(0xB0, Smart);
    drive.AddAtaCommand(0xE7, [](SimDrive& s, const AtaTaskFile&, DataBuffer) {
        ++s.Counters().flushes;
        return AtaStatus::Good();
    });
    drive.AddAtaCommand(0xE0, [](SimDrive& s, const AtaTaskFile&, DataBuffer) {
        ++s.Counters().standbys;
        return AtaStatus::Good();
    });
    // Our controller answers NOP with success: the tool sends it only to wake the drive.
    drive.AddAtaCommand(0x00, [](SimDrive& s, const AtaTaskFile&, DataBuffer) {
        ++s.Counters().nops;
        return AtaStatus::Good();
    });
    drive.AddAtaCommand(0xF3, SecurityErasePrepare);
    drive.AddAtaCommand(0xF4, SecurityEraseUnit);
}

// Reads and writes of user sectors in PIO, used by the vendor frame's commands 0x20 and 0x30 when
// they do not carry the vendor signature.
AtaStatus PioSectorTransfer(SimDrive& drive, const AtaTaskFile& tf, DataBuffer d, bool read) {
    return SectorTransfer(drive, tf, d, read);
}

}  // namespace drivesim
