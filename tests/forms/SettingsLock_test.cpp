// The settings lock and the access codes: the lock button's states, the mode panel's codes, the
// rights a wrong entry withdraws, the wait after wrong codes, and the access file behind them.
#include "KQLib/forms/SettingsLock.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>

#include "KQLib/log/DebugLog.h"
#include "KQLib/settings/AccessFile.h"
#include "SettingsEditingFixture.h"

namespace fs = std::filesystem;

namespace {

// Press and Reapply both call LockButtonClick, with true and false: true is the user's click,
// which toggles the lock, false only applies the present state again. ModePanel is the double
// click on the mode panel, where the other codes are entered.
enum class Act { Press, Reapply, ModePanel };

// One user action with the answer prepared for it. The answer is queued even where no question is
// expected, so an unexpected question is answered and then shows up in the count.
struct SettingsLockStep {
    Act act;
    std::optional<std::string> typed;  // the answer to the question (nullopt: Cancel)
};

// What the window shows after the steps.
struct Expect {
    // Compared with four things that have to agree: the lock object, two globals and the position
    // of the button.
    bool locked;
    bool pages;        // "SYS Setting", "SORT Setting" shown
    bool engineering;  // pages 6 to 8, the Test menu, the flash choice, the debug log
    // Counts everything the prompt showed, so a refusal with a message would count as well as a
    // question.
    int questions;     // how many times the code was asked
};

// One row: the state before the steps, the steps in order, and what must hold after the last of
// them. Nothing is compared between steps.
struct LockCase {
    const char* name;
    bool startLocked;
    bool running;
    std::vector<SettingsLockStep> steps;
    Expect expect;
};

// Each mode panel entry replaces the rights held before and adds none to them. With the
// engineering code and then the pages code, the first step grants pages and engineering, the
// second leaves pages only, and two questions were asked: {false, true, false, 2}. A blank entry
// or Cancel in the second step withdraws both rights. The unlock code is case-sensitive, and
// locking never asks for it.
const LockCase kLockCases[] = {
    {"PressWhileUnlockedLocksWithoutAQuestion", false, false, {{Act::Press, {}}}, {true, false, false, 0}},
    {"PressWhileLockedWithTheCodeUnlocks", true, false, {{Act::Press, "relbo"}}, {false, false, false, 1}},
    {"TheCodeInAnotherCaseKeepsTheLock", true, false, {{Act::Press, "RELBO"}}, {true, false, false, 1}},
    {"ABlankEntryKeepsTheLock", true, false, {{Act::Press, ""}}, {true, false, false, 1}},
    {"CancelKeepsTheLock", true, false, {{Act::Press, std::nullopt}}, {true, false, false, 1}},
    {"ReapplyWhileUnlockedAsksNothing", false, false, {{Act::Reapply, {}}}, {false, false, false, 0}},
    {"ReapplyWhileLockedAsksNothing", true, false, {{Act::Reapply, {}}}, {true, false, false, 0}},
    {"PressDuringARunIsRefused", true, true, {{Act::Press, "relbo"}}, {true, false, false, 0}},
    {"TheModePanelDuringARunAsksNothing", false, true, {{Act::ModePanel, "2606"}}, {false, false, false, 0}},
    {"ThePagesCodeShowsThePages", false, false, {{Act::ModePanel, "5071"}}, {false, true, false, 1}},
    {"TheEngineeringCode", false, false, {{Act::ModePanel, "2606"}}, {false, true, true, 1}},
    {"ABlankEntryLeavesEngineeringModeWhole",
     false,
     false,
     {{Act::ModePanel, "2606"}, {Act::ModePanel, ""}},
     {false, false, false, 2}},
    {"CancelLeavesEngineeringMode",
     false,
     false,
     {{Act::ModePanel, "2606"}, {Act::ModePanel, std::nullopt}},
     {false, false, false, 2}},
    {"ThePagesCodeAfterEngineeringLeavesOnlyThePages",
     false,
     false,
     {{Act::ModePanel, "2606"}, {Act::ModePanel, "5071"}},
     {false, true, false, 2}},
    {"TheRewritesEngineeringCodeIsNoCodeHere",
     false,
     false,
     {{Act::ModePanel, "3184"}},
     {false, false, false, 1}},
    {"UnlockThenLockAgain", true, false, {{Act::Press, "relbo"}, {Act::Press, {}}}, {true, false, false, 1}},
};

class SettingsLockCases : public SettingsEditingTest, public ::testing::WithParamInterface<LockCase> {};

}  // namespace

// Brings the lock to the row's starting state, plays the steps, then compares the lock, its
// globals and the window's controls with the row.
TEST_P(SettingsLockCases, StateAfterTheSteps) {
    const LockCase& c = GetParam();
    testsupport::ScriptedPromptScope prompt;
    lock().LockButtonClick(false);  // as the window's show applies the state
    // Locking needs no answer, so the locked start is reached through an ordinary press and not by
    // setting the globals by hand.
    if (c.startLocked) lock().LockButtonClick(true);
    // Set only after the starting lock is in place, because a press during a run is refused and
    // the row would then not begin in the state it names.
    window_.running = c.running;
    // Forgets whatever the setup showed, so that the count of questions covers the steps alone.
    prompt.prompt().clear();
    for (const SettingsLockStep& s : c.steps) {
        // Queued before the action, since the click asks and reads its answer before it returns.
        prompt.prompt().QueueInput(s.typed);
        if (s.act == Act::ModePanel)
            lock().ProdModalPanelDblClick();
        else
            lock().LockButtonClick(s.act == Act::Press);
        clock_.Advance(120000);  // past any wait after a wrong code
    }
    const Expect& e = c.expect;
    EXPECT_EQ(lock().locked(), e.locked);
    // The two globals run in opposite directions: g_bSettingLock is 1 while unlocked, MPVersion is
    // 1 while locked. Code that changes one must change the other the opposite way.
    EXPECT_EQ(g_bSettingLock, e.locked ? 0 : 1);
    EXPECT_EQ(AP_INIState.MPVersion, e.locked ? 1 : 0);
    EXPECT_EQ(window_.access.lockButtonDown, e.locked);
    EXPECT_EQ(static_cast<int>(prompt.prompt().shown().size()), e.questions);
    // Each prompt must be the code question itself. A message about waiting would fail here even
    // if the count happened to match.
    for (const auto& shown : prompt.prompt().shown()) {
        EXPECT_EQ(shown.caption, "Please Input the Password");
        EXPECT_EQ(shown.text, "Password");
    }
    // For rows with a run going, the pages and engineering columns are therefore not compared.
    if (c.running) return;  // the window's controls belong to the run
    const WindowAccess& a = window_.access;
    EXPECT_EQ(a.menuEnabled, !e.locked);
    // Pages 0 to 2 stay enabled when locked; those from 3 up follow the lock. Enabled is separate
    // from visible: the tabs shown depend on the codes, checked further down.
    for (int p = 0; p < kLockSettingPages; ++p) EXPECT_EQ(a.pageEnabled[p], p <= 2 || !e.locked) << p;
    EXPECT_EQ(a.portButtonsEnabled, !e.locked);
    // Stop must stay usable in both states, so that the lock can never keep an operator from
    // stopping the devices.
    EXPECT_TRUE(a.stopEnabled);
    EXPECT_EQ(m()["ToolType_RG"].enabled, !e.locked);
    EXPECT_FALSE(m()["Del_Partition_CB"].enabled);  // disabled in both states outside MDI
    // The sample station's settings show no hidden page of their own.
    EXPECT_EQ(a.tabVisible[3], e.pages);
    EXPECT_EQ(a.tabVisible[4], e.pages);
    EXPECT_EQ(a.tabVisible[6], e.engineering);
    EXPECT_EQ(a.tabVisible[7], e.engineering);
    EXPECT_EQ(a.tabVisible[8], e.engineering);
    // Pages 5 and 9 stay hidden in every row, even with the engineering code.
    EXPECT_FALSE(a.tabVisible[5]);
    EXPECT_FALSE(a.tabVisible[9]);
    // The menu's visibility is optional: unset means that nothing has decided it yet, which counts
    // as hidden here.
    EXPECT_EQ(a.testMenuVisible.value_or(false), e.engineering);
    EXPECT_EQ(m()["FlashVendorComboBox"].enabled, e.engineering);
    EXPECT_EQ(m()["FlashTypeComboBox"].enabled, e.engineering);
    // Engineering mode is mirrored in two globals, so leaving the mode must clear both, the debug
    // log switch included.
    EXPECT_EQ(AP_INIState.En_RDUI, e.engineering ? 1 : 0);
    EXPECT_EQ(AP_OtSet.DBG, e.engineering ? 1 : 0);
    EXPECT_EQ(lock().engineering(), e.engineering);
}

// The row's name becomes the test's name. GoogleTest accepts only unique names made of letters,
// digits and underscores, so a new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Lock, SettingsLockCases, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In QC the lock works inside the check list, item by item, instead of closing the list as a
// whole.
TEST_F(SettingsEditingTest, LockingInQcKeepsFourChecksOpenAndUnlockingOpensThemAll) {
    testsupport::ScriptedPromptScope prompt;
    AP_INIState.ToolMode = kToolQc;
    // The form is filled again after the tool mode changes, because the list and the controls must
    // be those of QC before the lock is applied to them.
    form_->UpdateStruct2UI({});
    const int n = static_cast<int>(m()["FunCheckListBox"].items.size());
    // Stops the test if the list is too short, since the indexes below would then say nothing
    // about the QC checks.
    ASSERT_GE(n, 16);
    lock().LockButtonClick(true);
    const auto& enabled = m()["FunCheckListBox"].itemEnabled;
    for (int i = 0; i < n; ++i) EXPECT_EQ(enabled[i], i == 0 || i == 1 || i == 3 || i == 4) << i;
    // Ties an index to its label: if the list were reordered, the open positions 0, 1, 3 and 4
    // would stand for other checks, and this line would show it.
    EXPECT_EQ(m()["FunCheckListBox"].items[3], "Serial Number");
    EXPECT_FALSE(m()["CheckSMARTGroupBox"].enabled);
    EXPECT_TRUE(m()["ModelNumberLabeledEdit"].enabled);
    EXPECT_TRUE(window_.access.testPageEnabled[1]);
    EXPECT_FALSE(window_.access.testPageEnabled[0]);

    // The lock is on, so this press asks for the code. The same call without an answer, above, did
    // the locking.
    prompt.prompt().QueueInput("relbo");
    lock().LockButtonClick(true);
    ASSERT_FALSE(lock().locked());
    for (int i = 0; i < n; ++i) EXPECT_TRUE(m()["FunCheckListBox"].itemEnabled[i]) << i;
    EXPECT_TRUE(m()["CheckSMARTGroupBox"].enabled);
}

namespace {

// A control is usable when it and every group around it are enabled.
bool Usable(const FormModel& m, const std::string& name) {
    // Walks from the control outwards through its groups until a group name is empty. A control
    // whose own flag is on still counts as unusable if any group on the way is disabled, which is
    // how the lock closes a whole group with one flag.
    for (std::string n = name; !n.empty(); n = m[n].group)
        if (!m[n].enabled) return false;
    return true;
}

// The controls the lock names, and what lies inside the groups it names: usable when unlocked,
// and when locked in MPT, SORT, QC and MDI.
struct LockRow {
    const char* control;
    // One value serves all four tools, because the unlocked state is expected to be the same in
    // each.
    bool unlocked;
    // The order must match the tools array in the test below, which uses one index for both.
    std::array<bool, 4> locked;  // MPT, SORT, QC, MDI
};

// Read a row across: SelectAllCheckBox is usable when unlocked, and when locked it is closed in
// MPT, SORT and QC but open in MDI. Del_Partition_CB is the one row closed when unlocked; it opens
// only when locked in MDI.
const LockRow kLockRows[] = {
    {"ToolType_RG", true, {false, false, false, false}},
    {"SelectAllCheckBox", true, {false, false, false, true}},
    {"GroupBox1", true, {false, false, true, true}},
    {"FunCheckListBox", true, {false, false, true, true}},
    {"SaveSortResult_CB", true, {false, false, false, false}},
    {"PanelStyle_RG", true, {false, false, false, false}},
    {"CurrentSetting_GB", true, {false, false, false, false}},
    {"ForceSelectFile_CB", true, {false, false, false, false}},
    {"Del_Partition_CB", false, {false, false, false, true}},
    {"WWNGroupBox", true, {true, true, true, true}},  // follows [DeviceSetting] EnWWN only
    {"OUILabeledEdit", true, {true, true, true, true}},
    // The die map, the die boxes of its channel groups included.
    {"Unbalance_GB", true, {false, false, false, false}},
    {"DieRemap_CB_CH0_GB", true, {false, false, false, false}},
    {"DieRemap_CB_CH1_GB", true, {false, false, false, false}},
    {"DieRemap_CB_CH2_GB", true, {false, false, false, false}},
    {"DieRemap_CB_CH3_GB", true, {false, false, false, false}},
    // The QC groups the lock closes, with what they hold.
    {"CheckSMARTGroupBox", true, {false, false, false, false}},
    {"Attr1CheckBox", true, {false, false, false, false}},
    {"Attr8LabeledEdit", true, {false, false, false, false}},
    {"IDEMACapacityGroupBox", true, {false, false, false, false}},
    {"IDEMACapacityEdit", true, {false, false, false, false}},
    {"CheckTemperatureGroupBox", true, {false, false, false, false}},
    {"CheckTemperatureValueLabeledEdit", true, {false, false, false, false}},
    {"RWTestPercentageGroupBox", true, {false, false, false, false}},
    {"RWTestPercentageEdit", true, {false, false, false, false}},
    {"RWTestPercentageCycleEdit", true, {false, false, false, false}},
    {"CheckMPSettingGroupBox", true, {false, false, false, false}},
    {"MPDpdEdit", true, {false, false, false, false}},
    {"LoadMPDpdButton", true, {false, false, false, false}},
    {"RWTestFullGroupBox", true, {false, false, false, false}},
    {"RWTestFullCycleEdit", true, {false, false, false, false}},
    {"WriteTestFullGroupBox", true, {false, false, false, false}},
    {"WTestFullCycleEdit", true, {false, false, false, false}},
    {"CheckSATAGroupBox", true, {false, false, false, false}},
    {"Gen1RadioButton", true, {false, false, false, false}},
    {"CheckPartitionGroupBox", true, {false, false, false, false}},
    {"PartitionCountLabeledEdit", true, {false, false, false, false}},
    // The QC checks the operator keeps.
    {"CheckModelNumberGroupBox", true, {true, true, true, true}},
    {"ModelNumberLabeledEdit", true, {true, true, true, true}},
    {"CheckFirmwareVersionGroupBox", true, {true, true, true, true}},
    {"CheckSNGroupBox", true, {true, true, true, true}},
    {"SNPatternLabeledEdit", true, {true, true, true, true}},
    {"CheckWWNGroupBox", true, {true, true, true, true}},
    // The flash interface beside the tool: it sets the timing a run writes.
    {"FIComboBox", true, {false, false, false, false}},
};

}  // namespace

// Goes through the four tools, checking every row first unlocked and then locked.
TEST_F(SettingsEditingTest, TheLockedStateControlByControl) {
    testsupport::ScriptedPromptScope prompt;
    // The WWN rows expect an open group, and that group follows this switch, so it has to be on
    // before the form is filled.
    AP_INIState.EnWWN = 1;
    const int tools[] = {kToolMpt, kToolSort, kToolQc, kToolMdi};
    for (int t = 0; t < 4; ++t) {
        AP_INIState.ToolMode = static_cast<u8>(tools[t]);
        form_->UpdateStruct2UI({});
        // Applies the unlocked state to the freshly filled form. It does not unlock anything, so
        // each round relies on the one before having ended unlocked.
        lock().LockButtonClick(false);
        ASSERT_FALSE(lock().locked());
        for (const LockRow& r : kLockRows)
            EXPECT_EQ(Usable(m(), r.control), r.unlocked) << r.control << " unlocked";
        lock().LockButtonClick(true);
        ASSERT_TRUE(lock().locked());
        for (const LockRow& r : kLockRows)
            EXPECT_EQ(Usable(m(), r.control), r.locked[t])
                << r.control << " locked in tool mode " << tools[t];
        // Unlocks again for the next tool. Without it the next round would fail at its first
        // assertion.
        prompt.prompt().QueueInput("relbo");
        lock().LockButtonClick(true);
        ASSERT_FALSE(lock().locked());
    }
}

// Unlocking must not simply enable everything: the group comes back only if its switch is on. Each
// round locks with the first press and unlocks with the second.
TEST_F(SettingsEditingTest, TheWwnGroupFollowsItsSwitchWhenUnlocking) {
    testsupport::ScriptedPromptScope prompt;
    for (const u8 enWwn : {0, 1}) {
        AP_INIState.EnWWN = enWwn;
        lock().LockButtonClick(true);
        prompt.prompt().QueueInput("relbo");
        lock().LockButtonClick(true);
        EXPECT_EQ(m()["WWNGroupBox"].enabled, enWwn != 0);
    }
}

// No prompt is scripted here because locking asks nothing.
TEST_F(SettingsEditingTest, LockedInMdiTheListAndDeletePartitionStayOpen) {
    AP_INIState.ToolMode = kToolMdi;
    form_->UpdateStruct2UI({});
    lock().LockButtonClick(true);
    EXPECT_TRUE(m()["SelectAllCheckBox"].enabled);
    EXPECT_TRUE(m()["Del_Partition_CB"].enabled);
    EXPECT_TRUE(window_.access.testPageEnabled[2]);
}

TEST_F(SettingsEditingTest, WrongCodesWaitLongerEachTime) {
    testsupport::ScriptedPromptScope prompt;
    lock().LockButtonClick(true);
    // Wrong, then asked again at once: refused with a message, nothing checked.
    prompt.prompt().QueueInput("wrong1");
    lock().LockButtonClick(true);
    // The wait is in milliseconds: 1000 after the first wrong code, shown to the user as 1 s.
    EXPECT_EQ(lock().WaitBeforeNextTry(), 1000u);
    prompt.prompt().clear();
    prompt.prompt().QueueInput("relbo");
    lock().LockButtonClick(true);
    // The answer was the right code, yet the lock holds: during the wait no entry is checked, not
    // even a correct one.
    EXPECT_TRUE(lock().locked());
    ASSERT_EQ(prompt.prompt().shown().size(), 1u);
    EXPECT_EQ(prompt.prompt().shown()[0].text, "Please wait 1 s before the next try.");
    // The second wrong code doubles the wait; the mode panel shares the count.
    clock_.Advance(1000);
    prompt.prompt().clear();
    prompt.prompt().QueueInput("wrong2");
    lock().ProdModalPanelDblClick();
    // 2000 and not 4000: the press refused during the wait did not count as another wrong code.
    EXPECT_EQ(lock().WaitBeforeNextTry(), 2000u);
    // Checks the edge of the wait: after 1999 ms one is left, after 2000 none, and the next code
    // is accepted at once.
    clock_.Advance(1999);
    EXPECT_EQ(lock().WaitBeforeNextTry(), 1u);
    clock_.Advance(1);
    prompt.prompt().QueueInput("relbo");
    lock().LockButtonClick(true);
    EXPECT_FALSE(lock().locked());
    EXPECT_EQ(lock().WaitBeforeNextTry(), 0u);
}

// Covers three ways a code can lack a hash: written in plain text, left empty, and absent from the
// file. None of them may match, even when the entry equals the plain text.
TEST_F(SettingsEditingTest, ACodeWithoutAHashGrantsNothing) {
    testsupport::ScriptedPromptScope prompt;
    testsupport::WriteFile(station_ / "Access.ini", "[Codes]\r\nUnlock=relbo\r\nEngineering=\r\n");
    lock().LockButtonClick(true);
    for (const char* code : {"relbo", "2606", "5071"}) {
        prompt.prompt().QueueInput(code);
        lock().LockButtonClick(true);
        EXPECT_TRUE(lock().locked()) << code;
        // The wrong entry above started a wait, and a refused entry would prove nothing about the
        // code. The loop makes six wrong entries; even a wait doubling from 1 s each time reaches
        // only 32 s by the sixth, well under these 120 s.
        clock_.Advance(120000);
        prompt.prompt().QueueInput(code);
        lock().ProdModalPanelDblClick();
        EXPECT_FALSE(lock().pagesShown()) << code;
        clock_.Advance(120000);
    }
}

TEST_F(SettingsEditingTest, TheCustomerLayoutFollowsTheEngineeringCode) {
    testsupport::ScriptedPromptScope prompt;
    AP_INIState.wMptCusFunBitMap = 1;
    AP_INIState.En_EngineeringUI = 1;
    // A blank entry grants nothing but starts no wait either: the engineering code is accepted
    // below without moving the clock.
    prompt.prompt().QueueInput("");
    lock().ProdModalPanelDblClick();
    for (const char* c : {"SortingMode_RG", "LED_Setting_GB", "Mount_Time_CB", "Mount_Time_LE"})
        EXPECT_FALSE(m()[c].visible) << c;
    prompt.prompt().QueueInput("2606");
    lock().ProdModalPanelDblClick();
    for (const char* c : {"SortingMode_RG", "LED_Setting_GB", "Mount_Time_CB", "Mount_Time_LE"})
        EXPECT_TRUE(m()[c].visible) << c;
    // En_EngineeringUI keeps the pages shown without a code.
    prompt.prompt().QueueInput("");
    lock().ProdModalPanelDblClick();
    // Page 3 stays visible through the setting while page 7, which needs the code, is hidden
    // again. The setting replaces the pages right, not the engineering right.
    EXPECT_TRUE(window_.access.tabVisible[3]);
    EXPECT_FALSE(window_.access.tabVisible[7]);
}

TEST_F(SettingsEditingTest, EngineeringModeRedrawsTheRowsOnEnteringAndLeaving) {
    testsupport::ScriptedPromptScope prompt;
    // The entries are pages only, engineering, engineering again, and blank, which leaves the
    // mode. Only the sum of the redraws is compared, three for the four entries.
    for (const char* typed : {"5071", "2606", "2606", ""}) {
        prompt.prompt().QueueInput(typed);
        lock().ProdModalPanelDblClick();
    }
    EXPECT_EQ(window_.redraws, 3);
}

// The rewrite program: its own engineering code and page list, and a lock that also takes the
// rows and the device sequence.
class RewriteLockTest : public SettingsEditingTest {
protected:
    // Runs in place of the base SetUp, so the form is opened once, as the rewrite program.
    void SetUp() override { Open(true); }
};

TEST_F(RewriteLockTest, CodesAndStates) {
    testsupport::ScriptedPromptScope prompt;
    lock().LockButtonClick(false);  // as the window's show applies the state
    // Without a right: "Info" and "Device List" only.
    for (int p = 2; p < kLockSettingPages; ++p) EXPECT_FALSE(window_.access.tabVisible[p]) << p;
    prompt.prompt().QueueInput("5071");
    lock().ProdModalPanelDblClick();
    for (int p = 2; p < kLockSettingPages; ++p)
        EXPECT_EQ(window_.access.tabVisible[p], p == 3 || p == 4) << p;
    prompt.prompt().QueueInput("2606");
    lock().ProdModalPanelDblClick();
    // The other program's engineering code is a wrong code here, so it also starts the first wait
    // of 1000 ms. The clock has to move on before the next entry can be checked.
    EXPECT_FALSE(lock().engineering());
    clock_.Advance(1000);
    prompt.prompt().QueueInput("3184");
    lock().ProdModalPanelDblClick();
    EXPECT_TRUE(lock().engineering());
    const WindowAccess& a = window_.access;
    // The page list differs from the other program's: page 5 is shown and page 7 is not.
    for (int p : {3, 4, 5, 6, 8}) EXPECT_TRUE(a.tabVisible[p]) << p;
    for (int p : {2, 7, 9}) EXPECT_FALSE(a.tabVisible[p]) << p;
    // This program leaves the Test menu undecided instead of hiding it, and engineering mode does
    // not switch on the debug log.
    EXPECT_FALSE(a.testMenuVisible.has_value());
    EXPECT_EQ(AP_OtSet.DBG, 0);

    lock().LockButtonClick(true);
    EXPECT_FALSE(*a.rowsEnabled);
    EXPECT_FALSE(*a.deviceSequenceEnabled);
    EXPECT_FALSE(*a.seqButtonEnabled);
    EXPECT_TRUE(a.stopEnabled);
    EXPECT_FALSE(m()["GroupBox1"].enabled);
    for (bool on : a.testPageEnabled) EXPECT_FALSE(on);
    // The unlock code is the same for both programs; only the engineering code differs.
    prompt.prompt().QueueInput("relbo");
    lock().LockButtonClick(true);
    EXPECT_TRUE(*a.rowsEnabled);
    EXPECT_TRUE(*a.resetRefreshEnabled);
    EXPECT_TRUE(m()["GroupBox1"].enabled);
}

// The access file: the sample station's hashes, the round trip of a new code, and the rights
// the settings file may take on.
class AccessFileTest : public testsupport::SettingsTest {};

TEST_F(AccessFileTest, TheSampleStationKeepsHashesOfItsCodes) {
    const fs::path sample = fs::path(FENMORA_STATION_DIR) / "Access.ini";
    const AccessFile file(sample);
    const std::pair<AccessCode, const char*> codes[] = {{AccessCode::Unlock, "relbo"},
                                                        {AccessCode::SettingsPages, "5071"},
                                                        {AccessCode::Engineering, "2606"},
                                                        {AccessCode::EngineeringRewrite, "3184"}};
    // The raw text is searched as well, because a file that verified correctly could still hold a
    // code in plain text, in a comment for instance.
    const std::string text = testsupport::ReadFile(sample);
    for (const auto& [code, word] : codes) {
        EXPECT_TRUE(file.Verify(code, word)) << word;
        // One extra character must be enough to fail, which rules out a comparison of the
        // beginning only.
        EXPECT_FALSE(file.Verify(code, std::string(word) + "x")) << word;
        EXPECT_EQ(text.find(word), std::string::npos) << word;
    }
    // Each code opens its own right only: the engineering code is valid in this file but does not
    // unlock.
    EXPECT_FALSE(file.Verify(AccessCode::Unlock, "2606"));
    EXPECT_TRUE(file.rights().settingsFileMayUnlock);
}

// Sets a new code, uses it in a real unlock, then searches the captured log and every file under
// the temporary folder for it.
TEST_F(AccessFileTest, ANewCodeIsKeptAsAHashOnlyAndNoFileOrLogHoldsIt) {
    testsupport::LogCapture log;
    const fs::path station = dir_->path() / "station";
    testsupport::ReadStation(station);
    const fs::path access = station / "Access.ini";
    // Long and distinctive, so that finding it in a file or log means it was written there and not
    // that the text matched by chance.
    const std::string code = "Zq8-new-unlock-Code";
    std::string error;
    ASSERT_TRUE(SetAccessCode(access, AccessCode::Unlock, code, &error)) << error;
    // Every other line stays.
    const AccessFile file(access);
    EXPECT_TRUE(file.Verify(AccessCode::Unlock, code));
    EXPECT_FALSE(file.Verify(AccessCode::Unlock, "relbo"));
    EXPECT_TRUE(file.Verify(AccessCode::Engineering, "2606"));
    EXPECT_TRUE(file.rights().settingsFileMayShowPages);
    // A second hash of the same code has its own salt, and each costs the interactive limits (the
    // tests' own copies of the station are hashed cheaper: QuickAccessCodes.h).
    const std::string first = HashAccessCode(code), second = HashAccessCode(code);
    EXPECT_NE(first, second);
    // libsodium returns 0 only when the hash was made with exactly these limits, so a cheaper hash
    // fails here.
    for (const std::string& h : {first, second})
        EXPECT_EQ(crypto_pwhash_str_needs_rehash(h.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                 crypto_pwhash_MEMLIMIT_INTERACTIVE),
                  0)
            << h;
    // An empty code is refused; accepting it would let a blank entry unlock.
    EXPECT_FALSE(SetAccessCode(access, AccessCode::Unlock, "", &error));

    // The code at work, with the debug log on: still in no file and no log line.
    AP_OtSet.DBG = 1;
    {
        // Starts unlocked, so that the first press locks without a question and the second one
        // asks for the new code.
        g_bSettingLock = 1;
        SettingsForm form(false);
        RecordingWindow window;
        SettingsEditing editing(form, window);
        testsupport::ScriptedPromptScope prompt;
        editing.lock.LockButtonClick(true);
        prompt.prompt().QueueInput(code);
        editing.lock.LockButtonClick(true);
        EXPECT_FALSE(editing.lock.locked());
    }
    AP_OtSet.DBG = 0;
    g_bSettingLock = 1;
    EXPECT_FALSE(log.contains(code));
    // Shows that the capture was working: without this line, an empty log would also pass the
    // check above.
    EXPECT_TRUE(log.contains("Settings unlocked"));
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_->path())) {
        if (!e.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(testsupport::ReadFile(e.path()).find(code), std::string::npos) << e.path();
    }
    // The debug file has to exist, or the search would have passed without ever looking at the
    // place where a logged code would land.
    EXPECT_TRUE(fs::exists(station / kDebugViewLogName));  // the station folder's debug file
    EXPECT_GT(files, 10);
    // The program folder is global to the process, so it is set back before the next test.
    platform::SetProgramFolder({});
}

TEST_F(AccessFileTest, TheSettingsFileGrantsNoRightTheAccessFileDoesNotAllow) {
    struct Case {
        // The whole content of the access file for the round; there are no codes in it, only
        // rights.
        const char* rights;
        int mpVersion;
        bool startsLocked;
        bool pagesKept;
    };
    // In the first row the settings file asks for unlocked with MPVersion 0, but without the right
    // the program starts locked. The second row grants that right and it starts unlocked, while
    // the page switches are still dropped. In the last row both rights are given, yet MPVersion 1
    // keeps the lock: a right lets the file unlock, it does not unlock by itself.
    const Case cases[] = {
        {"", 0, true, false},
        {"[Rights]\r\nSettingsFileMayUnlock=1\r\n", 0, false, false},
        {"[Rights]\r\nSettingsFileMayShowPages=1\r\n", 0, true, true},
        {"[Rights]\r\nSettingsFileMayUnlock=1\r\nSettingsFileMayShowPages=1\r\n", 1, true, true},
    };
    const fs::path station = dir_->path() / "station";
    for (const Case& c : cases) {
        testsupport::ReadStation(station);
        testsupport::WriteFile(station / "Access.ini", c.rights);
        std::string ini = testsupport::ReadFile(station / "VARODE.ini");
        // The sample file must contain these exact texts: if find fails, replace throws. The
        // lengths 11 and 5 are those of the searched strings.
        ini.replace(ini.find("MPVersion=0"), 11, "MPVersion=" + std::to_string(c.mpVersion));
        ini.replace(ini.find("DBG=0"), 5, "DBG=0\r\nEn_RDUI=1\r\nEn_EngineeringUI=1");
        testsupport::WriteFile(station / "VARODE.ini", ini);
        // Preset to unlocked, so that a locked result can only come from the startup read.
        g_bSettingLock = 1;
        MainFormHooks hooks;
        MainSettings settings(hooks);
        ASSERT_EQ(settings.StartupRead(), 1);
        EXPECT_EQ(g_bSettingLock == 0, c.startsLocked) << c.rights;
        // Both page switches were written as 1, so a 0 here shows that the startup read withdrew
        // them.
        EXPECT_EQ(AP_INIState.En_RDUI, c.pagesKept ? 1 : 0) << c.rights;
        EXPECT_EQ(AP_INIState.En_EngineeringUI, c.pagesKept ? 1 : 0) << c.rights;
    }
    g_bSettingLock = 1;
    platform::SetProgramFolder({});
}
