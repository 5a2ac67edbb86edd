// The sorting settings file "DAT/mem.ini" with its scramble, and the DRAM-profile file.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/SortIniScramble.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

using testsupport::WriteFile;

namespace {

// The eleven-letter value below shows the key starting over: positions 0 and 10 are both raised by
// the code of '7', so 'A' (0x41) is stored as 0x78 in both places.
TEST(SortIniScramble, RoundTrip) {
    for (std::string_view plain :
         {"1F,2E,3D,4C,5B,6A,79", "X", "", "00,FF", "ab,CD,X", "12345678901234567890"}) {
        const auto stored = ScrambleSortValue(plain);
        ASSERT_TRUE(stored.has_value()) << plain;
        EXPECT_EQ(UnscrambleSortValue(*stored), plain);
        if (plain.size() >= 2) {
            // The empty text scrambles to itself and would fail this check.
            EXPECT_NE(*stored, plain);
        }
    }
    // Character p is raised by the code of key digit p mod 10, wrapping at 256.
    const std::string stored = *ScrambleSortValue(std::string(11, 'A'));
    for (size_t p = 0; p < stored.size(); ++p)
        EXPECT_EQ(static_cast<unsigned char>(stored[p]), 'A' + kSortIniScrambleKey[p % 10]) << p;
    // Going back wraps below zero too: 0x05 less '7' (0x37) gives 0xCE, and 0x06 less '3' (0x33)
    // gives 0xD3.
    EXPECT_EQ(UnscrambleSortValue("\x05\x06"),
              std::string({static_cast<char>(0x05 - '7'), static_cast<char>(0x06 - '3')}));
    // A value whose stored form would hold a line end cannot be written.
    EXPECT_FALSE(ScrambleSortValue(std::string(1, static_cast<char>('\n' - '7')) + "0").has_value());
}

class SortIniTest : public testsupport::SettingsTest {
protected:
    // The values set here make the reader look for [B37R_005_1], the section most tests write. A
    // test that changes Retrytype or the flash name has to name its sections to match.
    void SetUp() override {
        SettingsTest::SetUp();
        std::strcpy(AP_INIState.FlashUniName, "B37R06422");
        std::strcpy(AP_INIState.FlashBINType, "B37R");
        AP_Flash.bOPCmdType = 5;
        AP_RDT_Param.Retrytype = 1;
    }
    // A section of entries, each a list of plain byte tokens, stored scrambled.
    static std::string Section(const std::string& name, const std::vector<std::string>& values) {
        std::string s = "[" + name + "]\n";
        for (size_t i = 0; i < values.size(); ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "RR_%03zu=", i);
            // The result is dereferenced unchecked, so a value must be one that can be stored.
            // Hexadecimal tokens and commas are: even a comma (0x2C) raised by a digit's code lies
            // far above a line end.
            s += key + *ScrambleSortValue(values[i]) + "\n";
        }
        return s;
    }
    // The path is the same on each call, so a test that reads several files in turn replaces the
    // one before and must read it before calling again.
    std::string File(const std::string& body) {
        const auto p = dir_->path() / "DAT" / "mem.ini";
        WriteFile(p, body);
        return p.string();
    }
    // Gives n entries of seven consecutive bytes, counting on from one entry to the next:
    // Entries(5, 0x10) starts its entries at 10, 17, 1E, 25 and 2C. The mask keeps each byte at
    // two digits when the count passes FF.
    static std::vector<std::string> Entries(int n, int first) {
        std::vector<std::string> v;
        for (int e = 0; e < n; ++e) {
            std::string s;
            for (int b = 0; b < 7; ++b) {
                char t[8];
                std::snprintf(t, sizeof t, "%s%02X", b ? "," : "", (first + e * 7 + b) & 0xFF);
                s += t;
            }
            v.push_back(s);
        }
        return v;
    }
    // Checks the whole table, not just the bytes expected, so anything left behind by an earlier
    // read shows up as a nonzero tail. A failed ASSERT leaves only this helper; the calling test
    // goes on.
    static void ExpectTable(int bytes, int first) {
        for (int i = 0; i < kRetryTableSize; ++i)
            ASSERT_EQ(AP_RDT_Param.RetryTable[i], i < bytes ? ((first + i) & 0xFF) : 0) << i;
    }
    // Lives as long as the test, so messages of several reads add up. Tests that count them clear
    // the prompt before each read.
    testsupport::ScriptedPromptScope prompts_;
};

// With Retrytype 0 the empty path is no error: the read succeeds, and the table and its count are
// cleared. With Retrytype 1 the same path gives 0 (see Failures).
TEST_F(SortIniTest, NoRetryTableWanted) {
    AP_RDT_Param.Retrytype = 0;
    AP_RDT_Param.RetryTable[5] = 9;
    AP_RDT_Param.TLCShiftReadCnt = 3;
    EXPECT_EQ(ReadSORTIni(""), 1);
    EXPECT_EQ(AP_RDT_Param.RetryTable[5], 0);
    EXPECT_EQ(AP_RDT_Param.TLCShiftReadCnt, 0);
}

// Five entries of seven bytes fill 35 places. There is no "X" here; the absence of RR_005 ends the
// table just as well.
TEST_F(SortIniTest, MissingKeyEndsTheTable) {
    const std::string file = File(Section("B37R_005_1", Entries(5, 0x10)));
    EXPECT_EQ(ReadSORTIni(file), 1);
    EXPECT_EQ(AP_RDT_Param.TLCShiftReadCnt, 5);
    EXPECT_EQ(AP_RDT_Param.SLCShiftReadCnt, 0);
    ExpectTable(35, 0x10);
    EXPECT_TRUE(prompts_.texts().empty());
}

// Retrytype 3 joins sections _1 and _2 into one table. The first holds 3 * 7 = 21 bytes, so the
// second starts at 0x10 + 21 to keep the bytes consecutive for ExpectTable. RetryTableIndex 1 puts
// OG into the first name only.
TEST_F(SortIniTest, TwoSectionsFollowEachOther) {
    AP_RDT_Param.Retrytype = 3;
    AP_RDT_Param.RetryTableIndex = 1;
    auto second = Entries(2, 0x10 + 21);
    second.push_back("X");
    EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_OG_1", Entries(3, 0x10)) + Section("B37R_005_2", second))),
              1);
    EXPECT_EQ(AP_RDT_Param.TLCShiftReadCnt, 5);
    ExpectTable(35, 0x10);
}

// Bytes are packed without gaps, whatever the length of their entries: A0 to A5 fill places 0 to
// 5. A token need only begin with X to end the table, and the 77 behind it is not read.
TEST_F(SortIniTest, EntriesOfAnyLengthAndTheEndMarker) {
    EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_1", {"A0,A1,A2,A3", "A4", "", "A5,XYZ,77"}))), 1);
    // RR_002 holds no token; RR_003 ends the table after its first byte.
    EXPECT_EQ(AP_RDT_Param.TLCShiftReadCnt, 3);
    ExpectTable(6, 0xA0);
    // A lone marker is a valid, empty table, and the six bytes of the read before are gone.
    EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_1", {"X"}))), 1);
    EXPECT_EQ(AP_RDT_Param.TLCShiftReadCnt, 0);
    ExpectTable(0, 0);
}

TEST_F(SortIniTest, SectionNames) {
    struct Case {
        const char* uniName;
        u8 retrytype, index, rtBySize, eTLC, pureMLC, iTLC;
        const char* section;
    };
    // The _4 rows show the order of precedence: eTLC is taken before pureMLC, and pureMLC before
    // iTLC. The index adds OG or DAZ for N18A but not for B37R with Retrytype 2. The T45 of BIC3
    // comes from the flash name and needs rtBySize; in the last row DAZ stands in the first name
    // and no size in either.
    const Case cases[] = {
        {"N18A12345", 2, 1, 0, 1, 0, 0, "N18A_005_OG_2"},
        {"N18A12345", 2, 2, 0, 0, 0, 0, "N18A_005_DAZ_2"},
        {"B37R06422", 2, 1, 0, 0, 0, 0, "B37R_005_2"},
        {"B37R06422", 4, 0, 0, 1, 1, 1, "B37R_005_eTLC_4"},
        {"B37R06422", 4, 0, 0, 0, 1, 1, "B37R_005_pMLC_4"},
        {"B37R06422", 4, 0, 0, 0, 0, 1, "B37R_005_iTLC_4"},
        {"BIC3T4512", 2, 0, 1, 0, 0, 0, "BIC3_005_T45_2"},
        {"BIC3T4512", 2, 0, 0, 0, 0, 0, "BIC3_005_2"},
        {"BIC3T4512", 3, 2, 1, 0, 0, 0, "BIC3_005_DAZ_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        std::strcpy(AP_INIState.FlashUniName, c.uniName);
        // Copies four characters without a terminator; the one from SetUp's "B37R" still ends the
        // text.
        std::memcpy(AP_INIState.FlashBINType, c.uniName, 4);
        auto& r = AP_RDT_Param;
        r.Retrytype = c.retrytype;
        r.RetryTableIndex = c.index;
        r.RTbySize = c.rtBySize;
        AP_INIState.IseTLC = c.eTLC;
        AP_INIState.EnPureMLC = static_cast<i8>(c.pureMLC);
        AP_INIState.IsiTLC = c.iTLC;
        std::string body = Section(c.section, {"01,X"});
        // The second section begins with 02, so finding 1 in place 0 also proves that the first
        // section was read first.
        if (c.retrytype == 3) body += Section("BIC3_005_2", {"02,X"});
        EXPECT_EQ(ReadSORTIni(File(body)), 1);
        EXPECT_EQ(r.RetryTable[0], 1);
    }
    EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(SortIniTest, Failures) {
    EXPECT_EQ(ReadSORTIni(""), 0);
    EXPECT_EQ(ReadSORTIni((dir_->path() / "DAT" / "none.ini").string()), 0);
    EXPECT_TRUE(prompts_.texts().empty());

    // Only the section for Retrytype 2 is there while the reader wants _1. Unlike a missing file,
    // this is told to the user.
    EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_2", {"X"}))), 0);
    EXPECT_EQ(prompts_.texts().back(), "[B37R_005_1] is not exist! Please check retry table");

    // 500 entries and no end marker.
    EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_1", std::vector<std::string>(500, "01")))), 0);

    // A token that is not a hexadecimal byte refuses the table instead of ending the program.
    prompts_.prompt().clear();
    // The 01 ahead of the bad token is valid, yet the table ends up all zero: a refused entry
    // leaves no partial table.
    EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_1", {"01,0G", "X"}))), 0);
    ASSERT_EQ(prompts_.texts().size(), 1u);
    EXPECT_NE(prompts_.texts()[0].find("RR_000"), std::string::npos);
    ExpectTable(0, 0);
    // Nor is a number past a byte cut to one: 1FF is not 0xFF.
    for (const char* token : {"1FF", "FFFFFFFF"}) {
        prompts_.prompt().clear();
        EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_1", {std::string("01,") + token, "X"}))), 0) << token;
        ASSERT_EQ(prompts_.texts().size(), 1u);
        EXPECT_NE(prompts_.texts()[0].find(std::string("holds \"") + token + "\", not a hexadecimal byte"),
                  std::string::npos)
            << prompts_.texts()[0];
        ExpectTable(0, 0);
    }

    // A stored value longer than 99 characters is refused whole; 99 are read. Cut, the 100-character
    // value would end in the lone "1" of its last token and take it as the byte 0x01.
    const std::string ninetyNine = "01" + std::string(97, ',');
    const std::string hundred = std::string(98, ',') + "12";
    for (const auto& [value, result] : {std::pair{ninetyNine, 1}, std::pair{hundred, 0}}) {
        prompts_.prompt().clear();
        EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_1", {value, "X"}))), result) << value.size();
        EXPECT_EQ(prompts_.texts().size(), result ? 0u : 1u) << value.size();
    }
    EXPECT_EQ(prompts_.texts().back(),
              "[B37R_005_1] RR_000 holds 100 characters, more than 99! Please check retry table");

    // More bytes than the table holds, and more entries than the count can tell.
    auto big = std::vector<std::string>(300, "01,02,03,04,05,06,07");
    big.push_back("X");
    // 300 entries of seven bytes come to 2100 bytes. The one-byte entries that follow test the
    // entry count without filling the table: 256 are refused, 255 are read.
    EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_1", big))), 0);
    auto many = std::vector<std::string>(256, "01");
    many.push_back("X");
    EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_1", many))), 0);
    // Drops the marker and one entry, leaving 255 entries before the marker is added again.
    many.resize(255);
    many.push_back("X");
    EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_1", many))), 1);
    EXPECT_EQ(AP_RDT_Param.TLCShiftReadCnt, 255);
}

// A result of 0 does not mean an empty table here: the first section's entry and count stay,
// unlike after a bad token.
TEST_F(SortIniTest, SecondSectionMissingKeepsTheFirst) {
    AP_RDT_Param.Retrytype = 3;
    EXPECT_EQ(ReadSORTIni(File(Section("B37R_005_1", {"0A,0B", "X"}))), 0);
    EXPECT_EQ(AP_RDT_Param.TLCShiftReadCnt, 1);
    EXPECT_EQ(AP_RDT_Param.RetryTable[1], 0x0B);
}

TEST_F(SortIniTest, DramProfile) {
    const auto file = (dir_->path() / "dram.ini").string();
    WriteFile(file,
              "[DRAM_PROFILE_000]\nDRAM_LPD_TYPE=0x3\nDRAM_DQ_WIDTH=0x10\nDRAM_PARA_TYPE=7\n"
              "DRAM_DCLK_FREQ=0x320\nDramSize=0x200\n[DRAM_PROFILE_004]\nDRAM_ODT_SET=0x2\n");
    // Profiles 0 and 1 both read DRAM_PROFILE_000; from 1 on the section number is the profile
    // less one, so 5 reads DRAM_PROFILE_004.
    for (u8 profile : {0, 1}) {
        AP_INIState = {};
        AP_INIState.DramProfile = profile;
        EXPECT_EQ(ReadDramProfileIni(file), 1);
        EXPECT_EQ(AP_INIState.DRAM_LPD_TYPE, 3);
        EXPECT_EQ(AP_INIState.DRAM_DQ_WIDTH, 0x10);
        EXPECT_EQ(AP_INIState.DRAM_PARA_TYPE, 7u);
        // The file has no such key, so 2 is the default.
        EXPECT_EQ(AP_INIState.DRAM_MCLK_FREQ, 2u);
        EXPECT_EQ(AP_INIState.DRAM_DCLK_FREQ, 0x320u);
        EXPECT_EQ(AP_INIState.DramSize, 0x200);
    }
    AP_INIState.DramProfile = 5;
    EXPECT_EQ(ReadDramProfileIni(file), 1);
    EXPECT_EQ(AP_INIState.DRAM_ODT_SET, 2);
    // The 3 read before does not linger: a key absent from the chosen section goes back to its
    // default.
    EXPECT_EQ(AP_INIState.DRAM_LPD_TYPE, 0);
    AP_INIState.DramProfile = 9;  // no such section: defaults
    EXPECT_EQ(ReadDramProfileIni(file), 1);
    EXPECT_EQ(AP_INIState.DRAM_PARA_TYPE, 1u);
    EXPECT_EQ(AP_INIState.DRAM_DCLK_FREQ, 1u);
    EXPECT_EQ(AP_INIState.DRAM_ODT_SET, 0);
    EXPECT_EQ(ReadDramProfileIni((dir_->path() / "none.ini").string()), 0);
    EXPECT_EQ(AP_INIState.DRAM_MCLK_FREQ, 2u);
    // The 77 is neither default nor file value, so finding it again proves that an empty path
    // leaves the fields untouched.
    AP_INIState.DRAM_MCLK_FREQ = 77;
    EXPECT_EQ(ReadDramProfileIni(""), 0);
    EXPECT_EQ(AP_INIState.DRAM_MCLK_FREQ, 77u);

    // A byte of 0x1FF is not read as 0xFF: it is named, its default used, and a run waits for it.
    WriteFile(file, "[DRAM_PROFILE_000]\nDRAM_LPD_TYPE=0x1FF\nDRAM_DQ_WIDTH=0x10\n");
    AP_INIState.DramProfile = 0;
    prompts_.prompt().clear();
    EXPECT_EQ(ReadDramProfileIni(file), 1);
    EXPECT_EQ(AP_INIState.DRAM_LPD_TYPE, 0);
    // One refused key does not spoil its section; the other value is still used.
    EXPECT_EQ(AP_INIState.DRAM_DQ_WIDTH, 0x10);
    ASSERT_EQ(prompts_.texts().size(), 1u);
    EXPECT_NE(prompts_.texts()[0].find("[DRAM_PROFILE_000] DRAM_LPD_TYPE=0x1FF is above 255"),
              std::string::npos)
        << prompts_.texts()[0];
    ASSERT_EQ(RefusalsStoppingStart().size(), 1u);
    EXPECT_EQ(RefusalsStoppingStart()[0].find("[DRAM_PROFILE_000] DRAM_LPD_TYPE, line 2"), 0u);
}

}  // namespace
