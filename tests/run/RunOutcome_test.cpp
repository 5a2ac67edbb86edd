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
    };
    for (const Case& c : cases) EXPECT_EQ(PortResultLine(c.port, c.state, c.code), c.line);
    // A failure with its reason in words.
    EXPECT_EQ(PortResultLine(0, kExecFail, 46, "the drive holds no system code page"),
              "Port(1) Fail P34 Keep Info Fail: the drive holds no system code page");
    EXPECT_EQ(PortResultLine(0, kExecPass, 0, "ignored"), "Port(1) Pass");
}

TEST(RunOutcome, ExitCodeIsZeroOnlyWhenEveryPortPassed) {
    EXPECT_EQ(RunExitCode(std::vector<i32>{kExecPass, kExecPass}), kExitAllPassed);
    for (i32 failed : {kExecFail, kExecCmdTimeout, kExecSnOutOfRange, kExecNotTested})
        EXPECT_EQ(RunExitCode(std::vector<i32>{kExecPass, failed}), kExitPortFailed) << failed;
    EXPECT_EQ(kExitNotRun, 2);
}

}  // namespace
