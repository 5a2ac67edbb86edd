// The system firmware's user data and the commands around it (see SimUserData.h). The standard
// ATA commands of SimAtaCommands.cpp move the sectors; this family adds what the firmware decides:
// faults, SMART contents, the security rules, the erase of all data and its completion reply.
#include "drivesim/SimUserData.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "KQLib/records/KQProtocol.h"
#include "KQLib/records/VcOpcodes.h"
#include "drivesim/SimController.h"
#include "drivesim/Station.h"
#include "platform/Clock.h"

namespace drivesim {

namespace {

constexpr u32 kSys = ModeBit(ControllerMode::SystemFirmware);
constexpr u32 kEraseAllMinMs = 1000;
constexpr u8 kSmartTemperatureId = 0xC2;
constexpr u32 kSmartEntries = 30;
constexpr u32 kSmartEntryBytes = 12;
// The security-erase parameter block: word 0 bit 0 names the master password, bit 1 asks for the
// enhanced erase; bytes 2-33 the password.
constexpr u32 kPasswordAt = 2;
constexpr u32 kPasswordBytes = 32;

UserDataState& State(SimDrive& d) {
    return d.State<UserDataState>();
}
ControllerState& Ctl(SimDrive& d) {
    return d.State<ControllerState>();
}
u64 NowMs() {
    return platform::clock().NowMs();
}

void PutWord(u8* p, int word, u16 v) {
    p[2 * word] = static_cast<u8>(v);
    p[2 * word + 1] = static_cast<u8>(v >> 8);
}

// The last byte of a SMART or IDENTIFY sector makes the 512 bytes sum to 0.
void SealChecksum(u8* sector) {
    u8 sum = 0;
    for (u32 i = 0; i < kSectorBytes - 1; ++i) sum = static_cast<u8>(sum + sector[i]);
    sector[kSectorBytes - 1] = static_cast<u8>(-sum);
}

// The sectors a READ/WRITE DMA (EXT) or READ/WRITE SECTORS addresses.
void TransferRange(const AtaTaskFile& tf, u64& lba, u32& count) {
    lba = tf.ext ? tf.lba : ((tf.lba & 0xFFFFFF) | (static_cast<u64>(tf.device & 0x0F) << 24));
    count = tf.count ? tf.count : (tf.ext ? 65536u : 256u);
}

bool Touches(const std::set<u64>& sectors, u64 lba, u32 count) {
    auto it = sectors.lower_bound(lba);
    return it != sectors.end() && *it < lba + count;
}

// A sector transfer with the firmware's faults around the standard one.
AtaHandler SectorFaults(const AtaHandler& base, bool read) {
    return [base, read](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
        UserDataState& s = State(d);
        u64 lba = 0;
        u32 count = 0;
        TransferRange(tf, lba, count);
        if (Touches(read ? s.failReads : s.failWrites, lba, count))
            return read ? AtaStatus::Uncorrectable() : AtaStatus::IdNotFound();
        const AtaStatus st = base(d, tf, data);
        if (!read || !st.Ok()) return st;
        for (auto it = s.corruptReads.lower_bound(lba); it != s.corruptReads.end() && *it < lba + count;
             ++it) {
            u8* word = data.data + (*it - lba) * kSectorBytes + 2 * 5;
            word[0] ^= 0x5A;
        }
        return st;
    };
}

// The entry of an attribute in a SMART data sector; with add, the first free entry takes it.
u8* SmartEntry(u8* sector, u8 id, bool add) {
    u8* free = nullptr;
    for (u32 k = 0; k < kSmartEntries; ++k) {
        u8* entry = sector + 2 + k * kSmartEntryBytes;
        if (entry[0] == id) return entry;
        if (entry[0] == 0 && !free) free = entry;
    }
    if (!add || !free) return nullptr;
    free[0] = id;
    free[1] = 0x03;
    free[3] = free[4] = 100;
    return free;
}

// SMART READ DATA: the standard table with this drive's temperature (or without attribute 0xC2)
// and the attributes the station gave it.
AtaHandler SmartData(const AtaHandler& base) {
    return [base](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
        const AtaStatus st = base(d, tf, data);
        if (!st.Ok() || (tf.features & 0xFF) != 0xD0) return st;
        const UserDataState& s = State(d);
        std::map<u8, std::optional<u64>> raws = s.smartRaw;
        if (!raws.contains(kSmartTemperatureId))
            raws[kSmartTemperatureId] = s.temperature ? std::optional<u64>(*s.temperature) : std::nullopt;
        for (const auto& [id, raw] : raws) {
            u8* entry = SmartEntry(data.data, id, raw.has_value());
            if (!entry) continue;
            if (!raw) {
                std::memset(entry, 0, kSmartEntryBytes);
                continue;
            }
            // The raw value: bytes 5-10, least significant first.
            for (int i = 0; i < 6; ++i) entry[5 + i] = static_cast<u8>(*raw >> (8 * i));
        }
        SealChecksum(data.data);
        return st;
    };
}

// IDENTIFY with the security feature set: supported, not enabled, and the time a SECURITY ERASE
// UNIT takes (word 89, in units of 2 minutes).
AtaHandler IdentifySecurity(const AtaHandler& base) {
    return [base](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
        const AtaStatus st = base(d, tf, data);
        if (!st.Ok() || d.Mode() != ControllerMode::SystemFirmware) return st;
        u8* id = data.data;
        PutWord(id, 82, static_cast<u16>(id[164] | id[165] << 8 | 0x0002));
        PutWord(id, 89, static_cast<u16>((State(d).securityEraseMinutes + 1) / 2));
        PutWord(id, 128, 0x0001);
        SealChecksum(id);
        return st;
    };
}

// SECURITY ERASE UNIT: the firmware takes its master password (the drive has no user password);
// the erase takes its time, and a host that gives up earlier sees the command fail.
AtaHandler SecurityErase(const AtaHandler& base) {
    return [base](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
        UserDataState& s = State(d);
        s.securityEraseTimeoutSec = d.RequestTimeout();
        if (!data.data || data.length < kSectorBytes) return base(d, tf, data);
        u8 wanted[kPasswordBytes] = {};
        std::memcpy(wanted, s.masterPassword.data(),
                    std::min<size_t>(s.masterPassword.size(), kPasswordBytes));
        const bool master = data.data[0] & 0x01;
        if (!master || std::memcmp(data.data + kPasswordAt, wanted, kPasswordBytes) != 0) {
            ++s.securityEraseRefusals;
            d.Counters().securityPrepared = false;
            return AtaStatus::Aborted();
        }
        const u64 eraseMs = static_cast<u64>(s.securityEraseMinutes) * 60000;
        const u64 limitMs = static_cast<u64>(d.RequestTimeout()) * 1000;
        if (eraseMs > limitMs) {
            // The host gives up while the drive still erases.
            platform::clock().SleepMs(limitMs);
            d.Counters().securityPrepared = false;
            return AtaStatus::Aborted();
        }
        platform::clock().SleepMs(eraseMs);
        return base(d, tf, data);
    };
}

bool EraseAllData(SimDrive& d, VendorCommand&) {
    UserDataState& s = State(d);
    ControllerState& c = Ctl(d);
    d.EraseUserData();
    ++c.eraseAllCount;
    s.eraseAllStarted = true;
    const u64 mib = d.Sectors() / 2048;
    const u64 ms = std::max<u64>(kEraseAllMinMs, mib * s.eraseMsPerMiB);
    StartBusyJob(d, static_cast<u32>(std::min<u64>(ms, 0xFFFFFFFFu)), 0x00);
    c.job.forever = s.eraseAllNeverEnds;
    return true;
}

bool EraseAllRunning(SimDrive& d) {
    const BusyJob& job = Ctl(d).job;
    return job.active && (job.forever || NowMs() < job.untilMs);
}

// A data-in transfer of the frame at LBA low 0xFF without a command sector: the erase's reply.
AtaHandler EraseReply(const AtaHandler& base) {
    return [base](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
        const bool bare = !tf.ext && tf.LbaMidHigh() == kVcLbaSignature &&
                          tf.LbaLow() == kVcCommandSectorLba && !d.Pending() &&
                          d.Mode() == ControllerMode::SystemFirmware;
        if (!bare) return base(d, tf, data);
        if (d.Config().vendorLock && !Ctl(d).vendorEnabled) return AtaStatus::Aborted();
        const u32 bytes = (tf.count ? tf.count : 256u) * kSectorBytes;
        if (!data.data || data.length < bytes) return AtaStatus::Aborted();
        std::memset(data.data, 0, bytes);
        if (State(d).eraseAllStarted && !EraseAllRunning(d))
            std::memcpy(data.data, kEraseCompleteReply.data(), kEraseCompleteReply.size());
        return AtaStatus::Good();
    };
}

// The firmware reports its identity as its own IDENTIFY answer holds it (with what a set of the
// device information changed): on a bridge that passes no IDENTIFY this is how the host learns it.
bool DeviceInfo(SimDrive& d, VendorCommand& c) {
    namespace di = device_info;
    std::memset(c.data, 0, c.length);
    if (c.length < di::kWwnAt + 8) return false;
    std::array<u8, kSectorBytes> id{};
    const AtaHandler* identify = d.FindAta(0xEC);
    AtaTaskFile tf;
    tf.command = 0xEC;
    tf.count = 1;
    if (!identify || !(*identify)(d, tf, {platform::DataDirection::In, id.data(), kSectorBytes}).Ok())
        return false;
    std::memcpy(c.data + di::kSerialAt, id.data() + 20, 20);
    c.data[di::kLinkAt] = static_cast<u8>(State(d).sataSpeed << 4);
    std::memcpy(c.data + di::kFirmwareAt, id.data() + 46, 8);
    std::memcpy(c.data + di::kModelAt, id.data() + 54, 40);
    std::memcpy(c.data + di::kWwnAt, id.data() + 216, 8);
    return true;
}

bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

bool OnlyKeys(const std::map<std::string, std::string>& keys, std::initializer_list<const char*> allowed,
              std::string& error) {
    for (const auto& entry : keys)
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return entry.first == a; }))
            return Fail(error, "unknown key '" + entry.first + "'");
    return true;
}

bool Number(const std::map<std::string, std::string>& keys, const char* key, u64 min, u64 max, u64& out,
            std::string& error) {
    const auto it = keys.find(key);
    if (it == keys.end() || !ParseNumber(it->second, max, out) || out < min)
        return Fail(error, std::string(key) + " needs a number from " + std::to_string(min) + " to " +
                               std::to_string(max));
    return true;
}

bool SectorStatement(SimDrive& d, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& keys, std::string& error) {
    if (args != std::vector<std::string>{"corrupt"} || !OnlyKeys(keys, {"lba"}, error))
        return Fail(error, "sector needs lba=N and corrupt");
    u64 lba = 0;
    if (!Number(keys, "lba", 0, d.Sectors() - 1, lba, error)) return false;
    State(d).corruptReads.insert(lba);
    return true;
}

bool SmartStatement(SimDrive& d, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& keys, std::string& error) {
    UserDataState& s = State(d);
    if (keys.contains("temp")) {
        u64 t = 0;
        if (!args.empty() || keys.size() != 1 || !Number(keys, "temp", 0, 255, t, error))
            return error.empty() ? Fail(error, "smart temp=N stands alone") : false;
        s.temperature = static_cast<u8>(t);
        return true;
    }
    if (!OnlyKeys(keys, {"id", "raw"}, error)) return false;
    u64 id = 0;
    if (!Number(keys, "id", 1, 255, id, error)) return false;
    const bool absent = args == std::vector<std::string>{"absent"};
    if (absent == keys.contains("raw") || (!absent && !args.empty()))
        return Fail(error, "smart id=N needs raw=V or absent");
    std::optional<u64> raw;
    if (!absent) {
        u64 v = 0;
        if (!Number(keys, "raw", 0, 0xFFFFFFFFFFFFull, v, error)) return false;
        raw = v;
    }
    s.smartRaw[static_cast<u8>(id)] = raw;
    return true;
}

}  // namespace

bool IsUserDataStatement(const std::string& word) {
    return word == "sector" || word == "smart" || word == "link" || word == "devinfo";
}

bool ApplyUserDataStatement(SimDrive& drive, const std::string& word, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& keys, std::string& error) {
    if (word == "sector") return SectorStatement(drive, args, keys, error);
    if (word == "smart") return SmartStatement(drive, args, keys, error);
    if (word == "link") {
        u64 speed = 0;
        if (!args.empty() || !OnlyKeys(keys, {"speed"}, error) || !Number(keys, "speed", 1, 3, speed, error))
            return error.empty() ? Fail(error, "link takes speed=N only") : false;
        State(drive).sataSpeed = static_cast<u8>(speed);
        return true;
    }
    if (word == "devinfo") {
        if (args != std::vector<std::string>{"refuse"} || !keys.empty())
            return Fail(error, "devinfo takes the word refuse");
        State(drive).refuseDeviceInfoSet = true;
        return true;
    }
    return Fail(error, "unknown statement '" + word + "'");
}

void InstallUserDataCommands(SimDrive& drive) {
    for (u8 command : {0xC8, 0x25}) {
        if (const AtaHandler* h = drive.FindAta(command))
            drive.AddAtaCommand(command, SectorFaults(*h, true));
    }
    for (u8 command : {0xCA, 0x35}) {
        if (const AtaHandler* h = drive.FindAta(command))
            drive.AddAtaCommand(command, SectorFaults(*h, false));
    }
    if (const AtaHandler* flush = drive.FindAta(0xE7)) {
        drive.AddAtaCommand(0xE7, [base = *flush](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
            if (State(d).flushFails) return AtaStatus::Aborted();
            return base(d, tf, data);
        });
    }
    if (const AtaHandler* trim = drive.FindAta(0x06)) {
        drive.AddAtaCommand(0x06, [base = *trim](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
            ++State(d).trims;
            State(d).trimTimeoutSec = d.RequestTimeout();
            return base(d, tf, data);
        });
    }
    if (const AtaHandler* smart = drive.FindAta(0xB0)) drive.AddAtaCommand(0xB0, SmartData(*smart));
    if (const AtaHandler* identify = drive.FindAta(0xEC))
        drive.AddAtaCommand(0xEC, IdentifySecurity(*identify));
    if (const AtaHandler* unit = drive.FindAta(0xF4)) drive.AddAtaCommand(0xF4, SecurityErase(*unit));
    for (u8 command : {0x20, 0x8A, 0x86}) {
        if (const AtaHandler* h = drive.FindAta(command)) drive.AddAtaCommand(command, EraseReply(*h));
    }

    using P = DataPhase;
    drive.AddVendorCommand(vc_op::kSysEraseAllData, P::None, EraseAllData, kSys);
    drive.AddVendorCommand(vc_op::kSysGetDeviceInfo, P::In, DeviceInfo, kSys);
}

}  // namespace drivesim
