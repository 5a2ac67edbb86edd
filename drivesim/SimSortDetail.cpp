/*
 * Fills the detail parts of a die's sorting result block. The Put functions patch page buffers
 * that WriteSortDie has zeroed and partly filled, and they rely on its page-size check instead of
 * making their own. WriteDieDetailPages then builds and programs further pages itself, using the
 * same two page counts that PutMarkDetail announces, so the mark page agrees with what the block
 * holds. It stops at the first page that fails and leaves the earlier ones programmed.
 */
#include "drivesim/SimSortDetail.h"

#include <algorithm>
#include <cstring>

#include "KQLib/records/ByteOrder.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimSortResults.h"

namespace drivesim {

namespace {

// Whole-information page.
constexpr u32 kInfoRunTime = 8, kInfoSerial = 16, kInfoSerialBytes = 48, kInfoVersion = 64;
constexpr u32 kInfoVersionEnd = 0xAA, kInfoOpenCard = 162, kInfoRetry = 164;
constexpr u32 kInfoSfr = 1280, kInfoSetting = 1540, kInfoTexts = 4608;
// Mark page: the page index, entry 0 the error pages, entry 1 the factory-bad-block pages.
constexpr u32 kMarkErrorPages = 2590, kMarkFactoryPages = 2594;
// Result-block pages.
constexpr int kErrorFirstPage = 3, kErrorPagesMax = 4, kFactoryFirstPage = 7, kFactoryPagesMax = 8;
constexpr int kEccInfoPage = 17, kEndPage = 19;
// A region has one bit per block, so 784 bytes cover blocks 0 to 6271.
constexpr u32 kErrorRecordBytes = 16, kRegionBytes = 784;
constexpr u8 kListEnd = 0xAA;

// Neither this nor Put32 checks bounds: the offset plus the width must lie inside the page.
void Put16(std::vector<u8>& p, u32 at, u16 v) {
    PutLe16(p.data() + at, v);
}
void Put32(std::vector<u8>& p, u32 at, u32 v) {
    PutLe32(p.data() + at, v);
}
// Stops at the shorter of text and width and writes no padding or terminator, so the rest of the
// field keeps the zeros of the fresh page.
void PutChars(std::vector<u8>& p, u32 at, const std::string& text, u32 width) {
    for (u32 i = 0; i < width && i < text.size(); ++i) p[at + i] = static_cast<u8>(text[i]);
}

// The + 1 makes room for the end record. With 16384-byte pages, 1023 errors still fit one page
// (1024 x 16 = 16384) and 1024 errors need two.
u32 ErrorPageCount(const SimSortDie& die, u32 unit) {
    const u32 bytes = static_cast<u32>(die.errors.size() + 1) * kErrorRecordBytes;
    return std::min<u32>((bytes + unit - 1) / unit, kErrorPagesMax);
}

// Counts pages from region 0 up to the end of this die's region, not just those the region
// touches. Channel 1, bank 2 ends at 19 x 784 = 14896, one page of 16384 bytes; channel 3, bank 15
// ends at 50176, four pages.
u32 FactoryPageCount(const SimSortDie& die, u32 unit) {
    const u32 end = (16u * die.channel + die.bank + 1) * kRegionBytes;
    return std::min<u32>((end + unit - 1) / unit, kFactoryPagesMax);
}

bool Program(SimDrive& drive, const SimSortDie& die, int logical, const std::vector<u8>& data,
             std::string& error) {
    // Callers use logical page numbers; the drive's page map turns them into the physical page to
    // program.
    const u16 page = drive.State<ControllerState>().loaderPageMap[static_cast<size_t>(logical)];
    const NandResult r = Nand(drive).Program({die.channel, die.bank, die.block, page}, kSortEcc, 0,
                                             data.data(), static_cast<u32>(data.size()));
    if (r != NandResult::Ok) {
        error = "result page " + std::to_string(logical) + " cannot be programmed";
        return false;
    }
    if (die.damaged) Nand(drive).MakeUncorrectable({die.channel, die.bank, die.block, page});
    return true;
}

}  // namespace

void PutRunDetail(std::vector<u8>& info, const SimSortRun& run) {
    Put32(info, kInfoRunTime, run.runTime);
    PutChars(info, kInfoSerial, run.serial, kInfoSerialBytes);
    PutChars(info, kInfoVersion, run.version, 9);
    // The end byte follows the text directly: "RV0102" fills bytes 64-69 and 0xAA goes to 70.
    // Shorter or longer versions get no end byte.
    if (run.version.size() >= 6 && run.version.size() <= 9)
        info[kInfoVersion + static_cast<u32>(run.version.size())] = kInfoVersionEnd;
    info[kInfoOpenCard] = run.openCardTemp;
    info[kInfoRetry] = run.retryIndex;
    // At most ten entries of three bytes each: a signed byte, then a 16-bit value. An entry of -2
    // and 0x00FF is stored as FE FF 00.
    for (size_t i = 0; i < run.sfr.size() && i < 10; ++i) {
        const u32 at = kInfoSfr + 3 * static_cast<u32>(i);
        info[at] = static_cast<u8>(run.sfr[i].first);
        Put16(info, at + 1, run.sfr[i].second);
    }
    info[kInfoSetting + 9] = 1;   // factory-bad scan on
    info[kInfoSetting + 66] = 1;  // NAND test loop on
    Put16(info, kInfoSetting + 101, 1);
    Put16(info, kInfoSetting + 108, 2);
    Put16(info, kInfoSetting + 136, 3);
    Put16(info, kInfoSetting + 115, 1200);
    Put16(info, kInfoSetting + 119, 3500);
    info[kInfoSetting + 144] = 2;
    PutChars(info, kInfoTexts + 48, run.toolVersion, 10);
    PutChars(info, kInfoTexts + 64, run.diagVersion, 8);
    PutChars(info, kInfoTexts + 80, run.versionText, 16);
}

void PutMarkDetail(std::vector<u8>& mark, const SimSortDie& die, u32 unitBytes) {
    Put16(mark, kMarkErrorPages, static_cast<u16>(ErrorPageCount(die, unitBytes)));
    Put16(mark, kMarkFactoryPages, static_cast<u16>(FactoryPageCount(die, unitBytes)));
}

void PutDieDetail(std::vector<u8>& dies, u32 at, const SimSortDie& die) {
    // ORed in because WriteSortDie has already set the valid bit 0x80 in this byte. Channel 1,
    // bank 3 gives 0x80 | 0x10 | 0x03 = 0x93.
    dies[at] = static_cast<u8>(dies[at] | (die.channel & 7) << 4 | (die.bank & 0x0F));
    for (u32 i = 0; i < 7; ++i) dies[at + 1 + i] = die.flashId[i];
    dies[at + 32] = die.tEraseSlc;
    dies[at + 33] = die.tErase;
    Put16(dies, at + 34, die.tProgSlc);
    Put16(dies, at + 36, die.tReadSlc);
    Put16(dies, at + 38, die.tProg);
    Put16(dies, at + 40, die.tRead);
}

bool WriteDieDetailPages(SimDrive& drive, const SimSortDie& die, std::string& error) {
    const u32 unit = Nand(drive).Geometry().UnitBytes();
    // Error records end to end over the error pages, ended by a record starting 0xAA.
    const u32 errorPages = ErrorPageCount(die, unit);
    std::vector<u8> errors(errorPages * unit, 0);
    // One record slot is held back for the end mark, so errors beyond the page limit are dropped
    // and the list still ends properly. Four pages of 16384 bytes have 4096 slots and keep 4095
    // errors.
    const size_t kept = std::min<size_t>(die.errors.size(), errors.size() / kErrorRecordBytes - 1);
    for (size_t i = 0; i < kept; ++i) {
        const SimErrorRecord& e = die.errors[i];
        const u32 at = static_cast<u32>(i) * kErrorRecordBytes;
        errors[at] = static_cast<u8>((e.ce & 0x0F) | (e.channel & 7) << 4);
        // Planes go in the low nibble and the type in the high one: type 3 on plane 0 gives 0x31.
        errors[at + 1] = static_cast<u8>((e.planes & 0x0F) | (e.type & 0x0F) << 4);
        Put16(errors, at + 2, e.page);
        Put16(errors, at + 4, e.unit);
        errors[at + 6] = e.errorBits;
        errors[at + 7] = static_cast<u8>((e.action & 0x0F) | (e.slc ? 0x80 : 0));
        errors[at + 8] = e.readLoop;
        errors[at + 9] = e.thermal;
        Put16(errors, at + 10, e.errorLoop);
        Put32(errors, at + 12, e.time);
    }
    errors[kept * kErrorRecordBytes] = kListEnd;
    for (u32 p = 0; p < errorPages; ++p) {
        const std::vector<u8> page(errors.begin() + p * unit, errors.begin() + (p + 1) * unit);
        if (!Program(drive, die, kErrorFirstPage + static_cast<int>(p), page, error)) return false;
    }
    // The factory-bad-block bitmap: this die's region, bit b % 8 of byte b / 8 for block b.
    const u32 factoryPages = FactoryPageCount(die, unit);
    std::vector<u8> bitmap(factoryPages * unit, 0);
    // Other dies' regions on these pages stay zero. Block 19 sets bit 3 of byte 2 in the region;
    // blocks from 6272 up are skipped, as they would fall into the next die's region.
    const u32 region = (16u * die.channel + die.bank) * kRegionBytes;
    for (u16 b : die.factoryBad)
        if (b / 8u < kRegionBytes) bitmap[region + b / 8u] |= static_cast<u8>(1u << (b % 8));
    for (u32 p = 0; p < factoryPages; ++p) {
        const std::vector<u8> page(bitmap.begin() + p * unit, bitmap.begin() + (p + 1) * unit);
        if (!Program(drive, die, kFactoryFirstPage + static_cast<int>(p), page, error)) return false;
    }
    std::vector<u8> ecc(unit, 0);
    std::memcpy(ecc.data(), "SORT_ECC", 8);
    ecc[8] = die.bank;
    ecc[9] = die.channel;
    // Per-block values start at byte 16, one byte each from block 0; those that do not fit the
    // page are left out.
    for (size_t i = 0; i < die.eccBits.size() && 16 + i < unit; ++i) ecc[16 + i] = die.eccBits[i];
    if (!Program(drive, die, kEccInfoPage, ecc, error)) return false;
    if (die.noEnd) return true;  // a block the program never finished
    std::vector<u8> end(unit, 0);
    std::memcpy(end.data(), "SORT", 4);
    return Program(drive, die, kEndPage, end, error);
}

}  // namespace drivesim
