/*
 * Turns station statements into NAND contents of a simulated drive and answers status requests
 * about them. ApplySortStatement parses a line into a run, die or firmware description and hands
 * it to a writer, which composes whole pages in memory and programs them. SortState, kept per
 * drive, carries the run settings from one line to the next, gives out die tags and keeps copies
 * of the die records for SortStatusPage. A "sortdie" line uses the run settings as they stand
 * then, so "sortrun" lines must come before it. Dies marked onRun wait in SortState until
 * WriteRunResultBlocks erases and writes them.
 */
#include "drivesim/SimSortResults.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimNand.h"
#include "drivesim/Station.h"

namespace drivesim {

namespace {

// Bad-block table page: "BB", u16 entry count at 2, entry i (from 1) at 4 x i: u16 block, plane mask.
constexpr u32 kBadCountAt = 2;
// Mark page.
constexpr u32 kMarkTotalsAt = 8;  // TBB, ECC, PF, EF, FBB (u32 each)
constexpr u32 kMarkTagBank = 2628, kMarkTagChannel = 2629, kMarkTagDie = 2630;
// Whole-information page.
constexpr u32 kInfoResult = 6, kInfoMaxBadPlane = 12, kInfoMaxBadDie = 14, kInfoMaxReadFail = 74;
constexpr u32 kInfoDieResults = 80, kInfoRunMode = 105, kInfoErrorBits0 = 144, kInfoErrorBits1 = 163;
constexpr u32 kInfoPgFail = 150, kInfoEraseFail = 152, kInfoMaxTemp = 160;
constexpr u32 kInfoAllBad = 168, kInfoProgramBad = 170, kInfoEraseBad = 172;
// Both lie in the settings area at 1540 that PutRunDetail also fills. Its fields there, such as
// the one at offsets 108-109, must stay clear of these.
constexpr u32 kInfoTotalBlocks = 1540 + 69, kInfoSlcBlocks = 1540 + 110;
constexpr u32 kInfoPlanes = 4712;
// The last bytes used on this page are the delay words, which end at 4864 + 328 + 56 + 8 = 5256.
// WriteSortDie takes that as the smallest page size.
constexpr u32 kInfoDpd = 4864;
// DPD block: the timing block at 328, its two DQS delay words at 56 and 60.
constexpr u32 kDpdTiming = 328, kTimingIoDelay = 56;
// Die-information page: 48-byte records, this die's at its tag; a record starting 0xAA ends them.
constexpr u32 kDieRecordBytes = 48;
constexpr u8 kDieRecordValid = 0x80, kDieRecordsEnd = 0xAA;
// The last slot is kept for the end mark, so usable tags run from 0 to 126.
constexpr int kMaxDieRecords = 128;
// Code pages.
constexpr u32 kSysMarkAt = 720, kSysIdentifyAt = 96, kSysTimingAt = 784, kSysParamAt = 944;
constexpr u32 kSysParamBytes = 540;
constexpr u32 kRdtMarkAt = 768, kRdtIdentifyLocator = 4168, kRdtIdentifySize = 4172, kRdtDpdLocator = 4184;
constexpr u32 kRdtIdentifyOffset = 0x200, kRdtDpdOffset = 0x100;
// A locator holds a page number above bit 14 and a byte offset below it, so an offset must stay
// under 16384.
constexpr u32 kLocatorPageShift = 14;

// What the sorting statements and the sorting program share on one drive. The run settings persist
// between statements, and nextTag stays above every tag given out so far.
struct SortState {
    SimSortRun run;
    int nextTag = 0;
    std::map<int, std::array<u8, kDieRecordBytes>> dieRecords;  // by die ordinal
    // The dies the sorting program writes when it starts, each with the run its line came after.
    std::vector<std::pair<SimSortRun, SimSortDie>> onRun;
    u32 starts = 0;  // how often the sorting program started
};

// Returns false so that a caller can set the error text and leave in one statement.
bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

void Put16(std::vector<u8>& p, u32 at, u16 v) {
    p[at] = static_cast<u8>(v);
    p[at + 1] = static_cast<u8>(v >> 8);
}
void Put32(std::vector<u8>& p, u32 at, u32 v) {
    Put16(p, at, static_cast<u16>(v));
    Put16(p, at + 2, static_cast<u16>(v >> 16));
}
// Cuts text that is too long and fills short text with spaces up to the width, unlike PutChars in
// SimSortDetail.cpp, which leaves the rest untouched.
void PutText(std::vector<u8>& p, u32 at, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) p[at + i] = static_cast<u8>(i < text.size() ? text[i] : ' ');
}
// ATA strings: the two characters of every word swapped.
void PutAtaText(std::vector<u8>& p, u32 at, const std::string& text, size_t width) {
    // Padding comes before swapping so that the fill spaces take part: "ABC" in a width of 4
    // becomes "ABC " and then "BA C".
    PutText(p, at, text, width);
    for (size_t i = 0; i + 1 < width; i += 2) std::swap(p[at + i], p[at + i + 1]);
}

u16 PhysicalPage(SimDrive& drive, int logical) {
    return drive.State<ControllerState>().loaderPageMap[static_cast<size_t>(logical)];
}

bool ProgramPage(SimDrive& drive, u8 ch, u8 bank, u16 block, u16 page, u8 ecc, const std::vector<u8>& data,
                 std::string& error) {
    const NandResult r =
        Nand(drive).Program({ch, bank, block, page}, ecc, 0, data.data(), static_cast<u32>(data.size()));
    if (r == NandResult::Ok) return true;
    return Fail(error, "page " + std::to_string(page) + " of block " + std::to_string(block) +
                           " cannot be programmed");
}

bool InsideDrive(SimDrive& drive, u8 ch, u8 bank, u16 block, std::string& error) {
    const NandGeometry& g = Nand(drive).Geometry();
    // The fixed limits of 4 channels and 16 banks hold whatever the geometry says, because channel
    // x 16 + bank indexes the scan's table of result blocks.
    if (ch >= g.channels || bank >= g.banks || block >= g.blocks || ch >= 4 || bank >= 16)
        return Fail(error, "no such die or block on this drive");
    return true;
}

// The offsets are bytes: serial number at word 10, model at word 27. Each pair of WWN bytes is
// swapped, so 50 01 is stored as 01 50 and reads back as the little-endian word 0x5001.
void PutIdentify(std::vector<u8>& p, u32 at, const SimPreviousFirmware& fw) {
    PutAtaText(p, at + 20, fw.serial, 20);
    PutAtaText(p, at + 54, fw.model, 40);
    for (int w = 0; w < 4; ++w) {  // words 108-111, little-endian words
        p[at + 216 + 2 * w] = fw.wwn[2 * w + 1];
        p[at + 217 + 2 * w] = fw.wwn[2 * w];
    }
}

// Writes just the two delay words; the rest of the timing block stays as the caller left it.
void PutTiming(std::vector<u8>& p, u32 at, const u32 (&ioDelay)[2]) {
    Put32(p, at + kTimingIoDelay, ioDelay[0]);
    Put32(p, at + kTimingIoDelay + 4, ioDelay[1]);
}

// "blk:mask,blk:mask".
bool ParseBadList(const std::string& text, std::vector<std::pair<u16, u8>>& out) {
    size_t pos = 0;
    while (pos < text.size()) {
        // A missing comma makes the end of the text the end of the item. For "12:1,40:3" the items
        // are 0-3 and 5-8, then pos becomes 10 and the loop ends. An empty text gives an empty
        // list, and one trailing comma is accepted.
        const size_t comma = std::min(text.find(',', pos), text.size());
        const std::string item = text.substr(pos, comma - pos);
        const size_t colon = item.find(':');
        u64 block = 0, mask = 0;
        if (colon == std::string::npos || !ParseNumber(item.substr(0, colon), 0xFFFF, block) ||
            !ParseNumber(item.substr(colon + 1), 0xFF, mask))
            return false;
        // Entries read before a malformed item stay in the list, so a caller must drop the list
        // when this returns false.
        out.emplace_back(static_cast<u16>(block), static_cast<u8>(mask));
        pos = comma + 1;
    }
    return true;
}

// "type:unit:planes,...": error records of the die itself (its channel and chip enable).
bool ParseErrorList(const std::string& text, SimSortDie& die) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t comma = std::min(text.find(',', pos), text.size());
        const std::string item = text.substr(pos, comma - pos);
        const size_t first = item.find(':');
        // A missing first colon is passed on as npos, so the one test of second below covers both
        // missing colons.
        const size_t second = first == std::string::npos ? first : item.find(':', first + 1);
        u64 type = 0, unit = 0, planes = 0;
        if (second == std::string::npos || !ParseNumber(item.substr(0, first), 10, type) ||
            !ParseNumber(item.substr(first + 1, second - first - 1), 0xFFFF, unit) ||
            !ParseNumber(item.substr(second + 1), 0x0F, planes) || planes == 0)
            return false;
        SimErrorRecord e;
        // The die's bank and channel must be set before its error list is parsed, since the
        // records copy them here.
        e.ce = die.bank;
        e.channel = die.channel;
        e.type = static_cast<u8>(type);
        e.unit = static_cast<u16>(unit);
        e.planes = static_cast<u8>(planes);
        die.errors.push_back(e);
        pos = comma + 1;
    }
    return true;
}

}  // namespace

namespace {

// The die's tag in the die-information page: its own, or the next free one.
bool TagDie(SortState& state, SimSortDie& die, std::string& error) {
    // An explicit tag moves the counter up but never down: after tag 5 the next untagged die gets
    // 6, even if a die with tag 2 comes in between. Two dies may name the same tag; the record
    // kept in SortState is then the later one. A die that already has its tag passes through
    // unchanged.
    if (die.tagDie < 0) die.tagDie = state.nextTag;
    if (die.tagDie >= kMaxDieRecords - 1) return Fail(error, "tag is past the die-information page");
    state.nextTag = std::max(state.nextTag, die.tagDie + 1);
    return true;
}

}  // namespace

bool KeepSortDieForRun(SimDrive& drive, const SimSortRun& run, SimSortDie die, std::string& error) {
    if (!InsideDrive(drive, die.channel, die.bank, die.block, error)) return false;
    // A lost die is exempt, because its block number is never used to program anything.
    if (!die.lost && die.block < 4) return Fail(error, "a result block is never a code block");
    SortState& state = drive.State<SortState>();
    if (!TagDie(state, die, error)) return false;
    // Stores copies, so later "sortrun" lines do not change what this die will record.
    state.onRun.emplace_back(run, die);
    return true;
}

bool WriteRunResultBlocks(SimDrive& drive, std::string& error) {
    SortState& state = drive.State<SortState>();
    // With no die kept, the start is not counted.
    if (state.onRun.empty()) return true;
    const u32 start = state.starts++;
    bool written = true;
    // Binds to a copy of the stored pair. The run time is therefore always worked out from the
    // original: 1440000 at the first start, 1440400 at the second, 1440800 at the third, with 400
    // units to the second.
    for (auto [run, die] : state.onRun) {
        run.runTime += 400 * start;
        std::string why;
        // A page programs once: the program erases its block before it writes it anew.
        if (!die.lost && Nand(drive).Erase(die.channel, die.bank, die.block) != NandResult::Ok) {
            why = "block " + std::to_string(die.block) + " cannot be erased";
        } else if (WriteSortDie(drive, run, die, why)) {
            continue;
        }
        // The first failure's text is the one reported; later failures do not replace it.
        if (written) error = why;
        written = false;
    }
    return written;
}

// Takes the die by value because it fills in the tag. It does not erase, so the block's pages must
// still be unprogrammed; WriteRunResultBlocks erases before calling it.
bool WriteSortDie(SimDrive& drive, const SimSortRun& run, SimSortDie die, std::string& error) {
    if (!InsideDrive(drive, die.channel, die.bank, die.block, error)) return false;
    SortState& state = drive.State<SortState>();
    if (!TagDie(state, die, error)) return false;
    u16& scan = drive.State<ControllerState>().resultBlocks[static_cast<size_t>(die.channel * 16 + die.bank)];
    // Nothing is programmed for a lost die and no record is kept for the status page, but its tag
    // is used up.
    if (die.lost) {
        scan = 0;
        return true;
    }
    if (die.block < 4) return Fail(error, "a result block is never a code block");

    NandArray& nand = Nand(drive);
    const NandGeometry& g = nand.Geometry();
    const u32 unit = g.UnitBytes();
    const u32 rec = static_cast<u32>(die.tagDie) * kDieRecordBytes;
    // The first four bytes hold "BB" and the count, so n entries need (n + 1) x 4 bytes; a
    // 16384-byte page takes 4095.
    if ((die.badBlocks.size() + 1) * 4 > unit) return Fail(error, "more bad blocks than a page holds");
    if (unit < kInfoDpd + kDpdTiming + kTimingIoDelay + 8) return Fail(error, "pages too small for results");
    // The extra byte is the end mark that follows the record. Tag 126 needs 126 x 48 + 48 + 1 =
    // 6097 bytes.
    if (rec + kDieRecordBytes + 1 > unit) return Fail(error, "tag is past the die-information page");
    // Entered before the pages are programmed, so the scan reports this block even if a later page
    // fails.
    scan = die.block;
    auto page = [&] { return std::vector<u8>(unit, 0); };

    std::vector<u8> bb = page();
    bb[0] = bb[1] = 'B';
    Put16(bb, kBadCountAt, static_cast<u16>(die.badBlocks.size()));
    u16 perPlane[4] = {};
    for (size_t i = 0; i < die.badBlocks.size(); ++i) {
        Put16(bb, static_cast<u32>(4 * (i + 1)), die.badBlocks[i].first);
        bb[4 * (i + 1) + 2] = die.badBlocks[i].second;
        // A block counts once for each plane in its mask: masks 1 and 3 give two for plane 0 and
        // one for plane 1. Mask bits beyond the die's planes stay in the table but are not
        // counted.
        for (u8 p = 0; p < std::min<u8>(g.planes, 4); ++p)
            if (die.badBlocks[i].second >> p & 1) ++perPlane[p];
    }

    std::vector<u8> mark = page();
    // Without the signature the rest of the mark page is still filled in.
    if (!die.unsignedMark) std::memcpy(mark.data(), "SORT", 4);
    const u32 totals[5] = {die.tbb, die.ecc, die.pf, die.ef, die.fbb};
    for (int i = 0; i < 5; ++i) Put32(mark, kMarkTotalsAt + 4 * i, totals[i]);
    mark[kMarkTagBank] = die.bank;
    mark[kMarkTagChannel] = die.channel;
    mark[kMarkTagDie] = static_cast<u8>(die.tagDie);
    PutMarkDetail(mark, die, unit);

    std::vector<u8> info = page();
    info[kInfoResult] = run.result;
    Put16(info, kInfoMaxBadPlane, run.maxBadPerPlane);
    Put16(info, kInfoMaxBadDie, run.maxBadPerDie);
    Put16(info, kInfoMaxReadFail, run.maxReadFail);
    info[kInfoDieResults + static_cast<u32>(die.tagDie)] = die.testResult;
    info[kInfoRunMode] = run.runSortingMode;
    info[kInfoErrorBits0] = run.errorBits[0];
    info[kInfoErrorBits1] = run.errorBits[1];
    Put16(info, kInfoPgFail, run.pgFailPerPlane);
    Put16(info, kInfoEraseFail, run.eraseFailPerPlane);
    Put16(info, kInfoMaxTemp, run.maxTemp);
    Put16(info, kInfoAllBad, run.allBadPerDrive);
    Put16(info, kInfoProgramBad, run.programBadPerDrive);
    Put16(info, kInfoEraseBad, run.eraseBadPerDrive);
    Put16(info, kInfoTotalBlocks, run.totalBlocks);
    Put16(info, kInfoSlcBlocks, run.slcBlocks);
    info[kInfoPlanes] = g.planes;
    PutTiming(info, kInfoDpd + kDpdTiming, run.ioDelay);
    PutRunDetail(info, run);

    // Replaces the counts after the bad-block table is built, so the record can disagree with the
    // table while its own total still matches its planes.
    if (die.recordPlanes) std::copy(die.recordPlanes->begin(), die.recordPlanes->end(), perPlane);
    std::vector<u8> dies = page();
    dies[rec] = kDieRecordValid;
    u16 count = 0;
    for (u16 n : perPlane) count = static_cast<u16>(count + n);
    Put16(dies, rec + 8, count);
    for (int p = 0; p < 4; ++p) Put16(dies, rec + 12 + 2 * static_cast<u32>(p), perPlane[p]);
    // The mark page holds these totals in 32 bits, the record only their low 16: 70000 appears
    // here as 4464.
    Put16(dies, rec + 20, static_cast<u16>(die.ecc));
    Put16(dies, rec + 22, static_cast<u16>(die.pf));
    Put16(dies, rec + 24, static_cast<u16>(die.ef));
    dies[rec + 26] = die.testResult;
    Put16(dies, rec + 27, static_cast<u16>(die.fbb));
    // Must follow the valid bit set above, because it ORs the channel and bank into that same
    // byte.
    PutDieDetail(dies, rec, die);
    dies[rec + kDieRecordBytes] = kDieRecordsEnd;
    // The end mark overwrites the record's first byte, and the record is not copied to SortState,
    // so the status page does not gain it either.
    if (die.noRecord)
        dies[rec] = kDieRecordsEnd;  // the list ends where the die's record should stand
    else
        std::copy_n(dies.begin() + rec, kDieRecordBytes, state.dieRecords[die.tagDie].begin());

    const std::pair<int, const std::vector<u8>*> pages[] = {{kSortBadTablePage, &bb},
                                                            {kSortMarkPage, &mark},
                                                            {kSortWholeInfoPage, &info},
                                                            {kSortDieInfoPage, &dies}};
    // Stops at the first failure; pages already programmed stay on the NAND.
    for (const auto& [logical, data] : pages) {
        const u16 at = PhysicalPage(drive, logical);
        if (!ProgramPage(drive, die.channel, die.bank, die.block, at, kSortEcc, *data, error)) return false;
        if (die.damaged) nand.MakeUncorrectable({die.channel, die.bank, die.block, at});
    }
    return WriteDieDetailPages(drive, die, error);
}

bool SortStatusPage(SimDrive& drive, u8 index, u8* out, size_t length) {
    if (index > 5) return false;
    // Cleared first, since gaps between die records must read as zero and the bitmap below is
    // built by ORing bits in.
    std::memset(out, 0, length);
    if (index == 0) return true;
    if (index == 1) {
        const SortState& state = drive.State<SortState>();
        int end = 0;
        for (const auto& [tag, record] : state.dieRecords) {
            const size_t at = static_cast<size_t>(tag) * kDieRecordBytes;
            // A record that does not fit whole is left out, but its tag still counts towards the
            // end of the list.
            if (at + kDieRecordBytes <= length) std::memcpy(out + at, record.data(), kDieRecordBytes);
            end = std::max(end, tag + 1);
        }
        const size_t at = static_cast<size_t>(end) * kDieRecordBytes;
        // The mark goes after the highest tag, not after the number of records: tags 0 and 2 put
        // it at 3 x 48 = 144 and leave bytes 48-95 zero. It is omitted when it would lie past the
        // buffer.
        if (at < length) out[at] = kDieRecordsEnd;
        return true;
    }
    // Pages 2-5 are four consecutive pieces of one bitmap, each `length` bytes long.
    const NandArray& nand = Nand(drive);
    const NandGeometry& g = nand.Geometry();
    // With a length of 4096, page 3 covers bitmap bytes 4096-8191. Block 1408 of channel 0, bank 5
    // is at 5 x 784 + 176 = 4096, so it sets bit 0 of that page's first byte.
    const size_t first = (index - 2u) * length;
    constexpr size_t kRegion = 784;
    // The blocks come from the NAND model, not from a die's factoryBad list, which shapes the
    // pages in its result block.
    for (u8 ch = 0; ch < std::min<u8>(g.channels, 4); ++ch)
        for (u8 bank = 0; bank < std::min<u8>(g.banks, 16); ++bank)
            for (u16 b : nand.BadBlocks(ch, bank)) {
                // Blocks from 6272 up would spill into the next die's region.
                if (b / 8u >= kRegion) continue;
                const size_t at = (16u * ch + bank) * kRegion + b / 8u;
                if (at >= first && at < first + length) out[at - first] |= static_cast<u8>(1u << (b % 8));
            }
    return true;
}

bool WritePreviousFirmware(SimDrive& drive, const SimPreviousFirmware& fw, std::string& error) {
    if (!InsideDrive(drive, fw.channel, fw.bank, fw.block, error)) return false;
    if (fw.block >= 4) return Fail(error, "a firmware lies in code blocks 0-3");
    if (fw.slot < 0 || fw.slot >= 128) return Fail(error, "no such code page");
    const u32 unit = Nand(drive).Geometry().UnitBytes();
    // The locator fields end at 4188, the furthest byte that either kind of firmware writes, so
    // this one check covers the pages built below.
    if (unit < kRdtDpdLocator + 4 || unit < kRdtDpdOffset + kDpdTiming + kTimingIoDelay + 8)
        return Fail(error, "pages too small for a firmware");
    const u16 found = PhysicalPage(drive, fw.slot);
    std::vector<u8> p(unit, 0);
    if (!fw.rdt) {
        std::memcpy(&p[kSysMarkAt], "ZVSSD", 5);
        PutIdentify(p, kSysIdentifyAt, fw);
        PutTiming(p, kSysTimingAt, fw.ioDelay);
        // A predictable fill: bytes run from 0x30 to 0x6F and repeat every 64, so byte 65 holds
        // 0x31.
        for (u32 i = 0; i < kSysParamBytes; ++i) p[kSysParamAt + i] = static_cast<u8>(0x30 + i % 64);
        if (!ProgramPage(drive, fw.channel, fw.bank, fw.block, found, kCodeEcc, p, error)) return false;
        if (fw.mpInfo) {
            std::vector<u8> mp(unit, 0);
            // The cast keeps the low byte, so the pattern repeats after 256 bytes: byte 1 and byte
            // 257 both hold 0xA1.
            for (u32 i = 0; i < 512; ++i) mp[i] = static_cast<u8>(0xA0 ^ i);
            if (!ProgramPage(drive, fw.channel, fw.bank, fw.block, PhysicalPage(drive, kMpInfoPage), kSortEcc,
                             mp, error))
                return false;
        }
        if (fw.eraseCounts)
            for (int k = 0; k < 2; ++k) {
                std::vector<u8> ec(unit, 0);
                // Each 32-bit word holds its own index plus 100 on the first page and 200 on the
                // second, so word 3 reads 103 and 203. The differing bases let a reader tell the
                // pages apart.
                for (u32 i = 0; i < unit; i += 4) Put32(ec, i, 100 * static_cast<u32>(k + 1) + i / 4);
                if (!ProgramPage(drive, fw.channel, fw.bank, fw.block,
                                 PhysicalPage(drive, kEraseCountPage + k), kSortEcc, ec, error))
                    return false;
            }
        return true;
    }
    // The RDT program's page names where its IDENTIFY data and its DPD block lie: pages after it in
    // the same block, each with a byte offset.
    std::memcpy(&p[kRdtMarkAt], "RDT_", 4);
    // Page 1 and offset 0x200 give 0x4200; the DPD locator below gives 0x8100 from page 2 and
    // offset 0x100. The page numbers count from the program's own page and must match the two
    // pages programmed after it.
    Put32(p, kRdtIdentifyLocator, 1u << kLocatorPageShift | kRdtIdentifyOffset);
    Put32(p, kRdtIdentifySize, 512);
    Put32(p, kRdtDpdLocator, 2u << kLocatorPageShift | kRdtDpdOffset);
    if (!ProgramPage(drive, fw.channel, fw.bank, fw.block, found, kCodeEcc, p, error)) return false;
    std::vector<u8> id(unit, 0);
    PutIdentify(id, kRdtIdentifyOffset, fw);
    // The page follows in physical order, found + 1, and does not go through the page map as the
    // slot did.
    if (!ProgramPage(drive, fw.channel, fw.bank, fw.block, static_cast<u16>(found + 1), kCodeEcc, id, error))
        return false;
    std::vector<u8> dpd(unit, 0);
    PutTiming(dpd, kRdtDpdOffset + kDpdTiming, fw.ioDelay);
    return ProgramPage(drive, fw.channel, fw.bank, fw.block, static_cast<u16>(found + 2), kCodeEcc, dpd,
                       error);
}

bool ApplySortStatement(SimDrive& drive, const std::string& word, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& keys, std::string& error) {
    // An absent key counts as success and leaves the field at its current value, which lets
    // callers chain these calls. The given maximum must fit the field's type, since the value is
    // cast to it.
    auto num = [&](const char* key, u64 max, auto& field) {
        auto it = keys.find(key);
        if (it == keys.end()) return true;
        u64 v = 0;
        if (!ParseNumber(it->second, max, v))
            return Fail(error, std::string(key) + " needs a number up to " + std::to_string(max));
        field = static_cast<std::remove_reference_t<decltype(field)>>(v);
        return true;
    };
    // Rejects keys the statement does not know, so a misspelt key fails instead of being ignored.
    auto only = [&](std::initializer_list<const char*> allowed) {
        for (const auto& entry : keys) {
            const std::string& key = entry.first;
            if (std::none_of(allowed.begin(), allowed.end(), [&key](const char* a) { return key == a; }))
                return Fail(error, "unknown key '" + key + "'");
        }
        return true;
    };
    SortState& state = drive.State<SortState>();
    if (word == "sortrun") {
        if (!args.empty()) return Fail(error, "sortrun takes key=value pairs only");
        if (!only({"result", "maxbbplane", "maxbbdie", "maxreadfail", "pgfail", "efail", "temp", "allbad",
                   "programbad", "erasebad", "mode", "delay0", "delay1", "status", "busy", "serial"}))
            return false;
        // Refers to the stored run, so keys not named on this line keep the values of earlier
        // "sortrun" lines.
        SimSortRun& r = state.run;
        // The program records the serial number the drive carries, unless the line names one.
        if (!drive.Config().serial.empty()) r.serial = drive.Config().serial;
        if (auto it = keys.find("serial"); it != keys.end()) {
            // The limit is the width of the serial field that PutRunDetail fills.
            if (it->second.size() > 48) return Fail(error, "serial takes at most 48 characters");
            r.serial = it->second;
        }
        u8 busy = 0;
        // Status and busy act on the drive at once and are not part of the recorded run.
        if (!num("status", 0xFF, Dies(drive).sortStatus) || !num("busy", 1, busy)) return false;
        // Replaces whatever job the controller had. With busy=0 or no busy key the current job is
        // left alone.
        if (busy) {
            ControllerState& c = drive.State<ControllerState>();
            c.job = {};
            c.job.active = true;
            c.job.forever = true;
        }
        // Stops at the first bad value; fields assigned before it keep their new values.
        return num("result", 0xFF, r.result) && num("maxbbplane", 0xFFFF, r.maxBadPerPlane) &&
               num("maxbbdie", 0xFFFF, r.maxBadPerDie) && num("maxreadfail", 0xFFFF, r.maxReadFail) &&
               num("pgfail", 0xFFFF, r.pgFailPerPlane) && num("efail", 0xFFFF, r.eraseFailPerPlane) &&
               num("temp", 0xFFFF, r.maxTemp) && num("allbad", 0xFFFF, r.allBadPerDrive) &&
               num("programbad", 0xFFFF, r.programBadPerDrive) &&
               num("erasebad", 0xFFFF, r.eraseBadPerDrive) && num("mode", 0xFF, r.runSortingMode) &&
               num("delay0", 0xFFFFFFFF, r.ioDelay[0]) && num("delay1", 0xFFFFFFFF, r.ioDelay[1]);
    }
    if (word == "sortdie") {
        if (!only({"ch", "bank", "block", "bad", "tbb", "ecc", "pf", "ef", "fbb", "tag", "result", "err"}))
            return false;
        // Needed even for a lost die, whose block must still be one the drive has.
        if (!keys.count("ch") || !keys.count("bank") || !keys.count("block"))
            return Fail(error, "sortdie needs ch=, bank= and block=");
        SimSortDie die;
        u64 tag = 0;
        if (!num("ch", 3, die.channel) || !num("bank", 15, die.bank) || !num("block", 0xFFFF, die.block) ||
            !num("tbb", 0xFFFFFFFF, die.tbb) || !num("ecc", 0xFFFFFFFF, die.ecc) ||
            !num("pf", 0xFFFFFFFF, die.pf) || !num("ef", 0xFFFFFFFF, die.ef) ||
            !num("fbb", 0xFFFFFFFF, die.fbb) || !num("result", 0xFF, die.testResult))
            return false;
        // Without the key tagDie stays -1 and TagDie picks the next free tag. The upper limit of
        // 126 is the same one TagDie applies.
        if (keys.count("tag")) {
            if (!num("tag", kMaxDieRecords - 2, tag)) return false;
            die.tagDie = static_cast<int>(tag);
        }
        if (auto it = keys.find("bad"); it != keys.end() && !ParseBadList(it->second, die.badBlocks))
            return Fail(error, "bad needs block:mask pairs, comma-separated");
        // Comes after ch= and bank= are read, because the error records take both from the die.
        if (auto it = keys.find("err"); it != keys.end() && !ParseErrorList(it->second, die))
            return Fail(error,
                        "err needs type:unit:planes triples (type 0-10, planes 1-15), comma-separated");
        // The ECC page of a die written from a station file: block k's worst error bits are k mod 21.
        die.eccBits.resize(Nand(drive).Geometry().blocks);
        for (size_t k = 0; k < die.eccBits.size(); ++k) die.eccBits[k] = static_cast<u8>(k % 21);
        // The words are plain switches: their order does not matter and repeating one changes
        // nothing.
        for (const std::string& w : args) {
            if (w == "lost")
                die.lost = true;
            else if (w == "damaged")
                die.damaged = true;
            else if (w == "nomark")
                die.unsignedMark = true;
            else if (w == "noend")
                die.noEnd = true;
            else if (w == "norecord")
                die.noRecord = true;
            else if (w == "onrun")
                die.onRun = true;
            else
                return Fail(error, "unknown sortdie word '" + w + "'");
        }
        // Either way the die takes the run settings as they are at this line.
        return die.onRun ? KeepSortDieForRun(drive, state.run, die, error)
                         : WriteSortDie(drive, state.run, die, error);
    }
    if (word == "prevfw") {
        if (args.size() != 1 || (args[0] != "sys" && args[0] != "rdt"))
            return Fail(error, "prevfw needs sys or rdt");
        if (!only({"ch", "bank", "block", "slot", "serial", "model"})) return false;
        SimPreviousFirmware fw;
        fw.rdt = args[0] == "rdt";
        // The slot stays at the first code page, 54, unless the line names another.
        if (!num("ch", 3, fw.channel) || !num("bank", 15, fw.bank) || !num("block", 3, fw.block) ||
            !num("slot", 127, fw.slot))
            return false;
        if (auto it = keys.find("serial"); it != keys.end()) {
            // This limit and the model's 40 below are the IDENTIFY field widths; PutIdentify would
            // cut longer text without an error.
            if (it->second.size() > 20) return Fail(error, "serial is longer than 20 characters");
            fw.serial = it->second;
        }
        if (auto it = keys.find("model"); it != keys.end()) {
            if (it->second.size() > 40) return Fail(error, "model is longer than 40 characters");
            fw.model = it->second;
        }
        return WritePreviousFirmware(drive, fw, error);
    }
    return Fail(error, "unknown statement '" + word + "'");
}

}  // namespace drivesim
