// The record a rewrite keeps of a try: one file per drive, named by the drive, holding the backup's
// index file relative to "Raw_Data" so that a moved station folder still finds it; records of the
// earlier per-port form read as the same records.
#include "KQLib/procedures/CodeBlockTry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>

#include "TestSupport.h"
#include "platform/Paths.h"

namespace {

namespace fs = std::filesystem;

CodeBlockTry CodeBlockTryRecord(u8 port, const std::string& serial, const std::string& index) {
    CodeBlockTry t;
    t.port = port;
    t.serial = serial;
    t.wwn = "5000AB0123456702";
    t.driveSerial = "FACTORY-1";
    t.driveWwn = "0000000000000000";
    t.index = index;
    return t;
}

TEST(CodeBlockTryText, RecordsReadBackAndMalformedOnesAreRefused) {
    const struct {
        const char* name;
        std::string text;
        const char* index;  // nullptr: refused
    } cases[] = {
        {"a record as a try writes it",
         CodeBlockTryText(CodeBlockTryRecord(2, "SN 01%=", "0101_000000_Port03_FW_CB/CB_Index_P3.bin")),
         "0101_000000_Port03_FW_CB/CB_Index_P3.bin"},
        {"a record of the per-port form: the folder and the port's index file",
         "Port=3\nSerialNumber=SN\nWWN=5000AB0123456702\nDriveSerialNumber=\nDriveWWN=\nFolder=/old/Raw_Data/"
         "B\n",
         "/old/Raw_Data/B/CB_Index_P3.bin"},
        {"both an index file and a folder",
         "Port=3\nSerialNumber=SN\nWWN=W\nDriveSerialNumber=\nDriveWWN=\nFolder=B\nIndex=B/CB_Index_P3.bin\n",
         nullptr},
        {"no backup named", "Port=3\nSerialNumber=SN\nWWN=W\nDriveSerialNumber=\nDriveWWN=\nIndex=\n",
         nullptr},
        {"no drive identity line", "Port=3\nSerialNumber=SN\nWWN=W\nDriveWWN=\nIndex=B/CB_Index_P3.bin\n",
         nullptr},
        {"a port past the last", "Port=129\nSerialNumber=SN\nWWN=W\nDriveSerialNumber=\nDriveWWN=\nIndex=B\n",
         nullptr},
        {"an encoding mark an editor put before the first line",
         "\xEF\xBB\xBF" +
             CodeBlockTryText(CodeBlockTryRecord(2, "SN", "0101_000000_Port03_FW_CB/CB_Index_P3.bin")),
         "0101_000000_Port03_FW_CB/CB_Index_P3.bin"},
        {"a record cut short",
         CodeBlockTryText(CodeBlockTryRecord(2, "SN", "B/CB_Index_P3.bin")).substr(0, 30), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CodeBlockTry> t = ParseCodeBlockTry(c.text);
        ASSERT_EQ(t.has_value(), c.index != nullptr);
        if (!t) continue;
        EXPECT_EQ(t->port, 2);
        EXPECT_EQ(t->index, fs::path(c.index));
    }
    EXPECT_EQ(ParseCodeBlockTry(cases[0].text)->serial, "SN 01%=");
}

class CodeBlockTryFiles : public ::testing::Test {
protected:
    testsupport::TempDir dir_;
};

// Each drive has its own record, whatever port wrote it; a drive whose name keeps no character of
// a file name still gets a file of its own.
TEST_F(CodeBlockTryFiles, OneRecordPerDriveTheOwnPortsFirst) {
    ASSERT_TRUE(SaveCodeBlockTry(CodeBlockTryRecord(0, "SN-A", "a/CB_Index_P1.bin")));
    ASSERT_TRUE(SaveCodeBlockTry(CodeBlockTryRecord(4, "SN-B", "b/CB_Index_P5.bin")));
    ASSERT_TRUE(SaveCodeBlockTry(CodeBlockTryRecord(4, "///", "c/CB_Index_P5.bin")));
    ASSERT_TRUE(SaveCodeBlockTry(CodeBlockTryRecord(4, "***", "d/CB_Index_P5.bin")));
    const std::vector<CodeBlockTry> fromPort1 = UnfinishedCodeBlockTries(0);
    ASSERT_EQ(fromPort1.size(), 4u);
    EXPECT_EQ(fromPort1.front().serial, "SN-A");
    EXPECT_EQ(UnfinishedCodeBlockTries(4).back().serial, "SN-A");
    ASSERT_TRUE(LoadCodeBlockTry("***", "5000AB0123456702"));
    EXPECT_EQ(LoadCodeBlockTry("***", "5000AB0123456702")->index, fs::path("d/CB_Index_P5.bin"));
    // A record of the per-port form of the same drive goes with it.
    testsupport::WriteFile(platform::ProgramFolder() / "Raw_Data" / "CB_Try_P2.txt",
                           CodeBlockTryText(CodeBlockTryRecord(1, "SN-B", "b/CB_Index_P5.bin")));
    EXPECT_EQ(UnfinishedCodeBlockTries(0).size(), 4u) << "one drive, one unfinished try";
    ForgetCodeBlockTry(CodeBlockTryRecord(4, "SN-B", "b/CB_Index_P5.bin"));
    EXPECT_FALSE(LoadCodeBlockTry("SN-B", "5000AB0123456702"));
    EXPECT_EQ(UnfinishedCodeBlockTries(0).size(), 3u);
}

// Two drives that carry one code-block serial number and WWN (an old settings file restored) are
// two drives: told apart by the identity their diagnostic program gives, or, where none passes
// the bridge, by their own defect pages. Each keeps its record, and a drive's whole try removes
// its own record only.
TEST_F(CodeBlockTryFiles, TwoDrivesWithOneIdentityKeepTheirOwnRecords) {
    const struct {
        const char* name;
        std::string driveSerialB, tablesA, tablesB;
    } cases[] = {
        {"named apart by the diagnostic program", "FACTORY-2", "", ""},
        {"unnamed, told apart by their defect pages", "", "0000AAAA", "0000BBBB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(platform::ProgramFolder() / "Raw_Data");
        CodeBlockTry a = CodeBlockTryRecord(0, "SN-SAME", "a/CB_Index_P1.bin"),
                     b = CodeBlockTryRecord(3, "SN-SAME", "b/CB_Index_P4.bin");
        if (c.driveSerialB.empty()) a.driveSerial = a.driveWwn = "";
        b.driveSerial = c.driveSerialB;
        b.driveWwn = a.driveWwn;
        a.tables = c.tablesA;
        b.tables = c.tablesB;
        EXPECT_FALSE(SameRecordedDrive(a, b));
        EXPECT_NE(CodeBlockTryFile(a), CodeBlockTryFile(b));
        ASSERT_TRUE(SaveCodeBlockTry(a));
        ASSERT_TRUE(SaveCodeBlockTry(b));
        ASSERT_EQ(UnfinishedCodeBlockTries(0).size(), 2u);
        ForgetCodeBlockTry(b);
        const std::vector<CodeBlockTry> left = UnfinishedCodeBlockTries(0);
        ASSERT_EQ(left.size(), 1u) << "the other drive's record stays";
        EXPECT_EQ(left.front().index, a.index);
        EXPECT_EQ(left.front().tables, a.tables) << "the record reads back whole";
    }
}

// A record is a small text file: a FIFO or a huge file in its place is refused unread (the
// process neither waits nor runs out of memory) and the other records are read.
TEST_F(CodeBlockTryFiles, ARecordOfAnotherKindIsRefusedUnread) {
    ASSERT_TRUE(SaveCodeBlockTry(CodeBlockTryRecord(0, "SN-A", "a/CB_Index_P1.bin")));
    const fs::path raw = platform::ProgramFolder() / "Raw_Data";
    ASSERT_EQ(::mkfifo((raw / "CB_Try_FIFO_0_00000000.txt").c_str(), 0600), 0);
    { std::ofstream huge(raw / "CB_Try_HUGE_0_00000000.txt", std::ios::binary); }
    fs::resize_file(raw / "CB_Try_HUGE_0_00000000.txt", std::uintmax_t{1} << 40);
    const std::vector<CodeBlockTry> all = UnfinishedCodeBlockTries(0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front().serial, "SN-A");
}

// The index file is kept relative to "Raw_Data" when it lies inside it, and found there after the
// station folder moved; a backup chosen elsewhere keeps its full path.
TEST_F(CodeBlockTryFiles, TheIndexFileMovesWithTheStationFolder) {
    const fs::path raw = platform::ProgramFolder() / "Raw_Data";
    const fs::path inside = raw / "0101_000000_Port03_FW_CB" / "CB_Index_P3.bin";
    testsupport::WriteFile(inside, "x");
    EXPECT_EQ(CodeBlockTryIndexName(inside), fs::path("0101_000000_Port03_FW_CB/CB_Index_P3.bin"));
    const fs::path outside = platform::ProgramFolder() / "elsewhere" / "CB_Index_P3.bin";
    EXPECT_EQ(CodeBlockTryIndexName(outside), outside);
    const fs::path escaping = raw / ".." / "elsewhere" / "CB_Index_P3.bin";
    EXPECT_FALSE(CodeBlockTryIndexName(escaping).is_relative());

    CodeBlockTry t = CodeBlockTryRecord(2, "SN", CodeBlockTryIndexName(inside).string());
    const fs::path moved = dir_.path().parent_path() / (dir_.path().filename().string() + "-moved");
    fs::rename(dir_.path(), moved);
    platform::SetProgramFolder(moved);
    EXPECT_EQ(CodeBlockTryIndex(t), moved / "Raw_Data" / "0101_000000_Port03_FW_CB" / "CB_Index_P3.bin");
    fs::rename(moved, dir_.path());
    platform::SetProgramFolder(dir_.path());
}

}  // namespace
