// The INI text engine: lookups, value forms, rebuilds, limits and saving.
#include "KQLib/settings/IniText.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"
#include "WriteFaults.h"
#include "platform/FileSave.h"

using testsupport::SettingsTest;

namespace {

// Checks the INI text engine from both ends: text goes in through SetIniText, a loader or a work
// image, and comes out through typed lookups, whole-text reads, images and saves. Table rows pin
// single lookups and single sets, while later tests run sequences of sets against a line-by-line
// rebuild of the same text. The engine's texts are shared state chosen by IniTextId, so a test
// puts in its own text before it looks anything up. A set edits the settings text and shows in the
// work text as well, and several tests hold the two apart when one is replaced without the other.
enum class Get { Int, Hex, HexOrDec, Int64, String, String16 };

// One lookup with its answer. The default is held as long long so that one field serves the number
// getters, and RunGet narrows it to the getter's own type. The string getters ignore it, because
// RunGet hands them "DEF" instead.
struct GetCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    Get get;
    long long def;
    // Null leaves the returned text uncompared, as in the row with the 400-character value, where
    // the length alone is the check.
    const char* expectText;  // String getters
    // Also compared for the string getters, where it is the returned length: "hello world" gives
    // 11, and a missing key gives 3, the length of "DEF".
    long long expect;        // number getters
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as the raw bytes of the struct.
void PrintTo(const GetCase& c, std::ostream* os) {
    *os << c.name;
}

// Brings the getters to one result type so that the table needs a single comparison. textOut is
// written only by the two string forms and is left as it came for the others.
long long RunGet(const GetCase& c, std::string& textOut) {
    // Names the settings text, which the test has filled in memory; the lookups choose their text
    // by this name.
    const char* file = "VARODE.ini";
    // Has room for the 400-character value and its terminator, so that row would show a limit on
    // line length in the engine rather than one set by this buffer.
    char buf[512];
    switch (c.get) {
        case Get::Int:
            return IniGetInt(c.section, c.key, static_cast<i32>(c.def), file);
        case Get::Hex:
            // The result has to widen as an unsigned number: 0xABCDEF12 is expected as 2882400018,
            // and a signed 32-bit result would arrive here negative.
            return IniGetHex(c.section, c.key, static_cast<u32>(c.def), file);
        case Get::HexOrDec:
            return IniGetHexOrDec(c.section, c.key, static_cast<i32>(c.def), file);
        case Get::Int64:
            // Takes no file name; it answers from the same settings text that the other getters
            // reach through theirs.
            return IniGetInt64(c.section, c.key, c.def);
        case Get::String: {
            int n = IniGetString(c.section, c.key, "DEF", buf, sizeof buf, file);
            textOut = buf;
            return n;
        }
        case Get::String16: {
            // The limit is the size passed, not the size of buf: 16 leaves 15 characters and the
            // terminator, so "0123456789abcdefXYZ" comes back as "0123456789abcde" with length 15.
            int n = IniGetString(c.section, c.key, "DEF", buf, 16, file);
            textOut = buf;
            return n;
        }
    }
    // Each enumerator returns inside the switch, so this is reached only with a value outside the
    // enum.
    return 0;
}

// Has to stay above kGetCases, which keeps its c_str(). Objects in one source file are initialised
// in the order of their definitions, so the string exists by the time the table takes the pointer,
// and it must not change afterwards.
const std::string kLongText = "[S]\nK=" + std::string(400, 'x') + "\n";

// An empty value is treated differently by each getter: Int and Int64 give the default, Hex gives
// 0 and String gives an empty text. Hex takes at most 15 characters, counted after the blanks:
// 0x123456789ABCDEF is cut to 0x123456789ABCD, whose low 32 bits are 0x6789ABCD. Int also keeps
// the low 32 bits, so 4294967297, which is 2^32 + 1, reads 1. Parsing stops at the first character
// that does not fit, which is why "12abc" reads 12 and "0x10" reads 0 as an Int.
const GetCase kGetCases[] = {
    {"plain int", "[S]\nK=42\n", "S", "K", Get::Int, 7, nullptr, 42},
    {"missing section gives default", "[T]\nK=42\n", "S", "K", Get::Int, 7, nullptr, 7},
    {"missing key gives default", "[S]\nJ=42\n", "S", "K", Get::Int, 7, nullptr, 7},
    {"first line of the section wins", "[S]\nK=1\nK=2\n", "S", "K", Get::Int, 7, nullptr, 1},
    {"a longer key's line does not answer", "[S]\nDevicePortNum_10=9\nDevicePortNum_1=3\n", "S",
     "DevicePortNum_1", Get::Int, 7, nullptr, 3},
    {"a longer key's line alone gives the default", "[S]\nTimeOutX=9\n", "S", "TimeOut", Get::Int, 7, nullptr,
     7},
    {"blanks around the equals sign are allowed", "[S]\nK = 5\n", "S", "K", Get::Int, 7, nullptr, 5},
    {"a tab after the equals sign", "[S]\nK=\t-5\n", "S", "K", Get::Int, 7, nullptr, -5},
    {"only blanks after the equals sign give the default", "[S]\nK=  \n", "S", "K", Get::Int, 7, nullptr, 7},
    {"int64 after blanks", "[S]\nK = 12345678901\n", "S", "K", Get::Int64, 7, nullptr, 12345678901LL},
    {"hex after blanks", "[S]\nK =  0x1F\n", "S", "K", Get::Hex, 7, nullptr, 31},
    {"hex after many blanks keeps its 15 characters", "[S]\nK=                0x123456789ABCDEF\n", "S", "K",
     Get::Hex, 7, nullptr, 0x6789ABCDLL},
    {"hex or dec after blanks", "[S]\nK = 0x1F\n", "S", "K", Get::HexOrDec, 7, nullptr, 31},
    // Every reader finds sections and keys alike: letter case, indentation and blanks around a
    // header's name do not count, as in the INI tree editor.
    {"header with a trailing blank is the same section", "[S] \nK=1\n", "S", "K", Get::Int, 7, nullptr, 1},
    {"header in another case is the same section", "[s]\nK=1\n", "S", "K", Get::Int, 7, nullptr, 1},
    {"blanks inside the brackets do not count", "[ S\t]\nK=1\n", "S", "K", Get::Int, 7, nullptr, 1},
    {"a key in another case answers", "[S]\nk=3\n", "S", "K", Get::Int, 7, nullptr, 3},
    {"an indented key answers", "[S]\n \tK=3\n", "S", "K", Get::Int, 7, nullptr, 3},
    {"the first of two spellings answers", "[S]\nMODELNUM=1\nModelNum=2\n", "S", "ModelNum", Get::Int, 7,
     nullptr, 1},
    {"a header with text after it is no header", "[S] x\nK=1\n", "S", "K", Get::Int, 7, nullptr, 7},
    {"the next header ends the section", "[S]\n[T]\nK=1\n", "S", "K", Get::Int, 7, nullptr, 7},
    {"a later header of the same name is never reached", "[S]\nA=1\n[T]\n[S]\nK=1\n", "S", "K", Get::Int, 7,
     nullptr, 7},
    {"blank lines inside a section are passed over", "[S]\n\nK=4\n", "S", "K", Get::Int, 7, nullptr, 4},
    {"CR LF line ends", "[S]\r\nK=4\r\n", "S", "K", Get::Int, 7, nullptr, 4},
    {"last line without a line end", "[S]\nK=4", "S", "K", Get::Int, 7, nullptr, 4},
    {"no comment syntax", "[S]\n;K=1\n#x\nK=2\n", "S", "K", Get::Int, 7, nullptr, 2},
    {"empty value gives the default", "[S]\nK=\n", "S", "K", Get::Int, 7, nullptr, 7},
    {"digits then text", "[S]\nK=12abc\n", "S", "K", Get::Int, 7, nullptr, 12},
    {"hex text reads 0", "[S]\nK=0x10\n", "S", "K", Get::Int, 7, nullptr, 0},
    {"plus sign reads 0", "[S]\nK=+5\n", "S", "K", Get::Int, 7, nullptr, 0},
    {"lone minus reads 0", "[S]\nK=-\n", "S", "K", Get::Int, 7, nullptr, 0},
    {"negative", "[S]\nK=-12\n", "S", "K", Get::Int, 7, nullptr, -12},
    {"32-bit pattern", "[S]\nK=-1\n", "S", "K", Get::Int, 7, nullptr, -1},
    {"more than ten digits keep their low 32 bits", "[S]\nK=4294967297\n", "S", "K", Get::Int, 7, nullptr, 1},
    {"int64", "[S]\nK=12345678901\n", "S", "K", Get::Int64, 7, nullptr, 12345678901LL},
    {"int64 does not take a sign", "[S]\nK=-5\n", "S", "K", Get::Int64, 7, nullptr, 0},
    {"int64 empty gives the default", "[S]\nK=\n", "S", "K", Get::Int64, 7, nullptr, 7},
    {"hex", "[S]\nK=0x1F\n", "S", "K", Get::Hex, 7, nullptr, 31},
    {"hex upper-case digits", "[S]\nK=0xABCDEF12\n", "S", "K", Get::Hex, 7, nullptr, 0xABCDEF12LL},
    {"hex without prefix reads 0", "[S]\nK=1F\n", "S", "K", Get::Hex, 7, nullptr, 0},
    {"hex with upper-case X reads 0", "[S]\nK=0X1F\n", "S", "K", Get::Hex, 7, nullptr, 0},
    {"hex decimal text reads 0", "[S]\nK=10\n", "S", "K", Get::Hex, 7, nullptr, 0},
    {"hex empty value reads 0", "[S]\nK=\n", "S", "K", Get::Hex, 7, nullptr, 0},
    {"hex missing key gives the default", "[S]\n", "S", "K", Get::Hex, 0x1E, nullptr, 0x1E},
    {"hex or dec, decimal", "[S]\nK=31\n", "S", "K", Get::HexOrDec, 7, nullptr, 31},
    {"hex or dec, hex", "[S]\nK=0x1F\n", "S", "K", Get::HexOrDec, 7, nullptr, 31},
    {"hex or dec, blanks and sign", "[S]\nK= -5\n", "S", "K", Get::HexOrDec, 7, nullptr, -5},
    {"hex or dec, text", "[S]\nK=abc\n", "S", "K", Get::HexOrDec, 7, nullptr, 0},
    {"hex or dec, missing key", "[S]\n", "S", "K", Get::HexOrDec, 9, nullptr, 9},
    {"string", "[S]\nK=hello world\n", "S", "K", Get::String, 0, "hello world", 11},
    {"string keeps blanks and further equals signs", "[S]\nK = x=y \n", "S", "K", Get::String, 0, " x=y ", 5},
    {"string empty value is empty, not the default", "[S]\nK=\n", "S", "K", Get::String, 0, "", 0},
    {"string missing key gives the default", "[S]\n", "S", "K", Get::String, 0, "DEF", 3},
    {"string into 16 bytes keeps 15 characters", "[S]\nK=0123456789abcdefXYZ\n", "S", "K", Get::String16, 0,
     "0123456789abcde", 15},
    {"line longer than 255 characters", kLongText.c_str(), "S", "K", Get::String, 0, nullptr, 400},
};

// Each row runs as a test of its own on a fresh SettingsTest object, so a failing row does not
// stop the ones after it.
class IniGetTest : public SettingsTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(IniGetTest, Reads) {
    const GetCase& c = GetParam();
    SetIniText(IniTextId::Setting, c.text);
    std::string text;
    const long long v = RunGet(c, text);
    EXPECT_EQ(v, c.expect) << c.name;
    // Comparing a std::string with a null const char* is undefined, so rows without an expected
    // text have to skip this check.
    if (c.expectText) {
        EXPECT_EQ(text, c.expectText) << c.name;
    }
}

// GoogleTest accepts only letters, digits and underscores in test names, and the row names hold
// blanks, so the index is used: Case0, Case1 and so on. A row inserted in the middle renumbers
// those after it; the row's own name appears in the failure message.
INSTANTIATE_TEST_SUITE_P(Cases, IniGetTest, ::testing::ValuesIn(kGetCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// One set and the exact text it must leave. The section is not a field because the test passes "S"
// for each row.
struct SetCase {
    const char* name;
    const char* before;
    const char* key;
    const char* value;
    const char* after;
};

// An existing key is replaced where it stands, on each of its lines and under a repeated header
// too. A missing key goes after the section's last line that is not blank: in "[S]\nA=1\n\n
// \n[T]\n" it lands right after A=1, with both blank lines left below it. A missing section goes
// at the end with a blank line before it, except in an empty text, where nothing needs separating.
// CR LF comes out as LF, and a last line without a line end gains one before anything is added.
const SetCase kSetCases[] = {
    {"empty text", "", "K", "V", "[S]\nK=V\n"},
    {"missing section goes at the end after a blank line", "[A]\nX=1\n", "K", "V", "[A]\nX=1\n\n[S]\nK=V\n"},
    {"existing key replaced in place", "[S]\nK=1\nL=2\n", "K", "V", "[S]\nK=V\nL=2\n"},
    {"missing key goes right before the next header", "[S]\nA=1\n[T]\nK=9\n", "K", "V",
     "[S]\nA=1\nK=V\n[T]\nK=9\n"},
    {"a blank line belongs to the section", "[S]\nA=1\n\nK=1\n", "K", "V", "[S]\nA=1\n\nK=V\n"},
    {"a missing key goes before the blank lines at the section's end", "[S]\nA=1\n\n \n[T]\n", "K", "V",
     "[S]\nA=1\nK=V\n\n \n[T]\n"},
    {"a missing key after blank lines inside the section", "[S]\n\nA=1\n\nB=2\n", "K", "V",
     "[S]\n\nA=1\n\nB=2\nK=V\n"},
    {"a key written twice: every line set", "[S]\nK=1\nA=1\n\nK=1\n", "K", "V", "[S]\nK=V\nA=1\n\nK=V\n"},
    {"a repeated header: its line set too", "[S]\nK=1\n[T]\nK=1\n[S]\nK=1\n", "K", "V",
     "[S]\nK=V\n[T]\nK=1\n[S]\nK=V\n"},
    {"an indented \"[\" line ends the section", "[S]\nA=1\n [T]\nK=1\n", "K", "V",
     "[S]\nA=1\nK=V\n [T]\nK=1\n"},
    {"missing key at the end of the text", "[S]\nA=1\n", "K", "V", "[S]\nA=1\nK=V\n"},
    {"a longer key's line is left alone", "[S]\nK10=5\n", "K", "V", "[S]\nK10=5\nK=V\n"},
    {"CR LF becomes LF", "[S]\r\nK=1\r\n", "K", "V", "[S]\nK=V\n"},
    {"a last header without a line end is kept", "[A]\nX=1\n[S]", "K", "V", "[A]\nX=1\n[S]\nK=V\n"},
    {"a key in another section is not touched", "[T]\nK=1\n[S]\nA=2\n", "K", "V",
     "[T]\nK=1\n[S]\nA=2\nK=V\n"},
};

void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.name;
}

class IniSetTest : public SettingsTest, public ::testing::WithParamInterface<SetCase> {};

// A set returns 1 when it is done and has to show in both texts, so a reader of either one finds
// the new value.
TEST_P(IniSetTest, Rebuilds) {
    const SetCase& c = GetParam();
    SetIniText(IniTextId::Setting, c.before);
    EXPECT_EQ(IniSetString("S", c.key, c.value), 1);
    EXPECT_EQ(IniText(IniTextId::Setting), c.after) << c.name;
    EXPECT_EQ(IniText(IniTextId::SettingWork), c.after) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, IniSetTest, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// A line end in any of the three parts would add lines to the text: the first value would
// otherwise open an [RDSetting] section holding DBG=1. The set is refused whole with 0, rather
// than cut at the line end.
TEST_F(SettingsTest, SetRefusesLineEnds) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"S", "K", "2\n[RDSetting]\nDBG=1"},
        {"S", "K", "2\r"},
        {"S", "K\nX", "2"},
        {"S]\r\n[T", "K", "2"},
    };
    for (auto& c : cases) {
        // Put back for each case, so that one case cannot pass or fail on what another left
        // behind.
        SetIniText(IniTextId::Setting, "[S]\nK=1\n");
        testsupport::LogCapture log;
        EXPECT_EQ(IniSetString(c.section, c.key, c.value), 0) << c.value;
        EXPECT_EQ(IniText(IniTextId::Setting), "[S]\nK=1\n") << c.value;
        // Stops at "[S" because that is as far as the cases agree: the fourth section continues
        // with "]" and a line end.
        EXPECT_TRUE(log.contains("IniSetString: [S")) << c.value;
        EXPECT_TRUE(log.contains("a line end in the section, key or value; not set")) << c.value;
    }
}

// A blank line ends the section neither for the set nor for the lookup. The set replaces the K
// line below it, and the lookup passes over the blank line to reach that value instead of giving
// the default 0.
TEST_F(SettingsTest, SetAfterBlankLineIsFoundFirst) {
    SetIniText(IniTextId::Setting, "[S]\nA=1\n\nK=1\n");
    IniSetString("S", "K", "2");
    EXPECT_EQ(IniGetInt("S", "K", 0, "VARODE.ini"), 2);
}

TEST_F(SettingsTest, IntRoundTripKeepsAll32Bits) {
    // All 32 bits set is -1 as an i32, and it is written as signed decimal. Casting the value read
    // back to u32 restores 0xFFFFFFFF.
    IniSetInt("S", "K", static_cast<i32>(0xFFFFFFFFu));
    EXPECT_EQ(IniText(IniTextId::Setting), "[S]\nK=-1\n");
    EXPECT_EQ(static_cast<u32>(IniGetInt("S", "K", 0, "VARODE.ini")), 0xFFFFFFFFu);
    // The largest 64-bit value has to be written as unsigned digits. The 64-bit getter takes no
    // sign, so a text of "-1" would read back as 0.
    IniSetInt64("S", "Big", 18446744073709551615ull);
    EXPECT_EQ(static_cast<u64>(IniGetInt64("S", "Big", 0)), 18446744073709551615ull);
}

// The same key holds a different number in each text, so the number that comes back tells which
// text answered.
TEST_F(SettingsTest, TextIsChosenByTheFileOwnName) {
    SetIniText(IniTextId::Setting, "[S]\nK=1\n");
    SetIniText(IniTextId::Para, "[S]\nK=2\n");
    SetIniText(IniTextId::Mem, "[S]\nK=3\n");
    SetIniText(IniTextId::Tmc, "[S]\nK=4\n");
    // Only the part after the last slash or backslash counts. The second path has folders that
    // would fit the Para, mem and TMC names, yet it still answers 1 from the settings text.
    struct {
        const char* file;
        int expect;
    } cases[] = {
        {"VARODE.ini", 1},
        {"/home/op/Parameters/memtest/TMC_x/VARODE.ini", 1},  // folders never choose the text
        {"C:\\Para\\VARODE.ini", 1},
        {"PARA/Para_1.ini", 2},
        {"PARA\\Para_NULL.ini", 2},
        {"DAT/mem.ini", 3},
        {"TMC/default/TMC_L2T2.ini", 4},
        {"TMC.ini", 4},
    };
    for (auto& c : cases) EXPECT_EQ(IniGetInt("S", "K", 0, c.file), c.expect) << c.file;
    EXPECT_TRUE(IniSectionExists("S", "PARA/Para_1.ini"));
}

// The extra text is asked for by its IniTextId here rather than through a file name. A load that
// finds no file returns 0 and empties the text, so values from the file loaded before cannot
// answer for the missing one.
TEST_F(SettingsTest, ExtraTextIsReadByName) {
    testsupport::WriteFile(dir_->path() / "dram.ini", "[DRAM_PROFILE_001]\nDRAM_LPD_TYPE=3\n");
    EXPECT_EQ(LoadExtraIniText((dir_->path() / "dram.ini").string()), 1);
    EXPECT_EQ(IniGetInt("DRAM_PROFILE_001", "DRAM_LPD_TYPE", 0, IniTextId::Extra), 3);
    EXPECT_EQ(LoadExtraIniText((dir_->path() / "missing.ini").string()), 0);
    EXPECT_EQ(IniText(IniTextId::Extra), "");
}

// A header that is the last line and has no line end does not count as an existing section here. A
// set does recognise such a header and adds its key under it, as the table of sets shows.
TEST_F(SettingsTest, SectionExistsNeedsALineEnd) {
    SetIniText(IniTextId::Setting, "[A]\nK=1\n[S]");
    EXPECT_TRUE(IniSectionExists("A", "VARODE.ini"));
    EXPECT_FALSE(IniSectionExists("S", "VARODE.ini"));
}

// Lookups remember where each section starts; every way a text changes must be seen by the next
// lookup, whichever text it was and however short the change.
TEST_F(SettingsTest, LookupsFollowEveryChangeOfTheText) {
    const std::string file = (dir_->path() / "VARODE.ini").string();
    // Named here because the step below hands over its bytes by pointer, so it has to live until
    // the steps have run.
    const std::string work = "[S]\nK=6\n";
    // Steps run in order on the text the earlier ones left, so they cannot be reordered freely.
    // "work text follows a set" changes nothing itself and reads the 3 that the step before it
    // stored.
    struct Step {
        const char* name;
        std::function<void()> change;
        IniTextId text;
        int expect;
    } steps[] = {
        {"set text", [] { SetIniText(IniTextId::Setting, "[S]\nK=1\n"); }, IniTextId::Setting, 1},
        {"same length", [] { SetIniText(IniTextId::Setting, "[S]\nK=2\n"); }, IniTextId::Setting, 2},
        {"set key", [] { IniSetString("S", "K", "3"); }, IniTextId::Setting, 3},
        {"work text follows a set", [] {}, IniTextId::SettingWork, 3},
        {"section moves down", [] { SetIniText(IniTextId::Setting, "[T]\nK=9\n[S]\nK=4\n"); },
         IniTextId::Setting, 4},
        {"load",
         [&] {
             testsupport::WriteFile(file, "[S]\r\nK=5\r\n");
             LoadSettingIniText(file);
         },
         IniTextId::Setting, 5},
        {"work image", [&] { SetSettingIniWorkImage(reinterpret_cast<const u8*>(work.data()), work.size()); },
         IniTextId::SettingWork, 6},
        {"other text",
         [&] {
             testsupport::WriteFile(file, "[S]\nK=7\n");
             LoadParaIniText(file);
         },
         IniTextId::Para, 7},
        {"section gone", [] { SetIniText(IniTextId::Setting, "[T]\nK=8\n"); }, IniTextId::Setting, -1},
    };
    for (const Step& step : steps) {
        step.change();
        // The default -1 is a value that no step stores, so it can only mean that the key was not
        // found, which is what the last step expects once [S] is gone. The lookup comes straight
        // after each change, while a remembered section start from the step before would still be
        // wrong.
        EXPECT_EQ(IniGetInt("S", "K", -1, step.text), step.expect) << step.name;
    }
}

// Sets edit the settings text in place, remembering where sections and key lines stand; a run of
// sets must leave the text a rebuild per set leaves, whatever the text's form and whichever keys.
TEST_F(SettingsTest, SetsInARowGiveWhatARebuildPerSetGives) {
    struct Set {
        const char* section;
        const char* key;
        const char* value;
    };
    // The sets of one row build on each other, so a position left wrong by one set shows in a
    // later one. In the first row Y grows from "22" to "2222222", which moves Z, [B] and [C] down
    // by five bytes; the sets of Z, K and L must then find their lines at the new places.
    const struct {
        const char* name;
        const char* text;
        std::vector<Set> sets;
    } cases[] = {
        {"values grow and shrink, sections after move",
         "[A]\nX=1\nY=22\nZ=3\n[B]\nK=1\n[C]\nL=1\n",
         {{"A", "Y", "2222222"},
          {"A", "X", ""},
          {"A", "Z", "33"},
          {"B", "K", "x"},
          {"C", "L", "9"},
          {"A", "Y", "1"}}},
        {"new keys at the section's end, before a blank line or the next header",
         "[A]\nX=1\n\nLate=1\n[B]\nK=1\n",
         {{"A", "New", "1"}, {"B", "New", "2"}, {"A", "Late", "2"}, {"A", "New", "333"}, {"B", "K", "0"}}},
        {"new sections at the end; the section before them ends at the blank line",
         "[A]\nX=1\n",
         {{"N", "K", "1"},
          {"A", "Y", "2"},
          {"N", "K", "22"},
          {"M", "K", "3"},
          {"N", "J", "4"},
          {"A", "X", "5"}}},
        {"blanks before the equals sign, a longer key, a key in another section",
         "[A]\nK10=5\nK \t=1\n[B]\nK=7\n",
         {{"A", "K", "2"}, {"A", "K1", "3"}, {"A", "K10", "4"}, {"B", "K", "8"}}},
        {"a repeated section: only the first is set",
         "[A]\nK=1\n[B]\nJ=1\n[A]\nK=2\n",
         {{"A", "K", "3"}, {"A", "L", "4"}, {"B", "J", "5"}}},
        {"keys the index cannot answer for are rebuilt",
         "[A]\nK=1\nA=B=1\n",
         {{"A", "A=B", "2"},
          {"A", "K ", "3"},
          {"A", "[X", "4"},
          {"A", "K", "5"},
          {"A", "", "6"},
          {"A", "M", "7"}}},
        {"a key line that reads as a header",
         "[A]\nK=1\n",
         {{"A", "[a", "b]"}, {"a=b", "K", "1"}, {"A", "J", "2"}}},
        {"CR LF, a header as the last line, lines before any section",
         "Top=1\r\n[A]\r\nK=1\r\n[B]",
         {{"B", "K", "1"}, {"A", "K", "2"}, {"B", "L", "3"}}},
        {"empty text", "", {{"A", "K", "1"}, {"A", "K", "2"}, {"B", "K", "3"}}},
        {"a last key line without its line end, a lone CR inside a line",
         "[A]\rX=1\n[B]\nL=1",
         {{"B", "L", "2"}, {"A", "K", "3"}, {"B", "M", "4"}, {"A", "X", "5"}}},
        {"a last line without an equals sign or a line end",
         "[A]\nK=1\nnote",
         {{"A", "K", "2"}, {"A", "J", "3"}}},
        {"nothing but a line without an equals sign", "note", {{"A", "K", "1"}, {"A", "J", "2"}}},
        {"a key the index cannot answer for, in a text with CR LF",
         "[A]\r\nK=1\r\n",
         {{"A", "K ", "2"}, {"A", "K", "3"}, {"A", "J", "4"}}},
        {"a key with blanks before its name, set again with and without them",
         "[A]\nK=1\n[B]\n",
         {{"A", " Q", "1"},
          {"A", "J", "2"},
          {"A", " Q", "3"},
          {"A", "Q", "4"},
          {"A", "\tK", "5"},
          {"A", "\t J", ""}}},
    };
    for (const auto& c : cases) {
        SetIniText(IniTextId::Setting, c.text);
        // expect holds the text so far and work receives the next one. They start from the row's
        // raw text, CRs included, just as the engine does.
        std::string expect = c.text, work;
        for (const Set& set : c.sets) {
            // The yardstick: a rebuild that takes the whole text as input for each set and does
            // not depend on positions remembered from earlier sets. Its result becomes the input
            // of the next round.
            ini_detail::RebuildByLines(expect, work, set.section, set.key, set.value);
            expect = work;
            EXPECT_EQ(IniSetString(set.section, set.key, set.value), 1) << c.name;
            EXPECT_EQ(IniText(IniTextId::Setting), expect) << c.name << ": " << set.section << "/" << set.key;
            // Follows the length of the text after each set, so a change in size that is counted
            // wrongly shows at once and not only at the end of the row.
            EXPECT_EQ(IniWorkLength, static_cast<int>(expect.size())) << c.name;
            // A lookup between sets sees the value just set.
            const std::string_view key = set.key;
            // Such keys cannot be looked up by the name they were set with. "A=B" set to 2 writes
            // "A=B=2", whose name ends at the first equals sign and is therefore A, and a line
            // starting with "[" may read as a header. Keys with blanks around the name are still
            // checked.
            if (!key.starts_with('[') && key.find('=') == std::string_view::npos) {
                EXPECT_EQ(IniGetText(set.section, set.key, "?", IniTextId::Setting), set.value) << c.name;
            }
        }
        EXPECT_EQ(IniText(IniTextId::SettingWork), expect) << c.name;
    }
}

// Keys new to a section wait to go in at its end until something else comes: every reader of the
// text, and every other kind of set, sees the text that a rebuild per set gives, whatever the form
// of the text the sets start from.
TEST_F(SettingsTest, SetsInARowAreWholeForEveryReader) {
    struct Set {
        const char* section;
        const char* key;
        const char* value;
    };
    // Section A ends with a blank line, so new keys must go in above it, and B and C follow so
    // that their positions have to move.
    const std::string text = "Top=0\n[A]\nK=1\nL=22\n\n[B]\nM=3\n[C]\nN=4\n";
    // Has to outlive the table below, which keeps its c_str(). The value is long enough that lines
    // after it move by thousands of bytes.
    const std::string kLong(3000, 'k');
    const struct {
        const char* name;
        std::vector<Set> sets;
        // An empty string is a start text of its own and differs from null, which picks the common
        // text; the "empty" run depends on that.
        const char* start = nullptr;  // the text the sets start from, when not text
    } runs[] = {
        {"new keys in a section with sections after it", {{"A", "X", "1"}, {"A", "Y", "22"}, {"A", "Z", ""}}},
        {"a key already there set between new ones, shorter and longer",
         {{"A", "X", "1"}, {"A", "K", ""}, {"A", "Y", "2"}, {"A", "L", "4444"}, {"A", "W", "5"}}},
        {"a new key set again, in another letter case and length",
         {{"A", "X", "1"}, {"A", "Y", "2"}, {"A", "x", "333"}, {"a", "Y", ""}, {"A", "V", "6"}}},
        {"another section, then back",
         {{"B", "P", "1"}, {"B", "Q", "2"}, {"C", "R", "3"}, {"B", "S", "4"}, {"A", "T", "5"}}},
        {"a new section after new keys",
         {{"C", "R", "1"}, {"D", "K", "2"}, {"D", "L", "3"}, {"A", "X", "4"}}},
        {"a key the index cannot answer for, between new ones",
         {{"B", "P", "1"}, {"B", "P ", "2"}, {"B", "Q", "3"}, {"B", "=R", "4"}, {"B", "S", "5"}}},
        {"the last section", {{"C", "R", "1"}, {"C", "S", "2"}, {"C", "N", "44"}}},
        {"a new key set again with a blank before its name, between new ones",
         {{"B", "P", "1"}, {"B", " P", "2"}, {"B", "Q", "3"}, {"B", "\tQ", "4"}, {"B", "S", "5"}}},
        {"CR LF, mixed with LF, and no line end after the last line",
         {{"A", "X", "1"}, {"A", "Y", "2"}, {"C", "P", "3"}, {"A", "x", "44"}},
         "[A]\r\nK=1\n[B]\r\nM=2\r\n[C]\nN=4"},
        {"a header repeated: keys go to its first appearance",
         {{"A", "X", "6"}, {"A", "Z", "7"}, {"B", "Q", "8"}, {"A", "z", "9"}, {"a", "Y", ""}},
         "[A]\nK=1\n[B]\nM=2\n[A]\nX=5\n[C]\nN=4\n"},
        {"nothing but comments",
         {{"C", "N", "1"}, {"C", "M", "2"}, {"A", "K", "3"}, {"C", "L", "4"}},
         "; one\n; two"},
        {"empty", {{"C", "N", "1"}, {"C", "M", "2"}, {"C", "n", "3"}}, ""},
        {"a very long line before the new keys",
         {{"A", "X", "1"},
          {"A", "K", kLong.c_str()},
          {"A", "Y", "2"},
          {"A", "L", kLong.c_str()},
          {"A", "Z", "3"}}},
    };
    const auto file = dir_->path() / "out.ini";
    // The ways out of the engine, each paired with each run below. Several first do something that
    // could lose waiting keys, such as replacing the work text, loading another file or failing a
    // save, and then return the text that must still hold them.
    const struct {
        const char* name;
        std::function<std::string()> read;
    } readers[] = {
        {"the settings text", [] { return IniText(IniTextId::Setting); }},
        {"the work text", [] { return IniText(IniTextId::SettingWork); }},
        {"the image",
         [] {
             std::array<u8, kSettingIniImageSize> image;
             EXPECT_TRUE(SettingIniImage(image));
             // Reads up to the first zero byte, so it relies on the image holding a zero after the
             // text.
             return std::string(reinterpret_cast<const char*>(image.data()));
         }},
        {"the saved file",
         [&] {
             EXPECT_EQ(SaveSettingIniText(file.string()), 1);
             std::string saved = testsupport::ReadFile(file);
             // The save writes CR LF for texts put in this way, while the expected text has LF
             // alone, so the CRs are taken out before the comparison.
             std::erase(saved, '\r');
             return saved;
         }},
        {"a lookup, then the text",
         [] {
             (void)IniGetText("C", "N", "", IniTextId::Setting);
             return IniText(IniTextId::Setting);
         }},
        {"the work text replaced, then the settings text",
         [] {
             // Replacing the work text must not drop keys that still wait to go into the settings
             // text, which is the one read next.
             SetIniText(IniTextId::SettingWork, "x");
             return IniText(IniTextId::Setting);
         }},
        {"a drive's page put as the work text, then the settings text",
         [] {
             const std::string page = "[P]\nQ=1\n";
             SetSettingIniWorkImage(reinterpret_cast<const u8*>(page.data()), page.size());
             return IniText(IniTextId::Setting);
         }},
        {"a lookup in the work text, then the work text",
         [] {
             (void)IniGetText("B", "M", "", IniTextId::SettingWork);
             return IniText(IniTextId::SettingWork);
         }},
        {"a key's line, then the text",
         [] {
             std::string line;
             (void)IniKeyLine("C", "N", IniTextId::Setting, &line);
             return IniText(IniTextId::Setting);
         }},
        {"another settings file loaded, then the work text",
         [&] {
             const auto other = dir_->path() / "other.ini";
             testsupport::WriteFile(other, "[O]\r\nK=1\r\n");
             LoadSettingIniText(other.string());
             // Read before the settings text is put back. After the load the last set's text is
             // left only in the work text, so this copy is what restores it.
             const std::string work = IniText(IniTextId::SettingWork);
             SetIniText(IniTextId::Setting, work);  // back, for the lookups after the read
             return work;
         }},
        {"a save that fails, then the next save",
         [&] {
             {
                 // The inner scope ends the fault before the second save, which has to succeed.
                 // That save must still write the waiting keys: a failed one may not count them as
                 // delivered.
                 const testsupport::FailNthWrite fail(1);
                 EXPECT_EQ(SaveSettingIniText(file.string()), 0);
             }
             EXPECT_EQ(SaveSettingIniText(file.string()), 1);
             std::string saved = testsupport::ReadFile(file);
             std::erase(saved, '\r');
             return saved;
         }},
    };
    for (const auto& run : runs) {
        for (const auto& reader : readers) {
            // Each pairing starts over from the same text, because the reader before it has
            // already brought the waiting keys in.
            const std::string start = run.start ? run.start : text;
            SetIniText(IniTextId::Setting, start);
            std::string expect = start, work;
            for (const Set& set : run.sets) {
                ini_detail::RebuildByLines(expect, work, set.section, set.key, set.value);
                expect = work;
                // Nothing reads the text between the sets here, unlike in the test above, because
                // a read would end the waiting that this test is about.
                EXPECT_EQ(IniSetString(set.section, set.key, set.value), 1) << run.name;
            }
            // Checked before the reader runs, so the length has to count keys that are still
            // waiting.
            EXPECT_EQ(IniWorkLength, static_cast<int>(expect.size())) << run.name;
            // The comparison is with the whole text and not just the new keys, so a key put in the
            // wrong place or twice fails as well.
            EXPECT_EQ(reader.read(), expect) << run.name << ", read as " << reader.name;
            // Every key set answers with its last value, under the name its line answers to.
            const auto nameOf = [](const char* key) {
                std::string_view name;
                // Needs a name of its own: the view that IniLineKeyName gives points into this
                // line, and the return copies it out before the line goes.
                const std::string line = std::string(key) + "=";
                IniLineKeyName(line, &name);
                return std::string(name);
            };
            for (const Set& set : run.sets) {
                const std::string_view key = set.key;
                // The line for "=R" is "=R=4", whose name is empty, so a lookup by the key as it
                // was set would not find its value.
                if (key.find('=') != std::string_view::npos) continue;
                // Ends as the value of the last set that reaches the same line, with letter case
                // and blanks before the name ignored. For X set to 1 and later x set to 333, both
                // spellings must answer 333.
                std::string last;
                for (const Set& s : run.sets)
                    if (IniNamesEqual(s.section, set.section) &&
                        std::string_view(s.key).find('=') == std::string_view::npos &&
                        IniNamesEqual(nameOf(s.key), nameOf(set.key)))
                        last = s.value;
                EXPECT_EQ(IniGetText(set.section, set.key, "?", IniTextId::Setting), last)
                    << run.name << ": " << set.section << "/" << set.key;
            }
        }
    }
}

// The work text keeps what the last set left when the settings text is then changed otherwise.
TEST_F(SettingsTest, WorkTextKeepsTheLastSetAcrossALoad) {
    // Work text and settings text part here in three ways: by a load, by SetIniText and by a work
    // image. In each case only the text that was named changes.
    const std::string file = (dir_->path() / "VARODE.ini").string();
    SetIniText(IniTextId::Setting, "[S]\nK=1\n");
    IniSetString("S", "K", "2");
    testsupport::WriteFile(file, "[S]\nK=9\n");
    LoadSettingIniText(file);
    EXPECT_EQ(IniText(IniTextId::SettingWork), "[S]\nK=2\n");
    IniSetString("S", "K", "3");
    SetIniText(IniTextId::Setting, "[T]\n");
    EXPECT_EQ(IniText(IniTextId::SettingWork), "[S]\nK=3\n");
    // The set starts from the settings text, now "[T]\n", and not from the work text that still
    // shows K=3. Section S is therefore new and goes in after a blank line.
    IniSetString("S", "K", "4");
    const std::string image = "[S]\nK=5\n";
    // Replaces the work text alone; the settings text keeps the K=4 set just before, even though
    // nothing has read it since.
    SetSettingIniWorkImage(reinterpret_cast<const u8*>(image.data()), image.size());
    EXPECT_EQ(IniText(IniTextId::SettingWork), image);
    EXPECT_EQ(IniText(IniTextId::Setting), "[T]\n\n[S]\nK=4\n");
}

// The cursor after a section check stands after its header line, CRs and all.
TEST_F(SettingsTest, SectionCheckLeavesTheCursorAfterTheHeader) {
    // SetIniText keeps the CRs, so they count in the cursor: "A=1\r\n" and "[S]\r\n" are five
    // bytes each, which puts the byte after the header at 10. A section that is not found sets the
    // cursor back to 0.
    SetIniText(IniTextId::Setting, "A=1\r\n[S]\r\nK=1\n[S]\nK=2\n");
    ASSERT_TRUE(IniSectionExists("S", IniTextId::Setting));
    EXPECT_EQ(IniLineCursor, 10);
    EXPECT_EQ(IniGetInt("S", "K", 0, IniTextId::Setting), 1);  // the first section of that name
    EXPECT_FALSE(IniSectionExists("T", IniTextId::Setting));
    EXPECT_EQ(IniLineCursor, 0);
}

// Counts up to the line feed without including it, or up to the end of the text when there is
// none.
TEST_F(SettingsTest, LineLength) {
    EXPECT_EQ(LineLength("ab\ncd"), 2);
    EXPECT_EQ(LineLength(""), 0);
    EXPECT_EQ(LineLength("abc"), 3);
}

TEST_F(SettingsTest, LoadReadsLongFilesWhole) {
    // A settings file past the 16 KB page is read whole, so a later save cannot cut its tail.
    std::string text = "[S]\n";
    // These lines come to 26890 bytes, well past 16384, so [Tail] lies beyond the first 16 KB and
    // is lost if the load stops there.
    for (int i = 0; i < 2000; ++i) text += "Key" + std::to_string(i) + "=value\n";
    text += "[Tail]\nLast=1\n";
    // Guards the setup: with a text that fits in a page, the checks below would prove nothing
    // about long files.
    ASSERT_GT(text.size(), 16384u);
    testsupport::WriteFile(dir_->path() / "VARODE.ini", text);
    EXPECT_EQ(LoadSettingIniText((dir_->path() / "VARODE.ini").string()), 1);
    EXPECT_EQ(IniGetInt("Tail", "Last", 0, "VARODE.ini"), 1);
    std::array<u8, kSettingIniImageSize> image;
    EXPECT_FALSE(SettingIniImage(image));  // too long for a drive's settings page: said, not cut
}

// However a file ends its lines, each line reads as a line, and a save writes them back as lines.
TEST_F(SettingsTest, LoadTakesEveryLineEnd) {
    // Saved with the file's own line end (its first one), nothing converted.
    const struct {
        const char* name;
        const char* bytes;
        const char* saved;
    } cases[] = {
        {"LF", "[S]\nA=1\nK=2\n", "[S]\nA=1\nK=2\nB=3\n"},
        {"CR LF", "[S]\r\nA=1\r\nK=2\r\n", "[S]\r\nA=1\r\nK=2\r\nB=3\r\n"},
        {"lone CR", "[S]\rA=1\rK=2\r", "[S]\rA=1\rK=2\rB=3\r"},
        {"LF CR", "[S]\n\rA=1\n\rK=2\n\r", "[S]\n\rA=1\n\rK=2\n\rB=3\n\r"},
        {"CR CR LF", "[S]\r\r\nA=1\r\r\nK=2\r\r\n", "[S]\r\nA=1\r\nK=2\r\nB=3\r\n"},
        {"mixed, last line unended", "[S]\rA=1\r\nK=2", "[S]\rA=1\rK=2\rB=3\r"},
    };
    const auto path = dir_->path() / "VARODE.ini";
    for (auto& c : cases) {
        testsupport::WriteFile(path, c.bytes);
        ASSERT_EQ(LoadSettingIniText(path.string()), 1);
        EXPECT_EQ(IniGetInt("S", "A", 0, IniTextId::Setting), 1) << c.name;
        EXPECT_EQ(IniGetInt("S", "K", 0, IniTextId::Setting), 2) << c.name;
        // Adds a line rather than changing one, so the save also has to give new lines the file's
        // line end. In the mixed case the first end is a lone CR, so each line is saved with CR,
        // including K=2, which had no end at all.
        IniSetString("S", "B", "3");
        ASSERT_EQ(SaveSettingIniText(path.string()), 1);
        EXPECT_EQ(testsupport::ReadFile(path), c.saved) << c.name;
    }
    // Blank lines are lines in every form: a CR-only file keeps its own, an LF CR file gains none.
    EXPECT_EQ(WithLfLineEnds("a\r\rb\r"), "a\n\nb\n");
    // LF CR counts as one end, so the two pairs after "a" make one blank line. Taking LF and CR as
    // ends of their own would add more.
    EXPECT_EQ(WithLfLineEnds("a\n\r\n\rb\n\r"), "a\n\nb\n");
    EXPECT_EQ(WithLfLineEnds("a\r\n\r\nb\r\r\n"), "a\n\nb\n");
    // CR CR LF is taken as a CR LF end, and a text without any line end gets CR LF too.
    EXPECT_EQ(IniLineEndOf("a\r\r\nb"), "\r\n");
    EXPECT_EQ(IniLineEndOf("a"), "\r\n");
}

// A file the loaders do not read whole: a zero byte ends its text; over 1 MB it is not read.
TEST_F(SettingsTest, LoadLimits) {
    const auto path = dir_->path() / "f.ini";
    // An array and not a plain string literal argument, since a std::string built from a char
    // pointer would stop at the inner zero. The size less one drops only the terminator at the
    // end.
    static const char kZeroByte[] = "[S]\nK=1\n\0[T]\nK=2\n";
    testsupport::WriteFile(path, std::string(kZeroByte, sizeof kZeroByte - 1));
    testsupport::LogCapture log;
    EXPECT_EQ(LoadParaIniText(path.string()), 1);
    EXPECT_EQ(IniText(IniTextId::Para), "[S]\nK=1\n");
    // The offset counts from the start of the file: "[S]\n" and "K=1\n" are four bytes each, so
    // the zero stands at 8.
    EXPECT_TRUE(log.contains("holds a zero byte at offset 8"));

    std::string big = "[S]\nK=1\n";
    // Pads to exactly the limit, so the two loads that follow stand on either side of it: this
    // size is read, and one byte more is refused.
    big += std::string(kMaxIniFileBytes - big.size(), 'x');
    testsupport::WriteFile(path, big);
    EXPECT_EQ(LoadParaIniText(path.string()), 1);  // exactly 1 MB: read
    EXPECT_EQ(IniGetInt("S", "K", 0, IniTextId::Para), 1);
    testsupport::WriteFile(path, big + "\n");
    testsupport::ScriptedPromptScope prompts;
    for (auto load : {LoadParaIniText, LoadTmcIniText, LoadMemIniText, LoadExtraIniText}) {
        EXPECT_EQ(load(path.string()), 0);
    }
    // The load before this one succeeded, so an empty text shows that a refusal also clears what
    // was there.
    EXPECT_EQ(IniText(IniTextId::Para), "");
    // One message for each of the four loaders in the loop, so none of them refuses the file
    // silently.
    ASSERT_EQ(prompts.texts().size(), 4u);
    EXPECT_NE(prompts.texts()[0].find("larger than 1 MB; it is not read"), std::string::npos);
}

// A byte-order mark at the start (as desktop editors save) is no part of the text: every loader
// finds the first section, and the settings file keeps its one mark on saving.
TEST_F(SettingsTest, LoadSkipsAByteOrderMark) {
    const auto path = dir_->path() / "f.ini";
    // The hex escapes end at "[" because it is not a hex digit. A letter from A to F directly
    // after them would be taken into the last escape.
    testsupport::WriteFile(path, "\xEF\xBB\xBF[S]\r\nK=7\r\n[T]\r\nK=8\r\n");
    const struct {
        int (*load)(const std::string&);
        IniTextId text;
    } loaders[] = {{LoadSettingIniText, IniTextId::Setting},
                   {LoadParaIniText, IniTextId::Para},
                   {LoadTmcIniText, IniTextId::Tmc},
                   {LoadMemIniText, IniTextId::Mem},
                   {LoadExtraIniText, IniTextId::Extra}};
    for (const auto& l : loaders) {
        EXPECT_EQ(l.load(path.string()), 1);
        // Compares the whole text, which shows that the mark is gone and not merely passed over by
        // the lookup.
        EXPECT_EQ(IniText(l.text), "[S]\nK=7\n[T]\nK=8\n");
        EXPECT_EQ(IniGetInt("S", "K", 0, l.text), 7);
    }
    ASSERT_EQ(LoadSettingIniText(path.string()), 1);
    IniSetString("S", "K", "9");
    ASSERT_EQ(SaveSettingIniText(path.string()), 1);
    EXPECT_EQ(testsupport::ReadFile(path), "\xEF\xBB\xBF[S]\r\nK=9\r\n[T]\r\nK=8\r\n");
    // A file without one is saved without one.
    testsupport::WriteFile(path, "[S]\r\nK=7\r\n");
    // The load before this one had a mark, so this load must forget it or the save below would add
    // one to a file that had none.
    ASSERT_EQ(LoadSettingIniText(path.string()), 1);
    IniSetString("S", "K", "9");
    ASSERT_EQ(SaveSettingIniText(path.string()), 1);
    EXPECT_EQ(testsupport::ReadFile(path), "[S]\r\nK=9\r\n");
}

// A FIFO or device node named as a settings file is not opened in a way that waits for a writer.
TEST_F(SettingsTest, LoadReadsOnlyRegularFiles) {
    const auto fifo = dir_->path() / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string out;
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // look at the file type would hang the test here instead of failing it.
    EXPECT_EQ(ReadStationFile(fifo.string(), 1024, out), StationFileRead::NotRegular);
    EXPECT_EQ(LoadParaIniText(fifo.string()), 0);
    // This device never reaches an end, so it has to be refused for its type before anything is
    // read.
    EXPECT_EQ(ReadStationFile("/dev/zero", 1024, out), StationFileRead::NotRegular);
    testsupport::WriteFile(dir_->path() / "f.ini", std::string(2000, 'x'));
    EXPECT_EQ(ReadStationFile((dir_->path() / "f.ini").string(), 1024, out), StationFileRead::TooLarge);
    EXPECT_TRUE(out.empty());  // refused on its size: nothing of it is read
}

// A folder where the file should be cannot be read; a missing file is only missing. Either way the
// text is empty, whatever a load before held, and only the folder keeps a save from going over it.
TEST_F(SettingsTest, LoadTellsAnUnreadableFileFromAMissingOne) {
    const auto file = dir_->path() / "f.ini";
    const auto folder = dir_->path() / "folder.ini";
    const auto missing = dir_->path() / "missing.ini";
    std::filesystem::create_directory(folder);
    // Long on purpose: it fills the texts before each failing load, and a short file is loaded at
    // the end, so any remains of it would be easy to see.
    testsupport::WriteFile(file, "[S]\r\nK=" + std::string(100000, '1') + "\r\n");
    for (const auto& path : {folder, missing}) {
        // Both texts are filled again for each path, so their being empty afterwards comes from
        // the load under test.
        ASSERT_EQ(LoadParaIniText(file.string()), 1);
        ASSERT_EQ(LoadSettingIniText(file.string()), 1);
        EXPECT_EQ(LoadParaIniText(path.string()), 0) << path;
        EXPECT_EQ(IniText(IniTextId::Para), "") << path;
        // The settings loader returns 1 with an empty text even when there was nothing to read,
        // while the Para loader returns 0. A caller cannot tell the two cases apart by this result
        // and has to ask SettingIniTextCutFrom, which is true for the folder and false for the
        // missing file.
        EXPECT_EQ(LoadSettingIniText(path.string()), 1) << path;
        EXPECT_EQ(IniText(IniTextId::Setting), "") << path;
        EXPECT_EQ(SettingIniTextCutFrom(path.string()), path == folder) << path;
    }
    // A short file after a long one: its own text only.
    testsupport::WriteFile(file, "[S]\r\nK=2\r\n");
    ASSERT_EQ(LoadParaIniText(file.string()), 1);
    EXPECT_EQ(IniText(IniTextId::Para), "[S]\nK=2\n");
}

TEST_F(SettingsTest, SettingImageRoundTrip) {
    SetIniText(IniTextId::Setting, "[S]\nK=1\n");
    std::array<u8, kSettingIniImageSize> image;
    ASSERT_TRUE(SettingIniImage(image));
    // The text is eight bytes long, so this is the zero right after it. The whole image is handed
    // back below, and the work text has to end at that zero.
    EXPECT_EQ(image[8], 0);
    SetSettingIniWorkImage(image.data(), image.size());
    EXPECT_EQ(IniText(IniTextId::SettingWork), "[S]\nK=1\n");
}

TEST_F(SettingsTest, SaveWritesCrLf) {
    // No file was loaded in this test, so there is no line end to keep and the save uses CR LF.
    IniSetString("S", "K", "V");
    const auto path = dir_->path() / "out.ini";
    EXPECT_EQ(SaveSettingIniText(path.string()), 1);
    EXPECT_EQ(testsupport::ReadFile(path), "[S]\r\nK=V\r\n");
    EXPECT_EQ(LoadSettingIniText(path.string()), 1);
    EXPECT_EQ(IniGetText("S", "K", "", IniTextId::Setting), "V");
}

TEST_F(SettingsTest, SaveThatFailsHalfWayLeavesTheOldFile) {
    const auto path = dir_->path() / "VARODE.ini";
    testsupport::WriteFile(path, "[S]\r\nOld=1\r\n");
    std::string big = "[S]\n";
    // Makes 22894 bytes in all, so the fault at 8192 bytes strikes after part of the text has been
    // written.
    for (int i = 0; i < 3000; ++i) big += "K" + std::to_string(i) + "=1\n";
    // Goes into the work text because that is the text the save writes out.
    SetIniText(IniTextId::SettingWork, big);
    // Lets writing go on while fewer than 8192 bytes are written and then makes it fail. The hook
    // stays set for later saves, so it has to be cleared; the check in between is an EXPECT, which
    // does not leave the test before that happens.
    platform::SetSaveFaultHook([](size_t written) { return written < 8192; });
    testsupport::LogCapture log;
    EXPECT_EQ(SaveSettingIniText(path.string()), 0);
    platform::SetSaveFaultHook(nullptr);
    EXPECT_EQ(testsupport::ReadFile(path), "[S]\r\nOld=1\r\n");
    EXPECT_TRUE(log.contains("failed"));
    // No temporary file is left beside it.
    int files = 0;
    // Adds 1 for each regular file. The old settings file is the only one expected, so a leftover
    // temporary file would make the count 2.
    for (auto& e : std::filesystem::directory_iterator(dir_->path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// The save does not create missing folders; it returns 0.
TEST_F(SettingsTest, SaveIntoAMissingFolderFails) {
    IniSetString("S", "K", "V");
    EXPECT_EQ(SaveSettingIniText((dir_->path() / "no" / "such" / "x.ini").string()), 0);
}

}  // namespace
