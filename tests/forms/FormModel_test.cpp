// The headless form model: handlers on value changes, blocked during a refresh, radio groups.
#include "KQLib/forms/FormModel.h"

#include <gtest/gtest.h>

namespace {

// Drives a form model without any window and records what it reports. SetUp adds one control of
// each kind used plus a second radio button, gives each a handler that appends its name to runs,
// and lets the observer append to seen. The tests then call the setters and compare both lists,
// which separates value changes from changes of looks.
class FormModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Add("Box", ControlKind::CheckBox);
        Add("Edit", ControlKind::Edit);
        Add("Combo", ControlKind::ComboBox, {"a", "b"});
        Add("A", ControlKind::RadioButton, {}, "g");
        Add("B", ControlKind::RadioButton, {}, "g");
        Add("List", ControlKind::CheckListBox, {"x", "y"});
        // The name is captured by value because the handler outlives the loop; the literal it
        // points to lasts for the whole program.
        for (const char* n : {"Box", "Edit", "Combo", "A", "B", "List"})
            m.OnChange(n, [this, n] { runs.push_back(n); });
        // Set after the controls are added, so seen starts empty and the count of five below is
        // exact.
        m.SetObserver([this](const ControlState& c, FormModel::Change) { seen.push_back(c.name); });
    }
    void Add(const char* name, ControlKind kind, std::vector<std::string> items = {},
             const char* group = "") {
        ControlState c;
        c.name = name;
        c.kind = kind;
        c.items = std::move(items);
        c.exclusiveGroup = group;
        m.Add(std::move(c));
    }
    FormModel m;
    std::vector<std::string> runs, seen;
};

TEST_F(FormModelTest, AChangedValueRunsItsHandlerOnceAndTheSameValueNothing) {
    m.SetChecked("Box", true);
    m.SetChecked("Box", true);
    m.SetText("Edit", "12");
    m.SetText("Edit", "12");
    m.SetItemIndex("Combo", 1);
    m.SetItemIndex("Combo", 1);
    m.SetItemChecked("List", 1, true);
    m.SetItemChecked("List", 5, true);  // no such item: ignored
    // Each name appears once: the repeated calls and item 5 of a two-item list add nothing.
    EXPECT_EQ(runs, (std::vector<std::string>{"Box", "Edit", "Combo", "List"}));
    EXPECT_TRUE(m["List"].itemChecked[1]);
}

TEST_F(FormModelTest, LooksAndItemsNeverRunAHandlerButReachTheView) {
    m.SetEnabled("Box", false);
    m.SetVisible("Edit", false);
    m.SetColour("Box", 0x00E1FFFF);
    m.SetCaption("Box", "Caption");
    m.SetItems("Combo", {"c"});
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(m["Combo"].itemIndex, -1);
}

TEST_F(FormModelTest, ARefreshBlocksHandlersEvenWhenNested) {
    {
        FormModel::Refresh outer(m);
        {
            FormModel::Refresh inner(m);
            m.SetChecked("Box", true);
        }
        // The inner refresh has ended but the outer one has not, so handlers must still be
        // blocked.
        m.SetText("Edit", "x");
        EXPECT_TRUE(m.Refreshing());
    }
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(m["Edit"].text, "x");
    // The text has to differ from "x", as an equal value would run nothing. Only this change is in
    // runs, so blocked handlers are dropped, not run later.
    m.SetText("Edit", "y");
    EXPECT_EQ(runs, std::vector<std::string>{"Edit"});
}

TEST_F(FormModelTest, CheckingARadioButtonUnchecksItsGroupWithoutRunningTheOthersHandler) {
    m.SetChecked("A", true);
    m.SetChecked("B", true);
    EXPECT_FALSE(m["A"].checked);
    EXPECT_TRUE(m["B"].checked);
    // The "A" here comes from checking A itself, not from B unchecking it.
    EXPECT_EQ(runs, (std::vector<std::string>{"A", "B"}));
}

TEST_F(FormModelTest, NamesAreUniqueAndMustExist) {
    ControlState dup;
    dup.name = "Box";
    EXPECT_THROW(m.Add(dup), std::logic_error);
    EXPECT_THROW(m.SetChecked("Nope", true), std::out_of_range);
    EXPECT_THROW(m.OnChange("Nope", [] {}), std::out_of_range);
    EXPECT_FALSE(m.Has("Nope"));
}

}  // namespace
