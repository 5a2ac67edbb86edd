// Diagnostic tests and status polls through the simulated drive, in virtual time: a drive that
// answers at once, one that stays busy for a while, one that stays busy until its port is stopped,
// and one that answers with a failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/transport/DeviceAccess.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"

using drivesim::ControllerMode;
using drivesim::ControllerState;

namespace {

// The stop request, the worker scope and the port's timeout entry in AP_INIState all go by port
// number, so they must name the port that the fixture attaches its drive to.
constexpr u8 kDiagnosticPollsPort = 7;

// A test attaches a controller in one firmware mode, plants its answers through Ctl(), runs one
// command function, then checks the return value against what the controller recorded. Tests that
// loop attach again for each case. Elapsed time is read from clock_, so minutes of polling cost no
// real waiting.
class DiagnosticPolls : public testsupport::ControllerDriveTest {
protected:
    DiagnosticPolls() : ControllerDriveTest(kDiagnosticPollsPort, 10) {}

    // The drive stays busy until its port is stopped, which happens at the given busy poll.
    void BusyUntilStopped(u32 stopAtPoll) {
        Ctl().job.forever = true;
        // The count is captured by value because the hook runs after this function has returned.
        // Comparing with == asks for the stop once, at that poll and at no later one.
        Ctl().onBusyPoll = [stopAtPoll](u32 n) {
            if (n == stopAtPoll) RequestPortStop(kDiagnosticPollsPort);
        };
    }
};

TEST_F(DiagnosticPolls, RemapTableTest) {
    struct Case {
        const char* name;
        u32 testMs;
        u8 verdict;
        bool want;
        // Bounds on the virtual time of the call. The end of the test is noticed only at a status
        // poll, so the upper bound leaves room after it: a 6000 ms test may take 6030 to 9030 ms,
        // while one that is done at once takes exactly 30.
        u64 minMs, maxMs;
    } cases[] = {
        {"answers at once", 0, 0x00, true, 30, 30},
        {"busy for a while", 6000, 0x00, true, 6030, 9030},
        {"rejects the table", 4000, 0x1C, false, 4030, 6030},
    };
    std::vector<u8> table(64 * 1024, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(ControllerMode::Diagnostic);
        Ctl().testMs = c.testMs;
        Ctl().remapVerdict = c.verdict;
        testsupport::LogCapture log;
        const u64 start = clock_.NowMs();
        EXPECT_EQ(VA_GDP_TestRemapTable(kDiagnosticPollsPort, table.data(), 128, 1), c.want);
        EXPECT_GE(clock_.NowMs() - start, c.minMs);
        EXPECT_LE(clock_.NowMs() - start, c.maxMs);
        // The rejected case is checked too, since the table reaches the controller before the
        // verdict exists. Index 1 follows the last argument of the call.
        EXPECT_EQ(Ctl().remapImage[1], table);
        EXPECT_FALSE(
            log.contains("FAILED(VA_GDP_TestRemapTable)"));  // a rejected table is no command failure
    }
}

TEST_F(DiagnosticPolls, RemapTableTestEndsWhenThePortIsStopped) {
    Attach(ControllerMode::Diagnostic);
    BusyUntilStopped(40);
    // Held around the polling call in both tests that stop the port, and in place before the poll
    // starts.
    PortWorkerScope worker(kDiagnosticPollsPort);
    std::vector<u8> table(64 * 1024);
    testsupport::LogCapture log;
    EXPECT_FALSE(VA_GDP_TestRemapTable(kDiagnosticPollsPort, table.data(), 128, 0));
    EXPECT_EQ(Ctl().busyPolls, 40u);  // no bound of its own: it polled until the stop
    // A stop is logged as a command failure, unlike a rejected table, which returns false without
    // this line.
    EXPECT_TRUE(log.contains("FAILED(VA_GDP_TestRemapTable)\r\n"));
}

TEST_F(DiagnosticPolls, RemapTableTestStatusFailures) {
    std::vector<u8> table(64 * 1024);
    // A refused status command, and a reply without the reply signature.
    for (int kind = 0; kind < 2; ++kind) {
        Attach(ControllerMode::Diagnostic);
        Ctl().testMs = 6000;
        // One fault of either kind ends this poll, though the controller would have finished after
        // 6000 ms. The sorting poll further down is more patient: it puts up with 60 failed status
        // commands.
        if (kind == 0)
            Ctl().failStatusPolls = 1;
        else
            drive_->SetReplyFault(drivesim::ReplyFault::WrongSignature, 1);
        testsupport::LogCapture log;
        EXPECT_FALSE(VA_GDP_TestRemapTable(kDiagnosticPollsPort, table.data(), 128, 0));
        EXPECT_TRUE(log.contains("Function = VA_GDP_TestRemapTable"));
        // The logged code tells the two apart: 2 for a status command that was refused, 3 for a
        // reply whose signature is wrong.
        EXPECT_TRUE(log.contains("nRet = " + std::to_string(kind == 0 ? 2 : 3)));
        EXPECT_TRUE(log.contains("FAILED(VA_GDP_TestRemapTable)\r\n"));
    }
}

TEST_F(DiagnosticPolls, SortingStatus) {
    struct Case {
        const char* name;
        u32 sortingMs;
        u8 verdict;
        bool keepPolling;
        bool want;
    } cases[] = {
        {"finished", 0, 0x00, true, true},
        {"sorting for a while", 20000, 0x00, true, true},
        {"sorting failed: the status goes to the caller", 9000, 0x04, true, true},
        {"sorting, asked once", 20000, 0x00, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(ControllerMode::Loader);
        Ctl().testMs = c.sortingMs;
        Ctl().sortVerdict = c.verdict;
        // The page buffer below starts as zeros, so finding 0x42 in it proves that the page was
        // read from the controller.
        Ctl().sortStatusPages[0][0] = 0x42;
        // Must be set before the sorting starts; the controller's sortStop is compared with it
        // afterwards.
        AP_RDT_Param.RDTStop = 1;
        Ctl().boot = drivesim::BootImage::Rdt;
        ASSERT_TRUE(
            VA_JumpToLoader(kDiagnosticPollsPort, 0));  // boots the sorting firmware, which starts sorting
        ASSERT_TRUE(
            VA_EnableVendorCmd(kDiagnosticPollsPort, true));  // as the sorting start does after its jump
        std::vector<u8> page(16 * 1024);
        // None of the verdicts above is 0x77, so a matching status must have been written by the
        // call.
        u8 status = 0x77;
        const u64 start = clock_.NowMs();
        // True means that a final status was obtained, not that sorting passed: verdict 0x04 also
        // returns true, and the caller has to look at status.
        EXPECT_EQ(VA_RDT_SORT_STATUS(kDiagnosticPollsPort, page.data(), &status, c.keepPolling), c.want);
        if (c.want) {
            EXPECT_EQ(status, c.verdict);
            EXPECT_EQ(page[0], 0x42);
            EXPECT_EQ(Ctl().sortStop, 1);
            // Sorting began at the jump, before start was taken, so up to 500 ms of it may already
            // be over: 20000 ms of sorting needs at least 19500 here. The 500 is added on the left
            // because 0 - 500 would wrap around in unsigned arithmetic for the case that finishes
            // at once.
            EXPECT_GE(clock_.NowMs() - start + 500, c.sortingMs);
        } else {
            EXPECT_EQ(status, kVcStatusBusy);
            // Asking once still waits one poll interval before it returns false with the busy
            // status.
            EXPECT_EQ(clock_.NowMs() - start, kStatusPollMs);
        }
    }
}

TEST_F(DiagnosticPolls, SortingStatusEndsWhenThePortIsStopped) {
    Attach(ControllerMode::Rdt);
    // The job starts with no length of its own; the next line makes it endless, so only the stop
    // at poll 100 can end the wait.
    drivesim::StartBusyJob(*drive_, 0, 0);
    BusyUntilStopped(100);
    PortWorkerScope worker(kDiagnosticPollsPort);
    std::vector<u8> page(16 * 1024);
    u8 status = 0;
    EXPECT_FALSE(VA_RDT_SORT_STATUS(kDiagnosticPollsPort, page.data(), &status, true));
    EXPECT_EQ(Ctl().busyPolls, 100u);
}

// Failed status commands are counted; busy replies between them are not. The 61st failure ends
// the poll.
TEST_F(DiagnosticPolls, SortingStatusFailureBound) {
    for (u32 failures : {60u, 61u}) {
        SCOPED_TRACE(failures);
        Attach(ControllerMode::Rdt);
        // With 60 failures the poll must then outlast 300000 ms of busy replies and still return
        // true. If those replies counted toward the bound, this case would fail as well.
        drivesim::StartBusyJob(*drive_, 300000, 0);  // busy replies follow the failures
        Ctl().failStatusPolls = failures;
        std::vector<u8> page(16 * 1024);
        u8 status = 0;
        testsupport::LogCapture log;
        EXPECT_EQ(VA_RDT_SORT_STATUS(kDiagnosticPollsPort, page.data(), &status, true), failures == 60);
        // The logged name has a space where the function's name has an underscore; the text is
        // matched exactly as it is written.
        EXPECT_EQ(log.contains("FAILED(VA_RDT SORT_STATUS)\r\n"), failures == 61);
    }
    Attach(ControllerMode::Rdt);
    // A reply without its signature is not counted toward the 61: a single one ends the poll
    // before any time has passed.
    drive_->SetReplyFault(drivesim::ReplyFault::MissingSignature, 1);
    std::vector<u8> page(16 * 1024);
    u8 status = 0;
    const u64 start = clock_.NowMs();
    EXPECT_FALSE(
        VA_RDT_SORT_STATUS(kDiagnosticPollsPort, page.data(), &status, true));  // not recognised: at once
    EXPECT_EQ(clock_.NowMs(), start);
}

TEST_F(DiagnosticPolls, SortingStatusPageThatCannotBeReadFails) {
    Attach(ControllerMode::Rdt);
    // Only vendor command 0x4D is made to fail, so the status command still works and the false
    // result comes from reading the page.
    simPort_->InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(0x4D)});
    std::vector<u8> page(16 * 1024);
    u8 status = 0;
    EXPECT_FALSE(VA_RDT_SORT_STATUS(kDiagnosticPollsPort, page.data(), &status, true));
}

TEST_F(DiagnosticPolls, NandSweep) {
    Attach(ControllerMode::Diagnostic);
    // The file is longer than the 16 KiB that the sweep sends, which shows that the rest is left
    // out. The bytes step by 7 and repeat only every 256 (byte 37 is 259, kept as 3), so most
    // shifts of the data would show.
    std::string pattern(20 * 1024, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7);
    testsupport::WriteFile(dir_->path() / "DAT" / "Pattern.bin", pattern);
    Ctl().sweepResult = {9, 8, 7};
    std::vector<u8> buffer(kSweepBufferBytes);
    // Leaves only the sweep's own commands in the journal for the timeout check below.
    simPort_->ClearJournal();
    // An odd value to recognise: the sweep command goes out with 60 seconds, yet the port's own
    // entry must read 33 again afterwards.
    AP_INIState.PortCmdTimeOut[kDiagnosticPollsPort] = 33;
    EXPECT_TRUE(VA_GDP_NandSweep(kDiagnosticPollsPort, buffer.data(), 30));
    EXPECT_EQ(std::string(Ctl().sweepPattern.begin(), Ctl().sweepPattern.end()),
              pattern.substr(0, 16 * 1024));
    EXPECT_EQ(Ctl().sweepLoops, 30u);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[2], 7);
    EXPECT_EQ(std::string(AP_Param.sCachePattern), (dir_->path() / "DAT" / "Pattern.bin").string());
    EXPECT_EQ(AP_INIState.PortCmdTimeOut[kDiagnosticPollsPort], 33);
    // Byte 2 of the data sent is the vendor opcode, here 0x41. The flag is assigned on each match,
    // so the last such command decides it.
    bool sawLongSweep = false;
    for (const auto& e : simPort_->Journal())
        if (e.dataOut.size() > 2 && e.dataOut[2] == 0x41) sawLongSweep = e.timeoutSec == 60;
    EXPECT_TRUE(sawLongSweep);
}

TEST_F(DiagnosticPolls, NandSweepWithoutPatternFileGoesOn) {
    Attach(ControllerMode::Diagnostic);
    std::vector<u8> buffer(kSweepBufferBytes, 0x33);
    testsupport::LogCapture log;
    // With no file to load, whatever the caller's buffer holds is sent as the pattern, here 0x33
    // throughout, and the sweep still succeeds.
    EXPECT_TRUE(VA_GDP_NandSweep(kDiagnosticPollsPort, buffer.data(), 5));
    EXPECT_TRUE(log.contains("Read File fail \n"));
    EXPECT_EQ(Ctl().sweepPattern, std::vector<u8>(16 * 1024, 0x33));
}

TEST_F(DiagnosticPolls, NandSweepPatternNotWritten) {
    Attach(ControllerMode::Diagnostic);
    simPort_->InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(0x87)});
    std::vector<u8> buffer(kSweepBufferBytes);
    testsupport::LogCapture log;
    EXPECT_FALSE(VA_GDP_NandSweep(kDiagnosticPollsPort, buffer.data(), 5));
    EXPECT_TRUE(log.contains("NAND SWEEP FAILED(VC TST_WriteBuffer)\r\n"));
    // The sweep must not start on a pattern that never reached the controller.
    EXPECT_EQ(Ctl().sweepLoops, 0u);
}

TEST_F(DiagnosticPolls, BusInterfaceTest) {
    for (bool usb : {false, true}) {
        Attach(ControllerMode::Diagnostic, usb);
        std::vector<u8> buffer(kBusTestBytes);
        EXPECT_TRUE(VA_BusInterfaceTest(kDiagnosticPollsPort, buffer.data(), 0));
        EXPECT_TRUE(VA_BusInterfaceTest(kDiagnosticPollsPort, buffer.data(), 1));
        // Pass 9 left its pattern (seed 0x1063) in test buffer 1.
        u16 word = 0;
        // Word 600 lies past the 512 words that the comparison skips. Each word holds the seed
        // plus its index, so 0x1063 + 600 gives 0x12BB.
        Ctl().ReadRam(1, kTestBufferAddress + 2 * 600, reinterpret_cast<u8*>(&word), 2);
        EXPECT_EQ(word, 0x1063 + 600);
    }
    // The drive attached last in the loop, the one behind the USB bridge, is still in place and
    // takes this fault.
    simPort_->InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(0x87)});
    std::vector<u8> buffer(kBusTestBytes);
    testsupport::LogCapture log;
    EXPECT_FALSE(VA_BusInterfaceTest(kDiagnosticPollsPort, buffer.data(), 0));
    EXPECT_TRUE(log.contains("FAILED(VC TST_WriteBuffer)\r\n"));
}

// Only words 512 on are compared: the first kilobyte of the test buffer is the controller's own.
TEST_F(DiagnosticPolls, BusTestComparesFromTheSecondKilobyte) {
    Attach(ControllerMode::Diagnostic);
    std::vector<u8> buffer(kBusTestBytes);
    ASSERT_TRUE(VA_FillBuffer(kDiagnosticPollsPort, buffer.data(), 0, 4096));
    const u8 junk[2] = {0xDE, 0xAD};
    // Word 511 is bytes 1022 and 1023, the last ones ignored; word 512 below starts at byte 1024,
    // the first one compared. Together they pin the boundary from both sides.
    Ctl().WriteRam(0, kTestBufferAddress + 2 * 511, junk, 2);
    EXPECT_TRUE(VA_CompareBuffer(kDiagnosticPollsPort, buffer.data(), 0, 4096));
    Ctl().WriteRam(0, kTestBufferAddress + 2 * 512, junk, 2);
    EXPECT_FALSE(VA_CompareBuffer(kDiagnosticPollsPort, buffer.data(), 0, 4096));
}

TEST_F(DiagnosticPolls, FlashDiagnosticResultCodes) {
    Attach(ControllerMode::Diagnostic);
    u8 result = 0;
    EXPECT_EQ(VA_FlashDiagnostic(kDiagnosticPollsPort, 1, 602, 0, &result), kFlashDiagPass);
    Ctl().flashDiagFailingItem = 0x0C;
    EXPECT_EQ(VA_FlashDiagnostic(kDiagnosticPollsPort, 4, 10, 3, &result), kFlashDiagFailingItem);
    EXPECT_EQ(result, 0x0C);
    drive_->SetMode(ControllerMode::Loader);  // the loader does not know the command
    // A failed command leaves the caller's byte alone, so result may be read as an item number
    // only when the return value is kFlashDiagFailingItem.
    result = 0x55;
    EXPECT_EQ(VA_FlashDiagnostic(kDiagnosticPollsPort, 1, 602, 0, &result), kFlashDiagCommandFailed);
    EXPECT_EQ(result, 0x55);
}

TEST_F(DiagnosticPolls, StartAndReadPairs) {
    Attach(ControllerMode::Diagnostic);
    // Entry 1 * 16 + 2 is word 18 of the reply, low byte first: 0x0321 arrives as 0x21 in byte 36
    // and 0x03 in byte 37.
    Ctl().resultBlocks[1 * 16 + 2] = 0x0321;
    Ctl().programTimeResult[0] = 0x44;
    Ctl().n28aResult[0] = 0x28;
    u8 reply[512] = {};
    EXPECT_TRUE(VA_GDP_ScanRsltBlk(kDiagnosticPollsPort, reply));
    EXPECT_EQ(reply[2 * (16 + 2)], 0x21);
    EXPECT_EQ(reply[2 * (16 + 2) + 1], 0x03);
    EXPECT_TRUE(VA_GDP_TestProgramTime(kDiagnosticPollsPort, reply, 1, 2, 100));
    EXPECT_EQ(reply[0], 0x44);
    EXPECT_TRUE(VA_GDP_Check_Intel_N28A_Type(kDiagnosticPollsPort, reply, 7));
    EXPECT_EQ(reply[0], 0x28);

    // The loader refuses all three commands. The log is opened only now, so its lines cannot stem
    // from the calls that succeeded.
    drive_->SetMode(ControllerMode::Loader);
    testsupport::LogCapture log;
    EXPECT_FALSE(VA_GDP_ScanRsltBlk(kDiagnosticPollsPort, reply));
    EXPECT_FALSE(VA_GDP_TestProgramTime(kDiagnosticPollsPort, reply, 1, 2, 100));
    EXPECT_FALSE(VA_GDP_Check_Intel_N28A_Type(kDiagnosticPollsPort, reply, 7));
    EXPECT_TRUE(log.contains("FAILED(VA GDP_ScanRsltBlk)\r\n"));
    EXPECT_TRUE(log.contains("FAILED(VA GDP_TestProgramTime)\r\n"));
    EXPECT_TRUE(log.contains("FAILED(VA_GDP_Check_Intel_N28A_Type)\r\n"));
}

TEST_F(DiagnosticPolls, ProgramTimeOnABridge) {
    Attach(ControllerMode::Diagnostic, true);
    Ctl().programTimeResult[0] = 0x45;
    u8 reply[512] = {};
    EXPECT_TRUE(VA_GDP_TestProgramTime(kDiagnosticPollsPort, reply, 0, 1, 5));
    EXPECT_EQ(reply[0], 0x45);
}

TEST_F(DiagnosticPolls, ErrorLogIsEmptyWhenTheReadFails) {
    Attach(ControllerMode::Loader);
    u8 log[2048];
    // A nonzero start shows that the failed read itself cleared this byte, so a caller that
    // ignores the return value sees an empty log. The rest of the array is not set and must not be
    // read at that point.
    log[0] = 9;
    EXPECT_FALSE(VA_GDP_GetErrorLog(kDiagnosticPollsPort, log));
    EXPECT_EQ(log[0], 0);
    drive_->SetMode(ControllerMode::Diagnostic);
    Ctl().errorLog = {1, 0x80, 0x81};
    EXPECT_TRUE(VA_GDP_GetErrorLog(kDiagnosticPollsPort, log));
    EXPECT_EQ(log[0], 1);
    EXPECT_EQ(log[1], 0x80);
}

TEST_F(DiagnosticPolls, SingleCommandForms) {
    // Each command below answers only in a fitting mode, hence the switches: register and flash ID
    // reads run in the loader, the PLD command in the system firmware, the loader block and VID
    // reads in diagnostic mode.
    Attach(ControllerMode::Loader);
    Ctl().registers[0xF0000004] = 0x5E;
    u8 value = 0;
    EXPECT_TRUE(VA_ReadRegister(kDiagnosticPollsPort, 0xF0000004, &value));
    EXPECT_EQ(value, 0x5E);
    u8 id[512] = {};
    EXPECT_TRUE(VA_ReadFlashID(kDiagnosticPollsPort, 0, 1, id, 1, 0x90, 0));
    EXPECT_EQ(id[0], Ctl().flashId[0]);
    EXPECT_FALSE(VA_SYS_SetPLD(kDiagnosticPollsPort, 0));  // a system-firmware command
    drive_->SetMode(ControllerMode::SystemFirmware);
    EXPECT_TRUE(VA_SYS_SetPLD(kDiagnosticPollsPort, 0));
    EXPECT_EQ(Ctl().pld, 0);
    drive_->SetMode(ControllerMode::Diagnostic);
    Ctl().loaderBlocks[0] = 0x03;
    EXPECT_TRUE(VA_GDP_GetLoaderBlock(kDiagnosticPollsPort, id, 1));
    EXPECT_EQ(id[0], 0x03);
    Ctl().vidReply[0] = 0x0E;
    EXPECT_TRUE(VA_GDP_CheckVID(kDiagnosticPollsPort, id, 1, 0));
    EXPECT_EQ(id[0], 0x0E);
}

}  // namespace
