// What an unattended run prints for each port and the exit code it ends with.
#include "KQLib/run/RunOutcome.h"

#include <gtest/gtest.h>

#include <vector>

#include "KQLib/records/PortDevInfo.h"

namespace {

TEST(RunOutcome, EachPortSaysWhyItFailed) {
    struct Case {
        u8 port;
        i32 state;
        i32 code;
        const char* line;
    };
    const Case cases[] = {
        {0, kExecPass, 0, "Port(1) Pass"},
        {1, kExecFail, 10, "Port(2) Fail D00 Download FW Fail"},
        {2, kExecFail, 53, "Port(3) Fail T00 Timeout"},
        // Failed for the port's state, not a step: never "No Error".
        {3, kExecSnOutOfRange, 0, "Port(4) Fail SN Fail! The serial number reached the end serial number"},
        {4, kExecCmdTimeout, 0, "Port(5) Fail SATA Command TO Fail! The drive did not answer before the run"},
        {5, kExecFail, 0, "Port(6) Fail (no error code)"},
        // Left out of the run (a run takes 16 drives): neither passed nor failed.
        {16, kExecNotTested, 0, "Port(17) Not tested"},
        {127, kExecNotTested, 10, "Port(128) Not tested"},
        // Stopped by the operator or the closing: no step failed.
        {1, kExecStopped, 0, "Port(2) Stopped: the run was stopped before the drive's steps ended"},
    };
    for (const Case& c : cases) EXPECT_EQ(PortResultLine(c.port, c.state, c.code), c.line);
    // A drive the scan found that cannot be run says why on its own line.
    EXPECT_EQ(PortResultLine(2, kExecNotTested, 0, "the drive did not answer the vendor-command enable"),
              "Port(3) Not tested: the drive did not answer the vendor-command enable");
    // A failure with its reason in words.
    EXPECT_EQ(PortResultLine(0, kExecFail, 46, "the drive holds no system code page"),
              "Port(1) Fail P34 Keep Info Fail: the drive holds no system code page");
    EXPECT_EQ(PortResultLine(0, kExecPass, 0, "ignored"), "Port(1) Pass");
    // A port that got no serial number carries the code that says so, and its reason.
    EXPECT_EQ(PortResultLine(2, kExecSnOutOfRange, 85, "the serial number reached the end serial number"),
              "Port(3) Fail P08 Set Serial Fail: the serial number reached the end serial number");
}

TEST(RunOutcome, ExitCodeIsZeroOnlyWhenEveryPortPassed) {
    EXPECT_EQ(RunExitCode(std::vector<i32>{kExecPass, kExecPass}), kExitAllPassed);
    for (i32 failed : {kExecFail, kExecCmdTimeout, kExecSnOutOfRange, kExecNotTested, kExecStopped})
        EXPECT_EQ(RunExitCode(std::vector<i32>{kExecPass, failed}), kExitPortFailed) << failed;
    // Drives that all passed, in a run whose record (log lines, error files, counters) was lost.
    EXPECT_EQ(RunExitCode(std::vector<i32>{kExecPass, kExecPass}, false), kExitPortFailed);
    EXPECT_EQ(kExitNotRun, 2);
}

// What the window's status line and the unattended run's standard error say of the drives a run
// left out.
TEST(RunOutcome, NotTestedSummaryAndLine) {
    struct Case {
        std::vector<u8> ports;
        bool mapping;
        const char* summary;
        const char* line;
    };
    const Case cases[] = {
        {{}, false, "", ""},
        {{16},
         false,
         "1 connected drive not tested (a run takes 16 drives)",
         "1 connected drive not tested (a run takes 16 drives): Port(17)"},
        {{0, 1, 2, 3},
         true,
         "4 connected drives not tested (not in the device sequence)",
         "4 connected drives not tested (not in the device sequence): Port(1)-Port(4)"},
        {{1, 4, 5, 6, 9},
         true,
         "5 connected drives not tested (not in the device sequence)",
         "5 connected drives not tested (not in the device sequence): Port(2), Port(5)-Port(7), Port(10)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NotTestedSummary(c.ports.size(), c.mapping), c.summary);
        EXPECT_EQ(NotTestedLine(c.ports, c.mapping), c.line);
    }
    std::vector<u8> many;
    for (int p = 16; p < 128; ++p) many.push_back(static_cast<u8>(p));
    EXPECT_EQ(NotTestedLine(many, false),
              "112 connected drives not tested (a run takes 16 drives): Port(17)-Port(128)");
    EXPECT_EQ(VendorRefusedLine({}), "");
    EXPECT_EQ(VendorRefusedLine({2}),
              "1 drive found but not tested (the drive did not answer the vendor-command enable): Port(3)");
    EXPECT_EQ(VendorRefusedLine({2, 3, 7}),
              "3 drives found but not tested (the drive did not answer the vendor-command enable): "
              "Port(3)-Port(4), Port(8)");
    // After a scan: what the next START will leave out.
    EXPECT_EQ(LeftOutForecast(0, false), "");
    EXPECT_EQ(LeftOutForecast(1, false), "START leaves out 1 drive (a run takes 16 drives)");
    EXPECT_EQ(LeftOutForecast(112, true), "START leaves out 112 drives (not in the device sequence)");
}

}  // namespace
