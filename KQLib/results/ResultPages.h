// The pages the sorting and RDT programs leave in a drive's result blocks, one block per (channel,
// chip enable) pair, and their decoders. Every reader of results (the sort-result scan, the status
// poll, the save-all command, the die-information files, the RDT detail window) decodes through
// these functions, so a layout is written down once.
//
// All multi-byte fields are little-endian and read byte by byte at their offset (several sit at
// odd offsets). A decoder takes the page as it landed in the reader's buffer; a field past the end
// of that span reads as 0, and a page too short for its defined part is refused. Everything the
// drive supplies that is later used as an index or a count (tags, page counts, entry and record
// counts) is bounded here, so that no reader has to.
//
// Page slots: a page is addressed by a slot of the flash type's page map (AP_FlashSet.wPageMap),
// which gives its physical page in the block.
//
//   slot  content                                         signature at +0
//   0     bad-block table                                 "BB"
//   2     mark page: drive totals, page counts, tags      "SORT"
//   3-6   error pages: 16-byte error records              -
//   7-14  factory-bad-block bitmap pages                  -
//   15    whole-info page                                 -
//   16    die-info page: 48-byte die records              - (terminator bytes)
//   17    worst error bits per block                      "SORT_ECC"
//   19    end page: the program finished the block        "SORT"
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/KQTypes.h"

namespace results {

// The result block's pages, as every reader and BlockFingerprint take them (kSortReadSlots).
inline constexpr int kBbTableSlot = kSortBadTableSlot;
inline constexpr int kMarkSlot = kSortMarkSlot;
inline constexpr int kFirstErrorSlot = kSortFirstErrorSlot;
inline constexpr int kMaxErrorPages = kSortErrorSlots;
inline constexpr int kFirstFactorySlot = kSortFirstFactorySlot;
inline constexpr int kMaxFactoryPages = kSortFactorySlots;
inline constexpr size_t kMaxFactoryAreaBytes = 65536;
inline constexpr int kWholeInfoSlot = kSortWholeInfoSlot;
inline constexpr int kDieInfoSlot = kSortDieInfoSlot;
inline constexpr int kEccInfoSlot = kSortEccInfoSlot;
inline constexpr int kEndSlot = kSortEndSlot;

// The names the logs give the slots.
const char* SlotName(int slot);

// Bounded little-endian field reads: 0 past the end of the span.
u8 Le8(std::span<const u8> p, size_t at);
u16 Le16(std::span<const u8> p, size_t at);
u32 Le32(std::span<const u8> p, size_t at);
bool HasText(std::span<const u8> p, size_t at, const char* text);

// ---- Mark page (slot 2). Defined part: 2,648 bytes.
//   0     4   "SORT"
//   8     4   drive total of bad blocks
//   12    4   drive total of ECC-fail blocks
//   16    4   drive total of program-fail blocks
//   20    4   drive total of erase-fail blocks
//   24    4   drive total of factory-bad blocks
//   2588  40  page index: 10 entries of (u16 not read, u16 page count); entry 0 error pages
//             (count at 2590), entry 1 factory-bad-block pages (count at 2594)
//   2628  1   tag bank (chip enable) the program gave this pair
//   2629  1   tag channel
//   2630  1   tag die: index of the pair's die record and per-die result byte
inline constexpr size_t kMarkPageBytes = 2648;
inline constexpr size_t kMaxDieRecords = 128;

struct MarkPage {
    u32 badBlocks = 0, eccFail = 0, programFail = 0, eraseFail = 0, factoryBad = 0;
    u16 errorPages = 0;    // as stored; use ErrorPageCount()
    u16 factoryPages = 0;  // as stored; use FactoryPageCount()
    u8 tagBank = 0, tagChannel = 0, tagDie = 0;

    // The page counts cut to what a block holds and a reader may gather.
    int ErrorPageCount() const;
    int FactoryPageCount(size_t pageBytes) const;
};

enum class MarkRefusal { None, TooShort, NoSignature, BadTag };
struct MarkDecode {
    std::optional<MarkPage> page;
    MarkRefusal refusal = MarkRefusal::None;
};
// A page without "SORT" places nothing: no other page of its block can be matched. Tags that do
// not name a possible pair (channel over 3, bank over 15, die 128 or more) are refused too.
MarkDecode DecodeMarkPage(std::span<const u8> page);

// ---- End page (slot 19): "SORT" once the program finished writing the block.
bool IsEndPage(std::span<const u8> page);

// ---- Whole-info page (slot 15): four parts.
//   0     1,052  run information (below)
//   1280  30     SFR list: 10 x (i8 number, u8 value low, u8 value high); number 0 = empty
//   1540  1,020  the RDT settings record as the program ran it
//   4608  112    version texts
// Run information:
//   6 drive result (bResult bits)    8 u32 run time in 1/400 s     12 u16 bad-block limit per plane
//   14 u16 bad-block limit per die   16 48 serial number, NUL-ended 64 10 program version, ended by
//   0xAA at 70-73 (else 6 characters) 74 u16 read-fail limit per plane 80 64 per-die result bytes
//   144 native-mode error-bit threshold 150 u16 program-fail limit per plane 152 u16 erase-fail
//   limit per plane 160 u16 highest temperature 162 open-card temperature 163 SLC error-bit
//   threshold 164 highest read-retry index 166 last failing loop 168 u16 bad-block limit per drive
//   (not 0: sorted "by drive") 170 u16 program-fail limit per drive 172 u16 erase-fail limit per
//   drive 174 0x99 in inherit mode
// RDT settings record (page offset 1540 + field): 69 u32 total loops (unaligned), 110 u16 SLC loops.
inline constexpr size_t kWholeInfoPageBytes = 4608 + 112;
inline constexpr size_t kRdtSettingAt = 1540;

// The limits a drive was sorted with, as its own whole-info page gives them. They belong to that
// drive's read: they judge its pairs and are shown with it, and never replace the station's settings.
struct SortLimits {
    u16 maxBadPerPlane = 0, maxBadPerDie = 0, maxReadFail = 0, pgFailPerPlane = 0, eraseFailPerPlane = 0;
    u16 allBadPerDrive = 0, programBadPerDrive = 0, eraseBadPerDrive = 0;
    bool ByDrive() const { return allBadPerDrive != 0; }
    // The bad-block limits a die is judged with (JudgeDieResult).
    DieBadBlockLimits DieLimits() const { return {maxBadPerPlane, maxBadPerDie, allBadPerDrive}; }
};

struct SfrEntry {
    i8 number = 0;
    u16 value = 0;
};

struct WholeInfo {
    u8 driveResult = 0;
    u32 runTime = 0;  // 1/400 s
    SortLimits limits;
    std::string serial;   // up to its NUL, at most 48 characters
    std::string version;  // 6 to 9 characters
    std::array<u8, 64> dieResults{};
    u8 nativeErrorBitTh = 0, slcErrorBitTh = 0;
    u16 maxTemperature = 0;
    u8 openCardTemperature = 0, maxRetryIndex = 0, lastFailLoop = 0;
    bool inheritMode = false;
    std::vector<SfrEntry> sfr;  // the used entries
    u32 totalLoops = 0;
    u16 slcLoops = 0;
    std::string toolVersion, diagVersion;  // version texts at 48 (10) and 64 (8), as stored

    u16 NonSlcLoops() const { return static_cast<u16>(totalLoops - slcLoops); }
    // The per-die result byte of die ordinal `tagDie`; none for an ordinal past the table (the die
    // fails: "BadTag").
    std::optional<u8> DieResult(size_t tagDie) const { return DriveDieResult(dieResults, tagDie); }
};
std::optional<WholeInfo> DecodeWholeInfo(std::span<const u8> page);
// The program version: ended by 0xAA at offset 70, 71, 72 or 73 of the run information, else its
// first 6 characters.
std::string ProgramVersion(std::span<const u8> page);
// A run time in 1/400 s as hours:minutes:seconds ("01:00:00").
std::string RunTimeText(u32 ticks);

// ---- Die-info page (slot 16): 48-byte records in die-ordinal order; the list ends at the first
// record whose byte 0, 1 or 2 is 0xEE or whose byte 0 is 0xAA, after 128 records, or at the end of
// the page.
//   0 position: bit 7 has a result, bits 4-6 channel, bits 0-3 bank   1 7 flash ID
//   8 u16 bad blocks   10 u16 unique number   12/14/16/18 u16 bad blocks of planes 0-3
//   20 u16 ECC fails   22 u16 program fails   24 u16 erase fails   26 bResult
//   27 u16 factory bad (odd offset)   29 flash feature   30 u16 SLC uncorrectable
//   32 tErase SLC   33 tErase   34 u16 tProg SLC   36 u16 tRead SLC   38 u16 tProg   40 u16 tRead
inline constexpr size_t kDieRecordBytes = 48;

// How a report's result line names a die of the CE map that has no result: no result block, a
// block whose pages could not be read or that carries no "SORT", or no record for the die.
inline constexpr const char* kNoResultWord = "Null";
inline constexpr const char* kNoResultCode = "NoResult";

struct DieRecord {
    u8 position = 0;
    std::array<u8, 7> flashId{};
    u16 badBlocks = 0, uniqueNumber = 0;
    std::array<u16, 4> planeBad{};
    u16 eccFail = 0, programFail = 0, eraseFail = 0;
    u8 result = 0;
    u16 factoryBad = 0;
    u8 feature = 0;
    u16 slcUncorrectable = 0;
    u8 tEraseSlc = 0, tErase = 0;
    u16 tProgSlc = 0, tReadSlc = 0, tProg = 0, tRead = 0;

    bool HasResult() const { return (position & 0x80) != 0; }
    // Its bad-block counts as the judges take them (RecordBadBlockTally).
    BadBlockTally Tally() const {
        return RecordBadBlockTally({planeBad[0], planeBad[1], planeBad[2], planeBad[3]}, badBlocks);
    }
    u8 Channel() const { return (position >> 4) & 7; }
    u8 Bank() const { return position & 0x0F; }
};
enum class DieListEnd {
    EeOrAa,  // 0xEE in byte 0, 1 or 2, or 0xAA in byte 0
    EeOnly,  // 0xEE in byte 0, 1 or 2 only (the rewrite program's status poll)
};
std::vector<DieRecord> DecodeDieRecords(std::span<const u8> page, DieListEnd end = DieListEnd::EeOrAa);

// ---- Error pages (slots 3-6, laid end to end): 16-byte records; the list ends at the first
// record whose byte 0 or byte 7 is 0xAA.
//   0 bits 0-3 bank, 4-6 channel   1 bits 0-3 failing planes, 4-7 error type   2 u16 page
//   4 u16 block unit   6 error bits   7 bits 0-3 action, bit 7 SLC   8 read loop   9 thermal
//   10 u16 error loop   12 u32 time in 1/400 s
inline constexpr size_t kErrorRecordBytes = 16;

struct ErrorRecord {
    u8 bank = 0, channel = 0, planes = 0, type = 0;
    u16 page = 0, unit = 0;
    u8 errorBits = 0, action = 0;
    bool slc = false;
    u8 readLoop = 0, thermal = 0;
    u16 errorLoop = 0;
    u32 time = 0;

    // A record belongs to the die whose mark page has these tags, whichever block it was read from.
    bool BelongsTo(const MarkPage& m) const { return bank == m.tagBank && channel == m.tagChannel; }
};
std::vector<ErrorRecord> DecodeErrorRecords(std::span<const u8> pages);

// ---- Factory-bad-block bitmap (slots 7-14, laid end to end, or the status poll's pages 2-5).
// One region per (channel, index) at (16 x channel + index) x regionBytes. Byte j of a region
// covers blocks 8j .. 8j+7, read as 8 / planes groups of `planes` bits, lowest group first: group
// g covers the plane unit whose first block is 8j + g x planes, and its bit q marks block
// 8j + g x planes + q as factory bad.
inline constexpr size_t kFactoryRegionBytes = 784;
inline constexpr size_t kFactoryRegionBytesLarge = 1000;
// The region size of a flash: the larger one for QLC flash of the "BIC4" family, wherever the
// bitmap is read (the result readers and the status poll alike).
size_t FactoryRegionBytes(const char* familyCode4, u8 cellType);

// The bad blocks of a plane unit: at most four, held in place (a full bitmap gives hundreds of
// thousands of units, and a heap list each made the decoding cost more than the reading).
class UnitBlocks {
public:
    UnitBlocks() = default;
    UnitBlocks(std::initializer_list<u16> blocks) {
        for (u16 b : blocks) push_back(b);
    }
    void push_back(u16 block) {
        if (count_ < blocks_.size()) blocks_[count_++] = block;
    }
    size_t size() const { return count_; }
    u16 operator[](size_t i) const { return blocks_[i]; }
    const u16* begin() const { return blocks_.data(); }
    const u16* end() const { return blocks_.data() + count_; }
    friend bool operator==(const UnitBlocks& a, const std::vector<u16>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::array<u16, 4> blocks_{};
    u8 count_ = 0;
};

struct FactoryUnit {
    u16 unit = 0;
    UnitBlocks blocks;  // increasing
};
// The factory-bad units of one region; nothing when the region lies outside the area, the index
// is over 15, the channel over 3 or planes is not 1, 2 or 4.
std::vector<FactoryUnit> DecodeFactoryRegion(std::span<const u8> area, u8 channel, u8 index,
                                             size_t regionBytes, u8 planes);

// ---- Bad-block table (slot 0): "BB", u16 entry count N at 2; entry n (1..N) at 4n: u16 block
// unit, u8 bad-plane mask, one byte not read.
struct BbEntry {
    u16 unit = 0;
    u8 planeMask = 0;
};
enum class BbRefusal { None, NoSignature, TooMany };
struct BbTable {
    std::vector<BbEntry> entries;
    BbRefusal refusal = BbRefusal::None;
    u16 storedCount = 0;
};
// maxEntries: the reader's bound (the blocks of one LUN, less one); a count over it, or one that
// runs past the page, is refused.
BbTable DecodeBbTable(std::span<const u8> page, size_t maxEntries);
// Bad blocks per plane (planes 0-3, only the first `planes` counted).
std::array<u32, 4> PlaneCounts(const BbTable& t, u8 planes);
// The bad blocks of a bad-block-table page as every judge counts them (TableBadBlockTally, bounded
// by the flash type's blocks of one LUN, on JudgedPlanes); nothing when the page cannot vouch for
// its die.
std::optional<BadBlockTally> TableTally(std::span<const u8> page);

// ---- Judging a die: every reader takes it from here (JudgeDieResult), from what it read of the die:
// its record (nullptr: none, or one without a result), its pair's bad-block table (nothing: not
// read), the drive's result byte for its tag (none past the 64 bytes) and limits, and the mark
// page's drive total; on the planes every reader judges by (JudgedPlanes).
DieJudgement JudgeDie(const DieRecord* record, const std::optional<BadBlockTally>& table,
                      std::optional<u8> driveResult, const SortLimits& limits, u32 markTotal);
// The record as its judgement leaves it for the reports: its result the judged one, its bad-block
// counts those the result came from (cut to 16 bits).
DieRecord JudgedRecord(const DieRecord& r, const DieJudgement& j);

// ---- Worst error bits per block (slot 17): "SORT_ECC", 8 bank, 9 channel, from 16 one byte per
// block of one LUN, at most 8,192.
inline constexpr size_t kMaxEccBlocks = 8192;
struct EccInfo {
    u8 bank = 0, channel = 0;
    std::vector<u8> worstBits;
};
std::optional<EccInfo> DecodeEccInfo(std::span<const u8> page, size_t blocks);

// ---- bResult bits (die records, per-die result bytes and the drive result); 0 passed.
// The error codes in bit order: "P07" ECC fail, "P05" bad blocks, "P22" program fails, "P23" erase
// fails, "P31" program time, "P34" data path, "P33" DRAM, "P35" not finished.
const char* ResultBitCode(int bit);
inline constexpr u8 kBadBlocksOverSpec = kDieBadBlocksOverSpec;  // "P05": a bad-block count reached its limit

}  // namespace results
