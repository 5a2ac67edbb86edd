#include "KQLib/procedures/SortResults.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/LoaderCopyCheck.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/records/SortStatusTable.h"
#include "platform/Clock.h"

namespace {

constexpr u8 kSortEcc = 2;
// Mark page.
constexpr size_t kMarkTbb = 8, kMarkEcc = 12, kMarkPf = 16, kMarkEf = 20, kMarkFbb = 24;
constexpr size_t kMarkTagBank = 2628, kMarkTagChannel = 2629, kMarkTagDie = 2630;
// Whole-information page.
constexpr size_t kInfoSerial = 16, kInfoSerialBytes = 48;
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
    s.driveResult |= static_cast<u8>(DriveResultOf(info) | SortRunResultFlags(port));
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

// A read starts from no figures: a verdict never shows those of a block an earlier read took.
void ClearShownFigures(u8 port) {
    std::lock_guard lock(ShownFiguresMutex(port));
    PortRun(port).rdt = RdtSummary{};
    _AP_Instance& rec = AP_Instance[port];
    rec.dwRdtTotalBad = rec.dwRdtEccFail = rec.dwRdtProgFail = rec.dwRdtEraseFail = rec.dwRdtFactoryBad = 0;
    rec.ucRdtThreshold[0] = rec.ucRdtThreshold[1] = 0;
    rec.wMaxTemp = 0;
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

enum class DieVerdict { Pass, Fail, NoResult };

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

// A page of the pair's block as read good (a copy), or nothing, with the failure logged.
std::optional<std::vector<u8>> ReadPairPage(DiePages& pages, u8 c, u8 e, u16 block, int slot) {
    const PageRead r = pages.Read(c, e, block, slot, kSortEcc, true);
    const u16 page = AP_FlashSet.wPageMap[slot];
    if (r == PageRead::Good) {
        DebugLogPrint("Read C:%d B:%d Page:%d Success\n", c, e, page);
        const std::span<const u8> p = pages.Of(c);
        return std::vector<u8>(p.begin(), p.end());
    }
    if (r == PageRead::CommandFail)
        DebugLogPrint("Read C:%d B:%d Page:%d command fail\n", c, e, page);
    else
        DebugLogPrint("Read C:%d B:%d Page:%d %s\n", c, e, page,
                      r == PageRead::StatusFail ? "Status Fail" : "Sts Command Fail");
    return std::nullopt;
}

PairVerdict ReadPair(u8 port, DiePages& pages, u8 c, u8 e, u16 block, PairPageCopies& copies) {
    return ReadAndJudgePair([&](int slot) { return ReadPairPage(pages, c, e, block, slot); },
                            TableLunBlocks(), JudgedPlanes(), SortRunResultFlags(port), copies);
}

const char* PairKindText(PairKind k) {
    switch (k) {
        case PairKind::Judged:
            return "judged";
        case PairKind::NoResult:
            return "no result";
        case PairKind::Unread:
            return "pages unreadable";
        case PairKind::NoMark:
            return "mark page without SORT";
        case PairKind::BadTag:
            return "a tag with no result";
    }
    return "";
}

// Judges one die with a result block; sets warned when an advanced threshold is crossed.
DieVerdict JudgeDie(u8 port, DiePages& pages, u8 c, u8 e, u16 block, bool& warned) {
    platform::clock().SleepMs(50);
    PairPageCopies copies;
    const PairVerdict v = ReadPair(port, pages, c, e, block, copies);
    if (v.kind == PairKind::Unread || v.kind == PairKind::NoMark) {
        DebugLogPrint("C:%d B:%d Block:%u: %s: this die fails\n", c, e, block, PairKindText(v.kind));
        return DieVerdict::Fail;
    }
    const std::span<const u8> info = *copies.wholeInfo;
    TakeMark(port, *copies.mark);
    TakeWholeInfo(port, info);
    const RdtSummary& s = PortRun(port).rdt;
    const SortThresholds& th = PortRun(port).sortThresholds;
    const bool bbb = th.allBadPerDrive != 0;
    DebugLogPrint(bbb ? "This disk (Port %d) is BBB \n" : "This disk (Port %d) is 1.x \n", port + 1);
    if (v.kind != PairKind::Judged) {
        // A die the program left no result for, or whose tag has none: the drive does not pass.
        DebugLogPrint("Die(%d): %s: the drive does not pass\n", v.tagDie, PairKindText(v.kind));
        return v.kind == PairKind::NoResult ? DieVerdict::NoResult : DieVerdict::Fail;
    }
    const u8 planes = std::min<u8>(AP_FlashSet.ucPlanes, 4);
    const DieBadBlockCounts& counts = v.judged.counts;
    if (counts.disagree)
        DebugLogPrint("Die(%d) bad blocks: %s: the die fails\n", v.tagDie,
                      BadBlockDisagreement(counts).c_str());
    const DieJudgement& judged = v.judged;
    if (v.driveResult)
        DebugLogPrint("Port(%d) C:%d B:%d: the sorting program failed the drive: %s\n", port + 1, c, e,
                      DriveResultText(v.driveResult).c_str());
    const _AP_RDT_Param& r = AP_RDT_Param;
    const bool adv = r.Advance_TH != 0;
    bool w = false;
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

using DieSummaries = _DieSummary[4][16];

// One die's summary into out[c][e], its result judged by the one rule of every reader and its
// bad-block counts those it was judged by. A die the rule gives no result, or whose block it fails
// (unreadable pages, a mark page without "SORT"), keeps none: no bin (a failed die in the bins). A
// die whose tag has no result keeps every bit (BadTag).
void ReadDieSummary(u8 port, DiePages& pages, u8 c, u8 e, u16 block, DieSummaries& out) {
    PairPageCopies copies;
    const PairVerdict v = ReadPair(port, pages, c, e, block, copies);
    if (v.kind != PairKind::Judged && v.kind != PairKind::BadTag) {
        if (v.kind == PairKind::NoMark) DebugLogPrint("[SORT]######## - This Die not find Mark page \n");
        DebugLogPrint("C:%d B:%d: %s: no bin\n", c, e, PairKindText(v.kind));
        return;
    }
    const std::span<const u8> mark = *copies.mark;
    DumpRawFile("SORTING_DIE_INFO_PAGE_NO.raw", copies.dieInfo->data(), copies.dieInfo->size());
    const std::span<const u8> r =
        v.recordAt ? std::span<const u8>(*copies.dieInfo).subspan(*v.recordAt, kDieRecordBytes)
                   : std::span<const u8>{};
    const DieBadBlockCounts& counts = v.judged.counts;
    _DieSummary& d = out[c][e];
    d.ucTagCH = DiePages::U8(mark, kMarkTagChannel);
    d.ucTagBK = DiePages::U8(mark, kMarkTagBank);
    d.ucTagDie = v.tagDie;
    d.wBadBlockCount = Clamp16(counts.die);
    d.wPlane0BBs = Clamp16(counts.plane[0]);
    d.wPlane1BBs = Clamp16(counts.plane[1]);
    d.wPlane2BBs = Clamp16(counts.plane[2]);
    d.wPlane3BBs = Clamp16(counts.plane[3]);
    d.wEccFailNum = DiePages::U16(r, 20);
    d.wProgramFailNum = DiePages::U16(r, 22);
    d.wEraseFailNum = DiePages::U16(r, 24);
    d.wFactoryBadNum = DiePages::U16(r, 27);
    d.bResult = v.judged.result;
    DebugLogPrint("ucTagCH %d,  ucTagBK %d,  ucTagDie %d   \n", d.ucTagCH, d.ucTagBK, d.ucTagDie);
    DebugLogPrint("bResult %d \n", d.bResult);
    if (counts.disagree)
        DebugLogPrint("Die(%d) bad blocks: %s: the die fails\n", v.tagDie,
                      BadBlockDisagreement(counts).c_str());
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
            if (DieInCeMap(c, e) && rows[c][e] != 0) ReadDieSummary(port, pages, c, e, rows[c][e], out);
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

u8 JudgedPlanes() {
    return std::min<u8>(AP_FlashSet.ucPlanes, 4);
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

const SortResultFlag* DriveResultFlag(u8 driveResult) {
    for (const SortResultFlag& f : kSortResultFlags)
        if (driveResult & f.bit) return &f;
    return nullptr;
}

u8 DriveResultOf(std::span<const u8> wholeInfo) {
    return wholeInfo.size() > kWholeInfoDriveResultAt ? wholeInfo[kWholeInfoDriveResultAt] : u8{0};
}

std::string DriveResultText(u8 driveResult) {
    const SortResultFlag* f = DriveResultFlag(driveResult);
    return f ? StrFormat("[%s] %s", f->code, f->name) : std::string();
}

std::optional<u8> DriveDieResult(std::span<const u8> dieResults, size_t ordinal) {
    if (ordinal < std::min(dieResults.size(), kDriveDieResults)) return dieResults[ordinal];
    return std::nullopt;
}

PairVerdict JudgePairPages(const PairPages& p, u32 lunBlocks, u8 planes, u8 runFlags) {
    PairVerdict v;
    planes = std::min<u8>(planes, 4);
    if (!p.mark) return v;
    const std::span<const u8> mark = *p.mark;
    // Without its signature the page places nothing, nor with tags that name no pair: its totals,
    // tags and records are not this pair's.
    if (!HasSortMark(mark) || DiePages::U8(mark, kMarkTagChannel) > 3 ||
        DiePages::U8(mark, kMarkTagBank) > 15 || DiePages::U8(mark, kMarkTagDie) >= kMaxDieRecords) {
        v.kind = PairKind::NoMark;
        return v;
    }
    v.tagDie = DiePages::U8(mark, kMarkTagDie);
    if (!p.wholeInfo || p.wholeInfo->size() <= kInfoAllBad + 1 || !p.table || !p.dieInfo) return v;
    const std::optional<BadBlockTally> table = TableBadBlockTally(*p.table, lunBlocks, planes);
    if (!table) return v;
    // A block whose end page the program never signed was never finished: it holds no result.
    if (!p.end || !HasSortMark(*p.end)) {
        v.kind = PairKind::NoResult;
        return v;
    }
    const std::span<const u8> info = *p.wholeInfo;
    const std::optional<u8> dieResult = DriveDieResult(DieResultsOf(info), v.tagDie);
    const std::optional<std::span<const u8>> record = TaggedDieRecord(*p.dieInfo, v.tagDie);
    // No record of the die: its result byte alone tells whether it failed; a byte that passed
    // vouches for nothing the program left.
    if (!record && dieResult && *dieResult == 0) {
        v.kind = PairKind::NoResult;
        return v;
    }
    if (record) v.recordAt = static_cast<size_t>(record->data() - p.dieInfo->data());
    const DieBadBlockCounts counts =
        JoinBadBlockCounts(record ? std::optional<BadBlockTally>(RecordTallyOf(*record)) : std::nullopt,
                           table, DiePages::U32(mark, kMarkTbb), planes);
    const DieBadBlockLimits limits = {DiePages::U16(info, kInfoMaxBadPlane),
                                      DiePages::U16(info, kInfoMaxBadDie), DiePages::U16(info, kInfoAllBad)};
    v.judged = JudgeDieResult(record ? (*record)[26] : u8{0}, dieResult, limits, counts, planes);
    v.kind = !dieResult || !record ? PairKind::BadTag : PairKind::Judged;
    // The drive holds no result of the die to judge: every bit, whatever its record says, and no
    // counts (nothing vouches for them).
    if (v.kind == PairKind::BadTag) v.judged = {kNoDieResultByte, {}, {}, true};
    // The program's own verdict on the drive fails each die it judged, as MPT fails the drive.
    v.driveResult = static_cast<u8>(DriveResultOf(info) | runFlags);
    v.judged.result = WithDriveResult(v.judged.result, v.driveResult);
    return v;
}

PairPages PairPageCopies::View() const {
    auto view = [](const std::optional<std::vector<u8>>& p) {
        return p ? std::optional<std::span<const u8>>(*p) : std::nullopt;
    };
    return {view(table), view(mark), view(wholeInfo), view(dieInfo), view(end)};
}

PairVerdict ReadAndJudgePair(const PairPageRead& read, u32 lunBlocks, u8 planes, u8 runFlags,
                             PairPageCopies& copies) {
    copies.table = read(kSortBadTableSlot);
    copies.mark = read(kSortMarkSlot);
    copies.wholeInfo = read(kSortWholeInfoSlot);
    copies.dieInfo = read(kSortDieInfoSlot);
    copies.end = read(kSortEndSlot);
    return JudgePairPages(copies.View(), lunBlocks, planes, runFlags);
}

bool ScanResultBlocks(u8 port) {
    return ScanRows(port, AP_RDT_Param.wRsltBlk[port]);
}

std::optional<u64> BlockFingerprint(u8 port, u8 c, u8 e, u16 block) {
    DiePages pages(port);
    u64 h = kFingerprintStart;
    for (const int slot : kSortReadSlots) {
        const PageRead r = pages.Read(c, e, block, slot, kSortEcc, true);
        if (r == PageRead::CommandFail || r == PageRead::StatusCommandFail) {
            DebugLogPrint("[%d] C:%d B:%d Block:%u page %d not read: the block cannot be told apart\n",
                          port + 1, c, e, block, AP_FlashSet.wPageMap[slot]);
            return std::nullopt;
        }
        // What the drive reported unreadable is part of what the block holds.
        const u8 unreadable = 0xA5;
        h = r == PageRead::Good ? PagesFingerprint(h, pages.Of(c).data(), pages.Of(c).size())
                                : PagesFingerprint(h, &unreadable, 1);
    }
    return h;
}

namespace {

// Clears each block of rows the drive already held at the run's start (KeepRunResultBlocks).
void KeepBlocksWrittenSinceStart(u8 port, const SortRunRecord& run, Table& rows) {
    for (u8 c = 0; c < 4; ++c)
        for (u8 e = 0; e < 16; ++e) {
            const EarlierResultBlock& before = run.earlier[c][e];
            const u16 block = rows[c][e];
            if (block == 0 || block != before.block) continue;
            // The same block again: the run's only when its pages, read then and now, differ.
            if (before.pages) {
                const std::optional<u64> now = BlockFingerprint(port, c, e, block);
                if (now && *now != *before.pages) continue;
            }
            DebugLogPrint("[%d] C:%d B:%d Block:%u was on the drive before the run: not its result\n",
                          port + 1, c, e, block);
            rows[c][e] = 0;
        }
}

// The serial number the sorting program recorded in the first of rows' blocks, in the dies'
// reading order, that carries the "SORT" mark and names one; empty when none does.
std::string RecordedSerial(u8 port, const Table& rows) {
    DiePages pages(port);
    for (u8 e = 0; e < DieChipEnables(); ++e)
        for (u8 c = 0; c < DieChannels(); ++c) {
            const u16 block = rows[c][e];
            if (!DieInCeMap(c, e) || block == 0) continue;
            // A block without the mark was never finished, or is left from an older run.
            const auto mark = ReadPairPage(pages, c, e, block, kSortMarkSlot);
            if (!mark || !HasSortMark(*mark)) continue;
            const auto info = ReadPairPage(pages, c, e, block, kSortWholeInfoSlot);
            if (!info) continue;
            const std::string serial(Unpadded(InfoSerial(*info)));
            if (!serial.empty()) return serial;
        }
    return {};
}

}  // namespace

std::optional<SortDriveIdentity> SortRunDriveNow(u8 port, const Table& runRows) {
    if (port >= kMaxPorts) return std::nullopt;
    std::array<u8, 512> identify{};
    if (VA_ReadDriveIdentify(port, identify.data())) {
        SortDriveIdentity id{std::string(Unpadded(IdentifySerial(identify))), IdentifyWwn(identify)};
        if (id.wwn.find_first_not_of('0') == std::string::npos) id.wwn.clear();  // no WWN
        if (!id.SaysNothing()) return id;
    }
    // Behind a bridge that passes no IDENTIFY the diagnostic and sorting programs name the drive
    // only in what the sorting program recorded.
    std::string recorded = RecordedSerial(port, runRows);
    if (!recorded.empty()) return SortDriveIdentity{std::move(recorded), {}};
    return std::nullopt;
}

namespace {

// Twins (drives of two ports of the run that say the same of themselves) told apart by the
// result blocks each port's drive held at the run's start, read whole then and now (in their
// places, also where the run wrote a newer block): a block only one port noted, still on the
// drive as it was, names the drive. The drive is the port's when it holds one of its port's such
// blocks and none of a twin's; else nothing tells.
bool HoldsOnlyItsPortsStartBlocks(u8 port, const SortRunRecord& run,
                                  const std::vector<SortRunRecord>& twins) {
    const auto holds = [&](u8 c, u8 e, const EarlierResultBlock& b) {
        if (b.block == 0 || !b.pages) return false;
        const std::optional<u64> now = BlockFingerprint(port, c, e, b.block);
        return now && *now == *b.pages;
    };
    bool own = false;
    for (u8 c = 0; c < 4; ++c)
        for (u8 e = 0; e < 16; ++e) {
            const EarlierResultBlock& mine = run.earlier[c][e];
            bool shared = false;
            for (const SortRunRecord& twin : twins) {
                const EarlierResultBlock& theirs = twin.earlier[c][e];
                if (theirs == mine) {
                    shared = true;
                    continue;
                }
                if (holds(c, e, theirs)) return false;  // a twin port's block: its drive, or can't tell
            }
            if (!shared && holds(c, e, mine)) own = true;
        }
    return own;
}

}  // namespace

SortRunDrive SortRunDriveOnPort(u8 port, const SortRunRecord& run, const Table& runRows) {
    if (run.drive.empty()) {
        DebugLogPrint(
            "[%d] the SORT run's drive said nothing of itself: no result block can be told to be "
            "the run's\n",
            port + 1);
        return SortRunDrive::Unknown;
    }
    const std::string runs = SortDriveIdentityText(run.drive.front());
    const std::optional<SortDriveIdentity> now = SortRunDriveNow(port, runRows);
    if (!now) {
        DebugLogPrint(
            "[%d] the drive on the port says nothing of itself: it cannot be told to be the SORT "
            "run's (%s)\n",
            port + 1, runs.c_str());
        return SortRunDrive::Unknown;
    }
    const std::string nowText = SortDriveIdentityText(*now);
    switch (run.Names(*now)) {
        case SameDrive::No:
            DebugLogPrint(
                "[%d] the drive on the port (%s) is not the SORT run's (%s): none of its result "
                "blocks is the run's\n",
                port + 1, nowText.c_str(), runs.c_str());
            return SortRunDrive::Another;
        case SameDrive::CannotTell:
            DebugLogPrint("[%d] the drive on the port (%s) and the SORT run's (%s) say nothing in common\n",
                          port + 1, nowText.c_str(), runs.c_str());
            return SortRunDrive::Unknown;
        case SameDrive::Yes:
            break;
    }
    const std::vector<SortRunRecord> twins = TwinSortRuns(port, run, *now);
    if (twins.empty() || HoldsOnlyItsPortsStartBlocks(port, run, twins)) return SortRunDrive::Here;
    DebugLogPrint(
        "[%d] the drive on the port (%s) says the same of itself as the drive of another port of the "
        "SORT run, and its result blocks do not tell them apart: not told apart, no verdict\n",
        port + 1, nowText.c_str());
    return SortRunDrive::NotToldApart;
}

bool SortRunDriveIsHere(u8 port, const SortRunRecord& run, const Table& runRows) {
    return SortRunDriveOnPort(port, run, runRows) == SortRunDrive::Here;
}

std::optional<SortRunDrive> SortRunDriveForStatus(u8 port, bool byBlocks) {
    const std::optional<SortRunRecord> run = PortSortRunRecord(port);
    if (!run) return std::nullopt;
    Table rows{};
    // The run's blocks name the drive behind a bridge that passes no IDENTIFY; a run that named no
    // drive is told by nothing, and its drive is not asked for them.
    if (!byBlocks || !run->Leaves() || run->drive.empty() || !ScanRows(port, rows))
        std::memset(rows, 0, sizeof rows);
    else
        KeepBlocksWrittenSinceStart(port, *run, rows);
    return SortRunDriveOnPort(port, *run, rows);
}

bool AnotherDriveThanTheSortRuns(u8 port) {
    const std::optional<SortRunDrive> drive = SortRunDriveForStatus(port, false);
    return drive == SortRunDrive::Another || drive == SortRunDrive::NotToldApart;
}

void KeepRunResultBlocks(u8 port, Table& rows) {
    const std::optional<SortRunRecord> run = PortSortRunRecord(port);
    if (!run) return;
    if (!run->Leaves()) {
        DebugLogPrint("[%d] the SORT run %s: no result block is the run's\n", port + 1,
                      run->earlierNoted ? "ended before its sorting program ran"
                                        : "noted no result blocks at its start");
        std::memset(rows, 0, sizeof rows);
        return;
    }
    KeepBlocksWrittenSinceStart(port, *run, rows);
    // A drive put on the port since is no drive of the run, whatever it holds.
    if (!SortRunDriveIsHere(port, *run, rows)) std::memset(rows, 0, sizeof rows);
}

void NoteSortRunDriveAtEnd(u8 port) {
    const std::optional<SortRunRecord> run = PortSortRunRecord(port);
    if (!run || !run->Leaves()) return;
    Table rows;
    if (!ScanRows(port, rows)) return;
    KeepBlocksWrittenSinceStart(port, *run, rows);
    if (const std::optional<SortDriveIdentity> drive = SortRunDriveNow(port, rows))
        NoteSortRunDrive(port, *drive);
}

bool SortRunsDriveOnPort(u8 port) {
    const std::optional<SortRunRecord> run = PortSortRunRecord(port);
    if (!run || !run->Leaves()) return false;
    // The run's blocks name the drive behind a bridge that passes no IDENTIFY.
    Table rows{};
    if (ScanRows(port, rows))
        KeepBlocksWrittenSinceStart(port, *run, rows);
    else
        std::memset(rows, 0, sizeof rows);
    return SortRunDriveOnPort(port, *run, rows) == SortRunDrive::Here;
}

void NoteSortRunDriveRenamed(u8 port) {
    const Table none{};
    const std::optional<SortDriveIdentity> drive = SortRunDriveNow(port, none);
    if (!drive) {
        DebugLogPrint(
            "[%d] the SORT run's drive says nothing of itself after MPT: its new name is not noted\n",
            port + 1);
        return;
    }
    NoteSortRunDrive(port, *drive);
}

bool ScanInheritResultBlocks(u8 port, Table& rows, u8& runFlags) {
    runFlags = 0;
    const bool scanned = ScanRows(port, rows);
    const std::optional<SortRunRecord> run = PortSortRunRecord(port);
    if (!scanned || !run) return scanned;
    Table runRows;
    std::memcpy(runRows, rows, sizeof runRows);
    if (run->Leaves())
        KeepBlocksWrittenSinceStart(port, *run, runRows);
    else
        std::memset(runRows, 0, sizeof runRows);
    switch (SortRunDriveOnPort(port, *run, runRows)) {
        case SortRunDrive::Here:
            if (!run->Leaves())
                DebugLogPrint("[%d] the SORT run %s: no result block is the run's\n", port + 1,
                              run->earlierNoted ? "ended before its sorting program ran"
                                                : "noted no result blocks at its start");
            std::memcpy(rows, runRows, sizeof runRows);
            runFlags = SortRunResultFlags(port);
            return true;
        case SortRunDrive::Another:
            // Not the run's drive: the run says nothing of it, and its blocks are read as it holds them.
            return true;
        case SortRunDrive::Unknown:
        case SortRunDrive::NotToldApart:
            break;
    }
    // A drive that cannot be told from the run's is never judged by blocks that may be another's.
    std::memset(rows, 0, sizeof runRows);
    return true;
}

bool ScanRunResultBlocks(u8 port, Table& rows) {
    const bool scanned = ScanRows(port, rows);
    KeepRunResultBlocks(port, rows);
    return scanned;
}

bool NoteRunStartResultBlocks(u8 port) {
    if (port >= kMaxPorts) return false;
    // The drive by what it says of itself, also when its blocks cannot be scanned: it is still a
    // drive of the run that another port's drive may be taken for. Behind a bridge that passes no
    // IDENTIFY it may say it only once its sorting program has recorded it (NoteSortRunDriveAtEnd).
    const Table none{};
    if (const std::optional<SortDriveIdentity> drive = SortRunDriveNow(port, none))
        NoteSortRunDrive(port, *drive);
    Table rows;
    bool scanned = false;
    for (int i = 0; i < kStartScanTries && !scanned; ++i) {
        if (i > 0) platform::clock().SleepMs(200);
        scanned = ScanRows(port, rows);
    }
    if (!scanned) {
        DebugLogPrint("[%d] the result blocks before the sorting program could not be scanned\n", port + 1);
        return false;
    }
    std::array<std::array<EarlierResultBlock, 16>, 4> earlier{};
    for (u8 c = 0; c < 4; ++c)
        for (u8 e = 0; e < 16; ++e) {
            if (rows[c][e] == 0) continue;
            std::optional<u64> pages = BlockFingerprint(port, c, e, rows[c][e]);
            if (!pages) pages = BlockFingerprint(port, c, e, rows[c][e]);
            earlier[c][e] = {rows[c][e], pages};
            DebugLogPrint("[%d] C:%d B:%d Block:%u: an earlier result block%s\n", port + 1, c, e, rows[c][e],
                          pages ? "" : " (its pages did not read: it stays one)");
        }
    NoteEarlierResultBlocks(port, earlier);
    return true;
}

u8 fn_GetEasySortResult(u8 port, const SortProgress& progress) {
    if (port >= kMaxPorts) return kSortVerdictNoResult;
    DebugLogPrint("[%d] fn GetEasySortResult\n", port + 1);
    ClearShownFigures(port);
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
    ScanRunResultBlocks(port, AP_RDT_Param.wRsltBlk[port]);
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
    for (const DiePlace& d : dies) {
        const u16 block = rows[d.channel][d.ce];
        if (block == 0) continue;
        const DieVerdict v = JudgeDie(port, pages, d.channel, d.ce, block, warned);
        if (v == DieVerdict::NoResult) lost = true;
        if (v == DieVerdict::Fail) failed = true;
    }
    if (progress) progress(100);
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
    ScanRunResultBlocks(port, AP_RDT_Param.wRsltBlk[port]);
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
    ScanRunResultBlocks(port, rows);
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
    if (!ScanRunResultBlocks(port, rows)) return {};
    return RecordedSerial(port, rows);
}
