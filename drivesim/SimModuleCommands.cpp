// The diagnostic program's module and interface tests as the dies answer them: the flash-module
// table, VID values, the flash-type and program-time tests, the flash diagnostics with their error
// log records, the cache test, and the sorting program's status block. A reply that a test has
// scripted in ControllerState (any byte not zero, or a failing item other than 0xFF) is given
// instead of the dies' answer.
#include <algorithm>
#include <cstring>

#include "KQLib/records/VcOpcodes.h"
#include "KQLib/settings/FlashList.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimSortResults.h"

namespace drivesim {

namespace {

constexpr u32 kGdp = ModeBit(ControllerMode::Diagnostic);

// Flash-module table layout.
constexpr size_t kModFirstId = 0;
constexpr size_t kModChannelCount = 7;
constexpr size_t kModCeCount = 8;
constexpr size_t kModFlashCeCount = 9;
constexpr size_t kModCeList = 10;
constexpr size_t kModChannelList = 18;
constexpr size_t kModUnic = 22;
constexpr size_t kModGpio = 54;
constexpr size_t kModCeMap = 64;
constexpr size_t kModIds = 128;
constexpr u8 kUnicPresent = 1;
constexpr u8 kAbsent = 0xFF;

// Flash diagnostic kinds and the error-log records their failures leave.
constexpr u8 kDiagSram = 1;
constexpr u8 kDiagEcc = 3;
constexpr u8 kDiagDataPath = 4;
constexpr u8 kLogLdpc = 19;
constexpr u8 kLogSram = 20;
constexpr u8 kLogDataPath = 21;
constexpr size_t kLogRecordBytes = 32;
constexpr size_t kLogMaxRecords = 63;  // four sectors: a count byte and the records

// Cache-test result words.
constexpr size_t kCacheBitsWord = 1;
constexpr size_t kCacheCountWord = 33;
constexpr size_t kCacheTotalBits = 0x104;
constexpr size_t kCacheTotalCount = 0x108;

ControllerState& Ctl(SimDrive& d) {
    return d.State<ControllerState>();
}

template <size_t N>
bool Scripted(const std::array<u8, N>& reply) {
    return std::any_of(reply.begin(), reply.end(), [](u8 b) { return b != 0; });
}

bool Zeroed(VendorCommand& c) {
    std::memset(c.data, 0, c.length);
    return true;
}

void Put(VendorCommand& c, size_t at, u8 v) {
    if (at < c.length) c.data[at] = v;
}

void PutLe16(VendorCommand& c, size_t at, u16 v) {
    Put(c, at, static_cast<u8>(v));
    Put(c, at + 1, static_cast<u8>(v >> 8));
}

void PutLe32(VendorCommand& c, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) Put(c, at + static_cast<size_t>(i), static_cast<u8>(v >> (8 * i)));
}

template <size_t N>
bool ReplyArray(VendorCommand& c, const std::array<u8, N>& a) {
    Zeroed(c);
    std::memcpy(c.data, a.data(), std::min<size_t>(N, c.length));
    return true;
}

const _FlashRecord* FlashOf(SimDrive& d) {
    const int i = FindFlashRecord(d.Config().flash);
    return i < 0 ? nullptr : &tbl_Flash[i];
}

// GPIO pins as the flash type's text gives them ("00101": pin 4 first).
u8 GpioBits(SimDrive& d) {
    const _FlashRecord* r = FlashOf(d);
    if (!r) return 0;
    u8 bits = 0;
    for (int i = 0; i < 5 && r->GPIO[i]; ++i)
        if (r->GPIO[i] == '1') bits |= static_cast<u8>(1 << (4 - i));
    return bits;
}

int Channels(SimDrive& d) {
    return std::min<int>(Nand(d).Geometry().channels, kDieChannels);
}
// The chip enables of a channel: the banks of the first LUN (a LUN is no chip enable of its own).
int Banks(SimDrive& d) {
    const NandGeometry& g = Nand(d).Geometry();
    return std::min<int>(g.banks / std::max<u8>(g.luns, 1), kDieBanks);
}
bool ChipEnablePresent(SimDrive& d, int ch, int ce) {
    return ce < Banks(d) && DieInUse(d, ch, ce);
}
// While the tool detects the flash the program probes every chip enable, also those its die
// table leaves out.
bool ChipEnableAnswers(SimDrive& d, int ch, int ce, bool detecting) {
    return detecting ? ce < Banks(d) && DiePresent(d, ch, ce) : ChipEnablePresent(d, ch, ce);
}

bool FlashModule(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    s.flashModuleMode[0] = c.At(3);
    s.flashModuleMode[1] = c.At(4);
    if (!s.flashModuleReply.empty()) {
        Zeroed(c);
        std::memcpy(c.data, s.flashModuleReply.data(), std::min<size_t>(s.flashModuleReply.size(), c.length));
        return true;
    }
    Zeroed(c);
    const int channels = Channels(d), banks = Banks(d);
    Put(c, kModChannelCount, static_cast<u8>(channels));
    Put(c, kModCeCount, static_cast<u8>(banks));
    for (int j = 0; j < banks; ++j) Put(c, kModCeList + static_cast<size_t>(j), static_cast<u8>(j));
    for (int i = 0; i < channels; ++i) Put(c, kModChannelList + static_cast<size_t>(i), static_cast<u8>(i));
    Put(c, kModFlashCeCount, static_cast<u8>(banks));
    Put(c, kModGpio, GpioBits(d));
    // Every chip enable that does not answer is listed in the CE map; unused entries carry CE 0xFF.
    size_t entry = 0;
    bool firstIdPut = false;
    for (int ce = 0; ce < kDieBanks; ++ce)
        for (int ch = 0; ch < kDieChannels; ++ch) {
            const size_t pos = static_cast<size_t>(ce * 4 + ch);
            const bool present = ChipEnableAnswers(d, ch, ce, s.flashModuleMode[1] != 0);
            Put(c, kModUnic + pos, present ? kUnicPresent : kAbsent);
            if (!present) {
                Put(c, kModCeMap + 2 * entry, static_cast<u8>(ce));
                Put(c, kModCeMap + 2 * entry + 1, static_cast<u8>(ch));
                ++entry;
                continue;
            }
            const auto id = DieFlashId(d, ch, ce);
            if (!firstIdPut) {
                // The head of the table names the flash of the first chip enable that answered.
                for (size_t k = 0; k < id.size(); ++k) Put(c, kModFirstId + k, id[k]);
                firstIdPut = true;
            }
            const size_t slot = kModIds + 7 * static_cast<size_t>(ch * 8 + ce);
            for (size_t k = 0; k < id.size(); ++k) Put(c, slot + k, id[k]);
        }
    for (; entry < 32; ++entry) Put(c, kModCeMap + 2 * entry, 0xFF);
    return true;
}

bool CheckVid(SimDrive& d, VendorCommand& c) {
    if (Scripted(Ctl(d).vidReply)) return ReplyArray(c, Ctl(d).vidReply);
    const std::optional<DieAt> die = ProgramDie(d, c.At(3), c.At(4));
    Zeroed(c);
    if (!die || die->channel >= kDieChannels || die->bank >= kDieBanks ||
        !DiePresent(d, die->channel, die->bank))
        return true;
    const auto& vid = Dies(d).At(die->channel, die->bank).vid;
    std::memcpy(c.data, vid.data(), std::min<size_t>(vid.size(), c.length));
    return true;
}

bool NandTypeResult(SimDrive& d, VendorCommand& c) {
    if (Scripted(Ctl(d).n28aResult)) return ReplyArray(c, Ctl(d).n28aResult);
    Zeroed(c);
    for (int ce = 0; ce < kDieBanks; ++ce)
        for (int ch = 0; ch < kDieChannels; ++ch)
            Put(c, static_cast<size_t>(ce * 4 + ch),
                ChipEnablePresent(d, ch, ce) ? Dies(d).At(ch, ce).nandType : kAbsent);
    return true;
}

bool ProgramTimeStart(SimDrive& d, VendorCommand& c) {
    DieModel& m = Dies(d);
    const std::optional<DieAt> die = ProgramDie(d, c.At(3), c.At(4));
    m.timeChannel = die ? static_cast<u8>(die->channel) : 0xFF;
    m.timeBank = die ? static_cast<u8>(die->bank) : 0xFF;
    m.timeBlock = static_cast<u16>(c.BigEndian(5, 2));
    return true;
}

bool ProgramTimeResult(SimDrive& d, VendorCommand& c) {
    if (Scripted(Ctl(d).programTimeResult)) return ReplyArray(c, Ctl(d).programTimeResult);
    DieModel& m = Dies(d);
    Zeroed(c);
    // A die that is not there reports no times.
    if (m.timeChannel >= kDieChannels || m.timeBank >= kDieBanks || !DieInUse(d, m.timeChannel, m.timeBank))
        return true;
    DieTimes t;
    if (m.At(m.timeChannel, m.timeBank).slow) t.program = kSlowProgramTime;
    PutLe16(c, 0, t.erase);
    PutLe16(c, 2, t.program);
    PutLe16(c, 4, t.read);
    return true;
}

void AppendLog(ControllerState& s, u8 id, u8 ch, u8 bank) {
    if (s.errorLog.empty()) s.errorLog.push_back(0);
    if (s.errorLog[0] >= kLogMaxRecords) return;
    ++s.errorLog[0];
    std::vector<u8> record(kLogRecordBytes, 0);
    record[0] = id;
    record[1] = ch;
    record[2] = bank;
    s.errorLog.insert(s.errorLog.end(), record.begin(), record.end());
}

// Reply byte 0 is 1 for a failure, with the failing item in byte 1.
bool FlashDiagnostic(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    DieModel& m = Dies(d);
    const u8 kind = c.At(3);
    const u16 block = static_cast<u16>(c.BigEndian(4, 2));
    u8 item = s.flashDiagFailingItem;
    if (item == 0xFF) {
        if (kind == kDiagSram && m.sramFails) {
            item = kLogSram;
            AppendLog(s, kLogSram, 0, 0);
        } else if (kind == kDiagEcc && m.eccFailBlocks.count(block)) {
            item = kLogLdpc;
            AppendLog(s, kLogLdpc, 0, 0);
        } else if (kind == kDiagDataPath) {
            for (int ch = 0; ch < kDieChannels; ++ch)
                for (int bank = 0; bank < kDieBanks; ++bank)
                    if (DieInUse(d, ch, bank) && m.At(ch, bank).failing) {
                        item = kLogDataPath;
                        AppendLog(s, kLogDataPath, static_cast<u8>(ch), static_cast<u8>(bank));
                    }
        }
    }
    Zeroed(c);
    if (item != 0xFF) {
        Put(c, 0, 1);
        Put(c, 1, item);
    }
    return true;
}

bool CacheTestStart(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    DieModel& m = Dies(d);
    m.cacheBlock = static_cast<u16>(c.BigEndian(3, 2));
    m.cacheLoops = c.BigEndian(7, 4);
    s.interfacePattern.assign(c.data, c.data + c.length);
    StartBusyJob(d, m.cacheTestMs, 0);
    return true;
}

bool CacheTestResult(SimDrive& d, VendorCommand& c) {
    if (Scripted(Ctl(d).interfaceResult)) return ReplyArray(c, Ctl(d).interfaceResult);
    const DieModel& m = Dies(d);
    Zeroed(c);
    PutLe32(c, 0, m.cacheLoops);
    u32 bits = 0, count = 0;
    for (int ch = 0; ch < kDieChannels; ++ch)
        for (int bank = 0; bank < kDieBanks; ++bank) {
            if (!DieInUse(d, ch, bank) || !m.dies[static_cast<size_t>(ch * kDieBanks + bank)].failing)
                continue;
            const size_t die = static_cast<size_t>(ch * 8 + bank);
            PutLe32(c, 4 * (kCacheBitsWord + die), m.cacheErrorBits);
            PutLe32(c, 4 * (kCacheCountWord + die), m.cacheErrorCount);
            bits += m.cacheErrorBits;
            count += m.cacheErrorCount;
        }
    PutLe32(c, kCacheTotalBits, bits);
    PutLe32(c, kCacheTotalCount, count);
    return true;
}

bool SortStatus(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    const u8 index = c.At(4);
    s.sortStop = c.At(3);
    Zeroed(c);
    if (index > 5) return false;
    // Pages 1-5: what the sorting program wrote, unless a test placed a page of its own.
    if (index >= 2 || (index == 1 && std::all_of(s.sortStatusPages[1].begin(), s.sortStatusPages[1].end(),
                                                 [](u8 b) { return b == 0; })))
        return SortStatusPage(d, index, c.data, c.length);
    const auto& page = s.sortStatusPages[index];
    if (std::any_of(page.begin(), page.end(), [](u8 b) { return b != 0; })) {
        std::memcpy(c.data, page.data(), std::min<size_t>(page.size(), c.length));
        return true;
    }
    DieModel& m = Dies(d);
    std::memcpy(c.data, "SORT", std::min<size_t>(4, c.length));
    if (m.sortStandbyReads > 0) {
        --m.sortStandbyReads;
        Put(c, 4, 0);
    } else {
        Put(c, 4, m.sortStatus);
    }
    return true;
}

}  // namespace

void InstallModuleCommands(SimDrive& drive) {
    using P = DataPhase;
    drive.AddVendorCommand(vc_op::kGdpReadFlashModule, P::In, FlashModule, kGdp);
    drive.AddVendorCommand(vc_op::kGdpCheckVID, P::In, CheckVid, kGdp);
    drive.AddVendorCommand(vc_op::kGdpGetN28ATypeResult, P::In, NandTypeResult, kGdp);
    // A bridge carries the program-time pair under other opcodes.
    for (u8 op : {vc_op::kGdpTestProgramTime, vc_op::kGdpTestProgramTimeUsb})
        drive.AddVendorCommand(op, P::None, ProgramTimeStart, kGdp);
    for (u8 op : {vc_op::kGdpGetProgramTimeResult, vc_op::kGdpGetProgramTimeResultUsb})
        drive.AddVendorCommand(op, P::In, ProgramTimeResult, kGdp);
    drive.AddVendorCommand(vc_op::kGdpFlashDiagnostic, P::In, FlashDiagnostic, kGdp);
    drive.AddVendorCommand(vc_op::kGdpFlashInterfaceTest, P::Out, CacheTestStart, kGdp);
    drive.AddVendorCommand(vc_op::kGdpGetFlashInterfaceResult, P::In, CacheTestResult, kGdp);
    drive.AddVendorCommand(vc_op::kRdtGetSortStatus, P::In, SortStatus, ModeBit(ControllerMode::Rdt) | kGdp);
}

}  // namespace drivesim
