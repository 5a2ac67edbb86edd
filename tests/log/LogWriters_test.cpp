// The log writers and raw dumps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_OtSet.h"
#include "TestSupport.h"
#include "WriteFaults.h"
#include "platform/Paths.h"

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

// The debug file lies in the station folder, wherever the program was started from.
TEST_F(SettingsTest, DebugFileGoesToTheStationFolderNotTheWorkingFolder) {
    const auto station = dir_->path() / "station";
    std::filesystem::create_directories(station);
    platform::SetProgramFolder(station);
    AP_OtSet.DBG = 1;
    DebugLogPrintRaw("line\n");
    CloseDebugViewLog();
    EXPECT_EQ(ReadFile(station / kDebugViewLogName), "line\n");
    EXPECT_FALSE(std::filesystem::exists(dir_->path() / kDebugViewLogName));
    platform::SetProgramFolder(dir_->path());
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

// A dump the disk cannot take is logged and leaves no cut dump: a replaced one keeps its old
// content, an appended one ends where it ended before.
TEST_F(SettingsTest, RawDumpsThatCannotBeWrittenAreLoggedAndLeaveNoCutFile) {
    AP_DevSet.DumpDebugFile = 1;
    const std::string old(300, 'o'), block(700, 'n');
    DumpRawFile("replaced.raw", old.data(), old.size());
    {
        testsupport::LogCapture log;
        const testsupport::FailNthWrite fail(1);
        DumpRawFile("replaced.raw", block.data(), block.size());
        EXPECT_TRUE(log.contains("replaced.raw cannot be written")) << log.text();
    }
    EXPECT_EQ(ReadFile("replaced.raw"), old);

    AppendRawFile("appended.raw", old.data(), old.size());
    // A file-size limit fails the append part-way, as a disk that fills during it does.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit limit{}, saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = old.size() + block.size() / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    testsupport::LogCapture log;
    AppendRawFile("appended.raw", block.data(), block.size());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &before, nullptr), 0);
    EXPECT_TRUE(log.contains("appended.raw cannot be written")) << log.text();
    EXPECT_EQ(ReadFile("appended.raw"), old);
    AppendRawFile("appended.raw", block.data(), block.size());
    EXPECT_EQ(ReadFile("appended.raw"), old + block);
}

// A link planted in the working folder under the name of the debug file or a dump is not
// followed: the file it points at stays as it was, and nothing is written.
TEST_F(SettingsTest, LogFilesAreNotWrittenThroughSymbolicLinks) {
    const auto target = dir_->path() / "elsewhere.txt";
    testsupport::WriteFile(target, "keep");
    std::filesystem::create_symlink(target, kDebugViewLogName);
    std::filesystem::create_symlink(target, "a.raw");
    AP_OtSet.DBG = 1;
    AP_DevSet.DumpDebugFile = 1;
    DebugLogPrint("line\n");
    DumpRawFile("a.raw", "abc", 3);
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(kDebugViewLogName));
    EXPECT_TRUE(std::filesystem::is_symlink("a.raw"));
}

// Ports logging at once into the debug file: every line arrives whole, each port's in order.
TEST_F(SettingsTest, DebugFileKeepsLinesOfPortsLoggingAtOnceWholeAndInOrder) {
    AP_OtSet.DBG = 1;
    constexpr int kPorts = 8, kLines = 300;
    const std::string padding(200, 'x');
    {
        std::vector<std::jthread> ports;
        for (int p = 0; p < kPorts; ++p)
            ports.emplace_back([p, &padding] {
                for (int i = 0; i < kLines; ++i)
                    DebugLogPrintRaw("port %d line %d %s\n", p, i, padding.c_str());
            });
    }
    std::istringstream file(ReadFile(kDebugViewLogName));
    std::vector<int> next(kPorts, 0);
    std::string line;
    int lines = 0;
    while (std::getline(file, line)) {
        int p = -1, i = -1;
        char tail[256] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "port %d line %d %255s", &p, &i, tail), 3) << line;
        ASSERT_TRUE(p >= 0 && p < kPorts) << line;
        EXPECT_EQ(i, next[p]++) << line;
        EXPECT_EQ(tail, padding) << line;
        ++lines;
    }
    EXPECT_EQ(lines, kPorts * kLines);
}

}  // namespace
