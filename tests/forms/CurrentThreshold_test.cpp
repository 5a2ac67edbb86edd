// "Set Current Threshold" against the simulated fixture: the report, the checks of the limits and
// of the device, and what the operator is told.
#include "KQLib/forms/CurrentThreshold.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "KQLib/settings/IniText.h"
#include "TestSupport.h"
#include "drivesim/SimHidFixture.h"

namespace {

// The tests start from these valid texts and change at most entry 5, so a refusal has a single
// cause.
std::array<std::string, kThresholdCount> DesignTexts() {
    std::array<std::string, kThresholdCount> t;
    for (size_t k = 0; k < kThresholdCount; ++k) t[k] = kThresholdFields[k].initial;
    return t;
}

FixtureSettings CurrentThresholdSettings() {
    // Only the maker and the maximum are set. The ids keep their defaults, which have to match the
    // 0x0483 and 0x5750 of the devices added below.
    FixtureSettings s;
    s.manufacturer = "Fixture Maker";
    s.maxCurrentmA = 1000;
    return s;
}

}  // namespace

TEST(CurrentThresholdTest, ReportOfTheDesignTexts) {
    std::array<float, kThresholdCount> limits{};
    std::string message;
    ASSERT_TRUE(ParseThresholds(DesignTexts(), 1000, &limits, &message));
    const auto r = CurrentThresholdReport(limits);
    // By HID convention the first byte is the report number, 0 here, and 64 bytes of data follow.
    ASSERT_EQ(r.size(), 65u);
    // Limits are little-endian floats from byte 3 on: 500.0 is 0x43FA0000, stored as 00 00 FA 43
    // after the 00 AA BB.
    const u8 head[] = {0x00, 0xAA, 0xBB, 0x00, 0x00, 0xFA, 0x43};  // 500.0
    for (size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(r[i], head[i]) << i;
    // Limit k starts at byte 3 + 4 x k, which is 11 for k = 2. 200.0 is 0x43480000.
    const u8 twoHundred[] = {0x00, 0x00, 0x48, 0x43};  // limit 2 at byte 11
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r[11 + i], twoHundred[i]);
    // 35 is 3 + 4 x 8, the first byte after eight limits; the rest of the report has to be zero.
    for (size_t i = 35; i < r.size(); ++i) EXPECT_EQ(r[i], 0) << i;
}

TEST(CurrentThresholdTest, EachLimitMustBeAPositiveNumberUpToTheMaximum) {
    const struct {
        const char* text;
        bool ok;
        const char* says;
    } cases[] = {
        {"500.0", true, ""},           {" 12.5 ", true, ""},          {"1000", true, ""},
        {"0", false, "above 0"},       {"-5", false, "above 0"},      {"1000.5", false, "at most 1000 mA"},
        {"", false, "not a valid"},    {"abc", false, "not a valid"}, {"5,0", false, "not a valid"},
        {"nan", false, "not a valid"}, {"inf", false, "not a valid"}, {"1e40", false, "not a valid"},
    };
    // The maximum itself is accepted. 1e40 does not fit a float and counts as no number rather
    // than as too large, and nan needs its own refusal because it compares false with both bounds.
    for (const auto& c : cases) {
        auto texts = DesignTexts();
        texts[5] = c.text;
        std::array<float, kThresholdCount> limits{};
        std::string message;
        EXPECT_EQ(ParseThresholds(texts, 1000, &limits, &message), c.ok) << c.text;
        // For an accepted text the expected part is empty, which find matches at 0, so this line
        // only tests refusals.
        EXPECT_NE(message.find(c.says), std::string::npos) << c.text << ": " << message;
        if (!c.ok) {
            // Entry 5 is the field with this label, and the message has to tell the operator which
            // field to correct.
            EXPECT_NE(message.find("Storting Status UM2_NVCC:"), std::string::npos) << message;
        }
    }
}

TEST(CurrentThresholdTest, TheOneMatchingFixtureTakesTheLimits) {
    drivesim::SimHidDevices hid;
    // Vendor, product number and maker must all match. The product text plays no part: "Current
    // Monitor" here and "Monitor" in the next test are both taken.
    hid.Add(0x0483, 0x5750, "Other Maker", "Custom HID");  // same numbers, not the fixture
    hid.Add(0x1234, 0x5750, "Fixture Maker", "Monitor");   // another vendor
    drivesim::SimHidFixture& fixture = hid.Add(0x0483, 0x5750, "Fixture Maker", "Current Monitor");
    testsupport::LogCapture log;
    const ThresholdSendResult r = SendCurrentThresholds(DesignTexts(), CurrentThresholdSettings(), hid);
    EXPECT_TRUE(r.sent);
    EXPECT_EQ(r.message, "Write data to STM32 success!");
    ASSERT_TRUE(fixture.limits.has_value());
    EXPECT_EQ((*fixture.limits)[0], 500.0f);
    EXPECT_EQ((*fixture.limits)[3], 200.0f);
    EXPECT_TRUE(log.contains("Find STM32!"));
    EXPECT_TRUE(log.contains("Manufacturer String: Fixture Maker"));
}

TEST(CurrentThresholdTest, RefusedMissingOrAmbiguousFixturesGetNothing) {
    using Answer = drivesim::SimHidFixture::Answer;
    // The writes column counts reports that reached a fixture. It is 1 after a refusal or a short
    // write, so there is no second try, and 0 where the limits or the choice of device stop the
    // send beforehand.
    const struct {
        const char* name;
        int fixtures;  // matching fixtures
        Answer answer;
        const char* texts5;
        const char* message;
        int writes;
    } cases[] = {
        {"refused", 1, Answer::Refuse, "500.0", "Write data to STM32 fail!", 1},
        {"short write", 1, Answer::ShortWrite, "500.0", "Write data to STM32 fail!", 1},
        {"no device", 0, Answer::Accept, "500.0", "Can't find STM32!", 0},
        {"two devices", 2, Answer::Accept, "500.0", "2 fixtures match the settings; unplug all but one.", 0},
        {"bad limit", 1, Answer::Accept, "-1",
         "Storting Status UM2_NVCC: must be above 0 and at most 1000 mA.", 0},
    };
    for (const auto& c : cases) {
        drivesim::SimHidDevices hid;
        hid.Add(0x0483, 0x5750, "Other Maker", "Custom HID");
        int writes = 0;
        std::vector<drivesim::SimHidFixture*> added;
        for (int i = 0; i < c.fixtures; ++i) {
            drivesim::SimHidFixture& f =
                hid.Add(0x0483, 0x5750, "Fixture Maker", "Monitor", std::to_string(i));
            f.answer = c.answer;
            // The pointers are kept across further Add calls, so the simulated devices must not
            // move in memory when another one is added.
            added.push_back(&f);
        }
        auto texts = DesignTexts();
        texts[5] = c.texts5;
        const ThresholdSendResult r = SendCurrentThresholds(texts, CurrentThresholdSettings(), hid);
        EXPECT_FALSE(r.sent) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        for (auto* f : added) writes += f->writes;
        EXPECT_EQ(writes, c.writes) << c.name;
    }
}

TEST(CurrentThresholdTest, FixtureSettingsComeFromTheSettingsText) {
    // The settings text is global, so the defaults can be read only after a reset.
    testsupport::ResetSettingsRecords();
    FixtureSettings none = ReadFixtureSettings();
    EXPECT_EQ(none.vendorId, 0x0483);
    EXPECT_EQ(none.productId, 0x5750);
    EXPECT_TRUE(none.manufacturer.empty());
    drivesim::SimHidDevices hid;
    // An empty maker setting would equal this device's empty text. It is refused instead, with a
    // message naming the setting to fill in.
    hid.Add(0x0483, 0x5750, "", "Monitor");  // a device without a manufacturer text
    EXPECT_NE(SendCurrentThresholds(DesignTexts(), none, hid).message.find("[Fixture] Manufacturer"),
              std::string::npos);

    SetIniText(IniTextId::Setting,
               "[Fixture]\nVendorId=0x1209\nProductId=0x0001\nManufacturer=Line 3 Rig\n"
               "MaxCurrentmA=800\n");
    const FixtureSettings s = ReadFixtureSettings();
    EXPECT_EQ(s.vendorId, 0x1209);
    EXPECT_EQ(s.productId, 0x0001);
    EXPECT_EQ(s.manufacturer, "Line 3 Rig");
    EXPECT_EQ(s.maxCurrentmA, 800u);
    // Only EXPECT checks come before this, so the reset is reached even when one of them fails and
    // later tests do not see these settings.
    testsupport::ResetSettingsRecords();
}
