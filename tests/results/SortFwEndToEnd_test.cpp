// From a SORT run to the result folders: sixteen simulated drives whose sorting firmware left its
// result blocks (a few with a fault), the sort-result scan on the run engine's workers, then the
// sorting-firmware reader of the detail window for every drive, each into its own result folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/SortFwResultReader.h"
#include "KQLib/results/SortResultScan.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/transport/DeviceAccess.h"
#include "TestSupport.h"
#include "drivesim/Station.h"
#include "windows/SortStationSupport.h"

namespace {

using namespace results;
namespace fs = std::filesystem;

class SortFwEndToEnd : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The station's flash: 4 channels x 2 chip enables, one LUN, 2,048 blocks, 16 KB pages.
        AP_FlashSet.ucChannel = 4;
        AP_FlashSet.ucBankNum = 2;
        AP_FlashSet.ucPlanes = 2;
        AP_FlashSet.wBlocks = 2048;
        AP_FlashSet.wPages = 2304;
        AP_Flash.ucLun = 1;
        AP_Flash.wTotalBlock = 2048;
        AP_Flash.wCEExtendBlock = 0;
        AP_Flash.ucSectorPerPage = 32;
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
        std::memset(AP_INIState.ucCEMap, 0xFF, sizeof AP_INIState.ucCEMap);
        for (int b = 0; b < 2; ++b)
            for (int ch = 0; ch < 4; ++ch) AP_INIState.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
        for (int k = 0; k < 4; ++k) AP_INIState.FwChannelSet[k] = static_cast<u8>(k);
        for (u16& t : AP_INIState.PortCmdTimeOut) t = 10;
        AP_RDT_Param.Advance_TH = 1;
        AP_RDT_Param.Advance_Thremal = 30;
        AP_RDT_Param.EnECCInfo = 1;
    }
    void TearDown() override {
        for (int p = 0; p < sortstation::kPorts; ++p) {
            SetPortDevicePath(static_cast<u8>(p), nullptr);
            AP_Instance[p] = {};
            std::memset(AP_RDT_Param.wRsltBlk[p], 0, sizeof AP_RDT_Param.wRsltBlk[p]);
            AP_RDT_Param.SortResultState[p] = 0;
        }
        AP_RDT_Param.Advance_TH = 0;
        AP_RDT_Param.Advance_Thremal = 0;
        AP_RDT_Param.EnECCInfo = 0;
        station_.reset();
        SettingsTest::TearDown();
    }

    // The detail window's showing of one port: its state and its result folders under
    // "Sorting_Log/".
    RdtDetailState Showing(int port) {
        RdtDetailState st;
        st.port = port;
        st.driveSN = "FNMSORT" + std::to_string(port + 1);
        st.ucPlaneCount = 2;
        for (int ch = 0; ch < 4; ++ch)
            for (int e = 0; e < 16; ++e) st.wPortRsltBlk[ch][e] = AP_RDT_Param.wRsltBlk[port][ch][e];
        const fs::path root = dir_->path() / "Sorting_Log" / StrFormat("20261215_0300_Port%02d", port + 1);
        auto folder = [&](const char* name) {
            fs::create_directories(root / name);
            return (root / name).string() + "/";
        };
        RdtResultFolders& f = st.folders;
        f.openFileTime = folder("");
        f.rawData = folder("Raw_Data");
        f.allBadBlock = folder("All_BadBlock");
        f.eccInfo = folder("ECC_INFO");
        f.sortingOK = folder("Sorting_OK");
        f.factoryOK = folder("Sorting_OK/Factory_OK");
        f.sortingLogOK = folder("Sorting_OK/SortingLog_OK");
        f.sortingNG = folder("Sorting_NG");
        f.factoryNG = folder("Sorting_NG/Factory_NG");
        f.sortingLogNG = folder("Sorting_NG/SortingLog_NG");
        return st;
    }
    static size_t Files(const std::string& folder) {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file();
        return n;
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<drivesim::Station> station_;
    std::string paths_[sortstation::kPorts];
};

TEST_F(SortFwEndToEnd, ScanThenEveryDrivesResultsIntoItsFolder) {
    std::string error;
    // The window tests' sort station, its drives without the vendor lock (as the scan's own tests
    // describe theirs).
    // Port 2's die on channel 2, bank 0 also left two error records (type:unit:planes).
    std::string text = sortstation::WithDieWord(1, 2, " err=2:16:3,0:5:1");
    ASSERT_NE(text, sortstation::Description());
    const std::string mode = " mode=rdt", unlocked = " vendorlock=0 mode=rdt";
    for (size_t at = text.find(mode); at != std::string::npos; at = text.find(mode, at + unlocked.size()))
        text.replace(at, mode.size(), unlocked);
    station_ = drivesim::Station::FromDescription(text, &error, "sortfw:");
    ASSERT_TRUE(station_) << error;
    std::vector<u8> ports;
    for (int p = 0; p < sortstation::kPorts; ++p) {
        paths_[p] = station_->DevicePath(p);
        SetPortDevicePath(static_cast<u8>(p), paths_[p].c_str());
        ports.push_back(static_cast<u8>(p));
    }
    MultiPortRun engine;
    ASSERT_NE(StartSortResultScan(engine, ports, SortScanSettingsFromRecords(), {}), 0u);
    engine.Join();

    for (int p = 0; p < sortstation::kPorts; ++p) {
        SCOPED_TRACE("port " + std::to_string(p + 1));
        EXPECT_EQ(AP_RDT_Param.SortResultState[p], sortstation::ExpectedVerdict(p));
        RdtDetailState st = Showing(p);
        const bool read = ShowSortingResult(st, false);
        const RdtResultFolders& f = st.folders;
        const std::string sn = st.driveSN;
        const std::string total = testsupport::ReadFile(f.openFileTime + sn + "_TotalResult.ms1");
        EXPECT_TRUE(fs::exists(f.openFileTime + "CapacitySetting.ms1"));
        EXPECT_TRUE(fs::exists(f.openFileTime + sn + "_RDTBad_Result.ms1"));
        EXPECT_TRUE(fs::exists(f.openFileTime + sn + "_TotalBadInfo.ms1"));
        EXPECT_TRUE(fs::exists(f.openFileTime + "TproTime.ms1"));

        // The dies each drive's run left: 8, less a lost or unreadable one; none on port 3.
        const size_t judged = p == 2 ? 0 : p == 5 || p == 8 || p == 11 ? 7 : 8;
        const size_t failed = p == 8 ? 1 : 0;
        EXPECT_EQ(read, judged != 0);
        EXPECT_EQ(Count(total, "Pass\t"), judged - failed);
        EXPECT_EQ(Count(total, "Fail\t"), failed + (p == 11 ? 1 : 0));
        // A die without a result still has its line, saying so; an unreadable one reads "Fail", as
        // on its row.
        const bool unreadableDie = p == 11;
        EXPECT_EQ(Count(total, "Null\t"), 8 - judged - (unreadableDie ? 1 : 0));
        EXPECT_EQ(Files(f.sortingLogOK), judged - failed);
        EXPECT_EQ(Files(f.sortingLogNG), failed);
        EXPECT_EQ(Files(f.factoryOK) + Files(f.factoryNG), judged);
        EXPECT_EQ(Files(f.eccInfo), judged);
        size_t sheets = 0;
        for (const EccSheet& s : st.eccSheets) sheets += s.visible;
        EXPECT_EQ(sheets, judged);

        // The window reads no drive better than its row: a die that failed, or whose pages cannot be
        // read (port 12, a Fail row), makes it red; a lost block (port 6, R-Lost) silver.
        const bool unreadable = p == 11;
        const u32 shape = st.colours.count("SR_Total_Shape") ? st.colours.at("SR_Total_Shape") : 0;
        EXPECT_EQ(shape, failed || unreadable ? kColourRed : judged == 8 ? kColourGreen : kColourSilver);
        EXPECT_EQ(st.dieSummary[0].fault, unreadable ? PairFault::Unreadable : PairFault::None);
        EXPECT_EQ(Count(total, "Unread\t"), unreadable ? 1u : 0u);
        if (judged == 0) {
            EXPECT_EQ(st.lines["TestResult_Memo"].size(), 1u);
            continue;
        }
        // The first die (channel 0, bank 0): its own files, named by its place.
        const bool firstJudged = p != 11;
        const std::string log = (failed ? f.sortingLogNG : f.sortingLogOK) + sn + "_S_BK0(0)CH0.ms1";
        EXPECT_EQ(fs::exists(log), firstJudged);
        EXPECT_EQ(fs::exists(f.rawData + "Sorting_CH00_BK00_MarkPage.raw"), p != 11);
        if (firstJudged) {
            EXPECT_EQ(testsupport::ReadFile(log).rfind(
                          StrFormat("Factory Bad Blocks: %u\r\n", st.nFactoryBadCnt[0][0]), 0),
                      0u);
            EXPECT_EQ(fs::file_size(f.eccInfo + "ECCInfo_CH0_BK0(L0).raw"), 2048u);
            EXPECT_EQ(st.eccSheets[0].caption, "C0/ B0(0)");
            // The station's ECC page: block k has k mod 21 error bits.
            ASSERT_EQ(st.eccSheets[0].values.size(), 2048u);
            for (size_t k : {0u, 1u, 20u, 21u, 1000u, 2047u})
                EXPECT_EQ(st.eccSheets[0].values[k], k % 21) << k;
            EXPECT_EQ(st.eccSheets[0].maxErrorBit, 20);
            EXPECT_EQ(st.dieSummary[0].wBadBlockCount, 2);
        }
        if (p == 8) {
            EXPECT_EQ(st.colours.at(CellControl("SR_Die_Shape", 0, 0)), kColourRed);
            EXPECT_EQ(st.colours.at(CellControl("SR_Die_Shape", 3, 1)), kColourSilver);
            EXPECT_NE(total.find("[P07]"), std::string::npos);
        }
        // The error records the station gave port 2's die: listed, and counted by failing plane.
        const size_t errorRows = p == 1 ? 2 : 0;
        EXPECT_EQ(st.rows["RDT_View"].size(), errorRows);
        EXPECT_EQ(st.wErrTypeCnt[2], p == 1 ? 2u : 0u);
        EXPECT_EQ(st.wErrTypeCnt[0], p == 1 ? 1u : 0u);
        // Every pair's factory-bad units are listed once, numbered on.
        const auto& units = st.rows["Factory_View"];
        for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i][0], std::to_string(i + 1));
    }
}

}  // namespace
