// The files a run leaves behind: the execution log's header and lines per tool mode, its roll-over
// at 83,000 bytes, the error report files of codes 1, 9 and 10, and the run identity and elapsed
// time texts that go with them.
#include "KQLib/run/ExecutionLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/run/RunIdentity.h"
#include "KQLib/settings/ProfileIni.h"
#include "TestSupport.h"
#include "platform/FileSave.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::tm Time(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}

_PortDevInfo ExecutionLogRecord(const char* sn, const char* wwn, i32 state,
                                std::vector<std::pair<int, i32>> items, i32 logCode = 0) {
    _PortDevInfo r{};
    r.nPortChipConnect = 1;
    std::strcpy(r.sSN, sn);
    std::strcpy(r.sWWN, wwn);
    r.nExecuteStatus = state;
    for (auto [item, result] : items) r.nItemResult[item] = result;
    r.nLogErrorCode = logCode;
    return r;
}

const std::string kStart = "2021/03/02 17:31:44\t";
const std::tm kEnd = Time(2021, 3, 2, 17, 40, 2);

TEST(ExecutionLog, HeaderAndLinePerMode) {
    struct Case {
        const char* name;
        ExecutionLogSettings settings;
        _PortDevInfo record;
        u8 port;
        std::string header;
        std::string line;
    };
    _PortDevInfo mptPpid =
        ExecutionLogRecord("SN\t01\r\n", "110000002", kExecFail, {{1, 1}, {9, 1}, {10, -1}}, 10);
    std::strcpy(mptPpid.sPPID, "PP-7");
    mptPpid.PreTMC.dwnphy_io_delay[0] = 0x05000003;
    mptPpid.PreTMC.dwnphy_io_delay[1] = 0x0E00000C;
    mptPpid.bSafeDQSI[0][0] = 1, mptPpid.bSafeDQSI[0][1] = 9, mptPpid.bSafeDQSI[1][0] = 2,
    mptPpid.bSafeDQSI[1][1] = 0xA;
    mptPpid.bSafeDQSO[0][0] = 3, mptPpid.bSafeDQSO[0][1] = 4, mptPpid.bSafeDQSO[1][0] = 5,
    mptPpid.bSafeDQSO[1][1] = 0xF;
    _PortDevInfo rewrite = ExecutionLogRecord("R1", "W", kExecFail, {{1, 1}, {10, -1}}, 10);
    std::strcpy(rewrite.sPPID, "PP");
    _PortDevInfo sort = ExecutionLogRecord("S1", "W1", kExecPass, {{1, 1}, {8, 1}, {10, 1}, {15, 1}});
    sort.dwNandSweep_DQSI = 0x21;
    sort.dwNandSweep_DQSO = 0x43;
    sort.bSafeDQSI[1][0] = 1, sort.bSafeDQSI[1][1] = 7;
    sort.bSafeDQSO[0][1] = 0xB;
    const std::string tail =
        "Result\tError Code\tI_DLY(C1,C0)\tO_DLY(C1,C0)\tI_RAG(C1,C0)\tO_RAG(C1,C0)\t\r\n";
    const Case cases[] = {
        {"MPT, passed, no PPID",
         {0, false, false, false, false, {}, false, {}},
         ExecutionLogRecord("QV_00000000100C517EC", "110000001", kExecPass, {{1, 1}, {9, 1}, {10, 1}}),
         0,
         " No.\t Port.\t StartTime \t EndTime \t SerialNumber\t WWN\tModule\tP_F\tDown\tR/W\tCheck Table\t" +
             tail,
         "000009\t000001\t2021/03/02 17:31:44\t2021/03/02 17:40:02\tQV_00000000100C517EC\t110000001\t"
         "Pass\tPass\tPass\t----\t----\tPass\t\t----\t----\t----\t----\t\r\n"},
        {"MPT, failed download, PPID, kept timing and delay ranges; outside text made printable",
         {0, true, false, true, true, {}, false, {}},
         mptPpid,
         11,
         " No.\t Port.\t StartTime \t EndTime \t SerialNumber\t WWN\t PPID\tModule\tP_F\tDown\tR/W\tCheck "
         "Table\t" +
             tail,
         "000009\t000012\t2021/03/02 17:31:44\t2021/03/02 17:40:02\tSN?01??\t110000002\tPP-7\t"
         "Pass\tPass\tFail\t----\t----\tFail\tD00\tC,3\tE,5\t2-A,1-9\t5-F,3-4\t\r\n"},
        {"SORT with the NAND sweep",
         {1, false, true, true, true, {}, false, {}},
         sort,
         3,
         " No.\t Port.\t StartTime \t EndTime \t SerialNumber\t WWN\tModule\tEraseAll\tDown\tCheck\t" + tail,
         "000009\t000004\t2021/03/02 17:31:44\t2021/03/02 17:40:02\tS1\tW1\tPass\tPass\tPass\tPass\tPass\t\t"
         "2,1\t4,3\t1-7,0-0\t0-0,0-B\t\r\n"},
        {"QC: the list's items in list order, state 6 is a failure",
         {2,
          true,
          true,
          true,
          true,
          {"Check Temperature", "Sorting SATA Link", "Serial Number", "not an item"},
          false,
          {}},
         ExecutionLogRecord("Q1", "", kExecSnOutOfRange, {{21, 1}, {27, -1}}, 27),
         0,
         " No.\t Port.\t StartTime \t EndTime \t SerialNumber\t WWN\t PPID\tTemperature\tSN\t" + tail,
         "000009\t000001\t2021/03/02 17:31:44\t2021/03/02 17:40:02\tQ1\t\t\tPass\tFail\tFail\tQ05\t"
         "----\t----\t----\t----\t\r\n"},
        {"Fenmora-rewrite: PPID before WWN, a failed port ends with -1 and its code",
         {2, true, false, false, false, {"SSD Module Test", "Download"}, true, {}},
         rewrite,
         1,
         "  No.\t Port.\t     StartTime \t     EndTime \t SerialNumber\t PPID\t "
         "WWN\tModule\tDown\tResult\tFree\t\r\n",
         "000009\t000002\t2021/03/02 17:31:44\t2021/03/02 17:40:02\tR1\tPP\tW\tPass\tFail\t-1\tD00\t\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecutionLogHeader(c.settings), c.header);
        EXPECT_EQ(ExecutionLogLine(c.settings, {9, kStart, kEnd}, c.record, c.port), c.line);
    }
}

TEST(ExecutionLog, AnyRecordKeepsItsLineAndColumns) {
    // Records as drives and scanners may leave them: any bytes in every field, texts without an end.
    std::mt19937 rng(34);
    for (int n = 0; n < 2000; ++n) {
        ExecutionLogSettings s{static_cast<u8>(rng() % 6),
                               rng() % 2 == 0,
                               rng() % 2 == 0,
                               rng() % 2 == 0,
                               rng() % 2 == 0,
                               {"Check Temperature", "Serial Number", "Check SMART"},
                               rng() % 4 == 0,
                               {}};
        _PortDevInfo r;
        auto* bytes = reinterpret_cast<unsigned char*>(&r);
        for (size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<unsigned char>(rng());
        for (int& item : r.nItemResult) item = static_cast<int>(rng() % 5) - 1;
        const std::string header = ExecutionLogHeader(s);
        const std::string line =
            ExecutionLogLine(s, {static_cast<int>(rng() % 1000000), kStart, kEnd}, r, static_cast<u8>(rng()));
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << n;
        const auto tabs = [](const std::string& t) { return std::count(t.begin(), t.end(), '\t'); };
        // Fenmora-rewrite's "Free" column holds the code of a failed port ("-1" under "Result") and
        // stays off the other lines.
        const bool rewriteOk = s.rewrite && r.nExecuteStatus != kExecFail;
        EXPECT_EQ(tabs(line), tabs(header) - (rewriteOk ? 1 : 0)) << n;
        const std::string name = ErrorReportFileName(kEnd, static_cast<u8>(rng()), PrintableField(r.sSN), n);
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"),
                  std::string::npos)
            << name;
    }
}

class RunFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        testsupport::ResetSettingsRecords();
        for (u8 p = 0; p < 4; ++p) ErrorDetailBuffers().ClearPort(p);
        log_ = FindExecutionLog(dir_->path(), "MPT_", Time(2026, 12, 14, 8, 0, 0));
        in_.logFolder = dir_->path();
        in_.log.toolMode = 0;
        in_.log.testItemList = {"SSD Module Test", "Preformat", "Download"};
        in_.totalTestCount = 12;
        in_.startTimeText = "2026/12/14 09:00:00\t";
        in_.endTime = Time(2026, 12, 14, 9, 5, 30);
        in_.sectorsPerPage = 1;
    }
    void TearDown() override {
        for (u8 p = 0; p < 4; ++p) ErrorDetailBuffers().ClearPort(p);
        dir_.reset();
    }
    std::vector<PortLogRecord> TwoPorts() {
        std::vector<PortLogRecord> ports = {
            {2, ExecutionLogRecord("B2", "W2", kExecFail, {{1, 1}, {9, 1}, {10, -1}}, 10)},
            {0, ExecutionLogRecord("A0", "W0", kExecPass, {{1, 1}, {9, 1}, {10, 1}})}};
        ports[0].record.nErrorCode = 10;
        return ports;
    }
    std::unique_ptr<TempDir> dir_;
    ExecutionLogName log_;
    RunFilesInput in_;
};

TEST_F(RunFilesTest, LinesInPortOrderAfterOneHeader) {
    auto ports = TwoPorts();
    RunFilesResult r = WriteRunFiles(in_, log_, ports);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.logFileName, (dir_->path() / "MPT_20261214_000.txt").string());
    ports = TwoPorts();
    EXPECT_TRUE(WriteRunFiles(in_, log_, ports).lostFiles.empty());
    const std::string text = ReadFile(r.logFileName);
    const std::string header = ExecutionLogHeader(in_.log);
    ASSERT_EQ(text.find(header), 0u);
    EXPECT_EQ(text.find(header, 1), std::string::npos);
    // No. counts on from the tested-drive counter; ascending ports in each run.
    EXPECT_NE(text.find(header + "000011\t000001\t"), std::string::npos);
    EXPECT_NE(text.find("\r\n000012\t000003\t2026/12/14 09:00:00\t2026/12/14 09:05:30\tB2\t"),
              std::string::npos);
}

// A station of 20 drives: each run writes the 16 ports it started and none of the four it left
// out, and the "No." column goes on from run to run (counted from the lines written, not from the
// drives connected), so two runs in a session never repeat a number.
TEST_F(RunFilesTest, OnlyTheRunsPortsWriteLinesNumberedOnWithoutRepeats) {
    constexpr int kConnected = 20, kRun = 16;
    for (u8 p = 0; p < kConnected; ++p)
        WritePortRecord(p, [p](_PortDevInfo& r) {
            r = ExecutionLogRecord(("SN" + std::to_string(p)).c_str(), "W",
                                   p < kRun ? kExecPass : kExecNotTested, {});
        });
    std::vector<u8> run;
    for (int p = kRun - 1; p >= 0; --p) run.push_back(static_cast<u8>(p));  // start order, not port order
    for (int pass = 1; pass <= 2; ++pass) {
        in_.totalTestCount = static_cast<u32>(pass * kRun);  // the yields counted once per started port
        EXPECT_NE(WriteRunFilesForPorts(in_, log_, run).logFileName, "");
    }
    for (u8 p = 0; p < kConnected; ++p) WritePortRecord(p, [](_PortDevInfo& r) { r = {}; });
    std::vector<int> numbers, ports;
    const std::string text = ReadFile(log_.fileName);
    for (size_t at = text.find("\r\n"); at + 2 < text.size(); at = text.find("\r\n", at + 2)) {
        numbers.push_back(std::stoi(text.substr(at + 2, 6)));
        ports.push_back(std::stoi(text.substr(at + 9, 6)));
    }
    ASSERT_EQ(numbers.size(), size_t(2 * kRun));
    for (int i = 0; i < 2 * kRun; ++i) {
        EXPECT_EQ(numbers[i], i + 1);
        EXPECT_EQ(ports[i], i % kRun + 1);
    }
}

// "No." never repeats what the logs hold: after a kill between a run's lines and the yield counters
// (the counters a run behind), after the yield's Reset, in the next day's file and after a SORT run.
TEST_F(RunFilesTest, NumbersGoOnFromTheLogsLastNumber) {
    auto numbers = [&](const std::string& file) {
        std::vector<int> out;
        const std::string text = ReadFile(file);
        for (size_t at = text.find("\r\n"); at + 2 < text.size(); at = text.find("\r\n", at + 2))
            out.push_back(std::stoi(text.substr(at + 2, 6)));
        return out;
    };
    const struct {
        const char* what;
        u32 total;  // the counter once the run's two ports are counted
        int firstNumber;
    } runs[] = {
        {"first run", 2, 1},
        {"after a kill before the counters were saved: they still say 0", 2, 3},
        {"after the yield's Reset", 2, 5},
        {"counters ahead of the log (its lines were lost)", 20, 19},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        in_.totalTestCount = run.total;
        auto ports = TwoPorts();
        ASSERT_NE(WriteRunFiles(in_, log_, ports).logFileName, "");
        const std::vector<int> n = numbers(log_.fileName);
        ASSERT_GE(n.size(), 2u);
        EXPECT_EQ(n[n.size() - 2], run.firstNumber);
        EXPECT_EQ(n.back(), run.firstNumber + 1);
    }
    EXPECT_EQ(LastLoggedNumber(dir_->path()), 20);

    // The next day's file goes on from the day before; a SORT run's lines count as well.
    WriteFile((dir_->path() / "SORT_20261214_003.txt").string(),
              ExecutionLogHeader({.toolMode = kToolSort}) + "000030\t000001\tX\r\n");
    WriteFile((dir_->path() / "SORT_20261214_002.txt").string(), "000090\t000001\tolder file\r\n");
    WriteFile((dir_->path() / "MPT_20261213_009.txt").string(), "000099\t000001\tthe day before\r\n");
    EXPECT_EQ(LastLoggedNumber(dir_->path()), 30);
    ExecutionLogName nextDay = FindExecutionLog(dir_->path(), "MPT_", Time(2026, 12, 15, 8, 0, 0));
    in_.totalTestCount = 2;
    auto ports = TwoPorts();
    ASSERT_NE(WriteRunFiles(in_, nextDay, ports).logFileName, "");
    EXPECT_EQ(numbers(nextDay.fileName), (std::vector<int>{31, 32}));
    EXPECT_EQ(LastLoggedNumber(dir_->path() / "none"), 0);
}

// A file whose last line was cut (a power cut during an earlier append): the next run's first line
// starts on a line of its own, so neither run's records run into each other, and the file's other
// lines stay as they were.
TEST_F(RunFilesTest, ALineCutShortIsEndedBeforeTheNextRunsLines) {
    const std::string header = ExecutionLogHeader(in_.log);
    const std::string file = (dir_->path() / "MPT_20261214_000.txt").string();
    const std::string whole = "000001\t000001\tA\r\n";
    for (const std::string& cut : {std::string("000002\t0000"), std::string("000002\t000002\tB\r")}) {
        SCOPED_TRACE(cut);
        WriteFile(file, header + whole + cut);
        // The earlier case's report, of a line this case cuts away, would move the numbers on.
        for (const auto& e : fs::directory_iterator(dir_->path()))
            if (e.path().filename().string().starts_with("Error_")) fs::remove(e.path());
        auto ports = TwoPorts();
        ASSERT_EQ(WriteRunFiles(in_, log_, ports).logFileName, file);
        const std::string text = ReadFile(file);
        ASSERT_EQ(text.rfind(header + whole + cut + "\r\n", 0), 0u);
        const std::string added = text.substr(header.size() + whole.size() + cut.size() + 2);
        EXPECT_EQ(added.rfind("000011\t000001\t", 0), 0u) << added;
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2);
    }
}

TEST_F(RunFilesTest, RollsOverAt83000Bytes) {
    const std::string first = (dir_->path() / "MPT_20261214_000.txt").string();
    const std::string second = (dir_->path() / "MPT_20261214_001.txt").string();
    const std::string header = ExecutionLogHeader(in_.log);
    WriteFile(first, header + std::string(82999 - header.size(), 'x'));
    auto ports = TwoPorts();
    EXPECT_TRUE(WriteRunFiles(in_, log_, ports)
                    .lostFiles.empty());  // below the roll size: this run still goes into file 0
    EXPECT_FALSE(fs::exists(second));
    ASSERT_GE(fs::file_size(first), 83000u);

    ports = TwoPorts();
    RunFilesResult r = WriteRunFiles(in_, log_, ports);
    EXPECT_EQ(r.logFileName, second);
    EXPECT_EQ(log_.index, 1);
    const std::string text = ReadFile(second);
    EXPECT_EQ(text.find(ExecutionLogHeader(in_.log)), 0u);
    const std::uintmax_t firstSize = fs::file_size(first);

    // The next run keeps writing into the new file.
    ports = TwoPorts();
    EXPECT_TRUE(WriteRunFiles(in_, log_, ports).lostFiles.empty());
    EXPECT_EQ(fs::file_size(first), firstSize);
    EXPECT_GT(ReadFile(second).size(), text.size());

    // A program start picks the new file again.
    EXPECT_EQ(FindExecutionLog(dir_->path(), "MPT_", Time(2026, 12, 14, 10, 0, 0)).index, 1);
}

// The production tool and the rewrite program share the day's file family; each program's rows
// stand under its own header, in a file of their own.
TEST_F(RunFilesTest, ARunNeverWritesUnderAnotherHeader) {
    const auto file = [&](int i) { return (dir_->path() / StrFormat("MPT_20261214_%03d.txt", i)).string(); };
    ExecutionLogSettings rewrite = in_.log;
    rewrite.rewrite = true;
    const ExecutionLogSettings production = in_.log;
    struct Step {
        const char* what;
        bool rewrite;
        int file;  // the file the run's lines go into
    };
    const Step steps[] = {
        {"production run", false, 0},
        {"rewrite after it: a file of its own", true, 1},
        {"another rewrite: the same file", true, 1},
        {"production again: not under the rewrite's header", false, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        in_.log = step.rewrite ? rewrite : production;
        auto ports = TwoPorts();
        const RunFilesResult r = WriteRunFiles(in_, log_, ports);
        EXPECT_EQ(r.logFileName, file(step.file));
        const std::string text = ReadFile(file(step.file));
        const std::string header = ExecutionLogHeader(in_.log);
        EXPECT_EQ(text.rfind(header, 0), 0u);
        EXPECT_EQ(text.find(header, 1), std::string::npos);
    }
    // A program started later takes the last file; its first run moves on when the header differs.
    ExecutionLogName later = FindExecutionLog(dir_->path(), "MPT_", Time(2026, 12, 14, 11, 0, 0));
    EXPECT_EQ(later.index, 2);
    in_.log = rewrite;
    auto ports = TwoPorts();
    EXPECT_EQ(WriteRunFiles(in_, later, ports).logFileName, file(3));
}

// Fenmora-rewrite's result file after runs that pass, fail and pass again per port: one line per
// device with its latest result, read so by the tool's own INI reader and by Python's configparser
// (when the station has Python); a device not in a run keeps its line, and a file that older runs
// appended to is folded to the latest line of each key.
TEST_F(RunFilesTest, RewriteResultFileHoldsEachDevicesLatestResult) {
    in_.log.rewrite = true;
    in_.resultIni = dir_->path() / "result.ini";
    WriteFile(in_.resultIni, "[Result]\r\nsim:port9=Pass\t\r\nsim:port9=(D00) Download Fail\r\n");
    auto run = [&](i32 port1, i32 port2) {
        std::vector<PortLogRecord> ports = {
            {0, ExecutionLogRecord("A", "W", port1, {}, port1 == kExecFail ? 10 : 0)},
            {1, ExecutionLogRecord("B", "W", port2, {}, port2 == kExecFail ? 12 : 0)}};
        std::strcpy(ports[0].record.DevicePath, "sim:port1");
        std::strcpy(ports[1].record.DevicePath, "sim:port2");
        ASSERT_TRUE(WriteRunFiles(in_, log_, ports).lostFiles.empty());
    };
    const struct {
        i32 port1, port2;
        const char *read1, *read2;
    } runs[] = {
        {kExecPass, kExecPass, "Pass", "Pass"},
        {kExecFail, kExecPass, "(D00) Download Fail", "Pass"},
        {kExecPass, kExecFail, "Pass", "(E00) R/W Test Fail"},
    };
    for (const auto& r : runs) {
        run(r.port1, r.port2);
        const std::string text = ReadFile(in_.resultIni);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.rfind("[Result]\r\n", 0), 0u);
        const ProfileIni ini(in_.resultIni.string());
        EXPECT_EQ(ini.ReadSectionKeyLines("Result"),
                  (std::vector<std::string>{"sim:port9", "sim:port1", "sim:port2"}));
        EXPECT_EQ(ini.ReadString("Result", "sim:port1", ""), r.read1);
        EXPECT_EQ(ini.ReadString("Result", "sim:port2", ""), r.read2);
        EXPECT_EQ(ini.ReadString("Result", "sim:port9", ""), "(D00) Download Fail");
        const std::string python = testsupport::ReadIniWithPython(in_.resultIni, "Result");
        if (python.empty()) continue;  // no Python on this station
        EXPECT_EQ(python, std::string("sim:port9=(D00) Download Fail\nsim:port1=") + r.read1 +
                              "\nsim:port2=" + r.read2 + "\n");
    }
}

// A result file edited by hand or by other tools before a run in which port 1 fails and port 2
// passes: afterwards it holds one [Result] section, in which the tool's reader and Python's read
// each port's result of this run; other devices keep their latest result, other sections stay.
TEST_F(RunFilesTest, RewriteResultFileEditedByHandGivesThisRunsResults) {
    in_.log.rewrite = true;
    in_.resultIni = dir_->path() / "result.ini";
    // Months of runs of a version that appended its lines, passing any profile file's size.
    std::string appended = "[Result]\r\n";
    while (appended.size() < (3u << 19))
        appended += "sim:port1=Pass\t\r\nsim:port9=Pass\t\r\nsim:port9=(E00) R/W Test Fail\r\n";
    appended += "[Station]\r\nLine=3\r\n";
    const struct {
        const char* name;
        std::string before;
        const char* port9;  // a device of an earlier run: its latest result
    } files[] = {
        {"a second [Result] section further down",
         "[Result]\r\nsim:port1=Pass\t\r\nsim:port9=Pass\t\r\n[Station]\r\nLine=3\r\n"
         "[Result]\r\nsim:port1=Pass\t\r\nsim:port2=(E00) R/W Test Fail\r\nsim:port9=(D00) Download Fail\r\n",
         "(D00) Download Fail"},
        {"a header written with blanks and a second plain one",
         "[ Result ]\nsim:port9=(E00) R/W Test Fail\n[Station]\nLine=3\n[Result]\nsim:port1=Pass\t\n",
         "(E00) R/W Test Fail"},
        {"LF line ends, blanks around the keys, a comment",
         "[Station]\nLine=3\n[Result]\n; kept by the line\n  sim:port1  =  Pass\t\nsim:port9 = Pass\t\n",
         "Pass"},
        {"a byte-order mark an editor put there",
         "\xEF\xBB\xBF[Result]\r\nsim:port1=Pass\t\r\nsim:port9=Pass\t\r\n[Station]\r\nLine=3\r\n", "Pass"},
        {"appended to beyond 1 MB", appended, "(E00) R/W Test Fail"},
        {"keys above every header, an earlier port 1's among them",
         "sim:port1=Pass\t\r\nsim:port9=Pass\t\r\n[Result]\r\nsim:port9=(D00) Download "
         "Fail\r\n[Station]\r\nLine=3\r\n",
         "(D00) Download Fail"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        WriteFile(in_.resultIni, f.before);
        std::vector<PortLogRecord> ports = {{0, ExecutionLogRecord("A", "W", kExecFail, {}, 10)},
                                            {1, ExecutionLogRecord("B", "W", kExecPass, {}, 0)}};
        std::strcpy(ports[0].record.DevicePath, "sim:port1");
        std::strcpy(ports[1].record.DevicePath, "sim:port2");
        ASSERT_TRUE(WriteRunFiles(in_, log_, ports).lostFiles.empty());
        const std::string text = ReadFile(in_.resultIni);
        SCOPED_TRACE(text);
        const ProfileIni ini(in_.resultIni.string());
        EXPECT_EQ(ini.ReadString("Result", "sim:port1", ""), "(D00) Download Fail");
        EXPECT_EQ(ini.ReadString("Result", "sim:port2", ""), "Pass");
        EXPECT_EQ(ini.ReadString("Result", "sim:port9", ""), f.port9);
        EXPECT_EQ(ini.ReadString("Station", "Line", ""), "3");
        size_t headers = 0;
        for (const char* h : {"Result]", "Result ]"})
            for (size_t at = text.find(h); at != std::string::npos; at = text.find(h, at + 1)) ++headers;
        EXPECT_EQ(headers, 1u) << "one [Result] section";
        // Each key once in it: a second line of a key answers for readers that take the later one.
        std::vector<std::string> keys = ini.ReadSectionKeyLines("Result");
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "each key once";
        const std::string python = testsupport::ReadIniWithPython(in_.resultIni, "Result");
        if (python.empty()) continue;  // no Python on this station
        EXPECT_NE(python.find("sim:port1=(D00) Download Fail\n"), std::string::npos) << python;
        EXPECT_NE(python.find("sim:port2=Pass\n"), std::string::npos) << python;
        EXPECT_NE(python.find(std::string("sim:port9=") + f.port9 + "\n"), std::string::npos) << python;
    }
}

// Every drive the scan found has its line after a run: the ones the run left out or could not
// enable say "Not tested" and why, replacing an earlier drive's "Pass" on their port. A file the
// tool cannot read goes aside under a name of its own (the next one when that is taken), the
// message names it, and this run's file is written: nothing of the run is lost.
TEST_F(RunFilesTest, RewriteResultFileHasALineForEveryDriveFoundAndAnUnreadableOneGoesAside) {
    in_.log.rewrite = true;
    in_.resultIni = dir_->path() / "result.ini";
    in_.endTime = Time(2026, 12, 17, 22, 5, 9);
    in_.notTested = {{"sim:port3", "not in the device sequence"},
                     {"sim:port4", "the drive did not answer the vendor-command enable"}};
    const std::string aside = in_.resultIni.string() + ".unreadable-20261217220509";
    const struct {
        const char* name;
        std::string before;
        bool taken;           // a file of the aside name is there already
        const char* movedTo;  // "" when the file was read
    } cases[] = {
        {"an earlier run's Pass on the ports not tested",
         "[Result]\r\nsim:port3=Pass\t\r\nsim:port4=Pass\t\r\nsim:port9=Pass\t\r\n", false, ""},
        {"saved as UTF-16 by an editor", std::string("\xFF\xFE[\0R\0e\0s\0u\0l\0t\0]\0", 18), false, ""},
        {"UTF-16, the aside name taken", std::string("\xFF\xFE[\0R\0", 6), true, "-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* leftover : {"", "-2"}) fs::remove(aside + leftover);
        WriteFile(in_.resultIni, c.before);
        if (c.taken) WriteFile(aside, "an earlier file set aside");
        const bool unreadable = c.before.starts_with("\xFF\xFE");
        std::vector<PortLogRecord> ports = {{0, ExecutionLogRecord("A", "W", kExecFail, {}, 10)}};
        std::strcpy(ports[0].record.DevicePath, "sim:port1");
        const RunFilesResult r = WriteRunFiles(in_, log_, ports);
        EXPECT_TRUE(r.lostFiles.empty());
        const ProfileIni ini(in_.resultIni.string());
        ASSERT_EQ(ini.notRead(), "");
        EXPECT_EQ(ini.ReadString("Result", "sim:port1", ""), "(D00) Download Fail");
        EXPECT_EQ(ini.ReadString("Result", "sim:port3", ""), "Not tested: not in the device sequence");
        EXPECT_EQ(ini.ReadString("Result", "sim:port4", ""),
                  "Not tested: the drive did not answer the vendor-command enable");
        EXPECT_EQ(ini.ReadString("Result", "sim:port9", "<none>"), unreadable ? "<none>" : "Pass");
        if (!unreadable) {
            EXPECT_EQ(r.message, "");
            EXPECT_FALSE(fs::exists(aside));
            continue;
        }
        const std::string movedTo = aside + c.movedTo;
        EXPECT_EQ(ReadFile(movedTo), c.before);
        EXPECT_NE(r.message.find("moved aside to " + movedTo), std::string::npos) << r.message;
        if (c.taken) EXPECT_EQ(ReadFile(aside), "an earlier file set aside");
    }
}

TEST_F(RunFilesTest, LogThatCannotBeMadeIsReportedAndTheErrorFilesStillWritten) {
    const fs::path log = dir_->path() / "MPT_20261214_000.txt";
    const fs::path elsewhere = dir_->path() / "elsewhere.txt";
    WriteFile(elsewhere, "keep");
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link where the file should be" : "a folder where the file should be");
        fs::remove_all(log);
        if (link)
            fs::create_symlink(elsewhere, log);
        else
            fs::create_directory(log);
        auto ports = TwoPorts();
        RunFilesResult r = WriteRunFiles(in_, log_, ports);
        EXPECT_EQ(r.message, "[0]Fail to open/create log file!");
        EXPECT_EQ(r.logFileName, "");
        EXPECT_EQ(r.errorFiles.size(), 1u);
    }
    EXPECT_EQ(ReadFile(elsewhere), "keep");
}

// A log whose lines went in but whose folder could not be synced is named as written, and the
// message says just that; a log that is there and cannot be read is named with why, never passed
// over for the next file (which would number its lines anew).
TEST_F(RunFilesTest, ALogWrittenButNotSyncedOrNotReadableIsSaidAsItIs) {
    auto ports = TwoPorts();
    platform::SetSaveStepHook([](std::string_view step) { return step != "sync folder"; });
    RunFilesResult r = WriteRunFiles(in_, log_, ports);
    platform::SetSaveStepHook(nullptr);
    const std::string file = (dir_->path() / "MPT_20261214_000.txt").string();
    EXPECT_EQ(r.logFileName, file);
    EXPECT_EQ(r.message.rfind("The execution log " + file + " is written, but folder sync failed", 0), 0u)
        << r.message;
    EXPECT_NE(ReadFile(file).find("\tB2\t"), std::string::npos);
    // The error file is written too, and named with the same words.
    ASSERT_EQ(r.lostFiles.size(), 2u);
    for (const std::string& lost : r.lostFiles)
        EXPECT_NE(lost.find(": the file is written, but folder sync failed"), std::string::npos) << lost;

    if (::geteuid() == 0) GTEST_SKIP() << "no file is unreadable to root";
    fs::permissions(file, fs::perms::none);
    ports = TwoPorts();
    r = WriteRunFiles(in_, log_, ports);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(r.logFileName, "");
    ASSERT_EQ(r.lostFiles.size(), 1u);
    EXPECT_EQ(r.lostFiles[0], file + ": it cannot be read: Permission denied");
    EXPECT_FALSE(fs::exists(dir_->path() / "MPT_20261214_001.txt"));
}

TEST_F(RunFilesTest, ErrorFilesForModulePreformatAndDownload) {
    // Module test: records from byte 34; preformat: from byte 1; download: compare kind and channel,
    // then one page of data (here 1 sector: 64 rows).
    std::vector<u8> module(64 + 34, 0), preformat(1 + 32, 0), download(2 + 512, 0);
    module[0] = 2;
    module[34] = 16, module[35] = 1, module[36] = 2;                 // flash reset failure
    module[34 + 32] = 17, module[35 + 32] = 0, module[36 + 32] = 3;  // flash ID failure
    preformat[0] = 1;
    preformat[1] = 17, preformat[2] = 3, preformat[3] = 1;
    download[0] = 0xD1, download[1] = 2;
    for (size_t i = 2; i < download.size(); ++i) download[i] = static_cast<u8>(i - 2);
    ErrorDetailBuffers().Keep(0, 1, module);
    ErrorDetailBuffers().Keep(1, 9, preformat);
    ErrorDetailBuffers().Keep(3, 10, download);

    std::vector<PortLogRecord> ports = {
        {0, ExecutionLogRecord("../SN 0", "W", kExecFail, {{1, -1}}, 1)},
        {1, ExecutionLogRecord("SN1", "W", kExecFail, {{1, 1}, {9, -1}}, 9)},
        {2, ExecutionLogRecord("SN2", "W", kExecFail, {{1, 1}, {9, 1}, {10, 1}, {12, -1}},
                               12)},  // no file for 12
        {3, ExecutionLogRecord("SN3", "W", kExecFail, {{1, 1}, {9, 1}, {10, -1}}, 10)},
    };
    ports[0].record.nErrorCode = 1;
    ports[1].record.nErrorCode = 9;
    ports[2].record.nErrorCode = 12;
    ports[3].record.nErrorCode = 10;
    RunFilesResult r = WriteRunFiles(in_, log_, ports);
    ASSERT_EQ(r.errorFiles.size(), 3u);

    EXPECT_EQ(ReadFile(dir_->path() / "Error_202612140905_01_..SN0_000009.txt"),
              "Flash RESET fail. Ch#01, Bank#02\r\nRead Flash ID Fail. Ch#00, Bank#03\r\n");
    EXPECT_EQ(ports[0].record.nLogErrorCode, 67);  // the decoder's code, after the log line
    EXPECT_EQ(ReadFile(dir_->path() / "Error_202612140905_02_SN1_000010.txt"),
              "Read Flash ID Fail. Ch#03, Bank#01\r\n");
    std::string expected = "ch 2 early table compare fail\r\n";
    for (int row = 0; row < 64; ++row) {
        char buf[64];
        const int b = row * 8;
        std::snprintf(buf, sizeof buf, "%04X : %02X, %02X, %02X, %02X, %02X, %02X, %02X, %02X\r\n", b,
                      b & 0xFF, (b + 1) & 0xFF, (b + 2) & 0xFF, (b + 3) & 0xFF, (b + 4) & 0xFF,
                      (b + 5) & 0xFF, (b + 6) & 0xFF, (b + 7) & 0xFF);
        expected += buf;
    }
    EXPECT_EQ(ReadFile(dir_->path() / "Error_202612140905_04_SN3_000012.txt"), expected);
    // The log's lines carry the codes the ports ended with.
    const std::string log = ReadFile(r.logFileName);
    EXPECT_NE(log.find("\tSN1\tW\tPass\tFail\t----\t----\t----\tFail\tC00\t"), std::string::npos);
}

// Per failure kind, a port that fails three times within one minute (the operator swaps the drive
// and presses START again): a report of each failure that has one, named by the "No." of its line,
// none replacing another; the kinds without a report leave none. A report name a kill left taken
// (its line never written) steps to the next free name and the earlier report stays.
TEST_F(RunFilesTest, EveryFailedLineKeepsItsOwnReport) {
    std::vector<u8> module(64 + 34, 0);
    module[0] = 1;
    module[34] = 16, module[35] = 1, module[36] = 2;
    const struct {
        const char* name;
        int code;        // the port's error code
        const char* sn;  // the same each run, or none
        bool report;
    } kinds[] = {
        {"module test", kItemModuleTest, "", true},
        {"preformat", kItemPreformat, "", true},
        {"download", kItemDownload, "FM0001", true},
        {"R/W", 12, "FM0002", false},
        {"check table", 13, "FM0003", false},
        {"no serial number", kItemDownload, "", true},
        {"the same serial number twice", kItemModuleTest, "FM0004", true},
    };
    constexpr int kRuns = 3;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        in_.logFolder = dir.path();
        ExecutionLogName log = FindExecutionLog(dir.path(), "MPT_", Time(2026, 12, 14, 8, 0, 0));
        std::vector<std::string> reports;
        for (int run = 0; run < kRuns; ++run) {
            ErrorDetailBuffers().Keep(3, kind.code, module);
            in_.totalTestCount = static_cast<u32>(2 * (run + 1));
            std::vector<PortLogRecord> ports = {
                {0, ExecutionLogRecord("A", "W", kExecPass, {})},
                {3, ExecutionLogRecord(kind.sn, "W", kExecFail, {{kind.code, -1}}, kind.code)}};
            ports[1].record.nErrorCode = kind.code;
            const RunFilesResult r = WriteRunFiles(in_, log, ports);
            EXPECT_TRUE(r.lostFiles.empty());
            reports.insert(reports.end(), r.errorFiles.begin(), r.errorFiles.end());
        }
        // Every failed line names its report: the report's name carries the line's "No.".
        const std::string text = ReadFile(log.fileName);
        int failed = 0;
        for (size_t at = text.find("\r\n") + 2; at < text.size(); at = text.find("\r\n", at) + 2) {
            const std::string line = text.substr(at, text.find("\r\n", at) - at);
            if (line.find("\tFail\t") == std::string::npos) continue;
            ++failed;
            const std::string name =
                "Error_202612140905_04_" + std::string(kind.sn) + "_" + line.substr(0, 6) + ".txt";
            EXPECT_EQ(fs::exists(dir.path() / name), kind.report) << name;
        }
        EXPECT_EQ(failed, kRuns);
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir.path()))
            files += e.path().filename().string().starts_with("Error_");
        EXPECT_EQ(files, kind.report ? static_cast<size_t>(kRuns) : 0u);
        EXPECT_EQ(reports.size(), files);
    }
}

// Reports a killed run left without their lines: the next run's lines and reports are numbered
// past every report saved in the folder, so that no report names a row another drive's line takes.
// Files that are no report of this tool's making do not count. A folder that cannot be listed, or
// numbers past the last one, refuse: the lines and reports are named as lost, never numbered as if
// the folder were empty.
TEST_F(RunFilesTest, LinesAndReportsAreNumberedPastEveryReportSaved) {
    std::vector<u8> module(64 + 34, 0);
    module[0] = 1;
    module[34] = 16, module[35] = 1, module[36] = 2;
    const struct {
        const char* what;
        std::vector<std::string> files;  // in the folder before the run
        u32 total;                       // the yield counter once the run is counted
        int firstNumber;                 // of the run's two lines; 0: refused
    } cases[] = {
        {"nothing saved", {}, 2, 1},
        {"the counter ahead", {}, 12, 11},
        {"a report a kill kept from its line", {"Error_202612140905_04_FM9_000001.txt"}, 2, 2},
        {"three of a killed run, one with a step",
         {"Error_202612140905_02_A_000007.txt", "Error_202612140905_104_B_000008-2.txt",
          "Error_202612140905_03__000009.txt"},
         2,
         10},
        {"a log line and an older report",
         {"MPT_20261214_000.txt", "Error_202612140905_04_FM9_000003.txt"},
         2,
         21},
        {"no reports of this tool",
         {"Error_notes.txt", "Error_202612140905_04_FM9.txt",
          "Error_202612140905_04_FM9_000050.txt.tmp-abcdef", "Error_202612140905_04_FM9_000060.txt.bak",
          "Error_20261214_04_FM9_000070.txt"},
         2,
         1},
        {"a report at the last number", {"Error_202612140905_04_FM9_999999998.txt"}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        in_.logFolder = dir.path();
        for (const std::string& f : c.files)
            WriteFile(dir.path() / f, f.starts_with("MPT_")
                                          ? ExecutionLogHeader(in_.log) + "000020\t000001\tX\r\n"
                                          : "an earlier drive's report");
        ExecutionLogName log = FindExecutionLog(dir.path(), "MPT_", Time(2026, 12, 14, 8, 0, 0));
        ErrorDetailBuffers().Keep(3, kItemModuleTest, module);
        in_.totalTestCount = c.total;
        std::vector<PortLogRecord> ports = {{0, ExecutionLogRecord("A", "W", kExecPass, {})},
                                            {3, ExecutionLogRecord("FM9", "W", kExecFail, {{1, -1}}, 1)}};
        ports[1].record.nErrorCode = kItemModuleTest;
        std::string why;
        const std::optional<int> after = RunNumbersAfter(dir.path(), c.total, 2, why);
        const RunFilesResult r = WriteRunFiles(in_, log, ports);
        for (const std::string& f : c.files)
            if (!f.starts_with("MPT_")) EXPECT_EQ(ReadFile(dir.path() / f), "an earlier drive's report") << f;
        if (c.firstNumber == 0) {
            EXPECT_FALSE(after.has_value());
            EXPECT_NE(why.find("999999999"), std::string::npos) << why;
            EXPECT_EQ(r.logFileName, "");
            EXPECT_EQ(r.errorFiles, std::vector<std::string>{});
            EXPECT_EQ(r.lostFiles.size(), 2u);  // the log and the report
            EXPECT_NE(r.message.find("not written"), std::string::npos) << r.message;
            continue;
        }
        ASSERT_EQ(after, c.firstNumber - 1) << why;
        EXPECT_TRUE(r.lostFiles.empty());
        const std::string line = "\r\n" + StrFormat("%06d\t000004\t", c.firstNumber + 1);
        EXPECT_NE(ReadFile(log.fileName).find(line), std::string::npos) << ReadFile(log.fileName);
        EXPECT_EQ(
            r.errorFiles,
            (std::vector<std::string>{
                (dir.path() / StrFormat("Error_202612140905_04_FM9_%06d.txt", c.firstNumber + 1)).string()}));
    }
    // A folder gone (or one that cannot be listed) refuses, with why.
    std::string why;
    EXPECT_EQ(RunNumbersAfter(dir_->path() / "gone", 2, 2, why), std::nullopt);
    EXPECT_NE(why.find("cannot be listed"), std::string::npos) << why;
    in_.logFolder = dir_->path() / "gone";
    std::vector<PortLogRecord> ports = {{3, ExecutionLogRecord("FM9", "W", kExecFail, {{1, -1}}, 1)}};
    ports[0].record.nErrorCode = kItemModuleTest;
    ErrorDetailBuffers().Keep(3, kItemModuleTest, module);
    const RunFilesResult r = WriteRunFiles(in_, log_, ports);
    ASSERT_EQ(r.lostFiles.size(), 2u);
    EXPECT_NE(r.lostFiles[0].find("cannot be listed"), std::string::npos) << r.lostFiles[0];
}

TEST_F(RunFilesTest, DownloadRowsStopAtTheBlockEnd) {
    std::vector<u8> block(kErrorDetailBytes, 0xAB);
    block[0] = 0x99;                                                      // a kind without a heading
    const std::string text = ErrorReportText(10, block, 0, 16, nullptr);  // an 8 KB page
    EXPECT_EQ(text.find("ch "), std::string::npos);
    // 2,046 bytes after the two header bytes: 255 whole rows, the last at offset 0x7F0.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 255);
    EXPECT_NE(text.find("07F0 : AB"), std::string::npos);
    EXPECT_EQ(text.find("07F8"), std::string::npos);
}

// A download that did not end (its port was stopped in it) did not fail: it reads "----", and its
// serial number is not handed out again (it may have reached the drive); a stopped port's line says
// "Stopped" with no error code. A failed download gives its number back only when it left the drive
// no copy carrying it.
TEST_F(RunFilesTest, PortStoppedDuringTheDownloadAndReuseCollection) {
    in_.snErrReuse = true;
    auto ports = TwoPorts();
    ports[0].record.nItemResult[10] = kItemRunning;  // port 2 was stopped in the download
    ports[0].record.nExecuteStatus = kExecStopped;
    ports[0].record.nErrorCode = ports[0].record.nLogErrorCode = 0;
    ports[0].record.bSerialReusable = 1;
    ports[1].record.nItemResult[10] = kItemFail;  // port 0 failed its download
    std::strcpy(ports[1].record.sSN, "A\t0");
    auto carried = ports;
    EXPECT_TRUE(WriteRunFiles(in_, log_, carried).failedDownloadSns.empty());
    ports[1].record.bSerialReusable = 1;
    RunFilesResult r = WriteRunFiles(in_, log_, ports);
    EXPECT_EQ(r.failedDownloadSns, (std::vector<std::string>{"A?0"}));
    const std::string log = ReadFile(r.logFileName);
    EXPECT_NE(log.find("\tB2\tW2\tPass\tPass\t----\t----\t----\tStopped\t\t"), std::string::npos) << log;
}

// The numbers a port was given and did not write are named in a file of the log folder that is
// always kept (the debug log only with DBG=1), one line per port, appended run after run; the
// execution log's line names no number its drive did not receive.
TEST_F(RunFilesTest, NumbersGivenAndNotWrittenAreKeptInTheirOwnFile) {
    const fs::path file = dir_->path() / kNumbersNotWrittenFile;
    auto ports = TwoPorts();
    for (const PortLogRecord& p : ports) ResetPortRun(p.port);
    EXPECT_EQ(WriteRunFiles(in_, log_, ports).message, "");
    EXPECT_FALSE(fs::exists(file));  // nothing was taken back
    PortRun(2).numbersNotWritten = "serial number QV_\t1 was given to this drive and not written";
    ports = TwoPorts();
    EXPECT_EQ(WriteRunFiles(in_, log_, ports).message, "");
    in_.startTimeText = "2026/12/14 10:00:00\t";
    ports = TwoPorts();
    EXPECT_EQ(WriteRunFiles(in_, log_, ports).message, "");
    EXPECT_EQ(
        ReadFile(file.string()),
        "2026/12/14 09:00:00\tPort(3)\tserial number QV_?1 was given to this drive and not written\r\n"
        "2026/12/14 10:00:00\tPort(3)\tserial number QV_?1 was given to this drive and not written\r\n");
    ResetPortRun(2);
}

TEST(RunIdentity, TextsAndFields) {
    const RunIdentity id = MakeRunIdentity(Time(2026, 1, 5, 7, 8, 9), "100203", false);
    EXPECT_EQ(id.mptVer, "D.T.00.010f");
    EXPECT_EQ(id.gdpVer, "1.00.203");
    EXPECT_EQ(id.mptTime, "2026/01/05 07:08");
    EXPECT_EQ(id.startTimeText, "2026/01/05 07:08:09\t");
    EXPECT_EQ(MakeRunIdentity(Time(2026, 1, 5, 7, 8, 9), "100203", true).mptVer, "A.0.02");
    ApplyRunIdentity(id);
    // The 16-character time fills its 16-byte field whole.
    EXPECT_EQ(std::string(AP_OtSet.RunTime, 16), "2026/01/05 07:08");
    EXPECT_STREQ(AP_OtSet.ToolVersion, "D.T.00.010f");
    EXPECT_STREQ(AP_OtSet.GdpVersion, "1.00.203");
}

TEST(RunIdentity, ElapsedTimeTexts) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "0 Sec"},
        {5, "5 Sec"},
        {120, "2 Min "},
        {3600, "1 Hour "},
        {3725, "1 Hour 2 Min 5 Sec"},
        {90061, "25 Hour 1 Min 1 Sec"},
        {-3, "0 Sec"},
    };
    for (const auto& c : cases) EXPECT_EQ(ElapsedTimeText(c.seconds), c.text) << c.seconds;
}

}  // namespace
