// Every reader of a sorting run's result blocks, on drives behind each bridge family (ZB01, ZB14,
// ZB10, ZB13) that run their sorting program: the scan's row, the per-port command ("SR") with the
// detail window's two readers ("By Sorting", "By RDT"), save-all, the die-information files, the
// workbook made of them and the bins. In every case each reader gives each die the same verdict,
// the same bad-block count and the same reason, on every bridge, for the sorting program's blocks
// and the RDT program's alike: also a die without a result ("Null ... NoResult", and the drive never
// passes), a block the scan fails the drive for ("Unread", "NoMark", "BadTag") and a record and
// table that disagree.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/forms/RdtDetailModel.h"
#include "KQLib/forms/RecoveryModel.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/KeepInherit.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/records/SectionSetting.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/results/AnalysisWorkbook.h"
#include "KQLib/results/BinClassView.h"
#include "KQLib/results/DieInfoFiles.h"
#include "KQLib/results/RdtPageSource.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/results/RdtResultReader.h"
#include "KQLib/results/SaveAllSortResults.h"
#include "KQLib/results/SortResultScan.h"
#include "KQLib/results/SortStatusPoll.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/MptSortList.h"
#include "KQLib/run/PortPanelRender.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/run/RunConfig.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "ReportFields.h"
#include "SimTestSupport.h"
#include "SortStepRun.h"
#include "TestSupport.h"
#include "XlsxSheet.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimRdtResults.h"
#include "drivesim/SimSortResults.h"
#include "platform/Clock.h"

namespace {

namespace fs = std::filesystem;
using namespace results;

constexpr const char* kBridges[] = {"ZB01", "ZB14", "ZB10", "ZB13"};
constexpr u8 kFirstPort = 4;  // one port per bridge family, in that order
constexpr int kDies = 4;      // index bank x 2 + channel
constexpr const char* kBridgeReadersSerial = "ROW01";

// What a reader says of one die.
struct DieWord {
    bool fails = false;
    u32 count = 2;
    u8 bits = 0;
    bool countsDiffer = false;  // named "BBDiff" where the reader can name it
    // Not judged: "NoResult" (the die has no result), or the fault its block fails the drive for
    // ("Unread", "NoMark", "BadTag").
    const char* unjudged = nullptr;
};

// How far a reader can tell a die's case: the reports and the window name it; a die-information
// file (and the workbook made of them) exists only for a die with a result, or whose tag has none
// (every bit); the bins keep the same.
enum class Style { Named, File, Bins };

bool NoVerdict(const DieWord& d) {
    return d.unjudged && std::string(d.unjudged) != "BadTag";
}

// "Fail 3 [P05]BBDiff", as the readers' reports write the reason; without the name where the reader
// has no place for it (a die-information file, the workbook, the bins).
std::string Render(const DieWord& d, Style style) {
    if (d.unjudged) {
        if (style != Style::Named && NoVerdict(d)) return style == Style::Bins ? "no information" : "none";
        if (std::string(d.unjudged) == "NoResult") return "Null 0 NoResult";
        return StrFormat("Fail %u %s", d.count, d.unjudged);
    }
    // A die-information file and the bins hold the result in one byte: every flag set reads as a
    // tag without a result (every bit), a failed die all the same.
    if (style != Style::Named && d.bits == kNoDieResultByte) return StrFormat("Fail %u BadTag", d.count);
    std::string why = ResultCodeText(d.bits) + (style == Style::Named && d.countsDiffer ? "BBDiff" : "");
    return StrFormat("%s %u %s", d.fails ? "Fail" : "Pass", d.count, why.empty() ? "[]" : why.c_str());
}

using BridgeReadersDies = std::array<drivesim::SimSortDie, kDies>;

struct BridgeReadersCase {
    const char* what;
    void (*shape)(drivesim::SimSortRun&, BridgeReadersDies&);
    std::array<DieWord, kDies> want;
};

DieWord Passed() {
    return {};
}
DieWord Failed(u8 bits, u32 count = 2, bool countsDiffer = false) {
    return {true, count, bits, countsDiffer};
}
DieWord NoResult() {
    return {false, 0, 0, false, "NoResult"};
}
// Failed for its block: no counts vouch for the die.
DieWord Faulted(const char* code) {
    return {true, 0, 0, false, code};
}

// The row of "Scan Sort Result  " for the dies: a failed die fails the drive, a die without a
// result loses it; never a pass.
const char* RowCaption(const std::array<DieWord, kDies>& want) {
    bool fails = false, lost = false;
    for (const DieWord& w : want) {
        fails |= w.fails;
        lost |= w.unjudged && std::string(w.unjudged) == "NoResult";
    }
    return fails ? "P(%d)-Fail" : lost ? "P(%d)-R-Lost" : "P(%d)-Pass";
}

std::array<DieWord, kDies> AllDies(const DieWord& w) {
    return {w, w, w, w};
}

// A drive sorted "by drive" with a limit of 100 bad blocks, every die's mark page holding `total`.
template <u32 total>
void ByDrive(drivesim::SimSortRun& run, BridgeReadersDies& d) {
    run.allBadPerDrive = 100;
    for (auto& die : d) die.tbb = total;
}

class BridgeReaders : public testsupport::SimStationTest {
protected:
    void SetUp() override {
        SimStationTest::SetUp();
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
        for (int k = 0; k < 4; ++k) AP_INIState.FwChannelSet[k] = static_cast<u8>(k);
        std::memset(AP_INIState.bBank_Ch_Remap, 0xFF, sizeof AP_INIState.bBank_Ch_Remap);
        for (int ch = 0; ch < 2; ++ch)
            for (int b = 0; b < 2; ++b) AP_INIState.bBank_Ch_Remap[ch][b] = static_cast<u8>(ch << 4 | b);
        AP_RDT_Param.Bin1ClassType = 1;
        AP_RDT_Param.Level1_Value = 100;  // every die that passes is in bin 1
        for (u8 k = 0; k < std::size(kBridges); ++k) {
            const u8 port = kFirstPort + k;
            drivesim::DriveConfig config;
            config.mode = drivesim::ControllerMode::Rdt;
            config.serial = "FNMROW" + std::to_string(k);
            drivesim::BridgeConfig bridge;
            bridge.chipToken = kBridges[k];
            drives_[k] = AddUsb(port, config, bridge);
            SmallNand(*drives_[k], 256, 128, 32, 7);
            AP_FlashSet.wBlocks = 2048;  // the tool's bound on bad-table entries
            AP_Flash.wTotalBlock = 256;
            // As the device scan marks the port: the USB command path unless the chip passes ATA.
            AP_Instance[port].bUsbBridge = KQ_IsSataPathChip(KQ_GetChipID(port)) ? 0 : 1;
            ResetPortRun(port);
        }
    }
    void TearDown() override {
        for (u8 k = 0; k < std::size(kBridges); ++k) {
            std::memset(AP_RDT_Param.wRsltBlk[kFirstPort + k], 0, sizeof AP_RDT_Param.wRsltBlk[0]);
            ResetPortRun(kFirstPort + k);
        }
        AP_RDT_Param.Bin1ClassType = 0;
        AP_RDT_Param.Level1_Value = 0;
        AP_RDT_Param.ResultFilter = 0;
        AP_INIState.PatchNandmem = 0;
        SimStationTest::TearDown();
    }
    void Fresh() {
        TearDown();
        SetUp();
    }

    // Every drive's four dies as the case shapes them (each with two bad blocks, one a plane),
    // the run recorded with the serial number `serial` (empty: the drive's own).
    void WriteDies(void (*shape)(drivesim::SimSortRun&, BridgeReadersDies&),
                   const std::string& serial = kBridgeReadersSerial) {
        for (auto& drive : drives_) {
            drivesim::SimSortRun run;
            run.serial = serial.empty() ? drive->Config().serial : serial;
            BridgeReadersDies dies;
            for (u8 b = 0; b < 2; ++b)
                for (u8 ch = 0; ch < 2; ++ch) {
                    drivesim::SimSortDie& d = dies[b * 2u + ch];
                    d.channel = ch;
                    d.bank = b;
                    d.block = static_cast<u16>(40 + 10 * (ch * 2 + b));
                    while (drivesim::Nand(*drive).IsBad(ch, b, d.block)) ++d.block;
                    d.tagDie = b * 2 + ch;
                    d.badBlocks = {{100, 1}, {101, 2}};
                    d.tbb = 8;
                }
            shape(run, dies);
            for (const auto& d : dies) {
                std::string error;
                ASSERT_TRUE(drivesim::WriteSortDie(*drive, run, d, error)) << error;
            }
        }
    }

    // Every drive's four dies as the RDT program leaves them, shaped by the case: each die's record
    // with two bad blocks (one a plane), every pair's block holding every die's record.
    void WriteRdtDies(void (*shape)(drivesim::SimRdtResult&)) {
        for (auto& drive : drives_) {
            drivesim::SimRdtResult r;
            r.serial = kBridgeReadersSerial;
            for (u8 b = 0; b < 2; ++b)
                for (u8 ch = 0; ch < 2; ++ch) {
                    drivesim::SimRdtDie d;
                    d.channel = ch;
                    d.bank = b;
                    d.badBlocks = 2;
                    d.planeBad = {1, 1, 0, 0};
                    r.dies.push_back(d);
                    drivesim::SimRdtPair p;
                    p.channel = ch;
                    p.bank = b;
                    p.block = static_cast<u16>(40 + 10 * (ch * 2 + b));
                    while (drivesim::Nand(*drive).IsBad(ch, b, p.block)) ++p.block;
                    r.pairs.push_back(p);
                }
            shape(r);
            std::string error;
            ASSERT_TRUE(drivesim::WriteRdtResult(*drive, r, error)) << error;
        }
    }

    // Die i (index bank x 2 + channel) of the shape WriteDies gives, its block `skip` good blocks on.
    // An earlier run's blocks of dies 2 and 3, in their first blocks (SortedDie), under another
    // serial number; that run.
    static drivesim::SimSortRun WriteEarlierDies23(drivesim::SimDrive& drive) {
        drivesim::SimSortRun earlier;
        earlier.serial = "OLDSORT1";
        for (u8 i = 2; i < kDies; ++i) {
            std::string error;
            EXPECT_TRUE(drivesim::WriteSortDie(drive, earlier, SortedDie(drive, i, 0), error)) << error;
        }
        return earlier;
    }
    static drivesim::SimSortDie SortedDie(drivesim::SimDrive& drive, u8 i, u16 skip) {
        drivesim::SimSortDie d;
        d.channel = i % 2;
        d.bank = i / 2;
        d.block = static_cast<u16>(40 + 10 * (d.channel * 2 + d.bank) + skip);
        while (drivesim::Nand(drive).IsBad(d.channel, d.bank, d.block)) ++d.block;
        d.tagDie = i;
        d.badBlocks = {{100, 1}, {101, 2}};
        d.tbb = 8;
        return d;
    }

    // Another drive put on bridge k's port, with a NAND like the first's (no device scan sees the
    // swap); its serial number.
    std::string SwapInAnotherDrive(u8 k) {
        drivesim::DriveConfig config = drives_[k]->Config();
        config.serial = "FNMSWAP" + std::to_string(k);
        drives_[k] = SwapDrive(kFirstPort + k, config);
        SmallNand(*drives_[k], 256, 128, 32, 7);
        return config.serial;
    }

    // Every reader of every drive against the dies' words; the row against them as a whole.
    // rowFlag: what the row adds for a drive the sorting program failed itself ("(P22)").
    void ExpectEveryReader(const std::array<DieWord, kDies>& want, const std::string& rowFlag = "") {
        for (u8 k = 0; k < std::size(kBridges); ++k) ExpectReadersOf(k, want, false, rowFlag);
    }
    // The same for the drive behind bridge k. noResult: the drive holds no result the readers may
    // take at all: the row has none, the window opens on none, nothing is filed.
    void ExpectReadersOf(u8 k, const std::array<DieWord, kDies>& want, bool noResult = false,
                         const std::string& rowFlag = "") {
        SCOPED_TRACE(kBridges[k]);
        const ReadersSaid said = ReadersOf(k);
        EXPECT_EQ(said.row, RowWanted(k, want, noResult, rowFlag));
        for (const Reader& r : said.readers)
            for (int i = 0; i < kDies; ++i)
                EXPECT_EQ(r.said[static_cast<size_t>(i)], Wanted(r, want, noResult, i))
                    << r.name << ", die " << i << " (CH" << i % 2 << " BK" << i / 2 << ")";
    }
    struct Reader {
        const char* name;
        std::array<std::string, kDies> said;
        Style style;
        const char* none;  // what the reader says of a drive without a result
    };
    struct ReadersSaid {
        std::string row;  // the row's caption
        std::vector<Reader> readers;
    };
    static std::string RowWanted(u8 k, const std::array<DieWord, kDies>& want, bool noResult,
                                 const std::string& rowFlag) {
        const u8 port = kFirstPort + k;
        return StrFormat(noResult ? "P(%d)-No-R" : RowCaption(want), port + 1) + (noResult ? "" : rowFlag);
    }
    static std::string Wanted(const Reader& r, const std::array<DieWord, kDies>& want, bool noResult, int i) {
        return noResult ? std::string(r.none) : Render(want[static_cast<size_t>(i)], r.style);
    }
    // What the row and every other reader of the drive behind bridge k say; with `only`, the row
    // and that one of the others (kReaderCount of them).
    static constexpr int kReaderCount = 6;
    ReadersSaid ReadersOf(u8 k, int only = -1) {
        const u8 port = kFirstPort + k;
        ReadersSaid out;
        const SortPortRead row = ScanSortResultPort(port, SortScanSettingsFromRecords(), GdpStepKind::Scan);
        out.row = MakeSortVerdictView(row.state, port, PortSortFigures(port), false, false).caption;
        auto wanted = [only](int i) { return only < 0 || only == i; };
        std::array<std::string, kDies> files, book;
        if (wanted(3) || wanted(4)) DieFiles(port, files, book);
        const char* const window = "Get Sort Result fail or no result !";
        if (wanted(0)) out.readers.push_back({"SR By Sorting", Window(port, true), Style::Named, window});
        if (wanted(1)) out.readers.push_back({"SR By RDT", Window(port, false), Style::Named, window});
        if (wanted(2)) out.readers.push_back({"save-all", SaveAll(port), Style::Named, "not filed"});
        if (wanted(3)) out.readers.push_back({"die-information file", files, Style::File, "none"});
        if (wanted(4)) out.readers.push_back({"workbook", book, Style::File, "none"});
        if (wanted(5)) out.readers.push_back({"bins", Bins(port), Style::Bins, "no information"});
        return out;
    }

    // The per-port command's read, then the detail window's showing with one reader.
    std::array<std::string, kDies> Window(u8 port, bool bySorting) {
        std::array<std::string, kDies> out;
        out.fill("not shown");
        const SortPortRead sr =
            ScanSortResultPort(port, SortScanSettingsFromRecords(), GdpStepKind::PortCommand);
        if ((sr.state & 0x0F) == kSortVerdictNoResult) {
            out.fill("Get Sort Result fail or no result !");
            return out;
        }
        forms::RdtDetailModel model;
        model.programFolder = dir_->path() / (bySorting ? "sorting" : "rdt") / std::to_string(port);
        fs::create_directories(model.programFolder);
        model.readers = forms::DriveReaders();
        AP_RDT_Param.ResultFilter = bySorting ? 1 : 0;
        model.Reset(port);
        auto src = DrivePageSource(port);
        model.ReadDrive(*src);
        for (int i = 0; i < kDies; ++i) {
            const int ch = i % 2, b = i / 2;
            const DieSummary& s = model.state.dieSummary[static_cast<size_t>(b * 2 + ch)];
            const bool blockFault = s.fault != PairFault::None && s.fault != PairFault::CountsDiffer;
            if (blockFault) {
                // Failed for its block: the code the reports print, with the counts it shows.
                out[static_cast<size_t>(i)] =
                    StrFormat("Fail %u %s", s.judged ? s.wBadBlockCount : 0u, FaultCode(s.fault));
                continue;
            }
            if (!s.judged) {
                // No result: the cell stays silver, the report line "Null ... NoResult".
                const auto cell = model.state.colours.find(CellControl("SR_Die_Shape", ch, b));
                out[static_cast<size_t>(i)] = "Null 0 NoResult";
                if (cell != model.state.colours.end() && cell->second != kColourSilver)
                    out[static_cast<size_t>(i)] += StrFormat(" cell %06X", cell->second);
                continue;
            }
            DieWord w{s.bResult != 0, s.wBadBlockCount, s.bResult, s.fault == PairFault::CountsDiffer};
            std::string r = Render(w, Style::Named);
            // Its cell shows the same count.
            const std::string tbb = model.state.texts[CellControl("SR_Sample_TBB", ch, b)];
            if (tbb != StrFormat("TBB:%u", w.count)) r += " cell " + tbb;
            out[static_cast<size_t>(i)] = r;
        }
        // A drive with a die that has no result, or failed, is never shown as passed.
        if (std::any_of(out.begin(), out.end(),
                        [](const std::string& w) { return !w.starts_with("Pass"); }) &&
            model.state.colours.count("SR_Total_Shape") &&
            model.state.colours["SR_Total_Shape"] == kColourGreen)
            out[0] += " total green";
        return out;
    }

    std::array<std::string, kDies> SaveAll(u8 port) {
        std::array<std::string, kDies> out;
        out.fill("not filed");
        SaveAllSettings settings;
        settings.root = dir_->path() / "saveall" / std::to_string(port);
        fs::create_directories(settings.root);
        const u8 ports[] = {port};
        const SaveAllOutcome saved = Get_SaveAllSR(ports, settings);
        if (saved.portFolders.size() != 1) return out;
        const std::string total = testsupport::ReadFile(
            saved.portFolders[0] / (std::string(kBridgeReadersSerial) + "_TotalResult.ms1"));
        for (int i = 0; i < kDies; ++i)
            for (const char* word : {"Pass", "Fail", "Null"}) {
                const size_t at = total.find(StrFormat("%s\t%d\t%d(0)\t", word, i % 2, i / 2));
                if (at == std::string::npos) continue;
                const std::vector<std::string> fields = testsupport::TabFields(total, at);
                if (fields.size() < 20) continue;
                std::string code = fields[fields.size() - 2];
                code = code.substr(std::min(code.size(), code.find_first_not_of(' ')));
                out[static_cast<size_t>(i)] =
                    StrFormat("%s %lu %s", word, std::stoul(fields[6]), code.empty() ? "[]" : code.c_str());
            }
        return out;
    }

    // The die-information files and the workbook made of them.
    void DieFiles(u8 port, std::array<std::string, kDies>& files, std::array<std::string, kDies>& book) {
        files.fill("none");
        book.fill("none");
        const fs::path root = dir_->path() / "dieinfo" / std::to_string(port);
        const u8 ports[] = {port};
        (void)Get_SaveAllDieInfo(ports, root);  // the files are read below
        const fs::path folder = root / "AnalysisData";
        const AnalysisFileList list = LoadAnalysisFile(folder);
        if (list.files.empty()) return;
        const WorkbookOutcome made = ParsingAnalysisRawFile(list.files, folder / "rows.xlsx");
        ASSERT_TRUE(made.error.empty()) << made.error;
        const testsupport::Sheet sheet = testsupport::ReadSheet(folder / "rows.xlsx");
        for (size_t row = 0; row < list.files.size(); ++row) {
            const std::string name = list.files[row].filename().string();
            for (int i = 0; i < kDies; ++i) {
                if (!name.starts_with(StrFormat("DieTestInfo_CH%d_BK%d(L0)_", i % 2, i / 2))) continue;
                const std::string bytes = testsupport::ReadFile(list.files[row]);
                if (bytes.size() != kDieTestInfoBytes) continue;
                const auto* b = reinterpret_cast<const u8*>(bytes.data());
                // Every bit: the drive holds no result for the die's tag.
                files[static_cast<size_t>(i)] =
                    Render({b[21] != 0, GetLe16(b + 3), b[21], false, b[21] == 0xFF ? "BadTag" : nullptr},
                           Style::File);
                const std::string result = sheet.cells.at(StrFormat("B%zu", row + 2));
                const bool badTag = result == "BadTag";
                const u8 bits = result == "Pass" || badTag ? 0 : static_cast<u8>(std::stoul(result));
                book[static_cast<size_t>(i)] =
                    Render({result != "Pass",
                            static_cast<u32>(std::stoul(sheet.cells.at(StrFormat("F%zu", row + 2)))), bits,
                            false, badTag ? "BadTag" : nullptr},
                           Style::File);
            }
        }
    }

    std::array<std::string, kDies> Bins(u8 port) {
        std::array<std::string, kDies> out;
        ReadPortDieInfo(port);
        for (int i = 0; i < kDies; ++i) {
            const u8 ch = static_cast<u8>(i % 2), b = static_cast<u8>(i / 2);
            const _DieSummary& d = AP_Instance[port].DieSummary[ch][b];
            const u8 cls = GetDieBinClass(port, ch, b);
            std::string r = d.bResult == 0xFF && d.wBadBlockCount == 0xFFFF
                                ? std::string("no information")
                                : Render({d.bResult != 0, d.wBadBlockCount, d.bResult, false,
                                          d.bResult == 0xFF ? "BadTag" : nullptr},
                                         Style::Bins);
            if ((cls == kBinClassFailedDie) != (d.bResult != 0)) r += StrFormat(" bin %d", cls);
            out[static_cast<size_t>(i)] = r;
        }
        return out;
    }

    // MPT's "Inherit Sorting BB" step as the run takes it, on the blocks as the drive holds them:
    // none when it passes the drive, else the error code it fails the drive with.
    static std::optional<int> MptInherit(u8 port) {
        const u8 inherit = AP_INIState.EnInheritSORTING;
        AP_INIState.EnInheritSORTING = 1;
        _PortDevInfo dev{};
        const bool passed = CheckRdtResult(port, dev);
        AP_INIState.EnInheritSORTING = inherit;
        if (passed) return std::nullopt;
        return dev.nErrorCode;
    }

    std::array<std::shared_ptr<drivesim::SimDrive>, std::size(kBridges)> drives_;
};

TEST_F(BridgeReaders, EveryReaderGivesEachDieOneVerdictCountAndReasonOnEveryBridge) {
    const BridgeReadersCase cases[] = {
        {"sorted by drive, total 99 of 100", ByDrive<99>, AllDies(Passed())},
        {"sorted by drive, total 100 of 100", ByDrive<100>, AllDies(Failed(0x02))},
        {"sorted by drive, total 65,535", ByDrive<65535>, AllDies(Failed(0x02))},
        {"sorted by drive, total 65,536 (its low 16 bits 0)", ByDrive<65536>, AllDies(Failed(0x02))},
        {"sorted by drive, total 65,635 (its low 16 bits 99)", ByDrive<65635>, AllDies(Failed(0x02))},
        {"sorted by drive, total 4,294,967,295", ByDrive<0xFFFFFFFFu>, AllDies(Failed(0x02))},
        {"record below its table (record 0, table 3 bad blocks on plane 1)",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) {
             d[1].badBlocks = {{100, 2}, {101, 2}, {102, 2}};
             d[1].recordPlanes = std::array<u16, 4>{0, 0, 0, 0};
         },
         {Passed(), Failed(0x02, 3, true), Passed(), Passed()}},
        {"record above its table (record 4, table 1 bad block on plane 0)",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) {
             d[2].badBlocks = {{100, 1}};
             d[2].recordPlanes = std::array<u16, 4>{4, 0, 0, 0};
         },
         {Passed(), Passed(), Failed(0x02, 4, true), Passed()}},
        {"a record counting bad blocks on planes the flash lacks (record 4 on planes 2-3, table 0)",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) {
             d[3].badBlocks = {};
             d[3].recordPlanes = std::array<u16, 4>{0, 0, 2, 2};
         },
         {Passed(), Passed(), Passed(), Failed(0x02, 4, true)}},
        {"a record whose planes agree with its table on the flash's planes only (plane 3: 1 more)",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) {
             d[0].recordPlanes = std::array<u16, 4>{1, 1, 0, 1};
         },
         {Failed(0x02, 3, true), Passed(), Passed(), Passed()}},
        {"a die at its plane limit (2 of 2 on plane 0)",
         [](drivesim::SimSortRun& run, BridgeReadersDies& d) {
             run.maxBadPerPlane = 2;
             for (auto& die : d) die.badBlocks = {{100, 1}, {101, 2}};
             d[3].badBlocks = {{100, 1}, {102, 1}};
         },
         {Passed(), Passed(), Passed(), Failed(0x02)}},
        {"a die did not finish",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) { d[2].testResult = 0x80; },
         {Passed(), Passed(), Failed(0x80), Passed()}},
        {"a die failed its program limit",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) { d[0].testResult = 0x04; },
         {Failed(0x04), Passed(), Passed(), Passed()}},
        {"a record whose planes disagree with its table's though their totals agree (2+0, 1+1)",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) {
             d[1].recordPlanes = std::array<u16, 4>{2, 0, 0, 0};
         },
         {Passed(), Failed(0x02, 2, true), Passed(), Passed()}},
        {"a die without a result block",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) { d[1].lost = true; },
         {Passed(), NoResult(), Passed(), Passed()}},
        {"a block without end page",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) { d[0].noEnd = true; },
         {NoResult(), Passed(), Passed(), Passed()}},
        {"a run cut off before any block was finished (no end page on any die)",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) {
             for (auto& die : d) die.noEnd = true;
         },
         AllDies(NoResult())},
        {"a mark naming a record the block does not hold",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) { d[2].noRecord = true; },
         {Passed(), Passed(), NoResult(), Passed()}},
        {"a mark naming no record, the drive's result byte for it failed",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) {
             d[2].noRecord = true;
             d[2].testResult = 0x08;
         },
         {Passed(), Passed(), Faulted("BadTag"), Passed()}},
        {"a tag past the 64 result bytes",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) { d[3].tagDie = 70; },
         {Passed(), Passed(), Passed(), Faulted("BadTag")}},
        {"the last of the 64 result bytes (tag 63)",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) { d[0].tagDie = 63; }, AllDies(Passed())},
        {"the first tag past the 64 result bytes (tag 64)",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) { d[1].tagDie = 64; },
         {Passed(), Faulted("BadTag"), Passed(), Passed()}},
        {"a table of 300 bad blocks: more than a LUN's 256 blocks, within the tool's bound",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) {
             d[2].badBlocks.clear();
             for (u16 b = 0; b < 300; ++b) d[2].badBlocks.push_back({static_cast<u16>(b), 1});
         },
         {Passed(), Passed(), Failed(0x02, 300), Passed()}},
        {"a table entry on a plane the flash lacks, the detail window set to 3 planes (NANDMEM 3)",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) {
             AP_INIState.PatchNandmem = 3;
             d[0].badBlocks.push_back({102, 4});
         },
         AllDies(Passed())},
        {"a mark page without SORT",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) { d[1].unsignedMark = true; },
         {Passed(), Faulted("NoMark"), Passed(), Passed()}},
        {"pages that cannot be read",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) { d[2].damaged = true; },
         {Passed(), Passed(), Faulted("Unread"), Passed()}},
    };
    bool first = true;
    for (const BridgeReadersCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) Fresh();
        first = false;
        WriteDies(c.shape);
        ExpectEveryReader(c.want);
    }
}

// The sorting program's own verdict on the drive (the whole-info page's result flags), one flag at
// a time with every die passing: the row names the flag, every reader fails each die with it, and
// MPT's inherit step reading the same block fails the drive with the code of the same table.
TEST_F(BridgeReaders, EveryReaderFailsADriveItsSortingProgramFailedAsMptDoes) {
    struct FlagCase {
        u8 flag;
        const char* code;
        int mptCode;
    };
    const FlagCase cases[] = {{0x01, "P07", 84},  {0x02, "P05", 83}, {0x04, "P22", 96},  {0x08, "P23", 97},
                              {0x10, "P31", 104}, {0x20, "P34", 88}, {0x40, "P33", 106}, {0x80, "P35", 88}};
    static u8 flag = 0;
    bool first = true;
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(StrFormat("flag 0x%02X", c.flag));
        if (!first) Fresh();
        first = false;
        flag = c.flag;
        WriteDies([](drivesim::SimSortRun& run, BridgeReadersDies&) { run.result = flag; });
        ExpectEveryReader(AllDies(Failed(c.flag)), StrFormat("(%s)", c.code));
        for (u8 k = 0; k < std::size(kBridges); ++k) {
            SCOPED_TRACE(kBridges[k]);
            const std::optional<int> mpt = MptInherit(kFirstPort + k);
            ASSERT_TRUE(mpt.has_value());
            EXPECT_EQ(*mpt, c.mptCode);
        }
    }
}

// The same readers over the RDT program's blocks, which hold every die's record: a pair the
// program never signed or finished, a die it left without a result, a tag with none, a table that
// disagrees with the record its tag names.
TEST_F(BridgeReaders, EveryReaderGivesEachDieOneVerdictCountAndReasonForTheRdtProgram) {
    struct RdtCase {
        const char* what;
        void (*shape)(drivesim::SimRdtResult&);
        std::array<DieWord, kDies> want;
    };
    const RdtCase cases[] = {
        {"every die passed", [](drivesim::SimRdtResult&) {}, AllDies(Passed())},
        {"a pair whose mark page lacks SORT",
         [](drivesim::SimRdtResult& r) { r.pairs[1].noMark = true; },
         {Passed(), Faulted("NoMark"), Passed(), Passed()}},
        {"a pair whose block has no end page",
         [](drivesim::SimRdtResult& r) { r.pairs[2].noEnd = true; },
         {Passed(), Passed(), NoResult(), Passed()}},
        {"a die the program left without a result",
         [](drivesim::SimRdtResult& r) { r.dies[3].hasResult = false; },
         {Passed(), Passed(), Passed(), NoResult()}},
        {"a mark naming a record the block does not hold (die 9 of 4)",
         [](drivesim::SimRdtResult& r) {
             r.pairs[0].tags = std::array<u8, 3>{0, 0, 9};
         },
         {NoResult(), Passed(), Passed(), Passed()}},
        {"a mark naming no record, its result byte failed",
         [](drivesim::SimRdtResult& r) {
             r.pairs[0].tags = std::array<u8, 3>{0, 0, 9};
             r.pairs[0].badTable = std::vector<std::pair<u16, u8>>{{100, 1}};
             r.dieResults[9] = 0x04;
         },
         {Faulted("BadTag"), Passed(), Passed(), Passed()}},
        {"a tag past the 64 result bytes",
         [](drivesim::SimRdtResult& r) {
             r.pairs[3].tags = std::array<u8, 3>{1, 1, 70};
             r.pairs[3].badTable = std::vector<std::pair<u16, u8>>{{100, 1}, {101, 2}, {102, 2}};
         },
         {Passed(), Passed(), Passed(), Faulted("BadTag")}},
        {"a pair the program left without a result block (its record in the others' blocks)",
         [](drivesim::SimRdtResult& r) { r.pairs.erase(r.pairs.begin() + 1); },
         {Passed(), NoResult(), Passed(), Passed()}},
        {"the first tag past the 64 result bytes (tag 64)",
         [](drivesim::SimRdtResult& r) {
             r.pairs[2].tags = std::array<u8, 3>{1, 0, 64};
             r.pairs[2].badTable = std::vector<std::pair<u16, u8>>{{100, 1}, {101, 2}};
         },
         {Passed(), Passed(), Faulted("BadTag"), Passed()}},
        {"a table with one bad block fewer on plane 0 than its record",
         [](drivesim::SimRdtResult& r) {
             r.pairs[2].badTable = std::vector<std::pair<u16, u8>>{{101, 2}};
         },
         {Passed(), Passed(), Failed(0x02, 2, true), Passed()}},
        {"a table with one more bad block on plane 1 than its record",
         [](drivesim::SimRdtResult& r) {
             r.pairs[1].badTable = std::vector<std::pair<u16, u8>>{{100, 1}, {101, 2}, {102, 2}};
         },
         {Passed(), Failed(0x02, 3, true), Passed(), Passed()}},
    };
    bool first = true;
    for (const RdtCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) Fresh();
        first = false;
        WriteRdtDies(c.shape);
        ExpectEveryReader(c.want);
    }
}

// The Bin window asks the drive which program it runs: behind ZB10 too, where IDENTIFY never
// passes, a drive running its sorting program shows its bins.
TEST_F(BridgeReaders, TheBinWindowKnowsTheSortingProgramOnEveryBridge) {
    WriteDies([](drivesim::SimSortRun&, BridgeReadersDies&) {});
    AP_RDT_Param.RDT_Bin = 1;
    AP_INIState.EnBinClassUI = 1;
    for (u8 k = 0; k < std::size(kBridges); ++k) {
        SCOPED_TRACE(kBridges[k]);
        const BinClassShow s = BinClassFormShow(kFirstPort + k);
        EXPECT_EQ(s.mode, 1);
        EXPECT_TRUE(s.message.empty()) << s.message;
        EXPECT_GT(s.memo.size(), 1u);
    }
    AP_RDT_Param.RDT_Bin = 0;
    AP_INIState.EnBinClassUI = 0;
}

// Bridge family x the program the drive is in x the Bin and REC windows: each shows what it reads
// only from the program known to run, asks for the diagnostic program otherwise, and names a
// program it could not learn (IDENTIFY refused; behind ZB10 the bridge's INQUIRY) as unknown.
TEST_F(BridgeReaders, TheBinAndRecWindowsKnowOnlyWhatTheDriveSaid) {
    WriteDies([](drivesim::SimSortRun&, BridgeReadersDies&) {});
    AP_RDT_Param.RDT_Bin = 1;
    AP_INIState.EnBinClassUI = 1;
    using drivesim::ControllerMode;
    const struct {
        const char* what;
        ControllerMode mode;
        bool unknown;
        int bin, rec;  // the windows' modes
        const char *binMessage, *recMessage;
    } programs[] = {
        {"system", ControllerMode::SystemFirmware, false, 0, 1, "Please load GDP or RDT !", ""},
        {"loader", ControllerMode::Loader, false, 0, 0, "Please load GDP or RDT !", "Please load GDP !"},
        {"diagnostic", ControllerMode::Diagnostic, false, 1, 1, "", ""},
        {"sorting", ControllerMode::Rdt, false, 1, 0, "", "Please load GDP !"},
        {"unknown", ControllerMode::Diagnostic, true, 2, 2, nullptr, nullptr},
    };
    for (const auto& p : programs)
        for (u8 k = 0; k < std::size(kBridges); ++k) {
            SCOPED_TRACE(std::string(kBridges[k]) + ", " + p.what);
            const u8 port = kFirstPort + k;
            drives_[k]->SetMode(p.mode);
            drives_[k]->State<drivesim::ControllerState>().vendorEnabled = true;
            Sim(port).ClearFaults();
            const bool usbPath = std::string(kBridges[k]) == "ZB10";
            if (p.unknown)
                Sim(port).InjectFault(
                    {drivesim::FaultKind::CheckCondition,
                     usbPath ? drivesim::CommandMatch::Scsi(0x12) : drivesim::CommandMatch::Ata(0xEC), 0,
                     -1});
            // nullptr: the message names the unknown program.
            const auto expectMessage = [&](const std::string& shown, const char* want) {
                const std::string unknown =
                    "Port(" + std::to_string(port + 1) + "): the drive's mode is unknown";
                EXPECT_EQ(want ? shown : shown.substr(0, unknown.size()), want ? want : unknown) << shown;
            };
            const BinClassShow bin = BinClassFormShow(port);
            EXPECT_EQ(bin.mode, p.bin);
            expectMessage(bin.message, p.binMessage);
            EXPECT_EQ(bin.memo.size() > 1, p.bin == 1) << "bins only from the program that wrote them";
            const RecoveryShow rec = RecoveryFormShow(port);
            EXPECT_EQ(rec.mode, p.rec);
            expectMessage(rec.message, p.recMessage);
            if (p.unknown) {
                const RecoveryAction a = RecoveryChangeBin(port, rec, false);
                EXPECT_FALSE(a.ok) << "nothing rewritten on a drive whose program is unknown";
            }
            EXPECT_EQ(drives_[k]->Mode(), p.mode) << "the windows move nothing";
        }
    AP_RDT_Param.RDT_Bin = 0;
    AP_INIState.EnBinClassUI = 0;
}

// The idle row's sorting-analysis slot names a drive running its sorting program by the serial
// number the program carries, on every bridge: its IDENTIFY where IDENTIFY passes, behind ZB10
// (where none does) the one it recorded in its result blocks. A block that names nobody, or has
// not the "SORT" mark, names nobody on the row either.
TEST_F(BridgeReaders, TheIdleRowNamesADriveInItsSortingProgramOnEveryBridge) {
    const struct {
        const char* what;
        void (*shape)(drivesim::SimSortRun&, BridgeReadersDies&);
        bool written;
        const char* recorded;  // "": the drive's own
        bool named;            // behind ZB10
    } cases[] = {
        {"result blocks with the drive's serial number", [](drivesim::SimSortRun&, BridgeReadersDies&) {},
         true, "", true},
        {"no result block yet", nullptr, false, "", false},
        {"blocks without the mark",
         [](drivesim::SimSortRun&, BridgeReadersDies& d) {
             for (auto& die : d) die.unsignedMark = true;
         },
         true, "", false},
        {"blocks recording no serial number", [](drivesim::SimSortRun&, BridgeReadersDies&) {}, true, "    ",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        if (c.written) WriteDies(c.shape, c.recorded);
        for (u8 k = 0; k < std::size(kBridges); ++k) {
            SCOPED_TRACE(kBridges[k]);
            const PortIdleFacts facts = ProbePortIdleFacts(kFirstPort + k, false);
            EXPECT_EQ(facts.mode, IdleDriveMode::Sorting);
            const bool usbPath = std::string(kBridges[k]) == "ZB10";
            const std::string own = "FNMROW" + std::to_string(k);
            const std::string shown = facts.burnedSN.substr(0, facts.burnedSN.find_last_not_of(' ') + 1);
            EXPECT_EQ(shown, !usbPath || c.named ? own : "");
        }
    }
}

// After a SORT run every reader takes only the result blocks the run left, the row's: a block the
// drive held when the run began is an earlier one whatever run time (shorter, as long as or longer
// than the time since the run began) or serial number it records, and a run that ended before its
// sorting program ran (a failed step, a Stop) left no result at all. A die without one of the run's
// blocks is "Null ... NoResult" in every reader; no reader shows the earlier blocks' figures or
// serial number, and a drive whose run failed never passes.
TEST_F(BridgeReaders, EveryReaderTakesOnlyTheBlocksTheRunLeft) {
    enum class RunEnd { WroteTheRest, WroteEveryDie, FailedBeforeSorting, Stopped };
    constexpr const char* kRunEnds[] = {
        "its program wrote the dies without a block", "its program wrote every die anew",
        "it failed before its sorting program", "it was stopped at its start"};
    constexpr const char* kEarlierSerial = "OLDSORT1";
    constexpr u32 kHourTicks = 1'440'000;
    struct Earlier {
        const char* what;
        u32 dies;  // bit k: die k's block was on the drive when the run began
    };
    const Earlier earliers[] = {
        {"no earlier block", 0}, {"every die earlier", 0xF}, {"dies 2 and 3 earlier", 0xC}};
    const std::pair<const char*, u32> runTimes[] = {
        {"an earlier run shorter than the time since START", kHourTicks / 2},
        {"as long", kHourTicks},
        {"longer", 2 * kHourTicks}};
    int n = 0;
    for (const Earlier& e : earliers)
        for (const auto& [timeWhat, runTime] : runTimes)
            for (const char* serial : {kBridgeReadersSerial, kEarlierSerial})
                for (RunEnd end : {RunEnd::WroteTheRest, RunEnd::WroteEveryDie, RunEnd::FailedBeforeSorting,
                                   RunEnd::Stopped}) {
                    if (e.dies == 0 &&
                        (runTime != kHourTicks || std::string_view(serial) != kBridgeReadersSerial))
                        continue;
                    const u8 k = static_cast<u8>(n++ % std::size(kBridges));  // every family in turn
                    SCOPED_TRACE(StrFormat("%s, %s, serial %s, %s", e.what, timeWhat, serial,
                                           kRunEnds[static_cast<int>(end)]));
                    Fresh();
                    const u8 port = kFirstPort + k;
                    drivesim::SimDrive& drive = *drives_[k];
                    // The earlier run's blocks: their own figures, no bad blocks, every die passed.
                    drivesim::SimSortRun earlier;
                    earlier.runTime = runTime;
                    earlier.serial = serial;
                    for (u8 i = 0; i < kDies; ++i)
                        if (e.dies >> i & 1) {
                            drivesim::SimSortDie d = SortedDie(drive, i, 0);
                            d.badBlocks = {};
                            d.tbb = 22;
                            d.fbb = 3;
                            std::string error;
                            ASSERT_TRUE(drivesim::WriteSortDie(drive, earlier, d, error)) << error;
                        }
                    results::NoteRunStart(port, true);
                    if (end != RunEnd::Stopped) {
                        ASSERT_TRUE(NoteRunStartResultBlocks(port));
                    }
                    platform::clock().SleepMs(3'600'000);  // the readers come an hour after START
                    std::array<DieWord, kDies> want;
                    bool noResult = true;
                    if (end == RunEnd::WroteTheRest || end == RunEnd::WroteEveryDie) {
                        drivesim::SimSortRun now;
                        now.serial = kBridgeReadersSerial;
                        now.runTime = kHourTicks - 400;
                        for (u8 i = 0; i < kDies; ++i) {
                            const bool before = e.dies >> i & 1;
                            want[i] = before && end == RunEnd::WroteTheRest ? NoResult() : Passed();
                            if (before && end == RunEnd::WroteTheRest) continue;
                            noResult = false;
                            // A die written anew lies in another block than its earlier one.
                            drivesim::SimSortDie d = SortedDie(drive, i, before ? 20 : 0);
                            std::string error;
                            ASSERT_TRUE(drivesim::WriteSortDie(drive, now, d, error)) << error;
                        }
                        NoteSortingProgramRan(port);
                        NoteSortRunDriveAtEnd(port);
                    }
                    ExpectReadersOf(k, want, noResult);
                    EXPECT_NE(PortSortFigures(port).badBlocks, 22u) << "an earlier block's figures";
                    // No file or folder of any reader names the earlier run's serial number.
                    for (const auto& f : fs::recursive_directory_iterator(dir_->path())) {
                        EXPECT_EQ(f.path().filename().string().find(kEarlierSerial), std::string::npos)
                            << f.path();
                        if (f.is_regular_file() && f.path().extension() != ".xlsx") {
                            EXPECT_EQ(testsupport::ReadFile(f.path()).find(kEarlierSerial), std::string::npos)
                                << f.path();
                        }
                    }
                    fs::remove_all(dir_->path() / "sorting");
                    fs::remove_all(dir_->path() / "rdt");
                    fs::remove_all(dir_->path() / "saveall");
                    fs::remove_all(dir_->path() / "dieinfo");
                }
}

// The seam of the two rules: the drive's own flags count only from a block the run left. An earlier
// run's flagged whole-info page is ignored with its block (it neither fails nor passes the drive),
// a read of the earlier blocks before START leaves no flag on this run's row, and the run's own
// flags, combined, fail every die it wrote and name the first flag in the table's order.
TEST_F(BridgeReaders, OnlyTheRunsBlocksBringTheDrivesOwnFlags) {
    struct SeamCase {
        const char* what;
        u32 earlierDies;  // bit k: die k's block was on the drive when the run began
        u8 earlierFlags;
        u32 nowDies;  // bit k: the run wrote die k (anew, in another block, where it was earlier)
        u8 nowFlags;
        const char* rowFlag;
    };
    const SeamCase cases[] = {
        {"earlier 0x06 on dies 2-3, this run's clean dies 0-1", 0xC, 0x06, 0x3, 0x00, ""},
        {"earlier 0xFF on every die, each written clean anew", 0xF, 0xFF, 0xF, 0x00, ""},
        {"earlier clean on every die, each written anew with 0x06", 0xF, 0x00, 0xF, 0x06, "(P05)"},
        {"no earlier block, this run's 0xEF (every flag but 0x10)", 0x0, 0x00, 0xF, 0xEF, "(P07)"},
        {"earlier 0x06 on dies 0-1, this run's 0x18 on dies 2-3", 0x3, 0x06, 0xC, 0x18, "(P23)"},
        {"earlier 0x80 on every die, this run's 0x40 on die 0 only", 0xF, 0x80, 0x1, 0x40, "(P33)"},
    };
    int n = 0;
    for (const SeamCase& c : cases) {
        const u8 k = static_cast<u8>(n++ % std::size(kBridges));  // every family in turn
        SCOPED_TRACE(c.what);
        Fresh();
        const u8 port = kFirstPort + k;
        drivesim::SimDrive& drive = *drives_[k];
        drivesim::SimSortRun earlier;
        earlier.serial = kBridgeReadersSerial;
        earlier.result = c.earlierFlags;
        for (u8 i = 0; i < kDies; ++i)
            if (c.earlierDies >> i & 1) {
                std::string error;
                ASSERT_TRUE(drivesim::WriteSortDie(drive, earlier, SortedDie(drive, i, 0), error)) << error;
            }
        // A scan before START shows the earlier run as it is, its flags too.
        if (c.earlierDies != 0) {
            const SortPortRead before =
                ScanSortResultPort(port, SortScanSettingsFromRecords(), GdpStepKind::Scan);
            EXPECT_EQ(PortSortFigures(port).driveResult, c.earlierFlags) << "before START";
            EXPECT_EQ(before.state & 0x0F, c.earlierFlags ? kSortVerdictFail : kSortVerdictPass)
                << "before START";
        }
        results::NoteRunStart(port, true);
        ASSERT_TRUE(NoteRunStartResultBlocks(port));
        drivesim::SimSortRun now;
        now.serial = kBridgeReadersSerial;
        now.result = c.nowFlags;
        std::array<DieWord, kDies> want;
        for (u8 i = 0; i < kDies; ++i) {
            const bool before = c.earlierDies >> i & 1;
            if (!(c.nowDies >> i & 1)) {
                want[i] = NoResult();
                continue;
            }
            want[i] = c.nowFlags ? Failed(c.nowFlags) : Passed();
            std::string error;
            ASSERT_TRUE(drivesim::WriteSortDie(drive, now, SortedDie(drive, i, before ? 20 : 0), error))
                << error;
        }
        NoteSortingProgramRan(port);
        NoteSortRunDriveAtEnd(port);
        ExpectReadersOf(k, want, false, c.rowFlag);
        EXPECT_EQ(PortSortFigures(port).driveResult, c.nowFlags) << "the row's flags are the run's";
        fs::remove_all(dir_->path() / "sorting");
        fs::remove_all(dir_->path() / "rdt");
        fs::remove_all(dir_->path() / "saveall");
        fs::remove_all(dir_->path() / "dieinfo");
    }
}

}  // namespace

// A guard that cannot read refuses, and one failed read does not cost a run its results: a
// result-block scan at START that fails once is asked again, and the run keeps what its program
// wrote; an earlier block whose pages did not read at START is never taken as written anew, even
// where the program wrote the same block again (its die has no result of the run).
TEST_F(BridgeReaders, AReadThatFailedAtStartIsNeverTakenAsADifference) {
    enum class AtStart { ScanFailsOnce, EarlierPagesUnread };
    const std::pair<const char*, AtStart> cases[] = {
        {"the first scan at START fails", AtStart::ScanFailsOnce},
        {"the earlier blocks' pages did not read at START", AtStart::EarlierPagesUnread},
    };
    for (const auto& [what, atStart] : cases) {
        SCOPED_TRACE(what);
        Fresh();
        const u8 k = 0, port = kFirstPort + k;
        drivesim::SimDrive& drive = *drives_[k];
        const drivesim::SimSortRun earlier = WriteEarlierDies23(drive);
        results::NoteRunStart(port, true);
        if (atStart == AtStart::ScanFailsOnce) {
            Sim(port).InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Any(), 0, 1});
            EXPECT_TRUE(NoteRunStartResultBlocks(port));
            Sim(port).ClearFaults();
        } else {
            // What the run's start noted when every read of those pages failed.
            std::array<std::array<EarlierResultBlock, 16>, 4> blocks{};
            for (u8 i = 2; i < kDies; ++i)
                blocks[i % 2][i / 2] = {SortedDie(drive, i, 0).block, std::nullopt};
            NoteEarlierResultBlocks(port, blocks);
        }
        NoteSortingProgramRan(port);
        // The program writes every die: die 2 again in its earlier block, the others in new ones.
        drivesim::SimSortRun now;
        now.serial = kBridgeReadersSerial;
        now.runTime = earlier.runTime - 400;
        for (u8 i = 0; i < kDies; ++i) {
            const drivesim::SimSortDie d = SortedDie(drive, i, i == 3 ? 20 : 0);
            if (i == 2)
                ASSERT_EQ(drivesim::Nand(drive).Erase(d.channel, d.bank, d.block), drivesim::NandResult::Ok);
            std::string error;
            ASSERT_TRUE(drivesim::WriteSortDie(drive, now, d, error)) << error;
        }
        NoteSortRunDriveAtEnd(port);
        ExpectReadersOf(
            k, {Passed(), Passed(), atStart == AtStart::ScanFailsOnce ? Passed() : NoResult(), Passed()});
    }
}

// An earlier block whose pages read at START and one of which no longer reads once the program ran
// (its table, mark or die-information page went uncorrectable) stays an earlier one: a page the
// tool cannot read now is no difference, and no reader judges that block as the run's.
TEST_F(BridgeReaders, APageThatStopsReadingAfterStartIsNeverTakenAsADifference) {
    struct Case {
        const char* what;
        int unreadAtStartSlot;  // die 2's page that reads uncorrectable at START; -1: none
        bool rewrite2InPlace;   // the program writes die 2 again in its earlier block
        int unreadLaterSlot;    // die 2's page that reads uncorrectable once the program ran; -1: none
        DieWord die2;
    };
    const Case cases[] = {
        {"the die-info page stops reading after START", -1, false, kSortDieInfoSlot, NoResult()},
        {"the mark page stops reading after START", -1, false, kSortMarkSlot, NoResult()},
        {"the table page stops reading after START", -1, false, kSortBadTableSlot, NoResult()},
        {"the end page stops reading after START", -1, false, kSortEndSlot, NoResult()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        const u8 k = static_cast<u8>(n++ % std::size(kBridges)), port = kFirstPort + k;
        drivesim::SimDrive& drive = *drives_[k];
        const drivesim::SimSortRun earlier = WriteEarlierDies23(drive);
        const drivesim::SimSortDie die2 = SortedDie(drive, 2, 0);
        auto makeUnread = [&](int slot) {
            drivesim::Nand(drive).MakeUncorrectable(
                {die2.channel, die2.bank, die2.block, AP_FlashSet.wPageMap[static_cast<size_t>(slot)]});
        };
        if (c.unreadAtStartSlot >= 0) makeUnread(c.unreadAtStartSlot);
        results::NoteRunStart(port, true);
        ASSERT_TRUE(NoteRunStartResultBlocks(port));
        NoteSortingProgramRan(port);
        drivesim::SimSortRun now;
        now.serial = kBridgeReadersSerial;
        now.runTime = earlier.runTime - 400;
        for (u8 i = 0; i < kDies; ++i) {
            if (i == 3 || (i == 2 && !c.rewrite2InPlace)) continue;
            const drivesim::SimSortDie d = SortedDie(drive, i, 0);
            if (i == 2)
                ASSERT_EQ(drivesim::Nand(drive).Erase(d.channel, d.bank, d.block), drivesim::NandResult::Ok);
            std::string error;
            ASSERT_TRUE(drivesim::WriteSortDie(drive, now, d, error)) << error;
        }
        NoteSortRunDriveAtEnd(port);
        if (c.unreadLaterSlot >= 0) makeUnread(c.unreadLaterSlot);
        ExpectReadersOf(k, {Passed(), Passed(), c.die2, NoResult()});
        fs::remove_all(dir_->path() / "sorting");
        fs::remove_all(dir_->path() / "rdt");
        fs::remove_all(dir_->path() / "saveall");
        fs::remove_all(dir_->path() / "dieinfo");
    }
}

// A block the sorting program wrote again in its place whose whole-information page reads as it
// did (the same run record: serial number, run time, flags) is told from the earlier one by any
// other page the readers judge or show: the mark page's totals, the bad-block table, the die's
// record, the error, factory and ECC-information pages. The same block with every page as it was
// stays an earlier one.
TEST_F(BridgeReaders, ABlockWrittenAgainInPlaceIsToldByEveryPageTheReadersJudge) {
    struct Case {
        const char* what;
        void (*change)(drivesim::SimSortDie&);
        DieWord die0;
    };
    const Case cases[] = {
        {"the mark page's total of bad blocks 60 instead of 2", [](drivesim::SimSortDie& d) { d.tbb = 60; },
         Passed()},
        {"one bad block more in its table and record",
         [](drivesim::SimSortDie& d) {
             d.badBlocks.push_back({102, 1});
         },
         DieWord{false, 3}},
        {"its record's ECC count", [](drivesim::SimSortDie& d) { d.ecc = 5; }, Passed()},
        // The pages the detail window, save-all and the ECC views read besides.
        {"an error page's record",
         [](drivesim::SimSortDie& d) {
             drivesim::SimErrorRecord r;
             r.type = 3;
             r.page = 7;
             r.unit = 12;
             d.errors.push_back(r);
         },
         Passed()},
        {"a factory-bad block", [](drivesim::SimSortDie& d) { d.factoryBad.push_back(77); }, Passed()},
        {"the ECC-information page's error bits",
         [](drivesim::SimSortDie& d) {
             d.eccBits = {9, 4};
         },
         Passed()},
        {"every page as it was", [](drivesim::SimSortDie&) {}, NoResult()},
    };
    int n = 0;
    for (const Case& c : cases) {
        const u8 k = static_cast<u8>(n++ % std::size(kBridges)), port = kFirstPort + k;
        SCOPED_TRACE(StrFormat("%s, %s", c.what, kBridges[k]));
        Fresh();
        drivesim::SimDrive& drive = *drives_[k];
        drivesim::SimSortRun run;
        run.serial = kBridgeReadersSerial;
        drivesim::SimSortDie die0 = SortedDie(drive, 0, 0);
        die0.tbb = 2;
        std::string error;
        ASSERT_TRUE(drivesim::WriteSortDie(drive, run, die0, error)) << error;
        const u16 infoPage = AP_FlashSet.wPageMap[kSortWholeInfoSlot];
        const u32 pageBytes = AP_Flash.ucSectorPerPage * 512u;
        auto wholeInfo = [&] {
            std::vector<u8> page(pageBytes);
            EXPECT_EQ(drivesim::Nand(drive).Read({die0.channel, die0.bank, die0.block, infoPage}, 2, 0,
                                                 page.data(), pageBytes),
                      drivesim::NandResult::Ok);
            return page;
        };
        const std::vector<u8> infoBefore = wholeInfo();
        results::NoteRunStart(port, true);
        ASSERT_TRUE(NoteRunStartResultBlocks(port));
        NoteSortingProgramRan(port);
        // The program writes die 0 again in its place, under the same run record, and the others anew.
        ASSERT_EQ(drivesim::Nand(drive).Erase(die0.channel, die0.bank, die0.block), drivesim::NandResult::Ok);
        c.change(die0);
        ASSERT_TRUE(drivesim::WriteSortDie(drive, run, die0, error)) << error;
        ASSERT_EQ(wholeInfo(), infoBefore) << "the whole-information page reads as it did";
        for (u8 i = 1; i < kDies; ++i)
            ASSERT_TRUE(drivesim::WriteSortDie(drive, run, SortedDie(drive, i, 0), error));
        NoteSortRunDriveAtEnd(port);
        ExpectReadersOf(k, {c.die0, Passed(), Passed(), Passed()});
        fs::remove_all(dir_->path() / "sorting");
        fs::remove_all(dir_->path() / "rdt");
        fs::remove_all(dir_->path() / "saveall");
        fs::remove_all(dir_->path() / "dieinfo");
    }
}

// A drive swapped on the port after a SORT run, behind the same node and path and with no device
// scan between, is no drive of that run: every reader shows no result of the run for it, whatever
// it holds of its own (passing blocks in the places of the run's or elsewhere, or none), and a
// drive that says nothing of itself is never taken for the run's. A drive that says what the run's
// drive said, with the run's blocks, is the run's again.
TEST_F(BridgeReaders, ADriveSwappedOnThePortAfterTheRunIsNoDriveOfIt) {
    enum class Other {
        OwnBlocksInTheRunsPlaces,
        OwnBlocksElsewhere,
        NoBlocks,
        SaysNothing,
        TheRunsDrive,
        RunsSerialOtherWwn,
    };
    const std::pair<const char*, Other> cases[] = {
        {"another drive with its own passing blocks where the run's were", Other::OwnBlocksInTheRunsPlaces},
        {"another drive with its own passing blocks elsewhere", Other::OwnBlocksElsewhere},
        {"another drive without result blocks", Other::NoBlocks},
        {"another drive that says nothing of itself", Other::SaysNothing},
        {"the run's drive again", Other::TheRunsDrive},
        // The run's drive named itself at the end only by the serial number its program recorded.
        {"another drive with the run's drive's serial number and another WWN", Other::RunsSerialOtherWwn},
    };
    for (const auto& [what, other] : cases)
        for (u8 k = 0; k < std::size(kBridges); ++k) {
            SCOPED_TRACE(StrFormat("%s, %s", what, kBridges[k]));
            Fresh();
            const u8 port = kFirstPort + k;
            drivesim::DriveConfig config = drives_[k]->Config();
            const bool byWwn = other == Other::RunsSerialOtherWwn;
            if (byWwn) {
                if (AP_Instance[port].bUsbBridge) continue;  // behind ZB10 no IDENTIFY passes
                config.serial = kBridgeReadersSerial;
                config.wwn = 0x5001234500000001ull;
                drives_[k] = SwapDrive(port, config);
                SmallNand(*drives_[k], 256, 128, 32, 7);
            }
            results::NoteRunStart(port, true);
            ASSERT_TRUE(NoteRunStartResultBlocks(port));
            NoteSortingProgramRan(port);
            drivesim::SimSortRun run;
            run.serial = kBridgeReadersSerial;
            std::string error;
            for (u8 i = 0; i < kDies; ++i)
                ASSERT_TRUE(drivesim::WriteSortDie(*drives_[k], run, SortedDie(*drives_[k], i, 0), error));
            if (byWwn)
                Sim(port).InjectFault(
                    {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xEC), 0, -1});
            NoteSortRunDriveAtEnd(port);
            Sim(port).ClearFaults();
            ExpectReadersOf(k, AllDies(Passed()));
            for (const char* folder : {"sorting", "rdt", "saveall", "dieinfo"})
                fs::remove_all(dir_->path() / folder);
            // The swap: no scan sees it.
            if (byWwn)
                config.wwn = 0x5001234500000002ull;
            else if (other != Other::TheRunsDrive)
                config.serial = "FNMSWAP" + std::to_string(k);
            drives_[k] = SwapDrive(port, config);
            SmallNand(*drives_[k], 256, 128, 32, 7);
            drivesim::SimSortRun own;
            own.serial = other == Other::SaysNothing ? "    " : config.serial;
            if (other == Other::SaysNothing)
                Sim(port).InjectFault(
                    {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xEC), 0, -1});
            if (other != Other::NoBlocks)
                for (u8 i = 0; i < kDies; ++i)
                    ASSERT_TRUE(drivesim::WriteSortDie(
                        *drives_[k], other == Other::TheRunsDrive ? run : own,
                        SortedDie(*drives_[k], i, other == Other::OwnBlocksElsewhere ? 20 : 0), error));
            if (other == Other::TheRunsDrive)
                ExpectReadersOf(k, AllDies(Passed()));
            else
                ExpectReadersOf(k, AllDies(NoResult()), true);
            for (const char* folder : {"sorting", "rdt", "saveall", "dieinfo"})
                fs::remove_all(dir_->path() / folder);
        }
}

// Two ports of one SORT run whose drives say the same serial number of themselves, exchanged
// between the ports after the run (no scan sees it). The one with a passing run, the other failed
// by its program (P22). Drives whose WWNs differ are told apart by it; without a WWN, by the
// result blocks each drive held at the run's start; fresh drives (no blocks at the start, no
// WWN) by nothing: no port shows a verdict then. No port ever shows the other drive's verdict,
// also when the other port's run ended before its sorting program ran (its drive keeps its blocks)
// or could not scan its blocks at the start (its drive's blocks are none of the run's).
TEST_F(BridgeReaders, TwoDrivesThatSayTheSameOfThemselvesAreNeverTakenForEachOther) {
    struct Case {
        const char* what;
        const char* serialB;
        u64 wwnA, wwnB;
        bool earlier;
        bool toldBefore;   // each port shows its run's verdict before the exchange
        bool bRan = true;  // the second port's sorting program ran
        bool bStartScan = true;  // the second port's result blocks were scanned at the start
    };
    const Case cases[] = {
        {"other serial numbers", "TWINB", 0, 0, false, true},
        {"one serial number, other WWNs", "TWIN", 0x5001234500000001ull, 0x5001234500000002ull, false, true},
        {"one serial number, no WWN, earlier blocks on each", "TWIN", 0, 0, true, true},
        {"one serial number, no WWN, fresh drives", "TWIN", 0, 0, false, false},
        {"one serial number, no WWN, earlier blocks on each, the second port's program never ran", "TWIN", 0,
         0, true, true, false},
        {"one serial number, no WWN, earlier blocks on each, the second port's blocks not scanned at the "
         "start",
         "TWIN", 0, 0, true, true, true, false},
    };
    // Pairs of bridges that pass IDENTIFY (behind ZB10 a drive names itself by its blocks).
    const std::pair<u8, u8> pairs[] = {{0, 1}, {3, 0}};
    for (const Case& c : cases)
        for (const auto& [a, b] : pairs) {
            SCOPED_TRACE(StrFormat("%s, %s and %s", c.what, kBridges[a], kBridges[b]));
            Fresh();
            const u8 ports[2] = {static_cast<u8>(kFirstPort + a), static_cast<u8>(kFirstPort + b)};
            const u8 ks[2] = {a, b};
            results::NewRunStart();
            for (int i = 0; i < 2; ++i) {
                drivesim::DriveConfig config = drives_[ks[i]]->Config();
                config.serial = i == 0 ? "TWIN" : c.serialB;
                config.wwn = i == 0 ? c.wwnA : c.wwnB;
                drives_[ks[i]] = SwapDrive(ports[i], config);
                SmallNand(*drives_[ks[i]], 256, 128, 32, 7);
                if (c.earlier) {
                    drivesim::SimSortRun earlier;
                    earlier.serial = i == 0 ? "OLDA" : "OLDB";
                    for (u8 d = 2; d < kDies; ++d) {
                        std::string error;
                        ASSERT_TRUE(drivesim::WriteSortDie(*drives_[ks[i]], earlier,
                                                           SortedDie(*drives_[ks[i]], d, 0), error));
                    }
                }
                results::NoteRunStart(ports[i], true);
            }
            for (int i = 0; i < 2; ++i) {
                const bool scanned = i == 0 || c.bStartScan;
                if (!scanned)
                    Sim(ports[i]).InjectFault({drivesim::FaultKind::CheckCondition,
                                               drivesim::CommandMatch::Vendor(vc_op::kGdpScanRsltBlk), 0,
                                               -1});
                ASSERT_EQ(NoteRunStartResultBlocks(ports[i]), scanned);
                Sim(ports[i]).ClearFaults();
                if (i == 1 && !c.bRan) continue;  // ended before the jump: its drive keeps what it held
                NoteSortingProgramRan(ports[i]);
                drivesim::SimSortRun run;
                run.serial = kBridgeReadersSerial;
                run.result = i == 0 ? 0 : 0x04;
                for (u8 d = 0; d < kDies; ++d) {
                    std::string error;
                    ASSERT_TRUE(drivesim::WriteSortDie(
                        *drives_[ks[i]], run, SortedDie(*drives_[ks[i]], d, c.earlier && d >= 2 ? 20 : 0),
                        error));
                }
                NoteSortRunDriveAtEnd(ports[i]);
            }
            const auto expect = [&](bool exchanged) {
                for (int i = 0; i < 2; ++i) {
                    SCOPED_TRACE(exchanged ? "exchanged" : "on their own ports");
                    if (!exchanged && c.toldBefore && (i == 0 || (c.bRan && c.bStartScan)))
                        ExpectReadersOf(ks[i], i == 0 ? AllDies(Passed()) : AllDies(Failed(0x04)), false,
                                        i == 0 ? "" : "(P22)");
                    else
                        ExpectReadersOf(ks[i], AllDies(NoResult()), true);
                    for (const char* folder : {"sorting", "rdt", "saveall", "dieinfo"})
                        fs::remove_all(dir_->path() / folder);
                }
            };
            expect(false);
            Sim(ports[0]).PutDrive(drives_[b]);
            Sim(ports[1]).PutDrive(drives_[a]);
            std::swap(drives_[a], drives_[b]);
            expect(true);
            // Back on their own ports: each port's verdict again.
            Sim(ports[0]).PutDrive(drives_[b]);
            Sim(ports[1]).PutDrive(drives_[a]);
            std::swap(drives_[a], drives_[b]);
            expect(false);
        }
}

// SORT then MPT with "Inherit Sorting BB" in one session, the SORT run through its own steps: a
// sorting program that reports "finished, fail" at the link step, a link step that fails after the
// jump (S01), a "Check RDT FW" that fails on the program's status (S02), a run that passed, and a
// drive swapped on the port after a failed run. MPT's START keeps the run's record, and its inherit
// step gives the run's drive the verdict every reader gives it (a failed run fails with the code
// of the flag the row names); another drive is judged by its own blocks.
TEST_F(BridgeReaders, MptsInheritGivesTheSortRunsVerdictOfItsDrive) {
    struct Case {
        const char* what;
        u8 item, status;
        bool passes, swapped;
    };
    const Case cases[] = {
        {"SORT-Link: the program reports finished, fail", kItemSortLink, 2, false, false},
        {"SORT-Link fails after the jump (S01)", kItemSortLink, 7, false, false},
        {"Check RDT FW fails on the program's status (S02)", kItemCheckRdtFw, 2, false, false},
        {"SORT-Link: the program reports finished, pass", kItemSortLink, 8, true, false},
        {"a drive swapped on the port after a failed run", kItemSortLink, 2, false, true},
    };
    for (const Case& c : cases)
        for (u8 k = 0; k < std::size(kBridges); ++k) {
            SCOPED_TRACE(StrFormat("%s, %s", c.what, kBridges[k]));
            Fresh();
            const u8 port = kFirstPort + k;
            drivesim::Dies(*drives_[k]).sortStatus = c.status;
            // The SORT run's START and steps, its program writing passing blocks once it runs.
            results::NoteRunStart(port, true);
            BeginPortRun(port);
            MptProcedures procs = DriveMptProcedures();
            procs.jumpToSorting = [&, jump = procs.jumpToSorting](u8 p, std::span<u8> b) {
                if (!jump(p, b)) return false;
                drivesim::SimSortRun run;
                run.serial = kBridgeReadersSerial;
                std::string error;
                for (u8 i = 0; i < kDies; ++i)
                    EXPECT_TRUE(
                        drivesim::WriteSortDie(*drives_[k], run, SortedDie(*drives_[k], i, 0), error));
                return true;
            };
            PortStopRequest stop;
            testsupport::RunSortStep(port, c.item, procs, stop);
            const std::optional<SortRunRecord> record = PortSortRunRecord(port);
            ASSERT_TRUE(record && record->Leaves());
            EXPECT_EQ(record->failed, !c.passes);
            if (c.swapped) {
                drivesim::SimSortRun own;
                own.serial = SwapInAnotherDrive(k);
                std::string error;
                for (u8 i = 0; i < kDies; ++i)
                    ASSERT_TRUE(
                        drivesim::WriteSortDie(*drives_[k], own, SortedDie(*drives_[k], i, 0), error));
                ExpectReadersOf(k, AllDies(NoResult()), true);
            } else {
                ExpectReadersOf(k, c.passes ? AllDies(Passed()) : AllDies(Failed(kSortFlagNotFinished)),
                                false, c.passes ? "" : "(P35)");
            }
            // MPT's START, then its inherit step.
            results::NoteRunStart(port, false, true);
            const std::optional<int> mpt = MptInherit(port);
            if (c.passes || c.swapped)
                EXPECT_EQ(mpt, std::nullopt);
            else
                EXPECT_EQ(mpt, std::optional<int>(DriveResultFlag(kSortFlagNotFinished)->errorCode));
            for (const char* folder : {"sorting", "rdt", "saveall", "dieinfo"})
                fs::remove_all(dir_->path() / folder);
        }
}

// Over generated runs: earlier blocks with their own flags, the dies this run's program wrote (in a
// new block or again in the same one) with its flags, commands that fail at START (the scan or
// the reads of the earlier blocks' pages), the run's steps ("Check RDT FW" or the SORT-Link step)
// through the run's own path: a run that fails after its program ran (the program's status fails
// the step, the watchdog ends a wait, or the program's own "finished, fail"), a Stop while the
// step waits on the program, a Stop before the program ran. Every reader
// gives each die the verdict of the block this run wrote, or none: never one from a block the run
// did not write, never a pass for a drive whose run failed or was stopped; and MPT's inherit, a later run
// whose START keeps the record, gives the run's drive the row's verdict, refuses a drive nothing tells from
// it, and judges another drive by the flags of its own blocks.
namespace {

struct GeneratedRun {
    u8 bridge = 0;
    u8 earlierDies = 0, earlierFlags = 0;
    u8 nowDies = 0, inPlace = 0, nowFlags = 0;
    // The run writes under the earlier run's record (the same whole-information page), a die
    // written in its place told only by its mark page's total of bad blocks (8 + tbbMore).
    bool sameInfo = false;
    u32 tbbMore = 0;
    int startFaultSkip = -1, startFaults = 0;  // commands let through at START, then failed
    // How the run's steps end, at "Check RDT FW" or the SORT-Link step (link), the program's
    // status at the step (status); a stop (by the operator or the watchdog) comes while the step
    // waits on that status, and the program then ends with finalStatus, which no step reads.
    enum class End { Ran, RanFailed, ProgramFailed, StoppedBefore, StoppedAtWait, Watchdog } end = End::Ran;
    bool link = false;
    u8 status = 8, finalStatus = 8;
    // After the run another drive is put on the port (no scan between), with its own blocks of the
    // dies otherDies (elsewhere: not in the run's places) and flags; one that says nothing of
    // itself records no serial number and refuses IDENTIFY.
    bool swapped = false, otherElsewhere = false, otherSaysNothing = false;
    u8 otherDies = 0, otherFlags = 0;
    // Twins: the drive of another port of the run (twinBridge) says the same of itself (one serial
    // number, no WWN); it held the blocks twinEarlierDies at the run's start, its run wrote
    // twinDies with twinFlags. Exchanged: the two drives swap ports after the runs.
    bool twin = false, exchanged = false;
    u8 twinBridge = 0, twinEarlierDies = 0, twinDies = 0, twinFlags = 0;
};

rc::Gen<u8> ResultFlags() {
    return rc::gen::oneOf(rc::gen::just<u8>(0),
                          rc::gen::element<u8>(0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80),
                          rc::gen::arbitrary<u8>());
}

}  // namespace

TEST_F(BridgeReaders, EveryReaderGivesTheRunsOwnVerdictOrNoneOverGeneratedRuns) {
    const bool held = rc::check("every reader gives one verdict, only from the run's blocks", [this] {
        GeneratedRun g;
        g.bridge = *rc::gen::inRange<u8>(0, std::size(kBridges));
        g.earlierDies = *rc::gen::inRange<u8>(0, 16);
        g.earlierFlags = *ResultFlags();
        g.nowDies = *rc::gen::inRange<u8>(0, 16);
        g.inPlace = *rc::gen::inRange<u8>(0, 16);
        g.nowFlags = *ResultFlags();
        if (*rc::gen::inRange(0, 3) == 0) {
            g.startFaultSkip = *rc::gen::inRange(0, 40);
            g.startFaults = *rc::gen::inRange(1, 4);
        }
        using End = GeneratedRun::End;
        g.end = *rc::gen::element(End::Ran, End::RanFailed, End::ProgramFailed, End::StoppedBefore,
                                  End::StoppedAtWait, End::Watchdog);
        g.link = *rc::gen::arbitrary<bool>();
        switch (g.end) {
            case End::Ran:
                g.status = g.link ? *rc::gen::element<u8>(1, 4, 5, 6, 8) : *rc::gen::element<u8>(4, 5, 6, 8);
                break;
            case End::ProgramFailed:
                g.status = 2;
                break;
            case End::RanFailed:
                g.status = *rc::gen::element<u8>(3, 7, 9, 200);
                break;
            case End::StoppedAtWait:
            case End::Watchdog:
                // The waits: a program starting (both steps), one running (Check RDT FW).
                g.status = g.link ? u8{0} : *rc::gen::element<u8>(0, 1);
                break;
            case End::StoppedBefore:
                break;
        }
        g.finalStatus = *rc::gen::element<u8>(1, 2, 3, 4, 8);
        if (*rc::gen::inRange(0, 3) == 0) {
            g.sameInfo = true;
            g.nowFlags = g.earlierFlags;
            g.tbbMore = *rc::gen::inRange<u32>(0, 100);
        }
        if (*rc::gen::inRange(0, 4) == 0) {
            g.swapped = true;
            g.otherDies = *rc::gen::inRange<u8>(0, 16);
            g.otherFlags = *ResultFlags();
            g.otherElsewhere = *rc::gen::arbitrary<bool>();
            g.otherSaysNothing = *rc::gen::inRange(0, 3) == 0;
        } else if (std::string_view(kBridges[g.bridge]) != "ZB10" && *rc::gen::inRange(0, 3) == 0) {
            // Twins behind bridges that pass IDENTIFY.
            g.twin = true;
            do {
                g.twinBridge = *rc::gen::inRange<u8>(0, std::size(kBridges));
            } while (g.twinBridge == g.bridge || std::string_view(kBridges[g.twinBridge]) == "ZB10");
            g.twinEarlierDies = *rc::gen::inRange<u8>(0, 16);
            g.twinDies = *rc::gen::inRange<u8>(0, 16);
            g.twinFlags = *ResultFlags();
            g.exchanged = *rc::gen::arbitrary<bool>();
        }
        const int reader = *rc::gen::inRange(0, kReaderCount);
        Fresh();
        const u8 k = g.bridge;
        const u8 port = kFirstPort + k;
        const u8 t = g.twinBridge, twinPort = kFirstPort + t;
        results::NewRunStart();
        if (g.twin)
            for (const u8 j : {k, t}) {
                drivesim::DriveConfig config = drives_[j]->Config();
                config.serial = "TWIN";
                config.wwn = 0;
                drives_[j] = SwapDrive(kFirstPort + j, config);
                SmallNand(*drives_[j], 256, 128, 32, 7);
            }
        drivesim::SimSortRun earlier;
        // Written again under the same record, the run's blocks name the drive as the earlier did.
        earlier.serial = g.sameInfo ? kBridgeReadersSerial : "OLDSORT1";
        earlier.result = g.earlierFlags;
        for (u8 i = 0; i < kDies; ++i)
            if (g.earlierDies >> i & 1) {
                std::string error;
                RC_ASSERT(drivesim::WriteSortDie(*drives_[k], earlier, SortedDie(*drives_[k], i, 0), error));
            }
        results::NoteRunStart(port, true);
        if (g.startFaults > 0)
            Sim(port).InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Any(),
                                   g.startFaultSkip, g.startFaults});
        (void)NoteRunStartResultBlocks(port);
        Sim(port).ClearFaults();
        drivesim::SimSortRun now;
        now.serial = kBridgeReadersSerial;
        now.result = g.nowFlags;
        now.runTime = earlier.runTime - 400;  // the same place written again holds other pages
        if (g.sameInfo) now = earlier;
        const bool ran = g.end != End::StoppedBefore;
        // The run's steps: its sorting program, once the jump starts it, writes the run's blocks.
        bool wrote = true;
        {
            BeginPortRun(port);
            drivesim::Dies(*drives_[k]).sortStatus = g.status;
            PortStopRequest stop;
            MptProcedures procs = DriveMptProcedures();
            procs.noteEarlierResults = {};  // noted above, with the generated faults
            procs.jumpToSorting = [&, jump = procs.jumpToSorting](u8 p, std::span<u8> b) {
                if (!ran) {
                    stop.Request(StopReason::Operator);
                    return false;
                }
                if (!jump(p, b)) return false;
                for (u8 i = 0; i < kDies; ++i) {
                    if (!(g.nowDies >> i & 1)) continue;
                    const bool same = (g.earlierDies >> i & 1) && (g.inPlace >> i & 1);
                    drivesim::SimSortDie d =
                        SortedDie(*drives_[k], i, same || !(g.earlierDies >> i & 1) ? 0 : 20);
                    if (g.sameInfo) d.tbb += g.tbbMore;
                    std::string error;
                    wrote &= !same || drivesim::Nand(*drives_[k]).Erase(d.channel, d.bank, d.block) ==
                                          drivesim::NandResult::Ok;
                    wrote &= drivesim::WriteSortDie(*drives_[k], now, d, error);
                }
                return true;
            };
            procs.sortStatus = [&, read = procs.sortStatus](u8 p, std::span<u8> b) {
                const bool read_ = read(p, b);
                // A stop while the step waits; the program goes on to its end.
                if (g.end == End::StoppedAtWait || g.end == End::Watchdog) {
                    stop.Request(g.end == End::Watchdog ? StopReason::Watchdog : StopReason::Operator);
                    drivesim::Dies(*drives_[k]).sortStatus = g.finalStatus;
                }
                return read_;
            };
            testsupport::RunSortStep(port, g.link ? kItemSortLink : kItemCheckRdtFw, procs, stop);
            RC_ASSERT(wrote);
            // A stop is no fault of the drive: its steps end stopped, not failed.
            if (g.end == End::StoppedAtWait || g.end == End::StoppedBefore)
                RC_ASSERT(PortRecordSnapshot(port).nExecuteStatus == kExecStopped);
        }
        // The twin's run, at the same START, then the exchange.
        if (g.twin) {
            drivesim::SimSortRun old;
            old.serial = "OLDTWIN";
            drivesim::SimSortRun own;
            own.serial = kBridgeReadersSerial;
            own.result = g.twinFlags;
            std::string error;
            for (u8 i = 0; i < kDies; ++i)
                if (g.twinEarlierDies >> i & 1)
                    RC_ASSERT(drivesim::WriteSortDie(*drives_[t], old, SortedDie(*drives_[t], i, 0), error));
            results::NoteRunStart(twinPort, true);
            RC_ASSERT(NoteRunStartResultBlocks(twinPort));
            NoteSortingProgramRan(twinPort);
            for (u8 i = 0; i < kDies; ++i)
                if (g.twinDies >> i & 1)
                    RC_ASSERT(drivesim::WriteSortDie(
                        *drives_[t], own, SortedDie(*drives_[t], i, g.twinEarlierDies >> i & 1 ? 20 : 0),
                        error));
            NoteSortRunDriveAtEnd(twinPort);
            if (g.exchanged) {
                Sim(port).PutDrive(drives_[t]);
                Sim(twinPort).PutDrive(drives_[k]);
                std::swap(drives_[k], drives_[t]);
            }
        }
        // Another drive put on the port with its own blocks, recording its own serial number.
        if (g.swapped) {
            const std::string serial = SwapInAnotherDrive(k);
            drivesim::SimSortRun own;
            own.serial = g.otherSaysNothing ? "    " : serial;
            own.result = g.otherFlags;
            if (g.otherSaysNothing)
                Sim(port).InjectFault(
                    {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xEC), 0, -1});
            for (u8 i = 0; i < kDies; ++i) {
                if (!(g.otherDies >> i & 1)) continue;
                std::string error;
                RC_ASSERT(drivesim::WriteSortDie(
                    *drives_[k], own, SortedDie(*drives_[k], i, g.otherElsewhere ? 20 : 0), error));
            }
        }
        // The run's own verdict on each die, from what the tool read at START.
        const std::optional<SortRunRecord> record = PortSortRunRecord(port);
        RC_ASSERT(record.has_value());
        // A twin's drive is told to be the port's only by a block of its port's START, noted
        // whole, that the twin's START did not note too, and that is still on the drive as it
        // was (the run did not write that place again); an exchanged one never is.
        bool twinTold = true;
        if (g.twin) {
            const std::optional<SortRunRecord> twinRecord = PortSortRunRecord(twinPort);
            RC_ASSERT(twinRecord.has_value());
            twinTold = false;
            for (u8 i = 0; i < kDies && !g.exchanged; ++i) {
                const EarlierResultBlock& mine = record->earlier[i % 2][i / 2];
                const bool rewritten =
                    ran && (g.earlierDies >> i & 1) && (g.inPlace >> i & 1) && (g.nowDies >> i & 1);
                twinTold |= mine.block != 0 && mine.pages && !rewritten &&
                            !(twinRecord->earlier[i % 2][i / 2] == mine);
            }
        }
        // A run that failed, or was stopped, once its program ran passes nowhere.
        const bool failed = g.end != End::Ran && g.end != End::StoppedBefore;
        const u8 bits = static_cast<u8>(g.nowFlags | (failed ? kSortFlagNotFinished : 0));
        std::array<DieWord, kDies> want;
        bool noResult = true;
        for (u8 i = 0; i < kDies; ++i) {
            const u8 ch = i % 2, b = i / 2;
            // A swapped drive has no result of the run, whatever it holds; nor has a drive the run
            // could not name (behind ZB10 a stopped run cannot ask the drive at its end).
            const bool written = !g.swapped && twinTold && ran && record->earlierNoted &&
                                 !record->drive.empty() && (g.nowDies >> i & 1);
            const bool same = (g.earlierDies >> i & 1) && (g.inPlace >> i & 1);
            // Rewritten in place, it is told from the earlier block only by pages read at START,
            // and only where one of them differs.
            const bool told =
                !same || (record->earlier[ch][b].pages.has_value() && (!g.sameInfo || g.tbbMore != 0));
            want[i] = written && told ? (bits ? Failed(bits) : Passed()) : NoResult();
            if (written && told) noResult = false;
        }
        const SortResultFlag* flag = DriveResultFlag(bits);
        // The row, and one of the other readers in turn: each against the same verdicts.
        const ReadersSaid said = ReadersOf(k, reader);
        RC_ASSERT(said.row == RowWanted(k, want, noResult, flag ? StrFormat("(%s)", flag->code) : ""));
        for (const Reader& r : said.readers)
            for (int i = 0; i < kDies; ++i)
                RC_ASSERT(r.said[static_cast<size_t>(i)] == Wanted(r, want, noResult, i));
        for (const char* folder : {"sorting", "rdt", "saveall", "dieinfo"})
            fs::remove_all(dir_->path() / folder);
        // The SORT-Link status poll, the drive on the port now reporting "finished, pass": the run's
        // drive, told as the readers tell it, gives its verdict (a pass only for a run that
        // passed); a drive put on the port after the run, or one nothing tells from the run's
        // (behind ZB10 only its blocks name it), gives no line and changes nothing the poll keeps.
        if (g.link) {
            WritePortRecord(port, [](_PortDevInfo& r) { r.nPortChipConnect = 1; });
            const _PortDevInfo was = PortRecordSnapshot(port);
            const u8 flagsWere = SortRunResultFlags(port);
            drivesim::Dies(*drives_[k]).sortStatus = 4;
            SortPollSettings s;
            s.autoSorting = true;
            s.maxBusyPolls = 3;
            s.waitAfterPortMs = 0;
            s.folder = dir_->path();
            SortStatusPoll poll;
            const std::array<u8, 1> polled = {port};
            const SortPollOutcome out = poll.Poll(s, polled);
            const bool passLine = std::any_of(out.resultText.begin(), out.resultText.end(),
                                              [](const std::string& l) { return l.ends_with("=Pass"); });
            // Where the run named no drive, a drive that names itself by IDENTIFY is read as it is;
            // one that names itself nowhere still gives no pass.
            const bool identifies = std::string_view(kBridges[k]) != "ZB10";
            const bool told = !g.swapped && twinTold && !record->drive.empty();
            if (record->drive.empty() && identifies) {
                if (g.swapped && g.otherSaysNothing) RC_ASSERT(!passLine);
            } else if (!told) {
                const _PortDevInfo r = PortRecordSnapshot(port);
                RC_ASSERT(!passLine);
                RC_ASSERT(r.nSortLinkState == was.nSortLinkState);
                RC_ASSERT(r.nSortStatus == was.nSortStatus);
                RC_ASSERT(r.nExecuteStatus == was.nExecuteStatus);
                RC_ASSERT(SortRunResultFlags(port) == flagsWere);
            } else {
                RC_ASSERT(passLine == (g.end == End::Ran));
            }
        }
        // MPT's inherit, a later run in the same session: its START keeps the record. The run's
        // drive gets the row's verdict: it passes only where every die passed, and fails with the
        // error of the flag the row names, or for a die without a result of the run.
        results::NoteRunStart(port, false, true);
        const std::optional<int> mpt = MptInherit(port);
        // Which drive the port holds, by what it says of itself: behind ZB10 only the blocks it
        // recorded name it, and only those the record does not put before the run count.
        bool otherNamed = g.swapped && !g.otherSaysNothing;
        if (otherNamed && std::string_view(kBridges[k]) == "ZB10") {
            otherNamed = false;
            for (u8 i = 0; i < kDies && record->Leaves(); ++i) {
                if (!(g.otherDies >> i & 1)) continue;
                const EarlierResultBlock& before = record->earlier[i % 2][i / 2];
                const u16 block = SortedDie(*drives_[k], i, g.otherElsewhere ? 20 : 0).block;
                otherNamed |= before.block != block || before.pages.has_value();
            }
        }
        if (record->drive.empty() || (g.swapped && !otherNamed) || !twinTold) {
            // Nothing tells the drive from the run's: it is refused, as every reader refuses it.
            RC_ASSERT(mpt == std::optional<int>(kErrSortingResult));
            return;
        }
        if (!g.swapped) {
            bool passes = true;
            std::optional<int> code;
            for (const u8 i : {0, 2, 1, 3}) {  // the step's order: channel, then chip enable
                const bool result = !NoVerdict(want[i]);
                passes &= result && !want[i].fails;
                if (!code && !result) code = kErrSortingResult;
                if (!code && result && want[i].fails) code = DriveResultFlag(bits)->errorCode;
            }
            RC_ASSERT(mpt == (passes ? std::nullopt : code));
            return;
        }
        // Another drive, which says who it is: judged by its own blocks as the drive holds them.
        // With a block on every die it fails the drive exactly when one of them carries a flag,
        // with the code of one of those flags (the one table).
        u8 held = 0, flags = 0;
        for (u8 i = 0; i < kDies; ++i)
            if (g.otherDies >> i & 1) {
                held |= static_cast<u8>(1u << i);
                flags |= g.otherFlags;
            }
        if (held != 0xF) {
            RC_ASSERT(mpt.has_value());
        } else {
            RC_ASSERT(mpt.has_value() == (flags != 0));
            bool named = !mpt;
            for (const SortResultFlag& f : kSortResultFlags)
                named |= (flags & f.bit) && mpt && *mpt == f.errorCode;
            RC_ASSERT(named);
        }
    });
    EXPECT_TRUE(held);
}
