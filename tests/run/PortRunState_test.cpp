// The port run record's rules: the error item table's lookups, the marks of Stop and the watchdog,
// the correction after a run, and the copies the window reads while a worker writes.
#include "KQLib/run/PortRunState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortPanelRender.h"
#include "TestSupport.h"

namespace {

TEST(ErrorItems, CodesAreIndexesAndLookupsAreExact) {
    for (int c = 0; c < kErrorItemCount; ++c) EXPECT_EQ(ErrorItemTable[c].code, c);
    // Values other programs and files match on.
    EXPECT_STREQ(ErrorItemOf(0).errorText, "No Error");
    EXPECT_STREQ(ErrorItemOf(0).fourCharCode, "");
    EXPECT_STREQ(ErrorItemOf(13).logColumn, "Check Table\t");
    EXPECT_STREQ(ErrorItemOf(14).logColumn, "");
    EXPECT_STREQ(ErrorItemOf(53).fourCharCode, "T00");
    EXPECT_EQ(FindTestItemByStepName("DQSIO "), 50);
    EXPECT_EQ(FindTestItemByStepName("DQSIO"), 0);
    EXPECT_EQ(FindTestItemByStepName("preformat"), 0);  // case-sensitive
    EXPECT_EQ(FindTestItemByStepName("Preformat"), 9);
    EXPECT_EQ(FindTestItemByStepName("Dram 1 Test"), 0);  // code 77 is no test item
    // Nothing outside the table reads as no error or as another code.
    for (int code : {-1, 107, 5000}) {
        EXPECT_STREQ(ErrorItemOf(code).errorText, "Unknown Error");
        EXPECT_STREQ(ErrorItemOf(code).fourCharCode, "???");
    }
}

TEST(PortRunRecord, ResultNames) {
    // A value outside a table never reads as a pass; a port still running is not failed yet.
    const struct {
        int value;
        const char* item;
        const char* state;
        bool failed;
    } cases[] = {
        {-1, "Fail", "Fail", true}, {0, "----", "----", false}, {1, "Pass", "Pass", false},
        {2, "Fail", "Fail", false}, {5, "Fail", "Fail", true},  {6, "Fail", "Fail", true},
        {3, "Fail", "----", false}, {4, "Fail", "----", false}, {8, "Fail", "Stopped", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(TestItemResultName(c.value), c.item);
        EXPECT_STREQ(ExecuteStatusName(c.value), c.state);
        _PortDevInfo r{};
        r.nExecuteStatus = c.value;
        EXPECT_EQ(PortFailed(r), c.failed);
    }
}

// A stop is no failure of the drive: the port is stopped, the item it was in did not end. A port
// that had failed a step before keeps that failure; the watchdog's expiry is a failure. A drive is
// counted as tested (result -1) only once one of its steps decided something.
TEST(PortRunRecord, StopMarksThePortStoppedAndTheWatchdogFailed) {
    struct Case {
        const char* name;
        i32 errorCode;  // before the stop
        i32 firstItem;  // what the step before the running one gave (0: there was none)
        i32 state, logCode, result;
    } cases[] = {
        {"stopped in the R/W test", 0, kItemPass, kExecStopped, 0, -1},
        {"failed the preformat before the stop", 9, kItemFail, kExecFail, 9, -1},
        {"stopped in its first step", 0, kItemNotRun, kExecStopped, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _PortDevInfo r{};
        r.nExecuteStatus = STATUS_RUNNING;
        r.nErrorCode = c.errorCode;
        r.nItemResult[9] = c.firstItem;
        r.nItemResult[12] = kItemRunning;
        MarkPortStopped(r);
        EXPECT_EQ(r.nExecuteStatus, c.state);
        EXPECT_EQ(r.nResult, c.result);
        EXPECT_EQ(r.nLogErrorCode, c.logCode);
        EXPECT_EQ(r.nItemResult[12], kItemNotRun);
        EXPECT_EQ(r.nItemResult[9], c.firstItem);
        u32 total = 5, pass = 2;
        CountPortYield(r.nResult, total, pass);
        EXPECT_EQ(total, c.result ? 6u : 5u);
        EXPECT_EQ(pass, 2u);
    }
    _PortDevInfo r{};
    r.nExecuteStatus = STATUS_RUNNING;
    MarkPortTimedOut(r);
    EXPECT_EQ(r.nErrorCode, kErrTimeout);
    EXPECT_EQ(r.nLogErrorCode, kErrTimeout);
    EXPECT_EQ(r.nExecuteStatus, kExecFail);
}

// An item whose step did not end did not fail: it reads "----", and the logged code stays.
TEST(PortRunRecord, ItemsLeftRunningBecomeNotRun) {
    const std::vector<std::string> list = {"Preformat", "Download", "R/W Test", "Not A Step", "Download"};
    struct Case {
        const char* name;
        std::vector<std::pair<int, i32>> results;  // item, result before
        i32 logCode;
        std::vector<std::pair<int, i32>> after;
        i32 logCodeAfter;
    } cases[] = {
        {"nothing left running", {{9, 1}, {10, -1}}, 10, {{9, 1}, {10, -1}}, 10},
        {"stopped in the download", {{9, 1}, {10, 2}}, 0, {{9, 1}, {10, 0}}, 0},
        {"two left running", {{9, 2}, {12, 2}}, 0, {{9, 0}, {12, 0}}, 0},
        {"running but not in the list", {{13, 2}}, 4, {{13, 2}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _PortDevInfo r{};
        for (auto [item, v] : c.results) r.nItemResult[item] = v;
        r.nLogErrorCode = c.logCode;
        CorrectLeftRunningItems(r, list);
        for (auto [item, v] : c.after) EXPECT_EQ(r.nItemResult[item], v) << item;
        EXPECT_EQ(r.nLogErrorCode, c.logCodeAfter);
    }
}

TEST(PortRunRecord, RunStartResetsTheDisplayAndTheDetails) {
    constexpr u8 kPort = 7;
    SetPortStatus(kPort, "Download");
    SetPortStatus2(kPort, "BB 12");
    SetPortProgress(kPort, 150);
    SetPortSerial(kPort, "SN-OF-THE-LAST-DRIVE", "5001");
    EXPECT_EQ(PortDisplaySnapshot(kPort).progress, 100);
    const u8 reply[] = {1, 2, 3};
    ErrorDetailBuffers().Keep(kPort, 10, reply);
    BeginPortRun(kPort);
    const PortDisplay d = PortDisplaySnapshot(kPort);
    EXPECT_EQ(d.status, "Init Value");
    EXPECT_EQ(d.status2, "");
    EXPECT_EQ(d.progress, 0);
    EXPECT_EQ(d.sn, "");
    EXPECT_EQ(d.wwn, "");
    EXPECT_EQ(ErrorDetailBuffers().Read(kPort, 10)[0], 0);
}

// A worker writes its record and display while the window copies them: every copy is one the
// worker wrote whole (checked under ThreadSanitizer as well).
TEST(PortRunRecord, WindowCopiesAreNeverHalfWritten) {
    constexpr u8 kPort = 9;
    // What an earlier test left on the port is no copy of this worker's.
    testsupport::ForgetPortRun(kPort);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            const std::string text(static_cast<size_t>(1 + i % 40), static_cast<char>('a' + i % 26));
            WritePortRecord(kPort, [&](_PortDevInfo& r) {
                r.nErrorCode = i;
                r.nLogErrorCode = i;
                std::snprintf(r.sSN, sizeof r.sSN, "%s", text.c_str());
            });
            SetPortStatus(kPort, text);
        }
        done = true;
    });
    while (!done) {
        const _PortDevInfo r = PortRecordSnapshot(kPort);
        EXPECT_EQ(r.nErrorCode, r.nLogErrorCode);
        const std::string sn = r.sSN;
        EXPECT_EQ(sn.find_first_not_of(sn.empty() ? 'x' : sn[0]), std::string::npos);
        const std::string status = PortDisplaySnapshot(kPort).status;
        EXPECT_EQ(status.find_first_not_of(status.empty() ? 'x' : status[0]), std::string::npos);
    }
    worker.join();
    WritePortRecord(kPort, [](_PortDevInfo& r) { r = {}; });
}

}  // namespace
