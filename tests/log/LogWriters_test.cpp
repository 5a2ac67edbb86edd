// The log writers and raw dumps.
#include <gtest/gtest.h>

#include <filesystem>

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/log/DebugLog.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::SettingsTest;

namespace {

TEST_F(SettingsTest, LogLineFormat) {
    testsupport::LogCapture log;
    DebugLogPrint("hello %d\r\n", 5);  // the virtual clock starts on 2 March, 14:05:09
    EXPECT_EQ(log.text(), "\n[MPT][0302-14:05:09] hello 5\r\n");
    EXPECT_FALSE(std::filesystem::exists(kDebugViewLogName));
}

TEST_F(SettingsTest, LongMessagesAreCut) {
    testsupport::LogCapture log;
    const std::string msg(1500, 'a');
    DebugLogPrintRaw("%s", msg.c_str());
    EXPECT_EQ(log.text(), std::string(1024, 'a'));
}

TEST_F(SettingsTest, DebugFileFollowsDbg) {
    DebugLogPrint("off\n");
    EXPECT_FALSE(std::filesystem::exists(kDebugViewLogName));
    AP_OtSet.DBG = 1;
    DebugLogPrint("one\n");
    DebugLogPrintRaw("two\n");
    EXPECT_EQ(ReadFile(kDebugViewLogName), "\n[MPT][0302-14:05:09] one\ntwo\n");
}

TEST_F(SettingsTest, PortLogCopyFollowsDumpPftFile) {
    const auto path = dir_->path() / "PFT.log";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    testsupport::LogCapture log;
    DebugLogPrintFile(f, "first\n");
    AP_DevSet.DumpPftFile = 1;
    DebugLogPrintFile(f, "second\n");
    DebugLogPrintFile(nullptr, "third\n");
    std::fclose(f);
    EXPECT_EQ(ReadFile(path), "second\n");
    EXPECT_EQ(log.text(), "first\nsecond\nthird\n");
}

TEST_F(SettingsTest, RawDumps) {
    const char data[] = "abcdef";
    DumpRawFile("a.raw", data, 6);
    EXPECT_FALSE(std::filesystem::exists("a.raw"));
    AP_DevSet.DumpDebugFile = 1;
    DumpRawFile("a.raw", data, 6);
    DumpRawFile("a.raw", data, 3);
    EXPECT_EQ(ReadFile("a.raw"), "abc");
    DumpRawFile("b.raw", data, 0);
    EXPECT_TRUE(std::filesystem::exists("b.raw"));
    EXPECT_EQ(std::filesystem::file_size("b.raw"), 0u);
}

}  // namespace
