// Module, bus and flash-interface tests.
#include "KQLib/procedures/V_ProcModule.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/transport/PortTiming.h"
#include "KQLib/transport/V_Access.h"
#include "platform/Clock.h"

namespace {

constexpr const char* kUnit = "..\\..\\KQLib\\V_Proc";
constexpr int kChannels = 4;
constexpr int kChipEnables = 8;
// Stands for "no die here" in the settings' maps (DieRemapPower, bBank_Ch_Remap) and is also the
// value the checks expect from the drive for such a position.
constexpr u8 kNoDie = 0xFF;
constexpr u8 kPresent = 1;
constexpr u8 kVendorMicron = 0;
constexpr u8 kVendorIntel = 4;
constexpr u16 kUnusedBlock = 0xFFFF;
// Must not exceed the size of the buffer the caller hands in, since ModuleDetail bounds its
// records by this constant and not by a passed length.
constexpr size_t kWorkingBufferBytes = 128 * 1024;
// The flash-module read answers one sector; every field the checks read lies in it.
constexpr u32 kModuleReplySectors = 1;
constexpr size_t kModuleReplyBytes = 512 * kModuleReplySectors;

// Flash-module table.
constexpr size_t kModChannelCount = 7;
constexpr size_t kModCeCount = 8;
// Room for eight CE numbers at bytes 10-17, followed by four channel numbers at 18-21.
// CheckFlashIds clamps the counts in the reply to these widths.
constexpr size_t kModCeList = 10;
constexpr size_t kModChannelList = 18;
// One byte per position at CE x 4 + channel, 32 in all: CH1/CE2 is byte 22 + 9 = 31.
constexpr size_t kModUnic = 22;
constexpr size_t kModGpio = 54;
// 32 pairs in bytes 64-127, the CE first and the channel second.
constexpr size_t kModCeMap = 64;
constexpr size_t kModCeMapEntries = 32;
// Seven-byte slots at channel x 8 + CE, so the order differs from the UNIC table: CH1/CE2 is slot
// 10, at byte 128 + 70 = 198.
constexpr size_t kModIds = 128;
constexpr size_t kModIdSlot = 7;
constexpr size_t kFlashIdBytes = 6;

// Flash-interface test.
constexpr u8 kDiagSram = 1;
constexpr u8 kDiagBlockEcc = 3;
constexpr u8 kDiagDataPath = 4;
constexpr u16 kSramBlock = 602;
constexpr int kEccBlocks = 10;
constexpr u32 kPatternBytes = 16 * 1024;
constexpr u32 kPatternSectors = kPatternBytes / 512;
constexpr u32 kPatternSettleMs = 200;
constexpr u32 kCachePollMs = 1000;
constexpr int kCachePollFailureBound = 60;
constexpr u8 kCacheTestMode = 3;

void LogWhere(const char* function, int line, int result) {
    DebugLogPrint("FileName = %s, Function = %s, Line = %d, nRet = %d\r\n", kUnit, function, line, result);
}

// Does no range check; callers keep ch below kChannels and ce below kChipEnables.
u8 Power(int ch, int ce) {
    return AP_INIState.DieRemapPower[ch][ce];
}

// The module test's detail block: the result counter, the last check's kind and the records.
class ModuleDetail {
public:
    // Starts as a pass whose kind is "read failed", so a run that ends before its first check is
    // labelled as a failed table read. Only bytes 0 and 1 are written here; record space is zeroed
    // when it is taken.
    explicit ModuleDetail(u8* block) : b_(block) {
        b_[0] = 1;
        b_[1] = kModuleReadFailed;
    }
    // Called at the beginning of a check, so byte 1 names the last check begun whether or not it
    // found anything.
    void Start(u8 kind) { b_[1] = kind; }
    bool Passing() const { return b_[0] == 1 && !failed_; }
    // One more failure. The counter stops at 255 so that it can never wrap back to a pass.
    void Fail() {
        failed_ = true;
        if (b_[0] < 0xFF) ++b_[0];
    }
    // Every failure so far forgiven (the program-time check keeps failing blocks within its limit).
    void Forgive() {
        // Clears the failures of every check so far, not only the caller's, so the detail must
        // have been passing when the calling check began. Records already written stay in the
        // buffer and count_ is not wound back.
        b_[0] = 1;
        failed_ = false;
    }
    // A new record at the next position.
    u8* Record(u8 kind) {
        // The record comes back zeroed except for its kind, and the caller fills in the rest. When
        // the buffer is full the caller gets scratch_ instead, so it can write its fields without
        // a null test; that record is lost, but Fail still counts the failure.
        u8* r = Slot();
        if (!r) return scratch_.data();
        ++count_;
        r[0] = kind;
        return r;
    }
    // Only the kind, at the next position, which the next record takes over.
    void Mark(u8 kind) {
        // count_ is left alone, so the next Record zeroes and reuses this same position.
        if (u8* r = Slot()) r[0] = kind;
    }
    u8 Counter() const { return b_[0]; }

private:
    u8* Slot() {
        // Records start at bytes 34, 66, 98 and so on; 4094 whole ones fit in the 128 KB. Taking a
        // position always clears it, which also wipes a kind left there by Mark.
        const size_t at = kModuleRecordsAt + kGdpRecordBytes * count_;
        if (at + kGdpRecordBytes > kWorkingBufferBytes) return nullptr;
        std::memset(b_ + at, 0, kGdpRecordBytes);
        return b_ + at;
    }
    static constexpr size_t kGdpRecordBytes = 32;
    u8* b_;
    size_t count_ = 0;
    bool failed_ = false;
    std::array<u8, kGdpRecordBytes> scratch_{};
};

// The drive's chip-enable map: 1 where a CE answers, 0xFF where the table's CE-map list names it.
std::array<std::array<u8, kChipEnables>, kChannels> DriveCeMap(const u8* reply) {
    std::array<std::array<u8, kChipEnables>, kChannels> map;
    // Every CE counts as present until the list names it, so an empty list means all 32 answer.
    for (auto& row : map) row.fill(kPresent);
    for (size_t k = 0; k < kModCeMapEntries; ++k) {
        const u8 ce = reply[kModCeMap + 2 * k], ch = reply[kModCeMap + 2 * k + 1];
        // An entry with CE 0xFF is skipped rather than ending the list; entries after it still
        // count.
        if (ce == 0xFF) continue;
        // Numbers beyond the map's size are dropped, which keeps a bad reply from writing outside
        // the array. The pair 2, 1 marks CH1/CE2.
        if (ce < kChipEnables && ch < kChannels) map[ch][ce] = kNoDie;
    }
    return map;
}

// Compares both ways: a die the settings expect must answer, and a position they leave empty must
// not. Every mismatch gets a record, but the check adds only one failure to the counter.
bool CheckCeMap(const u8* reply, ModuleDetail& d) {
    d.Start(kModuleCeMap);
    const auto map = DriveCeMap(reply);
    bool failed = false;
    auto record = [&](int ch, int ce) {
        u8* r = d.Record(kModuleCeMap);
        r[1] = static_cast<u8>(ch);
        r[2] = static_cast<u8>(ce);
        r[3] = map[ch][ce];
        failed = true;
    };
    // CH0/CE0 is tested here whatever the power map says about it. If the power map expects it
    // too, the loop below records it a second time.
    if (AP_INIState.CheckCH0CE0 && map[0][0] != kPresent) record(0, 0);
    for (int ch = 0; ch < kChannels; ++ch)
        for (int ce = 0; ce < kChipEnables; ++ce) {
            const u8 power = Power(ch, ce), value = map[ch][ce];
            if (power != kNoDie && value != kPresent) {
                DebugLogPrint("[Fail] EID_FLASH_CEMAP CH%d/CE%d = %d, Power = %d\n", ch, ce, value, power);
                record(ch, ce);
            } else if (power == kNoDie && value != kNoDie) {
                DebugLogPrint("[Fail2] EID_FLASH_CEMAP CH%d/CE%d = %d, Power = %d\n", ch, ce, value, power);
                record(ch, ce);
            }
        }
    if (failed) d.Fail();
    return !failed;
}

bool CheckGpio(const u8* reply, ModuleDetail& d) {
    d.Start(kModuleGpio);
    char text[6] = {};
    // Writes the low five bits with the highest first: 0x16 becomes "10110". The upper three bits
    // are ignored, and the sixth char stays zero to end the string.
    for (int bit = 4; bit >= 0; --bit) text[4 - bit] = (reply[kModGpio] >> bit & 1) ? '1' : '0';
    DebugLogPrint("asGPIOString - %s ,AP_Flash.GPIO - %s \n", text, AP_Flash.GPIO);
    // Only five characters are compared, so a longer setting is judged by its first five and a
    // shorter one never matches.
    if (std::strncmp(text, AP_Flash.GPIO, 5) == 0) return true;
    d.Record(kModuleGpio)[3] = reply[kModGpio];
    d.Fail();
    return false;
}

// Looks only at the channels and CEs the drive lists for itself and compares each ID with the
// chosen flash's. It does not tell whether a die is missing; that is CheckCeMap's part.
bool CheckFlashIds(const u8* reply, ModuleDetail& d) {
    d.Start(kModuleFlashId);
    bool failed = false;
    // The counts come from the drive, so they are limited to the room the two lists have in the
    // table.
    const size_t channels = std::min<size_t>(reply[kModChannelCount], kChannels);
    const size_t ces = std::min<size_t>(reply[kModCeCount], kChipEnables);
    for (size_t i = 0; i < channels; ++i)
        for (size_t j = 0; j < ces; ++j) {
            const u8 ch = reply[kModChannelList + i], ce = reply[kModCeList + j];
            // The list entries index the ID table, so a number out of range is skipped before the
            // pointer is formed.
            if (ch >= kChannels || ce >= kChipEnables) continue;
            const u8* id = reply + kModIds + kModIdSlot * (ch * kChipEnables + ce);
            // A first byte of zero is taken as "no ID read here" and is not a failure. Six of the
            // slot's seven bytes are compared.
            if (id[0] == 0 || std::memcmp(id, AP_FwSet.ucFlashID, kFlashIdBytes) == 0) continue;
            DebugLogPrint("[Fail] EID_FLASH_ID_SCAN_RESULT\n");
            u8* r = d.Record(kModuleFlashId);
            r[1] = ch;
            r[2] = ce;
            std::memcpy(r + 8, id, kFlashIdBytes);
            failed = true;
        }
    if (failed) d.Fail();
    return !failed;
}

// Gives its result through the detail only; the caller reads it back with Passing.
void CheckUnic(const u8* reply, ModuleDetail& d) {
    d.Start(kModuleUnic);
    bool failed = false;
    for (int ch = 0; ch < kChannels; ++ch)
        for (int ce = 0; ce < kChipEnables; ++ce) {
            const u8 power = Power(ch, ce), value = reply[kModUnic + ce * 4 + ch];
            const bool expected = power != kNoDie;
            const char* tag = nullptr;
            if (expected)
                tag = value == kPresent ? "[Pass]" : "[Fail]";
            else
                tag = value == kNoDie ? "[Pass2]" : "[Fail2]";
            DebugLogPrint("%s CHECK UNIC CH%d/CE%d = %d, Power = %d\n", tag, ch, ce, value, power);
            // An expected position must read exactly 1 and an empty one exactly 0xFF; a value such
            // as 0 fails in both cases.
            if (expected ? value == kPresent : value == kNoDie) continue;
            d.Fail();
            u8* r = d.Record(kModuleUnic);
            r[1] = static_cast<u8>(ch);
            r[2] = static_cast<u8>(ce);
            r[3] = value;
            failed = true;
        }
    if (failed) d.Fail();
}

// The dies of the flash settings that the die map enables, bank outer and channel inner.
template <typename Visit>
void ForEachMappedDie(Visit visit) {
    // Both limits are clamped to the die map's size, so larger settings cannot index past it. The
    // visitor receives the channel first although the bank is the outer loop: CH0/bank 0, CH1/bank
    // 0 and so on, then bank 1.
    const int banks = std::min<int>(AP_FlashSet.ucBankNum, kChipEnables);
    const int channels = std::min<int>(AP_FlashSet.ucChannel, kChannels);
    for (int bank = 0; bank < banks; ++bank)
        for (int ch = 0; ch < channels; ++ch)
            if (AP_INIState.bBank_Ch_Remap[ch][bank] != kNoDie) visit(ch, bank);
}

// Reads each mapped die's VID bytes and fails the drive if any die fails. The per-die findings go
// to the port's shared state (ucVIDFail and the scan list), while the detail block gets one
// failure and the kind.
void CheckVid(u8 port, ModuleDetail& d) {
    d.Start(kModuleVid);
    _AP_Instance& inst = AP_Instance[port];
    std::memset(inst.ucVIDFail, 0, sizeof inst.ucVIDFail);
    // The port's list shows this drive's failing dies only.
    _MODULE_SCAN_RESULT* list = AP_RDT_Param.ModuleScanResult[port];
    std::memset(list, 0, sizeof(_MODULE_SCAN_RESULT) * kModuleScanEntries);
    int failing = 0, listed = 0;
    ForEachMappedDie([&](int ch, int bank) {
        DebugLogPrint("VID\t bBank_Ch_Remap = %d\n", AP_INIState.bBank_Ch_Remap[ch][bank]);
        u8 reply[512] = {};
        // A failed command counts against the drive but leaves no mark in ucVIDFail and no list
        // entry, as there are no bytes to show.
        if (!VP_PROC_CheckVID(port, reply, static_cast<u8>(ch), static_cast<u8>(bank))) {
            ++failing;
            return;
        }
        bool low = false;
        // One of the five bytes below its threshold is enough to fail the die; a byte equal to its
        // threshold passes.
        for (int k = 0; k < 5; ++k) low |= reply[k] < AP_INIState.VIDThreshold[k];
        if (!low) return;
        ++failing;
        inst.ucVIDFail[ch][bank] = 0xFF;
        // A full list only ends the listing; the die is already counted and marked in ucVIDFail.
        if (listed >= kModuleScanEntries) return;
        _MODULE_SCAN_RESULT& e = list[listed++];
        e.bKind = 0x66;
        e.bChannel = static_cast<u8>(ch);
        e.bBank = static_cast<u8>(bank);
        std::memcpy(e.bFlashID, reply, sizeof e.bFlashID);
    });
    if (failing == 0) return;
    d.Fail();
    d.Mark(kModuleVid);
}

// Prints the first 32 bytes, which is one byte for each channel and CE in CheckNandType's reply.
void HexRows(const u8* p) {
    for (int row = 0; row < 2; ++row) {
        const u8* b = p + 16 * row;
        DebugLogPrint("%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X\n",
                      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                      b[14], b[15]);
    }
}

// Asks the drive once for the type of all dies, read from one assigned block, and compares each
// position with the selected type. Unlike the CE-map check, every mismatch adds its own failure to
// the counter.
void CheckNandType(u8 port, ModuleDetail& d) {
    d.Start(kModuleNandType);
    const u16 block = AP_INIState.AssignBLKChecktM26N28;
    auto record = [&](int ch, int ce, u8 value) {
        d.Fail();
        u8* r = d.Record(kModuleNandType);
        r[1] = static_cast<u8>(ch);
        r[2] = static_cast<u8>(ce);
        r[3] = port;
        PutLe16(r + 4, block);
        r[8] = value;
    };
    u8 reply[512] = {};
    if (!VA_GDP_Check_Intel_N28A_Type(port, reply, block)) {
        // The command itself failed, so a single record at CH0/CE0 with the value 0xEE stands for
        // the whole drive and no die is compared.
        record(0, 0, 0xEE);
        return;
    }
    HexRows(reply);
    const u8 want = AP_INIState.SelectM26N28;
    DebugLogPrint("Check x=%d |  x=0 (Micron) x=1(INTEL) \n", want);
    for (int ch = 0; ch < kChannels; ++ch)
        for (int ce = 0; ce < kChipEnables; ++ce) {
            const u8 power = Power(ch, ce), value = reply[ce * 4 + ch];
            const bool expected = power != kNoDie;
            // Positions without a die must report 0xFF; the selected type applies only to those
            // that have one.
            const bool ok = expected ? value == want : value == kNoDie;
            DebugLogPrint("%s EID_FLASH_CEMAP CH%d/CE%d = %d, Power = %d\n",
                          ok ? (expected ? "[Pass]" : "[Pass2]") : (expected ? "[Fail]" : "[Fail2]"), ch, ce,
                          value, power);
            if (!ok) record(ch, ce, value);
        }
}

// Measures sample blocks on each mapped die and records every failing one, then decides at the end
// whether those failures stand. With a non-zero limit, a die fails when more than that many of its
// blocks are too slow; one such die fails the drive.
void CheckProgramTime(u8 port, ModuleDetail& d) {
    d.Start(kModuleProgramTime);
    _AP_Instance& inst = AP_Instance[port];
    // Cleared first because a skipped sample writes nothing, and its entry would otherwise show
    // the previous drive's time.
    std::memset(inst.dwEraseTime, 0, sizeof inst.dwEraseTime);
    std::memset(inst.dwProgTime, 0, sizeof inst.dwProgTime);
    std::memset(inst.dwReadTime, 0, sizeof inst.dwReadTime);
    const u8 limit = AP_RDT_Param.ChecktproCount;
    bool dieFailed = false;
    ForEachMappedDie([&](int ch, int bank) {
        DebugLogPrint("CHECK_TPRO  bBank_Ch_Remap = %d\n", AP_INIState.bBank_Ch_Remap[ch][bank]);
        // Starts again at zero for each die, so slow blocks on different dies do not add up.
        int slow = 0;
        auto test = [&](int index, u16 block) {
            if (block == kUnusedBlock) return;
            u8 reply[512] = {};
            const bool done =
                VA_GDP_TestProgramTime(port, reply, static_cast<u8>(ch), static_cast<u8>(bank), block);
            // The reply holds three little-endian 16-bit times: erase, program, read. Bytes 2C 01
            // give 300.
            const u16 erase = static_cast<u16>(reply[0] | reply[1] << 8);
            const u16 program = static_cast<u16>(reply[2] | reply[3] << 8);
            const u16 read = static_cast<u16>(reply[4] | reply[5] << 8);
            inst.dwEraseTime[ch][bank][index] = erase;
            inst.dwProgTime[ch][bank][index] = program;
            inst.dwReadTime[ch][bank][index] = read;
            DebugLogPrint("2.bInstance = %d = ch%d/bk%d/BLK0x%x = E:%d,P:%d,R:%d\n", port, ch, bank, block,
                          erase, program, read);
            // A program time equal to the threshold still passes.
            const bool tooSlow = done && program > AP_RDT_Param.tProgThreshold;
            if (done && !tooSlow) return;
            if (tooSlow) ++slow;
            DebugLogPrint("ChNo %d ,BankNo %d ,ucProgTime %d\t\n", ch, bank, program);
            d.Fail();
            u8* r = d.Record(kModuleProgramTime);
            r[1] = static_cast<u8>(ch);
            r[2] = static_cast<u8>(bank);
            r[3] = port;
            PutLe16(r + 4, block);
            PutLe16(r + 6, program);
            r[8] = static_cast<u8>(index);
        };
        if (limit != 0) {
            for (int i = 0; i < kTimeSamples; ++i) test(i, AP_RDT_Param.TproBlock[i]);
            // With a limit of 2, two slow blocks are tolerated and the third fails the die.
            if (slow > limit) dieFailed = true;
        } else {
            // A single assigned block is recorded but never fails the die.
            test(0, static_cast<u16>(AP_INIState.AssignBLK));
        }
    });
    // Drops the failures counted above unless some die went over its limit. This resets the whole
    // counter, which is sound only because the check is entered while the detail is passing; the
    // times and records remain for the reader.
    if (!dieFailed) d.Forgive();
}

// Ten different even blocks in 256-1790, drawn from a generator of this call alone.
std::array<u16, kEccBlocks> EccBlocks(u8 port) {
    std::tm now = platform::clock().LocalTime();
    // Adding the port gives drives started within the same second different seeds.
    std::minstd_rand gen(static_cast<u32>(std::mktime(&now)) + port);
    std::array<u16, kEccBlocks> blocks{};
    for (;;) {
        for (u16& b : blocks) {
            // The remainder is 0-1535, so the draw is 256-1791; stepping odd values down turns
            // 1791 into 1790 and 257 into 256.
            b = static_cast<u16>(gen() % 1536 + 256);
            if (b & 1) --b;
        }
        std::array<u16, kEccBlocks> sorted = blocks;
        std::sort(sorted.begin(), sorted.end());
        // Sorting a copy puts equal blocks side by side. Any duplicate discards the whole set and
        // draws ten new ones; the result keeps the order in which it was drawn.
        if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return blocks;
    }
}

// A log that cannot be read is only noted, so the caller's verdict and detail code stay as they
// were.
void ReadErrorLog(u8 port, u8* buffer) {
    if (!VA_GDP_GetErrorLog(port, buffer)) DebugLogPrint("Get Error Log Fail ! \n");
}

// Stores the code and returns the matching verdict, so that a test can end with one return
// statement; true only for kFitPassed.
bool Fit(u8* detailCode, u8 code) {
    *detailCode = code;
    return code == kFitPassed;
}

void Separator(const char* tail) {
    DebugLogPrint("%s\t%s\n", std::string(97, '=').c_str(), tail);
}

// Polls the drive once a second until the cache test ends; reads its result into buffer. False
// when the status poll or the result read failed, or the port was stopped.
bool WaitForCacheTest(u8 port, u8* buffer) {
    // Counts failed polls over the whole wait; a good poll in between does not reset it.
    int failures = 0;
    for (;;) {
        u8 status = 0, extra = 0;
        const VcResult r = VC_GetStatus(port, &status, &extra);
        if (r == VC_RESULT_DONE && status != kVcStatusBusy) {
            // Any finished status leads to reading the result, and the success of that read is
            // what is returned. The separator's text only tells which exit was taken: "Fail 1" is
            // logged after a good read too.
            const bool read = VC_GDP_GetFlashInterfaceResult(port, buffer) == VC_RESULT_DONE;
            Separator("Fail 1");
            return read;
        }
        if (r == VC_RESULT_UNKNOWN_REPLY) {
            LogWhere("VP_PROC_FlashInterfaceTest", __LINE__, r);
            Separator("Fail 2");
            return false;
        }
        // Up to 60 failed polls are tolerated and the 61st gives up. An unknown reply, handled
        // above, ends the wait at once.
        if (r == VC_RESULT_FAILED && ++failures > kCachePollFailureBound) {
            LogWhere("VP_PROC_FlashInterfaceTest", __LINE__, r);
            Separator("Fail 3");
            return false;
        }
        // There is no time limit on a drive that keeps answering busy; a stop is what ends that
        // wait.
        if (!PortSleep(port, kCachePollMs)) return false;
    }
}

// Sends the pattern from the file, waits for the drive to finish, then adds up the errors of the
// mapped dies. On a failure the raw result in the buffer is replaced by a summary in the same
// layout with totals and the worst die added.
bool CacheTest(u8 port, u8* buffer, u8* detailCode) {
    const _AP_INIState& s = AP_INIState;
    DebugLogPrint("######### Sweep_start_BtnClick \n");
    // The deleter closes the file on every return path.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(PatternFilePath().c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        DebugLogPrint("Read File fail \n");
        *detailCode = kFitPassed;
        // The detail code is kFitPassed here, so a caller has to go by the return value and not by
        // the code alone.
        return false;
    }
    // Read straight into the pattern on the worker's stack (no stream buffer of its own), which is
    // zeroed only past what the file gives (a short file's tail).
    std::array<u8, kPatternBytes> pattern;
    // Has to come before the first read, as the buffering of a stream may be set only before other
    // operations on it.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const size_t got = std::fread(pattern.data(), 1, kPatternBytes, file.get());
    // A file of 10,000 bytes leaves the last 6,384 at zero. Without this they would be whatever
    // the stack held.
    std::fill(pattern.begin() + static_cast<std::ptrdiff_t>(got), pattern.end(), u8{0});
    // A stop during the settling time is reported with the cache test's own code, before any
    // command is sent.
    if (!PortSleep(port, kPatternSettleMs)) return Fit(detailCode, kFitCacheTest);
    DebugLogPrint("==============>\tpg %d, Loop %d \n", 0, s.CacheTestLoop);
    if (VC_GDP_FlashInterfaceTest(port, s.CacheTestBLK, 0, s.CacheTestLoop, kCacheTestMode, pattern.data(),
                                  kPatternSectors) != VC_RESULT_DONE)
        return Fit(detailCode, kFitCommand);
    const bool polled = WaitForCacheTest(port, buffer);

    // Per-die error bits and counts of the dies in the die map; nothing when no result was read.
    std::array<u32, kChannels * kChipEnables> bits{}, counts{};
    u32 totalBits = 0, totalCount = 0, maxBits = 0;
    size_t maxDie = 0;
    const u32 loops = polled ? GetLe32(buffer) : 0;
    for (int ch = 0; ch < kChannels; ++ch)
        for (int bank = 0; bank < kChipEnables; ++bank) {
            if (!polled || s.bBank_Ch_Remap[ch][bank] == kNoDie) continue;
            const size_t die = static_cast<size_t>(ch * 8 + bank);
            // For CH1/bank 2 the die index is 10, so its error bits are at byte 4 x 11 = 44 and
            // its count at 4 x 43 = 172.
            bits[die] = GetLe32(buffer + 4 * (kCacheErrorBitsWord + die));
            counts[die] = GetLe32(buffer + 4 * (kCacheErrorCountWord + die));
            DebugLogPrint("dwErrorBitCnt[%d][%d] = %d  \n", ch, bank, bits[die]);
            DebugLogPrint("dwErrCnt[%d][%d] = %d\t\n", ch, bank, counts[die]);
            totalBits += bits[die];
            totalCount += counts[die];
            // The strict comparison keeps the first die when several share the highest value; with
            // no errors the worst die stays CH0/bank 0.
            if (bits[die] > maxBits) {
                maxBits = bits[die];
                maxDie = die;
            }
        }
    DebugLogPrint("dwMaxLoop = %d  \n", loops);
    DebugLogPrint("dwTotalErrorBit = %d  \n", totalBits);
    DebugLogPrint("dwTotalErrorCnt = %d  \n", totalCount);
    // A test whose result was never read has not passed, whatever the threshold.
    if (polled && totalBits <= s.CacheTestThreshold) return Fit(detailCode, kFitPassed);

    // The values needed were copied into bits and counts above, so the buffer can be cleared for
    // the summary; clearing earlier would lose them. The 0x114 bytes cover every summary field,
    // and unmapped dies keep their zeros.
    std::memset(buffer, 0, kCacheMaxDieAt + 2);
    PutLe32(buffer, loops);
    for (int ch = 0; ch < kChannels; ++ch)
        for (int bank = 0; bank < kChipEnables; ++bank) {
            if (s.bBank_Ch_Remap[ch][bank] == kNoDie) continue;
            DebugLogPrint("Bank_Ch_Remap[%d][%d] = %d\n", ch, bank, s.bBank_Ch_Remap[ch][bank]);
            const size_t die = static_cast<size_t>(ch * 8 + bank);
            PutLe32(buffer + 4 * (kCacheErrorBitsWord + die), bits[die]);
            PutLe32(buffer + 4 * (kCacheErrorCountWord + die), counts[die]);
        }
    PutLe32(buffer + kCacheTotalBitsAt, totalBits);
    PutLe32(buffer + kCacheTotalCountAt, totalCount);
    // This field is 16 bits wide: the next one starts two bytes later, at 0x10E, on an address
    // that is not a multiple of four.
    PutLe16(buffer + kCacheMaxPageAt, 0);
    PutLe32(buffer + kCacheMaxBitsAt, maxBits);
    // Undoes channel x 8 + bank: die 10 gives channel 1 and bank 2.
    buffer[kCacheMaxDieAt] = static_cast<u8>(maxDie / 8);
    buffer[kCacheMaxDieAt + 1] = static_cast<u8>(maxDie % 8);
    return Fit(detailCode, kFitCacheTest);
}

}  // namespace

// The reply buffer needs 512 bytes for each sector asked for.
bool VP_PROC_ReadFlashModule(u8 port, u8* reply, u32 sectors) {
    DebugLogPrint("######### - Port[%d] VP PROC_ReadFlashModule\n", port + 1);
    return VC_GDP_ReadFlashModule(port, reply, sectors) == VC_RESULT_DONE;
}

bool VP_PROC_CheckVID(u8 port, u8* reply512, u8 channel, u8 bank) {
    DebugLogPrint("######### - [%d]VP_PROC_CheckVID\n", port);
    return VA_GDP_CheckVID(port, reply512, channel, bank);
}

// The ID table ends at 128 + 7 x 32 = 352 and the CE map at 64 + 64 = 128, so both lie inside the
// 512 bytes read. Enlarging a table or moving its offset past the sector stops the build.
static_assert(kModIds + kModIdSlot * kChannels * kChipEnables <= kModuleReplyBytes &&
              kModCeMap + 2 * kModCeMapEntries <= kModuleReplyBytes);

// Reads the table once and runs the enabled checks on it, then those that send commands of their
// own. A later check runs only while the detail still passes, so the kind in byte 1 belongs to the
// first check that failed.
bool VP_PROC_CheckFlashModule(u8 port, u8* detail) {
    DebugLogPrint("######### - Port[%d]VP PROC_CheckFlashModule\n", port + 1);
    std::array<u8, kModuleReplyBytes> reply{};
    ModuleDetail d(detail);
    if (!VP_PROC_ReadFlashModule(port, reply.data(), kModuleReplySectors)) {
        DebugLogPrint("[Fail] VA ReadFlashModule Command fail\n");
        // Leaves the kind in the first record position too, for readers that look at the records
        // rather than at byte 1.
        d.Mark(kModuleReadFailed);
        d.Fail();
        return false;
    }
    const _AP_INIState& s = AP_INIState;
    if (s.EnCheckModuleCHCE && !CheckCeMap(reply.data(), d)) return false;
    if (s.CheckGPIO && !CheckGpio(reply.data(), d)) return false;
    if (s.EnCheckFlashID && !CheckFlashIds(reply.data(), d)) return false;
    DebugLogPrint("Port %d pBuffer[0] =  %d \n", port + 1, d.Counter());
    const u8 vendor = AP_FlashSet.ucVendor;
    if (s.EnCheckUNIC && d.Passing() && (vendor == kVendorMicron || vendor == kVendorIntel))
        CheckUnic(reply.data(), d);
    if (s.EnCheckVID && d.Passing() && vendor == kVendorMicron) CheckVid(port, d);
    if (s.ToolMode == kToolSort) {
        if (s.ChecktM26N28 && d.Passing()) CheckNandType(port, d);
        // Stays the last check: it may reset the failure counter, and the Passing test in front of
        // it guarantees that no earlier failure is wiped.
        if (s.ChecktProg && s.TestItemEnable[kItemEraseAllBlocks] && d.Passing()) CheckProgramTime(port, d);
    }
    return d.Passing();
}

bool VP_PROC_BusInterfaceTest(u8 port, u8* buffer16k) {
    if (!AP_INIState.CheckBusIF) return true;
    DebugLogPrint("######### - Port[%d]VP PROC_BusInterfaceTest\n", port + 1);
    // The second pass is not sent when the first one fails; both use the same buffer.
    return VA_BusInterfaceTest(port, buffer16k, 0) && VA_BusInterfaceTest(port, buffer16k, 1);
}

// Runs the enabled tests in a fixed order and stops at the first failure, whose code goes to
// detailCode. A failing item and a failed command are told apart: the latter always gives
// kFitCommand.
bool VP_PROC_FlashInterfaceTest(u8 port, u8* buffer, u8* detailCode, u8* diagResult) {
    const _AP_INIState& s = AP_INIState;
    u8 localResult = 0;
    // The caller may pass null; the byte then goes to a local, so the diagnostics below always
    // have somewhere to write.
    if (!diagResult) diagResult = &localResult;
    DebugLogPrint("######### - Port[%d]VP PROC_FlashInterfaceTest  pErrCB = %d \n", port + 1,
                  static_cast<int>(reinterpret_cast<uintptr_t>(diagResult)));
    *detailCode = kFitPassed;
    // Stays 0 for the SRAM test. The block ECC test uses the data-path threshold instead if the
    // data-path test ran before it.
    u8 threshold = 0;

    if (s.EnCheckSectorBuf) {
        const int r = VA_FlashDiagnostic(port, kDiagSram, kSramBlock, threshold, diagResult);
        if (r == kFlashDiagFailingItem) {
            ReadErrorLog(port, buffer);
            return Fit(detailCode, kFitControlSram);
        }
        if (r == kFlashDiagCommandFailed) return Fit(detailCode, kFitCommand);
    }
    if (s.EnCheckDataPath) {
        ReadErrorLog(port, buffer);
        int r;
        {
            // The division comes first and drops the remainder: 25 loops give 2 x 100 + 100 = 300
            // seconds, and fewer than 10 give 100. The next line caps the value at 65,535.
            const u64 seconds = static_cast<u64>(s.CacheTestLoop) / 10 * 100 + 100;
            ScopedPortCmdTimeOut longer(port, static_cast<u32>(std::min<u64>(seconds, 0xFFFF)));
            r = VA_FlashDiagnostic(port, kDiagDataPath, s.CacheTestBLK, s.FlashTestDataPathThreshold,
                                   diagResult);
        }
        if (r == kFlashDiagFailingItem) {
            ReadErrorLog(port, buffer);
            return Fit(detailCode, kFitDataPath);
        }
        if (r == kFlashDiagCommandFailed) return Fit(detailCode, kFitCommand);
        threshold = s.FlashTestDataPathThreshold;
    }
    if (s.EnCheckLDPCEngine) {
        // One good block out of the ten is enough, and the rest are then not tried. A block that
        // fails only moves on to the next, while a failed command ends the test.
        bool passed = false;
        for (u16 block : EccBlocks(port)) {
            const int r = VA_FlashDiagnostic(port, kDiagBlockEcc, block, threshold, diagResult);
            if (r == kFlashDiagCommandFailed) return Fit(detailCode, kFitCommand);
            if (r == kFlashDiagPass) {
                passed = true;
                break;
            }
        }
        if (!passed) return Fit(detailCode, kFitBlockEcc);
    }
    // With the cache test off, reaching this point is a pass and detailCode still holds the
    // kFitPassed set at the start.
    if (!s.EnCheckCacheTest) return true;
    return CacheTest(port, buffer, detailCode);
}
