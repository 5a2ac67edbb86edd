// The sorting status poll: the status table, the factory-bad-block list lines, safe names, and
// polls of simulated drives whose sorting firmware is still running, finished or stuck.
#include "KQLib/results/SortStatusPoll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/SectionSetting.h"
#include "KQLib/records/SortStatusTable.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/results/ResultPages.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/MptSortList.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/transport/DeviceAccess.h"
#include "SimTestSupport.h"
#include "SortStepRun.h"
#include "TestSupport.h"
#include "WriteFaults.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimSortResults.h"
#include "drivesim/Station.h"
#include "platform/StopToken.h"

namespace {

using namespace results;

TEST(SortStatusTable, OneMeaningPerByte) {
    struct Case {
        u8 status;
        SortPhase phase;
        i32 state, sortStatus;
    };
    const Case cases[] = {
        {0, SortPhase::Running, 3, 0},  {1, SortPhase::Running, 3, 1},    {2, SortPhase::Fail, 4, 2},
        {3, SortPhase::NoResult, 4, 2}, {4, SortPhase::Pass, 4, 4},       {5, SortPhase::Pass, 4, 5},
        {6, SortPhase::Pass, 4, 6},     {7, SortPhase::NoResult, 4, 2},   {8, SortPhase::Pass, 4, 8},
        {9, SortPhase::NoResult, 4, 2}, {255, SortPhase::NoResult, 4, 2},
    };
    for (const Case& c : cases) {
        const SortStatusMeaning m = MeaningOfSortStatus(c.status);
        EXPECT_EQ(m.phase, c.phase) << int(c.status);
        EXPECT_EQ(m.executeStatus, c.state) << int(c.status);
        EXPECT_EQ(m.linkState, c.state) << int(c.status);
        EXPECT_EQ(m.sortStatus, c.sortStatus) << int(c.status);
        // The row shows what the poll decided.
        if (c.phase == SortPhase::Pass) {
            EXPECT_TRUE(SortStatusShowsPass(m.sortStatus)) << int(c.status);
        }
        if (c.phase == SortPhase::Fail || c.phase == SortPhase::NoResult) {
            EXPECT_TRUE(SortStatusShowsFail(m.sortStatus)) << int(c.status);
        }
    }
}

TEST(SortStatusTable, FactoryListLines) {
    struct Case {
        const char* what;
        u8 planes, channel, bank, lun, luns;
        size_t regionBytes, byteAt;
        u8 value;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"4 planes, 0x21",
         4,
         1,
         0,
         0,
         1,
         784,
         3,
         0x21,
         {"Bank:0 Ch:1 LUN:0\tunit:0x0006  block:0x0018\r\n",
          "Bank:0 Ch:1 LUN:0\tunit:0x0007  block:0x001d\r\n"}},
        {"2 planes, 0xFF",
         2,
         0,
         0,
         0,
         1,
         784,
         0,
         0xFF,
         {"Bank:0 Ch:0 LUN:0\tunit:0x0000  block:0x0000,0x0001\r\n",
          "Bank:0 Ch:0 LUN:0\tunit:0x0001  block:0x0002,0x0003\r\n",
          "Bank:0 Ch:0 LUN:0\tunit:0x0002  block:0x0004,0x0005\r\n",
          "Bank:0 Ch:0 LUN:0\tunit:0x0003  block:0x0006,0x0007\r\n"}},
        {"1 plane",
         1,
         2,
         1,
         1,
         2,
         784,
         0,
         0x05,
         {"Bank:1 Ch:2 LUN:1\tunit:0x0000  block:0x0000\r\n",
          "Bank:1 Ch:2 LUN:1\tunit:0x0002  block:0x0002\r\n"}},
        {"4 blocks of a unit",
         4,
         0,
         0,
         0,
         1,
         784,
         0,
         0xF0,
         {"Bank:0 Ch:0 LUN:0\tunit:0x0001  block:0x0004,0x0005,0x0006,0x0007\r\n"}},
    };
    for (const Case& c : cases) {
        std::vector<u8> area(131072, 0);
        const size_t index = size_t{c.bank} * c.luns + c.lun;
        area[(16 * c.channel + index) * c.regionBytes + c.byteAt] = c.value;
        EXPECT_EQ(FactoryListLines(area, c.channel, c.bank, c.lun, c.luns, c.regionBytes, c.planes), c.lines)
            << c.what;
    }
}

TEST(SortStatusTable, SafeNames) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"SN12345", "SN12345"}, {"../../etc", ".._.._etc"}, {"a/b\\c:d", "a_b_c_d"}, {"", "_"}, {".", "_"},
        {"..", "__"},           {"SN 1", "SN_1"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeNamePart(c.in), c.out) << c.in;
    EXPECT_EQ(SafeNamePart(std::string(100, 'x')).size(), 48u);
    EXPECT_EQ(SafeIniKey("sim:port[1]=x;\r\n"), "sim:port_1__x___");
}

// Five SATA ports with drives in their sorting firmware.
class SortPollStation : public testsupport::SettingsTest {
protected:
    static constexpr int kPorts = 5;

    void SetUp() override {
        SettingsTest::SetUp();
        for (u16& t : AP_INIState.PortCmdTimeOut) t = 10;
    }
    void TearDown() override {
        for (int p = 0; p < kPorts; ++p) {
            SetPortDevicePath(static_cast<u8>(p), nullptr);
            AP_Instance[p] = {};
            WritePortRecord(static_cast<u8>(p), [](_PortDevInfo& r) { r = {}; });
        }
        station_.reset();
        SettingsTest::TearDown();
    }
    // drives: the statements after each "drive" line; bridge: the ports' USB bridge ("ZB10"), or
    // none (SATA).
    std::vector<u8> MakeStation(const std::vector<std::string>& drives, const std::string& bridge = "") {
        std::string text = "seed 5\nnand channels=2 ces=2 luns=1 blocks=256 pages=64 pagekb=16 planes=2\n";
        for (size_t p = 0; p < drives.size(); ++p)
            text += (bridge.empty() ? "port sata" : "port usb token=" + bridge) + "\ndrive serial=S" +
                    std::to_string(p) + " mode=rdt vendorlock=0\n" + drives[p] + "\n";
        std::string error;
        station_ = drivesim::Station::FromDescription(text, &error, "sortpoll:");
        EXPECT_TRUE(station_) << error;
        std::vector<u8> ports;
        if (!station_) return ports;
        for (size_t p = 0; p < drives.size(); ++p) {
            const u8 port = static_cast<u8>(p);
            paths_[p] = station_->DevicePath(static_cast<int>(p));
            SetPortDevicePath(port, paths_[p].c_str());
            // Behind ZB10 the tool speaks the bridge's USB command path.
            AP_Instance[p].bUsbBridge = bridge == "ZB10" ? 1 : 0;
            // As the run's sorting-link step leaves a port that passed (whatever earlier tests left).
            WritePortRecord(port, [&](_PortDevInfo& r) {
                r = {};
                r.nPortChipConnect = 1;
                r.nExecuteStatus = kExecPass;
                std::snprintf(r.DevicePath, sizeof r.DevicePath, "%s", paths_[p].c_str());
                std::snprintf(r.sSN, sizeof r.sSN, "SN/%zu", p);
                r.nSortLinkState = kSortStateRunning;
                r.nSortStatus = 1;
            });
            ports.push_back(port);
        }
        return ports;
    }
    SortPollSettings Settings() const {
        SortPollSettings s;
        s.autoSorting = true;
        s.writeResultIni = true;
        s.dumpDebugFiles = true;
        s.channels = 2;
        s.banks = 2;
        s.luns = 1;
        s.planes = 2;
        s.pageBytes = 16384;
        s.maxBusyPolls = 3;
        s.folder = dir_->path();
        return s;
    }
    // A SORT-Link run's steps on the port, through the run's own path.
    static void RunSortLinkSteps(u8 port) {
        PortStopRequest stop;
        testsupport::RunSortStep(port, kItemSortLink, DriveMptProcedures(), stop);
    }
    static std::string ReadText(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::unique_ptr<drivesim::Station> station_;
    std::string paths_[kPorts];
};

// Each write of a poll that reports two finished drives failed in turn, as a full disk fails it:
// the drives' states are the same, every file written is whole (as a poll without a failure writes
// it), and the lost one is logged.
TEST_F(SortPollStation, ALostWriteLeavesNoCutFileAndIsLogged) {
    const std::vector<std::string> drives = {"sortrun status=8\nsortdie ch=1 bank=0 block=12 bad=3:1",
                                             "sortrun status=2"};
    SortPollSettings s = Settings();
    s.folder = dir_->path() / "sort";
    auto poll = [&] {
        std::filesystem::remove_all(s.folder);
        std::filesystem::create_directories(s.folder);
        station_.reset();  // one station of that name at a time
        const std::vector<u8> ports = MakeStation(drives);
        SortStatusPoll fresh;
        return fresh.Poll(s, ports);
    };
    SortPollOutcome whole;
    const int writes = testsupport::WritesOf([&] { whole = poll(); });
    const auto wholeFiles = testsupport::FilesUnder(s.folder);
    ASSERT_GT(writes, 10);  // the pages, the gathered area, the lists and sort_result.ini
    ASSERT_EQ(static_cast<int>(wholeFiles.size()), writes);
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        testsupport::LogCapture log;
        std::string failed;
        SortPollOutcome out;
        {
            const testsupport::FailNthWrite fail(n);
            out = poll();
            failed = fail.Failed();
        }
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(out.resultText, whole.resultText);
        EXPECT_EQ(out.reportedNow, whole.reportedNow);
        for (u8 p = 0; p < 2; ++p) EXPECT_EQ(PortRecordSnapshot(p).nSortStatus, p == 0 ? 8 : 2);
        const std::string name = std::filesystem::path(failed).filename().string();
        if (name == "sort_result.ini")
            EXPECT_FALSE(out.iniWritten);
        else
            EXPECT_TRUE(log.contains(failed + " cannot be written")) << log.text();
        auto files = testsupport::FilesUnder(s.folder);
        EXPECT_EQ(files.count(name), 0u);
        auto want = wholeFiles;
        want.erase(name);
        EXPECT_EQ(files, want);
    }
}

TEST_F(SortPollStation, StatesReportsAndResultFile) {
    const std::vector<u8> ports =
        MakeStation({"sortrun status=1", "sortrun status=8\nsortdie ch=0 bank=0 block=40 bad=9:1",
                     "sortrun status=2", "sortrun status=7", "sortrun busy=1"});
    ASSERT_EQ(ports.size(), 5u);
    SortStatusPoll poll;
    const SortPollOutcome first = poll.Poll(Settings(), ports);
    struct Want {
        i32 exec, link, sort;
    };
    const Want want[] = {{3, 3, 1}, {4, 4, 8}, {4, 4, 2}, {4, 4, 2}, {kExecPass, 3, 1}};
    for (int p = 0; p < 5; ++p) {
        const _PortDevInfo r = PortRecordSnapshot(static_cast<u8>(p));
        EXPECT_EQ(r.nExecuteStatus, want[p].exec) << p;
        EXPECT_EQ(r.nSortLinkState, want[p].link) << p;
        EXPECT_EQ(r.nSortStatus, want[p].sort) << p;
    }
    EXPECT_TRUE(first.anyRunning);
    EXPECT_FALSE(first.iniWritten) << "written only when no drive is still sorting";
    // Status 7 finished without a sorting result: a failed drive's line, without a report.
    EXPECT_EQ(first.resultText, (std::vector<std::string>{"[Result]", paths_[1] + "=Pass",
                                                          paths_[2] + "=Fail", paths_[3] + "=Fail"}));
    EXPECT_EQ(first.reportedNow, (std::vector<u8>{1, 2}));
    // The report files carry the port and a safe serial number.
    const std::filesystem::path dir = dir_->path();
    EXPECT_TRUE(std::filesystem::exists(dir / "Port02_SN_1_CheckSORT_Page0.raw"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Port03_SN_2_CheckSORT_AllFBB.raw"));
    // The lists hold the NAND's factory-bad blocks as the drive's bitmap gives them.
    const std::string list = ReadText(dir / "Port02_SN_1_F_Bk0(0)Ch0.ms0");
    EXPECT_TRUE(list.empty() || list.compare(0, 17, "Bank:0 Ch:0 LUN:0") == 0) << list;

    // The still-running drives finish; the busy one is taken off its port.
    WritePortRecord(4, [](_PortDevInfo& r) { r.nPortChipConnect = 0; });
    const std::vector<u8> rest = {0, 1, 2, 3, 4};
    poll.Poll(Settings(), rest);  // port 1 still running
    const SortPollOutcome again = poll.Poll(Settings(), rest);
    EXPECT_TRUE(again.reportedNow.empty()) << "a finished drive is reported once";
    EXPECT_TRUE(again.anyRunning);  // port 1's drive keeps status 1
}

// SORT-Link: the run's link step meets the sorting program at each status 0-255, then the poll
// reports. A drive seen finished at the link step (4, 5, 6, 8 pass; 2 fail) passes the step and has
// its row and its line; one finished without a sorting result (3, 7, 9-255), or still starting
// after the step's retries (0), fails the step and has a "=Fail" line; one running (1) keeps the
// poll going. "sort_result.ini" is written exactly when every port has its line.
TEST_F(SortPollStation, EveryStatusAtTheLinkStepEndsWithItsRowAndLine) {
    for (int status = 0; status <= 255; ++status) {
        SCOPED_TRACE(status);
        station_.reset();
        const std::vector<u8> ports = MakeStation({"sortrun status=" + std::to_string(status)});
        ASSERT_EQ(ports.size(), 1u);
        const u8 port = ports[0];
        BeginPortRun(port);
        WritePortRecord(port, [](_PortDevInfo& r) {
            r.nSortLinkState = 0;
            r.nSortStatus = 0;
        });
        RunSortLinkSteps(port);
        const SortPhase phase = MeaningOfSortStatus(static_cast<u8>(status)).phase;
        const bool finished = phase == SortPhase::Pass || phase == SortPhase::Fail;
        EXPECT_EQ(PortRecordSnapshot(port).nExecuteStatus, finished || status == 1 ? kExecPass : kExecFail);

        SortStatusPoll poll;
        const SortPollOutcome out = poll.Poll(Settings(), ports);
        const _PortDevInfo r = PortRecordSnapshot(port);
        if (status == 1) {
            EXPECT_TRUE(out.anyRunning);
            EXPECT_FALSE(out.iniWritten);
            EXPECT_EQ(out.resultText, std::vector<std::string>{"[Result]"});
            EXPECT_EQ(r.nSortLinkState, kSortStateRunning);
            continue;
        }
        const bool pass = phase == SortPhase::Pass;
        EXPECT_FALSE(out.anyRunning);
        EXPECT_TRUE(out.iniWritten);
        EXPECT_EQ(out.resultText,
                  (std::vector<std::string>{"[Result]", paths_[0] + (pass ? "=Pass" : "=Fail")}));
        EXPECT_EQ(ReadText(dir_->path() / "sort_result.ini"),
                  "[Result]\r\n" + paths_[0] + (pass ? "=Pass" : "=Fail") + "\r\n");
        if (finished) {
            // The row: the poll's verdict of a finished drive.
            EXPECT_EQ(r.nExecuteStatus, kExecSortFinished);
            EXPECT_EQ(SortStatusShowsPass(r.nSortStatus), pass);
            EXPECT_EQ(SortStatusShowsFail(r.nSortStatus), !pass);
        } else {
            EXPECT_EQ(r.nExecuteStatus, kExecFail) << "the run's failure stays on the row";
        }
    }
}

// SORT-Link: a drive seen running at the link step whose sorting program then finishes as the
// poll reads it. A program that ends "finished, fail" (2) or without a sorting result (3, 7, 9,
// 255) fails the run's record as the link step does for the same statuses, so that no reader of its
// result blocks passes the drive the result file names "Fail"; one that passes (4, 8) does not.
TEST_F(SortPollStation, AProgramThatEndsWithoutPassingFailsTheRunsRecord) {
    for (const u8 status : {2, 3, 7, 9, 255, 4, 8}) {
        SCOPED_TRACE(int{status});
        station_.reset();
        const std::vector<u8> ports = MakeStation({"sortrun status=1"});
        ASSERT_EQ(ports.size(), 1u);
        const u8 port = ports[0];
        BeginPortRun(port);
        BeginSortRunRecord(port);
        RunSortLinkSteps(port);
        ASSERT_EQ(PortRecordSnapshot(port).nSortLinkState, kSortStateRunning);
        ASSERT_EQ(SortRunResultFlags(port), 0);

        drivesim::Dies(*station_->Port(0).Drive()).sortStatus = status;
        SortStatusPoll poll;
        const SortPollOutcome out = poll.Poll(Settings(), ports);
        const bool pass = MeaningOfSortStatus(status).phase == SortPhase::Pass;
        ASSERT_EQ(out.resultText.size(), 2u);
        EXPECT_EQ(out.resultText[1], paths_[0] + (pass ? "=Pass" : "=Fail"));
        EXPECT_EQ(SortRunResultFlags(port), pass ? 0 : kSortFlagNotFinished);
        ForgetSortRunRecord(port);
    }
}

// SORT, "Check RDT FW" or the SORT-Link step, stopped by the operator while the step waits on
// the sorting program (starting: 0; running: 1 at "Check RDT FW"), or before the jump starts it;
// the program then ends with each status. A stop is no fault: the port's steps end stopped. But a
// run stopped once its program ran has no verdict of its own: whatever the program ends with, the
// run's record passes the drive nowhere, and the poll (once a scan sees the program finished) files
// it "Fail"; a run stopped before the jump left no result at all.
TEST_F(SortPollStation, ARunStoppedWhileItsProgramMayRunIsNeverPassed) {
    struct Step {
        const char* name;
        int item;
    };
    const Step steps[] = {{"Check RDT FW", kItemCheckRdtFw}, {"SORT-Link", kItemSortLink}};
    enum class Stop { BeforeTheJump, WhileStarting, WhileRunning };
    for (const Step& step : steps)
        for (const Stop stopAt : {Stop::BeforeTheJump, Stop::WhileStarting, Stop::WhileRunning})
            for (const u8 status : {2, 3, 4, 5, 6, 7, 8}) {
                // The link step does not wait on a running program: it hands it to the poll.
                if (stopAt == Stop::WhileRunning && step.item == kItemSortLink) continue;
                SCOPED_TRACE(StrFormat("%s, stop %d, then status %d", step.name, static_cast<int>(stopAt),
                                       int{status}));
                station_.reset();
                const std::vector<u8> ports = MakeStation({"sortrun status=1"});
                ASSERT_EQ(ports.size(), 1u);
                const u8 port = ports[0];
                drivesim::DieModel& dies = drivesim::Dies(*station_->Port(0).Drive());
                dies.sortStatus = stopAt == Stop::WhileRunning ? 1 : 0;
                BeginPortRun(port);
                BeginSortRunRecord(port);
                PortStopRequest stop;
                MptProcedures procs = DriveMptProcedures();
                procs.noteEarlierResults = [](u8 p) { return NoteRunStartResultBlocks(p); };
                procs.jumpToSorting = [&, jump = procs.jumpToSorting](u8 p, std::span<u8> b) {
                    if (stopAt != Stop::BeforeTheJump) return jump(p, b);
                    stop.Request(StopReason::Operator);
                    return false;
                };
                procs.sortStatus = [&, read = procs.sortStatus](u8 p, std::span<u8> b) {
                    const bool read_ = read(p, b);
                    stop.Request(StopReason::Operator);
                    dies.sortStatus = status;  // the program goes on to its end
                    return read_;
                };
                testsupport::RunSortStep(port, step.item, procs, stop);
                EXPECT_EQ(PortRecordSnapshot(port).nExecuteStatus, kExecStopped);
                const std::optional<SortRunRecord> record = PortSortRunRecord(port);
                ASSERT_TRUE(record);
                EXPECT_FALSE(record->failed);
                if (stopAt == Stop::BeforeTheJump) {
                    EXPECT_TRUE(SortRunLeftNoResult(port));
                    EXPECT_EQ(SortRunResultFlags(port), 0);
                    ForgetSortRunRecord(port);
                    continue;
                }
                EXPECT_TRUE(record->stopped);
                EXPECT_EQ(SortRunResultFlags(port), kSortFlagNotFinished);
                // A scan sees the program finished; the poll reads it.
                const SortStatusMeaning seen = SortRunStatusMeaning(port, status);
                EXPECT_NE(seen.phase, SortPhase::Pass);
                WritePortRecord(port, [&seen](_PortDevInfo& r) {
                    r.nExecuteStatus = seen.executeStatus;
                    r.nSortLinkState = seen.linkState;
                    r.nSortStatus = seen.sortStatus;
                });
                SortStatusPoll poll;
                const SortPollOutcome out = poll.Poll(Settings(), ports);
                EXPECT_EQ(out.resultText, (std::vector<std::string>{"[Result]", paths_[0] + "=Fail"}));
                EXPECT_FALSE(SortStatusShowsPass(PortRecordSnapshot(port).nSortStatus));
                ForgetSortRunRecord(port);
            }
}

TEST_F(SortPollStation, ResultFileWhenNothingRuns) {
    const std::vector<u8> ports = MakeStation({"sortrun status=4", "sortrun status=2"});
    ASSERT_EQ(ports.size(), 2u);
    SortStatusPoll poll;
    const SortPollOutcome o = poll.Poll(Settings(), ports);
    EXPECT_FALSE(o.anyRunning);
    ASSERT_TRUE(o.iniWritten) << o.iniError;
    EXPECT_EQ(ReadText(dir_->path() / "sort_result.ini"),
              "[Result]\r\n" + paths_[0] + "=Pass\r\n" + paths_[1] + "=Fail\r\n");
    // Without AutoSorting: no report, the file holds "[Result]" alone.
    SortPollSettings s = Settings();
    s.autoSorting = false;
    SortStatusPoll plain;
    ASSERT_TRUE(plain.Poll(s, ports).iniWritten);
    EXPECT_EQ(ReadText(dir_->path() / "sort_result.ini"), "[Result]\r\n");
}

// A poll stopped before it read every port (Stop, closing the window) leaves "sort_result.ini" as
// it was: never written with the lines of the ports read so far.
TEST_F(SortPollStation, AStoppedPollWritesNoResultFile) {
    const std::vector<u8> ports = MakeStation({"sortrun status=4", "sortrun status=2"});
    ASSERT_EQ(ports.size(), 2u);
    std::stop_source stop;
    stop.request_stop();
    platform::ScopedStopToken token(stop.get_token());
    SortStatusPoll poll;
    const SortPollOutcome o = poll.Poll(Settings(), ports);
    EXPECT_TRUE(o.stopped);
    EXPECT_FALSE(o.iniWritten);
    EXPECT_TRUE(o.iniError.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_->path() / "sort_result.ini"));
}

// Every bridge family x the program the drive is in now x what the port's record says of it: only
// a drive seen running its sorting program is read as a sorting result; a port whose run failed
// keeps its failure in the record and in the result; a drive that did not say what it runs (no
// answer to the mode check, or a sorting drive whose status read was refused once) keeps its
// states (and a running one keeps the poll going).
TEST_F(SortPollStation, OnlyADriveSeenInItsSortingProgramGivesAResult) {
    const char* const families[] = {"SATA", "ZB01", "ZB14", "ZB13", "ZB10"};
    struct Program {
        const char* name;
        const char* mode;  // the drive's mode= ("" : a sorting drive that does not answer the mode check)
        bool statusRefusedOnce = false;
    };
    const Program programs[] = {
        {"system", "system"}, {"loader", "loader"}, {"diagnostic", "diagnostic"},
        {"sorting", "rdt"},   {"unknown", ""},      {"sorting, its status read refused once", "rdt", true}};
    enum class Before { LinkRunning, RunFailed, Idle };
    for (const char* family : families)
        for (const Program& program : programs)
            for (Before before : {Before::LinkRunning, Before::RunFailed, Before::Idle}) {
                SCOPED_TRACE(std::string(family) + ", " + program.name + ", record " +
                             std::to_string(static_cast<int>(before)));
                const bool sata = std::string(family) == "SATA";
                const bool usbPath = std::string(family) == "ZB10";
                const bool unknown = *program.mode == '\0' || program.statusRefusedOnce;
                std::string text =
                    "seed 5\nnand channels=2 ces=2 luns=1 blocks=256 pages=64 pagekb=16 planes=2\n";
                text += sata ? "port sata\n" : "port usb token=" + std::string(family) + "\n";
                text += "drive serial=S0 vendorlock=0 mode=" + std::string(unknown ? "rdt" : program.mode) +
                        "\nsortrun status=4\n";
                std::string error;
                station_ = drivesim::Station::FromDescription(text, &error, "sortpoll:");
                ASSERT_TRUE(station_) << error;
                if (program.statusRefusedOnce)
                    station_->Port(0).InjectFault({drivesim::FaultKind::CheckCondition,
                                                   drivesim::CommandMatch::Vendor(vc_op::kRdtGetSortStatus),
                                                   0, 1});
                else if (unknown)
                    station_->Port(0).InjectFault(
                        {drivesim::FaultKind::CheckCondition,
                         usbPath ? drivesim::CommandMatch::Scsi(0x12) : drivesim::CommandMatch::Ata(0xEC), 0,
                         -1});
                paths_[0] = station_->DevicePath(0);
                SetPortDevicePath(0, paths_[0].c_str());
                AP_Instance[0].bUsbBridge = usbPath ? 1 : 0;
                WritePortRecord(0, [&](_PortDevInfo& r) {
                    r = {};
                    r.nPortChipConnect = 1;
                    std::snprintf(r.DevicePath, sizeof r.DevicePath, "%s", paths_[0].c_str());
                    if (before == Before::LinkRunning) {
                        r.nExecuteStatus = kExecPass;
                        r.nSortLinkState = kSortStateRunning;
                        r.nSortStatus = 1;
                    } else if (before == Before::RunFailed) {
                        r.nExecuteStatus = kExecFail;
                        r.nLogErrorCode = 4;
                    }
                });
                const _PortDevInfo was = PortRecordSnapshot(0);
                SortStatusPoll poll;
                const std::vector<u8> ports = {0};
                const SortPollOutcome o = poll.Poll(Settings(), ports);
                const _PortDevInfo r = PortRecordSnapshot(0);
                std::vector<std::string> lines = {"[Result]"};
                if (before == Before::RunFailed) {
                    // The failure stays; the file says so.
                    EXPECT_EQ(r.nExecuteStatus, kExecFail);
                    EXPECT_EQ(r.nLogErrorCode, 4);
                    lines.push_back(paths_[0] + "=Fail");
                    EXPECT_FALSE(o.anyRunning);
                } else if (before == Before::Idle) {
                    // Never seen in its sorting program: not read, whatever it answers.
                    EXPECT_EQ(std::memcmp(&r, &was, sizeof r), 0);
                    EXPECT_FALSE(o.anyRunning);
                } else if (unknown) {
                    EXPECT_EQ(r.nExecuteStatus, was.nExecuteStatus);
                    EXPECT_EQ(r.nSortLinkState, kSortStateRunning);
                    EXPECT_EQ(r.nSortStatus, 1);
                    EXPECT_TRUE(o.anyRunning) << "unknown is no verdict: the poll goes on";
                } else if (std::string(program.mode) == "rdt") {
                    EXPECT_EQ(r.nExecuteStatus, kSortStateFinished);
                    EXPECT_EQ(r.nSortStatus, 4);
                    lines.push_back(paths_[0] + "=Pass");
                    EXPECT_FALSE(o.anyRunning);
                } else {
                    // It left its sorting program: finished, without a sorting result, a failed
                    // drive's line.
                    lines.push_back(paths_[0] + "=Fail");
                    EXPECT_EQ(r.nSortLinkState, kSortStateFinished);
                    EXPECT_EQ(r.nSortStatus, kSortStatusNoResult);
                    EXPECT_FALSE(SortStatusShowsPass(r.nSortStatus));
                    EXPECT_FALSE(o.anyRunning);
                }
                EXPECT_EQ(o.resultText, lines);
                if (!o.anyRunning) {
                    EXPECT_EQ(ReadText(dir_->path() / "sort_result.ini"), [&] {
                        std::string t;
                        for (const std::string& l : lines) t += l + "\r\n";
                        return t;
                    }());
                }
                station_.reset();
            }
}

// A drive the poll has read finished keeps its verdict when a later poll, while another drive still
// sorts, finds it in another program (restarted once its program ended): its line and row stay as
// they were, never turned into those of a drive that finished without a sorting result.
TEST_F(SortPollStation, AFinishedDriveKeepsItsVerdictAfterItLeavesItsSortingProgram) {
    for (const u8 status : {4, 2}) {
        SCOPED_TRACE(int{status});
        station_.reset();
        const std::vector<u8> ports =
            MakeStation({"sortrun status=" + std::to_string(status), "sortrun status=1"});
        ASSERT_EQ(ports.size(), 2u);
        SortStatusPoll poll;
        const SortPollOutcome first = poll.Poll(Settings(), ports);
        const std::string line = paths_[0] + (status == 4 ? "=Pass" : "=Fail");
        ASSERT_EQ(first.resultText, (std::vector<std::string>{"[Result]", line}));
        const _PortDevInfo was = PortRecordSnapshot(0);
        station_->Port(0).Drive()->SetMode(drivesim::ControllerMode::SystemFirmware);
        drivesim::Dies(*station_->Port(1).Drive()).sortStatus = 4;
        const SortPollOutcome second = poll.Poll(Settings(), ports);
        EXPECT_EQ(second.resultText, (std::vector<std::string>{"[Result]", line, paths_[1] + "=Pass"}));
        EXPECT_EQ(ReadText(dir_->path() / "sort_result.ini"),
                  "[Result]\r\n" + line + "\r\n" + paths_[1] + "=Pass\r\n");
        const _PortDevInfo r = PortRecordSnapshot(0);
        EXPECT_EQ(r.nSortLinkState, was.nSortLinkState);
        EXPECT_EQ(r.nSortStatus, was.nSortStatus);
        EXPECT_EQ(r.nExecuteStatus, was.nExecuteStatus);
    }
}

// SORT-Link: drives swapped on the ports while the poll waits (no scan between). A drive that names
// itself otherwise than the port's run's drive gives no verdict of the run, whatever its sorting
// program reports: the port's line and row stay as the run's drive left them (a running one keeps
// the poll going, one read finished keeps its line), and the run's record is not failed by it. The
// run's drive put back gives its own verdict again.
TEST_F(SortPollStation, ADriveSwappedOnThePortGivesNoVerdictOfTheRun) {
    enum class Swap { AnotherDrive, TwoDrivesExchanged, TheRunsDriveBack, AfterItsVerdict };
    const std::pair<const char*, Swap> cases[] = {
        {"another drive on the port", Swap::AnotherDrive},
        {"the two ports' drives exchanged", Swap::TwoDrivesExchanged},
        {"the run's drive put back", Swap::TheRunsDriveBack},
        {"another drive after the run's drive was read finished", Swap::AfterItsVerdict},
    };
    for (const auto& [what, swap] : cases)
        for (const u8 status : {4, 2, 1}) {
            SCOPED_TRACE(StrFormat("%s, the drive now reports %d", what, status));
            station_.reset();
            const std::vector<u8> ports = MakeStation({"sortrun status=1", "sortrun status=1"});
            ASSERT_EQ(ports.size(), 2u);
            for (const u8 port : ports) {
                BeginPortRun(port);
                BeginSortRunRecord(port);
                RunSortLinkSteps(port);
                ASSERT_EQ(PortRecordSnapshot(port).nSortLinkState, kSortStateRunning);
            }
            SortStatusPoll poll;
            std::vector<std::string> kept = {"[Result]"};
            if (swap == Swap::AfterItsVerdict) {
                drivesim::Dies(*station_->Port(0).Drive()).sortStatus = 8;
                drivesim::Dies(*station_->Port(1).Drive()).sortStatus = 8;
                ASSERT_EQ(poll.Poll(Settings(), ports).resultText,
                          (std::vector<std::string>{"[Result]", paths_[0] + "=Pass", paths_[1] + "=Pass"}));
                kept = {"[Result]", paths_[0] + "=Pass", paths_[1] + "=Pass"};
            }
            const _PortDevInfo was = PortRecordSnapshot(0);
            for (const u8 port : ports) {
                drivesim::DriveConfig config;
                config.mode = drivesim::ControllerMode::Rdt;
                config.vendorLock = false;
                const bool exchanged = swap == Swap::TwoDrivesExchanged;
                config.serial = swap == Swap::TheRunsDriveBack ? "S" + std::to_string(port)
                                : exchanged                    ? "S" + std::to_string(1 - port)
                                                               : "OTHER" + std::to_string(port);
                auto drive = station_->PutDrive(port, config);
                drivesim::Dies(*drive).sortStatus = status;
            }
            const SortPollOutcome out = poll.Poll(Settings(), ports);
            if (swap == Swap::TheRunsDriveBack) {
                if (status == 1) {
                    EXPECT_TRUE(out.anyRunning);
                    continue;
                }
                const std::string verdict = status == 4 ? "=Pass" : "=Fail";
                EXPECT_EQ(out.resultText,
                          (std::vector<std::string>{"[Result]", paths_[0] + verdict, paths_[1] + verdict}));
                EXPECT_EQ(SortRunResultFlags(0), status == 4 ? 0 : kSortFlagNotFinished);
                continue;
            }
            EXPECT_EQ(out.resultText, kept);
            EXPECT_EQ(out.anyRunning, swap != Swap::AfterItsVerdict);
            EXPECT_EQ(out.iniWritten, swap == Swap::AfterItsVerdict);
            EXPECT_TRUE(out.reportedNow.empty());
            for (const u8 port : ports) EXPECT_EQ(SortRunResultFlags(port), 0) << int{port};
            const _PortDevInfo r = PortRecordSnapshot(0);
            EXPECT_EQ(r.nSortLinkState, was.nSortLinkState);
            EXPECT_EQ(r.nSortStatus, was.nSortStatus);
            EXPECT_EQ(r.nExecuteStatus, was.nExecuteStatus);
        }
    for (u8 p = 0; p < 2; ++p) ForgetSortRunRecord(p);
}

// SORT-Link behind ZB10, where no IDENTIFY passes: a drive in its sorting program names itself
// only by the serial number that program recorded in its result blocks. The run's own drive, whose
// program wrote its blocks as it started, gives its verdict; a drive put on the port after the run
// (whose blocks record its own serial number, or that holds none) gives none of its statuses as the
// run's: no line, the port's states stay, the poll goes on, and the run's record is not failed by
// it. A running status is no verdict: the run's states show it as before. Found in its diagnostic
// program, the run's drive finished without a sorting result; another drive there says nothing of
// the run.
TEST_F(SortPollStation, BehindZb10OnlyTheRunsDriveToldByItsBlocksGivesAVerdict) {
    enum class OnPort { TheRunsDrive, AnotherWithItsBlocks, AnotherWithoutBlocks };
    const std::tuple<const char*, OnPort, bool> cases[] = {
        {"the run's drive", OnPort::TheRunsDrive, false},
        {"another drive whose blocks name it", OnPort::AnotherWithItsBlocks, false},
        {"another drive without blocks", OnPort::AnotherWithoutBlocks, false},
        {"the run's drive in its diagnostic program", OnPort::TheRunsDrive, true},
        {"another drive whose blocks name it in its diagnostic program", OnPort::AnotherWithItsBlocks, true},
        {"another drive without blocks in its diagnostic program", OnPort::AnotherWithoutBlocks, true},
    };
    // The tool's flash type as the station's NAND (2 channels x 2 chip enables, 16 KB pages), the
    // result-block pages in slot order.
    testsupport::SmallNandFlashRecords(32);
    for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
    // A result block of die (channel 0, bank 0) recording the serial number `serial`.
    const auto writeBlock = [](drivesim::SimDrive& drive, const char* serial, u16 block) {
        drivesim::SimSortRun run;
        run.serial = serial;
        drivesim::SimSortDie d;
        d.block = block;
        while (drivesim::Nand(drive).IsBad(0, 0, d.block)) ++d.block;
        std::string error;
        return drivesim::WriteSortDie(drive, run, d, error);
    };
    for (const auto& [what, onPort, inDiagnostic] : cases)
        for (const u8 status : {4, 8, 2, 7, 1}) {
            SCOPED_TRACE(StrFormat("%s, status %d", what, int{status}));
            station_.reset();
            const std::vector<u8> ports = MakeStation({"sortrun status=1"}, "ZB10");
            ASSERT_EQ(ports.size(), 1u);
            const u8 port = ports[0];
            BeginPortRun(port);
            BeginSortRunRecord(port);
            PortStopRequest stop;
            MptProcedures procs = DriveMptProcedures();
            // The sorting program records the drive in its result block as it starts.
            procs.jumpToSorting = [&, jump = procs.jumpToSorting](u8 p, std::span<u8> b) {
                return jump(p, b) && writeBlock(*station_->Port(0).Drive(), "RUN0", 40);
            };
            testsupport::RunSortStep(port, kItemSortLink, procs, stop);
            ASSERT_EQ(PortRecordSnapshot(port).nSortLinkState, kSortStateRunning);
            const std::optional<SortRunRecord> record = PortSortRunRecord(port);
            ASSERT_TRUE(record);
            ASSERT_FALSE(record->drive.empty()) << "the run's block names its drive";
            if (onPort != OnPort::TheRunsDrive) {
                drivesim::DriveConfig config = station_->Port(0).Drive()->Config();
                config.serial = "OTHER0";
                const auto other = station_->PutDrive(0, config);
                if (onPort == OnPort::AnotherWithItsBlocks) ASSERT_TRUE(writeBlock(*other, "OTHER0", 60));
            }
            drivesim::Dies(*station_->Port(0).Drive()).sortStatus = status;
            if (inDiagnostic) station_->Port(0).Drive()->SetMode(drivesim::ControllerMode::Diagnostic);
            const _PortDevInfo was = PortRecordSnapshot(port);
            SortStatusPoll poll;
            const SortPollOutcome out = poll.Poll(Settings(), ports);
            const _PortDevInfo r = PortRecordSnapshot(port);
            const SortPhase phase = inDiagnostic ? SortPhase::NoResult : MeaningOfSortStatus(status).phase;
            if (phase == SortPhase::Running) {
                EXPECT_TRUE(out.anyRunning);
                EXPECT_EQ(out.resultText, std::vector<std::string>{"[Result]"});
                EXPECT_EQ(r.nSortLinkState, kSortStateRunning);
                EXPECT_EQ(r.nExecuteStatus, kExecSortRunning);
            } else if (onPort == OnPort::TheRunsDrive) {
                const bool pass = phase == SortPhase::Pass;
                EXPECT_FALSE(out.anyRunning);
                EXPECT_EQ(out.resultText,
                          (std::vector<std::string>{"[Result]", paths_[0] + (pass ? "=Pass" : "=Fail")}));
                EXPECT_EQ(r.nSortLinkState, kSortStateFinished);
                EXPECT_EQ(SortStatusShowsPass(r.nSortStatus), pass);
                // Every reader of the run's blocks fails it as the poll's line does.
                EXPECT_EQ(SortRunResultFlags(port), pass ? 0 : kSortFlagNotFinished);
            } else {
                EXPECT_EQ(out.resultText, std::vector<std::string>{"[Result]"});
                EXPECT_TRUE(out.anyRunning);
                EXPECT_FALSE(out.iniWritten);
                EXPECT_TRUE(out.reportedNow.empty());
                EXPECT_EQ(SortRunResultFlags(port), 0);
                EXPECT_EQ(r.nSortLinkState, was.nSortLinkState);
                EXPECT_EQ(r.nSortStatus, was.nSortStatus);
                EXPECT_EQ(r.nExecuteStatus, was.nExecuteStatus);
            }
            ForgetSortRunRecord(port);
        }
}

TEST_F(SortPollStation, NoConnectedDrive) {
    SortStatusPoll poll;
    const std::vector<u8> none;
    const SortPollOutcome o = poll.Poll(Settings(), none);
    EXPECT_FALSE(o.anyRunning);
    ASSERT_TRUE(o.iniWritten);
    EXPECT_EQ(ReadText(dir_->path() / "sort_result.ini"), "[Result]\r\n");
}

}  // namespace
