// The code-block rewrite on a simulated drive that boots only a complete, consistent code block:
// a drive carrying one system firmware is backed up, rewritten with another and must boot it with
// its own serial number, WWN, tables and timing, for every page map the tool knows; a restore puts
// the backup back; cuts and refusals at any stage leave a drive that boots.
#include "KQLib/procedures/CodeBlockRewrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DownloadFixture.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/PortRunContext.h"
#include "drivesim/SimPageFaults.h"

using namespace downloadtest;
using drivesim::ControllerMode;

namespace {

std::vector<u8> ReadFileBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class CodeBlockRewriteTest : public DownloadTest {
protected:
    // A drive in its diagnostic program whose code block holds the system firmware with serial
    // number SN-OLD, on a flash with the given page map.
    void PrepareDrive(const std::vector<u16>& map, u8 copies = 2) {
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = map[static_cast<size_t>(i)];
        WriteSystemFirmware();
        AttachDrive(copies);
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
        EXPECT_TRUE(SaveCodeBlockIndex(Folder(), kPort, keep));
        EXPECT_TRUE(BackupCodeBlockPages(kPort, Folder(), keep));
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
        const u16 block = drive_->State<drivesim::ToolBootState>().copy == 1 ? 2 : 0;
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
        EXPECT_EQ(ReadFileBytes(Folder() / CodeBlockPageName(m.map[55])), oldCode_);
        ASSERT_TRUE(Write(index));
        ExpectBootsWithOwnIdentity(newCode_);
        std::filesystem::remove_all(Folder());
    }
}

TEST_F(CodeBlockRewriteTest, RestorePutsTheBackupBack) {
    PrepareDrive(Map(2, 1));
    const std::filesystem::path index = KeepAndBackUp();
    ASSERT_TRUE(Write(index));
    ASSERT_TRUE(Write(index, true));
    ExpectBootsWithOwnIdentity(oldCode_);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(Logical(k, 1, 1, 2), ReadFileBytes(Folder() / CodeBlockPageName(AP_FlashSet.wPageMap[k])))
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

TEST_F(CodeBlockRewriteTest, KeepFwBinDpdWritesTheFirmwareFilesParameterBlock) {
    PrepareDrive(Map(2, 1));
    const std::filesystem::path index = KeepAndBackUp();
    std::string why;
    const std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(index, false, why);
    ASSERT_TRUE(b) << why;
    ASSERT_TRUE(CodeBlock_WritePage(kPort, *b, {false, true}));
    // The firmware file's parameter page is blank but for its mark: its block stays so.
    const std::vector<u8> param = Logical(56);
    ASSERT_EQ(param.size(), kPageBytes);
    EXPECT_EQ(std::string(param.begin() + 720, param.begin() + 725), "ZVSSD");
    EXPECT_TRUE(std::all_of(param.begin() + 944, param.begin() + 944 + 540, [](u8 v) { return v == 0; }));
    EXPECT_EQ(IdentifySerial(std::span<const u8>(param).subspan(96, 512)).substr(0, 6), "SN-OLD");
}

TEST_F(CodeBlockRewriteTest, IndexFilesAreChecked) {
    PrepareDrive(Map(2, 1));
    const std::filesystem::path index = KeepAndBackUp();
    const std::vector<u8> good = ReadFileBytes(index);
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

// A chosen file without an end (a device) is refused by its size rather than read until memory
// runs out.
TEST_F(CodeBlockRewriteTest, AnIndexFileWithoutAnEndIsRefused) {
    std::string why;
    EXPECT_FALSE(LoadCodeBlockBackup("/dev/zero", false, why));
    EXPECT_NE(why.find("not one page"), std::string::npos) << why;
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
