// The detail window's model: a showing on a simulated drive (serial number, result folders, the
// views and a reader), the die map's cells, LUN panels, colours and clicks, the Flash ID page, the
// per-die sorting log, closing, and the window's fit to the screen.
#include "KQLib/forms/RdtDetailModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/results/ResultFiles.h"
#include "KQLib/results/SaveAllSortResults.h"
#include "KilledSave.h"
#include "RdtDetailFixture.h"
#include "SortResultFixture.h"
#include "TestSupport.h"
#include "WriteFaults.h"
#include "platform/FileSave.h"

namespace {

using namespace forms;
using testsupport::StubPageSource;
namespace fs = std::filesystem;

std::tm Fixed() {
    std::tm t{};
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    return t;
}

void IdentityRemap(int channels, int banks) {
    std::memset(AP_INIState.bBank_Ch_Remap, 0xFF, sizeof AP_INIState.bBank_Ch_Remap);
    for (int ch = 0; ch < channels; ++ch)
        for (int b = 0; b < banks; ++b) AP_INIState.bBank_Ch_Remap[ch][b] = static_cast<u8>(ch << 4 | b);
}

bool RdtDetailModelHas(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class RdtShowing : public testsupport::SortResultDriveTest {
protected:
    void SetUp() override {
        SortResultDriveTest::SetUp();
        IdentityRemap(2, 2);
        AP_Flash.wTotalBlock = 256;
        AP_RDT_Param.SortMaxBadBlockPerPlane = 40;
        AP_RDT_Param.wRdtMaxBadBlockPerDie = 148;
        AP_RDT_Param.EnECCInfo = 1;
        model_.programFolder = dir_->path();
        model_.localTime = Fixed;
        model_.readers.showRDTResult = testsupport::JudgeOwnDieRecords;
    }
    void WriteDie(const drivesim::SimSortDie& d) {
        Write(run_, d);
        AP_RDT_Param.wRsltBlk[kPort][d.channel][d.bank] = d.lost ? 0 : d.block;
    }
    bool Show() {
        model_.Reset(kPort);
        auto src = results::DrivePageSource(kPort);
        return model_.ReadDrive(*src);
    }
    const DieCell& Cell(int ch, int bank) {
        const DieCell* c = model_.dieMap.CellAt(ch, bank);
        EXPECT_TRUE(c);
        return *c;
    }

    drivesim::SimSortRun run_;
    RdtDetailModel model_;
};

TEST_F(RdtShowing, APassingDriveFillsEveryPageAndPaintsEveryDieGreen) {
    run_.serial = "PASS01";
    for (u8 b = 0; b < 2; ++b)
        for (u8 ch = 0; ch < 2; ++ch) WriteDie(Die(ch, b));
    ASSERT_TRUE(Show());
    auto& s = model_.state;
    EXPECT_EQ(model_.caption, "D.T.00.010f Sorting Result (Port: 7)");
    EXPECT_TRUE(model_.messages.empty());
    EXPECT_TRUE(model_.notes.empty());
    EXPECT_EQ(s.driveSN, "PASS01");
    const fs::path folder = dir_->path() / "Sorting_Log" / "0302_090507_Port07_PASS01";
    EXPECT_EQ(s.folders.openFileTime, folder.string() + "/");
    EXPECT_TRUE(fs::is_directory(folder / "Sorting_NG" / "SortingLog_NG"));
    EXPECT_TRUE(fs::exists(folder / "Sorting_AllBB.ms1"));
    EXPECT_EQ(s.texts["SN_View"], " PASS01");
    EXPECT_EQ(s.texts["ResultFilter_LE"], "By RDT");
    EXPECT_EQ(s.texts["RDT_Result_View"], "This Sort by plane");
    EXPECT_EQ(s.lines["RDTSetting_Memo"].size(), 31u);
    // The drive's own limits replace the station's for its map.
    EXPECT_EQ(s.sortLimits.maxBadPerDie, run_.maxBadPerDie);
    ASSERT_EQ(model_.dieMap.Cells().size(), 4u);
    for (const DieCell& c : model_.dieMap.Cells()) {
        EXPECT_EQ(c.lamp, clGreen) << c.Name("C");
        EXPECT_EQ(c.labels[kTbb].text, "TBB:0");
        EXPECT_EQ(c.infoCaption, "Info");
    }
    EXPECT_EQ(model_.dieMap.LunPanelColour(0), clYellow);
    EXPECT_FALSE(model_.Visible("Multi_LUN_GB"));
    EXPECT_FALSE(model_.Visible("SR_Detail_Memo"));
    EXPECT_TRUE(model_.Visible("ECCInfo_TabSheet_new"));
    EXPECT_FALSE(model_.Visible("RDTDetail_TabSheet"));
    EXPECT_EQ(
        s.lines["RRT_Memo"].front(),
        " wRsltBlk[CH 0 1 2 3][0]=" + StrFormat("%X,  %X,  0,  0 \n", Die(0, 0).block, Die(1, 0).block));
}

// The rewrite program's window, with the readers the program plugs in: its one reader reads the
// drive's sorting result (its dies judged and painted, the settings and bad-block pages filled)
// and makes no result folder.
TEST_F(RdtShowing, TheRewriteProgramsWindowReadsAndShowsTheSortingResult) {
    model_.readers = DriveReaders();
    model_.rewriteProgram = true;
    AP_RDT_Param.EnECCInfo = 0;
    run_.serial = "REWR01";
    auto failed = Die(1, 1);
    failed.testResult = 0x01;
    failed.badBlocks = {{0x30, 1}};
    WriteDie(Die(0, 0));
    WriteDie(Die(1, 0));
    WriteDie(Die(0, 1));
    WriteDie(failed);
    ASSERT_TRUE(Show());
    auto& s = model_.state;
    EXPECT_TRUE(model_.messages.empty()) << model_.messages.front();
    EXPECT_NE(s.texts["RDT_Result_View"], "Get Result Fail");
    EXPECT_EQ(s.texts["ResultFilter_LE"], "By RDT");
    EXPECT_EQ(Cell(0, 0).lamp, clGreen);
    EXPECT_EQ(Cell(1, 0).lamp, clGreen);
    EXPECT_EQ(Cell(1, 1).lamp, clRed);
    EXPECT_FALSE(s.lines["RDTSetting_Memo"].empty()) << "the settings the drive was sorted with";
    EXPECT_FALSE(s.rows["ALLBB_View"].empty()) << "its bad-block tables";
    EXPECT_FALSE(fs::exists(dir_->path() / "Sorting_Log")) << "the rewrite program makes no result folder";
}

// The drive's own reader ("By Sorting"): failed dies red or yellow with their error labels, a die
// whose pages cannot be read red and named (the scan fails the drive for it), in a note, not an
// error of the tool.
TEST_F(RdtShowing, FailedDiesAreRedOrYellowAndAnUnreadablePairIsNamed) {
    model_.readers = DriveReaders();
    AP_RDT_Param.ResultFilter = 1;
    AP_RDT_Param.EnECCInfo = 0;
    run_.maxReadFail = 10;
    auto failed = Die(0, 1);
    failed.testResult = 0x01;
    failed.ecc = 10;  // at the limit: red
    failed.pf = 4;
    failed.badBlocks = {{0x30, 1}, {0x31, 3}};
    auto unfinished = Die(1, 0);
    unfinished.testResult = 0x80;
    auto unreadable = Die(1, 1);
    unreadable.damaged = true;
    WriteDie(Die(0, 0));
    WriteDie(failed);
    WriteDie(unfinished);
    WriteDie(unreadable);
    ASSERT_TRUE(Show());
    EXPECT_EQ(Cell(0, 0).lamp, clGreen);
    const DieCell& f = Cell(0, 1);
    EXPECT_EQ(f.lamp, clRed);
    EXPECT_EQ(f.labels[kEcc].text, "ECC:10");
    EXPECT_EQ(f.labels[kEcc].colour, clRed);
    EXPECT_EQ(f.labels[kPf].text, "PF:4");
    EXPECT_EQ(f.labels[kPf].colour, kSampleLabelColours[2]);
    EXPECT_EQ(f.labels[kP0].text, "P0:2");
    EXPECT_EQ(f.labels[kP1].text, "P1:1");
    EXPECT_EQ(f.message, "Err:P07");
    EXPECT_EQ(Cell(1, 0).lamp, clYellow);
    EXPECT_EQ(Cell(1, 0).message, "Err:P35");
    EXPECT_EQ(Cell(0, 0).message, "Err: NA.");
    const DieCell& u = Cell(1, 1);
    EXPECT_EQ(u.lamp, clRed) << "a die no reader could judge is never green, nor better than its row";
    EXPECT_EQ(u.message, "Err:Read");
    EXPECT_EQ(u.labels[kTbb].text, "TBB:NA.");
    EXPECT_TRUE(model_.messages.empty());
    ASSERT_EQ(model_.notes.size(), 1u);
    EXPECT_NE(model_.notes[0].find("\n[Unread] CH1 BK1(0): result pages unreadable"), std::string::npos)
        << model_.notes[0];
    AP_RDT_Param.ResultFilter = 0;
    // Its bad-block table could not be read either: only the other dies' rows.
    for (const auto& row : model_.state.rows["ALLBB_View"]) EXPECT_FALSE(row[1] == "1" && row[2] == "1");
    EXPECT_EQ(model_.state.rows["ALLBB_View"].size(), 2u);
}

// A showing killed while it writes its result folder leaves no folder that looks complete and no
// file cut short; the next showing removes what it left and names its own folder once it is whole.
TEST_F(RdtShowing, AKilledShowingLeavesNoHalfFolder) {
    model_.readers = DriveReaders();
    AP_RDT_Param.ResultFilter = 1;
    run_.serial = "KILL01";
    for (u8 b = 0; b < 2; ++b)
        for (u8 ch = 0; ch < 2; ++ch) WriteDie(Die(ch, b));
    const fs::path root = dir_->path() / "Sorting_Log", folder = root / "0302_090507_Port07_KILL01";
    for (int killAt : {1, 12, 40}) {
        SCOPED_TRACE(killAt);
        ASSERT_TRUE(testsupport::KilledDuring(killAt, [&] { Show(); }));
        EXPECT_FALSE(testsupport::Leftovers(root).empty());
        for (const auto& e : fs::directory_iterator(root))
            EXPECT_TRUE(e.path().filename().string().starts_with(".unfinished-")) << e.path();
        ASSERT_TRUE(Show());
        EXPECT_EQ(testsupport::Leftovers(root), std::vector<std::string>{});
        EXPECT_EQ(model_.state.folders.openFileTime, folder.string() + "/");
        EXPECT_EQ(model_.state.folders.sortingLogOK,
                  (folder / "Sorting_OK" / "SortingLog_OK").string() + "/");
        EXPECT_TRUE(fs::exists(folder / "KILL01_TotalResult.ms1"));
        EXPECT_TRUE(fs::exists(folder / "Sorting_OK" / "SortingLog_OK" / "KILL01_S_BK1(0)CH1.ms1"));
        EXPECT_TRUE(model_.messages.empty());
        fs::remove_all(root);
    }
    AP_RDT_Param.ResultFilter = 0;
}

// Each write of an opening failed in turn, as a full disk fails it: the window says how many files
// were lost and names the folder, which never takes its complete name; a folder of an earlier
// showing stays as it was.
TEST_F(RdtShowing, EveryLostWriteKeepsTheFolderFromItsNameAndIsShown) {
    model_.readers = DriveReaders();
    AP_RDT_Param.ResultFilter = 1;
    run_.serial = "FULL01";
    for (u8 b = 0; b < 2; ++b)
        for (u8 ch = 0; ch < 2; ++ch) WriteDie(Die(ch, b));
    const fs::path root = dir_->path() / "Sorting_Log", folder = root / "0302_090507_Port07_FULL01";
    const fs::path earlier = root / "0301_080000_Port07_FULL01";
    fs::create_directories(earlier);  // as in every case below: the root is there
    const int writes = testsupport::WritesOf([&] { ASSERT_TRUE(Show()); });
    ASSERT_TRUE(model_.messages.empty());
    const std::map<std::string, std::string> whole = testsupport::FilesUnder(folder);
    ASSERT_GT(whole.size(), 20u);
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        fs::remove_all(root);
        fs::create_directories(earlier);
        std::ofstream(earlier / "FULL01_TotalResult.ms1") << "kept";
        std::string failed;
        {
            const testsupport::FailNthWrite fail(n);
            Show();
            failed = fail.Failed();
        }
        ASSERT_FALSE(failed.empty());
        ASSERT_EQ(model_.messages.size(), 1u);
        const std::string& m = model_.messages[0];
        EXPECT_TRUE(m.find("could not be completed") != std::string::npos ||
                    m.find("cannot be made") != std::string::npos)
            << m;
        EXPECT_FALSE(fs::exists(folder)) << failed;
        EXPECT_EQ(testsupport::FilesUnder(earlier).at("FULL01_TotalResult.ms1"), "kept");
    }
    fs::remove_all(root);
    ASSERT_TRUE(Show());
    EXPECT_EQ(testsupport::FilesUnder(folder), whole);
    AP_RDT_Param.ResultFilter = 0;
}

// A showing's folder is made durable whole, with one sync, before it takes its name (never a name
// on disk without its files); after that only the folder it lies in is synced, for the name.
TEST_F(RdtShowing, TheFolderIsSyncedOnceBeforeItTakesItsName) {
    run_.serial = "SYNC01";
    for (u8 b = 0; b < 2; ++b)
        for (u8 ch = 0; ch < 2; ++ch) WriteDie(Die(ch, b));
    const fs::path root = dir_->path() / "Sorting_Log", folder = root / "0302_090507_Port07_SYNC01";
    std::vector<std::string> syncs;
    platform::SetSaveStepHook([&](std::string_view step) {
        syncs.push_back(std::string(step) + (fs::exists(folder) ? " after the name" : " before the name"));
        return true;
    });
    const bool shown = Show();
    platform::SetSaveStepHook(nullptr);
    ASSERT_TRUE(shown);
    EXPECT_EQ(syncs,
              (std::vector<std::string>{"sync file system before the name", "sync folder after the name"}));
    EXPECT_TRUE(fs::exists(folder / "Sorting_AllBB.ms1"));
}

// A folder whose completion fails once (its sync refused) is the folder the window names: it keeps
// its files under a name that says it is incomplete, and neither the next showing nor the next
// save-all removes it (they remove only what killed saves left).
TEST_F(RdtShowing, AFolderTheWindowNamedOutlivesTheNextOpeningAndSaveAll) {
    model_.readers = DriveReaders();
    run_.serial = "SYNC01";
    for (u8 b = 0; b < 2; ++b)
        for (u8 ch = 0; ch < 2; ++ch) WriteDie(Die(ch, b));
    const fs::path root = dir_->path() / "Sorting_Log";
    const fs::path kept = root / "0302_090507_Port07_SYNC01_incomplete";
    int failures = 1;
    platform::SetSaveStepHook(
        [&](std::string_view step) { return step != "sync file system" || failures-- <= 0; });
    const bool shown = Show();
    platform::SetSaveStepHook(nullptr);
    EXPECT_TRUE(shown);
    ASSERT_EQ(model_.messages.size(), 1u);
    EXPECT_EQ(model_.messages[0].rfind(
                  "The results are in " + kept.string() + "/, which could not be completed:", 0),
              0u)
        << model_.messages[0];
    EXPECT_EQ(model_.state.folders.openFileTime, kept.string() + "/");
    const std::vector<fs::path> files = {kept / "SYNC01_TotalResult.ms1", kept / "Sorting_AllBB.ms1",
                                         kept / "Sorting_OK" / "SortingLog_OK" / "SYNC01_S_BK1(0)CH1.ms1"};
    for (const fs::path& f : files) EXPECT_TRUE(fs::exists(f)) << f;
    const std::string total = testsupport::ReadFile(files[0].string());

    // A killed save's leftover beside it goes; the named folder and its files stay.
    fs::create_directories(root / ".unfinished-0302_090506_Port07_KILLED");
    ASSERT_TRUE(Show());
    EXPECT_TRUE(model_.messages.empty());
    EXPECT_TRUE(fs::is_directory(root / "0302_090507_Port07_SYNC01"));
    results::SaveAllSettings settings;
    settings.root = root;
    const u8 ports[] = {kPort};
    fs::create_directories(root / ".unfinished-0302_090506_Port07_KILLED");
    EXPECT_EQ(results::Get_SaveAllSR(ports, settings).portFolders.size(), 1u);
    EXPECT_FALSE(fs::exists(root / ".unfinished-0302_090506_Port07_KILLED"));
    for (const fs::path& f : files) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(testsupport::ReadFile(files[0].string()), total);
}

// When even the rename to its incomplete name is refused, the folder keeps its unfinished name with
// a note inside, and is still no leftover to the next command, in this run or a later one.
TEST(IncompleteFolders, AFolderKeptUnderItsUnfinishedNameIsNoLeftover) {
    testsupport::TempDir dir;
    const fs::path root = dir.path() / "Sorting_Log";
    // 243 characters: ".unfinished-<name>" fits a file name, "<name>_incomplete_2" does not.
    const std::string name = "0302_090507_Port07_" + std::string(224, 'S');
    const fs::path final = root / name, unfinished = results::UnfinishedFolder(final);
    fs::create_directories(unfinished);
    fs::create_directories(root / (name + "_incomplete"));
    testsupport::WriteFile((unfinished / "SN1_TotalResult.ms1").string(), "lines");
    EXPECT_EQ(results::KeepIncompleteFolder(unfinished, final, "sync refused"), unfinished);
    EXPECT_NE(testsupport::ReadFile((unfinished / results::kIncompleteMarker).string()).find("sync refused"),
              std::string::npos);
    // A folder with that note from an earlier run is kept too; a killed save's leftover goes.
    const fs::path earlier = results::UnfinishedFolder(root / "0301_090507_Port07_SN1");
    fs::create_directories(earlier);
    testsupport::WriteFile((earlier / results::kIncompleteMarker).string(), "earlier");
    const fs::path leftover = results::UnfinishedFolder(root / "0302_090509_Port07_SN1");
    fs::create_directories(leftover);
    results::RemoveUnfinishedFolders(root);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(unfinished / "SN1_TotalResult.ms1"));
    EXPECT_TRUE(fs::exists(earlier));
}

TEST_F(RdtShowing, ASerialNumberThatClimbsOutStaysInsideSortingLog) {
    run_.serial = "../../../evil";
    WriteDie(Die(0, 0));
    ASSERT_TRUE(Show());
    const fs::path folder(model_.state.folders.openFileTime);
    EXPECT_EQ(folder.parent_path().parent_path(), dir_->path() / "Sorting_Log");
    EXPECT_EQ(folder.parent_path().filename(), "0302_090507_Port07_.._.._.._evil");
    EXPECT_FALSE(fs::exists(dir_->path().parent_path() / "evil"));
}

TEST_F(RdtShowing, NoResultBlockReadsNothingAndMakesNoFolder) {
    WriteDie(Die(0, 0));
    std::memset(AP_RDT_Param.wRsltBlk[kPort], 0, sizeof AP_RDT_Param.wRsltBlk[kPort]);
    EXPECT_FALSE(Show());
    EXPECT_TRUE(RdtDetailModelHas(model_.state.lines["RRT_Memo"],
                                  "Get all whole info SN Fail !! Can not create dir.\n"));
    EXPECT_FALSE(fs::exists(dir_->path() / "Sorting_Log"));
    EXPECT_EQ(model_.dieMap.Cells().size(), 4u) << "the empty map stays";
    EXPECT_EQ(Cell(0, 0).labels[kTbb].text, "TBB:NA.");
}

TEST_F(RdtShowing, WithoutAReaderTheShowingSaysGetResultFail) {
    model_.readers = {};
    AP_RDT_Param.ResultFilter = 1;
    WriteDie(Die(0, 0));
    ASSERT_TRUE(Show());
    EXPECT_EQ(model_.state.texts["ResultFilter_LE"], "By Sorting");
    EXPECT_EQ(model_.state.texts["RDT_Result_View"], "Get Result Fail");
    EXPECT_EQ(model_.messages, std::vector<std::string>{"Get Result Fail!"});
}

// The window says when the reader of the result filter left dies unread that the other reader
// would read: per-die blocks are the sorting firmware's, one block for the drive the RDT program's.
TEST_F(RdtShowing, TheOtherReaderIsNamedWhenItWouldReadMore) {
    struct Case {
        const char* what;
        bool bySorting;
        std::array<u16, 4> blocks;  // (ch, ce) = (0,0), (1,0), (0,1), (1,1)
        int judged;                 // the first n of them
        const char* note;           // the start of the note, or "" for none
    };
    const Case cases[] = {
        {"By RDT on per-die blocks, one die read",
         false,
         {300, 301, 302, 303},
         1,
         "By RDT found a result for 1 of the 4 dies that have a result block"},
        {"By RDT on per-die blocks, every die read", false, {300, 301, 302, 303}, 4, ""},
        {"By RDT, a drive-wide block read for two dies", false, {300, 300, 300, 300}, 2, ""},
        {"By Sorting on one block for the drive",
         true,
         {300, 0, 0, 0},
         1,
         "By Sorting found a result for 1 of the 4 dies: only one die has a result block."},
        {"By Sorting, one die's pages unreadable", true, {300, 301, 302, 303}, 3, ""},
        {"By Sorting, every die read", true, {300, 301, 302, 303}, 4, ""},
    };
    for (const Case& c : cases) {
        results::RdtDetailState s;
        const int at[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
            const int ch = at[k][0], ce = at[k][1];
            s.wPortRsltBlk[ch][ce] = c.blocks[k];
            s.dieSummary[static_cast<size_t>(ce * AP_FlashSet.ucChannel + ch)].judged = k < c.judged;
        }
        const std::string note = OtherReaderNote(s, c.bySorting);
        if (*c.note)
            EXPECT_EQ(note.rfind(c.note, 0), 0u) << c.what << ": " << note;
        else
            EXPECT_EQ(note, "") << c.what;
    }
}

TEST_F(RdtShowing, FlashIdsOfEveryWiredDie) {
    WriteDie(Die(0, 0));
    model_.Reset(kPort);
    auto src = results::DrivePageSource(kPort);
    model_.ReadFlashIds(*src);
    const auto& rows = model_.state.rows["FlashID_View"];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][0], "2");
    EXPECT_EQ(rows[1][1], "1");
    EXPECT_EQ(rows[1][2], "0(0)");
    EXPECT_EQ(rows[2][2], "1(0)");
    const auto id = drive_->State<drivesim::ControllerState>().flashId;
    EXPECT_EQ(rows[0][3], StrFormat("0x%02X", id[0]));
    EXPECT_EQ(rows[0].size(), 10u);
}

TEST_F(RdtShowing, CloseFreesTheCellsAndTheNextShowingBuildsThemOnce) {
    WriteDie(Die(0, 0));
    ASSERT_TRUE(Show());
    AP_RDT_Param.DieLocation[0] = 0x12;
    model_.FormClose();
    EXPECT_TRUE(model_.dieMap.Cells().empty());
    EXPECT_EQ(AP_RDT_Param.DieLocation[0], 0xFF);
    ASSERT_TRUE(Show());
    EXPECT_EQ(model_.dieMap.Cells().size(), 4u);
    EXPECT_EQ(model_.state.lines["RRT_Memo"].front().rfind(" wRsltBlk", 0), 0u) << "the memo starts empty";
}

// The die map without a drive: 4 channels x 2 banks, one LUN unless a case says otherwise.
class RdtDieMapTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        AP_FlashSet.ucChannel = 4;
        AP_FlashSet.ucBankNum = 2;
        AP_Flash.ucLun = 1;
        IdentityRemap(4, 2);
        std::memset(AP_INIState.ucCEMap, 0xFF, sizeof AP_INIState.ucCEMap);
        for (int ce = 0; ce < 2; ++ce)
            for (int ch = 0; ch < 4; ++ch) AP_INIState.ucCEMap[ce * 4 + ch] = static_cast<u8>(ce << 2 | ch);
        s_.sortLimits = {40, 148, 40, 40, 40, 0, 0, 0};
    }
    results::DieSummary& Summary(int ch, int ce) { return s_.dieSummary[static_cast<size_t>(ce * 4 + ch)]; }
    results::RdtDetailState s_;
    RdtDieMap map_{s_};
};

TEST_F(RdtDieMapTest, CellsStandWhereTheRemapWiresThem) {
    map_.Build();
    ASSERT_EQ(map_.Cells().size(), 8u);
    std::set<std::pair<int, int>> places;
    for (const DieCell& c : map_.Cells()) places.insert({c.left, c.top});
    EXPECT_EQ(places,
              (std::set<std::pair<int, int>>{
                  {10, 6}, {153, 6}, {10, 111}, {153, 111}, {10, 216}, {153, 216}, {10, 321}, {153, 321}}));
    EXPECT_EQ(map_.Cells()[3].tag, 3);
    EXPECT_EQ(map_.Cells()[0].frameCaption, std::string(23, ' ') + "[CH:0,BK:0]");
    EXPECT_FALSE(map_.LunGroupVisible());

    AP_INIState.bBank_Ch_Remap[0][0] = 0x21;
    AP_INIState.bBank_Ch_Remap[2][1] = 0x00;
    AP_INIState.bBank_Ch_Remap[3][1] = 0x21;  // the same place twice: built once
    AP_INIState.bBank_Ch_Remap[3][0] = 0x48;  // outside the map: no cell
    map_.Build();
    EXPECT_EQ(map_.Cells().size(), 6u);
    EXPECT_EQ(map_.Cells()[0].Name("SR_Die_GB_C"), "SR_Die_GB_C2B1");
    EXPECT_EQ(map_.Cells()[0].left, 153);
    EXPECT_EQ(map_.Cells()[0].top, 216);
}

TEST_F(RdtDieMapTest, LunPanelsByLunCount) {
    struct Case {
        int luns;
        std::vector<bool> shown;
        int yellow;
    };
    const Case cases[] = {
        {2, {true, true, false, false, false, false, false, false}, 1},
        {4, {true, true, true, true, false, false, false, false}, 3},
        {8, {true, true, true, true, true, true, true, true}, 7},
        {3, {true, true, false, false, false, false, false, false}, 7},
    };
    for (const Case& c : cases) {
        AP_Flash.ucLun = static_cast<u8>(c.luns);
        map_.Build();
        EXPECT_TRUE(map_.LunGroupVisible());
        for (int lun = 0; lun < 8; ++lun) {
            EXPECT_EQ(map_.LunPanelVisible(lun), c.shown[static_cast<size_t>(lun)]) << c.luns << " " << lun;
            EXPECT_EQ(map_.LunPanelColour(lun), lun == c.yellow ? clYellow : clSilver)
                << c.luns << " " << lun;
        }
    }
}

TEST_F(RdtDieMapTest, ColoursAgainstTheLimits) {
    map_.Build();
    for (int ch = 0; ch < 4; ++ch)
        for (int ce = 0; ce < 2; ++ce) s_.wPortRsltBlk[ch][ce] = 0x40;
    s_.wPortRsltBlk[3][1] = 0;  // no result block: stays "NA."
    auto& a = Summary(0, 0);
    a = {0, 0, 0, 0x02, 148, 0, 0, 0, 7, {40, 39, 0, 0}, true};
    Summary(1, 0) = {1, 0, 0, 0x80, 0, 0, 0, 0, 0, {}, true};
    Summary(2, 0) = {2, 0, 0, 0x01, 0, 0, 0, 0, 0, {}, true};
    Summary(3, 0) = {3, 0, 0, 0x00, 0, 0, 0, 0, 0, {}, false};  // unjudged
    Summary(3, 1) = {3, 1, 0, 0x00, 0, 0, 0, 0, 0, {}, true};
    map_.DiePanelClick(0, true);
    const DieCell& c = *map_.CellAt(0, 0);
    EXPECT_EQ(c.lamp, clRed);
    EXPECT_EQ(c.labels[kTbb].text, "TBB:148");
    EXPECT_EQ(c.labels[kTbb].colour, clRed);
    EXPECT_EQ(c.labels[kP0].text, "P0:40");
    EXPECT_EQ(c.labels[kP0].colour, clRed);
    EXPECT_EQ(c.labels[kP1].text, "P1:39");
    EXPECT_EQ(c.labels[kP1].colour, kSampleLabelColours[1]);
    EXPECT_EQ(c.labels[kFbb].text, "FBB:7");
    EXPECT_EQ(map_.CellAt(1, 0)->lamp, clYellow);
    EXPECT_EQ(map_.CellAt(2, 0)->lamp, clRed);
    EXPECT_EQ(map_.CellAt(3, 0)->lamp, clSilver);
    EXPECT_EQ(map_.CellAt(3, 0)->labels[kP0].text, "P0:NA.");
    EXPECT_EQ(map_.CellAt(3, 1)->lamp, clSilver) << "no result block";
    EXPECT_EQ(map_.CellAt(0, 1)->lamp, clSilver) << "no summary";

    s_.bSortByDrive = true;
    map_.DiePanelClick(0, true);
    for (const DieLabel& l : map_.CellAt(0, 0)->labels) EXPECT_NE(l.colour, clRed) << l.text;
}

// The message label of a cell carries the error label of the die's judged result (the label the
// sorting log leaves: the last of its result lines), "Err: NA." while no error is known, and the
// reason of a pair whose own block failed, which also makes it red whatever its record says.
TEST_F(RdtDieMapTest, MessageLabelNamesTheError) {
    struct Case {
        u8 result;
        bool judged;
        results::PairFault fault;
        const char* label;
        std::uint32_t lamp;
    };
    const Case cases[] = {
        {0x00, true, results::PairFault::None, "Err: NA.", clGreen},
        {0x01, true, results::PairFault::None, "Err:P07", clRed},
        {0x02, true, results::PairFault::None, "Err:P05", clRed},
        {0x04, true, results::PairFault::None, "Err:P22", clRed},
        {0x08, true, results::PairFault::None, "Err:P23", clRed},
        {0x10, true, results::PairFault::None, "Err:P31", clRed},
        {0x20, true, results::PairFault::None, "Err:P34", clRed},
        {0x40, true, results::PairFault::None, "Err:P33", clRed},
        {0x80, true, results::PairFault::None, "Err:P35", clYellow},
        // Several bits: the last line of the log's order P05, P07, P22, P23, P31, P34, P35, P33.
        {0x03, true, results::PairFault::None, "Err:P07", clRed},
        {0x81, true, results::PairFault::None, "Err:P35", clYellow},
        {0xC0, true, results::PairFault::None, "Err:P33", clYellow},
        {0x00, false, results::PairFault::None, "Err: NA.", clSilver},
        {0x00, false, results::PairFault::Unreadable, "Err:Read", clRed},
        {0x00, false, results::PairFault::Unsigned, "Err:Mark", clRed},
        // A record elsewhere passed it, but its own block is unsigned: failed.
        {0x00, true, results::PairFault::Unsigned, "Err:Mark", clRed},
    };
    map_.Build();
    s_.wPortRsltBlk[0][0] = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(StrFormat("0x%02X judged %d fault %d", c.result, c.judged, static_cast<int>(c.fault)));
        results::DieSummary& d = Summary(0, 0);
        d = {0, 0, 0, c.result, 3, 0, 0, 0, 0, {1, 2, 0, 0}, c.judged};
        d.fault = c.fault;
        map_.DiePanelClick(0, true);
        const DieCell& cell = *map_.CellAt(0, 0);
        EXPECT_EQ(cell.message, c.label);
        EXPECT_EQ(cell.lamp, c.lamp);
        EXPECT_EQ(cell.labels[kTbb].text, c.judged ? "TBB:3" : "TBB:NA.");
        if (c.fault == results::PairFault::None && c.judged)
            EXPECT_EQ(results::ErrorLabel(c.result), c.result == 0 ? std::string() : c.label) << "reader's";
    }
    // A LUN without a die here keeps what the cell showed; the next showing resets it.
    map_.Build();
    EXPECT_EQ(map_.CellAt(0, 0)->message, "Err: NA.");
}

TEST_F(RdtDieMapTest, LunClicksRepaintOnlyTheirDies) {
    AP_Flash.ucLun = 2;
    AP_FlashSet.ucBankNum = 1;
    IdentityRemap(4, 1);
    // CE 0 is LUN 0, CE 1 is LUN 1 of the same places.
    for (int ch = 0; ch < 4; ++ch) {
        AP_INIState.ucCEMap[ch] = static_cast<u8>(ch);
        AP_INIState.ucCEMap[4 + ch] = static_cast<u8>(1 << 5 | ch);
        s_.wPortRsltBlk[ch][0] = s_.wPortRsltBlk[ch][1] = 0x40;
        Summary(ch, 0) = {static_cast<u8>(ch), 0, 0, 0, 1, 0, 0, 0, 0, {}, true};
        Summary(ch, 1) = {static_cast<u8>(ch), 0, 1, 0x01, 2, 0, 0, 0, 0, {}, true};
    }
    map_.Build();
    map_.DiePanelClick(0, true);
    EXPECT_EQ(map_.CellAt(2, 0)->labels[kTbb].text, "TBB:1");
    map_.DiePanelClick(1);
    EXPECT_EQ(s_.currentDie, 1);
    EXPECT_EQ(map_.CellAt(2, 0)->labels[kTbb].text, "TBB:2");
    EXPECT_EQ(map_.CellAt(2, 0)->lamp, clRed);
    EXPECT_EQ(map_.CellAt(2, 0)->message, "Err:P07");  // the shown LUN's die, not the other's
    map_.DiePanelClick(0);
    EXPECT_EQ(map_.CellAt(2, 0)->message, "Err: NA.");
    map_.DiePanelClick(1);
    EXPECT_EQ(map_.LunPanelColour(1), clYellow);
    EXPECT_EQ(map_.LunPanelColour(0), clSilver);
    testsupport::LogCapture log;
    map_.DiePanelClick(1);
    EXPECT_TRUE(log.contains("CurrentDie = 1\n"));
    EXPECT_FALSE(log.contains("TargetDie"));
}

TEST_F(RdtDieMapTest, ClicksFindTheirCellByName) {
    map_.Build();
    EXPECT_EQ(map_.CellOfControl("SR_Die_GB_C2B1"), std::make_pair(2, 1));
    EXPECT_EQ(map_.CellOfControl("SR_Die_info_btn_C3B7"), std::make_pair(3, 7));
    EXPECT_EQ(map_.CellOfControl("SR_Die_Panel_C1B1"), std::make_pair(1, 1));
    EXPECT_FALSE(map_.CellOfControl("SR_Die_Panel_C1B2")) << "status panels only within the banks in use";
    EXPECT_FALSE(map_.CellOfControl("SR_Sample_TBB_C0B0"));
}

TEST_F(RdtDieMapTest, CellsSwapOnlyWithTheLockOff) {
    map_.Build();
    DieCell a = *map_.CellAt(0, 0), b = *map_.CellAt(1, 1);  // slots 0 and 3
    map_.MouseDown(a.tag, 20, 20);
    map_.MouseMove(a.tag, 180, 130);
    map_.MouseUp(a.tag);
    EXPECT_EQ(map_.CellAt(0, 0)->left, a.left) << "locked";

    map_.fixedLocation = false;
    map_.MouseDown(a.tag, 20, 20);
    map_.MouseMove(a.tag, 30, 130);  // (20, 116): slot 2, the cell (1, 0)
    map_.MouseUp(a.tag);
    const DieCell& moved = *map_.CellAt(0, 0);
    EXPECT_EQ(moved.tag, 2);
    EXPECT_EQ(moved.top, 111);
    EXPECT_EQ(moved.frameCaption, "[02]");
    EXPECT_EQ(map_.CellAt(1, 0)->tag, 0);
    EXPECT_EQ(map_.CellAt(1, 0)->top, 6);
    // Dropped outside every slot: back where it was.
    map_.MouseDown(b.tag, 0, 0);
    map_.MouseMove(b.tag, 900, 0);
    map_.MouseUp(b.tag);
    EXPECT_EQ(map_.CellAt(1, 1)->left, b.left);
    EXPECT_EQ(map_.CellAt(1, 1)->tag, b.tag);
}

TEST_F(RdtDieMapTest, FlashIdScanChecksEachLunsOwnChipEnable) {
    AP_Flash.ucLun = 2;
    // LUN 1 of channel 2 bank 0 (CE 2) is not there; LUN 0 of that place is.
    for (int ch = 0; ch < 4; ++ch)
        for (int ce = 0; ce < 4; ++ce) AP_INIState.ucCEMap[ce * 4 + ch] = static_cast<u8>(ch);
    AP_INIState.ucCEMap[2 * 4 + 2] = 0xFF;
    AP_INIState.bBank_Ch_Remap[1][1] = 0x13;
    RdtDetailModel model;
    StubPageSource src;
    model.ReadFlashIds(src);
    EXPECT_EQ(src.vendorEnables, 1);
    const auto& rows = model.state.rows["FlashID_View"];
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(std::count(src.flashIdReads.begin(), src.flashIdReads.end(), std::make_pair(u8{2}, u8{2})), 0);
    EXPECT_EQ(rows[5][1], "1");
    EXPECT_EQ(rows[5][2], "3(0)") << "the place as wired";
    EXPECT_EQ(rows[8][2], "0(1)");
    EXPECT_EQ(rows[8][6], "0x02") << "the chip enable of LUN 1";
    EXPECT_EQ(rows[8][7], "0x55");

    // The rewrite program reads a die the remap leaves out unless "  Unbalance " is on.
    AP_INIState.bBank_Ch_Remap[0][0] = 0xFF;
    RdtDetailModel rewrite;
    rewrite.rewriteProgram = true;
    StubPageSource all, unbalanced;
    rewrite.ReadFlashIds(all);
    EXPECT_EQ(all.flashIdReads.size(), 15u);
    rewrite.unbalance = true;
    rewrite.ReadFlashIds(unbalanced);
    EXPECT_EQ(unbalanced.flashIdReads.size(), 13u);
    model.ReadFlashIds(unbalanced);
    EXPECT_EQ(model.state.rows["FlashID_View"].size(), 13u);

    StubPageSource failing;
    failing.flashIdFailAt = 2;
    testsupport::LogCapture log;
    model.ReadFlashIds(failing);
    EXPECT_EQ(model.state.rows["FlashID_View"].size(), 2u);
    EXPECT_TRUE(log.contains("Command Error"));
}

TEST_F(RdtDieMapTest, SortingDetailShowsTheLogOfTheShownLun) {
    RdtDetailModel model;
    model.programFolder = dir_->path();
    auto& s = model.state;
    ASSERT_TRUE(results::CreateResultFolders(s, dir_->path(), "F", results::MakeFolderOnDisk, nullptr));
    s.driveSN = "SN9";
    s.currentDie = 2;
    testsupport::WriteFile(fs::path(s.folders.sortingLogNG) / "SN9_S_BK2(2)CH1.ms1", "die 2\r\n");
    model.CellClick("SR_Die_info_btn_C1B2");
    EXPECT_TRUE(model.Visible("SR_Detail_Memo"));
    EXPECT_EQ(model.detailMemoBounds.top, 111);
    EXPECT_EQ(model.detailMemoBounds.width, 1147);
    EXPECT_EQ(s.texts["SR_Title_Panel"], "  CH:01 / BK:02");
    EXPECT_EQ(s.lines["SR_Detail_Memo"], std::vector<std::string>{"die 2"});
    EXPECT_FALSE(model.bDieDragEnabled);
    EXPECT_FALSE(model.dieMap.dieMapShown);
    model.SR_Return_BtnClick();
    EXPECT_FALSE(model.Visible("SR_Detail_Memo"));

    model.CellClick("SR_Die_GB_C0B0");
    EXPECT_TRUE(s.lines["SR_Detail_Memo"].empty());
    EXPECT_EQ(model.messages, std::vector<std::string>{"No sorting log for CH0/BK0/LUN2"});
}

TEST_F(RdtDieMapTest, TheRewriteProgramKeepsItsCellLayout) {
    AP_RDT_Param.EnSaveLocation = 1;
    // The cells (0,0) and (1,1) change places; slot 4 names no cell; the mark after slot 7.
    const u8 stored[9] = {0x11, 0x01, 0x10, 0x00, 0x57, 0x21, 0x30, 0x31, 0x99};
    std::memset(AP_RDT_Param.DieLocation, 0xFF, sizeof AP_RDT_Param.DieLocation);
    std::memcpy(AP_RDT_Param.DieLocation, stored, sizeof stored);
    RdtDetailModel model;
    model.rewriteProgram = true;
    model.Reset(0);
    EXPECT_TRUE(model.saveLocation);
    const DieCell* a = model.dieMap.CellAt(1, 1);
    EXPECT_EQ(a->tag, 0);
    EXPECT_EQ(a->left, 10);
    EXPECT_EQ(a->top, 6);
    EXPECT_EQ(a->frameCaption, "[00]");
    EXPECT_EQ(model.dieMap.CellAt(0, 0)->left, 153);
    EXPECT_EQ(model.dieMap.CellAt(0, 0)->top, 111);
    EXPECT_EQ(model.dieMap.CellAt(2, 0)->tag, 4) << "kept its place";
    EXPECT_EQ(model.dieMap.LunPanelColour(7), clYellow) << "the panels keep their colours";
    model.FormClose();
    const u8 kept[8] = {0x11, 0x01, 0x10, 0x00, 0x20, 0x21, 0x30, 0x31};
    EXPECT_EQ(std::memcmp(AP_RDT_Param.DieLocation, kept, sizeof kept), 0);
    EXPECT_EQ(AP_RDT_Param.DieLocation[8], 0x99) << "past the slots nothing is written";
    model.FormClose();
    EXPECT_EQ(std::memcmp(AP_RDT_Param.DieLocation, kept, sizeof kept), 0) << "closed twice";

    // A 4 x 8 map has no place for the mark inside the 32-byte table: nothing is placed.
    AP_FlashSet.ucBankNum = 8;
    IdentityRemap(4, 8);
    AP_RDT_Param.DieLocation[0] = 0x31;
    model.Reset(0);
    EXPECT_EQ(model.dieMap.CellAt(3, 1)->tag, 25);

    model.Save_location_CBoxClick(false);
    EXPECT_EQ(AP_RDT_Param.EnSaveLocation, 0);
    model.Save_location_CBoxClick(true);
    EXPECT_EQ(AP_RDT_Param.EnSaveLocation, 1);
    RdtDetailModel fenmora;
    fenmora.Save_location_CBoxClick(true);
    EXPECT_EQ(AP_RDT_Param.EnSaveLocation, 0) << "in Fenmora the box only clears it";
}

TEST_F(RdtDieMapTest, TheRewriteProgramRunsItsOneReader) {
    RdtDetailModel model;
    model.rewriteProgram = true;
    int runs = 0;
    model.readers.showResultRewrite = [&](results::RdtDetailState&, results::RdtPageSource&, u8) {
        ++runs;
        return true;
    };
    AP_RDT_Param.ResultFilter = 1;
    StubPageSource src;
    model.Reset(3);
    EXPECT_TRUE(model.ReadDrive(src));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(src.reads.empty()) << "no serial number scan, no views of its own";
    EXPECT_EQ(model.state.texts["ResultFilter_LE"], "By Tool");
    EXPECT_TRUE(model.messages.empty());
    EXPECT_FALSE(fs::exists(dir_->path() / "Sorting_Log"));
}

TEST(RdtWindowFit, ShrinksOnlyOnASmallScreen) {
    const RdtWindowGeometry small = FitToScreen(1024, 768, 30, 40);
    EXPECT_TRUE(small.shrunk);
    EXPECT_EQ(small.left, 30);
    EXPECT_EQ(small.top, 40);
    EXPECT_EQ(small.width, 952);
    EXPECT_EQ(small.height, 594);
    EXPECT_EQ(small.scrollHeight, 552);
    EXPECT_EQ(small.scrollWidth, 932);
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1190, 743}}) {
        const RdtWindowGeometry g = FitToScreen(w, h, 30, 40);
        EXPECT_FALSE(g.shrunk);
        EXPECT_EQ(g.width, 1190);
        EXPECT_EQ(g.height, 743);
    }
    EXPECT_TRUE(FitToScreen(1190, 742, 0, 0).shrunk);
}

}  // namespace

// The NAND index texts name the production tool's result folders only, so only there are they
// asked for first.
TEST(RdtDetailOpeners, AskForTheNandIndexFirstOnlyWhenItNamesTheFolder) {
    struct Case {
        u8 enNandIndex;
        bool rewrite;
        bool asks;
    };
    const Case cases[] = {{0, false, false}, {1, false, true}, {0, true, false}, {1, true, false}};
    const u8 kept = AP_RDT_Param.EnNandIndex;
    for (const Case& c : cases) {
        AP_RDT_Param.EnNandIndex = c.enNandIndex;
        RdtDetailModel model;
        model.rewriteProgram = c.rewrite;
        EXPECT_EQ(model.AsksNandIndexFirst(), c.asks) << int(c.enNandIndex) << " rewrite " << c.rewrite;
    }
    AP_RDT_Param.EnNandIndex = kept;
}
