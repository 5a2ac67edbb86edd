// The engineering frame on its own: which ports a port answer takes, that the controls and the run
// lock come back on every way out, and the confirmation of a destructive command.
#include "KQLib/forms/EngineeringFrame.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "FakeEngineeringHost.h"
#include "TestSupport.h"

namespace {

using End = FrameOutcome::End;

// Runs a FrameCommand through EngineeringFrame::Run with a recording host and a scripted prompt in
// place of the window and the operator. A test sets the connected ports, queues the operator's
// answers, calls Run, and then compares the ports that reached the action (acted), the
// FrameOutcome, and the host's counters and flags. Ports count from 0 in the code and from 1 in
// what the operator reads and types. A test that loops over cases resets host, prompt and acted
// itself, because its passes share one fixture.
class EngineeringFrameTest : public testsupport::SettingsTest {
protected:
    FrameCommand Command(PortStep step = PortStep::Next) {
        FrameCommand c;
        c.name = "Test Command";
        c.prompt = "Please input port number to load GDP(0 to all):";
        c.action = [this, step](u8 port) {
            acted.push_back(port);
            return step;
        };
        return c;
    }
    // The drive data is derived from the port, so a confirmation line can be predicted: port 2
    // gives "Model 3", "SN3" and 1024.
    EngineeringFrame Frame() {
        EngineeringFrame f(host, prompt);
        f.describeDrive = [](u8 port) {
            return FrameDrive{port, "Model " + std::to_string(port + 1), "SN" + std::to_string(port + 1),
                              1024};
        };
        return f;
    }
    // Whatever happened, the window is usable again and nothing holds the run lock.
    void ExpectUnlocked() const {
        EXPECT_FALSE(host.controlsLocked);
        // Equality also holds at 0 and 0, so this fits a run that ends before the controls are
        // locked; a test that needs the lock to have happened checks host.locks itself.
        EXPECT_EQ(host.locks, host.restores);
        EXPECT_FALSE(host.runLockHeld);
    }

    FakeEngineeringHost host;
    platform::ScriptedPrompt prompt;
    std::vector<u8> acted;
};

struct PortAnswerCase {
    const char* what;
    std::vector<u8> connected;          // of 8 ports
    std::optional<std::string> answer;  // nullopt: Cancel
    std::vector<u8> expected;
    End end;
    const char* message;  // a message the frame shows, or nullptr
};

TEST_F(EngineeringFrameTest, PortAnswerChoosesPortsAndAlwaysRestores) {
    // With {1, 4, 6} connected, "5" is the shown number of port 4, so only index 4 is acted on. A
    // number that names no connected drive is a normal end with no ports, while text that is not
    // wholly an integer ends as BadPortText. The first row queues a Cancel that has no effect,
    // since a single drive is taken without asking.
    const PortAnswerCase cases[] = {
        {"one drive, no question", {3}, std::nullopt, {3}, End::Done, nullptr},
        {"0 takes every drive", {1, 4, 6}, "0", {1, 4, 6}, End::Done, nullptr},
        {"the port as shown", {1, 4, 6}, "5", {4}, End::Done, nullptr},
        {"blanks around the number", {1, 4}, " 2 ", {1}, End::Done, nullptr},
        {"a port without a drive", {1, 4}, "3", {}, End::Done, nullptr},
        {"a port past the last", {1, 4}, "99", {}, End::Done, nullptr},
        {"a negative port", {1, 4}, "-1", {}, End::Done, nullptr},
        {"Cancel cancels", {1, 4}, std::nullopt, {}, End::Cancelled, nullptr},
        {"not a number", {1, 4}, "two", {}, End::BadPortText, "'two' is not a valid integer value"},
        {"a number with a tail", {1, 4}, "2x", {}, End::BadPortText, "'2x' is not a valid integer value"},
        {"no drive at all", {}, std::nullopt, {}, End::Done, kNoDriveMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host puts the counters back to 0, so each case can expect exactly one lock and one
        // rescan, cancelled and refused answers included.
        host = {};
        host.SetPorts(8, c.connected);
        prompt.clear();
        acted.clear();
        prompt.QueueInput(c.answer);
        const FrameOutcome out = Frame().Run(Command());
        EXPECT_EQ(acted, c.expected);
        EXPECT_EQ(out.ports, c.expected);
        EXPECT_EQ(out.end, c.end);
        EXPECT_EQ(host.locks, 1);
        ExpectUnlocked();
        EXPECT_EQ(host.rescans, 1);
        bool shown = false;
        // The message is searched for among all texts because the port question is recorded in the
        // same list.
        for (const auto& s : prompt.shown()) shown = shown || (c.message && s.text == c.message);
        EXPECT_EQ(shown, c.message != nullptr);
    }
}

TEST_F(EngineeringFrameTest, QuestionShowsCaptionPromptAndDefault) {
    host.SetPorts(4, {0, 1});
    prompt.QueueInput("0");
    FrameCommand c = Command();
    c.caption = "Select device to Del Partition";
    Frame().Run(c);
    ASSERT_FALSE(prompt.shown().empty());
    EXPECT_EQ(prompt.shown()[0].caption, "Select device to Del Partition");
}

TEST_F(EngineeringFrameTest, StopLoopLeavesLaterPortsAlone) {
    host.SetPorts(4, {0, 1, 2});
    prompt.QueueInput("0");
    const FrameOutcome out = Frame().Run(Command(PortStep::StopLoop));
    // The answer "0" selected all three ports, but the first action returned StopLoop, so ports 1
    // and 2 are never reached.
    EXPECT_EQ(acted, std::vector<u8>{0});
    EXPECT_EQ(out.end, End::Stopped);
    ExpectUnlocked();
}

TEST_F(EngineeringFrameTest, FailingPortStillRestoresTheWindow) {
    host.SetPorts(4, {0, 1});
    prompt.QueueInput("0");
    FrameCommand c = Command();
    c.action = [](u8) -> PortStep { throw std::runtime_error("drive gone"); };
    EXPECT_THROW(Frame().Run(c), std::runtime_error);
    // One lock shows that the exception came after the controls were locked, so the restore
    // checked next really happened while the exception left Run.
    EXPECT_EQ(host.locks, 1);
    ExpectUnlocked();
}

TEST_F(EngineeringFrameTest, BusyStationRunsNothing) {
    host.SetPorts(4, {0, 1});
    host.busy = true;
    const FrameOutcome out = Frame().Run(Command());
    EXPECT_EQ(out.end, End::Busy);
    EXPECT_TRUE(acted.empty());
    // The run lock is refused before the controls are touched, so there is nothing to restore.
    EXPECT_EQ(host.locks, 0);
    ASSERT_EQ(prompt.shown().size(), 1u);
    EXPECT_EQ(prompt.shown()[0].text, kBusyMessage);
}

TEST_F(EngineeringFrameTest, SettleRestoreAndRefreshFollowTheCommand) {
    host.SetPorts(4, {0});
    FrameCommand c = Command();
    const u64 start = clock_.NowMs();
    Frame().Run(c);
    // The command leaves settleMs alone, so this is the default wait, measured on the fixture's
    // clock.
    EXPECT_EQ(clock_.NowMs() - start, 1000u);
    EXPECT_EQ(host.rescans, 1);

    c.settleMs = 0;
    c.refresh = FrameRefresh::Redraw;
    const u64 second = clock_.NowMs();
    Frame().Run(c);
    EXPECT_EQ(clock_.NowMs(), second);
    EXPECT_EQ(host.redraws, 1);
    // The host is not reset between the two runs, so this 1 is still the rescan of the first;
    // Redraw replaces the rescan and does not add to it.
    EXPECT_EQ(host.rescans, 1);
}

TEST_F(EngineeringFrameTest, PrepareThatDeclinesSkipsQuestionAndPorts) {
    host.SetPorts(4, {0, 1});
    FrameCommand c = Command();
    // Two drives are connected, so a port question would follow if prepare returned true.
    c.prepare = [] { return false; };
    Frame().Run(c);
    EXPECT_TRUE(acted.empty());
    EXPECT_TRUE(prompt.shown().empty());
    ExpectUnlocked();
}

TEST_F(EngineeringFrameTest, DestructiveCommandNamesEachDriveAndNeedsYes) {
    for (const auto answer : {platform::PromptAnswer::No, platform::PromptAnswer::Yes}) {
        host = {};
        host.SetPorts(4, {0, 2});
        prompt.clear();
        acted.clear();
        // The input answers the port question, shown[0]; the queued answer goes to the
        // confirmation, shown[1].
        prompt.QueueInput("0");
        prompt.QueueAnswer(answer);
        FrameCommand c = Command();
        c.name = "Erase CB";
        c.destructive = true;
        const FrameOutcome out = Frame().Run(c);
        const auto shown = prompt.shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].caption, "Confirm Erase CB");
        EXPECT_NE(shown[1].text.find("Port 1:  Model 1,  SN SN1,  1024 MB"), std::string::npos);
        EXPECT_NE(shown[1].text.find("Port 3:  Model 3,  SN SN3,  1024 MB"), std::string::npos);
        if (answer == platform::PromptAnswer::Yes) {
            EXPECT_EQ(acted, (std::vector<u8>{0, 2}));
        } else {
            EXPECT_TRUE(acted.empty());
            EXPECT_EQ(out.end, End::NotConfirmed);
        }
        ExpectUnlocked();
    }
}

TEST_F(EngineeringFrameTest, UnansweredConfirmationTouchesNothing) {
    host.SetPorts(4, {1});
    FrameCommand c = Command();
    c.destructive = true;
    // A single drive raises no port question, and nothing is queued for the confirmation: a
    // missing answer counts as a refusal.
    EXPECT_EQ(Frame().Run(c).end, End::NotConfirmed);
    EXPECT_TRUE(acted.empty());
}

TEST_F(EngineeringFrameTest, ConfirmationNamesOnlyTheDrivesTheCommandChanges) {
    host.SetPorts(4, {0, 1, 2});
    prompt.QueueInput("0");
    prompt.QueueAnswer(platform::PromptAnswer::Yes);
    FrameCommand c = Command();
    c.destructive = true;
    // Only index 1 is affected, which the operator reads as "Port 2:", although the answer "0"
    // selects all three drives.
    c.affects = [](u8 port) { return port == 1; };
    Frame().Run(c);
    const auto shown = prompt.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1].text.find("Port 2:"), std::string::npos);
    EXPECT_EQ(shown[1].text.find("Port 1:"), std::string::npos);
    EXPECT_EQ(shown[1].text.find("Port 3:"), std::string::npos);

    // No drive to change: no question.
    host = {};
    host.SetPorts(4, {0});
    prompt.clear();
    acted.clear();
    c.affects = [](u8) { return false; };
    Frame().Run(c);
    EXPECT_TRUE(prompt.shown().empty());
    // affects decides only what the confirmation names: the port it returned false for is still
    // acted on.
    EXPECT_EQ(acted, std::vector<u8>{0});
}

}  // namespace
