#include "KQLib/procedures/SortResults.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/PortRunContext.h"
#include "platform/Clock.h"

namespace {

constexpr u8 kSortEcc = 2;
// Mark page.
constexpr size_t kMarkTbb = 8, kMarkEcc = 12, kMarkPf = 16, kMarkEf = 20, kMarkFbb = 24;
constexpr size_t kMarkTagBank = 2628, kMarkTagChannel = 2629, kMarkTagDie = 2630;
// Whole-information page.
constexpr size_t kInfoRunTime = 8, kInfoSerial = 16, kInfoSerialBytes = 48;
constexpr size_t kInfoMaxBadPlane = 12, kInfoMaxBadDie = 14, kInfoMaxReadFail = 74, kInfoDieResults = 80;
constexpr size_t kInfoErrorBits0 = 144, kInfoErrorBits1 = 163, kInfoPgFail = 150, kInfoEraseFail = 152;
constexpr size_t kInfoMaxTemp = 160, kInfoAllBad = 168, kInfoProgramBad = 170, kInfoEraseBad = 172;
constexpr size_t kInfoTotalBlocks = 1540 + 69, kInfoSlcBlocks = 1540 + 110;
// Die-information page.
constexpr size_t kDieRecordBytes = 48;
constexpr size_t kMaxDieRecords = 128;
constexpr int kBinLevels = 10;

using Table = u16[4][16];

void LogTable(const Table& t) {
    for (int e = 0; e < 16; ++e)
        DebugLogPrint("CE[%d] %04X %04X %04X %04X\n", e, t[0][e], t[1][e], t[2][e], t[3][e]);
}

// The window copies the figures while the scan reads: they change under the port's figures lock.
void TakeWholeInfo(u8 port, std::span<const u8> info) {
    std::lock_guard lock(ShownFiguresMutex(port));
    PortRunContext& ctx = PortRun(port);
    SortThresholds& t = ctx.sortThresholds;
    t.maxBadPerPlane = DiePages::U16(info, kInfoMaxBadPlane);
    t.maxBadPerDie = DiePages::U16(info, kInfoMaxBadDie);
    t.maxReadFail = DiePages::U16(info, kInfoMaxReadFail);
    t.pgFailPerPlane = DiePages::U16(info, kInfoPgFail);
    t.eraseFailPerPlane = DiePages::U16(info, kInfoEraseFail);
    t.allBadPerDrive = DiePages::U16(info, kInfoAllBad);
    t.programBadPerDrive = DiePages::U16(info, kInfoProgramBad);
    t.eraseBadPerDrive = DiePages::U16(info, kInfoEraseBad);
    ctx.sortThresholdsRead = true;
    RdtSummary& s = ctx.rdt;
    s.errorBits[0] = DiePages::U8(info, kInfoErrorBits0);
    s.errorBits[1] = DiePages::U8(info, kInfoErrorBits1);
    const u16 total = DiePages::U16(info, kInfoTotalBlocks);
    s.slcBlocks = DiePages::U16(info, kInfoSlcBlocks);
    s.nslcBlocks = static_cast<u16>(total - s.slcBlocks);
    s.maxTemp = DiePages::U16(info, kInfoMaxTemp);
    _AP_Instance& rec = AP_Instance[port];
    rec.ucRdtThreshold[0] = s.errorBits[0];
    rec.ucRdtThreshold[1] = s.errorBits[1];
    rec.wMaxTemp = s.maxTemp;
}

void TakeMark(u8 port, std::span<const u8> mark) {
    std::lock_guard lock(ShownFiguresMutex(port));
    RdtSummary& s = PortRun(port).rdt;
    s.tbb = DiePages::U32(mark, kMarkTbb);
    s.ecc = DiePages::U32(mark, kMarkEcc);
    s.pf = DiePages::U32(mark, kMarkPf);
    s.ef = DiePages::U32(mark, kMarkEf);
    s.fbb = DiePages::U32(mark, kMarkFbb);
    _AP_Instance& rec = AP_Instance[port];
    rec.dwRdtTotalBad = s.tbb;
    rec.dwRdtEccFail = s.ecc;
    rec.dwRdtProgFail = s.pf;
    rec.dwRdtEraseFail = s.ef;
    rec.dwRdtFactoryBad = s.fbb;
}

// The whole-info page's per-die result bytes (DriveDieResult).
std::span<const u8> DieResultsOf(std::span<const u8> info) {
    return info.size() > kInfoDieResults ? info.subspan(kInfoDieResults) : std::span<const u8>{};
}

// The serial number the program recorded: up to its NUL, at most 48 characters.
std::string InfoSerial(std::span<const u8> info) {
    std::string out;
    for (size_t i = kInfoSerial; i < std::min(info.size(), kInfoSerial + kInfoSerialBytes) && info[i]; ++i)
        out += static_cast<char>(info[i]);
    return out;
}

std::string_view Unpadded(std::string_view s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool HasSortMark(std::span<const u8> mark) {
    return mark.size() >= 4 && std::memcmp(mark.data(), "SORT", 4) == 0;
}

enum class DieVerdict { Pass, Fail, NotThisRun };

// The advanced-threshold warnings shared by both kinds of drive.
bool Warn(bool on, u16 threshold, bool hit, const char* line) {
    if (!on || threshold == 0 || !hit) return false;
    DebugLogPrint("%s", line);
    return true;
}

u16 Clamp16(u32 v) {
    return static_cast<u16>(std::min<u32>(v, 0xFFFF));
}

// The record the mark page's die tag names on a die-info page (48-byte records up to the first one
// whose byte 0, 1 or 2 is 0xEE or whose byte 0 is 0xAA, at most 128, never past the page); nothing
// when the tag is past them or the record has no result (bit 7 of its first byte).
std::optional<std::span<const u8>> TaggedDieRecord(std::span<const u8> page, u8 tag) {
    size_t records = 0;
    while (records < kMaxDieRecords && (records + 1) * kDieRecordBytes <= page.size()) {
        const u8* r = page.data() + records * kDieRecordBytes;
        if (r[0] == 0xEE || r[1] == 0xEE || r[2] == 0xEE || r[0] == 0xAA) break;
        ++records;
    }
    if (tag >= records || !(page[tag * kDieRecordBytes] & 0x80)) return std::nullopt;
    return page.subspan(tag * kDieRecordBytes, kDieRecordBytes);
}

// A die record's bad blocks: its total at 8, its plane counts at 12, 14, 16 and 18.
BadBlockTally RecordTallyOf(std::span<const u8> r) {
    return RecordBadBlockTally(
        {DiePages::U16(r, 12), DiePages::U16(r, 14), DiePages::U16(r, 16), DiePages::U16(r, 18)},
        DiePages::U16(r, 8));
}

// Judges one die with a result block; sets warned when an advanced threshold is crossed.
DieVerdict JudgeDie(u8 port, DiePages& pages, u8 c, u8 e, u16 block, bool& warned,
                    const std::optional<SortRunWindow>& run) {
    platform::clock().SleepMs(50);
    const PageRead bbRead = pages.Read(c, e, block, kSortBadTableSlot, kSortEcc, true);
    const u16 bbPage = AP_FlashSet.wPageMap[kSortBadTableSlot];
    if (bbRead == PageRead::CommandFail) {
        DebugLogPrint("RDT BB Page read Command: fail. Block:%u\n", block);
        return DieVerdict::Fail;
    }
    if (bbRead != PageRead::Good) {
        if (bbRead == PageRead::StatusFail)
            DebugLogPrint("Read C:%d B:%d Page:%d Status Fail(SORTING BBTABLE_PAGE_NO) SN\n", c, e, bbPage);
        else
            DebugLogPrint("Read C:%d B:%d Page:%d Sts Command Fail(SORTING BBTABLE_PAGE_NO) SN\n", c, e,
                          bbPage);
        DebugLogPrint("Get BB table Fail !!\n");
        DebugLogPrint("This die Fail \n");
        return DieVerdict::Fail;
    }
    DebugLogPrint("Read C:%d B:%d Page:%d Success\n", c, e, bbPage);
    const u8 planes = std::min<u8>(AP_FlashSet.ucPlanes, 4);
    // A table without its signature, or with a count the die cannot have (or the page cannot
    // hold), is damaged: such a die cannot vouch for itself and fails.
    const std::optional<BadBlockTally> table = TableBadBlockTally(pages.Of(c), TableLunBlocks(), planes);
    if (!table) {
        DebugLogPrint("====== > BB num overflow Block\n");
        return DieVerdict::Fail;
    }
    const BadBlockTally& t = *table;
    DebugLogPrint("Read All BB, C:%d B:%d BLK:%d BaddieCount:%u, P0:%u P1:%u P2:%u P3:%u\n", c, e, block,
                  t.die, t.plane[0], t.plane[1], t.plane[2], t.plane[3]);

    if (pages.Read(c, e, block, kSortMarkSlot, kSortEcc, false) != PageRead::Good) {
        DebugLogPrint("RDT Mark Page read command: fail. Block:%u\n", block);
        return DieVerdict::Fail;
    }
    const std::span<const u8> mark = pages.Of(c);
    // Without its signature the page places nothing: its totals and tags are not this pair's.
    if (!HasSortMark(mark)) {
        DebugLogPrint("RDT Mark Page without SORT. Block:%u\n", block);
        return DieVerdict::Fail;
    }
    const u8 tagDie = DiePages::U8(mark, kMarkTagDie);
    TakeMark(port, mark);
    const RdtSummary& s = PortRun(port).rdt;
    DebugLogPrint("Mark page wRDTBadperDrive = %d \n", static_cast<u16>(s.tbb));

    if (pages.Read(c, e, block, kSortWholeInfoSlot, kSortEcc, false) != PageRead::Good) {
        DebugLogPrint("RDT WHOLE info Page read command: fail. Block:%u\n", block);
        return DieVerdict::Fail;
    }
    const std::span<const u8> info = pages.Of(c);
    if (!ResultBlockOfRun(DiePages::U32(info, kInfoRunTime), InfoSerial(info), run)) {
        DebugLogPrint("Block:%u is not the last run's (run time %u/400 s, serial \"%s\"): no result\n", block,
                      DiePages::U32(info, kInfoRunTime), InfoSerial(info).c_str());
        return DieVerdict::NotThisRun;
    }
    TakeWholeInfo(port, info);
    const SortThresholds& th = PortRun(port).sortThresholds;
    const bool bbb = th.allBadPerDrive != 0;
    DebugLogPrint(bbb ? "This disk (Port %d) is BBB \n" : "This disk (Port %d) is 1.x \n", port + 1);

    const std::optional<u8> dieResult = DriveDieResult(DieResultsOf(info), tagDie);
    if (!dieResult)
        DebugLogPrint("This die's tag %d is past the drive's result bytes: no result (BadTag)\n", tagDie);
    else if (*dieResult != 0)
        DebugLogPrint("This die RDT Test Fail(0x%X) \n", *dieResult);
    else
        DebugLogPrint("========== >ucTagDie = %d   RDT test Pass\n ", tagDie);

    // The die's record, for the counts it is judged by: what the table counts and what the record
    // says must agree.
    if (pages.Read(c, e, block, kSortDieInfoSlot, kSortEcc, true) != PageRead::Good) {
        DebugLogPrint("RDT Die info Page read command: fail. Block:%u\n", block);
        return DieVerdict::Fail;
    }
    const std::optional<std::span<const u8>> record = TaggedDieRecord(pages.Of(c), tagDie);
    // A die the program left no record for has no result: the drive does not pass on its table.
    if (!record) {
        DebugLogPrint("Die(%d) has no record: no result, the drive does not pass\n", tagDie);
        return DieVerdict::Fail;
    }
    const DieBadBlockCounts counts = JoinBadBlockCounts(
        record ? std::optional<BadBlockTally>(RecordTallyOf(*record)) : std::nullopt, table, s.tbb, planes);
    if (counts.disagree)
        DebugLogPrint("Die(%d) bad blocks: %s: the die fails\n", tagDie,
                      BadBlockDisagreement(counts).c_str());

    const _AP_RDT_Param& r = AP_RDT_Param;
    const bool adv = r.Advance_TH != 0;
    bool w = false;
    const DieJudgement judged =
        JudgeDieResult(record ? (*record)[26] : u8{0}, dieResult,
                       {th.maxBadPerPlane, th.maxBadPerDie, th.allBadPerDrive}, counts, planes);
    const DieLimitHits& hits = judged.hits;
    if (bbb) {
        if (hits.drive) DebugLogPrint("FailCount 3(AP_RDT_Param.wRDTBadperDrive = %d)\n", th.allBadPerDrive);
        w |= Warn(adv, r.Advance_PF, s.pf >= r.Advance_PF, "Advance_TH 1\n");
        w |= Warn(adv, r.Advance_ES, s.ef >= r.Advance_ES, "Advance_TH 2\n");
        w |= Warn(adv, r.Advance_BBDr, s.tbb >= r.Advance_BBDr, "Advance_TH 5\n");
        w |= Warn(adv, r.Advance_Thremal, s.maxTemp < r.Advance_Thremal, "Advance_TH 6\n");
        w |= Warn(adv, r.Advance_ECC, s.ecc >= r.Advance_ECC, "Advance_TH 7\n");
    } else {
        for (u8 p = 0; p < planes; ++p)
            if (hits.plane[p]) DebugLogPrint("FailCount 1\n");
        if (hits.die) DebugLogPrint("FailCount 2\n");
        w |= Warn(adv, r.Advance_PF, s.pf >= r.Advance_PF, "Advance_TH 1\n");
        w |= Warn(adv, r.Advance_ES, s.ef >= r.Advance_ES, "Advance_TH 2\n");
        for (u8 p = 0; p < planes; ++p)
            w |= Warn(adv, r.Advance_BBP, counts.plane[p] >= r.Advance_BBP, "Advance_TH 3\n");
        w |= Warn(adv, r.Advance_BBD, counts.die >= r.Advance_BBD, "Advance_TH 4\n");
        w |= Warn(adv, r.Advance_Thremal, s.maxTemp < r.Advance_Thremal, "Advance_TH 6\n");
        w |= Warn(adv, r.Advance_ECC, s.ecc >= r.Advance_ECC, "Advance_TH 7\n");
    }
    warned |= w;
    return judged.result != 0 ? DieVerdict::Fail : DieVerdict::Pass;
}

// Reads a page with its status poll and logs as the die-information reader does.
bool ReadInfoPage(DiePages& pages, u8 c, u8 e, u16 block, int slot, const char* commandFail,
                  const char* name) {
    const u16 page = AP_FlashSet.wPageMap[slot];
    switch (pages.Read(c, e, block, slot, kSortEcc, true)) {
        case PageRead::Good:
            DebugLogPrint("Read C:%d B:%d Page:%d Success\n", c, e, page);
            return true;
        case PageRead::CommandFail:
            DebugLogPrint("%s", commandFail);
            return false;
        case PageRead::StatusCommandFail:
            DebugLogPrint("Read C:%d B:%d Page:%d Sts Command Fail(%s\n", c, e, page, name);
            return false;
        case PageRead::StatusFail:
            DebugLogPrint("Read C:%d B:%d Page:%d Status Fail(%s\n", c, e, page, name);
            return false;
    }
    return false;
}

using DieSummaries = _DieSummary[4][16];

// One die's summary into out[c][e], its result judged as the scan judges it and its bad-block
// counts those it was judged by. A pair whose block has no "SORT" mark, or whose mark, whole-info,
// bad-block-table or die-info page cannot be read, keeps none: no bin (a failed die in the bins),
// as the scan fails the drive for it.
void ReadDieSummary(DiePages& pages, u8 c, u8 e, u16 block, DieSummaries& out) {
    DebugLogPrint("Read C:%d B:%d Page:%d \n", c, e, AP_FlashSet.wPageMap[kSortMarkSlot]);
    if (!ReadInfoPage(pages, c, e, block, kSortMarkSlot, "Read command fail (01)\n", "SORTING_MARK_PAGE_NO"))
        return;
    const std::span<const u8> mark = pages.Of(c);
    // A block without its signature was never finished, or is left from an older run: its tags and
    // records are not this pair's result, and the die keeps none (a failed die in the bins).
    if (!HasSortMark(mark)) {
        DebugLogPrint("[SORT]######## - This Die not find Mark page \n");
        return;
    }
    const u8 tagCh = DiePages::U8(mark, kMarkTagChannel), tagBk = DiePages::U8(mark, kMarkTagBank);
    const u8 tagDie = DiePages::U8(mark, kMarkTagDie);
    const u32 driveTotal = DiePages::U32(mark, kMarkTbb);
    DebugLogPrint("ucTagCH %d,  ucTagBK %d,  ucTagDie %d   \n", tagCh, tagBk, tagDie);
    // The drive's limits and its result byte for the die: the die is judged as the scan judges it.
    if (!ReadInfoPage(pages, c, e, block, kSortWholeInfoSlot, "Read command fail (03)\n",
                      "SORTING_WHOLE_INFO_PAGE_NO"))
        return;
    const std::span<const u8> info = pages.Of(c);
    const DieBadBlockLimits limits = {DiePages::U16(info, kInfoMaxBadPlane),
                                      DiePages::U16(info, kInfoMaxBadDie), DiePages::U16(info, kInfoAllBad)};
    const std::optional<u8> driveResult = DriveDieResult(DieResultsOf(info), tagDie);
    // The bad blocks the scan counts.
    const u8 planes = std::min<u8>(AP_FlashSet.ucPlanes, 4);
    if (!ReadInfoPage(pages, c, e, block, kSortBadTableSlot, "Read command fail (04)\n",
                      "SORTING_BBTABLE_PAGE_NO"))
        return;
    const std::optional<BadBlockTally> table = TableBadBlockTally(pages.Of(c), TableLunBlocks(), planes);
    if (!table) {
        DebugLogPrint("Get BB table Fail !!\n");
        return;
    }
    DebugLogPrint("Read C:%d B:%d Page:%d\n", c, e, AP_FlashSet.wPageMap[kSortDieInfoSlot]);
    if (!ReadInfoPage(pages, c, e, block, kSortDieInfoSlot, "Read command fail (02)\n",
                      "SORTING_DIE_INFO_PAGE_NO"))
        return;
    const std::span<const u8> page = pages.Of(c);
    DumpRawFile("SORTING_DIE_INFO_PAGE_NO.raw", page.data(), page.size());
    const std::optional<std::span<const u8>> found = TaggedDieRecord(page, tagDie);
    if (!found) {
        DebugLogPrint("Get Die BB info fail !\n");
        return;
    }
    const std::span<const u8> r = *found;
    const DieBadBlockCounts counts = JoinBadBlockCounts(RecordTallyOf(r), table, driveTotal, planes);
    _DieSummary& d = out[c][e];
    d.ucTagCH = tagCh;
    d.ucTagBK = tagBk;
    d.ucTagDie = tagDie;
    d.wBadBlockCount = Clamp16(counts.die);
    d.wPlane0BBs = Clamp16(counts.plane[0]);
    d.wPlane1BBs = Clamp16(counts.plane[1]);
    d.wPlane2BBs = Clamp16(counts.plane[2]);
    d.wPlane3BBs = Clamp16(counts.plane[3]);
    d.wEccFailNum = DiePages::U16(r, 20);
    d.wProgramFailNum = DiePages::U16(r, 22);
    d.wEraseFailNum = DiePages::U16(r, 24);
    d.wFactoryBadNum = DiePages::U16(r, 27);
    const u8 own = r[26];
    d.bResult = JudgeDieResult(own, driveResult, limits, counts, planes).result;
    DebugLogPrint("bResult %d \n", d.bResult);
    if (counts.disagree)
        DebugLogPrint("Die(%d) bad blocks: %s: the die fails\n", tagDie,
                      BadBlockDisagreement(counts).c_str());
    if (d.bResult != own)
        DebugLogPrint("Die(%d) judged 0x%02X: record 0x%02X, drive's result byte and bad-block counts\n",
                      tagDie, d.bResult, own);
    DebugLogPrint("wBadBlockCount %d \n", d.wBadBlockCount);
    DebugLogPrint("wEccFailNum %d \n", d.wEccFailNum);
    DebugLogPrint("wProgramFailNum %d \n", d.wProgramFailNum);
    DebugLogPrint("wEraseFailNum %d \n", d.wEraseFailNum);
    DebugLogPrint("wFactoryBadNum %d \n", d.wFactoryBadNum);
    DebugLogPrint("wPlane0BBs %d \n", d.wPlane0BBs);
    DebugLogPrint("wPlane1BBs %d \n", d.wPlane1BBs);
    DebugLogPrint("wPlane2BBs %d \n", d.wPlane2BBs);
    DebugLogPrint("wPlane3BBs %d \n", d.wPlane3BBs);
}

// Asks the controller for the port's result blocks; false, rows cleared, when the command fails.
bool ScanRows(u8 port, Table& rows) {
    std::memset(rows, 0, sizeof rows);
    u8 reply[512] = {};  // one sector: the 128-byte table and what follows it
    if (!VA_GDP_ScanRsltBlk(port, reply)) {
        DebugLogPrint("[%d] Scan result block command fail\n", port + 1);
        return false;
    }
    for (int c = 0; c < 4; ++c)
        for (int e = 0; e < 16; ++e) {
            const u8* w = reply + 2 * (c * 16 + e);
            rows[c][e] = static_cast<u16>(w[0] | w[1] << 8);
        }
    return true;
}

// Every die of the CE map with a result block, into out (entries stay as the caller set them
// where a die gives no information).
void ReadDieSummaries(u8 port, const Table& rows, DieSummaries& out) {
    DebugLogPrint(" Delay 150\n");
    platform::clock().SleepMs(500);
    DiePages pages(port);
    for (u8 e = 0; e < DieChipEnables(); ++e)
        for (u8 c = 0; c < DieChannels(); ++c)
            if (DieInCeMap(c, e) && rows[c][e] != 0) ReadDieSummary(pages, c, e, rows[c][e], out);
}

struct DiePlace {
    u8 channel;
    u8 ce;
};

// The dies of the CE map in visiting order, at their physical channel and chip enable, or at their
// user-interface channel (map bits 0-1) and bank (bits 2-4), a die of a further LUN (bits 5-6 not
// 0) after the highest bank seen so far.
std::vector<DiePlace> ResultDiePlaces(bool uiPlaces) {
    std::vector<DiePlace> out;
    int highest = 0;
    for (u8 c = 0; c < DieChannels(); ++c)
        for (u8 e = 0; e < DieChipEnables(); ++e) {
            if (!DieInCeMap(c, e)) continue;
            if (!uiPlaces) {
                out.push_back({c, e});
                continue;
            }
            const u8 v = AP_INIState.ucCEMap[e * 4 + c];
            const int bank = (v >> 2) & 7, die = (v >> 5) & 3;
            const int place = die ? bank + highest + 1 : bank;
            highest = std::max(highest, bank);
            if (place < 16) out.push_back({static_cast<u8>(v & 3), static_cast<u8>(place)});
        }
    return out;
}

}  // namespace

BadBlockTally RecordBadBlockTally(const std::array<u32, 4>& planes, u32 total) {
    const u32 sum = planes[0] + planes[1] + planes[2] + planes[3];
    return {planes, std::max(total, sum)};
}

std::optional<BadBlockTally> TableBadBlockTally(std::span<const u8> page, u32 lunBlocks, u8 planes) {
    if (page.size() < 4 || page[0] != 'B' || page[1] != 'B') return std::nullopt;
    const u32 n = DiePages::U16(page, 2);
    if (n + 1 > lunBlocks || 4 * (size_t{n} + 1) > page.size()) return std::nullopt;
    BadBlockTally t;
    for (u32 i = 1; i <= n; ++i) {
        const u8 mask = page[4 * i + 2];
        for (u8 p = 0; p < std::min<u8>(planes, 4); ++p)
            if (mask >> p & 1) ++t.plane[p];
    }
    t.die = t.plane[0] + t.plane[1] + t.plane[2] + t.plane[3];
    return t;
}

u32 TableLunBlocks() {
    return AP_FlashSet.wBlocks / std::max<u32>(AP_Flash.ucLun, 1);
}

DieBadBlockCounts JoinBadBlockCounts(const std::optional<BadBlockTally>& record,
                                     const std::optional<BadBlockTally>& table, u32 driveTotal,
                                     u8 /*planes*/) {
    DieBadBlockCounts k;
    k.driveTotal = driveTotal;
    k.record = record.value_or(BadBlockTally{});
    k.table = table.value_or(BadBlockTally{});
    for (size_t p = 0; p < 4; ++p) k.plane[p] = std::max(k.record.plane[p], k.table.plane[p]);
    k.die = std::max(k.record.die, k.table.die);
    // Every plane the record can name is compared, not only the flash type's: a record that counts
    // bad blocks on a plane the flash lacks disagrees with a table that can hold none there.
    if (record && table)
        for (size_t p = 0; p < 4 && !k.disagree; ++p)
            if (record->plane[p] != table->plane[p]) {
                k.disagree = true;
                k.disagreeingPlane = static_cast<int>(p);
            }
    return k;
}

std::string BadBlockDisagreement(const DieBadBlockCounts& k) {
    if (!k.disagree) return {};
    if (k.record.die != k.table.die)
        return StrFormat("record %u, table %u bad blocks", k.record.die, k.table.die);
    const auto p = static_cast<size_t>(k.disagreeingPlane);
    return StrFormat("plane %zu: record %u, table %u bad blocks", p, k.record.plane[p], k.table.plane[p]);
}

DieLimitHits DieBadBlockLimitHits(const DieBadBlockLimits& l, const DieBadBlockCounts& k, u8 planes) {
    DieLimitHits h;
    // Each count is compared whole with its limit, the limit widened to the count's type: a drive
    // total of 65,536 bad blocks is over a by-drive limit of 100, never the 0 of its low 16 bits.
    if (l.perDrive != 0) {
        h.drive = k.driveTotal >= u32{l.perDrive};
        return h;
    }
    for (size_t p = 0; p < std::min<size_t>(planes, 4); ++p) h.plane[p] = k.plane[p] >= u32{l.perPlane};
    h.die = k.die >= u32{l.perDie};
    return h;
}

DieJudgement JudgeDieResult(u8 own, std::optional<u8> driveResult, const DieBadBlockLimits& limits,
                            const DieBadBlockCounts& counts, u8 planes) {
    DieJudgement j;
    j.hits = DieBadBlockLimitHits(limits, counts, planes);
    j.counts = counts;
    j.noResultByte = !driveResult.has_value();
    const bool badBlocks = j.hits.Any() || counts.disagree;
    j.result = static_cast<u8>(own | driveResult.value_or(kNoDieResultByte) |
                               (badBlocks ? kDieBadBlocksOverSpec : 0));
    return j;
}

std::optional<u8> DriveDieResult(std::span<const u8> dieResults, size_t ordinal) {
    if (ordinal < std::min(dieResults.size(), kDriveDieResults)) return dieResults[ordinal];
    return std::nullopt;
}

bool ScanResultBlocks(u8 port) {
    return ScanRows(port, AP_RDT_Param.wRsltBlk[port]);
}

bool ResultBlockOfRun(u32 runTicks, std::string_view blockSerial, const std::optional<SortRunWindow>& run) {
    if (!run) return true;
    // 1/400 s to milliseconds, whole: 2.5 ms a tick.
    if (u64{runTicks} * 5 / 2 > run->sinceStartMs) return false;
    const std::string_view own = Unpadded(run->serial);
    return own.empty() || Unpadded(blockSerial) == own;
}

u8 fn_GetEasySortResult(u8 port, const SortProgress& progress, const std::optional<SortRunWindow>& run) {
    if (port >= kMaxPorts) return kSortVerdictNoResult;
    DebugLogPrint("[%d] fn GetEasySortResult\n", port + 1);
    // The rewrite program asks which program runs first: the RDT program keeps its results under
    // the dies' user-interface places.
    bool uiPlaces = false;
    if (CurrentProgramVariant() == ProgramVariant::Rewrite) {
        if (IsRDTMode(port) == kModeYes) {
            uiPlaces = true;
        } else if (VP_IsGDPMode(port) != kModeYes) {
            DebugLogPrint("return 3\n");
            return kSortVerdictNoResult;
        }
    }
    ScanResultBlocks(port);
    if (progress) progress(30);
    platform::clock().SleepMs(150);
    const Table& rows = AP_RDT_Param.wRsltBlk[port];
    LogTable(rows);

    const std::vector<DiePlace> dies = ResultDiePlaces(uiPlaces);
    int withBlock = 0;
    bool lost = false;
    for (const DiePlace& d : dies) {
        if (rows[d.channel][d.ce] == 0) {
            lost = true;
            if (uiPlaces)
                DebugLogPrint("[%d] bCh %d bBank %d Resultless   wRsltBlk[%d][%d]=%x \n", port + 1, d.channel,
                              d.ce, d.channel, d.ce, rows[d.channel][d.ce]);
            else
                DebugLogPrint("[%d] Resultless   wRsltBlk[%d][%d]=%x \n", port + 1, d.channel, d.ce,
                              rows[d.channel][d.ce]);
            continue;
        }
        ++withBlock;
        DebugLogPrint(" wRsltBlk[%d][%d]=%x \n", d.channel, d.ce, rows[d.channel][d.ce]);
    }
    DebugLogPrint(
        "[%d] =======================================================================Result blockCount  %d\n",
        port + 1, withBlock);
    if (withBlock == 0) {
        DebugLogPrint("return 3\n");
        return kSortVerdictNoResult;
    }

    DiePages pages(port);
    bool failed = false, warned = false;
    int ofRun = 0;
    for (const DiePlace& d : dies) {
        const u16 block = rows[d.channel][d.ce];
        if (block == 0) continue;
        const DieVerdict v = JudgeDie(port, pages, d.channel, d.ce, block, warned, run);
        if (v == DieVerdict::NotThisRun) {
            lost = true;
            continue;
        }
        ++ofRun;
        if (v == DieVerdict::Fail) failed = true;
    }
    if (progress) progress(100);
    if (ofRun == 0) {
        DebugLogPrint("[%d] no result block is the last run's: return 3\n", port + 1);
        return kSortVerdictNoResult;
    }
    if (failed) {
        DebugLogPrint("return 1\n");
        return kSortVerdictFail;
    }
    if (lost) return kSortVerdictLost;
    if (AP_RDT_Param.Advance_TH && warned) return kSortVerdictWarning;
    DebugLogPrint("return 0\n");
    return kSortVerdictPass;
}

int ReadPortDieInfo(u8 port) {
    if (port >= kMaxPorts) return 1;
    std::memset(AP_Instance[port].DieSummary, 0xFF, sizeof AP_Instance[port].DieSummary);
    ScanResultBlocks(port);
    ReadDieSummaries(port, AP_RDT_Param.wRsltBlk[port], AP_Instance[port].DieSummary);
    return 1;
}

int BinLevelPass(u8 t, u16 level, u16 p0, u16 p1, u16 p2, u16 p3) {
    const _AP_RDT_Param& r = AP_RDT_Param;
    DebugLogPrint(
        "bBinClassBy(%d),Class_Type(%d),Level_Value(%d),wPlane0(%d),wPlane1(%d),wPlane2(%d),wPlane3(%d) \n",
        r.bBinClassBy, t, level, p0, p1, p2, p3);
    if (t == 0) return 0;
    const u8 planes = AP_FlashSet.ucPlanes;
    if (r.bBinClassBy == 0) {
        if (t == 1) {
            if (planes == 2) return p0 < level && p1 < level;
            if (planes == 4) return p0 < level && p1 < level && p2 < level && p3 < level;
            return 0;
        }
        if (t == 2) {
            const u32 p02 = u32{p0} + p2, p13 = u32{p1} + p3;
            DebugLogPrint("==========================   wPlane02(%d), wPlane13(%d)\n", p02, p13);
            return p02 < level && p13 < level;
        }
        return 0;
    }
    const u32 s = u32{p0} + p1 + p2 + p3;
    const u16 maxPlane = r.MaxPlane;
    if (maxPlane == 0) return s < level;
    if (planes == 2) return p0 < maxPlane && p1 < maxPlane && s < level;
    if (planes == 4) return p0 < maxPlane && p1 < maxPlane && p2 < maxPlane && p3 < maxPlane && s < level;
    return 0;
}

u8 GetDieBinClass(u8 port, u8 channel, u8 ce) {
    if (port >= kMaxPorts || channel >= 4 || ce >= 16) return kBinClassFailedDie;
    return DieBinClass(AP_Instance[port].DieSummary[channel][ce]);
}

u8 DieBinClass(const _DieSummary& d) {
    if (d.bResult != 0) {
        DebugLogPrint("This die test result fail (%d)\n", d.bResult);
        return kBinClassFailedDie;
    }
    const _AP_RDT_Param& r = AP_RDT_Param;
    const u8 types[kBinLevels] = {r.Bin1ClassType, r.Bin2ClassType, r.Bin3ClassType, r.Bin4ClassType,
                                  r.Bin5ClassType, r.Bin6ClassType, r.Bin7ClassType, r.Bin8ClassType,
                                  r.Bin9ClassType, r.Bin10ClassType};
    const u16 levels[kBinLevels] = {r.Level1_Value, r.Level2_Value, r.Level3_Value, r.Level4_Value,
                                    r.Level5_Value, r.Level6_Value, r.Level7_Value, r.Level8_Value,
                                    r.Level9_Value, r.Level10_Value};
    for (int k = 0; k < kBinLevels; ++k)
        if (BinLevelPass(types[k], levels[k], d.wPlane0BBs, d.wPlane1BBs, d.wPlane2BBs, d.wPlane3BBs))
            return static_cast<u8>(k + 1);
    return 0;
}

int fn_Sorting_BinClass(u8 port, std::span<u8, 4> out) {
    if (port >= kMaxPorts) return 1;
    // The port's own summary, not the shared one: the bin viewer may be reading that.
    Table rows;
    DieSummaries dies;
    std::memset(dies, 0xFF, sizeof dies);
    ScanRows(port, rows);
    ReadDieSummaries(port, rows, dies);
    u8 total[4] = {};
    for (u8 c = 0; c < DieChannels(); ++c)
        for (u8 e = 0; e < DieChipEnables(); ++e) {
            const _DieSummary& d = dies[c][e];
            DebugLogPrint("CH[%d] BK[%d] - P0[%d],P1[%d],P2[%d],P3[%d]\n", c, e, d.wPlane0BBs, d.wPlane1BBs,
                          d.wPlane2BBs, d.wPlane3BBs);
            const u8 cls = DieBinClass(d);
            DebugLogPrint("BinClass[%d][%d] = %d \n", c, e, cls);
            total[c] = std::max(total[c], cls);
        }
    for (int c = 0; c < 4; ++c) DebugLogPrint("TotalBinClass[%d] = %d\n", c, total[c]);
    for (u8 k = 0; k < DieChannels(); ++k) {
        const u8 at = AP_INIState.FwChannelSet[k];
        // The channel order comes from the settings file: a value past the four channels has no entry.
        if (at < out.size()) out[at] = total[k];
    }
    return 1;
}

std::string SortingRecordedSerial(u8 port) {
    if (port >= kMaxPorts) return {};
    Table rows;
    if (!ScanRows(port, rows)) return {};
    DiePages pages(port);
    for (u8 e = 0; e < DieChipEnables(); ++e)
        for (u8 c = 0; c < DieChannels(); ++c) {
            const u16 block = rows[c][e];
            if (!DieInCeMap(c, e) || block == 0) continue;
            // A block without the mark was never finished, or is left from an older run.
            if (!ReadInfoPage(pages, c, e, block, kSortMarkSlot, "Read command fail (01)\n",
                              "SORTING_MARK_PAGE_NO") ||
                !HasSortMark(pages.Of(c)))
                continue;
            if (!ReadInfoPage(pages, c, e, block, kSortWholeInfoSlot, "Read command fail (03)\n",
                              "SORTING_WHOLE_INFO_PAGE_NO"))
                continue;
            const std::string serial(Unpadded(InfoSerial(pages.Of(c))));
            if (!serial.empty()) return serial;
        }
    return {};
}
