// "die" statements of the station description: the dies the module test sees.
#include <gtest/gtest.h>

#include <string>

#include "drivesim/SimDies.h"
#include "drivesim/Station.h"

namespace {

TEST(StationDies, Properties) {
    std::string error;
    // Each die line belongs to the drive declared before it, here D1; the second drive has none
    // and is there to show that the settings do not leak across.
    auto station = drivesim::Station::FromDescription(
        "port sata\n"
        "drive serial=D1\n"
        "die ch=1 bank=0 absent\n"
        "die ch=0 bank=1 slow fail id=2C64444BA900 vid=1,2,3,4,5 type=1\n"
        "port sata\n"
        "drive serial=D2\n",
        &error, "dies:");
    ASSERT_TRUE(station) << error;
    auto& drive = *station->Port(0).Drive();
    EXPECT_FALSE(drivesim::DiePresent(drive, 1, 0));
    // A die that no statement mentions is present by default.
    EXPECT_TRUE(drivesim::DiePresent(drive, 1, 1));
    EXPECT_FALSE(drivesim::DiePresent(drive, 0, 2));  // past the flash geometry's two chip enables
    // One die line can carry bare words (slow, fail) and key=value pairs together, and both end up
    // in the same record.
    const drivesim::SimDie& die = drivesim::Dies(drive).At(0, 1);
    EXPECT_TRUE(die.slow);
    EXPECT_TRUE(die.failing);
    EXPECT_EQ(die.nandType, 1);
    EXPECT_EQ(die.vid, (std::array<u8, 5>{1, 2, 3, 4, 5}));
    // The 12 hex digits are taken in pairs, left to right, so 2C64444BA900 starts with 2Ch and
    // ends with 00h.
    EXPECT_EQ(drivesim::DieFlashId(drive, 0, 1), (std::array<u8, 6>{0x2C, 0x64, 0x44, 0x4B, 0xA9, 0x00}));
    // The other drive's dies are its own.
    EXPECT_TRUE(drivesim::DiePresent(*station->Port(1).Drive(), 1, 0));
}

TEST(StationDies, Errors) {
    // A value out of range and a missing one get the same message, as ch=4 and the lacking bank
    // show. For vid, both too few numbers and 300, past a byte's 255, are refused.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"port sata\ndie ch=0 bank=0\n", "line 2: die before any drive"},
        {"port sata\ndrive\ndie ch=4 bank=0\n", "line 3: die needs ch=0-3 and bank=0-7"},
        {"port sata\ndrive\ndie ch=0\n", "line 3: die needs ch=0-3 and bank=0-7"},
        {"port sata\ndrive\ndie ch=0 bank=0 broken\n", "line 3: unknown die property 'broken'"},
        {"port sata\ndrive\ndie ch=0 bank=0 id=2C64\n", "line 3: id needs 12 hexadecimal digits"},
        {"port sata\ndrive\ndie ch=0 bank=0 id=2C64444BA9GG\n", "line 3: id needs 12 hexadecimal digits"},
        {"port sata\ndrive\ndie ch=0 bank=0 vid=1,2,3\n", "line 3: vid needs five numbers of 0-255"},
        {"port sata\ndrive\ndie ch=0 bank=0 vid=1,2,3,4,300\n", "line 3: vid needs five numbers of 0-255"},
        {"port sata\ndrive\ndie ch=0 bank=0 speed=2\n", "line 3: unknown key 'speed'"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(drivesim::Station::FromDescription(c.text, &error, "baddies:")) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
