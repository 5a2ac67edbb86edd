// The MPT and SORT step list over fake procedures: which procedures run in which order, and how a
// failure of each ends with its code.
#include "KQLib/run/MptSortList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakePortProcedures.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "TestSupport.h"

namespace {

constexpr u8 kMptSortListPort = 5;

class MptSortListTest : public testsupport::SettingsTest {
protected:
    void Reset(u8 mode, std::set<int> items) {
        BeginPortRun(kMptSortListPort);
        WritePortRecord(kMptSortListPort, [](_PortDevInfo& r) { std::memset(&r, 0, sizeof r); });
        config_ = RunConfig{};
        config_.settings.ToolMode = mode;
        for (int item : items) {
            config_.settings.TestItemEnable[item] = 1;
            config_.checkedItems.push_back(ErrorItemOf(item).stepName);
        }
        fake_.Reset();
    }
    MptProcedures Fakes() { return fake_.Mpt(); }
    _PortDevInfo Run() {
        PortSteps steps(kMptSortListPort, config_, stop_);
        const MptProcedures procs = Fakes();
        RunPortSteps(steps, stop_, [&](PortSteps& s) { RunMptSortList(s, procs); });
        return PortRecordSnapshot(kMptSortListPort);
    }

    RunConfig config_;
    PortStopRequest stop_;
    testsupport::FakePortProcedures fake_;
    std::vector<std::string>& calls_ = fake_.calls;
    std::set<std::string>& failing_ = fake_.failing;
    std::vector<u8>& sortStatuses_ = fake_.sortStatuses;
};

TEST_F(MptSortListTest, MptFaultTable) {
    using V = std::vector<std::string>;
    struct Case {
        const char* failing;
        V calls;
        int code;
        std::vector<std::pair<int, i32>> results;
    };
    const Case cases[] = {
        {"",
         {"module", "bus", "flash", "loader", "download", "rw", "smart"},
         0,
         {{1, 1}, {3, 1}, {4, 1}, {10, 1}, {12, 1}, {43, 1}}},
        // the module test ends the run at once: its riders keep their pre-run value; so does a
        // failure before the loader block (needed by the download)
        {"module", {"module"}, 1, {{1, -1}, {3, 0}, {4, 0}, {10, 0}}},
        // an item skipped after a failure never ran: "----", not "Fail"
        {"bus", {"module", "bus"}, 3, {{3, -1}, {4, 0}, {10, 0}, {12, 0}, {43, 0}}},
        {"flash", {"module", "bus", "flash"}, 4, {{4, -1}, {10, 0}}},
        {"loader", {"module", "bus", "flash", "loader"}, 52, {{10, 0}, {12, 0}}},
        {"download", {"module", "bus", "flash", "loader", "download"}, 10, {{10, -1}, {12, 0}, {43, 0}}},
        {"rw", {"module", "bus", "flash", "loader", "download", "rw"}, 12, {{12, -1}, {43, 0}}},
        {"smart", {"module", "bus", "flash", "loader", "download", "rw", "smart"}, 43, {{43, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Reset(0, {1, 10, 12, 43});
        if (*c.failing) failing_.insert(c.failing);
        const _PortDevInfo r = Run();
        EXPECT_EQ(calls_, c.calls);
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nExecuteStatus, c.code == 0 ? kExecPass : kExecFail);
        for (auto [item, result] : c.results) EXPECT_EQ(r.nItemResult[item], result) << "item " << item;
        if (c.code != 0 && c.code != 10) {
            EXPECT_EQ(ErrorDetailBuffers().Read(kMptSortListPort, c.code)[0], 0xCD);
        }
    }
}

TEST_F(MptSortListTest, FlashInterfaceOutValuesAndDownloadAlone) {
    Reset(0, {1});
    _PortDevInfo r = Run();
    EXPECT_EQ(r.nErrorDetail, 66);
    EXPECT_EQ(r.bPartitionInfo, 0x21);
    // Only the download: the loader block comes first, under its own status.
    Reset(0, {10});
    r = Run();
    EXPECT_EQ(calls_, (std::vector<std::string>{"loader", "download"}));
    EXPECT_EQ(r.nExecuteStatus, kExecPass);
}

TEST_F(MptSortListTest, SortingSteps) {
    // Check RDT FW: eleven "starting" replies fail with code 15.
    Reset(1, {15});
    config_.rdt.RunSortingMode = 0;
    sortStatuses_ = {0};
    _PortDevInfo r = Run();
    EXPECT_EQ(r.nErrorCode, 15);
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "status"), 11);
    // A refused vendor-command enable fails the step with its code rather than passing the port.
    Reset(1, {15});
    failing_.insert("enable");
    r = Run();
    EXPECT_EQ(r.nErrorCode, 15);
    EXPECT_EQ(r.nResult, -1);
    // The link step takes a running sorting program as a pass and hands over to the status poll.
    Reset(1, {14});
    config_.rdt.RunSortingMode = 1;
    sortStatuses_ = {1};
    r = Run();
    EXPECT_EQ(r.nExecuteStatus, kExecPass);
    EXPECT_EQ(r.nSortLinkState, 3);
    EXPECT_EQ(r.nSortStatus, 1);
    // MPT runs neither sorting step; SORT runs neither the R/W test nor the SMART step.
    Reset(0, {15, 14});
    Run();
    EXPECT_TRUE(calls_.empty());
    Reset(1, {12, 43});
    Run();
    EXPECT_TRUE(calls_.empty());
}

// A SORT run notes the result blocks the drive holds before anything else, and records that its
// sorting program ran only once it did: its jump passed, or, without a step that jumps to it
// (SORT-SPI, or an RDT stop with "Check RDT FW" off), its download passed. A run that ends before
// leaves no result of its own. Once the program ran, a run that fails, or a program that reports
// "finished, fail", is recorded failed: no reader passes that drive.
TEST_F(MptSortListTest, ASortRunRecordsWhetherItsSortingProgramRan) {
    struct Case {
        const char* what;
        u8 runSortingMode, rdtStop;
        std::set<int> items;
        const char* failing;
        bool ran;
        u8 status = 8;
        bool failed = false;
    };
    const Case cases[] = {
        {"Check RDT FW passes", 0, 0, {1, 10, 15}, "", true},
        {"the module test fails", 0, 0, {1, 10, 15}, "module", false},
        {"the download fails", 0, 0, {1, 10, 15}, "download", false},
        {"the jump fails", 0, 0, {1, 10, 15}, "jump", false},
        {"the vendor-command enable fails after the jump", 0, 0, {1, 10, 15}, "enable", true, 8, true},
        {"Check RDT FW: the program reports finished, fail", 0, 0, {1, 10, 15}, "", true, 2, true},
        {"Check RDT FW: the program reports finished, pass", 0, 0, {1, 10, 15}, "", true, 5, false},
        {"Check RDT FW: the program reports no sorting result", 0, 0, {1, 10, 15}, "", true, 3, true},
        {"SORT-Link's jump passes", 1, 0, {1, 10, 14}, "", true},
        {"SORT-Link: the program reports finished, fail", 1, 0, {1, 10, 14}, "", true, 2, true},
        {"SORT-Link: the program still runs", 1, 0, {1, 10, 14}, "", true, 1, false},
        {"SORT-Link with the RDT stop: finished, fail", 1, 1, {1, 10, 15}, "", true, 2, true},
        {"SORT-Link's jump fails", 1, 0, {1, 10, 14}, "jump", false},
        {"SORT-SPI: the download starts it", 6, 0, {1, 10}, "", true},
        {"SORT-SPI: the download fails", 6, 0, {1, 10}, "download", false},
        {"an RDT stop without Check RDT FW: the download starts it", 6, 1, {1, 10}, "", true},
        {"an RDT stop with Check RDT FW: the jump starts it", 6, 1, {1, 10, 15}, "jump", false},
        {"no download and no jump", 0, 0, {1}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset(1, c.items);
        config_.rdt.RunSortingMode = c.runSortingMode;
        config_.rdt.RDTStop = c.rdtStop;
        sortStatuses_ = {c.status};
        if (*c.failing) failing_.insert(c.failing);
        BeginSortRunRecord(kMptSortListPort);
        MptProcedures procs = Fakes();
        procs.noteEarlierResults = [this](u8 port) {
            calls_.push_back("earlier");
            NoteEarlierResultBlocks(port, {});
            return true;
        };
        PortSteps steps(kMptSortListPort, config_, stop_);
        RunPortSteps(steps, stop_, [&](PortSteps& s) { RunMptSortList(s, procs); });
        ASSERT_FALSE(calls_.empty());
        EXPECT_EQ(calls_.front(), "earlier");
        const std::optional<SortRunRecord> run = PortSortRunRecord(kMptSortListPort);
        ASSERT_TRUE(run.has_value());
        EXPECT_TRUE(run->earlierNoted);
        EXPECT_EQ(run->sortingProgramRan, c.ran);
        EXPECT_EQ(run->Leaves(), c.ran);
        EXPECT_EQ(run->failed, c.failed);
        EXPECT_EQ(SortRunResultFlags(kMptSortListPort), c.failed ? kSortFlagNotFinished : 0);
    }
    ForgetSortRunRecord(kMptSortListPort);
}

// A stop in the download (or in the loader block, no test item of its own) ends the port stopped:
// the step did not end, so no code and no failed item.
TEST_F(MptSortListTest, StopDuringTheDownloadEndsStopped) {
    Reset(0, {10, 12});
    MptProcedures procs = Fakes();
    procs.download = [this](u8, std::span<u8>, const char*, const char*, const char*) {
        stop_.Request(StopReason::Operator);
        return false;
    };
    PortSteps steps(kMptSortListPort, config_, stop_);
    RunPortSteps(steps, stop_, [&](PortSteps& s) { RunMptSortList(s, procs); });
    const _PortDevInfo r = PortRecordSnapshot(kMptSortListPort);
    EXPECT_EQ(r.nErrorCode, 0);
    EXPECT_EQ(r.nExecuteStatus, kExecStopped);
    EXPECT_EQ(r.nItemResult[10], 0);
    EXPECT_EQ(r.nItemResult[12], 0);
    EXPECT_EQ(calls_, (std::vector<std::string>{"loader"}));

    Reset(0, {10});
    procs = Fakes();
    PortStopRequest stop;
    procs.getLoaderBlock = [&stop](u8, std::span<u8>) {
        stop.Request(StopReason::Operator);
        return false;
    };
    PortSteps again(kMptSortListPort, config_, stop);
    RunPortSteps(again, stop, [&](PortSteps& s) { RunMptSortList(s, procs); });
    EXPECT_EQ(PortRecordSnapshot(kMptSortListPort).nErrorCode, 0);
    EXPECT_EQ(PortRecordSnapshot(kMptSortListPort).nExecuteStatus, kExecStopped);
    EXPECT_EQ(PortRecordSnapshot(kMptSortListPort).nResult, 0);  // no step decided anything: not counted
}

}  // namespace
