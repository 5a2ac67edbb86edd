#include "KQLib/results/SaveAllSortResults.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/results/ResultPageReader.h"
#include "KQLib/results/ResultPages.h"
#include "KQLib/results/SaveAllTexts.h"
#include "KQLib/results/SortStatusPoll.h"
#include "platform/Clock.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace results {

namespace {

constexpr size_t kDumpBytes = 2648;  // the defined part of the mark, die-info and end pages
constexpr size_t kEccDumpBytes = 512;
constexpr size_t kEccBlocksAt = 16;
constexpr size_t kAreaBytes = 65536;
constexpr int kEccSheets = 16;

// One per-port report, gathered while the pairs are read and saved whole once the drive is done.
struct Report {
    fs::path path;
    std::string text;
    bool on = false;
};

// The per-port reports and folders of one drive.
struct PortFiles {
    bool made = false;
    fs::path finalFolder;  // the folder's name once it is complete
    fs::path folder, raw, ecc, allBad, factoryOk, logOk, factoryNg, logNg;
    Report total, rdtBad, badInfo, tpro, allBb;
    u32 records = 0;  // BadBlockRec lines written
    std::string sn;   // the serial number as the file names carry it
};

void Put(Report& r, const std::string& text) {
    if (r.on) r.text += text;
}

void Open(Report& r, const fs::path& path) {
    r.path = path;
    r.on = true;
}

// Every file of a drive goes into its folder while that is still unfinished: a file that cannot be
// written is noted against the folder, which then never takes its name (Complete says so).
void WriteText(const fs::path& path, const std::string& text) {
    (void)WriteResultText(path, text);
}

SaveGeometry GeometryFromRecords() {
    SaveGeometry g;
    g.channels = AP_FlashSet.ucChannel;
    g.banks = AP_FlashSet.ucBankNum;
    g.luns = std::max<u8>(AP_Flash.ucLun, 1);
    g.planes = AP_FlashSet.ucPlanes;
    g.cellType = AP_FlashSet.ucCellType;
    g.lunBlocks = AP_Flash.wTotalBlock / g.luns;
    return g;
}

std::string Stamp(const std::tm& t) {
    return StrFormat("%02d%02d_%02d%02d%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

enum class Tree { Made, Failed, TooLong };

// Makes the drive's folder tree and opens its reports: once per port, at its first result block.
// Failed: why names the folder and the reason.
Tree MakeTree(u8 port, const std::string& serial, const SaveAllSettings& s, const SaveGeometry& g,
              PortFiles& f, std::string& why) {
    std::error_code ec;
    fs::create_directories(s.root, ec);
    if (!fs::is_directory(s.root)) {
        DebugLogPrint("create dir Fail(00) !!\n");
        why = s.root.string() + " cannot be made";
        return Tree::Failed;
    }
    f.sn = SafeNamePart(serial);
    if (f.sn != serial)
        DebugLogPrint("Port(%d): the serial number \"%s\" is filed as \"%s\"\n", port + 1, serial.c_str(),
                      f.sn.c_str());
    const std::string base = Stamp(platform::clock().LocalTime()) + StrFormat("_Port%02d_", port + 1) + f.sn;
    const fs::path folder = UnusedPath(s.root, base);
    DebugLogPrint("ansiOpenFileTimePath %s \n ", folder.c_str());
    const size_t length = folder.string().size() + 1;
    DebugLogPrint("Pathlength = %zu \n", length);
    if (length > kMaxResultPathChars) {
        DebugLogPrint("create dir Fail(02) !!\n");
        return Tree::TooLong;
    }
    // Filled under another name: a killed save never leaves a folder that looks whole.
    f.finalFolder = folder;
    f.folder = UnfinishedFolder(folder);
    if (!platform::MakeFolder(f.folder.string(), &why)) {
        DebugLogPrint("create dir Fail(01) !! %s\n", why.c_str());
        why = f.folder.string() + ": " + why;
        return Tree::Failed;
    }
    const fs::path& unfinished = f.folder;
    if (s.bbRecords) Open(f.allBb, unfinished / "Sorting_AllBB.ms1");
    Open(f.total, unfinished / (f.sn + "_TotalResult.ms1"));
    Open(f.rdtBad, unfinished / (f.sn + "_RDTBad_Result.ms1"));
    Open(f.badInfo, unfinished / (f.sn + "_TotalBadInfo.ms1"));
    Open(f.tpro, unfinished / "TproTime.ms1");
    Put(f.total, TotalResultHead(g));
    Put(f.rdtBad, RdtBadHead());
    Put(f.badInfo, TotalBadInfoHead());
    Put(f.tpro, TproTimeHead());
    f.raw = unfinished / "Raw_Data";
    f.ecc = unfinished / "ECC_INFO";
    f.allBad = unfinished / "All_BadBlock";
    const fs::path ok = unfinished / "Sorting_OK", ng = unfinished / "Sorting_NG";
    f.factoryOk = ok / "Factory_OK";
    f.logOk = ok / "SortingLog_OK";
    f.factoryNg = ng / "Factory_NG";
    f.logNg = ng / "SortingLog_NG";
    const fs::path* order[] = {&f.raw,   &f.ecc, &f.allBad,    &ok,     &f.factoryOk,
                               &f.logOk, &ng,    &f.factoryNg, &f.logNg};
    for (size_t i = 0; i < std::size(order); ++i) {
        if (!platform::MakeFolder(order[i]->string(), &why)) {
            DebugLogPrint("create dir Fail(%02zu) !! %s\n", i + 3, why.c_str());
            why = order[i]->string() + ": " + why;
            return Tree::Failed;
        }
    }
    f.made = true;
    return Tree::Made;
}

std::vector<u8> Copy(std::span<const u8> page, size_t n = SIZE_MAX) {
    return {page.begin(), page.begin() + static_cast<std::ptrdiff_t>(std::min(n, page.size()))};
}

// One port's save.
class PortSave {
public:
    PortSave(u8 port, const SaveAllSettings& s, SaveAllOutcome& out)
        : port_(port), s_(s), out_(out), g_(GeometryFromRecords()), reader_(port) {}

    void Run() {
        DebugLogPrint("[Save all Result]%sPort(%d)\n", std::string(160, '=').c_str(), port_ + 1);
        if (IsRDTMode(port_) != kModeYes && VP_IsGDPMode(port_) != kModeYes) {
            DebugLogPrint("Port(%d): the drive runs neither the sorting nor the GDP program; not saved\n",
                          port_ + 1);
            return;
        }
        // The blocks the scan found, of the port's SORT run only: a die the row has no result for
        // is "Null ... NoResult" here too, and a drive without one of the run's blocks has no folder.
        std::memcpy(rows_, AP_RDT_Param.wRsltBlk[port_], sizeof rows_);
        KeepRunResultBlocks(port_, rows_);
        for (u8 ch = 0; ch < DieChannels() && !stop_; ++ch)
            for (u8 ce = 0; ce < DieChipEnables() && !stop_; ++ce) Pair(ch, ce);
        // No die had a result to file (a run cut off before any block was finished): the drive's
        // folder still holds every die's line, named by the serial its blocks carry.
        if (!f_.made && !stop_ && !pendingNoResult_.empty() && !serial_.empty()) (void)OpenTree(serial_);
        Put(f_.allBb, BadBlockRecTrailer(f_.records));
        if (f_.made) Complete();
    }

private:
    // The reports written whole, the folder takes its name: only now does it look complete. A file
    // of it that could not be written (a report, a list, a dump) keeps it from that name.
    void Complete() {
        for (const Report* r : {&f_.total, &f_.rdtBad, &f_.badInfo, &f_.tpro, &f_.allBb})
            if (r->on) WriteText(r->path, r->text);
        // A folder of that name made since (by the detail window, in the same second) is kept.
        std::string why;
        const fs::path final = CompleteFolder(f_.folder, f_.finalFolder, &why);
        if (final.empty()) {
            DebugLogPrint("Port(%d): %s cannot be named %s\n", port_ + 1, f_.folder.c_str(),
                          f_.finalFolder.c_str());
            // Named to the operator: kept, never removed as a killed save's leftover.
            const fs::path kept = KeepIncompleteFolder(f_.folder, f_.finalFolder, why);
            out_.messages.push_back(
                StrFormat("Port(%d): the results are in %s, which could not be completed: %s", port_ + 1,
                          kept.c_str(), why.c_str()));
            out_.portFolders.push_back(kept);
            return;
        }
        out_.portFolders.push_back(final);
    }

    std::string RawName(const char* what, u8 ch, u8 ce) const {
        return StrFormat("Sorting_CH%02x_BK%02x%s", ch, ce, what);
    }
    void Dump(const fs::path& path, std::span<const u8> data) const {
        if (s_.dumpRaw) (void)fn_WriteDataFile(path, data);  // as WriteText: noted against the folder
    }
    // A page that was read good, or nothing (the failure logged).
    bool ReadGood(u8 ch, u8 ce, u16 block, int slot, const char* failLine) {
        const PageOutcome o = reader_.Read(ch, ce, block, slot);
        if (o == PageOutcome::CommandFailed) DebugLogPrint("%s", failLine);
        if (o != PageOutcome::Good) return false;
        DebugLogPrint("Read C:%d B:%d Page:%d Success\n", ch, ce, AP_FlashSet.wPageMap[slot]);
        return true;
    }
    // Reads up to `count` pages from `first` end to end into a zeroed area; the pages after the
    // first one that could not be read are not taken (zeros would read as records).
    size_t ReadArea(u8 ch, u8 ce, u16 block, int first, int count, std::vector<u8>& area,
                    const char* failLine, const char* dumpName) {
        std::fill(area.begin(), area.end(), u8{0});
        const size_t page = reader_.PageBytes();
        size_t good = 0;
        bool gap = false;
        for (int i = 0; i < count && (i + 1) * page <= area.size(); ++i) {
            if (!ReadGood(ch, ce, block, first + i, failLine)) {
                gap = true;
                continue;
            }
            const std::span<const u8> p = reader_.Page(ch);
            Dump(f_.raw / RawName(StrFormat(dumpName, i).c_str(), ch, ce), p);
            std::copy(p.begin(), p.end(), area.begin() + static_cast<std::ptrdiff_t>(i * page));
            if (!gap) good = (i + 1) * page;
        }
        return good;
    }

    // The drive's folder and reports, with the lines of the dies met before it; false (the port
    // skipped, said once) when it cannot be made.
    bool OpenTree(const std::string& serial) {
        std::string why;
        const Tree t = MakeTree(port_, serial, s_, g_, f_, why);
        if (t == Tree::TooLong) {
            out_.messages.push_back("Path length too long!");
            stop_ = true;  // once per port: the port is skipped
            return false;
        }
        if (t != Tree::Made) {
            // Said once; the folder left unfinished goes at the next save.
            out_.messages.push_back(
                StrFormat("Port(%d): the results cannot be saved: %s", port_ + 1, why.c_str()));
            stop_ = true;
            return false;
        }
        Put(f_.total, pendingNoResult_);
        pendingNoResult_.clear();
        return true;
    }

    // Every die of the CE map gets its line in "_TotalResult.ms1": one whose result could not be
    // filed says so. Lines of dies met before the drive's folder exists wait for it.
    void Pair(u8 ch, u8 ce) {
        filed_ = false;
        fault_ = PairFault::None;
        FilePair(ch, ce);
        const u8 map = AP_INIState.ucCEMap[4 * ce + ch];
        if (map == 0xFF || filed_ || stop_) return;
        // A block the scan fails the drive for reads "Fail" with its fault, as on the row.
        const std::string line = fault_ != PairFault::None ? FaultLine(ShownDieOf(map), FaultCode(fault_))
                                                           : NoResultLine(ShownDieOf(map));
        if (f_.made)
            Put(f_.total, line);
        else
            pendingNoResult_ += line;
    }

    // The pair's die as every reader names it (JudgePairPages): only a die the rule judges is filed;
    // the others get their line in "_TotalResult.ms1" from Pair ("Null ... NoResult", or "Fail" and
    // the fault its block fails the drive for).
    std::optional<DieJudgement> JudgePair(u8 ch, u8 ce, u16 block) {
        PairPageCopies pages;
        const PairVerdict v = ReadPairPages(reader_, port_, ch, ce, block, pages);
        if (v.kind == PairKind::Judged) return v.judged;
        if (serial_.empty() && v.kind != PairKind::Unread && v.kind != PairKind::NoMark && pages.wholeInfo)
            if (const std::optional<WholeInfo> w = DecodeWholeInfo(*pages.wholeInfo)) serial_ = w->serial;
        fault_ = FaultOfPair(v);
        DebugLogPrint("CH%d,BK%d: die %d: %s; not filed\n", ch, ce, v.tagDie,
                      fault_ == PairFault::None ? kNoResultCode : FaultCode(fault_));
        return std::nullopt;
    }

    void FilePair(u8 ch, u8 ce) {
        const u8 map = AP_INIState.ucCEMap[4 * ce + ch];
        const u16 block = rows_[ch][ce];
        DebugLogPrint("=======================Ch%d   bBank %d  \n", ch, ce);
        DebugLogPrint("=======================b_die_2_cech_GDP[%d] = %02x\n", 4 * ce + ch, map);
        DebugLogPrint("=======================RsltBlk[%d][%d]=%x \n", ch, ce, block);
        if (map == 0xFF) return;
        const ShownDie ui = ShownDieOf(map);
        DebugLogPrint("=======================UICH %d  UIBK %d\t UIDie %d ", ui.channel, ui.bank, ui.die);
        if (block == 0) return;
        const std::optional<DieJudgement> judged = JudgePair(ch, ce, block);
        if (!judged) return;

        DebugLogPrint("GO Sorting Whole page \n");
        // From here a page that cannot be read fails the pair, as the scan fails the drive for it.
        fault_ = PairFault::Unreadable;
        if (!ReadGood(ch, ce, block, kWholeInfoSlot, "Read command fail (SORTING_WHOLE_INFO_PAGE_NO)\n"))
            return;
        const std::vector<u8> whole = Copy(reader_.Page(ch));
        const std::optional<WholeInfo> w = DecodeWholeInfo(whole);
        if (!w) {
            DebugLogPrint("The whole-info page is shorter than its layout\n");
            return;
        }
        DebugLogPrint("GO BB Table page\n");
        if (!ReadGood(ch, ce, block, kBbTableSlot, "Read command fail (SORTING_BBTABLE_PAGE_NO)\n")) return;
        const std::vector<u8> bbPage = Copy(reader_.Page(ch));
        // Listed within the bound the die's table was counted by (TableLunBlocks), not the flash's
        // blocks a LUN: a table every other reader counts is never refused here.
        const BbTable bb = DecodeBbTable(bbPage, TableLunBlocks());
        if (bb.refusal == BbRefusal::NoSignature) return;
        DebugLogPrint(
            "[ZV] [UI: CH:%d Bk:%d Lun:%d ],Get BB table Block =0x%04X Page: %u  BBNum = 0x%04X(16)BBNum = "
            "%d(10) \n",
            ui.channel, ui.bank, ui.die, block, AP_FlashSet.wPageMap[kBbTableSlot], bb.storedCount,
            bb.storedCount);
        if (bb.refusal == BbRefusal::TooMany) {
            DebugLogPrint("====== > BB num overflow break\n");
            return;
        }
        // The bad blocks the die is judged by, counted as the scan counts them.
        const std::optional<BadBlockTally> table = TableTally(bbPage);
        if (!table) {
            DebugLogPrint("====== > BB num overflow Block\n");
            return;
        }
        DebugLogPrint("GO Mark page\n");
        if (!ReadGood(ch, ce, block, kMarkSlot, "Read command fail (SORTING_MARK_PAGE_NO)\n")) return;
        const std::vector<u8> markPage = Copy(reader_.Page(ch), kDumpBytes);
        const MarkDecode md = DecodeMarkPage(reader_.Page(ch));
        if (!md.page) {
            // Without its signature the block places nothing: it is not this die's result.
            DebugLogPrint(
                "CH%d,BK%d: the mark page carries no \"SORT\" or names no die; the block is not filed\n", ch,
                ce);
            if (md.refusal != MarkRefusal::TooShort) fault_ = PairFault::Unsigned;
            return;
        }
        if (md.page->tagDie >= kDriveDieResults) {
            // The drive's result bytes hold no die of that number: the die has no result to file,
            // and fails as on the row ("BadTag").
            DebugLogPrint("CH%d,BK%d: the mark page names die %d, past the drive's result bytes; not filed\n",
                          ch, ce, md.page->tagDie);
            fault_ = PairFault::NoRecord;
            return;
        }
        const MarkPage& m = *md.page;
        fault_ = PairFault::None;  // the pages the scan judges the pair by are read

        if (!f_.made && !OpenTree(w->serial)) return;
        Dump(f_.raw / RawName("_WholeInfo_Page.raw", ch, ce), whole);
        Dump(f_.raw / RawName("_AllBadBlock.raw", ch, ce), bbPage);
        Dump(f_.raw / RawName("_MarkPage.raw", ch, ce), markPage);
        DebugLogPrint("%s\n", std::string(156, '.').c_str());
        WriteText(f_.allBad / StrFormat("AllBB_BK%01d(L%d)CH%01d.ms0", ui.bank, ui.die, ui.channel),
                  BbListText(g_, ui, bb));
        if (f_.allBb.on)
            for (const BbEntry& e : bb.entries) {
                Put(f_.allBb, BadBlockRecLine(BadBlockRec(ch, ce, g_.planes, e)));
                ++f_.records;
            }

        DebugLogPrint("GO Die info page\n");
        fault_ = PairFault::Unreadable;
        if (!ReadGood(ch, ce, block, kDieInfoSlot, "Read command fail (SORTING_DIE_INFO_PAGE_NO)\n")) return;
        const std::span<const u8> diePage = reader_.Page(ch);
        Dump(f_.raw / RawName("Dieinfo.raw", ch, ce), Copy(diePage, kDumpBytes));
        const std::vector<DieRecord> dies = DecodeDieRecords(diePage);
        DebugLogPrint("%s >DieInfoNum = %zu \n ", std::string(79, '=').c_str(), dies.size());
        Dump(f_.raw / RawName("_Clear_DieInfo_Page.raw", ch, ce),
             Copy(diePage, dies.size() * kDieRecordBytes));
        DebugLogPrint("SORTING_DIE_INFO%s >ucTagDie = %d \n ", std::string(41, '=').c_str(), m.tagDie);
        // A die number past the records read names no record: the program left no result for the
        // die, which is filed as such ("Null ... NoResult") and never as a die that passed.
        if (m.tagDie >= dies.size()) {
            DebugLogPrint(
                "CH%d,BK%d: the mark page names die %d, which the block's %zu records do not hold: no "
                "result\n",
                ch, ce, m.tagDie, dies.size());
            fault_ = PairFault::None;
            return;
        }
        const DieRecord d = dies[m.tagDie];
        // The die as the scan judges it, from the same pages: its bad-block table's counts and its
        // record's (the worse of the two; the die fails where they disagree) against the drive's
        // limits, the drive's result byte for it, and the record's own bits. Its lines print the
        // counts its result came from.
        const u8 r = judged->result;
        const bool ng = r != 0;
        const DieRecord shown = JudgedRecord(d, *judged);
        PairCounts counts;
        counts.dieBad = judged->counts.die;
        const char* fault = judged->counts.disagree ? FaultCode(PairFault::CountsDiffer) : "";
        if (judged->counts.disagree)
            DebugLogPrint("CH%d,BK%d: die %d bad blocks: %s: the die fails\n", ch, ce, m.tagDie,
                          BadBlockDisagreement(judged->counts).c_str());

        SortingLogInput log;
        log.geometry = g_;
        log.ui = ui;
        log.wholeInfo = whole;
        log.tagDie = m.tagDie;
        log.die = shown;
        FactoryList(ch, ce, block, m, ui, ng, counts);
        log.factoryBad = counts.factoryBad;
        DebugLogPrint("WWWWWWWWWWWWWWWWWWWWWWWWW\t RdtWholeInfo bResult  %d, %02X", m.tagDie, r);
        DebugLogPrint("ucTagDie =%d,usTBBs =%d,usEFBs =%d,usPgFBs =%d,usECCFBs =%d,usFactoryBs =%d  \n ",
                      m.tagDie, d.badBlocks, d.eraseFail, d.programFail, d.eccFail, d.factoryBad);
        Put(f_.badInfo, TotalBadInfoLine(ui, shown));
        Put(f_.tpro, TproTimeLine(ui, d));

        DebugLogPrint("GO RDT Bad page\n");
        const size_t errorBytes =
            ReadArea(ch, ce, block, kFirstErrorSlot, m.ErrorPageCount(), area_,
                     "Read command fail (SORTING_ERROR_PAGE_NO)\n", "_RDTBB_Page%d.raw");
        Dump(f_.raw / RawName("_ALLRDTBB.raw", ch, ce),
             std::span<const u8>(area_).first(
                 std::min(area_.size(), m.ErrorPageCount() * reader_.PageBytes())));
        const std::vector<ErrorRecord> errors =
            DecodeErrorRecords(std::span<const u8>(area_).first(errorBytes));
        DebugLogPrint("ErrorRecNum = %zu \n", errors.size());
        for (const ErrorRecord& e : errors) {
            DebugLogPrint("%s\n", std::string(96, '=').c_str());
            const u8 banks = std::max<u8>(g_.banks, 1);
            DebugLogPrint("ChipBank= %d, bank= %d,\t  ch= %d,\t   die= %d \n", e.bank % banks, e.bank,
                          e.channel, e.bank / banks);
            DebugLogPrint("ucTagBKe= %d,\t\t\tucTagCHe= %d,ucTagDiee= %d \n", m.tagBank, m.tagChannel,
                          m.tagDie);
            DebugLogPrint("ucUIBK  = %d,\t\t\t  ucUICH= %d,  ucUIDie= %d \n", ui.bank, ui.channel, ui.die);
            DebugLogPrint("%s\n", std::string(96, '=').c_str());
            if (!e.BelongsTo(m)) continue;
            log.errors.push_back(e);
            Put(f_.rdtBad, RdtBadLine(e, g_.banks));
            if (e.type < kSaveErrorTypes)
                counts.errorTypes[e.type] += static_cast<u32>(std::popcount(e.planes));
        }
        DebugLogPrint("Free pRDT_error_record\n");
        WriteText((ng ? f_.logNg : f_.logOk) /
                      StrFormat("%s_S_BK%01d(%01d)CH%01d.ms1", f_.sn.c_str(), ui.bank, ui.die, ui.channel),
                  SortingLogText(log));
        if (r != 0) DebugLogPrint("WWWWWWWWWWWWWWWWWWWWWWWWW\t RdtWholeInfo bResult  %d, %02X", m.tagDie, r);
        Put(f_.total, TotalResultLine(r, ui, counts, fault));
        filed_ = true;
        fault_ = PairFault::None;
        ++out_.blocksFiled;

        if (s_.eccInfo && !s_.rewrite && !EccInfo(ch, ce, block, ui)) return;
        EndPage(ch, ce, block);
    }

    void FactoryList(u8 ch, u8 ce, u16 block, const MarkPage& m, const ShownDie& ui, bool ng,
                     PairCounts& counts) {
        const int nf = m.FactoryPageCount(reader_.PageBytes());
        DebugLogPrint("[KQ_Sort]Factory BB page count = %d \n", nf);
        DebugLogPrint("GO Factory page\n");
        ReadArea(ch, ce, block, kFirstFactorySlot, nf, area_, "Read command fail (06)\n",
                 "_FactoryBB_Page%d.raw");
        Dump(f_.raw / RawName("_ALLFactoryBB.raw", ch, ce),
             std::span<const u8>(area_).first(std::min(area_.size(), nf * reader_.PageBytes())));
        const std::vector<FactoryUnit> units = DecodeFactoryRegion(
            std::span<const u8>(area_).first(nf * reader_.PageBytes()), m.tagChannel, m.tagBank,
            FactoryRegionBytes(AP_INIState.FlashBINType, g_.cellType), g_.planes);
        for (const FactoryUnit& u : units) counts.factoryBad += static_cast<u32>(u.blocks.size());
        WriteText((ng ? f_.factoryNg : f_.factoryOk) /
                      StrFormat("%s_F_Bk%01d(%01d)Ch%01d.ms0", f_.sn.c_str(), ui.bank, ui.die, ui.channel),
                  FactoryListText(g_, ui, units));
    }

    // False when the page-read command failed: the end page of the pair is then not read.
    bool EccInfo(u8 ch, u8 ce, u16 block, const ShownDie& ui) {
        DebugLogPrint("GO Sorting ECC info page \n");
        const PageOutcome o = reader_.Read(ch, ce, block, kEccInfoSlot);
        const u16 page = AP_FlashSet.wPageMap[kEccInfoSlot];
        if (o == PageOutcome::CommandFailed) {
            DebugLogPrint("Read command fail (08)\n");
            return false;
        }
        if (o != PageOutcome::Good) return true;  // a page the drive reported unread is not used
        DebugLogPrint("Read C:%d B:%d Page:%d Success\n", ch, ce, page);
        const std::span<const u8> p = reader_.Page(ch);
        Dump(f_.raw / RawName(StrFormat("_ECCInfo_Page%d.raw", page).c_str(), ch, ce),
             Copy(p, kEccDumpBytes));
        const bool found = HasText(p, 0, "SORT_ECC");
        DebugLogPrint(found ? "CH%d,BK%d, ECC info find!\n" : "CH%d,BK%d, ECC info not find!\n", ch, ce);
        DebugLogPrint("Org_ECC info BK%d, CH%d\n", Le8(p, 8), Le8(p, 9));
        const u32 index = u32{g_.channels} * ce + ch;
        DebugLogPrint("ECCinfo index %u \n", index);
        if (index >= kEccSheets) {
            DebugLogPrint("Over ECCinfo index %u \n", index);
            return true;
        }
        if (p.size() > kEccBlocksAt)
            Dump(f_.ecc / StrFormat("ECCInfo_CH%01d_BK%01d(L%d).raw", ui.channel, ui.bank, ui.die),
                 Copy(p.subspan(kEccBlocksAt), g_.lunBlocks));
        return true;
    }

    void EndPage(u8 ch, u8 ce, u16 block) {
        if (!ReadGood(ch, ce, block, kEndSlot, "Read command fail (SORTING_END_PAGE_NO)\n")) return;
        Dump(f_.raw / RawName("_ECCinfo.raw", ch, ce), Copy(reader_.Page(ch), kDumpBytes));
    }

    u8 port_;
    const SaveAllSettings& s_;
    SaveAllOutcome& out_;
    SaveGeometry g_;
    ResultPageReader reader_;
    u16 rows_[4][16] = {};  // the port's result blocks of its run
    PortFiles f_;
    std::vector<u8> area_ = std::vector<u8>(kAreaBytes, 0);
    bool stop_ = false;
    bool filed_ = false;                 // the pair's die got its result line
    PairFault fault_ = PairFault::None;  // why the pair's block the scan fails was not filed
    std::string pendingNoResult_;        // no-result lines met before the folder was made
    std::string serial_;                 // the serial of a signed block whose die had no result
};

}  // namespace

SaveAllSettings SaveAllSettingsFromRecords() {
    SaveAllSettings s;
    s.root = platform::ProgramFolder() / "Sorting_Log";
    s.dumpRaw = AP_RDT_Param.DumpRAWFile != 0;
    s.bbRecords = AP_DevSet.DumpPftFile != 0;
    s.eccInfo = AP_RDT_Param.EnECCInfo != 0;
    return s;
}

SaveAllOutcome Get_SaveAllSR(std::span<const u8> ports, const SaveAllSettings& s) {
    SaveAllOutcome out;
    RemoveUnfinishedFolders(s.root);
    for (u8 port : ports) {
        if (port >= kMaxPorts) continue;
        PortSave(port, s, out).Run();
    }
    return out;
}

}  // namespace results
