// The device-number sequence: Save's parsing and duplicates, Reset, the ordering check, and the
// sequence wizard driven by a simulated scan.
#include "KQLib/run/DeviceSequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

ConnectedPorts DeviceSequencePorts(std::initializer_list<int> zeroBased) {
    ConnectedPorts c;
    for (int p : zeroBased) c.set(p);
    return c;
}

std::array<std::string, kDeviceSlots> Edits(std::initializer_list<const char*> first) {
    std::array<std::string, kDeviceSlots> e;
    e.fill("0");
    int i = 0;
    for (const char* t : first) e[i++] = t;
    return e;
}

TEST(DeviceSequence, SaveParsesAndFindsDuplicates) {
    std::string message;
    auto entries = ParseSequenceEdits(Edits({"5", " 7 ", "128"}), &message);
    ASSERT_TRUE(entries);
    EXPECT_EQ((*entries)[0], 5);
    EXPECT_EQ((*entries)[1], 7);
    EXPECT_EQ((*entries)[2], 128);
    EXPECT_FALSE(HasDuplicateSlots(*entries));  // the zeros of empty slots are no duplicate
    EXPECT_TRUE(HasDuplicateSlots(*ParseSequenceEdits(Edits({"5", "3", "5"}), nullptr)));
    // Nothing that names no port is taken: a byte's worth above 128 would wrap onto a real port.
    for (const char* bad : {"129", "300", "-1", "x", "", "1.5"}) {
        message.clear();
        EXPECT_FALSE(ParseSequenceEdits(Edits({"1", bad}), &message)) << bad;
        EXPECT_NE(message.find("Device 2"), std::string::npos) << message;
    }
}

TEST(DeviceSequence, ResetGivesConnectedPortsInOrder) {
    const DeviceSequenceEntries e = ResetSequence(DeviceSequencePorts({3, 7, 9}));
    EXPECT_EQ(e, (DeviceSequenceEntries{4, 8, 10}));  // and 13 zeros
    ConnectedPorts many;
    for (int p = 0; p < 20; ++p) many.set(p);
    EXPECT_EQ(ResetSequence(many)[15], 16);  // at most 16 slots
}

TEST(DeviceSequence, OrderingCheck) {
    DeviceSequenceEntries e{};
    e[0] = 9;
    e[3] = 3;
    e[5] = 200;  // names no port
    PanelOrder o = OrderPanels(e, DeviceSequencePorts({2, 8}), 2);
    ASSERT_EQ(o.placed.size(), 2u);
    EXPECT_EQ(o.placed[0].slot, 0);
    EXPECT_EQ(o.placed[0].port, 8);
    EXPECT_EQ(o.placed[1].slot, 3);
    EXPECT_EQ(o.placed[1].port, 2);
    EXPECT_FALSE(o.mismatch);
    // The sequence names two of three connected ports: the operator is asked to reset.
    EXPECT_TRUE(OrderPanels(e, DeviceSequencePorts({2, 8, 11}), 3).mismatch);
    // A slot whose port is not connected places nothing.
    EXPECT_TRUE(OrderPanels(e, DeviceSequencePorts({2}), 2).mismatch);
}

// More drives than the 16 slots: those beyond a full sequence are no mismatch; a slot left unused
// while a drive waits for one is.
TEST(DeviceSequence, OrderingCheckBeyondSixteenDrives) {
    auto firstPorts = [](int n) {
        ConnectedPorts c;
        for (int p = 0; p < n; ++p) c.set(p);
        return c;
    };
    auto sequence = [](int first, int count, int step) {
        DeviceSequenceEntries e{};
        for (int i = 0; i < count; ++i) e[i] = static_cast<u8>(first + i * step);
        return e;
    };
    struct Case {
        const char* name;
        DeviceSequenceEntries entries;
        int drives;
        size_t placed;
        bool mismatch;
    };
    DeviceSequenceEntries twice = sequence(20, 16, -1);
    twice[15] = 20;  // port 20 in slots 1 and 16 (a settings file edited by hand)
    const Case cases[] = {
        {"20 drives, slots 20..5", sequence(20, 16, -1), 20, 16, false},
        {"17 drives, slots 1..16", sequence(1, 16, 1), 17, 16, false},
        {"128 drives, slots 1..16", sequence(1, 16, 1), 128, 16, false},
        {"16 drives, slots 1..16", sequence(1, 16, 1), 16, 16, false},
        {"20 drives, slots 1..10", sequence(1, 10, 1), 20, 10, true},
        {"16 drives, a slot on a port without a drive", sequence(2, 16, 1), 16, 15, true},
        {"20 drives, one port in two slots", twice, 20, 15, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PanelOrder o = OrderPanels(c.entries, firstPorts(c.drives), c.drives);
        EXPECT_EQ(o.placed.size(), c.placed);
        EXPECT_EQ(o.mismatch, c.mismatch);
    }
}

// A station whose drives the test plugs in between the wizard's questions.
class WizardTest : public ::testing::Test {
protected:
    testsupport::ScriptedPromptScope prompts;
    SequenceWizard wizard;
    ConnectedPorts station;
    std::vector<int> plugOrder;  // plugged one per wizard scan (0-based ports)
    size_t plugged = 0;
    int waits = 0;

    // Runs the wizard to its end, plugging the next drive whenever it asks for a scan.
    SequenceWizard::Next Run() {
        SequenceWizard::Next n = wizard.Start(station);
        while (n == SequenceWizard::Next::Scan || n == SequenceWizard::Next::Wait) {
            EXPECT_TRUE(wizard.running());
            if (n == SequenceWizard::Next::Scan) {
                if (plugged < plugOrder.size()) station.set(plugOrder[plugged++]);
                n = wizard.ScanDone(station);
            } else {
                ++waits;
                n = wizard.WaitOver();
            }
        }
        EXPECT_FALSE(wizard.running());
        return n;
    }
    std::vector<std::string> shown() const { return prompts.texts(); }
    bool Shown(const std::string& text) const {
        for (const auto& t : shown())
            if (t == text) return true;
        return false;
    }
};

TEST_F(WizardTest, LearnsTheSocketOrder) {
    plugOrder = {6, 2, 40};
    prompts.prompt().QueueInput("3");
    prompts.prompt().QueueInput("7");  // the default the box offers: the new port
    prompts.prompt().QueueInput("3");
    prompts.prompt().QueueInput("41");
    EXPECT_EQ(Run(), SequenceWizard::Next::Finished);
    EXPECT_EQ(wizard.sequence(), (DeviceSequenceEntries{7, 3, 41}));
    EXPECT_TRUE(Shown("Please connect first devixe!"));
    EXPECT_TRUE(Shown("Please connect next devixe!"));
    EXPECT_TRUE(Shown("Done!"));
    EXPECT_EQ(waits, 0);
}

TEST_F(WizardTest, WaitsForALateDrive) {
    // The second drive comes only with a hot-plug scan during the wizard's second wait.
    plugOrder = {0};
    prompts.prompt().QueueInput("2");
    prompts.prompt().QueueInput("1");
    SequenceWizard::Next n = wizard.Start(station);
    ASSERT_EQ(n, SequenceWizard::Next::Scan);
    station.set(0);
    n = wizard.ScanDone(station);
    ASSERT_EQ(n, SequenceWizard::Next::Scan);  // device 1 learnt, next asked for
    n = wizard.ScanDone(station);              // nothing new yet
    ASSERT_EQ(n, SequenceWizard::Next::Wait);
    EXPECT_EQ(wizard.waitMs(), 1000);
    n = wizard.WaitOver();
    ASSERT_EQ(n, SequenceWizard::Next::Wait);
    EXPECT_EQ(wizard.waitMs(), 2000);
    EXPECT_TRUE(Shown("Please Insert No.2 device !"));
    station.set(5);
    EXPECT_EQ(wizard.ScanDone(station), SequenceWizard::Next::Wait);  // a hot-plug scan: kept
    prompts.prompt().QueueInput("6");
    EXPECT_EQ(wizard.WaitOver(), SequenceWizard::Next::Finished);
    EXPECT_EQ(wizard.sequence(), (DeviceSequenceEntries{1, 6}));
}

TEST_F(WizardTest, EndsEarlyOnBadAnswers) {
    const struct {
        std::optional<std::string> total;
        const char* message;
    } cases[] = {
        {"17", "Don't input over spec value(17)!"},
        {"0", "Don't input value 0!"},
        {"", "Don't input Null value!"},
        {std::nullopt, "Don't input Null value!"},
        {"x2", "'x2' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        prompts.prompt().clear();
        prompts.prompt().QueueInput(c.total);
        EXPECT_EQ(wizard.Start(station), SequenceWizard::Next::Ended);
        EXPECT_FALSE(wizard.running());
        EXPECT_TRUE(Shown(c.message)) << c.message;
    }
    // A drive already in: remove everything first.
    prompts.prompt().clear();
    EXPECT_EQ(wizard.Start(DeviceSequencePorts({3})), SequenceWizard::Next::Ended);
    EXPECT_TRUE(Shown("Please remove all device!"));
}

TEST_F(WizardTest, TwoNewDrivesAtOnceEndIt) {
    prompts.prompt().QueueInput("2");
    prompts.prompt().QueueInput("1");
    ASSERT_EQ(wizard.Start(station), SequenceWizard::Next::Scan);
    // Two drives in: the count is wrong through three waits, then the wizard gives up.
    EXPECT_EQ(wizard.ScanDone(DeviceSequencePorts({0, 1})), SequenceWizard::Next::Wait);
    EXPECT_EQ(wizard.WaitOver(), SequenceWizard::Next::Wait);
    EXPECT_EQ(wizard.WaitOver(), SequenceWizard::Next::Wait);
    EXPECT_EQ(wizard.waitMs(), 3000);
    EXPECT_EQ(wizard.WaitOver(), SequenceWizard::Next::Ended);
    EXPECT_TRUE(Shown("Mismatch device number!"));
    EXPECT_FALSE(wizard.running());
}

TEST_F(WizardTest, PortAnswers) {
    // "0" for the port leaves the device unentered: "Insert fail!".
    plugOrder = {4};
    prompts.prompt().QueueInput("1");
    prompts.prompt().QueueInput("0");
    EXPECT_EQ(Run(), SequenceWizard::Next::Ended);
    EXPECT_TRUE(Shown("Don't input value 0!"));
    EXPECT_TRUE(Shown("Insert fail!"));
    // A number that names no port ends the wizard.
    prompts.prompt().clear();
    station.reset();
    plugged = 0;
    prompts.prompt().QueueInput("1");
    prompts.prompt().QueueInput("300");
    EXPECT_EQ(Run(), SequenceWizard::Next::Ended);
    EXPECT_TRUE(Shown("'300' is no port number (1-128)!"));
}

}  // namespace
