// The frame of a port's run: the common step pattern (enabled items, a failing step, the items
// after it, codes, state, progress and detail), a port that enters the run failed, and a stop
// request that ends the port between two commands.
#include "KQLib/run/PortSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/ExecutionLog.h"
#include "KQLib/run/PortPanelRender.h"
#include "KQLib/run/PortRunState.h"
#include "TestSupport.h"
#include "platform/Clock.h"

namespace {

constexpr u8 kPortStepsPort = 3;

// A list of steps as a tool mode runs them: module test (with the bus and flash interface tests
// riding on its enable and share), then download, R/W test, check tables.
const int kOrder[] = {1, 3, 4, 10, 12, 13};

class PortStepsTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Reset();
    }
    // A fresh port and configuration, for the next case of a table.
    void Reset() {
        BeginPortRun(kPortStepsPort);
        WritePortRecord(kPortStepsPort, [](_PortDevInfo& r) { std::memset(&r, 0, sizeof r); });
        config_ = RunConfig{};
        called_.clear();
        onStep_ = nullptr;
    }
    // Enables the items and checks one list entry for each (the module test's entry included).
    void Enable(std::set<int> items) {
        for (int item : items) {
            config_.settings.TestItemEnable[item] = 1;
            config_.checkedItems.push_back(ErrorItemOf(item).stepName);
        }
    }
    // Runs kOrder; the step of `failing` fails after leaving 0xAB in the reply.
    void Run(int failing) {
        PortSteps steps(kPortStepsPort, config_, stop_);
        RunPortSteps(steps, stop_, [&](PortSteps& s) {
            for (int item : kOrder) {
                PortSteps::ItemOptions options;
                if (item == 3 || item == 4) {
                    options.countsProgress = false;
                    options.enabledBy = 1;
                }
                s.RunItem(
                    item,
                    [&, item](std::span<u8> reply) {
                        called_.push_back(item);
                        if (onStep_) onStep_(item);
                        reply[0] = 0xAB;
                        return item != failing;
                    },
                    options);
            }
            progressBeforeEnd_ = s.Progress();
        });
    }

    RunConfig config_;
    PortStopRequest stop_;
    std::vector<int> called_;
    std::function<void(int)> onStep_;
    i32 progressBeforeEnd_ = -1;
};

TEST_F(PortStepsTest, StepPatternCases) {
    struct Case {
        const char* name;
        std::set<int> enabled;
        int failing;
        std::vector<int> called;
        std::vector<std::pair<int, i32>> results;  // item, result
        int code;
        i32 state;
        i32 progressBeforeEnd;
    };
    const Case cases[] = {
        {"all pass", {10, 12, 13}, 0, {10, 12, 13}, {{10, 1}, {12, 1}, {13, 1}, {1, 0}}, 0, kExecPass, 99},
        // A skipped item never ran: "----", not "Fail".
        {"R/W fails, later item skipped",
         {10, 12, 13},
         12,
         {10, 12},
         {{10, 1}, {12, -1}, {13, 0}},
         12,
         kExecFail,
         99},
        {"disabled item not run, not counted",
         {12, 13},
         13,
         {12, 13},
         {{10, 0}, {12, 1}, {13, -1}},
         13,
         kExecFail,
         100},
        // N = 1 entry + 2: the bus and flash tests count in N but add no share of their own.
        {"module test with its riders", {1}, 0, {1, 3, 4}, {{1, 1}, {3, 1}, {4, 1}}, 0, kExecPass, 33},
        {"bus fails: flash and later items skipped, still counted",
         {1, 10},
         3,
         {1, 3},
         {{1, 1}, {3, -1}, {4, 0}, {10, 0}},
         3,
         kExecFail,
         50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Enable(c.enabled);
        Run(c.failing);
        const _PortDevInfo r = PortRecordSnapshot(kPortStepsPort);
        EXPECT_EQ(called_, c.called);
        for (auto [item, result] : c.results) EXPECT_EQ(r.nItemResult[item], result) << "item " << item;
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nLogErrorCode, c.code);
        EXPECT_EQ(r.nExecuteStatus, c.state);
        EXPECT_EQ(r.nResult, c.code == 0 ? 1 : -1);
        EXPECT_EQ(progressBeforeEnd_, c.progressBeforeEnd);
        EXPECT_EQ(PortDisplaySnapshot(kPortStepsPort).progress, 100);
        if (c.code != 0) {
            EXPECT_EQ(ErrorDetailBuffers().Read(kPortStepsPort, c.code)[0], 0xAB);
        } else {
            EXPECT_EQ(PortDisplaySnapshot(kPortStepsPort).status, "Pass");
        }
    }
}

// The port's previous run failed in its download: entering this one in state 5 or 6, it fails for
// its state with no code of that run, so no error file of a download is written for it, and its
// gauge stays empty. A port that got no serial number (state 6) carries the code that says so, with
// the end serial number in its report.
TEST_F(PortStepsTest, PortEnteringFailedRunsNothing) {
    for (i32 state : {kExecCmdTimeout, kExecSnOutOfRange}) {
        Reset();
        Enable({10});
        std::strcpy(config_.settings.EndSerialNum, "0042");
        WritePortRecord(kPortStepsPort, [state](_PortDevInfo& r) {
            r.nErrorCode = r.nLogErrorCode = kErrDownload;
            r.nExecuteStatus = state;
        });
        Run(0);
        const _PortDevInfo r = PortRecordSnapshot(kPortStepsPort);
        const i32 code = state == kExecSnOutOfRange ? kErrSetSerial : kErrNoError;
        EXPECT_TRUE(called_.empty());
        EXPECT_EQ(r.nExecuteStatus, state);
        EXPECT_EQ(r.nResult, -1);
        EXPECT_EQ(r.nErrorCode, code);
        EXPECT_EQ(r.nLogErrorCode, code);
        EXPECT_EQ(DetailReason(ErrorDetailBuffers().Read(kPortStepsPort, code)),
                  state == kExecSnOutOfRange
                      ? "the serial number reached the end serial number 0042: no serial number was given to "
                        "this drive"
                      : "");
        EXPECT_FALSE(HasErrorReportFile(r.nErrorCode));
        // No step ran: the gauge stays empty rather than showing a whole run.
        EXPECT_EQ(PortDisplaySnapshot(kPortStepsPort).progress, 0);
    }
}

// A stop ends the port at once: the operator's (and the closing's) as a stop, no step failed and
// the item it was in left "not run"; the watchdog's as the failure 53 "Timeout" of that item.
TEST_F(PortStepsTest, StopEndsThePortBetweenCommands) {
    struct Case {
        StopReason reason;
        int code;
        i32 item12, state;
    };
    for (const Case c : {Case{StopReason::Operator, 0, kItemNotRun, kExecStopped},
                         Case{StopReason::Shutdown, 0, kItemNotRun, kExecStopped},
                         Case{StopReason::Watchdog, kErrTimeout, kItemFail, kExecFail}}) {
        Reset();
        PortStopRequest stop;
        Enable({10, 12, 13});
        // The request arrives while the R/W test runs; its command fails as the transport does.
        onStep_ = [&](int item) {
            if (item == 12) stop.Request(c.reason);
        };
        PortSteps steps(kPortStepsPort, config_, stop);
        i32 reached = -1;
        RunPortSteps(steps, stop, [&](PortSteps& s) {
            for (int item : {10, 12, 13}) {
                s.RunItem(item, [&, item](std::span<u8>) {
                    called_.push_back(item);
                    onStep_(item);
                    return !platform::StopRequested();
                });
            }
            EXPECT_FALSE(s.Sleep(1000));  // a wait after the request ends at once
            reached = s.Progress();
        });
        // The gauge stays where the work stopped, short of full.
        EXPECT_EQ(PortDisplaySnapshot(kPortStepsPort).progress, reached);
        EXPECT_LT(reached, 100);
        const _PortDevInfo r = PortRecordSnapshot(kPortStepsPort);
        EXPECT_EQ(called_, (std::vector<int>{10, 12}));
        EXPECT_EQ(r.nItemResult[10], kItemPass);
        EXPECT_EQ(r.nItemResult[12], c.item12);
        EXPECT_EQ(r.nItemResult[13], kItemNotRun);  // the port ended: nothing after the stop is touched
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nLogErrorCode, c.code);
        EXPECT_EQ(r.nExecuteStatus, c.state);
        EXPECT_EQ(r.nResult, -1);
        EXPECT_NE(PortDisplaySnapshot(kPortStepsPort).status, "Pass");
    }
}

// A Stop in the first instant of a run that follows whole runs: the drive counts as tested only
// once one of this run's steps decided something, whatever the earlier runs left in the record
// (results of items this run's list does not name, an error code) and in whatever state the port
// entered the run.
TEST_F(PortStepsTest, AStopBeforeThisRunDecidedCountsNoDrive) {
    struct Case {
        const char* name;
        int earlierFailing;     // the item the earlier run failed (0: it passed)
        std::set<int> thisRun;  // the items this run enables
        int stopBefore;         // the item before whose step the stop is asked (0: at once)
        i32 state, result;
    } cases[] = {
        {"after a pass, at once", 0, {10}, 0, kExecStopped, 0},
        {"after a failure, at once", 12, {10}, 0, kExecStopped, 0},
        {"after a failure, at once, same items", 12, {1, 10, 12, 13}, 0, kExecStopped, 0},
        {"after a pass, one step passed", 0, {10, 12}, 12, kExecStopped, -1},
        {"after a pass, one step failed", 0, {1, 12}, 12, kExecFail, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Enable({1, 3, 4, 10, 12, 13});
        Run(c.earlierFailing);
        ASSERT_NE(PortRecordSnapshot(kPortStepsPort).nResult, 0);

        // The next START: its own items, and the operator's Stop.
        config_ = RunConfig{};
        Enable(c.thisRun);
        PortStopRequest stop;
        if (c.stopBefore == 0) stop.Request(StopReason::Operator);
        PortSteps steps(kPortStepsPort, config_, stop);
        RunPortSteps(steps, stop, [&](PortSteps& s) {
            for (int item : kOrder) {
                if (item == c.stopBefore) stop.Request(StopReason::Operator);
                s.RunItem(item, [&](std::span<u8>) { return c.earlierFailing != 0 || item != 1; });
            }
        });
        const _PortDevInfo r = PortRecordSnapshot(kPortStepsPort);
        EXPECT_EQ(r.nExecuteStatus, c.state);
        EXPECT_EQ(r.nResult, c.result);
        EXPECT_EQ(RunDecided(r), c.result != 0);
        u32 total = 95, pass = 52;
        CountPortYield(r.nResult, total, pass);
        EXPECT_EQ(total, c.result != 0 ? 96u : 95u);
        EXPECT_EQ(pass, 52u);
    }
}

TEST_F(PortStepsTest, FirstStopReasonCounts) {
    PortStopRequest stop;
    stop.Request(StopReason::Watchdog);
    stop.Request(StopReason::Operator);
    EXPECT_EQ(stop.Reason(), StopReason::Watchdog);
    EXPECT_TRUE(stop.Token().stop_requested());
}

TEST(RunConfig, IsACopyAndCountsSteps) {
    _AP_INIState settings{};
    settings.TestItemEnable[1] = 1;
    settings.TestItemEnable[10] = 1;
    std::array<PortIdentity, kMaxPorts> ports;
    ports[2].sn = "SN0002";
    auto config = MakeRunConfig(settings, _AP_RDT_Param{}, {"SSD Module Test", "Download"}, ports);
    settings.TestItemEnable[10] = 0;  // an edit after Execute does not reach the run
    EXPECT_TRUE(config->ItemEnabled(10));
    EXPECT_FALSE(config->ItemEnabled(0));
    EXPECT_FALSE(config->ItemEnabled(51));
    EXPECT_EQ(config->StepCount(), 4);
    EXPECT_EQ(config->Port(2).sn, "SN0002");
    EXPECT_EQ(RunConfig{}.StepCount(), 1);
    // The interface tests ride on the module test only where the list holds it: a QC run with
    // [TestItems] EnFlashModule set counts its own checks alone.
    auto qc = MakeRunConfig(settings, _AP_RDT_Param{}, {"Model Number", "Serial Number"}, ports);
    EXPECT_EQ(qc->StepCount(), 2);
}

// "LBA Capacity" expects the sector count the capacity settings give the drive's firmware, both
// halves of it.
TEST(RunConfig, ExpectedLbaCountFromTheCapacitySectors) {
    struct Case {
        u32 high, low;
        u64 expected;
    };
    const Case cases[] = {
        {0, 250069680u, 250069680u},                        // 128 GB
        {1, 0x2A1512B0u, 5000991408ull},                    // 2,560 GB, past 2^32
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull},  // no bit lost
    };
    for (const Case& c : cases) {
        _AP_INIState settings{};
        settings.CapacitySectorHigh = c.high;
        settings.CapacitySectorLow = c.low;
        EXPECT_EQ(MakeRunConfig(settings, _AP_RDT_Param{}, {}, {})->expectedLbaCount, c.expected) << c.low;
    }
}

}  // namespace
