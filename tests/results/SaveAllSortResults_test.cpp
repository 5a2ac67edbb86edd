// "Save Sort Result" and the die-information files: the report texts line by line, the folder tree
// and files of simulated drives whose sorting runs left known results (compared with golden files),
// the faults the command must not repeat, and the 80-byte die-information records.
#include "KQLib/results/SaveAllSortResults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/DieInfoFiles.h"
#include "KQLib/results/SaveAllTexts.h"
#include "KilledSave.h"
#include "SimTestSupport.h"
#include "WriteFaults.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimSortResults.h"
#include "platform/FileSave.h"

namespace fs = std::filesystem;

namespace {

using namespace results;

// ---- The texts, from decoded pages.

TEST(SaveAllTexts, ErrorCodesAndResult) {
    struct Case {
        u8 r;
        const char* result;
        const char* codes;
    };
    const Case cases[] = {
        {0x00, "Pass", "[]"},
        {0x41, "Fail", "[P07]Dram fail"},
        {0x01, "Fail", "[P07]"},
        {0x0C, "Fail", "[P22][P23]"},
        // Every bit: 56 characters, never cut.
        {0xFF, "Fail", "[P07][P05][P22][P23][P31]DataPathFailNot FinishDram fail"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ResultText(c.r), c.result) << int(c.r);
        EXPECT_EQ(ErrorCodeText(c.r), c.codes) << int(c.r);
        const std::string line = TotalResultLine(c.r, {1, 2, 0}, {});
        EXPECT_NE(line.find(std::string(c.codes) + "\t\r\n"), std::string::npos) << line;
    }
}

TEST(SaveAllTexts, TotalResultHeadLineEnds) {
    SaveGeometry g{4, 2, 2, 4, 2, 1024};
    const std::string head = TotalResultHead(g);
    EXPECT_NE(head.find(std::string(74, '=') + "\r\n\rTotal CH: 4, Total BK: 4, 2 LUN, TOTAL BLK: 1024\r\n" +
                        std::string(74, '=') + "\r\n\r\nResult\t"),
              std::string::npos);
    EXPECT_TRUE(head.ends_with(std::string(217, '-') + "\r\n"));
}

TEST(SaveAllTexts, BadBlockRecordsAndLists) {
    const BbEntry e{0x0012, 0x5};
    // Channel 0, CE 2, 4 planes: good planes 0xA.
    EXPECT_EQ(BadBlockRecLine(BadBlockRec(0, 2, 4, e)), "024A0012\n");
    EXPECT_EQ(BadBlockRec(3, 1, 2, {0x0100, 0x1}), 0xC1420100u);  // good plane 1 of 2
    // One plane: a bad block has no good plane.
    EXPECT_EQ(BadBlockRec(0, 0, 1, {0x0007, 0x1}), 0x00400007u);
    EXPECT_EQ(BadBlockRecTrailer(3), "\nCOUNT=3\n");

    BbTable t;
    t.entries = {{0x0012, 0x5}, {0x0001, 0x0}, {0x0002, 0x10}, {0x0003, 0xF}, {0x0004, 0x8}};
    const std::string text = BbListText({4, 2, 2, 4, 2, 1024}, {1, 3, 1}, t);
    EXPECT_EQ(text,
              "TOTAL CH: 4, TOTAL BK: 4, 2 LUN, TOTAL BLK: 1024\r\n"
              "====================All Bad====================\r\n"
              "Bank:3 Ch:1 LUN:1\tunit:0x0012  block:0x0048,0x004a\r\n"
              "Bank:3 Ch:1 LUN:1\tunit:0x0003  block:0x000c,0x000d,0x000e,0x000f\r\n"
              "Bank:3 Ch:1 LUN:1\tunit:0x0004  block:0x0013\r\n");
}

TEST(SaveAllTexts, ErrorRecordLines) {
    ErrorRecord e;
    e.bank = 5;  // CE 5 of 2 banks: bank 1, LUN 2
    e.channel = 1;
    e.planes = 0x6;
    e.type = 3;
    e.errorBits = 0x44;  // not shown for type 3
    e.page = 0x1A;
    e.unit = 0x0123;
    e.action = 3;  // the action bits never reach the thermal value
    e.slc = true;
    e.readLoop = 7;
    e.thermal = 61;
    e.errorLoop = 12;
    e.time = 400 * 3661;
    EXPECT_EQ(RdtBadLine(e, 2),
              "\t 5(1),\t\t     1,   2,    0x0123,  0110,          3,   1A,   01:01:01,      3,       0 ,  12"
              "(SLC),    7,   61\r\n");
    e.type = 0;
    e.slc = false;
    EXPECT_NE(RdtBadLine(e, 2).find(",      68 ,  12(TLC),    7,   61\r\n"), std::string::npos);
}

std::vector<u8> WholeInfoPage() {
    std::vector<u8> p(16384, 0);
    std::memcpy(&p[64], "ABCDEFGHIJ", 10);
    return p;
}

TEST(SaveAllTexts, SortingLogVersionTimeAndResults) {
    struct Case {
        size_t aaAt;  // 0: none
        u32 ticks;
        u8 r;
        const char* version;
        const char* time;
    };
    const Case cases[] = {
        {70, 1440000, 0x00, "ABCDEF", "01:00:00"},
        {73, 400u * 3600u * 256u, 0x41, "ABCDEFGHI", "256:00:00"},  // hours whole, no wrap at 256
        {0, 400u * 59u, 0x02, "ABCDEF", "00:00:59"},
    };
    for (const Case& c : cases) {
        std::vector<u8> w = WholeInfoPage();
        if (c.aaAt) w[c.aaAt] = 0xAA;
        w[8] = static_cast<u8>(c.ticks);
        w[9] = static_cast<u8>(c.ticks >> 8);
        w[10] = static_cast<u8>(c.ticks >> 16);
        w[11] = static_cast<u8>(c.ticks >> 24);
        SortingLogInput in;
        in.geometry = {2, 2, 1, 2, 2, 200};
        in.wholeInfo = w;
        in.tagDie = 3;
        in.die.badBlocks = 5;
        in.die.result = c.r;  // as judged
        const std::string s = SortingLogText(in);
        EXPECT_NE(s.find(std::string("Sorting FIRMWARE VERVION : ") + c.version + "\r\n"), std::string::npos);
        EXPECT_NE(s.find(std::string("TOTOAL TIME: ") + c.time + "\r\n"), std::string::npos) << c.time;
        EXPECT_NE(s.find("\tBad Blocks:0005(2.5%) \r\n"), std::string::npos);
        const size_t p07 = s.find("Sorting Result: [P07] ECC fail Occur\r\n");
        const size_t dram = s.find("Sorting Result: [33] Dram fail\r\n");
        if (c.r == 0x41) {
            ASSERT_NE(p07, std::string::npos);
            ASSERT_NE(dram, std::string::npos);
            EXPECT_LT(p07, dram);
        }
        EXPECT_EQ(s.find("Sorting Result:") != std::string::npos, c.r != 0);
    }
}

// ---- Save-all on simulated drives.

class SaveAllTest : public testsupport::SimStationTest {
protected:
    static constexpr u32 kSpp = 32;

    void SetUp() override {
        SimStationTest::SetUp();
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
        AP_Flash.wTotalBlock = 256;
        AP_FlashSet.wBlocks = 256;
        AP_FlashSet.ucCellType = 2;
        root_ = dir_->path() / "Sorting_Log";
        settings_.root = root_;
    }
    void TearDown() override {
        for (u8 p : ports_) std::memset(AP_RDT_Param.wRsltBlk[p], 0, sizeof AP_RDT_Param.wRsltBlk[p]);
        SimStationTest::TearDown();
    }

    std::shared_ptr<drivesim::SimDrive> AddDrive(u8 port) {
        drivesim::DriveConfig config;
        config.mode = drivesim::ControllerMode::Diagnostic;
        auto d = AddSata(port, config);
        SmallNand(*d, 256, 128, kSpp, 11);
        ports_.push_back(port);
        return d;
    }
    static u16 GoodBlock(drivesim::SimDrive& d, u8 ch, u8 bank, u16 from) {
        while (drivesim::Nand(d).IsBad(ch, bank, from)) ++from;
        return from;
    }
    drivesim::SimSortDie Die(drivesim::SimDrive& d, u8 ch, u8 bank) {
        drivesim::SimSortDie die;
        die.channel = ch;
        die.bank = bank;
        die.block = GoodBlock(d, ch, bank, static_cast<u16>(40 + 10 * (bank * 2 + ch)));
        return die;
    }
    void Write(drivesim::SimDrive& d, const drivesim::SimSortRun& run, const drivesim::SimSortDie& die) {
        std::string error;
        ASSERT_TRUE(drivesim::WriteSortDie(d, run, die, error)) << error;
    }
    void Scan(u8 port) { ASSERT_TRUE(ScanResultBlocks(port)); }

    // A drive whose four dies passed.
    void PassingDrive(u8 port, const std::string& serial) {
        auto d = AddDrive(port);
        drivesim::SimSortRun run;
        run.serial = serial;
        for (u8 b = 0; b < 2; ++b)
            for (u8 ch = 0; ch < 2; ++ch) Write(*d, run, Die(*d, ch, b));
        Scan(port);
    }
    // Two failed dies with error records, factory-bad and bad blocks, and one die without a result
    // block.
    void FailingDrive(u8 port) {
        auto d = AddDrive(port);
        drivesim::SimSortRun run;
        run.serial = "SIMFAIL0002";
        run.runTime = 400u * 3600u * 300u + 400u * 61u;  // 300 hours and a minute
        drivesim::SimSortDie a = Die(*d, 0, 0);
        a.testResult = 0x41;
        a.badBlocks = {{0x0012, 0x1}, {0x0020, 0x3}};
        a.tbb = 9;
        a.ecc = 2;
        a.factoryBad = {3, 9, 10};
        drivesim::SimErrorRecord e1;
        e1.ce = 0;
        e1.channel = 0;
        e1.planes = 0x3;
        e1.type = 1;
        e1.page = 0x33;
        e1.unit = 0x12;
        e1.errorBits = 0x51;
        e1.action = 6;
        e1.readLoop = 2;
        e1.thermal = 70;
        e1.errorLoop = 4;
        e1.time = 400 * 125;
        drivesim::SimErrorRecord other = e1;  // a record of another die: not this die's
        other.channel = 1;
        other.type = 2;
        drivesim::SimErrorRecord e2 = e1;
        e2.type = 0;
        e2.planes = 0x1;
        e2.slc = true;
        e2.errorBits = 0x38;
        a.errors = {e1, other, e2};
        a.eccBits = {1, 2, 3, 4};
        Write(*d, run, a);
        drivesim::SimSortDie b = Die(*d, 1, 0);
        b.testResult = 0x03;
        b.badBlocks = {{0x0040, 0x2}};
        Write(*d, run, b);
        drivesim::SimSortDie c = Die(*d, 0, 1);
        Write(*d, run, c);
        drivesim::SimSortDie lost = Die(*d, 1, 1);
        lost.lost = true;
        Write(*d, run, lost);
        Scan(port);
    }

    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    // Every file under the folder, relative to it.
    static std::set<std::string> Files(const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), folder).generic_string());
        return out;
    }
    // Compares the tree with the golden folder; FENMORA_UPDATE_GOLDEN=1 writes it instead.
    static void ExpectGolden(const fs::path& tree, const std::string& name) {
        const fs::path golden = fs::path(FENMORA_TEST_DATA) / "save-all" / name;
        if (std::getenv("FENMORA_UPDATE_GOLDEN")) {
            fs::remove_all(golden);
            fs::create_directories(golden);
            fs::copy(tree, golden, fs::copy_options::recursive);
        }
        EXPECT_EQ(Files(tree), Files(golden)) << name;
        for (const std::string& f : Files(golden))
            EXPECT_EQ(Read(tree / f), Read(golden / f)) << name << "/" << f;
    }

    fs::path root_;
    SaveAllSettings settings_;
    std::vector<u8> ports_;
};

TEST_F(SaveAllTest, ReportsMatchTheGoldenFiles) {
    PassingDrive(0, "SIMPASS0001");
    FailingDrive(1);
    settings_.bbRecords = true;
    settings_.eccInfo = true;
    const u8 ports[] = {0, 1};
    const SaveAllOutcome out = Get_SaveAllSR(ports, settings_);
    ASSERT_EQ(out.portFolders.size(), 2u);
    EXPECT_TRUE(out.messages.empty());
    EXPECT_EQ(out.blocksFiled, 4 + 3);
    EXPECT_EQ(out.portFolders[0].filename(), "0302_140509_Port01_SIMPASS0001");
    EXPECT_EQ(out.portFolders[1].filename(), "0302_140509_Port02_SIMFAIL0002");
    ExpectGolden(out.portFolders[0], "passing-drive");
    ExpectGolden(out.portFolders[1], "failed-dies-and-a-lost-block");

    // The failed dies' files are in the NG folders, as their TotalResult lines say.
    const fs::path fail = out.portFolders[1];
    EXPECT_TRUE(fs::exists(fail / "Sorting_NG/SortingLog_NG/SIMFAIL0002_S_BK0(0)CH0.ms1"));
    EXPECT_TRUE(fs::exists(fail / "Sorting_NG/Factory_NG/SIMFAIL0002_F_Bk0(0)Ch1.ms0"));
    EXPECT_TRUE(fs::exists(fail / "Sorting_OK/SortingLog_OK/SIMFAIL0002_S_BK1(0)CH0.ms1"));
    const std::string total = Read(fail / "SIMFAIL0002_TotalResult.ms1");
    EXPECT_NE(total.find("Fail\t0\t0(0)\t     3\t\t\t   3\t    1\t  2 "), std::string::npos) << total;
    EXPECT_NE(total.find("[P07]Dram fail\t\r\n"), std::string::npos);
    EXPECT_NE(total.find("[P07][P05]\t\r\n"), std::string::npos);
    // The lost die has its line of the same form, saying it has no result.
    EXPECT_NE(total.find("Null\t1\t1(0)\t     0\t"), std::string::npos) << total;
    const std::string log = Read(fail / "Sorting_NG/SortingLog_NG/SIMFAIL0002_S_BK0(0)CH0.ms1");
    EXPECT_NE(log.find("TOTOAL TIME: 300:01:01\r\n"), std::string::npos);
    // The die's own two records, not the other die's.
    size_t records = 0;
    for (size_t at = log.find("00:02:05"); at != std::string::npos; at = log.find("00:02:05", at + 1))
        ++records;
    EXPECT_EQ(records, 2u);
    EXPECT_NE(log.find("Factory Bad Blocks: 3\r\n"), std::string::npos);
}

TEST_F(SaveAllTest, RawDumpsWhenAsked) {
    PassingDrive(2, "SIMRAW");
    settings_.dumpRaw = true;
    settings_.eccInfo = true;
    const u8 ports[] = {2};
    const SaveAllOutcome out = Get_SaveAllSR(ports, settings_);
    ASSERT_EQ(out.portFolders.size(), 1u);
    const fs::path raw = out.portFolders[0] / "Raw_Data";
    const u32 page = kSpp * 512;
    struct Case {
        const char* name;
        size_t bytes;
    };
    const Case cases[] = {
        {"Sorting_CH01_BK01_WholeInfo_Page.raw", page},
        {"Sorting_CH01_BK01_AllBadBlock.raw", page},
        {"Sorting_CH01_BK01_MarkPage.raw", 2648},
        {"Sorting_CH01_BK01Dieinfo.raw", 2648},
        {"Sorting_CH01_BK01_Clear_DieInfo_Page.raw", 4 * 48},
        {"Sorting_CH01_BK01_FactoryBB_Page0.raw", page},
        {"Sorting_CH01_BK01_ALLFactoryBB.raw", page},
        {"Sorting_CH01_BK01_RDTBB_Page0.raw", page},
        {"Sorting_CH01_BK01_ALLRDTBB.raw", page},
        {"Sorting_CH01_BK01_ECCInfo_Page17.raw", 512},
        {"Sorting_CH01_BK01_ECCinfo.raw", 2648},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(fs::exists(raw / c.name)) << c.name;
        EXPECT_EQ(fs::file_size(raw / c.name), c.bytes) << c.name;
    }
    // The end page is what "..._ECCinfo.raw" holds.
    EXPECT_EQ(Read(raw / "Sorting_CH01_BK01_ECCinfo.raw").substr(0, 4), "SORT");
    // Index channels x CE + channel below 16: one ECC file per die, L bytes.
    EXPECT_EQ(fs::file_size(out.portFolders[0] / "ECC_INFO/ECCInfo_CH1_BK1(L0).raw"), 256u);
}

TEST_F(SaveAllTest, FaultsTheCommandDoesNotRepeat) {
    // A block whose mark page lacks "SORT" is not filed; a pair whose table is too long writes nothing.
    auto d = AddDrive(3);
    drivesim::SimSortRun run;
    run.serial = "../../evil";
    drivesim::SimSortDie stale = Die(*d, 0, 0);
    stale.unsignedMark = true;
    Write(*d, run, stale);
    Write(*d, run, Die(*d, 1, 0));
    Scan(3);
    const u8 ports[] = {3};
    testsupport::LogCapture log;
    const SaveAllOutcome first = Get_SaveAllSR(ports, settings_);
    ASSERT_EQ(first.portFolders.size(), 1u);
    EXPECT_EQ(first.blocksFiled, 1);
    // The drive's serial number cannot leave the result folder.
    EXPECT_EQ(first.portFolders[0].parent_path(), root_);
    EXPECT_EQ(first.portFolders[0].filename(), "0302_140509_Port04_.._.._evil");
    EXPECT_FALSE(fs::exists(first.portFolders[0] / "All_BadBlock/AllBB_BK0(L0)CH0.ms0"));
    EXPECT_TRUE(fs::exists(first.portFolders[0] / "All_BadBlock/AllBB_BK0(L0)CH1.ms0"));
    EXPECT_TRUE(log.contains("the serial number \"../../evil\" is filed as"));
    // The unsigned block's die, met before the folder was made, and the dies without a block still
    // have their lines, in the order of the pairs: the unsigned one fails, as on the drive's row.
    const std::string total = Read(first.portFolders[0] / ".._.._evil_TotalResult.ms1");
    const size_t unsignedDie = total.find("Fail\t0\t0(0)\t     0\t"), filed = total.find("Pass\t1\t0(0)");
    EXPECT_NE(total.find("NoMark\t\r\n"), std::string::npos) << total;
    ASSERT_NE(unsignedDie, std::string::npos) << total;
    ASSERT_NE(filed, std::string::npos) << total;
    EXPECT_LT(unsignedDie, filed);

    // A second save in the same second keeps the first one's files.
    const SaveAllOutcome second = Get_SaveAllSR(ports, settings_);
    ASSERT_EQ(second.portFolders.size(), 1u);
    EXPECT_EQ(second.portFolders[0].filename(), "0302_140509_Port04_.._.._evil_2");
    EXPECT_TRUE(fs::exists(first.portFolders[0] / ".._.._evil_TotalResult.ms1"));
}

TEST_F(SaveAllTest, TooLongAFolderIsReportedOncePerPort) {
    PassingDrive(4, std::string(48, 'S'));
    settings_.root = dir_->path() / std::string(150, 'r');
    const u8 ports[] = {4};
    const SaveAllOutcome out = Get_SaveAllSR(ports, settings_);
    EXPECT_EQ(out.messages, std::vector<std::string>{"Path length too long!"});
    EXPECT_TRUE(out.portFolders.empty());
    EXPECT_TRUE(fs::is_empty(settings_.root));
}

TEST_F(SaveAllTest, SixteenDrivesInOneRun) {
    std::vector<u8> ports;
    for (u8 p = 0; p < 16; ++p) {
        PassingDrive(p, "SIM16_" + std::to_string(p));
        ports.push_back(p);
    }
    settings_.eccInfo = true;
    const SaveAllOutcome out = Get_SaveAllSR(ports, settings_);
    ASSERT_EQ(out.portFolders.size(), 16u);
    EXPECT_EQ(out.blocksFiled, 64);
    for (u8 p = 0; p < 16; ++p) {
        const fs::path f = out.portFolders[p];
        const std::string sn = "SIM16_" + std::to_string(p);
        EXPECT_EQ(f.filename(),
                  "0302_140509_Port" + std::string(p < 9 ? "0" : "") + std::to_string(p + 1) + "_" + sn);
        const std::string total = Read(f / (sn + "_TotalResult.ms1"));
        size_t passes = 0;
        for (size_t at = total.find("Pass\t"); at != std::string::npos; at = total.find("Pass\t", at + 1))
            ++passes;
        EXPECT_EQ(passes, 4u) << sn;
        EXPECT_EQ(Files(f / "Sorting_OK/SortingLog_OK").size(), 4u) << sn;
    }
}

// ---- Killed saves.

// A save-all killed half-way leaves no folder named like a complete one; the next save removes
// what it left and files every drive whole.
TEST_F(SaveAllTest, AKilledSaveLeavesNoHalfFolder) {
    PassingDrive(0, "SIMPASS0001");
    FailingDrive(1);
    settings_.dumpRaw = true;  // raw pages: many file saves to be killed in
    const u8 ports[] = {0, 1};
    for (int killAt : {3, 40}) {
        SCOPED_TRACE(killAt);
        ASSERT_TRUE(testsupport::KilledDuring(killAt, [&] { (void)Get_SaveAllSR(ports, settings_); }));
        // What the killed save left is unfinished by its name, and nothing else.
        const std::vector<std::string> left = testsupport::Leftovers(root_);
        EXPECT_FALSE(left.empty());
        for (const auto& e : fs::directory_iterator(root_))
            EXPECT_TRUE(e.path().filename().string().starts_with(".unfinished-") ||
                        e.path().filename().string().starts_with("0302_140509_Port01_"))
                << e.path();
        const SaveAllOutcome out = Get_SaveAllSR(ports, settings_);
        ASSERT_EQ(out.portFolders.size(), 2u);
        EXPECT_TRUE(out.messages.empty());
        EXPECT_EQ(testsupport::Leftovers(root_), std::vector<std::string>{});
        for (const fs::path& f : out.portFolders) {
            EXPECT_EQ(f.parent_path(), root_);
            EXPECT_FALSE(f.filename().string().starts_with("."));
        }
        EXPECT_NE(Read(out.portFolders[1] / "SIMFAIL0002_TotalResult.ms1").find("Null\t1\t1(0)"),
                  std::string::npos);
        fs::remove_all(root_);
    }
}

// Each write of a save-all failed in turn, as a full disk fails it: the port whose file was lost
// is named to the operator and its folder never takes a complete name; every folder that has one
// holds all its files; the other port's folder and what the root held before stay whole.
TEST_F(SaveAllTest, EveryLostWriteIsReportedAndNoFolderLooksComplete) {
    PassingDrive(0, "SIMPASS0001");
    FailingDrive(1);
    settings_.dumpRaw = true;  // the raw dumps, the files most often lost
    settings_.bbRecords = true;
    const u8 ports[] = {0, 1};
    std::map<std::string, std::map<std::string, std::string>> whole;  // by port folder name
    const int writes = testsupport::WritesOf([&] {
        for (const fs::path& f : Get_SaveAllSR(ports, settings_).portFolders)
            whole[f.filename().string()] = testsupport::FilesUnder(f);
    });
    ASSERT_EQ(whole.size(), 2u);
    ASSERT_GT(writes, 100);
    const fs::path earlier = root_ / "0301_100000_Port01_EARLIER";
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        fs::remove_all(root_);
        fs::create_directories(earlier);
        std::ofstream(earlier / "EARLIER_TotalResult.ms1") << "kept";
        SaveAllOutcome out;
        std::string failed;
        {
            const testsupport::FailNthWrite fail(n);
            out = Get_SaveAllSR(ports, settings_);
            failed = fail.Failed();
        }
        ASSERT_FALSE(failed.empty());
        ASSERT_EQ(out.messages.size(), 1u);
        const bool port1 = failed.find("_Port01_") != std::string::npos;
        EXPECT_EQ(out.messages[0].rfind(port1 ? "Port(1): " : "Port(2): ", 0), 0u) << out.messages[0];
        for (const auto& e : fs::directory_iterator(root_)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(".") || name.ends_with("_incomplete") || e.path() == earlier) continue;
            ASSERT_TRUE(whole.contains(name)) << name;
            EXPECT_EQ(testsupport::FilesUnder(e.path()), whole[name]) << name;
        }
        EXPECT_EQ(testsupport::FilesUnder(earlier).at("EARLIER_TotalResult.ms1"), "kept");
    }
}

// ---- Die-information files.

// A die-information file appears whole or not at all: a save that fails half-way keeps what was
// there, and what a stopped save left beside the file goes at the next save.
TEST(DieInfoFileSave, WholeOrNotAtAll) {
    testsupport::TempDir dir;
    const fs::path folder = dir.path() / "AnalysisData";
    fs::create_directories(folder);
    const fs::path file = folder / "DieTestInfo.bin";
    const std::vector<u8> fresh(80, 0x5A), old(80, 0x11);
    struct Case {
        const char* what;
        bool oldFile;
        bool fault;
        bool saved;
        const std::vector<u8>* left;  // nullptr: no file
    };
    const Case cases[] = {
        {"a new file", false, false, true, &fresh},
        {"replacing one", true, false, true, &fresh},
        {"a new file, the write failing", false, true, false, nullptr},
        {"replacing one, the write failing", true, true, false, &old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.oldFile) ASSERT_TRUE(fn_WriteDataFile(file, old));
        std::ofstream(file.string() + ".tmp-AbC123") << "half a file of a killed save";
        if (c.fault) platform::SetSaveFaultHook([](size_t) { return false; });
        EXPECT_EQ(fn_WriteDataFile(file, fresh), c.saved);
        platform::SetSaveFaultHook(nullptr);
        if (c.left) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<u8> bytes{std::istreambuf_iterator<char>(in), {}};
            EXPECT_EQ(bytes, *c.left);
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
        // Only the file itself is left in the folder.
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(folder)) entries += e.path() != file ? 1 : 0;
        EXPECT_EQ(entries, 0u);
    }
}

TEST(DieInfoRecord, BytesAndName) {
    DieRecord d;
    d.badBlocks = 0x0102;
    d.eraseFail = 3;
    d.programFail = 4;
    d.eccFail = 5;
    d.factoryBad = 0x0A0B;
    d.planeBad = {1, 2, 3, 0x0304};
    d.result = 0x41;
    d.tEraseSlc = 6;
    d.tErase = 7;
    d.tProgSlc = 0x0809;
    d.tReadSlc = 0x0A0B;
    d.tProg = 0x0C0D;
    d.tRead = 0x0E0F;
    const u8 map = 1 | 3 << 2 | 1 << 5;  // channel 1, bank 3, LUN 1
    const DieTestInfoRecord r = MakeDieTestInfo(map, d, "S123");
    const u8 head[32] = {1, 3, 1, 0x02, 0x01, 3,    0, 4, 0,    5,    0,    0x0B, 0x0A, 1,    0,    2,
                         0, 3, 0, 0x04, 0x03, 0x41, 6, 7, 0x09, 0x08, 0x0B, 0x0A, 0x0D, 0x0C, 0x0F, 0x0E};
    EXPECT_EQ(std::memcmp(r.data(), head, 32), 0);
    EXPECT_EQ(std::memcmp(r.data() + 32, "S123\0\0", 6), 0);
    EXPECT_EQ(r[79], 0);
    // A 48-character serial number fills the field without an end byte.
    EXPECT_EQ(MakeDieTestInfo(map, d, std::string(60, 'x'))[79], 'x');

    std::tm t{};
    t.tm_mon = 2;
    t.tm_mday = 12;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(DieTestInfoName(1 | 3 << 2, t, 4, "S123"),
              "DieTestInfo_CH1_BK3(L0)_0312_090507_Port04_DeviceNum04_S123");
    EXPECT_EQ(DieTestInfoName(0, t, 0, ""), "DieTestInfo_CH0_BK0(L0)_0312_090507_Port00_DeviceNum00_");
    EXPECT_EQ(DieTestInfoName(0, t, 0, "a/b\\c"),
              "DieTestInfo_CH0_BK0(L0)_0312_090507_Port00_DeviceNum00_a_b_c");
}

TEST_F(SaveAllTest, DieInfoFilesOfTheTestedDies) {
    FailingDrive(5);
    // wRsltBlk is the command's own scan: stale rows are replaced.
    std::memset(AP_RDT_Param.wRsltBlk[5], 0, sizeof AP_RDT_Param.wRsltBlk[5]);
    const u8 ports[] = {5};
    const DieInfoOutcome out = Get_SaveAllDieInfo(ports, root_);
    EXPECT_TRUE(out.messages.empty());
    ASSERT_EQ(out.files.size(), 3u);  // the lost die has no block
    EXPECT_NE(AP_RDT_Param.wRsltBlk[5][0][0], 0);
    const fs::path first =
        root_ / "AnalysisData" / "DieTestInfo_CH0_BK0(L0)_0302_140509_Port05_DeviceNum05_SIMFAIL0002.bin";
    ASSERT_EQ(out.files[0], first);
    const std::string bytes = Read(first);
    ASSERT_EQ(bytes.size(), kDieTestInfoBytes);
    EXPECT_EQ(static_cast<u8>(bytes[3]), 3);  // two entries, planes 0 and 0+1: three bad blocks
    EXPECT_EQ(static_cast<u8>(bytes[21]), 0x41);
    EXPECT_EQ(bytes.substr(32, 12), std::string("SIMFAIL0002\0", 12));
    // A second press in the same second keeps the first press's files.
    const DieInfoOutcome again = Get_SaveAllDieInfo(ports, root_);
    ASSERT_EQ(again.files.size(), 3u);
    EXPECT_EQ(again.files[0].filename().string(),
              "DieTestInfo_CH0_BK0(L0)_0302_140509_Port05_DeviceNum05_SIMFAIL0002_2.bin");
}

// A press that writes no file says why and how to get results, instead of looking done.
TEST_F(SaveAllTest, DieInfoThatWritesNothingSaysWhy) {
    struct Case {
        const char* what;
        drivesim::ControllerMode mode;
        bool results;
        const char* message;
    };
    const Case cases[] = {
        {"drives still in their system firmware", drivesim::ControllerMode::SystemFirmware, true,
         kNoDriveAnsweredScan},
        {"the GDP program running, no die sorted", drivesim::ControllerMode::Diagnostic, false,
         kNoDieHasAResult},
    };
    u8 port = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = AddDrive(port);
        if (c.results) {
            drivesim::SimSortRun run;
            for (u8 b = 0; b < 2; ++b)
                for (u8 ch = 0; ch < 2; ++ch) Write(*d, run, Die(*d, ch, b));
        }
        d->SetMode(c.mode);
        const u8 ports[] = {port};
        const DieInfoOutcome out = Get_SaveAllDieInfo(ports, root_);
        EXPECT_TRUE(out.files.empty());
        EXPECT_EQ(out.portsAnswered, c.mode == drivesim::ControllerMode::SystemFirmware ? 0 : 1);
        EXPECT_EQ(out.messages, std::vector<std::string>{c.message});
        ++port;
    }
    // No drive at all.
    EXPECT_EQ(Get_SaveAllDieInfo({}, root_).messages, std::vector<std::string>{kNoDriveAnsweredScan});
}

// A press killed between its files leaves a temporary under a name no later press saves again (the
// time is in the names): the next press removes it, and leaves the other folders' files alone.
TEST_F(SaveAllTest, AKilledDieInfoPressLeavesNoTemporary) {
    FailingDrive(5);
    const u8 ports[] = {5};
    const fs::path folder = root_ / "AnalysisData";
    fs::create_directories(folder);
    const fs::path foreign = folder / "notes.txt.tmp-AbC123";  // not a die-information file's
    std::ofstream(foreign) << "kept";
    ASSERT_TRUE(testsupport::KilledDuring(2, [&] { (void)Get_SaveAllDieInfo(ports, root_); }));
    std::vector<std::string> left = testsupport::Leftovers(folder);
    std::erase(left, foreign.filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(
        left[0].starts_with("DieTestInfo_CH0_BK1(L0)_0302_140509_Port05_DeviceNum05_SIMFAIL0002.bin.tmp-"))
        << left[0];
    clock_.Advance(1000);  // the next press, a second later
    const DieInfoOutcome again = Get_SaveAllDieInfo(ports, root_);
    EXPECT_EQ(again.files.size(), 3u);
    EXPECT_EQ(testsupport::Leftovers(folder), std::vector<std::string>{foreign.filename().string()});
    for (const fs::path& f : again.files) EXPECT_EQ(fs::file_size(f), kDieTestInfoBytes);
}

TEST_F(SaveAllTest, DieInfoNeedsPagesTheDriveReadGood) {
    auto d = AddDrive(7);
    drivesim::SimSortRun run;
    run.serial = "SIMDMG";
    drivesim::SimSortDie damaged = Die(*d, 0, 0);
    damaged.damaged = true;
    Write(*d, run, damaged);
    drivesim::SimSortDie stale = Die(*d, 1, 0);
    stale.unsignedMark = true;
    Write(*d, run, stale);
    Write(*d, run, Die(*d, 0, 1));
    const u8 ports[] = {7};
    const DieInfoOutcome out = Get_SaveAllDieInfo(ports, root_);
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_NE(out.files[0].filename().string().find("CH0_BK1(L0)"), std::string::npos);
}

}  // namespace
