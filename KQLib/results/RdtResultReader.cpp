/*
 * Reads a drive's sorting results from its result blocks and turns them into the detail window's
 * state, logs and reports. Run first resets everything, then CheckPairs judges each pair by its
 * own block. ReadPair next tries the pairs until one block reads whole, and that block supplies
 * the records, factory units and error records for the whole drive. PlacePair then settles the
 * totals and Finish writes the running reports. The steps share faults_, the own-block tables and
 * dieResult_, where 0 is no result, 1 pass and 2 fail.
 */
#include "KQLib/results/RdtResultReader.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/EccViews.h"
#include "KQLib/results/FactoryUnits.h"
#include "KQLib/results/RdtErrorRecords.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/results/ResultPages.h"
#include "KQLib/results/ResultReadCore.h"
#include "KQLib/results/SortStatusPoll.h"
#include "platform/Clock.h"

namespace results::readcore {

// The LUN is not part of the name: two places that differ only in d share one control.
std::string CellOf(const char* kind, const Place& at) {
    return CellControl(kind, at.u, at.v);
}

// Raises both overall shapes and never lowers them: a colour of equal or lower rank leaves the
// shape as it is. Callers can therefore report the dies in whatever order they come.
void ResultRead::Total(std::uint32_t colour) {
    for (const char* shape : {"RDT_Bad_Shape", "SR_Total_Shape"}) {
        auto it = st_.colours.find(shape);
        if (it == st_.colours.end() || ColourRank(colour) > ColourRank(it->second))
            st_.colours[shape] = colour;
    }
}

// Takes the first record with a result that names the pair, so a later duplicate is ignored. It
// searches judged_, which JudgeDies fills; before that no record of the current block is found.
// *index is written on a hit only.
const DieRecord* ResultRead::RecordOf(u8 c, u8 e, size_t* index) const {
    for (size_t k = 0; k < judged_.size(); ++k) {
        const DieRecord& r = judged_[k];
        if (r.HasResult() && r.Channel() == c && r.Bank() == e) {
            if (index) *index = k;
            return &r;
        }
    }
    return nullptr;
}

// Judges a die that has no record, from what remains: the drive's result byte, the mark page's
// total and the table. The results:: prefix is needed because the member JudgeDie hides the free
// function of that name.
u8 ResultRead::RecordlessResult(u8 tagDie, const std::array<u8, 64>& dieResults, const SortLimits& limits,
                                u32 markTotal, const std::optional<BadBlockTally>& table) const {
    return results::JudgeDie(nullptr, table, DriveDieResult(dieResults, tagDie), limits, markTotal).result;
}

// Joins several verdicts on one die: the record weighed against its table, the drive's byte and
// the mark total, then the verdict on the whole drive, then in RDT style the own block's result.
// That last one is ORed in, so it can add failure bits but clear none: 0x02 with 0x04 gives 0x06.
DieRecord ResultRead::Judged(const DieRecord& r, size_t ordinal, u8 c, u8 e) {
    // The drive's result byte of the record's ordinal. The sorting firmware's pairs come here only
    // with a tag the 64 bytes hold; in the RDT program's block a record past them has no byte (the
    // scan judges each pair by its own block's tag: ownBlockResult_).
    const std::optional<u8> driveResult =
        ordinal < kDriveDieResults ? DriveDieResult(dieResults_, ordinal) : 0;
    // c and e come from the drive's position byte, so they are checked before they index the
    // per-pair tables. A record out of range is still judged, but without a table.
    const bool placed = c < kDetailChannels && e < kDetailCes;
    // The pair's table is the die's own where its block's mark names the die: always for the
    // sorting firmware's pairs, and in the RDT program's block for a pair whose own tag names it.
    const bool ownTable =
        placed && (style_ == ReportStyle::SortFw || ownTag_[c][e] == static_cast<int>(ordinal));
    // Without its own table the die gets nullopt, so it is not measured against another die's bad
    // blocks. In RDT style a pair tagged 3 gives its table to record 3 and not to record 5.
    const DieJudgement j =
        results::JudgeDie(&r, ownTable ? tables_[c][e] : std::nullopt, driveResult, limits_, mark_.badBlocks);
    DieRecord out = JudgedRecord(r, j);
    // The program's verdict on the whole drive fails each die, as the scan's row and MPT fail it.
    out.result = WithDriveResult(out.result, driveResult_);
    // The RDT program writes the whole drive into every block: the record's own pair's block is
    // judged by the scan too, and never reads better here.
    if (style_ == ReportStyle::Rdt && r.HasResult() && placed) out.result |= ownBlockResult_[c][e];
    // The disagreement is kept as text for FailureOf and the reports, while a fault already set
    // for the pair's block stays the pair's fault.
    if (j.counts.disagree && placed) {
        countsDiffer_[c][e] = BadBlockDisagreement(j.counts);
        if (faults_[c][e] == PairFault::None) faults_[c][e] = PairFault::CountsDiffer;
        LogMemo(StrFormat("Die(%zu) bad blocks: %s: the die fails\n", ordinal, countsDiffer_[c][e].c_str()));
    }
    if (out.result != r.result)
        DebugLogPrint("Die(%zu) judged 0x%02X: record 0x%02X, drive's result byte and bad-block counts\n",
                      ordinal, out.result, r.result);
    return out;
}

// A disagreement of the counts is named before the result bits, since it carries its own detail.
// The bounds test comes first because c and e index countsDiffer_.
std::string ResultRead::FailureOf(u8 c, u8 e, const Place& at, const DieRecord& r) const {
    if (c < kDetailChannels && e < kDetailCes && !countsDiffer_[c][e].empty())
        return FaultText(PairFault::CountsDiffer, at.u, at.v, at.d, countsDiffer_[c][e]);
    return FailureText(r.result);
}

// Fails a pair for its own block and overrides what its record said. JudgeDies calls it and
// PlacePair calls it again for the same fault; the repeat sets the same values, and the comparison
// with s.fault keeps the log line from being written twice.
void ResultRead::FaultPair(u8 c, u8 e, const Place& at, PairFault f) {
    DieSummary& s = st_.dieSummary[static_cast<size_t>(e) * channels_ + c];
    // A disagreement is the one fault with a detail here; the others pass an empty text and are
    // described by their own words.
    const std::string detail = f == PairFault::CountsDiffer ? countsDiffer_[c][e] : std::string();
    if (s.fault != f)
        LogMemo(StrFormat("CH%d BK%d: %s\n", c, e, FaultText(f, at.u, at.v, at.d, detail).c_str()));
    faults_[c][e] = f;
    dieResult_[c][e] = 2;
    s.ucUICH = at.u;
    s.ucUIBK = at.v;
    s.ucUIDie = at.d;
    s.fault = f;
    s.faultDetail = detail;
    // A die failed for its own block has no counts that vouch for it, whatever another block says.
    if (f != PairFault::CountsDiffer) {
        s.wBadBlockCount = s.wEccFailNum = s.wProgramFailNum = s.wEraseFailNum = s.wFactoryBadNum = 0;
        s.wPlaneBBs = {};
    }
    st_.colours[CellOf("SR_Die_Shape", at)] = kColourRed;
    st_.texts[CellOf("SR_Die_Msg_Label", at)] = FaultLabel(f);
    Total(kColourRed);
    // Keeps the first fault met. Finish shows it as the error code when no die left a text of its
    // own.
    if (firstFault_.empty()) firstFault_ = FaultText(f, at.u, at.v, at.d, detail);
}

// Judges each pair by its own result block before any block is read for the whole drive. It leaves
// the tag, table, record, result and fault of each pair in the per-pair tables, which Judged,
// JudgeDies and PairReport consult later. A pair the CE map does not know is passed over.
void ResultRead::CheckPairs() {
    // -1 stands for a pair whose block named no die. It equals no record ordinal, so Judged hands
    // out no table for it, and JudgeDies tells the two "no result" messages apart by it.
    for (auto& channel : ownTag_) channel.fill(-1);
    for (auto& channel : ownNoResult_) channel.fill(false);
    for (u8 c = 0; c < channels_; ++c)
        for (u8 e = 0; e < ces_ && e < kDetailBlockCes; ++e) {
            // The loop stops at kDetailBlockCes, the bound of this table; ReadPair and PlacePair
            // treat a CE past it as one without a block.
            const u16 block = st_.wPortRsltBlk[c][e];
            if (CeMap(c, e) == kNoDie) continue;
            // A die without a result block has no result, whatever another block's record says of
            // it (the RDT program writes every die's record into every block): the scan loses it.
            if (block == 0) {
                if (c < kDetailChannels && e < kDetailCes) ownNoResult_[c][e] = true;
                continue;
            }
            // The pair's die as every reader names it, from its own block.
            PairPageCopies pages;
            // pages is new for each pair, so a page that could not be read is missing rather than
            // left over from the pair before.
            const PairVerdict v = ReadPairPages(pages_, static_cast<u8>(st_.port), c, e, block, pages);
            const PairFault f = FaultOfPair(v);
            if (pages.table) tables_[c][e] = TableTally(*pages.table);
            // The tag is kept for a block without a result as well, so that the log can name the
            // die the block was meant for.
            if (v.kind == PairKind::Judged || v.kind == PairKind::NoResult) ownTag_[c][e] = v.tagDie;
            if (v.kind == PairKind::NoResult) ownNoResult_[c][e] = true;
            if (v.kind == PairKind::Judged) {
                ownBlockResult_[c][e] = v.judged.result;
                const std::vector<DieRecord> own = DecodeDieRecords(*pages.dieInfo);
                // The tag is an index from the drive. One past the decoded records leaves
                // ownRecord_ empty, and JudgeDies then has no own record to fall back on.
                if (v.tagDie < own.size()) ownRecord_[c][e] = own[v.tagDie];
                if (f == PairFault::CountsDiffer) countsDiffer_[c][e] = BadBlockDisagreement(v.judged.counts);
            }
            faults_[c][e] = f;
            if (f != PairFault::None)
                LogMemo(StrFormat("Check C:%d B:%d Block:0x%x: %s\n", c, e, block,
                                  f == PairFault::CountsDiffer ? countsDiffer_[c][e].c_str() : FaultCode(f)));
        }
}

// Sets up sizes, counters and report openings for a new reading. The counters must start at zero
// because the later steps add to them, and the geometry must be filled before TotalResultOpening
// uses it.
void ResultRead::Prepare() {
    channels_ = DieChannels();
    ces_ = DieChipEnables();
    banks_ = AP_FlashSet.ucBankNum;
    // At least 1, since the block count is divided by it below.
    luns_ = static_cast<u8>(std::max<int>(AP_Flash.ucLun, 1));
    // A plane count already in the state wins over the flash settings; 0 means it is not set.
    planes_ = st_.ucPlaneCount != 0 ? st_.ucPlaneCount : AP_FlashSet.ucPlanes;
    pageBytes_ = pages_.PageBytes();
    st_.ucChannelCount = AP_FlashSet.ucChannel;
    st_.ucBankCount = AP_FlashSet.ucBankNum;
    geometry_.channels = st_.ucChannelCount;
    geometry_.banks = st_.ucBankCount;
    geometry_.luns = luns_;
    // The total is split over the LUNs and the extended blocks are added to each: 4096 blocks on 2
    // LUNs with 100 extended give 2148.
    geometry_.dieBlocks = static_cast<u16>(AP_Flash.wTotalBlock / luns_ + AP_Flash.wCEExtendBlock);
    geometry_.extendBlocks = AP_Flash.wCEExtendBlock;
    geometry_.cellType = AP_FlashSet.ucCellType;

    st_.wErrTypeCnt = {};
    st_.rows["BB_infoView"].clear();
    st_.texts["RDT_BadCount_LE"] = "0";
    st_.dieSummary = {};
    st_.nFactoryBadCnt = {};
    st_.nBadBlockCnt = {};
    st_.nLunAllBadCnt = {};
    st_.nAllLunAllBadCnt = {};
    st_.nLunFactoryBadCnt = {};
    st_.nAllLunFactoryBadCnt = {};
    std::fill(st_.blkErrorBit.begin(), st_.blkErrorBit.end(), 0xAA);
    st_.wErrorBitBlkCnt = {};

    // The four running reports grow in memory from here on and are written in Finish.
    totalResult_ = TotalResultOpening(geometry_);
    st_.lines["TestResult_Memo"] = {kTestResultMemoHeader};
    rdtBad_ = RdtBadOpening(style_);
    totalBadInfo_ = TotalBadInfoOpening(style_);
    tproTime_ = TproTimeOpening();
    // Needs no page of the drive, so it is written before the first block is read.
    WriteText(st_.folders.openFileTime, "CapacitySetting.ms1", CapacitySettingText());
}

// Returns whether one block was read and reported whole, not whether the drive passed. Failed dies
// still give true.
bool ResultRead::Run() {
    Log("Show ShowRDTResult \n");
    Prepare();
    // The scan reads every pair's own block; a block it fails the drive for fails its pair here too.
    CheckPairs();
    Log("Get result Main code \n");
    Memo(kMainFlow);
    // The first block that reads whole ends the search. If the first pair's block is unreadable
    // and the second pair's is good, the records of all dies are taken from the second.
    for (u8 c = 0; c < channels_; ++c)
        for (u8 e = 0; e < ces_; ++e)
            if (!processed_) ReadPair(c, e);

    Log("Get result Main code \n");
    Memo(kMainFlow);
    // Runs for every pair even when no block could be used, so the totals are still settled and
    // Finish still writes its files.
    for (u8 c = 0; c < channels_; ++c)
        for (u8 e = 0; e < ces_; ++e) PlacePair(c, e);
    Finish();
    return processed_;
}

// Reads one page after a fixed wait and returns true for a good one only. Whatever else happens
// marks fault_ as unreadable, but only a failed command is logged, with failCode telling which
// step asked, and shown in a box if the options want it. failBox must take the block and the
// physical page, in that order.
bool ResultRead::ReadPage(u8 c, u8 e, u16 block, int slot, const char* failBox, int failCode) {
    platform::clock().SleepMs(kPageWaitMs);
    const PageOutcome outcome = pages_.Read(c, e, block, slot);
    if (outcome != PageOutcome::Good) fault_ = PairFault::Unreadable;
    if (outcome == PageOutcome::CommandFailed) {
        if (options_.showMsgBox) ShowMessage(StrFormat(failBox, block, pages_.PhysicalPage(slot)));
        Log(StrFormat("Read command fail (%02d)\n", failCode));
    }
    return outcome == PageOutcome::Good;
}

// Tries one pair's block as the source for the whole drive. A return before the last line leaves
// processed_ false, and Run goes on to the next pair.
void ResultRead::ReadPair(u8 c, u8 e) {
    Log(StrFormat("[ZV]######################CH%02x_BK%02x#######################\n", c, e));
    const u8 entry = CeMap(c, e);
    if (entry == kNoDie) return;
    const Place at = PlaceOf(entry);
    // Block 0 means the pair has no result block, and so does a CE outside the table.
    const u16 block = e < kDetailBlockCes ? st_.wPortRsltBlk[c][e] : 0;
    if (block == 0) {
        Log(StrFormat("Continue Result-Block[%d][%d]:%x \n", c, e, 0));
        st_.colours[CellOf("SR_Die_Shape", at)] = kColourSilver;
        return;
    }
    Log(std::string(70, '^') +
        StrFormat("[ZV][Chnmu %d - Bknmu %d] ### UICH %d / UIBK %d / UIDie %d\t### Result Block 0x%x\n", c, e,
                  at.u, at.v, at.d, block));
    Memo(StrFormat("===[ZV][Chnmu %d - Bknmu %d] ### UICH %d / UIBK %d / UIDie %d  ### Result Block 0x%x\n",
                   c, e, at.u, at.v, at.d, block));
    // The order matters and the first failure stops the rest: the mark page gives the page counts
    // of the later steps, the end page proves the block finished, and the whole-info page gives
    // the limits the records are judged by.
    if (!ReadMark(c, e, block) || !ReadEnd(c, e, block) || !ReadWholeInfo(c, e, block) ||
        !ReadDieInfo(c, e, block))
        return;
    // The source pair is remembered because ReadPageRange reads from it and the raw dumps are
    // named after it.
    cB_ = c;
    eB_ = e;
    atB_ = at;
    // Each step needs the ones before it. FactoryStep chooses its folder from the judged records,
    // PairReports lists the records ErrorPageStep decoded, and ShowErrorCounts shows the sums that
    // PairReports built up.
    JudgeDies();
    FactoryStep(block);
    ErrorPageStep(block);
    PairReports();
    ShowErrorCounts();
    processed_ = true;
}

// Reads and decodes the mark page into mark_, from which the drive's bad-block total and the page
// counts of the later steps come.
bool ResultRead::ReadMark(u8 c, u8 e, u16 block) {
    LogMemo("GO Sorting Mark page \n");
    if (!ReadPage(c, e, block, kMarkSlot, "Sorting Page read: fail. Block:%u  Page: %u", 2)) return false;
    const std::span<const u8> page = pages_.Page(c);
    Log(StrFormat("Read C:%d B:%d Mark Page:%d Success\n", c, e, pages_.PhysicalPage(kMarkSlot)));
    // Dumped before it is decoded, so a refused page can still be looked at.
    RawDump(RawName(c, e, "MarkPage.raw"), page.first(std::min(page.size(), kMarkPageBytes)));
    const MarkDecode m = DecodeMarkPage(page);
    if (m.refusal == MarkRefusal::BadTag) {
        // Tags that name no possible pair cannot come from a program that finished this block.
        fault_ = PairFault::Unsigned;
        LogMemo(StrFormat("Read C:%d B:%d Mark page tags out of range: TagCH %d TagBK %d TagDie %d\n", c, e,
                          Le8(page, 2629), Le8(page, 2628), Le8(page, 2630)));
        return false;
    }
    if (!m.page) {
        LogMemo(StrFormat("Read C:%d B:%d Make page Mark not SORT\n", c, e));
        // A page too short to hold the mark counts as unreadable; one that is long enough but does
        // not carry it counts as unsigned.
        fault_ = m.refusal == MarkRefusal::TooShort ? PairFault::Unreadable : PairFault::Unsigned;
        return false;
    }
    mark_ = *m.page;
    Memo(StrFormat("Read C:%d B:%d Make page Success\n", c, e));
    // These three counts are for the whole drive, not for the pair whose block is read.
    st_.texts["Drive_BB_LabE"] = StrFormat("%u", mark_.badBlocks);
    st_.texts["Drive_Program_LabE"] = StrFormat("%u", mark_.programFail);
    st_.texts["Drive_Erase_LabE"] = StrFormat("%u", mark_.eraseFail);
    Log(StrFormat("==========[ZV]Drive_BB_LabE %u  Drive_Program_LabE %u\t Drive_Erase_LabE %u \n",
                  mark_.badBlocks, mark_.programFail, mark_.eraseFail));
    Log(StrFormat("==========[ZV]TagCH %d  TagBK\t %d TagDie %d \n", mark_.tagChannel, mark_.tagBank,
                  mark_.tagDie));
    Memo(StrFormat("TagCH %d/TagBK %d/TagDie %d\n", mark_.tagChannel, mark_.tagBank, mark_.tagDie));
    Memo(StrFormat("Drive:BB(%u)/Program(%u)/Erase(%u)\n", mark_.badBlocks, mark_.programFail,
                   mark_.eraseFail));
    return true;
}

// Accepts a block only if its end page reads well and carries the end mark.
bool ResultRead::ReadEnd(u8 c, u8 e, u16 block) {
    // The end page is the program's last write: without a good one the block was never finished,
    // which leaves the die without a result (the scan does not read it).
    if (!ReadPage(c, e, block, kEndSlot, "RDT Page read: fail. Block:%u  Page:%u", 3)) {
        // Takes back the Unreadable that ReadPage has just set, since a missing end page means no
        // result rather than a fault.
        fault_ = PairFault::None;
        return false;
    }
    const std::span<const u8> page = pages_.Page(c);
    Log(StrFormat("Read C:%d B:%d END Page:%d Success\n", c, e, pages_.PhysicalPage(kEndSlot)));
    RawDump(RawName(c, e, "EndPage.raw"), page.first(std::min<size_t>(page.size(), 1536)));
    if (!IsEndPage(page)) {
        Log(StrFormat("Read C:%d B:%d End page Mark not SORT\n", c, e));
        return false;
    }
    return true;
}

// Takes the limits, the per-die result bytes and the verdict on the whole drive from the
// whole-info page. JudgeDies depends on all three.
bool ResultRead::ReadWholeInfo(u8 c, u8 e, u16 block) {
    LogMemo("GO Sorting Whole page \n");
    if (!ReadPage(c, e, block, kWholeInfoSlot, "RDT Page read: fail. Block:%u  Page:%u", 4)) return false;
    const std::span<const u8> page = pages_.Page(c);
    Log(StrFormat("Read C:%d B:%d Whole Page:%d Success\n", c, e, pages_.PhysicalPage(kWholeInfoSlot)));
    RawDump(RawName(c, e, "WholeInfo_Page.raw"), page.first(std::min<size_t>(page.size(), 8192)));
    const std::optional<WholeInfo> w = DecodeWholeInfo(page);
    if (!w) {
        LogMemo(StrFormat("Read C:%d B:%d Whole page shorter than its parts\n", c, e));
        fault_ = PairFault::Unreadable;
        return false;
    }
    // Copied, because the run time and the head of each sorting log are taken from it after many
    // other pages have been read.
    whole_.assign(page.begin(), page.begin() + kWholeInfoPageBytes);
    limits_ = w->limits;
    st_.sortLimits = limits_;  // the die map's limits from now on
    dieResults_ = w->dieResults;
    // The verdict in the page and the flags kept for this port's sort run are joined, so either
    // one alone is enough to fail the drive.
    driveResult_ = static_cast<u8>(w->driveResult | SortRunResultFlags(static_cast<u8>(st_.port)));
    if (driveResult_)
        LogMemo(
            StrFormat("The sorting program failed the drive: %s\n", DriveResultText(driveResult_).c_str()));
    return true;
}

// Decodes the die records of the block. The index of a record in dies_ is the die's ordinal, which
// the tags and the drive's result bytes refer to.
bool ResultRead::ReadDieInfo(u8 c, u8 e, u16 block) {
    LogMemo("GO Sorting Die info page \n");
    if (!ReadPage(c, e, block, kDieInfoSlot, "RDT Page read: fail. Block:%u  Page:%u", 5)) return false;
    const std::span<const u8> page = pages_.Page(c);
    const u16 physical = pages_.PhysicalPage(kDieInfoSlot);
    Log(StrFormat("Read C:%d B:%d Die Page:%d Success\n", c, e, physical));
    RawDump(RawName(c, e, StrFormat("DieInfo_Page%d.raw", physical)), page);
    dies_ = DecodeDieRecords(page);
    // The second dump ends with the last decoded record, where the first holds the whole page.
    RawDump(RawName(c, e, "Clear_DieInfo_Page.raw"), page.first(dies_.size() * kDieRecordBytes));
    Log(StrFormat("================ >Total Die info Num is %zu\n ", dies_.size()));
    return true;
}

// Reads the pair's table from the given block and replaces what tables_ held for it. A page that
// cannot be counted leaves the entry empty and sets the fault.
bool ResultRead::ReadTable(u8 c, u8 e, u16 block) {
    LogMemo("GO Sorting BB table page \n");
    if (!ReadPage(c, e, block, kBbTableSlot, "RDT Page read: fail. Block:%u  Page:%u", 1)) return false;
    Log(StrFormat("Read C:%d B:%d BB table Page:%d Success\n", c, e, pages_.PhysicalPage(kBbTableSlot)));
    tables_[c][e] = TableTally(pages_.Page(c));
    if (!tables_[c][e]) {
        // The scan fails a die whose table it cannot count.
        LogMemo(StrFormat(
            "Read C:%d B:%d BB table without \"BB\" or with more entries than a die has blocks\n", c, e));
        fault_ = PairFault::Unreadable;
        return false;
    }
    return true;
}

// Works in three passes: judge the records of this block, add dies known only from their own
// block, then show all of them. Last of all the pair faults are applied, so that they override a
// green a record may have earned.
void ResultRead::JudgeDies() {
    judged_.clear();
    struct Entry {
        size_t ordinal;
        const DieRecord* raw;
    };
    // Runs parallel to judged_: entry k belongs to judged_[k], so both must be filled in the same
    // order. The ordinal is kept apart because it differs from k for the dies added later.
    std::vector<Entry> entries;
    for (size_t k = 0; k < dies_.size(); ++k) {
        judged_.push_back(Judged(dies_[k], k, dies_[k].Channel(), dies_[k].Bank()));
        entries.push_back({k, &dies_[k]});
    }
    // A die whose record this block does not hold (a sorting firmware writes each die's record into
    // its own block only) is judged from the record of its own block, which the scan judges: its
    // counts and the reason for its result are those, never zeros or "no result".
    ownDies_.clear();
    for (u8 c = 0; c < channels_ && c < kDetailChannels; ++c)
        for (u8 e = 0; e < ces_ && e < kDetailCes; ++e) {
            // At this point judged_ holds the records of this block alone, so RecordOf finds a
            // pair only if this block has a result for it.
            if (CeMap(c, e) == kNoDie || !ownRecord_[c][e] || RecordOf(c, e, nullptr)) continue;
            // A pair with a block fault gets no record, as its counts would vouch for nothing. One
            // whose counts disagree still has counts to show.
            if (faults_[c][e] != PairFault::None && faults_[c][e] != PairFault::CountsDiffer) continue;
            DieRecord own = *ownRecord_[c][e];
            // The position is written anew so that the record names the pair whose block held it:
            // the top bit, the channel in bits 4 to 6 and the CE in the low four. Channel 2 with
            // CE 1 gives 0xA1.
            own.position = static_cast<u8>(0x80 | (c & 7) << 4 | (e & 0x0F));
            ownDies_.push_back({static_cast<size_t>(ownTag_[c][e]), own});
        }
    for (const auto& [ordinal, raw] : ownDies_) {
        LogMemo(StrFormat("Die(%zu) CH%d BK%d: judged from its own block's record\n", ordinal, raw.Channel(),
                          raw.Bank()));
        judged_.push_back(Judged(raw, ordinal, raw.Channel(), raw.Bank()));
    }
    // The addresses are taken once ownDies_ has stopped growing, since a later push_back could
    // move its elements.
    for (const auto& [ordinal, raw] : ownDies_) entries.push_back({ordinal, &raw});
    for (size_t k = 0; k < judged_.size(); ++k) JudgeDie(entries[k].ordinal, *entries[k].raw, judged_[k]);
    // A pair whose own block the scan fails the drive for is failed, whatever this block says of it;
    // so is one without a record here whose own block the scan fails.
    for (u8 c = 0; c < channels_; ++c)
        for (u8 e = 0; e < ces_; ++e) {
            if (CeMap(c, e) == kNoDie) continue;
            // The own block fails the die, but no record here can show why, so the pair gets a
            // fault of its own instead of passing unnoticed.
            if (faults_[c][e] == PairFault::None && ownBlockResult_[c][e] != 0 && !RecordOf(c, e, nullptr))
                faults_[c][e] = PairFault::NoRecord;
            if (faults_[c][e] != PairFault::None) {
                FaultPair(c, e, PlaceOf(CeMap(c, e)), faults_[c][e]);
            } else if (c < kDetailChannels && e < kDetailCes && ownNoResult_[c][e]) {
                // Its own block names a die it holds no result of: whatever another block says of the
                // die, the scan has no result for it, and neither has this reading.
                const Place at = PlaceOf(CeMap(c, e));
                LogMemo(ownTag_[c][e] < 0
                            ? StrFormat("CH%d BK%d: no result block: no result\n", c, e)
                            : StrFormat("CH%d BK%d: its block's mark names die %d, which the block holds no "
                                        "result of: no result\n",
                                        c, e, ownTag_[c][e]));
                // Undoes what JudgeDie may have set from this block's record. With dieResult_ back
                // at 0, PairReport writes the no-result word and PlacePair counts the die as
                // silver.
                st_.colours.erase(CellOf("SR_Die_Shape", at));
                st_.dieSummary[static_cast<size_t>(e) * channels_ + c].judged = false;
                dieResult_[c][e] = 0;
                Total(kColourSilver);
            }
        }
}

// The three count lines of a die, each with its line end. ListDie builds them from the raw record
// and JudgeDie from the judged one, so the two outputs can differ for the same die.
DieTexts TextsOf(const DieRecord& r) {
    return {
        StrFormat("Plane0BBs(%d)/Plane1BBs(%d)/Plane2BBs(%d)/Plane3BBs(%d)\n", r.planeBad[0], r.planeBad[1],
                  r.planeBad[2], r.planeBad[3]),
        StrFormat("BadBlockCount(%d)/EccFailNum(%d)/ProgramFailNum(%d)/EraseFailNum(%d)/FactoryBadNum(%d)\n",
                  r.badBlocks, r.eccFail, r.programFail, r.eraseFail, r.factoryBad),
        StrFormat("Erase_SLC(0x%X),Erase(0x%X)/Prog_SLC(0x%X),Prog(0x%X)/Read_SLC(0x%X),Read(0x%X)\n",
                  r.tEraseSlc, r.tErase, r.tProgSlc, r.tProg, r.tReadSlc, r.tRead)};
}

// Lists the record as the drive wrote it, before any judging; k is the die's ordinal.
void ResultRead::ListDie(size_t k, const DieRecord& r) {
    const std::string dieMemo = "Die_info_Memo";
    if (!r.HasResult()) {
        st_.Memo(dieMemo, StrFormat("\n***** Die(%zu) is no result *****\n\n", k));
        return;
    }
    const u8 ch = r.Channel(), ce = r.Bank();
    const auto& id = r.flashId;
    st_.Memo(dieMemo,
             StrFormat("***** Die(%zu) *******************************************************\n", k));
    st_.Memo(dieMemo, StrFormat("CH(%d) / BK(%d)\n", ch, ce));
    st_.Memo(dieMemo,
             StrFormat("ID : 0x%X,0x%X,0x%X,0x%X,0x%X,0x%X\n", id[0], id[1], id[2], id[3], id[4], id[5]));
    st_.Memo(dieMemo, StrFormat("Test Result : %d\n", r.result));
    st_.Memo(dieMemo, StrFormat("Unique Number : %d\n", r.uniqueNumber));
    st_.Memo(dieMemo, StrFormat("Flash Feature : %d\n", r.feature));
    st_.Memo(dieMemo, StrFormat("SLC UNC Num : %d\n", r.slcUncorrectable));
    const DieTexts t = TextsOf(r);
    const std::string &planes = t.planes, &counts = t.counts, &times = t.times;
    st_.Memo(dieMemo, planes);
    st_.Memo(dieMemo, counts);
    st_.Memo(dieMemo, times);
}

// Shows one die. raw is what the drive wrote and serves the listing, while r is the judged record
// that decides colours, counts and reports. The colours and dieResult_ set here may still be
// overridden by FaultPair.
void ResultRead::JudgeDie(size_t k, const DieRecord& raw, const DieRecord& r) {
    if (!r.HasResult()) {
        ListDie(k, raw);
        LogMemo("Get Die BB info fail !\n");
        return;
    }
    const u8 ch = r.Channel(), ce = r.Bank();
    // The position byte comes from the drive: a die outside the flash's geometry or its CE map has
    // no place in the tables or on the die map.
    if (ch >= channels_ || ce >= ces_ || CeMap(ch, ce) == kNoDie) {
        LogMemo(StrFormat("Die(%zu) names CH%d BK%d, which the drive does not have: skipped\n", k, ch, ce));
        return;
    }
    ListDie(k, raw);
    const DieTexts t = TextsOf(r);
    const std::string &planes = t.planes, &counts = t.counts, &times = t.times;
    // Filed by physical channel and CE; PlacePair moves the count to the shown place.
    st_.nBadBlockCnt[ch][ce] = r.badBlocks;

    Log(StrFormat("***** Die(%zu) *******************************************************bPosition (0x%X)\n",
                  k, r.position));
    Log(StrFormat("[TagDie = %zu] UI CH%01d BK%01d\n", k, ch, ce));
    Log(StrFormat("[TagDie = %zu] bPosition 0x%X\n", k, r.position));
    LogMemo(StrFormat("[TagDie = %zu] ", k) + counts);
    LogMemo(StrFormat("[TagDie = %zu] ", k) + planes);
    LogMemo(StrFormat("[TagDie = %zu] SLC UNC Num : %d\n", k, r.slcUncorrectable));
    LogMemo(StrFormat("[TagDie = %zu] ", k) + times);

    const Place at = PlaceOf(CeMap(ch, ce));
    Memo(StrFormat("############# SortingDieInfo[TagDie-(%zu)].TestResult.S.bResult = %d \n", k, raw.result));
    Log(StrFormat("############# SortingDieInfo[TagDie-(%zu)].TestResult.S.bResult = %02X \n", k,
                  raw.result));
    const std::string shape = CellOf("SR_Die_Shape", at);

    // Done before the verdict is looked at, so passed and failed dies both get a summary.
    Summarise(ch, ce, at, r);

    if (r.result == 0) {
        st_.colours[shape] = kColourGreen;
        Log(StrFormat(" UI CH%01d BK%01d============= clGreen\n", ch, ce));
        Memo(StrFormat(
            "[Mark GreenLight][SR_Die]***********************UI CH[%01d]BK[%01d]TagDie(%zu),RDT test Pass "
            "Result[0x%x]  \n",
            ch, ce, k, r.result));
        dieResult_[ch][ce] = 1;
        // Once a die has turned the total red or yellow, a passing one neither touches it nor
        // writes the memo line about it.
        if (ColourOf("SR_Total_Shape") != kColourRed && ColourOf("SR_Total_Shape") != kColourYellow) {
            Total(kColourGreen);
            Memo(
                StrFormat("[Mark GreenLight][RDT_Bad,SR_Total]***********************TagDie(%zu),RDT test "
                          "pass,Result[0x%x]  \n",
                          k, r.result));
        }
        return;
    }

    // The total goes red for every failed die, even for one whose own cell turns yellow below.
    Total(kColourRed);
    const std::string stars(45, '*');
    Log(stars + "\n" +
        StrFormat("***** This Die[%zu] Mark [Red]or[Yellow] ***** ucUICH %d ,ucUIBK %d \n", k, at.u, at.v) +
        stars + "\n");
    // Bit 0x80 alone decides between the colours: 0x82 shows yellow although another failure bit
    // is set, and 0x02 shows red.
    const bool notFinished = (r.result & 0x80) != 0;
    st_.colours[shape] = notFinished ? kColourYellow : kColourRed;
    if (notFinished) {
        Log(StrFormat(" UI CH%01d BK%01d======================================= clYellow  (NotFinish)\n", ch,
                      ce));
        Memo(StrFormat(
            "[Mark YellowLight][SR_Die]***********************UI CH[%01d]BK[%01d]TagDie(%zu),RDT test fail "
            "Type(NotFinish),Result[0x%x]\t\n",
            ch, ce, k, r.result));
    } else {
        Log(StrFormat(" UI CH%01d BK%01d======================================= clRed\n", ch, ce));
        Memo(StrFormat(
            "[Mark RedLight][RDT_Bad,SR_Total,SR_Die]********UI CH[%01d]BK[%01d]TagDie(%zu),RDT test fail "
            "Result[0x%x]  \n",
            ch, ce, k, r.result));
    }
    // An unfinished die counts as failed as well, so its log goes to the NG folder.
    dieResult_[ch][ce] = 2;
    const std::string text = FailureOf(ch, ce, at, r);
    Memo(
        StrFormat("[Mark RedLight][RDT_Bad,SR_Total]***********************TagDie(%zu),RDT test fail "
                  "Type(%s),Result[0x%x]\t\n",
                  k, text.c_str(), r.result));
    // Each failed die overwrites this text, so the last one judged is the one shown.
    st_.texts["SsdErrorCode"] = text;
    tproTime_ += TproTimeLine(r, ch, ce, at.d);
    totalBadInfo_ += TotalBadInfoLine(r, ch, ce, at.d);
    Log(StrFormat("=======> Die(%zu) location : %zu\n", k, k));

    LimitLabels(at, r);
}

// Copies the judged counts to the die's slot. Slots run channel by channel within a CE: with 4
// channels, channel 1 of CE 2 is slot 2 * 4 + 1 = 9. The fault fields are left to FaultPair.
void ResultRead::Summarise(u8 ch, u8 ce, const Place& at, const DieRecord& r) {
    DieSummary& s = st_.dieSummary[static_cast<size_t>(ce) * channels_ + ch];
    s.ucUICH = at.u;
    s.ucUIBK = at.v;
    s.ucUIDie = at.d;
    s.bResult = r.result;
    s.wBadBlockCount = r.badBlocks;
    s.wEccFailNum = r.eccFail;
    s.wProgramFailNum = r.programFail;
    s.wEraseFailNum = r.eraseFail;
    s.wFactoryBadNum = r.factoryBad;
    s.wPlaneBBs = r.planeBad;
    s.judged = true;
}

// Reaching the limit is enough: with a limit of 50, a count of 50 is red and 49 is not.
void ResultRead::LimitLabels(const Place& at, const DieRecord& r) {
    // A count that reached the drive's own limit is shown red; the factory-bad label keeps its
    // template colour.
    const std::pair<const char*, bool> reds[] = {
        {"SR_Sample_TBB", r.badBlocks >= limits_.maxBadPerDie},
        {"SR_Sample_EF", r.eraseFail >= limits_.eraseFailPerPlane},
        {"SR_Sample_PF", r.programFail >= limits_.pgFailPerPlane},
        {"SR_Sample_ECC", r.eccFail >= limits_.maxReadFail},
        {"SR_Sample_P0", r.planeBad[0] >= limits_.maxBadPerPlane},
        {"SR_Sample_P1", r.planeBad[1] >= limits_.maxBadPerPlane},
        {"SR_Sample_P2", r.planeBad[2] >= limits_.maxBadPerPlane},
        {"SR_Sample_P3", r.planeBad[3] >= limits_.maxBadPerPlane},
    };
    // Erasing the entry, rather than setting a colour, gives the label back its template colour
    // when an earlier reading had made it red.
    for (const auto& [label, red] : reds)
        if (red)
            st_.fontColours[CellOf(label, at)] = kColourRed;
        else
            st_.fontColours.erase(CellOf(label, at));
    st_.fontColours.erase(CellOf("SR_Sample_FBB", at));
}

// The nine values, the prefixes and kCountLabels are matched by index, so a change of order in one
// must be made in all. A die without a record comes in as zeros and reads "TBB:0".
void ResultRead::CountLabels(const Place& at, const DieRecord& r) {
    const u16 values[9] = {r.badBlocks,   r.eraseFail,   r.programFail, r.eccFail,    r.factoryBad,
                           r.planeBad[0], r.planeBad[1], r.planeBad[2], r.planeBad[3]};
    const char* prefixes[9] = {"TBB:%d", "EF:%d", "PF:%d", "ECC:%d", "FBB:%d",
                               "P0:%d",  "P1:%d", "P2:%d", "P3:%d"};
    for (int i = 0; i < 9; ++i) st_.texts[CellOf(kCountLabels[i], at)] = StrFormat(prefixes[i], values[i]);
}

// Passes no goodBytes, so an unread page merely stays zero in the area.
std::vector<u8> ResultRead::ReadFactoryPages(u16 block, int n) {
    std::vector<u8> area = ReadPageRange(block, kFirstFactorySlot, n, kFactoryPages, nullptr);
    RawDump(RawName(cB_, eB_, "ALLFactoryBB.raw"), area);
    return area;
}

// Reads n pages in a row from the source block into one area. Page i always lands at i *
// pageBytes_, and one that cannot be read stays zero, so the pages behind it keep their place.
// goodBytes counts only the unbroken run from the start: if the third of four pages fails, it is
// two pages, although the fourth is still copied.
std::vector<u8> ResultRead::ReadPageRange(u16 block, int firstSlot, int n, const PageRangeTexts& texts,
                                          size_t* goodBytes) {
    std::vector<u8> area(static_cast<size_t>(n) * pageBytes_, 0);
    bool gap = false;
    if (goodBytes) *goodBytes = 0;
    for (int i = 0; i < n; ++i) {
        const int slot = firstSlot + i;
        if (!ReadPage(cB_, eB_, block, slot, texts.failBox, texts.failCode)) {
            gap = true;
            continue;
        }
        const std::span<const u8> page = pages_.Page(cB_);
        const u16 physical = pages_.PhysicalPage(slot);
        Log(StrFormat(texts.success, cB_, eB_, physical));
        RawDump(RawName(cB_, eB_, StrFormat(texts.raw, physical, i)), page);
        // A page shorter than its slot fills only the front; the rest of the slot stays zero.
        std::copy_n(page.begin(), std::min(page.size(), pageBytes_),
                    area.begin() + static_cast<long>(static_cast<size_t>(i) * pageBytes_));
        if (!gap && goodBytes) *goodBytes += pageBytes_;
    }
    return area;
}

// A plane count other than 1, 2 or 4 is only noted here; the pages are read and dumped all the
// same.
std::vector<u8> ResultRead::FactoryPages(u16 block) {
    const int n = mark_.FactoryPageCount(pageBytes_);
    LogMemo("GO Sorting Factory Bad page \n");
    Log(StrFormat("[KQ_Sort]Factory BB page count = %d \n", n));
    Memo(StrFormat("Factory BB page count = %d \n", n));
    if (planes_ != 1 && planes_ != 2 && planes_ != 4)
        LogMemo(StrFormat("Factory bad blocks are not decoded for %d planes\n", planes_));
    return ReadFactoryPages(block, n);
}

// regionC and regionE choose the part of the area to decode, c and e the pair the counts go to.
// They are separate so that a caller can take a pair's units from a region with another index.
void ResultRead::FactoryReport(std::span<const u8> area, u8 regionC, u8 regionE, u8 c, u8 e, const Place& at,
                               bool failed, std::vector<PlacedFactoryUnit>& found) {
    const size_t region = FactoryRegionBytes(AP_INIState.FlashBINType, AP_FlashSet.ucCellType);
    std::string report =
        StrFormat("TOTAL CH: %d, TOTAL BK: %d, %d LUN, TOTAL BLK: %d, EXTEND BLK: %d\r\n", geometry_.channels,
                  geometry_.banks, luns_, geometry_.dieBlocks, geometry_.extendBlocks) +
        "====================Factory Bad====================\r\n";
    // The region is bounded by the pages read: one past them holds no units.
    std::vector<std::string>& memo = st_.lines[kMemo];
    for (const FactoryUnit& u : DecodeFactoryRegion(area, regionC, regionE, region, planes_)) {
        PlacedFactoryUnit p{at.u, at.v, at.d, e, u, planes_};
        std::string line = FactoryUnitLine(p);
        // Adds the bad planes of the unit, not 1: a unit with two bad planes raises the count by
        // 2.
        st_.nFactoryBadCnt[c][e] += p.BadPlanes();
        report += line;
        // Added after the report took its copy, so the extra line end goes to the memo alone.
        line += '\n';
        memo.push_back(std::move(line));
        found.push_back(p);
    }
    // Written even when no unit was found; the file then holds just the two heading lines.
    WriteText(failed ? st_.folders.factoryNG : st_.folders.factoryOK,
              StrFormat("%s_F_Bk%01d(%01d)Ch%01d.ms0", Sn().c_str(), at.v, at.d, at.u), report);
}

// Adds to the rows already there and continues their numbering: after 10 rows the next unit is
// number 11.
void ResultRead::ShowFactoryUnits(const std::vector<PlacedFactoryUnit>& found) {
    Log("GO Sorting Factory Bad UI\n");
    Memo(StrFormat("Factory BB unit total count = %zu \n", found.size()));
    std::vector<std::vector<std::string>>& view = st_.rows["Factory_View"];
    view.reserve(view.size() + found.size());
    for (const PlacedFactoryUnit& p : found)
        view.push_back(FactoryUnitRow(p, static_cast<u32>(view.size() + 1)));
}

// Reads the factory pages once and decodes every pair's region from that one area. The judged
// records choose the folder, so JudgeDies must have run.
void ResultRead::FactoryStep(u16 block) {
    const std::vector<u8> area = FactoryPages(block);
    st_.rows["Factory_View"].clear();
    std::vector<PlacedFactoryUnit> found;
    for (u8 c = 0; c < channels_; ++c)
        for (u8 e = 0; e < ces_; ++e) {
            const std::optional<Place> place = DiePlace(c, e, "factory report");
            if (!place) continue;
            const DieRecord* r = RecordOf(c, e, nullptr);
            FactoryReport(area, c, e, c, e, *place, r != nullptr && r->result != 0, found);
        }
    ShowFactoryUnits(found);
}

// Loads the error records of the source block into errors_, from which PairReports later picks
// those of each pair.
void ResultRead::ErrorPageStep(u16 block) {
    const int n = mark_.ErrorPageCount();
    Log("GO Sorting RDT Bad page \n");
    // In sorting-firmware style the rows stay, so the records of several blocks can gather in the
    // same view.
    if (style_ == ReportStyle::Rdt) st_.rows["RDT_View"].clear();
    Memo("GO Sorting RDT Bad page \n");
    LogMemo(StrFormat("RdtPageIndex[RDT_ERROR_PAGE_INDEX].wPageCount = %d \n", n));
    // Records are taken from the pages read, up to the first page that could not be read: its
    // zeros are no records.
    size_t readBytes = 0;
    const std::vector<u8> area = ReadPageRange(block, kFirstErrorSlot, n, kErrorPages, &readBytes);
    const bool gap = readBytes < area.size();
    const std::string lunName = StrFormat("Sorting_CH%02x_BK%02x_LUN%02x_", atB_.u, atB_.v, atB_.d);
    RawDump(lunName + "ALLERROR_PAGE.raw", area);
    errors_ = DecodeErrorRecords(std::span<const u8>(area).first(readBytes));
    if (gap)
        LogMemo(StrFormat("Error records taken up to the first unread error page: %zu\n", errors_.size()));
    for (size_t i = 0; i < errors_.size(); ++i) {
        // A record with an impossible position is logged but stays in errors_ and in the total. It
        // matches no pair later, so it reaches no list.
        const ErrorRecord& rec = errors_[i];
        if (rec.channel >= channels_ || rec.bank >= ces_ || CeMap(rec.channel, rec.bank) == kNoDie)
            LogMemo(StrFormat("Error record %zu names CH%d BK%d, which the drive does not have: not listed\n",
                              i, rec.channel, rec.bank));
    }
    const u32 count = static_cast<u32>(errors_.size());
    // The label shows the block with the most records so far; on a tie the earlier one stays.
    if (count > largestRecords_) {
        st_.texts["RDT_BadCount_LE"] =
            StrFormat(style_ == ReportStyle::Rdt ? "[C%x,B%x]:%u\n" : "[C%x,B%x]:%u", atB_.u, atB_.v, count);
        largestRecords_ = count;
    }
    // Same size as the area, but everything behind the last decoded record is zero.
    std::vector<u8> taken(area.size(), 0);
    std::copy_n(area.begin(), std::min(taken.size(), errors_.size() * kErrorRecordBytes), taken.begin());
    RawDump(lunName + "Clear_ERROR_PAGE.raw", taken);
    LogMemo(StrFormat("ErrorRecNum = %u \n", count));
}

// The run time is the 32-bit value at byte 8 of the whole-info page, in 1/400 s: 1,440,000 ticks
// are 3600 s, one hour.
void ResultRead::PairReports() {
    const std::string time = RunTimeClock(Le32(whole_, 8));
    st_.texts["Total_Time_View"] = time;
    for (u8 c = 0; c < channels_; ++c)
        for (u8 e = 0; e < ces_; ++e) PairReport(c, e);
}

// Writes the sorting log of one pair and its lines in the two totals. A block fault or a missing
// result overrides the record, in line with the judgement JudgeDies made.
void ResultRead::PairReport(u8 c, u8 e) {
    const std::optional<Place> place = DiePlace(c, e, "sorting log");
    if (!place) return;
    const Place at = *place;
    size_t k = 0;
    const bool noResult = c < kDetailChannels && e < kDetailCes && ownNoResult_[c][e];
    const PairFault fault = faults_[c][e];
    // A die failed for its own block is reported without counts, as every reader reports it.
    const bool blockFault = fault != PairFault::None && fault != PairFault::CountsDiffer;
    const DieRecord* found = noResult || blockFault ? nullptr : RecordOf(c, e, &k);
    // Without a usable record all counts are zero, and the log and labels are still written.
    const DieRecord r = found ? *found : DieRecord{};
    std::string label;
    std::string log = SortingLogHead(whole_, r, {at.u, at.v, at.d}, geometry_, label, r.factoryBad, style_);
    // The fault's label replaces the one SortingLogHead derived from the result bits.
    if (fault != PairFault::None) label = FaultLabel(fault);
    // An empty label leaves the cell's text untouched.
    if (!label.empty()) st_.texts[CellOf("SR_Die_Msg_Label", at)] = label;

    CountLabels(at, r);

    // Has to come before the log is written, since it appends the pair's error lines, and before
    // TotalLines, which reads the counts it adds up.
    ListErrorRecords(c, e, at, log);
    // Only state 2 leads to the NG folder; a die without a result is filed with the passed ones.
    const u8 state = dieResult_[c][e];
    WriteText(state == 2 ? st_.folders.sortingLogNG : st_.folders.sortingLogOK,
              StrFormat("%s_S_BK%01d(%01d)CH%01d.ms1", Sn().c_str(), at.v, at.d, at.u), log);

    // A die without a record reads "Null" (its code the fault of its block, if any); the judged
    // result carries the drive's per-die result byte.
    const char* word = state == 2 ? "Fail" : !found ? kNoResultWord : state == 1 ? "Pass" : "Null";
    // For a block fault r is all zeros, so it is the fault's code that names the reason. For a
    // failed record the result bits give the codes, followed by the fault's if there is one.
    std::string code = state == 2 ? ResultCodeText(r.result) + FaultCode(fault)
                       : noResult ? kNoResultCode
                                  : "[]";
    if (code.empty()) code = "[]";
    TotalLines(word, c, e, at, r.factoryBad, r.badBlocks, code);
}

// Adds the pair's line to both totals. The counts per error type come from errCounts_, so the
// pair's error records must have been listed before.
void ResultRead::TotalLines(const char* word, u8 c, u8 e, const Place& at, u32 factoryBad, u32 badBlocks,
                            const std::string& code) {
    std::array<u32, kCountedErrorTypes> counts{};
    for (int t = 0; t < kCountedErrorTypes; ++t)
        counts[static_cast<size_t>(t)] = errCounts_[static_cast<size_t>(t)][c][e];
    totalResult_ += TotalResultLine(word, {at.u, at.v, at.d}, factoryBad, badBlocks, counts, code, style_);
    st_.Memo("TestResult_Memo", TestResultMemoLine(word, {at.u, at.v, at.d}, factoryBad, badBlocks, style_));
}

// The usual case, where the records name the pair by its own channel and CE.
void ResultRead::ListErrorRecords(u8 c, u8 e, const Place& at, std::string& log) {
    ListErrorRecords(c, e, c, e, at, log);
}

// tagC and tagE select the records by the position written in them, while c and e say which pair
// the counts are added to.
void ResultRead::ListErrorRecords(u8 tagC, u8 tagE, u8 c, u8 e, const Place& at, std::string& log) {
    for (const ErrorRecord& rec : errors_) {
        if (rec.bank != tagE || rec.channel != tagC) continue;
        const std::string line = ErrorRecordLine(rec, st_.ucBankCount, planes_, style_);
        rdtBad_ += line;
        LogMemo("[RDT Bad] " + line);
        log += line;
        // The row number runs on across all pairs and does not restart with each one.
        st_.rows["RDT_View"].push_back(
            ErrorRecordRow(rec, ++rdtViewRows_, at.u, at.v, at.d, st_.ucBankCount, planes_));
        const u32 planes = CountedPlanes(rec);
        // A record of a type beyond the counted ones, 0 to 10, is still listed, but it is not
        // counted and must not index the table. Each counted record adds its planes, not 1.
        if (rec.type < kCountedErrorTypes) {
            st_.wErrTypeCnt[rec.type] += planes;
            errCounts_[rec.type][c][e] += planes;
        }
    }
}

void ResultRead::ShowErrorCounts() {
    Log("Free pRDT_error_record\n");
    st_.texts["Error_Type_cnt_GB"] = "Fail Count ";
    auto& n = st_.wErrTypeCnt;
    // Slot 11 is free for this sum, as the counted types end at 10. Counts of 2, 0, 1, 0 and 3 for
    // types 0 to 4 give 6.
    n[11] = n[0] + n[1] + n[2] + n[3] + n[4];
    for (const CountView& v : kCountViews)
        st_.texts[v.name] = StrFormat("%u", n[static_cast<size_t>(v.counter)]);
}

// Brings one pair's counts from the physical order to the shown place and adds its verdict to the
// total colour.
void ResultRead::PlacePair(u8 c, u8 e) {
    Log(StrFormat("[ZV]######################CH%02x_BK%02x#######################\n", c, e));
    const u8 entry = CeMap(c, e);
    if (entry == kNoDie) return;
    const Place at = PlaceOf(entry);
    const std::string shape = CellOf("SR_Die_Shape", at);
    const u16 block = e < kDetailBlockCes ? st_.wPortRsltBlk[c][e] : 0;
    if (block == 0) {
        Log(StrFormat("Continue result Block[%d][%d]:%x \n", c, e, 0));
        st_.colours[shape] = kColourSilver;
        // A die without a result block has no result: the drive is not shown as passed.
        Total(kColourSilver);
        return;
    }
    st_.nLunAllBadCnt[at.d][at.u][at.v] = st_.nBadBlockCnt[c][e];
    st_.nLunFactoryBadCnt[at.d][at.u][at.v] = st_.nFactoryBadCnt[c][e];
    // Failed before any ECC step can end the pair: the block the scan fails stays counted.
    if (faults_[c][e] != PairFault::None) FaultPair(c, e, at, faults_[c][e]);
    // A step that returns false ends the pair here: its count is already filed, but its state is
    // not added to the total below.
    if (AP_RDT_Param.EnECCInfo != 0 && options_.eccStep && !options_.eccStep(st_, pages_, c, e, block))
        return;
    Memo(">>>>>>>>>>>>>>>>>>>> Break result Main flow <<<<<<<<<<<<<<<<<<<<\n");
    Log("Break Sorting reslut \n");
    // When sorting by drive, a pair without a fault loses the red of its count labels and its cell
    // gets the neutral colour; a faulty pair keeps its red.
    if (st_.bSortByDrive && faults_[c][e] == PairFault::None) {
        for (const char* label : kCountLabels) st_.fontColours.erase(CellOf(label, at));
        st_.colours[shape] = kColourInfoBk;
    }
    // The total shows the worst of the dies: a die nobody judged counts as one without a result.
    const u8 state = dieResult_[c][e];
    Total(state == 2 ? kColourRed : state == 1 ? kColourGreen : kColourSilver);
}

// Sums the counts over the LUNs, fills the bad-block table and writes the four running reports. It
// runs after a failed reading too, when the reports may hold little more than their openings.
void ResultRead::Finish() {
    st_.currentDie = 0;
    for (int u = 0; u < kDetailChannels; ++u)
        for (int v = 0; v < kDetailBanks; ++v)
            for (int d = 0; d < std::min<int>(luns_, kDetailLuns); ++d) {
                // Counts of 12 on LUN 0 and 7 on LUN 1 at the same place give 19. The loop is
                // bounded by the array as well as by the flash's LUN count.
                st_.nAllLunAllBadCnt[u][v] += st_.nLunAllBadCnt[d][u][v];
                st_.nAllLunFactoryBadCnt[u][v] += st_.nLunFactoryBadCnt[d][u][v];
            }
    auto& rows = st_.rows["BB_infoView"];
    // The table has its full number of rows and columns whatever the drive has; places it lacks
    // show 0.
    for (int u = 0; u < kDetailChannels; ++u) {
        std::vector<std::string> row = {StrFormat("CH%d", u)};
        for (int v = 0; v < kDetailBanks; ++v) row.push_back(StrFormat("%u", st_.nAllLunAllBadCnt[u][v]));
        rows.push_back(std::move(row));
    }
    st_.texts["BBinfo_AllLun_RB"] = "1";
    st_.texts["BBinfo_RG"] = "0";
    LogMemo("##### Free memory \n");
    platform::clock().SleepMs(kEndWaitMs);
    const std::string sn = Sn();
    WriteText(st_.folders.openFileTime, sn + "_TotalResult.ms1", totalResult_);
    WriteText(st_.folders.openFileTime, sn + "_RDTBad_Result.ms1", rdtBad_);
    WriteText(st_.folders.openFileTime, sn + "_TotalBadInfo.ms1", totalBadInfo_);
    WriteText(st_.folders.openFileTime, "TproTime.ms1", tproTime_);
    Log("Free rBuffer\n");
    Log("Free pFBBuffer\n");
    Log("Free pBuffer\n");
    if (!processed_) LogMemo("Get Result Fail!\n");
    // No die failed its test, yet a block failed: "Error Code" names the first such pair.
    if (const auto it = st_.texts.find("SsdErrorCode");
        !firstFault_.empty() && (it == st_.texts.end() || it->second.empty()))
        st_.texts["SsdErrorCode"] = firstFault_;
}

}  // namespace results::readcore

namespace results {

// Kind "SR_Die_Shape" at channel 0, bank 2 gives "SR_Die_Shape_C0B2".
std::string CellControl(const char* kind, int u, int v) {
    return StrFormat("%s_C%dB%d", kind, u, v);
}

// The reader lives for this one call; what has to outlast it is in st and in the written files.
bool ShowRDTResult(RdtDetailState& st, ResultPageSource& pages, const RdtReadOptions& options) {
    readcore::ResultRead read(st, pages, options);
    return read.Run();
}

RdtReadOptions DriveReadOptions(bool showMsgBox) {
    RdtReadOptions options;
    options.showMsgBox = showMsgBox;
    // showMsgBox is captured by value, so the options stay usable after this function has
    // returned.
    options.eccStep = [showMsgBox](RdtDetailState& s, ResultPageSource& p, u8 c, u8 e, u16 block) {
        return FillEccSheet(p, s, c, e, block, showMsgBox);
    };
    return options;
}

bool ShowRDTResult(RdtDetailState& st, bool showMsgBox) {
    // The page source is built for the port in st and has to live until the reading below has
    // ended.
    DriveResultPages pages(static_cast<u8>(st.port));
    return ShowRDTResult(st, pages, DriveReadOptions(showMsgBox));
}

}  // namespace results
