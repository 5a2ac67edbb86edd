// "Test Sequence Setting": the pattern slots, and Done that checks everything before it stores.
#include "KQLib/forms/DramPattern.h"

#include <gtest/gtest.h>

#include <string>

#include "KQLib/records/AP_INIState.h"
#include "TestSupport.h"

// Works on a bare PatternSlots with no record or form behind it. Checks fill slots, an uncheck
// empties one in place, and a refused check has to leave the slots as they were.
TEST(DramPatternTest, SlotsAreTakenFirstFreeAndNeverCompacted) {
    PatternSlots p;
    std::string message;
    for (const char* n : {"A.pat", "B.pat", "C.pat"}) ASSERT_TRUE(p.Check(n, &message));
    // Unchecking B.pat empties slot 1 and moves nothing, so D.pat lands at index 1 while C.pat
    // keeps index 2.
    p.Uncheck("B.pat");
    ASSERT_TRUE(p.Check("D.pat", &message));
    EXPECT_EQ(p.chosen()[0], "A.pat");
    EXPECT_EQ(p.chosen()[1], "D.pat");
    EXPECT_EQ(p.chosen()[2], "C.pat");
    EXPECT_EQ(p.count(), 3);

    // Three slots are taken, so i = 3 to 19 adds 17 names and fills all 20; the next name is
    // refused.
    for (int i = 3; i < 20; ++i) ASSERT_TRUE(p.Check("P" + std::to_string(i) + ".pat", &message));
    EXPECT_FALSE(p.Check("X.pat", &message));
    EXPECT_EQ(message, "Selected .pat Files over 20!!");
    EXPECT_EQ(p.count(), 20);
    EXPECT_FALSE(p.Holds("X.pat"));
    EXPECT_FALSE(p.Check(std::string(30, 'n'), &message));  // longer than its field

    // Restored from what was stored: exact names only, each in its slot.
    PatternSlotTexts stored{};
    // "a.pat" differs from the listed "A.pat" in case, so slot 0 comes back empty. Restore
    // replaces the 20 names held before, which is why the count is 1.
    stored[0] = "a.pat";
    stored[4] = "B.pat";
    p.Restore(stored, {"A.pat", "B.pat"});
    EXPECT_EQ(p.count(), 1);
    EXPECT_EQ(p.chosen()[4], "B.pat");
}

// A valid choice is stored first as the baseline, then each bad one must fail with its message and
// leave that baseline readable.
TEST(DramPatternTest, DoneStoresNothingUnlessEverythingIsValid) {
    testsupport::ResetSettingsRecords();
    DramChoice good;
    good.folder = "/station/patterns";
    // Slot 1 stays empty between two used ones, to show that the gap is stored as an empty string
    // and not closed up.
    good.patterns[0] = "P01.pat";
    good.patterns[2] = "P03.pat";
    good.mode = DramMode::Circle;
    good.minutes = "90";
    good.cycles = "255";
    std::string message;
    ASSERT_TRUE(StoreDramChoice(good, &message));
    EXPECT_STREQ(AP_INIState.DramTestMode, "Circle");
    EXPECT_EQ(AP_INIState.DramTestCycles, 255);
    EXPECT_EQ(AP_INIState.DramTestMinutes, 90u);
    EXPECT_STREQ(AP_INIState.DramPatFile[2], "P03.pat");
    EXPECT_STREQ(AP_INIState.DramPatFile[1], "");

    const struct {
        const char* name;
        void (*change)(DramChoice&);
        const char* says;
    } bad[] = {
        {"no mode", [](DramChoice& c) { c.mode = DramMode::None; }, "Please Select A Mode."},
        {"minute without patterns",
         [](DramChoice& c) {
             c.patterns = {};
             c.mode = DramMode::Minute;
         },
         "Please Select .pat File(s)"},
        {"circle without patterns", [](DramChoice& c) { c.patterns = {}; }, "Please Select .pat File(s)"},
        {"cycles 300", [](DramChoice& c) { c.cycles = "300"; }, "from 0 to 255"},
        {"cycles empty", [](DramChoice& c) { c.cycles = ""; }, "from 0 to 255"},
        {"minutes not a number", [](DramChoice& c) { c.minutes = "1.5"; },
         "'1.5' is not a valid integer value"},
        {"minutes past 32 bits", [](DramChoice& c) { c.minutes = "4294967296"; }, "not a valid integer"},
        {"folder too long", [](DramChoice& c) { c.folder = std::string(200, 'f'); }, "longer than 199"},
    };
    for (const auto& b : bad) {
        // Folder, mode and slot 5 are moved away from the baseline, so a store made before the
        // failing check would show in the comparisons below. The case's own change runs last so
        // that nothing overwrites its bad value.
        DramChoice c = good;
        c.folder = "/elsewhere";
        c.mode = DramMode::Minute;
        c.patterns[5] = "NEW.pat";
        b.change(c);
        EXPECT_FALSE(StoreDramChoice(c, &message)) << b.name;
        EXPECT_NE(message.find(b.says), std::string::npos) << b.name << ": " << message;
        // The stored choice is the good one, whole.
        const DramChoice stored = StoredDramChoice();
        EXPECT_EQ(stored.folder, good.folder) << b.name;
        EXPECT_EQ(stored.patterns, good.patterns) << b.name;
        EXPECT_EQ(stored.mode, DramMode::Circle) << b.name;
    }

    // Normal mode needs no pattern; the slots are stored as they are.
    DramChoice normal;
    normal.folder = "/station/patterns";
    ASSERT_TRUE(StoreDramChoice(normal, &message));
    EXPECT_STREQ(AP_INIState.DramTestMode, "Normal");
    // P01.pat of the earlier choice must be gone: a free slot overwrites the stored name.
    EXPECT_STREQ(AP_INIState.DramPatFile[0], "");
    testsupport::ResetSettingsRecords();
}
