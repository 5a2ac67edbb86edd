// The kept lines and the refusals are found by their section and key names without an id string
// put together per lookup: names that share a beginning, or that differ only where one section
// name ends, must still each find their own entry and no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KQLib/settings/IniKeys.h"
#include "TestSupport.h"

namespace {

class KeptLineNamesTest : public testsupport::SettingsTest {
protected:
    void TearDown() override {
        ForgetKeptIniLines();
        SettingsTest::TearDown();
    }
};

// Section and key pairs whose "section\nkey" ids share beginnings in every way: a section that is
// another's beginning, a key that is another's beginning, a section that ends where another's key
// begins, and names with characters on either side of the line end in the ordering.
const std::vector<std::pair<const char*, const char*>> kNames = {
    {"Fw", "Setting"},      {"FwSetting", "X"},  {"FwSetting", "XY"},  {"FwSetting", "X Y"},
    {"FwSettingX", ""},     {"FwSetting", ""},   {"Fw\tSetting", "X"}, {"FwSettinf", "X"},
    {"", "FwSetting"},      {"FwSetting", "Xa"}, {"RDT", "X"},         {"FwSetting\t", "X"},
    {"FwSetting", "X\x01"}, {"FwSettin", "gX"},
};

std::string ValueOf(size_t i) {
    return "value" + std::to_string(i);
}

TEST_F(KeptLineNamesTest, EachNameFindsItsOwnKeptLine) {
    // Kept in two orders, so that the entries' places in the table differ.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "kept last to first" : "kept first to last");
        ForgetKeptIniLines();
        for (size_t n = 0; n < kNames.size(); ++n) {
            const size_t i = reversed ? kNames.size() - 1 - n : n;
            KeepIniLineWhile(kNames[i].first, kNames[i].second, ValueOf(i));
        }
        // Each is kept for its own value: another's value would drop it, so ask for the own first.
        for (size_t i = 0; i < kNames.size(); ++i)
            EXPECT_TRUE(IniLineKept(kNames[i].first, kNames[i].second, ValueOf(i)))
                << "[" << kNames[i].first << "] " << kNames[i].second;
        // Forgetting one leaves every other.
        for (size_t gone = 0; gone < kNames.size(); ++gone) {
            ForgetKeptIniLine(kNames[gone].first, kNames[gone].second);
            EXPECT_FALSE(IniLineKept(kNames[gone].first, kNames[gone].second, ValueOf(gone)));
            for (size_t i = gone + 1; i < kNames.size(); ++i)
                EXPECT_TRUE(IniLineKept(kNames[i].first, kNames[i].second, ValueOf(i)))
                    << "[" << kNames[i].first << "] " << kNames[i].second << " after forgetting ["
                    << kNames[gone].first << "] " << kNames[gone].second;
        }
    }
}

TEST_F(KeptLineNamesTest, EachNameForgetsOnlyItsOwnRefusal) {
    for (const auto& [section, key] : kNames)
        StopStartWhileRefused(section, key, "refused");
    std::set<std::pair<std::string, std::string>> expected;
    for (const auto& [section, key] : kNames) expected.emplace(section, key);
    for (const auto& [section, key] : kNames) {
        ForgetRefusalStoppingStart(section, key);
        expected.erase({section, key});
        std::set<std::pair<std::string, std::string>> recorded;
        for (const RefusedIniKey& r : RecordedRefusalsStoppingStart()) recorded.emplace(r.section, r.key);
        EXPECT_EQ(recorded, expected) << "after forgetting [" << section << "] " << key;
    }
}

}  // namespace
