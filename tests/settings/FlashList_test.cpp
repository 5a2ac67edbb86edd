// The flash-list parser: the tables it builds, the lines it refuses and what a refused list leaves.
#include "KQLib/settings/FlashList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KQLib/settings/IniText.h"
#include "TestSupport.h"

using testsupport::SettingsTest;
using testsupport::WriteFile;

namespace {

// A record line with the given name; the other tokens are fixed unless overridden.
std::string Rec(const std::string& name, const std::string& part = "PN1", const std::string& gpio = "01",
                const std::string& blocks = "2048") {
    // Builds all 26 tokens a record needs, separated by single blanks, so a case can spoil one
    // token and leave the rest valid. The defaults of part, gpio and blocks parse without error.
    return name + " " + part + " 0 2 2 " + blocks +
           " 2304 16 1 2 0x2C 0xC3 0x08 0x32 0xEA 0x30 0 0 0 8 2 3000 1 0 " + gpio + " 2208";
}

// Every list built here carries version T1, which ExpectPreviousTables looks for. Cases about the
// version or the very start of the file write their text out instead.
std::string List(const std::string& vendors, const std::string& sections) {
    return "[Version]\nFlashIniVer=T1\n[Vendor]\n" + vendors + "\n" + sections;
}

// Fixture for the parser tests. SetUp loads a one-record list, Parse replaces it with a case's
// text, and ExpectPreviousTables proves that a refused text left the first list in force: a parse
// either replaces the tables as a whole or changes nothing.
class FlashListTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Every case starts from a list already in the tables, so a refused list shows whether
        // it left them alone.
        ASSERT_TRUE(Parse(List("Name00=Prev", "[Prev]\nName000=" + Rec("PREV0001") + "\n")));
        ASSERT_EQ(vendors_, 1);
    }
    // Goes through a real file in the test's own directory, overwritten by each call. The counts
    // land in vendors_ and records_, which a refused list must not touch, so they too still show
    // the previous list.
    bool Parse(const std::string& text) {
        WriteFile(dir_->path() / "Flash.ini", text);
        return fn_ParseFlashIni((dir_->path() / "Flash.ini").string().c_str(), &vendors_, &records_);
    }
    // Looks past the one valid entry as well: an empty second vendor name shows that no vendor of
    // the refused list was left behind, and start entry 1 is the end of the first vendor's range.
    void ExpectPreviousTables() {
        EXPECT_EQ(vendors_, 1);
        EXPECT_EQ(records_, 1);
        EXPECT_EQ(tbl_FlashNum, 1);
        EXPECT_STREQ(tbl_Flash[0].sFlashName, "PREV0001");
        EXPECT_STREQ(tbl_FlashVendorName[0], "Prev");
        EXPECT_EQ(tbl_FlashVendorName[1][0], 0);
        EXPECT_EQ(tbl_FlashVendorStart[1], 1);
        EXPECT_EQ(g_sFlashIniVer, "T1");
    }
    // Starting at -1 makes a count that was never written differ from a count of zero.
    i32 vendors_ = -1;
    i32 records_ = -1;
};

struct ParseCase {
    // Also used as the test's name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    std::string text;
    bool ok;
    int vendors;  // counts after a parse that succeeds
    int records;
};

// Test names show the case, not its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class FlashListCases : public FlashListTest, public ::testing::WithParamInterface<ParseCase> {};

// Runs one text through the parser. A refused one needs only the check for the previous tables, so
// the counts in its row are not looked at.
TEST_P(FlashListCases, ParsesOrKeepsTheTables) {
    const ParseCase& c = GetParam();
    testsupport::LogCapture log;
    EXPECT_EQ(Parse(c.text), c.ok);
    if (!c.ok) {
        ExpectPreviousTables();
        return;
    }
    EXPECT_EQ(vendors_, c.vendors);
    EXPECT_EQ(records_, c.records);
    EXPECT_TRUE(log.contains("ParseFlashIni Vendor Count " + std::to_string(c.vendors) + "\n"));
    EXPECT_TRUE(log.contains("ParseFlashIni iFlashTotalCount " + std::to_string(c.records) + "\n"));
    // Rows behind the last record must be empty, or a search by name could still meet a record of
    // an earlier list. ASSERT stops at the first bad row instead of reporting hundreds.
    for (int i = c.records; i < kMaxFlashRecords; ++i) ASSERT_EQ(tbl_Flash[i].sFlashName[0], 0) << i;
}

// Makes n records under one vendor, with three-digit keys from Name000 on and distinct names R0,
// R1 and so forth. 500 of them are accepted and 501 refused, which fixes the limit from both
// sides.
std::string ManyRecords(int n) {
    std::string s = "[A]\n";
    for (int i = 0; i < n; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "Name%3.3d=", i);
        s += key + Rec("R" + std::to_string(i)) + "\n";
    }
    return s;
}

// Vendor keys have two digits where record keys have three. 50 vendors pass and 51 are refused.
std::string ManyVendors(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "Name%2.2d=V%d\n", i, i);
        s += key;
    }
    return s;
}

// "No" in exactly this spelling ends a list: in TwoVendors it stops vendor B after two records,
// giving 3 + 2 = 5, and as the first vendor it hides A, so the list is refused. Lower-case "no" is
// an ordinary vendor name and is counted. A vendor without a section is allowed, as in
// FiftyVendors, where only V7 has one. Text behind the 26th token may hold anything, even the
// hyphen that refuses a part number.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashListCases,
    ::testing::Values(
        ParseCase{"TwoVendors",
                  List("Name00=A\nName01=B", "[A]\nName000=" + Rec("A0") + "\nName001=" + Rec("A1") +
                                                 "\nName002=" + Rec("A2") + "\n[B]\nName000=" + Rec("B0") +
                                                 "\nName001=" + Rec("B1") + "\nName002=No\n"),
                  true, 2, 5},
        ParseCase{"NamesWithoutRegardToCase", List("name00=A", "[a]\nNAME000=" + Rec("A0") + "\n"), true, 1,
                  1},
        ParseCase{"LowerCaseNoIsAName", List("Name00=A\nName01=no", "[A]\nName000=" + Rec("A0") + "\n"), true,
                  2, 1},
        ParseCase{"TwentySeventhTokenIgnored",
                  List("Name00=A", "[A]\nName000=" + Rec("A0") + " extra-text\n"), true, 1, 1},
        ParseCase{"LongLineWithinTokenLimits",
                  List("Name00=A", "[A]\nName000=" + Rec("A0") + std::string(300, ' ') + "tail\n"), true, 1,
                  1},
        ParseCase{"FiveHundredRecords", List("Name00=A", ManyRecords(500)), true, 1, 500},
        ParseCase{"FiftyVendors", List(ManyVendors(50), "[V7]\nName000=" + Rec("A0") + "\n"), true, 50, 1},
        ParseCase{"NoFlashType", List("Name00=A", "[A]\nName000=No\n"), false, 0, 0},
        ParseCase{"CrCrLfLineEnds",
                  "[Vendor]\r\r\nName00=A\r\r\n[A]\r\r\nName000=" + Rec("A0") + "\r\r\nName001=" + Rec("A1") +
                      "\r\r\n",
                  true, 1, 2},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF[Vendor]\nName00=A\n[A]\nName000=" + Rec("A0") + "\n", true,
                  1, 1},
        // An unclosed header would end the section above it and open none: the list is refused.
        ParseCase{"UnclosedHeaderRefusesTheList",
                  List("Name00=A", "[A\nName000=" + Rec("BAD-NAME") + "\n[A]\nName000=" + Rec("A0") + "\n"),
                  false, 0, 0},
        ParseCase{"NoVendor", List("", "[A]\nName000=" + Rec("A0") + "\n"), false, 0, 0},
        ParseCase{"FirstVendorIsNo", List("Name00=No\nName01=A", "[A]\nName000=" + Rec("A0") + "\n"), false,
                  0, 0},
        ParseCase{"MissingFile", "", false, 0, 0},
        ParseCase{"HyphenInPartNumber", List("Name00=A", "[A]\nName000=" + Rec("A0", "MT29-F1") + "\n"),
                  false, 0, 0},
        ParseCase{"TooFewTokens", List("Name00=A", "[A]\nName000=A0 PN 0 2 2\n"), false, 0, 0},
        ParseCase{"HexWithoutPrefix", List("Name00=A", "[A]\nName000=" + Rec("A0", "PN", "01", "2C") + "\n"),
                  false, 0, 0},
        ParseCase{"BrokenLineInThirdVendor",
                  List("Name00=A\nName01=B\nName02=C",
                       "[A]\nName000=" + Rec("A0") + "\n[B]\nName000=" + Rec("B0") +
                           "\n[C]\nName000=" + Rec("C0") + "\nName001=" + Rec("C1", "P-N") + "\n"),
                  false, 0, 0},
        ParseCase{"TooManyRecords", List("Name00=A", ManyRecords(501)), false, 0, 0},
        ParseCase{"TooManyVendors", List(ManyVendors(51), ""), false, 0, 0},
        ParseCase{"VendorNameTooLong", List("Name00=" + std::string(20, 'V'), ""), false, 0, 0},
        ParseCase{"FlashNameTooLong", List("Name00=A", "[A]\nName000=" + Rec(std::string(32, 'N')) + "\n"),
                  false, 0, 0},
        ParseCase{"GpioTooLong", List("Name00=A", "[A]\nName000=" + Rec("A0", "PN", "012345") + "\n"), false,
                  0, 0}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return i.param.name; });

// Records of all vendors lie in one table, and tbl_FlashVendorStart tells whose they are: vendor v
// owns the rows from its start up to, but not including, the start of v + 1.
TEST_F(FlashListTest, VendorStartTableAndEmptyVendor) {
    ASSERT_TRUE(Parse(List("Name00=A\nName01=Empty\nName02=B",
                           "[A]\nName000=" + Rec("A0") + "\nName001=" + Rec("A1") + "\nName002=" + Rec("A2") +
                               "\n[B]\nName000=" + Rec("B0") + "\nName001=" + Rec("B1") + "\n")));
    EXPECT_EQ(vendors_, 3);
    EXPECT_EQ(records_, 5);
    // Three records, none and two: the empty vendor has equal bounds 3 and 3, and one entry more
    // than there are vendors closes the last range at 5.
    const i32 starts[] = {0, 3, 3, 5};
    for (int v = 0; v < 4; ++v) EXPECT_EQ(tbl_FlashVendorStart[v], starts[v]) << v;
    EXPECT_STREQ(tbl_Flash[3].sFlashName, "B0");
    EXPECT_STREQ(tbl_Flash[4].sFlashName, "B1");
    EXPECT_STREQ(tbl_FlashVendorName[1], "Empty");
    EXPECT_EQ(FindFlashRecord("B1"), 4);
    // The record loaded by SetUp is gone, so a list that is read replaces the earlier one
    // completely.
    EXPECT_EQ(FindFlashRecord("PREV0001"), -1);
}

// A flash type is saved and found again by the name [FlashSetting] FlashUniName holds (9
// characters): a longer name is left out of the list with a message, so that no cut name can
// choose another flash type.
TEST_F(FlashListTest, NamesTheSettingsCannotHoldAreLeftOut) {
    // Has to be in place before the parse, since it collects the message the parser puts up for
    // the names it leaves out.
    testsupport::ScriptedPromptScope prompts;
    ASSERT_TRUE(Parse(
        List("Name00=A\nName01=B", "[A]\nName000=" + Rec("B37R06422") + "\nName001=" + Rec("B37R064229") +
                                       "\nName002=" + Rec("A2") + "\n[B]\nName000=" + Rec("B37R06422X7") +
                                       "\nName001=" + Rec("B1") + "\n")));
    EXPECT_EQ(records_, 3);
    // Of five records two have names of 10 and 11 characters. The rest close up without gaps: A2
    // moves to row 1 and B1 to row 2, and the vendor bounds count only what was kept.
    const i32 starts[] = {0, 2, 3};
    for (int v = 0; v < 3; ++v) EXPECT_EQ(tbl_FlashVendorStart[v], starts[v]) << v;
    EXPECT_STREQ(tbl_Flash[1].sFlashName, "A2");
    EXPECT_STREQ(tbl_Flash[2].sFlashName, "B1");
    EXPECT_EQ(tbl_Flash[3].sFlashName[0], 0);
    // One message covers the whole list, with the names of both vendors in it. The count is
    // asserted first because the next line indexes the first text.
    ASSERT_EQ(prompts.texts().size(), 1u);
    EXPECT_NE(prompts.texts()[0].find("longer than 9 characters, which the settings cannot hold: "
                                      "B37R064229, B37R06422X7"),
              std::string::npos);
    // A list of nothing but such names holds no flash type: refused.
    EXPECT_FALSE(Parse(List("Name00=A", "[A]\nName000=" + Rec("B37R064229") + "\n")));
    EXPECT_EQ(records_, 3);
}

// Reads the station's real list in place, not a copy. The bounds give the first vendor two records
// and each of the other six one, 8 in all.
TEST_F(FlashListTest, StationList) {
    const std::string station = std::string(FENMORA_STATION_DIR) + "/Flash.ini";
    ASSERT_TRUE(fn_ParseFlashIni(station.c_str(), &vendors_, &records_));
    EXPECT_EQ(vendors_, 7);
    EXPECT_EQ(records_, 8);
    EXPECT_EQ(g_sFlashIniVer, "FM2203.01");
    const i32 starts[] = {0, 2, 3, 4, 5, 6, 7, 8};
    for (int v = 0; v < 8; ++v) EXPECT_EQ(tbl_FlashVendorStart[v], starts[v]) << v;
    EXPECT_STREQ(tbl_FlashVendorName[5], "YMTC");
    EXPECT_EQ(FindFlashRecord("B37R06422"), 0);  // the default of [FlashSetting] FlashUniName
    for (int i = 0; i < records_; ++i) EXPECT_LE(std::strlen(tbl_Flash[i].sFlashName), 9u) << i;
}

// A list without a version line gives "N/A" and does not keep the T1 from SetUp. Section and key
// are matched without regard to case; blanks around the value are dropped and the one inside it
// stays.
TEST_F(FlashListTest, VersionLine) {
    ASSERT_TRUE(Parse("[Vendor]\nName00=A\n[A]\nName000=" + Rec("A0") + "\n"));
    EXPECT_EQ(g_sFlashIniVer, "N/A");
    ASSERT_TRUE(
        Parse("[version]\nflashiniver =  FM 1.2 \n[Vendor]\nName00=A\n[A]\nName000=" + Rec("A0") + "\n"));
    EXPECT_EQ(g_sFlashIniVer, "FM 1.2");
}

// Numbers may be decimal or hexadecimal with 0x, 0X or a bare x: 0X300 is 768 and x58 is 0x58,
// while 73 and 32 among the ID bytes are decimal. 65535 and 0xFFFFFFFF are the largest values a
// 16-bit and a 32-bit field can hold.
TEST_F(FlashListTest, FieldsInTokenOrderStoredInTheirWidth) {
    ASSERT_TRUE(Parse(List("Name00=A",
                           "[A]\nName000=N1 P1 6 3 4 65535 0X300 16 2 4 0x9B 0xc4 x58 73 32 0 16 4 2 10 4 "
                           "0xFFFFFFFF 3 1 11 2176\n")));
    const _FlashRecord& r = tbl_Flash[0];
    EXPECT_STREQ(r.sFlashName, "N1");
    EXPECT_STREQ(r.sPartNumber, "P1");
    EXPECT_EQ(r.ucVendor, 6);
    EXPECT_EQ(r.ucCellType, 3);
    EXPECT_EQ(r.ucCENum, 4);
    EXPECT_EQ(r.wBlocks, 65535);
    EXPECT_EQ(r.wPages, 0x300);
    EXPECT_EQ(r.wPageSizeKB, 16);
    EXPECT_EQ(r.ucLunNum, 2);
    EXPECT_EQ(r.ucEccMode, 4);
    const u8 id[6] = {0x9B, 0xC4, 0x58, 73, 32, 0};
    EXPECT_EQ(std::memcmp(r.ucFlashID, id, 6), 0);
    EXPECT_EQ(r.wCEExtendBlock, 16);
    EXPECT_EQ(r.wExtendBlockUnit, 4);
    EXPECT_EQ(r.ucPageMapId, 2);
    EXPECT_EQ(r.ucFlashIF, 10);
    EXPECT_EQ(r.ucPlanes, 4);
    EXPECT_EQ(r.dwEndurance, 0xFFFFFFFFu);
    EXPECT_EQ(r.bOPCmdType, 3);
    EXPECT_EQ(r.ucNandOption, 1);
    // GPIO is kept as text and not converted, so "11" is compared as a string.
    EXPECT_STREQ(r.GPIO, "11");
    EXPECT_EQ(r.wSpareBytes, 2176);
}

// A number its field cannot hold refuses the list, naming the record line and the field: 257 planes
// is never read as 1 plane, nor 70000 blocks as 4464. The tables keep the list in use.
TEST_F(FlashListTest, ANumberItsFieldCannotHoldRefusesTheList) {
    // One spoiled line with the exact reason expected for it; an empty reason stands for a list
    // that must be read.
    struct Case {
        const char* name;
        std::string line;
        std::string why;  // empty: the list is read
    };
    // Tokens:        name part vend cell ce blocks pages kb lun ecc id0..id5 ceExt extUnit map if planes end
    // op opt gpio spare
    const std::string head = "A0 PN 0 2 2 ";
    // The reason gives a number in decimal, so 0x1C3 appears as 451. 0x100000000 is one more than
    // 32 bits can hold and is quoted as it was written. The last row puts every numeric field at
    // its upper bound, to show that the bounds themselves are allowed.
    const Case cases[] = {
        {"planes 257", head + "2048 2304 16 1 2 0x2C 0xC3 0x08 0x32 0xEA 0x30 0 0 0 8 257 3000 1 0 01 2208",
         "[A] Name001: ucPlanes 257 is not a number of 0 to 255"},
        {"blocks past 16 bits",
         head + "70000 2304 16 1 2 0x2C 0xC3 0x08 0x32 0xEA 0x30 0 0 0 8 2 3000 1 0 01 2208",
         "[A] Name001: wBlocks 70000 is not a number of 0 to 65535"},
        {"an ID byte of three digits",
         head + "2048 2304 16 1 2 0x2C 0x1C3 0x08 0x32 0xEA 0x30 0 0 0 8 2 3000 1 0 01 2208",
         "[A] Name001: ucFlashID[1] 451 is not a number of 0 to 255"},
        {"hexadecimal past 32 bits",
         head + "2048 2304 16 1 2 0x2C 0xC3 0x08 0x32 0xEA 0x30 0 0 0 8 2 0x100000000 1 0 01 2208",
         "[A] Name001: dwEndurance \"0x100000000\" is not a number of 0 to 4294967295"},
        {"a token missing", head + "2048 2304 16 1 2 0x2C 0xC3 0x08 0x32 0xEA 0x30 0 0 0 8 2 3000 1 0 01",
         "[A] Name001: wSpareBytes is missing"},
        {"a text too long",
         head + "2048 2304 16 1 2 0x2C 0xC3 0x08 0x32 0xEA 0x30 0 0 0 8 2 3000 1 0 012345 2208",
         "[A] Name001: GPIO \"012345\" is longer than 5 characters"},
        {"every field at its top",
         head + "65535 65535 65535 255 255 0xFF 0xFF 0xFF 0xFF 0xFF 0xFF 65535 65535 255 255 255 0xFFFFFFFF "
                "255 255 "
                "01 65535",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid record comes first, so a refusal shows that one bad line rejects the whole list,
        // and the reason has to name Name001 and not the first line.
        const std::string text = List("Name00=A", "[A]\nName000=" + Rec("A9") + "\nName001=" + c.line + "\n");
        WriteFile(dir_->path() / "Flash.ini", text);
        // Starts with a text no case expects: the parser has to set the reason when it refuses a
        // list and empty it when it reads one.
        std::string why = "not set";
        const bool ok =
            fn_ParseFlashIni((dir_->path() / "Flash.ini").string().c_str(), &vendors_, &records_, &why);
        EXPECT_EQ(ok, c.why.empty());
        EXPECT_EQ(why, c.why);
        if (!ok) ExpectPreviousTables();
        // The row that is read replaces the tables, so the previous list is loaded again for
        // whichever case follows.
        ASSERT_TRUE(Parse(List("Name00=Prev", "[Prev]\nName000=" + Rec("PREV0001") + "\n")));
    }
}

// A "[" line that is no header inside a vendor's section (no "]", indented, a remark after it) would
// end the section and drop the flash types below it: the list is refused naming the line.
TEST_F(FlashListTest, ALineOpeningWithABracketThatIsNoHeaderRefusesTheList) {
    // The stray line stands between two good records, so merely ending the section there would
    // silently lose A1. Nothing has to be reloaded between the rounds, because every list here is
    // refused.
    for (const char* stray : {"[A", "  [A]", "[A] ; vendor A"}) {
        SCOPED_TRACE(stray);
        const std::string text =
            List("Name00=A", "[A]\nName000=" + Rec("A0") + "\n" + stray + "\nName001=" + Rec("A1") + "\n");
        WriteFile(dir_->path() / "Flash.ini", text);
        std::string why;
        EXPECT_FALSE(
            fn_ParseFlashIni((dir_->path() / "Flash.ini").string().c_str(), &vendors_, &records_, &why));
        // The reason quotes the line as written, with its leading blanks and its remark, so that
        // it can be found in the file.
        EXPECT_NE(why.find(std::string("\"") + stray + "\" opens with \"[\" but is no section header"),
                  std::string::npos)
            << why;
        ExpectPreviousTables();
    }
}

// A list larger than any flash list is not read at all: refused with the reason, the tables kept.
TEST_F(FlashListTest, AListOverOneMegabyteIsNotRead) {
    std::string text = List("Name00=A", "[A]\nName000=" + Rec("A0") + "\n");
    // The list in front is valid and the filler alone already has the permitted size, so the file
    // is over the limit by the length of the list, and its size is the only ground for refusing
    // it.
    text += std::string(kMaxIniFileBytes, ';');
    WriteFile(dir_->path() / "Flash.ini", text);
    std::string why;
    EXPECT_FALSE(fn_ParseFlashIni((dir_->path() / "Flash.ini").string().c_str(), &vendors_, &records_, &why));
    EXPECT_EQ(why, "the file is larger than 1048576 bytes");
    ExpectPreviousTables();
}

}  // namespace
