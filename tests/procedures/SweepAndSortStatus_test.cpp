// The NAND sweep and the sorting program's status block, through the simulated drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KQLib/procedures/V_ProcSweep.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/transport/DeviceAccess.h"
#include "ProcedureTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"

using drivesim::ControllerMode;

namespace {

// Drives two port procedures against a simulated controller and checks their return values, the
// bytes left in the caller's buffer, the log text and the controller's own counters. Each scenario
// attaches a drive in a chosen mode, sets its state or a fault, and only then calls the procedure.
// The status tests also compare readings of the fixture's clock, so waiting is checked as exact
// milliseconds.
constexpr u8 kSweepAndSortStatusPort = 4;

class SweepAndSortStatus : public testsupport::ProcedureDriveTest {
protected:
    SweepAndSortStatus() : ProcedureDriveTest(kSweepAndSortStatusPort, 10) {}
};

TEST_F(SweepAndSortStatus, NandSweep) {
    struct Case {
        const char* name;
        ControllerMode mode;  // the loader refuses the parameter block
        bool patternFile;
        u8 failingOpcode;  // 0: none
        bool want;
        // Kept apart from want because a call can fail after the sweep has run: when the result
        // cannot be read, want is false yet the controller has counted all 30 loops.
        bool swept;
    } cases[] = {
        {"good drive", ControllerMode::Diagnostic, true, 0, true, true},
        {"parameter block refused", ControllerMode::Loader, true, 0, false, false},
        // Sweeping with whatever the buffer holds would give delays from nothing.
        {"no pattern file", ControllerMode::Diagnostic, false, 0, false, false},
        {"sweep command fails", ControllerMode::Diagnostic, true, vc_op::kGdpNandSweep, false, false},
        {"result cannot be read", ControllerMode::Diagnostic, true, vc_op::kGdpGetNandSweepResult, false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory, so a pattern file written by an earlier case would
        // otherwise still be found by the case that needs it missing.
        std::filesystem::remove_all(dir_->path() / "DAT");
        if (c.patternFile) PatternFile(std::string(16 * 1024, '\x5C'));
        Attach(c.mode);
        Ctl().sweepResult = {3, 4, 5, 6, 1, 7, 2, 8, 0, 9, 1, 10};
        if (c.failingOpcode)
            simPort_->InjectFault(
                {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(c.failingOpcode)});
        std::vector<u8> buffer(128 * 1024);
        testsupport::LogCapture log;
        EXPECT_EQ(VP_PROC_NandSweep(kSweepAndSortStatusPort, buffer.data(), 30), c.want);
        EXPECT_TRUE(log.contains("######### - [4]VP_PROC_NandSweep\n"));
        // The loop count passed as the last argument must reach the controller unchanged; zero
        // shows that the procedure stopped before a sweep was accepted.
        EXPECT_EQ(Ctl().sweepLoops, c.swept ? 30u : 0u);
        if (!c.patternFile) {
            EXPECT_TRUE(log.contains("Read File fail \n"));
        }
        if (c.want) {
            EXPECT_EQ(Ctl().gdpParameters.size(), 16u * 1024);
            EXPECT_EQ(Ctl().sweepPattern, std::vector<u8>(16 * 1024, 0x5C));
            _NandSweepResult r;
            std::memcpy(&r, buffer.data(), sizeof r);
            // The four checks pin the result layout against the twelve values set above: two best
            // DQSI, two best DQSO, then 2x2 safe DQSI and 2x2 safe DQSO. For example,
            // bSafeDQSI[1][1] is value 4 + 1*2 + 1 = 7 counting from zero, which is 8.
            EXPECT_EQ(r.bBestDQSI[1], 4);
            EXPECT_EQ(r.bBestDQSO[0], 5);
            EXPECT_EQ(r.bSafeDQSI[1][1], 8);
            EXPECT_EQ(r.bSafeDQSO[1][1], 10);
        }
    }
}

TEST_F(SweepAndSortStatus, SortStatusBlock) {
    Attach(ControllerMode::Rdt);
    std::vector<u8> page(16 * 1024);
    EXPECT_TRUE(VP_PROC_SORT_STATUS(kSweepAndSortStatusPort, page.data()));
    EXPECT_EQ(std::string(page.begin(), page.begin() + 4), "SORT");
    // Byte 4, right after the four-character signature, carries the sort state.
    EXPECT_EQ(page[4], kSortPatternPass);

    // The sorting program that has just started answers standby first; a sorting run keeps the
    // drive busy, and the block is read when it ends.
    Attach(ControllerMode::Rdt);
    drivesim::Dies(*drive_).sortStandbyReads = 1;
    drivesim::Dies(*drive_).sortStatus = kSortPatternFail;
    drivesim::StartBusyJob(*drive_, 7000, 0);
    const u64 start = clock_.NowMs();
    // True means that a status block was read, not that sorting passed: this call succeeds with
    // standby and the next one with a pattern failure.
    EXPECT_TRUE(VP_PROC_SORT_STATUS(kSweepAndSortStatusPort, page.data()));
    EXPECT_EQ(page[4], kSortStandby);
    // The wait outlasts the 7000 ms job by 2000 ms.
    EXPECT_EQ(clock_.NowMs() - start, 9000u);
    EXPECT_TRUE(VP_PROC_SORT_STATUS(kSweepAndSortStatusPort, page.data()));
    EXPECT_EQ(page[4], kSortPatternFail);
}

TEST_F(SweepAndSortStatus, SortStatusFailures) {
    // A reply the tool does not recognise ends the poll at once.
    Attach(ControllerMode::Rdt);
    drive_->SetReplyFault(drivesim::ReplyFault::WrongSignature, 1);
    std::vector<u8> page(16 * 1024);
    // Known bytes make the dump checkable: "ABCDEFGH" must appear in the log as 41 to 48, so the
    // rejected reply has not replaced them.
    std::memcpy(page.data(), "ABCDEFGH", 8);
    testsupport::LogCapture log;
    const u64 start = clock_.NowMs();
    EXPECT_FALSE(VP_PROC_SORT_STATUS(kSweepAndSortStatusPort, page.data()));
    // An unmoved clock proves that no wait came before the failure.
    EXPECT_EQ(clock_.NowMs(), start);
    EXPECT_TRUE(log.contains("00000000 - 41,42,43,44,45,46,47,48 \n"));

    // A drive that stays busy is polled until its port is stopped.
    Attach(ControllerMode::Rdt);
    Ctl().job.forever = true;
    drivesim::StartBusyJob(*drive_, 0, 0);
    Ctl().onBusyPoll = [](u32 n) {
        if (n == 30) RequestPortStop(kSweepAndSortStatusPort);
    };
    PortWorkerScope worker(kSweepAndSortStatusPort);
    EXPECT_FALSE(VP_PROC_SORT_STATUS(kSweepAndSortStatusPort, page.data()));
    // The stop is requested during poll 30, so a count of exactly 30 shows that no further poll
    // follows it.
    EXPECT_EQ(Ctl().busyPolls, 30u);
}

}  // namespace
