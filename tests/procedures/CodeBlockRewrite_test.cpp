// The code-block rewrite on a simulated drive that boots only a complete, consistent code block:
// a drive carrying one system firmware is backed up, rewritten with another and must boot it with
// its own serial number, WWN, tables and timing, for every page map the tool knows; a restore puts
// the backup back; cuts and refusals at any stage leave a drive that boots.
#include "KQLib/procedures/CodeBlockRewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "DownloadFixture.h"
#include "KQLib/forms/RecoveryModel.h"
#include "KQLib/procedures/CodeBlockTry.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/PortRunContext.h"
#include "KilledSave.h"
#include "WriteFaults.h"
#include "drivesim/SimPageFaults.h"
#include "platform/FileSave.h"

using namespace downloadtest;
using drivesim::ControllerMode;

namespace {

std::vector<u8> CodeBlockRewriteReadFileBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class CodeBlockRewriteTest : public DownloadTest {
protected:
    // A drive in its diagnostic program whose code block holds the system firmware with serial
    // number SN-OLD, on a flash with the given page map.
    // mask: the blocks among 0-3 of every die that hold a copy.
    void PrepareDrive(const std::vector<u16>& map, u8 copies = 2, u8 mask = kLoaderMask) {
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = map[static_cast<size_t>(i)];
        WriteSystemFirmware();
        AttachDrive(copies);
        for (int ch = 0; ch < 2; ++ch)
            for (int bk = 0; bk < 2; ++bk)
                Ctl().loaderBlocks[ch * 8 + bk] = AP_Instance[kPort].ldrblk[ch * 8 + bk] = mask;
        ASSERT_TRUE(Download("SN-OLD")) << "detail " << int(work_[0]) << "/" << int(work_[1]);
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        oldCode_ = Logical(55);
        oldTables_.clear();
        for (int k = 4; k < 55; ++k) oldTables_.push_back(Logical(k));
        drive_->SetMode(ControllerMode::Diagnostic);
        Ctl().vendorEnabled = true;  // as the diagnostic program's load leaves it
        newCode_ = WriteChangedFirmware();
    }
    std::filesystem::path Folder() {
        const std::filesystem::path f = Dir() / "Raw_Data" / "backup";
        std::filesystem::create_directories(f);
        return f;
    }
    // Keep and back up; the drive's timing goes into the port record as the worker puts it there.
    std::filesystem::path KeepAndBackUp() {
        CodeBlockKeep keep;
        CodeBlockPlace place;
        EXPECT_EQ(FindSystemCodePage(kPort, keep, place), CodeBlockFind::SystemFirmware);
        EXPECT_EQ(IdentifySerial(keep.identify).substr(0, 6), "SN-OLD");
        EXPECT_TRUE(BackupCodeBlockPages(kPort, Folder(), keep));  // the pages, then the index
        std::memcpy(&tbl_PortDevInfo[kPort].PreTMC, keep.timing.data(), sizeof tbl_PortDevInfo[kPort].PreTMC);
        return Folder() / CodeBlockIndexName(kPort);
    }
    bool Write(const std::filesystem::path& index, bool restore = false) {
        std::string why;
        const std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(index, restore, why);
        EXPECT_TRUE(b) << why;
        return b && CodeBlock_WritePage(kPort, *b, {restore, false});
    }
    void ExpectBootsWithOwnIdentity(const std::vector<u8>& code) {
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        const Identity id = Identify();
        EXPECT_EQ(id.serial, "SN-OLD");
        EXPECT_EQ(id.wwn, kWwn);
        // The pages of the copy the drive booted (blocks 0 and 2 hold the copies).
        const u16 block = drive_->State<drivesim::ToolBootState>().block;
        EXPECT_EQ(Logical(55, 0, 0, block), code);
        for (int k = 4; k < 55; ++k)
            EXPECT_EQ(Logical(k, 0, 0, block), oldTables_[static_cast<size_t>(k - 4)]) << "page " << k;
    }

    std::vector<u8> oldCode_, newCode_;
    std::vector<std::vector<u8>> oldTables_;
};

std::vector<u16> Map(int step, int first) {
    std::vector<u16> m(128);
    m[0] = 0;
    for (int i = 1; i < 128; ++i) m[static_cast<size_t>(i)] = static_cast<u16>(first + step * (i - 1));
    return m;
}

TEST_F(CodeBlockRewriteTest, RewriteBootsTheNewFirmwareWithTheDrivesOwnIdentityOnEveryPageMap) {
    const struct {
        const char* name;
        std::vector<u16> map;
    } maps[] = {{"linear", Map(1, 1)}, {"odd", Map(2, 1)}, {"even", Map(2, 2)}};
    for (const auto& m : maps) {
        SCOPED_TRACE(m.name);
        PrepareDrive(m.map);
        ASSERT_NE(oldCode_, newCode_);
        const std::filesystem::path index = KeepAndBackUp();
        // 128 page files named by physical page, and the index.
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(Folder())) files += e.is_regular_file();
        EXPECT_EQ(files, 129);
        EXPECT_EQ(CodeBlockRewriteReadFileBytes(Folder() / CodeBlockPageName(m.map[55])), oldCode_);
        ASSERT_TRUE(Write(index));
        ExpectBootsWithOwnIdentity(newCode_);
        std::filesystem::remove_all(Folder());
    }
    // The rewrite program writes the system firmware's three code parts whatever tool mode the
    // settings file keeps (the last production run's: SORT, QC, ...).
    for (const u8 mode : {u8{1}, u8{2}, u8{4}}) {
        SCOPED_TRACE("tool mode " + std::to_string(mode));
        AP_INIState.ToolMode = 0;
        PrepareDrive(Map(2, 1));
        AP_INIState.ToolMode = mode;
        ASSERT_TRUE(Write(KeepAndBackUp()));
        AP_INIState.ToolMode = 0;
        ExpectBootsWithOwnIdentity(newCode_);
        std::filesystem::remove_all(Folder());
    }
}

// The page files are made durable together with one sync, and a backup whose sync fails is not a
// backup: nothing may be erased on the strength of it.
TEST_F(CodeBlockRewriteTest, ABackupIsMadeDurableOnceAndIsNoBackupWhenThatFails) {
    PrepareDrive(Map(1, 1));
    CodeBlockKeep keep;
    CodeBlockPlace place;
    ASSERT_EQ(FindSystemCodePage(kPort, keep, place), CodeBlockFind::SystemFirmware);
    std::map<std::string, int> steps;
    bool refuse = false;
    platform::SetSaveStepHook([&](std::string_view step) {
        ++steps[std::string(step)];
        return !(refuse && step == "sync file system");
    });
    struct Unhook {
        ~Unhook() { platform::SetSaveStepHook(nullptr); }
    } unhook;
    EXPECT_TRUE(BackupCodeBlockPages(kPort, Folder(), keep));
    EXPECT_EQ(steps["sync file system"], 1);
    // Then the index file, whole and durable: the folder is a backup only once it has it.
    EXPECT_EQ(steps["sync file"], 1);
    EXPECT_EQ(steps["sync folder"], 1);
    EXPECT_TRUE(std::filesystem::exists(Folder() / CodeBlockIndexName(kPort)));

    refuse = true;
    const std::filesystem::path second = Dir() / "Raw_Data" / "second";
    std::filesystem::create_directories(second);
    std::string why;
    EXPECT_FALSE(BackupCodeBlockPages(kPort, second, keep, &why));
    EXPECT_NE(why.find("could not be synced"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(second / CodeBlockIndexName(kPort))) << "no index: no backup";
}

// A backup killed part way (in its pages, at its last page, before its index) has no index: no
// later try takes it for a backup. What the kill left, and what killed saves of records left in
// Raw_Data, go at the next Execute; other files stay.
TEST_F(CodeBlockRewriteTest, AKilledBackupIsNoBackupAndItsLeftoversGoAtTheNextExecute) {
    PrepareDrive(Map(1, 1));
    CodeBlockKeep keep;
    CodeBlockPlace place;
    ASSERT_EQ(FindSystemCodePage(kPort, keep, place), CodeBlockFind::SystemFirmware);
    const std::filesystem::path raw = Dir() / "Raw_Data";
    for (int killAt : {1, 64, 128, 129}) {
        SCOPED_TRACE(killAt);
        const std::filesystem::path folder = raw / ("0101_000" + std::to_string(killAt) + "_Port01_FW_CB");
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(
            testsupport::KilledDuring(killAt, [&] { (void)BackupCodeBlockPages(kPort, folder, keep); }));
        EXPECT_FALSE(std::filesystem::exists(folder / CodeBlockIndexName(kPort)));
        EXPECT_FALSE(testsupport::Leftovers(folder).empty());
    }
    EXPECT_FALSE(EarlierCodeBlockBackup(kPort, keep, {})) << "a folder without an index is no backup";
    testsupport::WriteFile(raw / "CB_Try_SN_5000_00000000.txt.tmp-AbC123", "x");
    testsupport::WriteFile(raw / "notes.txt.tmp-AbC123", "not the rewrite's");
    RemoveStaleCodeBlockTemporaries();
    EXPECT_EQ(testsupport::Leftovers(raw), std::vector<std::string>{"notes.txt.tmp-AbC123"});
}

// Each write of a backup failed in turn, as a full disk fails it: the backup names the file it
// could not save and leaves no index (no later try takes it for a backup); the drive's earlier
// backup stays whole.
TEST_F(CodeBlockRewriteTest, EveryLostWriteOfABackupIsNamedAndTheEarlierBackupStays) {
    PrepareDrive(Map(1, 1));
    CodeBlockKeep keep;
    CodeBlockPlace place;
    ASSERT_EQ(FindSystemCodePage(kPort, keep, place), CodeBlockFind::SystemFirmware);
    ASSERT_TRUE(BackupCodeBlockPages(kPort, Folder(), keep));
    const std::map<std::string, std::string> earlier = testsupport::FilesUnder(Folder());
    const std::filesystem::path second = Dir() / "Raw_Data" / "0101_000001_Port01_FW_CB";
    const int writes = testsupport::WritesOf([&] {
        std::filesystem::create_directories(second);
        ASSERT_TRUE(BackupCodeBlockPages(kPort, second, keep));
    });
    ASSERT_EQ(writes, 129);  // the 128 pages, then the index
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        std::filesystem::remove_all(second);
        std::filesystem::create_directories(second);
        std::string why, failed;
        {
            const testsupport::FailNthWrite fail(n);
            EXPECT_FALSE(BackupCodeBlockPages(kPort, second, keep, &why));
            failed = fail.Failed();
        }
        EXPECT_NE(why.find(failed), std::string::npos) << why;
        // A page file's failure gives the system's reason.
        if (n < writes) {
            EXPECT_NE(why.find("no space left on device"), std::string::npos) << why;
        }
        EXPECT_FALSE(std::filesystem::exists(second / CodeBlockIndexName(kPort)));
        EXPECT_EQ(testsupport::FilesUnder(Folder()), earlier);
    }
}

// Each write of a recorded rewrite failed in turn (the try's record before the first erase, then
// the removal of that record once the drive is whole): a record that cannot be saved refuses the
// rewrite before anything is erased, and says so; a record that cannot be removed leaves the
// drive whole all the same. Either way the drive boots.
TEST_F(CodeBlockRewriteTest, EveryLostWriteOfARecordedRewriteLeavesABootingDrive) {
    PrepareDrive(Map(1, 1));
    const std::filesystem::path index = KeepAndBackUp();
    std::string why;
    const std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(index, false, why);
    ASSERT_TRUE(b) << why;
    auto again = [&] {
        drive_->SetMode(ControllerMode::Diagnostic);
        Ctl().vendorEnabled = true;
    };
    const int writes = testsupport::WritesOf(
        [&] { ASSERT_TRUE(CodeBlock_WriteRecorded(kPort, *b, index, {}, &why)) << why; });
    ASSERT_GE(writes, 2);  // the record, its removal
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        again();
        bool written;
        {
            const testsupport::FailNthWrite fail(n);
            why.clear();
            written = CodeBlock_WriteRecorded(kPort, *b, index, {}, &why);
        }
        if (n == 1) {
            EXPECT_FALSE(written);
            EXPECT_NE(why.find("the record of this try could not be saved"), std::string::npos) << why;
        } else {
            EXPECT_TRUE(written) << why;
        }
        EXPECT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        EXPECT_EQ(Identify().serial, "SN-OLD");
    }
}

TEST_F(CodeBlockRewriteTest, RestorePutsTheBackupBack) {
    PrepareDrive(Map(2, 1));
    const std::filesystem::path index = KeepAndBackUp();
    ASSERT_TRUE(Write(index));
    ASSERT_TRUE(Write(index, true));
    ExpectBootsWithOwnIdentity(oldCode_);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(Logical(k, 1, 1, 2),
                  CodeBlockRewriteReadFileBytes(Folder() / CodeBlockPageName(AP_FlashSet.wPageMap[k])))
            << "page " << k;
}

// Page writes of one copy: 128 pages on each of the four dies.
constexpr int WriteOf(int page, int die = 0, int copy = 0) {
    return copy * 128 * 4 + page * 4 + die;
}

TEST_F(CodeBlockRewriteTest, AFailureAfterTheEraseLeavesADriveThatBoots) {
    enum Fault { Cut, Refuse, Garble };
    const struct {
        const char* name;
        u8 copies;
        Fault fault;
        int at;
        bool bootsNew;
    } cases[] = {
        {"power cut at the info page", 2, Cut, WriteOf(0), false},
        {"power cut at a drive page", 2, Cut, WriteOf(30, 1), false},
        {"power cut at a code page", 2, Cut, WriteOf(57, 2), false},
        {"power cut in the second copy", 2, Cut, WriteOf(20, 3, 1), true},
        {"page write refused", 2, Refuse, WriteOf(40, 2), false},
        {"read-back mismatch", 2, Garble, WriteOf(55, 0), false},
        {"read-back mismatch in the second copy", 2, Garble, WriteOf(10, 1, 1), true},
        // One copy only: the backup is written back over the failed one.
        {"single copy, page write refused", 1, Refuse, WriteOf(56, 1), false},
        {"single copy, read-back mismatch", 1, Garble, WriteOf(2, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareDrive(Map(2, 1), c.copies);
        const std::filesystem::path index = KeepAndBackUp();
        drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
        if (c.fault == Cut) f.powerCutAt = c.at;
        if (c.fault == Refuse) f.failAt = c.at;
        if (c.fault == Garble) f.garbleAt = c.at;
        EXPECT_FALSE(Write(index));
        EXPECT_FALSE(PortRun(kPort).codeBlockRewrite);
        ExpectBootsWithOwnIdentity(c.bootsNew ? newCode_ : oldCode_);
        std::filesystem::remove_all(Folder());
    }
}

TEST_F(CodeBlockRewriteTest, NothingIsErasedWhenTheWriteCannotBeComplete) {
    enum Fault { MissingPage, ShortPage, NoFirmware };
    const struct {
        const char* name;
        Fault fault;
    } cases[] = {{"a page file missing", MissingPage},
                 {"a page file cut short", ShortPage},
                 {"the firmware file missing", NoFirmware}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareDrive(Map(2, 1));
        const std::filesystem::path index = KeepAndBackUp();
        const std::filesystem::path page = Folder() / CodeBlockPageName(AP_FlashSet.wPageMap[30]);
        if (c.fault == MissingPage) std::filesystem::remove(page);
        if (c.fault == ShortPage) std::filesystem::resize_file(page, 100);
        if (c.fault == NoFirmware) std::filesystem::remove(Dir() / "SYS.bin");
        std::string why;
        const std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(index, false, why);
        drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
        EXPECT_FALSE(b && CodeBlock_WritePage(kPort, *b, {}));
        EXPECT_EQ(f.writes, 0);
        ExpectBootsWithOwnIdentity(oldCode_);
        std::filesystem::remove_all(Folder());
        WriteSystemFirmware();
    }
}

// The firmware file's parameter block goes onto the drive only when the drive can run with it:
// the blank one of a plain firmware file is refused before anything is erased.
TEST_F(CodeBlockRewriteTest, KeepFwBinDpdWritesTheFirmwareFilesParameterBlockOnlyWhenItRuns) {
    PrepareDrive(Map(2, 1));
    const std::filesystem::path index = KeepAndBackUp();
    std::string why;
    const std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(index, false, why);
    ASSERT_TRUE(b) << why;
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
    EXPECT_FALSE(CodeBlock_WritePage(kPort, *b, {false, true}, &why));
    EXPECT_EQ(why, "the firmware file's parameter block: the code block is not in SLC mode");
    EXPECT_EQ(f.writes + f.erases, 0);
    ExpectBootsWithOwnIdentity(oldCode_);

    // A firmware whose parameter page carries a block the drive runs with (its own, with another
    // customer number).
    std::vector<u8> param = Logical(56, 0, 0, 2);
    param[944 + 132] ^= 0x5A;
    const std::vector<u8> fileDpd(param.begin() + 944, param.begin() + 944 + 540);
    WriteSystemFirmware(kSysPartBytes, param);
    ToLoader(ControllerMode::Diagnostic);
    ASSERT_TRUE(CodeBlock_WritePage(kPort, *b, {false, true}, &why)) << why;
    const std::vector<u8> written = Logical(56);
    ASSERT_EQ(written.size(), kPageBytes);
    EXPECT_EQ(std::string(written.begin() + 720, written.begin() + 725), "ZVSSD");
    EXPECT_TRUE(std::equal(fileDpd.begin(), fileDpd.end(), written.begin() + 944));
    EXPECT_EQ(IdentifySerial(std::span<const u8>(written).subspan(96, 512)).substr(0, 6), "SN-OLD");
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    EXPECT_EQ(Identify().serial, "SN-OLD");
}

// A firmware file that cannot be written whole is refused with its reason before the drive is
// touched: its NAND and RAM stay as they were.
TEST_F(CodeBlockRewriteTest, AFirmwareFileThatCannotBeWrittenWholeIsRefusedFirst) {
    PrepareDrive(Map(2, 1));
    const std::filesystem::path index = KeepAndBackUp();
    const std::vector<u8> good = CodeBlockRewriteReadFileBytes(Dir() / "SYS.bin");
    const struct {
        const char* name;
        size_t size;  // the file cut to this size (0: kept)
        size_t at;    // a byte changed (0: none)
        u8 value;
        const char* why;
    } cases[] = {
        {"cut to 5,000 bytes", 5000, 0, 0,
         "code part 0 (40000 bytes from byte 4096) ends 39096 bytes past the end of the firmware file (5000 "
         "bytes)"},
        {"its last part cut short", good.size() - 1, 0, 0,
         "code part 2 (1000 bytes from byte 60480) ends 1 bytes past the end of the firmware file (61479 "
         "bytes)"},
        {"no tag", 0, 3, 'x', nullptr},
        {"the header names a part longer than the plan", 0, 16 + 8 + 4, 0x01, nullptr},
        {"the header names fewer parts", 0, 15, 2, nullptr},
        {"no system parameter page", 0, 4096 + 16384 + 720, 'Q',
         "no system parameter page among the firmware's code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bad = good;
        if (c.size) bad.resize(c.size);
        if (c.at) bad[c.at] = c.value;
        testsupport::WriteFile(Dir() / "SYS.bin", std::string(bad.begin(), bad.end()));
        std::string why;
        EXPECT_FALSE(CheckCodeBlockFirmware(why));
        EXPECT_FALSE(why.empty());
        if (c.why) EXPECT_EQ(why, c.why);
        const std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(index, false, why);
        ASSERT_TRUE(b) << why;
        drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
        const u32 programs = drivesim::Nand(*drive_).ProgramCount(),
                  erases = drivesim::Nand(*drive_).EraseCount();
        const auto ram = Ctl().ram;
        EXPECT_FALSE(CodeBlock_WritePage(kPort, *b, {}, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(f.writes + f.erases, 0);
        EXPECT_EQ(drivesim::Nand(*drive_).ProgramCount(), programs);
        EXPECT_EQ(drivesim::Nand(*drive_).EraseCount(), erases);
        EXPECT_TRUE(Ctl().ram == ram);
    }
    testsupport::WriteFile(Dir() / "SYS.bin", std::string(good.begin(), good.end()));
    std::string why;
    EXPECT_TRUE(CheckCodeBlockFirmware(why)) << why;
}

// A new firmware whose code parts are of other sizes than the drive's: what belongs to the firmware
// (the info page, the bin header page and the code) comes from the new file, what belongs to the
// drive from its backup, so the drive boots the new firmware with its own identity, by Execute's
// rewrite and by the recovery window's "CB Change FW Bin" alike, with two copies or one. A file
// whose copy would not boot fails before the last copy that boots is erased: a file whose header
// names another number of parts or another code map than the run took, and a file replaced while
// the first copy is written (the copy is checked against the file as it was checked, before the
// other copy is erased).
TEST_F(CodeBlockRewriteTest, AFirmwareOfOtherSizesBootsOrFailsBeforeTheLastBootableCopyIsErased) {
    enum Via { Execute, ChangeBin };
    std::vector<FwCase> cases = SharedFwCases();
    cases.insert(cases.begin() + 2,
                 {{"part 2 longer than a page", {40000, 16384, 17000}, FwChange::None, nullptr},
                  {"every part shorter", {33000, 100, 1}, FwChange::None, nullptr}});
    for (const Via via : {Execute, ChangeBin})
        for (const u8 copies : {u8{2}, u8{1}})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (via == Execute ? ", Execute" : ", CB Change FW Bin") +
                             (copies == 2 ? ", two copies" : ", one copy"));
                std::filesystem::remove_all(Dir() / "Raw_Data");
                PrepareDrive(Map(2, 1), copies, copies == 2 ? kLoaderMask : u8{0x01});
                WriteCaseFirmware(c);
                const bool passes = c.why == nullptr;
                // What the drive holds before, as it boots it.
                std::vector<std::vector<u8>> before;
                for (int k = 0; k < 128; ++k) before.push_back(Logical(k));
                drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
                ReplaceUnderTheWrite(f, c, WriteOf(57));
                const int writesBefore = f.writes;
                std::string why;
                bool ok = false;
                if (via == Execute) {
                    const std::filesystem::path index = KeepAndBackUp();
                    const std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(index, false, why);
                    ASSERT_TRUE(b) << why;
                    ok = CodeBlock_WritePage(kPort, *b, {}, &why);
                } else {
                    const RecoveryShow shown = RecoveryFormShow(kPort);
                    ASSERT_TRUE(shown.found);
                    const RecoveryAction a = RecoveryChangeBin(kPort, shown, false);
                    ok = a.ok;
                    why = a.ok ? std::string() : a.message.substr(std::string("Download Fail: ").size());
                    EXPECT_EQ(a.message, passes ? "Download Done" : "Download Fail: " + why);
                }
                f.beforeWrite = nullptr;
                EXPECT_EQ(ok, passes) << why;
                if (!passes) {
                    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
                    // Refused before the first erase, unless the file changed under the write.
                    if (c.change != FwChange::ReplacedMidway) EXPECT_EQ(f.writes, writesBefore);
                }
                ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
                const Identity id = Identify();
                EXPECT_EQ(id.serial, "SN-OLD");
                EXPECT_EQ(id.wwn, kWwn);
                // The code map of what it booted: the new file's after a pass, the old one's after a
                // failure.
                const drivesim::ToolBootState& booted = drive_->State<drivesim::ToolBootState>();
                ASSERT_TRUE(booted.info);
                std::vector<u32> lengths;
                for (const auto& p : booted.info->parts) lengths.push_back(p.length);
                EXPECT_EQ(
                    lengths,
                    passes ? c.parts : std::vector<u32>(std::begin(kSysPartBytes), std::end(kSysPartBytes)));
                if (passes) {
                    const int block = booted.block;
                    for (int k = 4; k < 54; ++k)
                        EXPECT_EQ(Logical(k, 0, 0, static_cast<u16>(block)), before[static_cast<size_t>(k)])
                            << "drive page " << k;
                }
                drive_->SetMode(ControllerMode::Diagnostic);
                Ctl().vendorEnabled = true;
            }
}

// A backup takes each page from a copy that reads it, and what no copy holds from an earlier
// backup of the same drive, made on this port or another; a drive with a single copy that is not
// whole takes that backup whole.
TEST_F(CodeBlockRewriteTest, ABackupTakesWhatTheDriveNoLongerHoldsFromTheEarlierBackup) {
    enum Earlier { None, SameDrive, SameDriveOtherPort, OtherDrive, SameIdentityOtherDrive };
    const struct {
        const char* name;
        u8 mask;
        int copy0[2];  // logical pages [from, to) that copy 0 still holds
        int copy1[2];
        bool rewritten;  // the pages the copies hold are those of a newer, cut rewrite
        Earlier earlier;
        bool saved;
    } cases[] = {
        {"each copy holds a part", 0x05, {0, 64}, {50, 128}, false, None, true},
        {"no copy holds the last pages", 0x05, {0, 100}, {0, 90}, false, SameDrive, true},
        {"no copy holds them, the earlier backup is another drive's",
         0x05,
         {0, 100},
         {0, 90},
         false,
         OtherDrive,
         false},
        {"no copy holds them and there is no earlier backup", 0x05, {0, 100}, {0, 90}, false, None, false},
        {"a single copy cut part way", 0x01, {0, 60}, {0, 0}, true, SameDrive, true},
        {"a single copy cut part way, backed up before on another port",
         0x01,
         {0, 60},
         {0, 0},
         true,
         SameDriveOtherPort,
         true},
        {"a single copy cut part way, the earlier backup another drive's of the same identity",
         0x01,
         {0, 60},
         {0, 0},
         true,
         SameIdentityOtherDrive,
         false},
        {"a single copy erased", 0x01, {0, 0}, {0, 0}, false, SameDrive, true},
        {"a single copy cut part way, no earlier backup", 0x01, {0, 60}, {0, 0}, true, None, false},
    };
    std::tm earlierTime{};
    earlierTime.tm_mon = 1;
    earlierTime.tm_mday = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Dir() / "Raw_Data");
        PrepareDrive(Map(2, 1), c.mask == 0x05 ? 2 : 1, c.mask);
        CodeBlockKeep keep;
        CodeBlockPlace place;
        ASSERT_EQ(FindSystemCodePage(kPort, keep, place), CodeBlockFind::SystemFirmware);
        std::vector<std::vector<u8>> whole;
        for (int k = 0; k < 128; ++k) whole.push_back(Logical(k));
        if (c.earlier != None) {
            const u8 madeOn = c.earlier == SameDriveOtherPort ? kPort + 3 : kPort;
            const std::filesystem::path old = CodeBlockBackupFolder(madeOn, earlierTime);
            std::filesystem::create_directories(old);
            CodeBlockKeep theirs = keep;
            if (c.earlier == OtherDrive) theirs.identify[21] ^= 1;
            ASSERT_TRUE(SaveCodeBlockIndex(old, madeOn, theirs));
            ASSERT_TRUE(BackupCodeBlockPages(kPort, old, keep));
            if (c.earlier == OtherDrive) {  // its system code page carries that drive's identity too
                const std::filesystem::path sys = old / CodeBlockPageName(AP_FlashSet.wPageMap[56]);
                std::vector<u8> page = CodeBlockRewriteReadFileBytes(sys);
                page[96 + 21] ^= 1;
                testsupport::WriteFile(sys, std::string(page.begin(), page.end()));
            }
        }
        // What a cut or two left: each copy holds only its range of pages, on every die.
        const int* ranges[2] = {c.copy0, c.copy1};
        for (int m = 0; m < (c.mask == 0x05 ? 2 : 1); ++m)
            for (u8 ch = 0; ch < 2; ++ch)
                for (u8 bk = 0; bk < 2; ++bk) {
                    const u16 block = m == 0 ? 0 : 2;
                    drivesim::Nand(*drive_).Erase(ch, bk, block);
                    for (int k = ranges[m][0]; k < ranges[m][1]; ++k) {
                        std::vector<u8> p = whole[static_cast<size_t>(k)];
                        // A newer rewrite wrote the firmware's own pages; the drive's pages
                        // 4-53 it copies unchanged.
                        if (c.rewritten && (k < 4 || k > 53)) p[100] ^= 0xFF;
                        if (c.earlier == SameIdentityOtherDrive && k >= 4 && k <= 53) p[100] ^= 0x5A;
                        drivesim::Nand(*drive_).Program({ch, bk, block, AP_FlashSet.wPageMap[k]},
                                                        k < 4 ? 0 : 1, 0, p.data(),
                                                        static_cast<u32>(p.size()));
                    }
                }
        const std::filesystem::path now = CreateCodeBlockBackupFolder(kPort);
        ASSERT_FALSE(now.empty());
        std::string why;
        EXPECT_EQ(BackupCodeBlockPages(kPort, now, keep, &why), c.saved);
        if (!c.saved) {
            EXPECT_NE(why.find("no copy of the code block reads whole"), std::string::npos) << why;
            continue;
        }
        for (int k = 0; k < 128; ++k)
            EXPECT_EQ(CodeBlockRewriteReadFileBytes(now / CodeBlockPageName(AP_FlashSet.wPageMap[k])),
                      whole[static_cast<size_t>(k)])
                << "page " << k;
    }
}

// Among the earlier backups a terabyte (sparse) index file and a FIFO are refused unread: the
// backup takes what it lacks from a whole backup of the drive, and where there is none, its
// reason names them.
TEST_F(CodeBlockRewriteTest, AnEarlierBackupOfAnotherKindIsRefusedByName) {
    PrepareDrive(Map(2, 1), 1, 0x01);
    CodeBlockKeep keep;
    CodeBlockPlace place;
    ASSERT_EQ(FindSystemCodePage(kPort, keep, place), CodeBlockFind::SystemFirmware);
    const std::filesystem::path raw = Dir() / "Raw_Data",
                                huge = raw / "0101_000001_Port02_FW_CB" / "CB_Index_P2.bin",
                                fifo = raw / "0101_000002_Port03_FW_CB" / "CB_Index_P3.bin";
    std::filesystem::create_directories(huge.parent_path());
    std::filesystem::create_directories(fifo.parent_path());
    { std::ofstream(huge, std::ios::binary); }
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 40);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (u8 ch = 0; ch < 2; ++ch)  // the single copy erased by a cut
        for (u8 bk = 0; bk < 2; ++bk) drivesim::Nand(*drive_).Erase(ch, bk, 0);
    std::string why;
    EXPECT_FALSE(BackupCodeBlockPages(kPort, CreateCodeBlockBackupFolder(kPort), keep, &why));
    EXPECT_NE(why.find(huge.string() + " is 1099511627776 bytes"), std::string::npos) << why;
    EXPECT_NE(why.find(fifo.string() + " is not a regular file"), std::string::npos) << why;
}

TEST_F(CodeBlockRewriteTest, IndexFilesAreChecked) {
    PrepareDrive(Map(2, 1));
    const std::filesystem::path index = KeepAndBackUp();
    const std::vector<u8> good = CodeBlockRewriteReadFileBytes(index);
    ASSERT_EQ(good.size(), kPageBytes);
    std::string why;
    ASSERT_TRUE(ParseCodeBlockIndex(good, kPageBytes, why)) << why;
    const struct {
        const char* name;
        size_t size;
        size_t at;
        u8 value;
    } cases[] = {
        {"shorter than a page", kPageBytes - 1, 0, 0x05},
        {"a mask names block 4", kPageBytes, 0, 0x15},
        {"the masks disagree with the parameter block", kPageBytes, 2, 0x05},
        {"no die holds a code block", kPageBytes, 0, 0x00},
        {"a non-zero tail", kPageBytes, 2000, 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bad = good;
        bad.resize(c.size);
        if (c.name == std::string("no die holds a code block")) {
            for (size_t i = 0; i < 32; ++i) bad[i] = bad[32 + 28 + i] = 0;
        } else if (c.at < bad.size()) {
            bad[c.at] = c.value;
        }
        EXPECT_FALSE(ParseCodeBlockIndex(bad, kPageBytes, why));
    }
    // A restore wants the system code page with the index's identity among the page files.
    std::vector<u8> other = good;
    other[572 + 20] ^= 1;
    testsupport::WriteFile(index, std::string(other.begin(), other.end()));
    EXPECT_FALSE(LoadCodeBlockBackup(index, true, why));
    EXPECT_TRUE(LoadCodeBlockBackup(index, false, why)) << why;
}

// A chosen file without an end (a device) is refused unread, with its name, rather than read until
// memory runs out.
TEST_F(CodeBlockRewriteTest, AnIndexFileWithoutAnEndIsRefused) {
    std::string why;
    EXPECT_FALSE(LoadCodeBlockBackup("/dev/zero", false, why));
    EXPECT_NE(why.find("/dev/zero is not a regular file"), std::string::npos) << why;
}

TEST(CodeBlockNames, PageAndIndexNames) {
    EXPECT_EQ(CodeBlockPageName(0x37), "CB_Page37.bin");
    EXPECT_EQ(CodeBlockPageName(0x0), "CB_Page00.bin");
    EXPECT_EQ(CodeBlockPageName(0x1FF), "CB_Page1FF.bin");
    EXPECT_EQ(CodeBlockIndexName(2), "CB_Index_P3.bin");
    std::tm t{};
    t.tm_mon = 2;
    t.tm_mday = 15;
    t.tm_hour = 14;
    t.tm_min = 22;
    t.tm_sec = 33;
    EXPECT_EQ(CodeBlockBackupFolder(2, t).filename(), "0315_142233_Port03_FW_CB");
    EXPECT_EQ(CodeBlockBackupFolder(2, t).parent_path().filename(), "Raw_Data");
}

}  // namespace
