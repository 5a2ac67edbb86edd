// The multi-port run: a worker per port, each port's end reported once with its record, Stop and
// the watchdog ending only their own port, expiries that come too late or from an earlier run, a
// second run after the first, a worker stopping another port as it begins, and shutting down with
// workers still busy.
#include "KQLib/run/MultiPortRun.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "TestSupport.h"
#include "platform/StopToken.h"

namespace {

constexpr int kItem = 10;                               // the download: the step every port runs here
constexpr u8 kMultiPortRunPorts[] = {0, 1, 2, 3, 4, 5, 7, 8, 127};  // the ports these tests run

class MultiPortRunTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        for (u8 p : kMultiPortRunPorts) {
            BeginPortRun(p);
            WritePortRecord(p, [](_PortDevInfo& r) { std::memset(&r, 0, sizeof r); });
        }
        auto config = std::make_shared<RunConfig>();
        config->settings.TestItemEnable[kItem] = 1;
        config->checkedItems.push_back(ErrorItemOf(kItem).stepName);
        config_ = config;
    }

    // The ports' records and display as the other tests of the program expect to find them.
    void TearDown() override {
        for (u8 p : kMultiPortRunPorts) {
            WritePortRecord(p, [](_PortDevInfo& r) { std::memset(&r, 0, sizeof r); });
            SetPortStatus(p, std::string());
            SetPortStatus2(p, std::string());
            SetPortProgress(p, 0);
            SetPortSerial(p, std::string(), std::string());
        }
        SettingsTest::TearDown();
    }

    // The body: ports in held_ wait in their step until they are released or asked to stop.
    MultiPortRun::Body Body() {
        return [this](PortSteps& s) {
            s.RunItem(kItem, [this, port = s.Port()](std::span<u8>) {
                std::unique_lock lock(mutex_);
                entered_.insert(port);
                changed_.notify_all();
                changed_.wait(lock, platform::CurrentStopToken(), [&] { return !held_.count(port); });
                return true;
            });
        };
    }
    MultiPortRun::Finished Finished() {
        return [this](const PortRunEnd& end) {
            std::lock_guard lock(mutex_);
            ++calls_[end.port];
            ends_[end.port] = end;
            changed_.notify_all();
        };
    }
    u64 Start(MultiPortRun& run, std::vector<u8> ports) {
        return run.Start(config_, ports, Body(), Finished());
    }
    template <typename Pred>
    void WaitFor(Pred pred) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, pred);
    }
    void WaitEnded(size_t n) {
        WaitFor([&] { return ends_.size() >= n; });
    }
    void Release(u8 port) {
        std::lock_guard lock(mutex_);
        held_.erase(port);
        changed_.notify_all();
    }

    std::shared_ptr<const RunConfig> config_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::set<u8> held_, entered_;
    std::map<u8, int> calls_;
    std::map<u8, PortRunEnd> ends_;
};

TEST_F(MultiPortRunTest, RunsEachPortOnceAndHandsBackItsRecord) {
    MultiPortRun run;
    const u64 generation = Start(run, {2, 0, 5, 0, 200, 127});
    ASSERT_EQ(generation, 1u);
    EXPECT_EQ(run.Started(), (std::vector<u8>{2, 0, 5, 127}));
    WaitEnded(4);
    run.Join();
    EXPECT_EQ(run.RunningCount(), 0);
    for (u8 port : {0, 2, 5, 127}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(calls_[port], 1);
        const PortRunEnd& end = ends_[port];
        EXPECT_EQ(end.generation, generation);
        EXPECT_EQ(end.reason, StopReason::None);
        EXPECT_EQ(end.record.nExecuteStatus, kExecPass);
        EXPECT_EQ(end.record.nResult, 1);
        EXPECT_EQ(end.record.nItemResult[kItem], kItemPass);
        EXPECT_EQ(PortDisplaySnapshot(port).progress, 100);
    }
    EXPECT_EQ(run.Ended().size(), 4u);
}

// An exception out of one port's work (a step's, or a command's outside the item pattern, in the
// step frame or the read-only one) ends that port, failed with the code of the step it was in and
// the exception as its reason; the other ports and the program go on.
TEST_F(MultiPortRunTest, AnExceptionEndsOnlyItsPortWithItsCodeAndReason) {
    for (const MultiPortRun::Frame frame : {MultiPortRun::Frame::Steps, MultiPortRun::Frame::ReadOnly}) {
        SCOPED_TRACE(frame == MultiPortRun::Frame::Steps ? "steps" : "read only");
        ends_.clear();
        MultiPortRun run;
        const MultiPortRun::Body body = [](PortSteps& s) {
            if (s.Port() == 1) {
                s.EnterStep(46);
                throw std::bad_alloc();
            }
            s.RunItem(kItem, [port = s.Port()](std::span<u8>) -> bool {
                if (port == 2) throw std::runtime_error("a file of another kind");
                return true;
            });
        };
        ASSERT_NE(run.Start(config_, std::vector<u8>{0, 1, 2, 3}, body, Finished(), frame), 0u);
        WaitEnded(4);
        run.Join();
        const std::string reasons[] = {"", "the port's work ended with an error: std::bad_alloc",
                                       "the port's work ended with an error: a file of another kind", ""};
        for (u8 port : {0, 1, 2, 3}) {
            SCOPED_TRACE(int(port));
            const _PortDevInfo& r = ends_[port].record;
            if (reasons[port].empty()) {
                if (frame == MultiPortRun::Frame::Steps) EXPECT_EQ(r.nExecuteStatus, kExecPass);
                EXPECT_EQ(r.nErrorCode, 0);
                continue;
            }
            const int code = port == 1 ? 46 : kItem;
            EXPECT_EQ(r.nErrorCode, code);
            if (frame == MultiPortRun::Frame::Steps) EXPECT_EQ(r.nExecuteStatus, kExecFail);
            EXPECT_EQ(DetailReason(ErrorDetailBuffers().Read(port, code)), reasons[port]);
            if (port == 2) EXPECT_EQ(r.nItemResult[kItem], kItemFail);
        }
    }
}

TEST_F(MultiPortRunTest, StopAndWatchdogEndOnlyTheirPort) {
    held_ = {0, 1, 2, 3};
    MultiPortRun run;
    const u64 generation = Start(run, {0, 1, 2, 3});
    WaitFor([&] { return entered_.size() == 4; });
    run.Stop(0);
    EXPECT_TRUE(run.Expire(1, generation));
    EXPECT_FALSE(run.Expire(2, generation - 1));  // armed for an earlier run
    WaitEnded(2);
    EXPECT_TRUE(run.Running(2));
    EXPECT_TRUE(run.Running(3));
    Release(2);
    Release(3);
    WaitEnded(4);
    run.Join();

    EXPECT_EQ(ends_[0].reason, StopReason::Operator);
    EXPECT_EQ(ends_[0].record.nExecuteStatus, kExecStopped);  // no step failed
    EXPECT_EQ(ends_[0].record.nResult, 0);                    // stopped before any step decided: not counted
    EXPECT_EQ(ends_[0].record.nErrorCode, 0);
    EXPECT_EQ(ends_[0].record.nItemResult[kItem], kItemNotRun);  // the step it was in did not end
    EXPECT_EQ(ends_[1].reason, StopReason::Watchdog);
    EXPECT_EQ(ends_[1].record.nExecuteStatus, kExecFail);
    EXPECT_EQ(ends_[1].record.nErrorCode, 53);
    for (u8 port : {2, 3}) {
        EXPECT_EQ(ends_[port].reason, StopReason::None);
        EXPECT_EQ(ends_[port].record.nExecuteStatus, kExecPass);
    }
}

TEST_F(MultiPortRunTest, ALateExpiryNeverFailsAFinishedPortAndASecondRunFollows) {
    held_ = {4};
    MultiPortRun run;
    const u64 first = Start(run, {3, 4});
    WaitEnded(1);
    EXPECT_EQ(Start(run, {5}), 0u);  // port 4 of the first run still works
    EXPECT_FALSE(run.Expire(3, first));
    Release(4);
    WaitEnded(2);
    EXPECT_FALSE(run.Expire(4, first));
    EXPECT_EQ(PortRecordSnapshot(3).nExecuteStatus, kExecPass);
    EXPECT_EQ(PortRecordSnapshot(4).nExecuteStatus, kExecPass);

    ends_.clear();
    calls_.clear();
    const u64 second = Start(run, {3});
    EXPECT_EQ(second, first + 1);
    WaitEnded(1);
    run.Join();
    EXPECT_EQ(calls_[3], 1);
    EXPECT_EQ(ends_[3].generation, second);
    EXPECT_EQ(run.Started(), std::vector<u8>{3});
    EXPECT_EQ(run.Ended().size(), 1u);
}

// Each port's work runs on the engine's worker of that port: a later run (a second scan) finds the
// port's worker waiting instead of starting a thread of its own, and two ports never share one.
TEST_F(MultiPortRunTest, ALaterRunReusesEachPortsWorker) {
    MultiPortRun run;
    std::mutex m;
    std::map<u8, std::set<std::thread::id>> threads;
    auto body = [&](PortSteps& s) {
        std::lock_guard lock(m);
        threads[s.Port()].insert(std::this_thread::get_id());
    };
    for (int round = 0; round < 3; ++round) {
        ends_.clear();
        ASSERT_NE(run.Start(config_, std::vector<u8>{0, 7, 127}, body, Finished()), 0u);
        WaitEnded(3);
        run.Join();
    }
    std::set<std::thread::id> all;
    for (u8 port : {0, 7, 127}) {
        SCOPED_TRACE(port);
        ASSERT_EQ(threads[port].size(), 1u);
        all.insert(*threads[port].begin());
    }
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.count(std::this_thread::get_id()), 0u);
}

// A worker may stop another port as soon as it begins: every port's stop request exists by then,
// the last port's too, although the first worker's thread was started long before the last's.
TEST_F(MultiPortRunTest, AWorkerStopsTheLastPortAsItBegins) {
    held_ = {127};
    MultiPortRun run;
    const MultiPortRun::Body body = Body();
    run.Start(
        config_, std::vector<u8>(std::begin(kMultiPortRunPorts), std::end(kMultiPortRunPorts)),
        [&run, &body](PortSteps& s) {
            if (s.Port() == 0) run.Stop(127);
            body(s);
        },
        Finished());
    WaitEnded(std::size(kMultiPortRunPorts));
    run.Join();
    EXPECT_EQ(ends_[127].reason, StopReason::Operator);
    EXPECT_EQ(ends_[127].record.nExecuteStatus, kExecStopped);
    for (u8 port : kMultiPortRunPorts) {
        if (port == 127) continue;
        EXPECT_EQ(ends_[port].record.nExecuteStatus, kExecPass) << int{port};
    }
}

TEST_F(MultiPortRunTest, ShuttingDownStopsBusyWorkers) {
    held_ = {7, 8};
    {
        MultiPortRun run;
        Start(run, {7, 8});
        WaitFor([&] { return entered_.size() == 2; });
    }
    for (u8 port : {7, 8}) {
        EXPECT_EQ(ends_[port].reason, StopReason::Shutdown);
        EXPECT_EQ(ends_[port].record.nResult, 0);  // no step decided anything: not counted
    }
}

}  // namespace
