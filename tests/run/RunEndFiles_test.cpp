// What a run leaves at its end when the program is killed while it writes it: a program that runs
// and ends runs over and over, and is killed at random moments; after each kill the log folder is
// read as the next start reads it. No line of the execution log is ever cut, the yield counters
// never count a run whose lines the log lacks, and a start brings counters a kill left behind the
// log up to it.
#include "KQLib/run/RunEndFiles.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/images/SysParamPage.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/PortRunState.h"
#include "KilledSave.h"
#include "TestSupport.h"
#include "WriteFaults.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

constexpr int kRunPorts = 16;

std::tm Day() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 9;
    return t;
}

RunFilesInput Input(const fs::path& folder) {
    RunFilesInput in;
    in.logFolder = folder;
    in.log.toolMode = kToolMpt;
    in.log.testItemList = {"SSD Module Test", "Preformat", "Download"};
    in.startTimeText = "2026/12/14 09:00:00\t";
    in.endTime = Day();
    return in;
}

// One program after another on the same log folder: each reads the counters and finds the day's
// log as a start does, then ends run after run as the window does, until it is killed.
[[noreturn]] void RunUntilKilled(const fs::path& folder, const std::vector<u8>& ports) {
    YieldCounters counters = SettleYieldCounters(folder, nullptr, nullptr).value();
    ExecutionLogName log = FindExecutionLog(folder, "MPT_", Day());
    RunFilesInput in = Input(folder);
    for (;;) {
        counters.total += kRunPorts;
        counters.pass += kRunPorts;
        in.totalTestCount = counters.total;
        (void)WriteRunEndFiles(in, log, ports, counters);  // what a kill leaves is read below
    }
}

struct Left {
    size_t lines = 0;
    std::string cut;  // a line that is not whole, or a file that does not end with one
};

// The execution log's lines, each checked whole: as many columns as its header, CR LF at its end.
Left ReadLog(const fs::path& folder, const std::string& header) {
    Left left;
    const auto columns = std::count(header.begin(), header.end(), '\t');
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("MPT_", 0) != 0 || name.find(".tmp") != std::string::npos) continue;
        const std::string text = ReadFile(e.path());
        if (text.rfind(header, 0) != 0) {
            left.cut = name + " does not begin with its header";
            return left;
        }
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
            left.cut = name + " ends inside a line";
            return left;
        }
        for (size_t at = header.size(); at < text.size();) {
            const size_t end = text.find("\r\n", at);
            const std::string line = text.substr(at, end - at);
            if (std::count(line.begin(), line.end(), '\t') != columns) {
                left.cut = name + ": " + line;
                return left;
            }
            ++left.lines;
            at = end + 2;
        }
    }
    return left;
}

TEST(RunEndFiles, KilledWhileWritingNeitherCutsALineNorCountsARunItLacks) {
    TempDir dir;
    testsupport::ResetSettingsRecords();
    std::vector<u8> ports;
    for (u8 p = 0; p < kRunPorts; ++p) {
        ports.push_back(p);
        WritePortRecord(p, [p](_PortDevInfo& r) {
            r = {};
            r.nPortChipConnect = 1;
            r.nExecuteStatus = kExecPass;
            std::snprintf(r.sSN, sizeof r.sSN, "FM%010d", p);
            std::strcpy(r.sWWN, "5000000100000001");
        });
    }
    const std::string header = ExecutionLogHeader(Input(dir.path()).log);
    std::mt19937 rng(70);
    std::uniform_int_distribution<int> after(0, 12000);  // microseconds
    int between = 0;
    for (int kill = 0; kill < 150; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) RunUntilKilled(dir.path(), ports);
        ::usleep(static_cast<useconds_t>(after(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const Left left = ReadLog(dir.path(), header);
        ASSERT_EQ(left.cut, "") << "after kill " << kill;
        // A count without its lines would make the counters run ahead of the log; a kill between a
        // run's lines and its count leaves them one run behind until the next start.
        const YieldCounters saved = ReadYieldCounters(dir.path(), nullptr).value();
        ASSERT_LE(saved.total, left.lines) << "after kill " << kill;
        ASSERT_LE(left.lines, saved.total + kRunPorts) << "after kill " << kill;
        between += left.lines != saved.total;
        // The start brings them up to the log, so kills never add up.
        const YieldCounters counted = SettleYieldCounters(dir.path(), nullptr, nullptr).value();
        ASSERT_EQ(counted.pass, counted.total);
        ASSERT_EQ(counted.total, left.lines) << "after kill " << kill;
        ASSERT_EQ(ReadYieldCounters(dir.path(), nullptr).value().total, left.lines);
    }
    for (u8 p = 0; p < kRunPorts; ++p) WritePortRecord(p, [](_PortDevInfo& r) { r = {}; });
    std::printf("[          ] %d of 150 kills fell between a run's lines and its count\n", between);
}

// The counters written before a run's lines count only once the log holds the run: a record of a
// run the log lacks is dropped, a Reset drops it too, and counters already past it stay. A record
// a hand edit left twice goes whole: a copy left behind would undo a Reset at the next start.
TEST(RunEndFiles, PendingCountersCountOnlyARunTheLogHolds) {
    TempDir dir;
    testsupport::ResetSettingsRecords();
    WritePortRecord(0, [](_PortDevInfo& r) {
        r = {};
        r.nPortChipConnect = 1;
        r.nExecuteStatus = kExecPass;
    });
    const std::vector<u8> ports = {0};
    ExecutionLogName log = FindExecutionLog(dir.path(), "MPT_", Day());
    RunFilesInput in = Input(dir.path());
    in.totalTestCount = 1;
    ASSERT_TRUE(WriteRunEndFiles(in, log, ports, {1, 1}).RecordKept());  // "No." 1
    struct Case {
        const char* name;
        YieldCounters saved, pending;
        int mark;    // the logs' last "No." before the run
        bool twice;  // the record copied below the file's end
        bool reset;
        u32 total, pass;
    } cases[] = {
        {"the log holds the run", {1, 1}, {9, 4}, 0, false, false, 9, 4},
        {"the log lacks the run", {1, 1}, {9, 4}, 1, false, false, 1, 1},
        {"counters already past it", {12, 6}, {9, 4}, 0, false, false, 12, 6},
        {"a Reset after it", {1, 1}, {9, 4}, 0, false, true, 0, 0},
        {"the record twice, the log lacking the run", {1, 1}, {9, 4}, 1, true, false, 1, 1},
        {"the record twice, a Reset after it", {1, 1}, {9, 4}, 0, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / kYieldFileName;
        ASSERT_TRUE(WriteYieldCounters(dir.path(), c.saved, nullptr));
        ASSERT_TRUE(WritePendingYieldCounters(dir.path(), c.pending, c.mark, nullptr));
        if (c.twice) {
            const std::string text = ReadFile(file);
            testsupport::WriteFile(file, text + text.substr(text.find("[RunInLog]")));
        }
        if (c.reset) ASSERT_TRUE(WriteYieldCounters(dir.path(), {}, nullptr));
        const YieldCounters settled = SettleYieldCounters(dir.path(), nullptr, nullptr).value();
        EXPECT_EQ(settled.total, c.total);
        EXPECT_EQ(settled.pass, c.pass);
        const YieldCounters stored = ReadYieldCounters(dir.path(), nullptr).value();
        EXPECT_EQ(stored.total, c.total);
        EXPECT_EQ(stored.pass, c.pass);
        EXPECT_EQ(ReadFile(file).find("RunInLog"), std::string::npos);
        // And the next start after it.
        EXPECT_EQ(SettleYieldCounters(dir.path(), nullptr, nullptr).value().total, c.total);
    }
    WritePortRecord(0, [](_PortDevInfo& r) { r = {}; });
}

// The counters file as the start reads it: what our saves leave (or none) gives its counts, and
// what cannot be read whole is refused, named with why and what to do, and left as it is: the
// start never counts on from 0 over a station's totals, nor saves the 0 over them.
constexpr std::string_view kYieldCountersNoFile = "<no file>", kYieldCountersFolder = "<a folder>";

TEST(RunEndFiles, YieldCountersReadWholeOrRefused) {
    const struct {
        const char* name;
        std::string_view text;  // kYieldCountersNoFile, or kYieldCountersFolder: a folder in its place
        bool read;
        u32 total, pass;
        const char* why;  // in the refusal
    } cases[] = {
        {"no file", kYieldCountersNoFile, true, 0, 0, ""},
        {"as saved", "[TestRecord]\r\nTotalTestCount=95\r\nNumberOfPass=80\r\n", true, 95, 80, ""},
        {"past 2^31", "[TestRecord]\nTotalTestCount=3000000000\nNumberOfPass=4294967295\n", true, 3000000000u,
         4294967295u, ""},
        {"a byte-order mark", "\xEF\xBB\xBF[TestRecord]\r\nTotalTestCount=95\r\nNumberOfPass=80\r\n", true,
         95, 80, ""},
        {"a first run's pending counters after a byte-order mark",
         "\xEF\xBB\xBF[RunInLog]\nLastNumber=0\nTotalTestCount=5\nNumberOfPass=5\n", true, 0, 0, ""},
        {"blanks and case", "[testrecord]\n totalTestCount = 7 \nNUMBEROFPASS=4\n", true, 7, 4, ""},
        {"a first run's pending counters only",
         "[RunInLog]\nLastNumber=0\nTotalTestCount=5\nNumberOfPass=5\n", true, 0, 0, ""},
        {"a folder in its place", kYieldCountersFolder, false, 0, 0, "cannot be read"},
        {"UTF-16", std::string_view("\xFF\xFE[\0T\0e\0s\0t\0]\0", 14), false, 0, 0, "UTF-16"},
        {"empty", "", false, 0, 0, "holds no [TestRecord]"},
        {"cut in its header", "[TestRec", false, 0, 0, "ends inside a line"},
        {"cut in the last count", "[TestRecord]\r\nTotalTestCount=95\r\nNumberOfPass=8", false, 0, 0,
         "ends inside a line"},
        {"a torn header", "[TestRec\r\nTotalTestCount=95\r\nNumberOfPass=80\r\n", false, 0, 0,
         "torn section header"},
        {"cut after its header", "[TestRecord]\r\n", false, 0, 0, "TotalTestCount is missing"},
        {"a count broken over two lines", "[TestRecord]\nTotalTestCount=1\n2345\nNumberOfPass=0\n", false, 0,
         0, "line 3 \"2345\" is no key with its value"},
        {"counters above a pending record torn",
         "TotalTestCount=9\nNumberOfPass=9\n[RunInLog]\nLastNumber=3\n", false, 0, 0,
         "holds no [TestRecord] counters"},
        {"a count left out", "[TestRecord]\nTotalTestCount=95\n", false, 0, 0, "NumberOfPass is missing"},
        {"not a number", "[TestRecord]\nTotalTestCount=9x5\nNumberOfPass=80\n", false, 0, 0,
         "TotalTestCount=9x5 is not a count"},
        {"an empty value", "[TestRecord]\nTotalTestCount=95\nNumberOfPass=\n", false, 0, 0,
         "NumberOfPass= is not a count"},
        {"negative", "[TestRecord]\nTotalTestCount=-1\nNumberOfPass=0\n", false, 0, 0, "is not a count"},
        {"hexadecimal", "[TestRecord]\nTotalTestCount=0x10\nNumberOfPass=0\n", false, 0, 0, "is not a count"},
        {"past 2^32", "[TestRecord]\nTotalTestCount=4294967296\nNumberOfPass=0\n", false, 0, 0,
         "is not a count"},
        {"a torn pending record",
         "[TestRecord]\nTotalTestCount=9\nNumberOfPass=9\n[RunInLog]\nLastNumber=3\nTotalTestCount=1x\n",
         false, 0, 0, "[RunInLog] TotalTestCount=1x is not a count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / kYieldFileName;
        if (c.text == kYieldCountersFolder)
            fs::create_directory(file);
        else if (c.text != kYieldCountersNoFile)
            testsupport::WriteFile(file, c.text);
        const auto before = testsupport::FilesUnder(dir.path());
        std::string refusal, settleRefusal, error;
        const std::optional<YieldCounters> read = ReadYieldCounters(dir.path(), &refusal);
        const std::optional<YieldCounters> settled = SettleYieldCounters(dir.path(), &settleRefusal, &error);
        EXPECT_EQ(error, "");
        if (c.read) {
            ASSERT_TRUE(read && settled) << refusal << settleRefusal;
            EXPECT_EQ(read->total, c.total);
            EXPECT_EQ(read->pass, c.pass);
            // Written back as read.
            ASSERT_TRUE(WriteYieldCounters(dir.path(), *read, nullptr));
            EXPECT_EQ(ReadYieldCounters(dir.path(), nullptr).value().total, c.total);
            EXPECT_EQ(ReadYieldCounters(dir.path(), nullptr).value().pass, c.pass);
            continue;
        }
        EXPECT_FALSE(settled);
        EXPECT_NE(settleRefusal.find(c.why), std::string::npos) << settleRefusal;
        EXPECT_NE(settleRefusal.find(file.string()), std::string::npos) << settleRefusal;
        EXPECT_NE(settleRefusal.find("remove it"), std::string::npos) << settleRefusal;
        if (std::string_view(c.name) == "a torn pending record") {
            EXPECT_TRUE(read);  // the counters themselves are whole
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(refusal, settleRefusal);
        }
        EXPECT_EQ(testsupport::FilesUnder(dir.path()), before);
    }
}

// The counters as saved (with a run's pending record or without, LF or CR LF line ends), then cut
// at any byte or with one byte changed to anything but a digit: the start reads them as saved,
// or refuses them; it never takes other counts (0 among them) for the station's.
RC_GTEST_PROP(RunEndFiles, YieldCountersReadAsSavedOrRefused, ()) {
    const YieldCounters saved{*rc::gen::arbitrary<u32>(), *rc::gen::arbitrary<u32>()};
    const bool pending = *rc::gen::arbitrary<bool>();
    TempDir dir;
    RC_ASSERT(WriteYieldCounters(dir.path(), saved, nullptr));
    if (pending)
        RC_ASSERT(WritePendingYieldCounters(dir.path(), {*rc::gen::arbitrary<u32>(), 0}, 7, nullptr));
    const fs::path file = dir.path() / kYieldFileName;
    std::string text = ReadFile(file);
    if (*rc::gen::arbitrary<bool>()) std::erase(text, '\r');  // line ends as an editor may leave them
    const size_t at = *rc::gen::inRange<size_t>(0, text.size());
    switch (*rc::gen::inRange(0, 3)) {
        case 0:
            RC_TAG("as saved");
            break;
        case 1:
            RC_TAG("cut");
            text.resize(at);
            break;
        default:
            RC_TAG("a byte changed");
            text[at] = *rc::gen::suchThat<char>([](char c) { return c < '0' || c > '9'; });
    }
    testsupport::WriteFile(file, text);
    std::string refusal;
    const std::optional<YieldCounters> read = SettleYieldCounters(dir.path(), &refusal, nullptr);
    if (read) {
        RC_ASSERT(read->total == saved.total);
        RC_ASSERT(read->pass == saved.pass);
    } else {
        RC_ASSERT(refusal.find(file.string()) != std::string::npos);
        RC_ASSERT(ReadFile(file) == text);
    }
}

// Each write of a run's end failed in turn, as a full disk fails it: the run's record is then not
// kept (the lost file named, so the run cannot end as a pass), unless the lost write was only the
// pending counters', which the counters saved after the log make good; an earlier run's lines and
// error file stay as they were.
TEST(RunEndFiles, EveryLostWriteIsNamedAndNoEarlierFileIsLost) {
    testsupport::ResetSettingsRecords();
    const std::vector<u8> ports = {0, 1, 2};
    auto setPorts = [&] {
        for (u8 p : ports)
            WritePortRecord(p, [p](_PortDevInfo& r) {
                r = {};
                r.nPortChipConnect = 1;
                r.nExecuteStatus = p == 0 ? kExecPass : kExecFail;
                r.nErrorCode = p == 1 ? kItemDownload : p == 2 ? kItemPreformat : 0;
                std::snprintf(r.sSN, sizeof r.sSN, "LOST%04d", p);
            });
    };
    const struct {
        const char* name;
        u8 toolMode;
        bool rewrite;  // Fenmora-rewrite, with its "result.ini"
        const char* family;
        int writes;  // pending counters, log, [result.ini], two error files, counters
    } cases[] = {
        {"MPT", kToolMpt, false, "MPT_", 5},
        {"SORT", kToolSort, false, "SORT_", 5},
        {"Fenmora-rewrite", kToolMpt, true, "MPT_", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunFilesInput in = Input(dir.path());
        in.log.toolMode = c.toolMode;
        in.log.rewrite = c.rewrite;
        if (c.rewrite) in.resultIni = dir.path() / "result.ini";
        u32 total = 0;
        // An earlier run: its lines, error files and result lines must outlive every later failure.
        setPorts();
        ExecutionLogName log = FindExecutionLog(dir.path(), c.family, Day());
        in.totalTestCount = total += 3;
        const RunEndFiles first = WriteRunEndFiles(in, log, ports, {total, 1});
        ASSERT_TRUE(first.RecordKept());
        ASSERT_EQ(first.files.errorFiles.size(), 2u);
        const std::map<std::string, std::string> before = testsupport::FilesUnder(dir.path());
        in.endTime.tm_min = 1;  // this run's error files are new ones
        const int writes = testsupport::WritesOf([&] {
            setPorts();
            in.totalTestCount = total + 3;
            ASSERT_TRUE(WriteRunEndFiles(in, log, ports, {total + 3, 2}).RecordKept());
        });
        ASSERT_EQ(writes, c.writes);
        for (int n = 1; n <= writes; ++n) {
            SCOPED_TRACE(n);
            fs::remove_all(dir.path());
            fs::create_directories(dir.path());
            for (const auto& [name, text] : before)
                std::ofstream(dir.path() / name, std::ios::binary) << text;
            setPorts();
            log = FindExecutionLog(dir.path(), c.family, Day());
            in.totalTestCount = total + 3;
            std::string failed;
            RunEndFiles end;
            {
                const testsupport::FailNthWrite fail(n);
                end = WriteRunEndFiles(in, log, ports, {total + 3, 2});
                failed = fail.Failed();
            }
            ASSERT_FALSE(failed.empty());
            const std::vector<std::string> lost = end.LostFiles();
            if (n == 1) {
                // Only the pending counters: the counters saved after the log make them good.
                EXPECT_EQ(failed, (dir.path() / kYieldFileName).string());
                EXPECT_TRUE(end.RecordKept());
            } else {
                EXPECT_FALSE(end.RecordKept());
                ASSERT_EQ(lost.size(), 1u);
                EXPECT_EQ(lost[0].rfind(failed + ": ", 0), 0u) << lost[0];
            }
            // Every earlier file still begins with what it held (the counters are replaced, as
            // they are).
            for (const auto& [name, text] : before) {
                if (name != kYieldFileName) {
                    EXPECT_EQ(ReadFile(dir.path() / name).rfind(text, 0), 0u) << name;
                }
            }
        }
    }
    for (u8 p : ports) WritePortRecord(p, [](_PortDevInfo& r) { r = {}; });
}

// A kill at every save of a run's end (the pending counters, each error report, the log's lines,
// the counters), then a start and a run as the window makes them: every failed line of the log
// has its report, named by the line's "No.", and no temporary is left in the log folder.
TEST(RunEndFiles, KilledAtEverySaveNoFailedLineLacksItsReport) {
    testsupport::ResetSettingsRecords();
    const std::vector<u8> ports = {0, 1, 2, 3};
    // Each report has something to say: a record of the module test (from byte 34), of the
    // preformat (from byte 1), a page of the download's compare.
    std::vector<u8> module(64 + 34, 0), preformat(1 + 32, 0), download(2 + 512, 0xAB);
    module[0] = preformat[0] = 1;
    module[34] = preformat[1] = 16;
    download[0] = 0xD1;
    auto setPorts = [&] {
        for (u8 p : ports) {
            const int code = p == 0 ? 0 : p == 1 ? kItemModuleTest : p == 2 ? kItemPreformat : kItemDownload;
            if (code != 0)
                ErrorDetailBuffers().Keep(p, code,
                                          code == kItemModuleTest  ? module
                                          : code == kItemPreformat ? preformat
                                                                   : download);
            WritePortRecord(p, [p, code](_PortDevInfo& r) {
                r = {};
                r.nPortChipConnect = 1;
                r.nExecuteStatus = code == 0 ? kExecPass : kExecFail;
                r.nErrorCode = r.nLogErrorCode = code;
                if (code != 0) r.nItemResult[code] = kItemFail;
                if (p == 3) std::strcpy(r.sSN, "FM0003");
            });
        }
    };
    int kills = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        TempDir dir;
        setPorts();
        RunFilesInput in = Input(dir.path());
        in.sectorsPerPage = 1;
        auto runEnd = [&](u32 total) {
            ExecutionLogName log = FindExecutionLog(dir.path(), "MPT_", Day());
            const YieldCounters counters = SettleYieldCounters(dir.path(), nullptr, nullptr).value();
            in.totalTestCount = counters.total + total;
            return WriteRunEndFiles(in, log, ports, {counters.total + total, counters.pass + 1});
        };
        ASSERT_TRUE(runEnd(4).RecordKept());  // an earlier run in the same minute
        if (!testsupport::KilledDuring(n, [&] { (void)runEnd(4); })) break;
        ++kills;
        // The next start, and its run.
        RemoveStaleErrorReportTemporaries(dir.path());
        setPorts();
        ASSERT_TRUE(runEnd(4).RecordKept());
        EXPECT_EQ(testsupport::Leftovers(dir.path()), std::vector<std::string>{});
        const std::string text = ReadFile(FindExecutionLog(dir.path(), "MPT_", Day()).fileName);
        std::vector<std::string> reports;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("Error_"))
                reports.push_back(e.path().filename().string());
        size_t failed = 0;
        for (size_t at = text.find("\r\n") + 2; at < text.size(); at = text.find("\r\n", at) + 2) {
            const std::string line = text.substr(at, text.find("\r\n", at) - at);
            if (line.find("\tFail\t") == std::string::npos) continue;
            ++failed;
            const std::string number = "_" + line.substr(0, 6);
            const std::string port = "_" + line.substr(11, 2) + "_";
            EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const std::string& r) {
                return r.find(port) != std::string::npos && r.find(number) != std::string::npos;
            })) << line;
        }
        EXPECT_GE(failed, 6u);
        // A report whose line the kill kept from the log stays, beside the one of the line that
        // took its number.
        EXPECT_GE(reports.size(), failed);
    }
    EXPECT_GE(kills, 6);  // the pending counters, three reports, the log, the counters
    for (u8 p : ports) {
        WritePortRecord(p, [](_PortDevInfo& r) { r = {}; });
        ErrorDetailBuffers().ClearPort(p);
    }
}

// A run's start clears what killed saves of the error reports and the engineer's dumps left in the
// log folder, and nothing else there: an operator's own files that merely look like them stay, and
// so does a link named like a temporary.
TEST(RunEndFiles, RunStartClearsOnlyTheTemporariesOfTheToolsOwnSaves) {
    TempDir dir;
    const fs::path log = dir.path() / "log";
    fs::create_directory(log);
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        {"Error_202612170650_04__000012.txt.tmp-a1B2c3", true},  // no serial number
        {"Error_202612170650_04_SN-1.x_000012-2.txt.tmp-ZZZZZZ", true},
        {"Error_202612170650_104_FM0003_1234567.txt.tmp-000000", true},
        {"Error_202612170650_04_FM0003.txt.tmp-q9w8e7", true},  // an earlier version's report
        {"FWDPD_4_FM0003_12170650.ms0.tmp-abcdef", true},
        {"TMC_12__12170650.ms0.tmp-abcdef", true},
        {"DDLY_4_FM0003_12170650.ms0.tmp-abcdef", true},  // the DQS sweep's delays
        {"DDLY_128__12170651.ms0.tmp-Zz09aB", true},
        {"DDLY_5_QV_0000123_03021405.ms0.tmp-abcdef", true},
        {"ERA_3_FM0003_12170650.log.tmp-abcdef", true},
        {"PFT_3_FM0003_12170650.log.tmp-abcdef", true},
        {"TBLBAK_4_FM0003_12170650.bin.tmp-abcdef", true},
        // The log folder's own files, which a run may not save again.
        {"NumbersNotWritten.txt.tmp-abcdef", true},
        {"ZARSSD.log.tmp-abcdef", true},
        {"MPT_20261217_000.txt.tmp-abcdef", true},
        {"SORT_20261217_012.txt.tmp-abcdef", true},
        // The operator's.
        {"MPT_notes.txt.tmp-abcdef", false},
        {"NumbersNotWritten.txt.old.tmp-abcdef", false},
        {"Error_notes.txt.tmp-backup", false},
        {"Error_list.tmp-report", false},
        {"Error_202612170650_04_FM0003.txt.bak.tmp-abcdef", false},
        {"Error_202612170650_04_FM 0003.txt.tmp-abcdef", false},
        {"Error_20261217_04_FM0003.txt.tmp-abcdef", false},
        {"FWDPD_notes.ms0.tmp-backup", false},
        {"RDT_summary.log.tmp-before", false},
        {"TMC_4_FM0003_1217.ms0.tmp-abcdef", false},
        {"DDLY_notes.ms0.tmp-abcdef", false},
        {"DDLY_4_FM0003_12170650.txt.tmp-abcdef", false},
        {"DDLY_sweep_notes.ms0.tmp-abcdef", false},
        {"TBLBAK_4_FM0003_12170650.bin.old.tmp-abcdef", false},
        {"Summary_202612170650_04__000012.txt.tmp-abcdef", false},
        // The records themselves.
        {"Error_202612170650_04__000012.txt", false},
        {"FWDPD_4_FM0003_12170650.ms0", false},
        {"DDLY_4_FM0003_12170650.ms0", false},
    };
    for (const auto& f : files) testsupport::WriteFile(log / f.name, "kept by the operator");
    const fs::path elsewhere = dir.path() / "operator.txt";
    testsupport::WriteFile(elsewhere, "the operator's");
    fs::create_symlink(elsewhere, log / "Error_202612170650_04__000013.txt.tmp-linkkk");

    RemoveStaleErrorReportTemporaries(log);
    RemoveStaleDumpTemporaries(dir.path());

    for (const auto& f : files) EXPECT_EQ(!fs::exists(log / f.name), f.removed) << f.name;
    EXPECT_TRUE(fs::is_symlink(log / "Error_202612170650_04__000013.txt.tmp-linkkk"));
    EXPECT_EQ(ReadFile(elsewhere), "the operator's");
}

}  // namespace
