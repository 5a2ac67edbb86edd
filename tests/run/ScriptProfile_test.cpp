// The script record: decoding with every field checked, and what a record changes in the settings
// records; the command-line keywords.
#include "KQLib/run/ScriptProfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/CommandLine.h"
#include "TestSupport.h"
#include "platform/Paths.h"

namespace {

// Gives the record tests one path from bytes to settings: a test builds a ScriptProfile, encodes
// it, may spoil the bytes, and passes them to Send. Decoding comes first and applying follows only
// on success, so a false result means ApplyScriptProfile was not called. The outcome is read from
// the global AP_INIState, which is why the tests write known values there before sending.
class ScriptProfileTest : public testsupport::SettingsTest {
protected:
    // Decodes the record's bytes and applies it when it decodes.
    bool Send(const std::vector<u8>& bytes, std::string* error = nullptr) {
        ScriptProfile p;
        std::string why;
        // Decoding writes to a local profile and not to the settings, so a record that fails
        // halfway leaves nothing to undo.
        if (!DecodeScriptProfile(bytes, &p, &why)) {
            if (error) *error = why;
            return false;
        }
        ApplyScriptProfile(p);
        return true;
    }
};

TEST_F(ScriptProfileTest, ARecordSetsItsFieldsAndKeepsTheRest) {
    auto& s = AP_INIState;
    s.TestItemEnable[2] = 1;
    s.TestItemEnable[5] = 1;
    s.EnFactoryBad = 1;
    s.DefPercentage = 33;
    // All entries but the first start at 1, so the later {1, 1, 0, ...} check shows that Bank 2
    // both switches entry 0 on and switches the entries from 2 upward off.
    for (u8& b : s.CEMapEn) b = 1;
    s.CEMapEn[0] = 0;
    s.FwBankSet[0] = 0;
    s.FwBankSet[1] = 1;
    // 0x77 is a filler that does not occur in the die map text, so an entry that still holds it
    // was not written.
    std::memset(s.DieMapLocation, 0x77, sizeof s.DieMapLocation);

    ScriptProfile p;
    p.FlashModule = 1;
    p.BusInterface = 0;
    // 255 in a switch field means keep the present setting; 0 and 1 are written as they are.
    p.DramTest = 255;
    p.Preformat = 1;
    p.PreformatType = 2;
    p.Download = 1;
    p.Channel = 2;
    p.Bank = 2;
    p.ReservedRatio = 70;
    p.Enassign_CB = 1;
    // Tokens are hexadecimal, of one or two digits and either case: "a" becomes 0x0A.
    p.DieMap = "03,a,FF";
    testsupport::LogCapture log;
    ASSERT_TRUE(Send(EncodeScriptProfile(p)));
    LogScriptProfile(p);
    EXPECT_TRUE(log.contains("######### - m_ScriptProfile.Channel 2\n"));
    EXPECT_TRUE(log.contains("######### - m_ScriptProfile.DieMap 03,a,FF\n"));

    EXPECT_EQ(s.TestItemEnable[1], 1);
    EXPECT_EQ(s.TestItemEnable[2], 1);  // no field of the record
    EXPECT_EQ(s.TestItemEnable[3], 0);
    EXPECT_EQ(s.TestItemEnable[5], 1);  // kept
    EXPECT_EQ(s.TestItemEnable[9], 1);
    EXPECT_EQ(s.TestItemEnable[10], 1);
    EXPECT_EQ(s.EnFactoryBad, 0);
    EXPECT_EQ(s.EnEraseSearch, 1);
    // Channel is a count, turned into flags from the front: 2 sets the first two of the four and
    // clears the others.
    const u8 ch[4] = {1, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(s.CHMapEn, ch, 4));
    const u8 ce[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(s.CEMapEn, ce, 8));
    EXPECT_EQ(s.ResPercentage, 70);
    // DefectRatio was left at its default, so the 33 set above has to survive although
    // ReservedRatio was written.
    EXPECT_EQ(s.DefPercentage, 33);
    EXPECT_EQ(s.Enassign_CB, 1);
    EXPECT_EQ(s.DieMapLocation[0][0], 0x03);
    EXPECT_EQ(s.DieMapLocation[0][1], 0x0A);
    EXPECT_EQ(s.DieMapLocation[0][2], 0xFF);
    EXPECT_EQ(s.DieMapLocation[0][3], 0x77);  // beyond the last token
}

TEST_F(ScriptProfileTest, AllKeepChangesNothing) {
    AP_INIState.TestItemEnable[1] = 1;
    AP_INIState.EnInheritRDT = 1;
    AP_INIState.ResPercentage = 12;
    const _AP_INIState before = AP_INIState;
    ASSERT_TRUE(Send(EncodeScriptProfile(ScriptProfile{})));
    // Comparing the whole structure also catches a change in a setting this test does not name.
    EXPECT_EQ(0, std::memcmp(&before, &AP_INIState, sizeof before));
}

TEST_F(ScriptProfileTest, PreformatTypeSelectsOneModeOrNone) {
    // The row is the type and the columns follow the order of got below. Type 1 is the one that
    // clears all four modes; type 3, for example, leaves only EnInheritRDT set.
    const u8 want[5][4] = {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (u8 type = 0; type < 5; ++type) {
        SCOPED_TRACE(type);
        auto& s = AP_INIState;
        // With all four at 1 beforehand, each expected 0 must have been written by the record and
        // cannot be left over from the last round.
        s.EnFactoryBad = s.EnEraseSearch = s.EnInheritRDT = s.EnInheritSORTING = 1;
        ScriptProfile p;
        p.PreformatType = type;
        ASSERT_TRUE(Send(EncodeScriptProfile(p)));
        const u8 got[4] = {s.EnFactoryBad, s.EnEraseSearch, s.EnInheritRDT, s.EnInheritSORTING};
        EXPECT_EQ(0, std::memcmp(got, want[type], 4));
    }
}

TEST_F(ScriptProfileTest, ADieMapOfMoreThan32EntriesFillsThe32) {
    std::string text;
    // Entry i holds i % 10, and the comma goes before every entry but the first, since an empty
    // token would be refused.
    for (int i = 0; i < 40; ++i) text += (i ? "," : "") + std::to_string(i % 10);
    ScriptProfile p;
    p.DieMap = text;
    ASSERT_TRUE(Send(EncodeScriptProfile(p)));
    const u8* e = &AP_INIState.DieMapLocation[0][0];
    EXPECT_EQ(e[0], 0);
    // The last of the 32 entries has index 31, and 31 % 10 is 1. The eight surplus tokens do not
    // make the record invalid.
    EXPECT_EQ(e[31], 1);
}

// Each bad record is refused whole: not one setting changes.
TEST_F(ScriptProfileTest, EveryInvalidFieldRefusesTheWholeRecord) {
    // spoil edits the encoded bytes of the good record below, so its offsets depend on the layout
    // and on that die map text. reason is a part of the expected message, which names the field
    // and the value.
    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> spoil;
        const char* reason;
    } cases[] = {
        {"enable 2", [](std::vector<u8>& b) { b[3] = 2; }, "DramTest 2"},
        {"preformat type 5", [](std::vector<u8>& b) { b[5] = 5; }, "PreformatType 5"},
        {"channel 5", [](std::vector<u8>& b) { b[9] = 5; }, "Channel 5"},
        {"bank 9", [](std::vector<u8>& b) { b[10] = 9; }, "Bank 9"},
        {"ratio -2", [](std::vector<u8>& b) { b[12] = 0xFE; }, "ReservedRatio -2"},
        {"ratio 70000",
         [](std::vector<u8>& b) {
             // The ratio is four bytes, lowest first: 70 11 01 00 reads as 0x00011170, which is
             // 70000. The -2 case changes one byte only, because the default is -1, all bytes FF,
             // and FE in the lowest makes it -2.
             b[16] = 0x70;
             b[17] = 0x11;
             b[18] = 0x01;
             b[19] = 0;
         },
         "DefectRatio 70000"},
        {"code-block switch 7", [](std::vector<u8>& b) { b[20] = 7; }, "Enassign_CB 7"},
        {"die map token not hex", [](std::vector<u8>& b) { b[25] = 'x'; }, "DieMap"},
        {"die map empty token", [](std::vector<u8>& b) { b[27] = ','; }, "DieMap"},
        {"die map token of four digits", [](std::vector<u8>& b) { b[26] = '1'; }, "DieMap"},
        {"no terminating zero", [](std::vector<u8>& b) { b.back() = '4'; }, "terminating zero"},
        {"bytes after the zero", [](std::vector<u8>& b) { b.push_back(0); }, "terminating zero"},
        {"fixed part only", [](std::vector<u8>& b) { b.resize(kScriptFixedSize); }, "too short"},
        {"a few bytes", [](std::vector<u8>& b) { b.resize(7); }, "too short"},
        {"too long", [](std::vector<u8>& b) { b.insert(b.begin() + 25, kScriptDieMapRoom, '1'); },
         "too long"},
    };
    ScriptProfile good;
    good.FlashModule = 1;
    good.Channel = 1;
    // The text starts at byte 24: '1', '2', ',', '3', then the zero at 28. Hence 'x' at 25 gives
    // "1x", ',' at 27 leaves an empty token, and '1' at 26 joins the text into "1213". Another
    // text here would need new offsets in the cases.
    good.DieMap = "12,3";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The good record would set this item to 1, so clearing it first makes a partly applied
        // record show up in the comparison.
        AP_INIState.TestItemEnable[1] = 0;
        const _AP_INIState before = AP_INIState;
        std::vector<u8> bytes = EncodeScriptProfile(good);
        c.spoil(bytes);
        std::string error;
        EXPECT_FALSE(Send(bytes, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(0, std::memcmp(&before, &AP_INIState, sizeof before));
    }
}

TEST(CommandLineTest, KeywordsAreWholeArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool clear;
        // Expected in ascending order, not in the order of the arguments: InitFunc12 before
        // InitFunc3 still gives {3, 12}.
        std::vector<int> items;
        bool autoExecute, quit;
    } cases[] = {
        {"none", {}, false, {}, false, false},
        {"quit implies execute", {"AutoExecuteQuit"}, false, {}, true, true},
        {"execute alone", {"AutoExecute"}, false, {}, true, false},
        {"item 12 is not item 1", {"ClearInitFunc", "InitFunc12", "InitFunc3"}, true, {3, 12}, false, false},
        {"items past the list are left out", {"InitFunc60"}, false, {}, false, false},
        {"inside a longer argument",
         {"/opt/AutoExecuteQuit/x", "--InitFunc1", "AutoExecutex"},
         false,
         {},
         false,
         false},
        {"case matters", {"autoexecute"}, false, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 20 is the number of items in the list, so InitFunc60 is dropped without an error.
        const CmdLineKeywords k = PaserCmdLine(c.args, 20);
        EXPECT_EQ(k.clearInitFunc, c.clear);
        EXPECT_EQ(k.initFunc, c.items);
        EXPECT_EQ(k.autoExecute, c.autoExecute);
        EXPECT_EQ(k.autoExecuteQuit, c.quit);
    }
    EXPECT_TRUE(IsCmdLineKeyword("InitFunc7"));
    // A number with a leading zero is not accepted, so an item has one spelling only.
    EXPECT_FALSE(IsCmdLineKeyword("InitFunc07"));
    EXPECT_FALSE(IsCmdLineKeyword("InitFunc"));
    EXPECT_FALSE(IsCmdLineKeyword("--sim"));
}

// The options both programs read: a station folder taken at once, the simulated station's file,
// keywords; help, an unknown argument or a station that names no folder end the program.
TEST(CommandLineTest, ProgramOptions) {
    // --station changes the program folder for the whole process, so it is saved here, put back
    // before each case and again at the end.
    const std::filesystem::path before = platform::ProgramFolder();
    std::FILE* quiet = std::fopen("/dev/null", "w");
    ASSERT_NE(quiet, nullptr);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Help ends with 0, a wrong command line with 2.
        int exitCode;  // -1: the program goes on
        // nullptr means the folder must stay as it was, which also holds for the cases that end
        // the program.
        const char* station;
        size_t keywords;
    } cases[] = {
        {"nothing", {}, -1, nullptr, 0},
        {"station, simulation and keywords",
         {"--station", "/opt/st", "--sim", "a.sim", "AutoExecute"},
         -1,
         "/opt/st",
         1},
        {"an empty station names no folder", {"--station", "", "AutoExecute"}, 2, nullptr, 0},
        {"help", {"-h"}, 0, nullptr, 0},
        {"unknown", {"--stations", "x"}, 2, nullptr, 0},
        {"a station without its folder", {"--station"}, 2, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SetProgramFolder(before);
        // argv needs writable char pointers, so the strings are copied. The pointers lead into
        // args, which must not grow or go away while argv is in use.
        std::vector<std::string> args = c.args;
        std::vector<char*> argv{const_cast<char*>("Fenmora")};
        for (std::string& a : args) argv.push_back(a.data());
        int exitCode = -1;
        const auto options = ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), "Fenmora",
                                                 &exitCode, quiet, quiet);
        // Options come back exactly when the program goes on; otherwise the exit code says how it
        // ends.
        EXPECT_EQ(options.has_value(), c.exitCode < 0);
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(platform::ProgramFolder(), c.station ? std::filesystem::path(c.station) : before);
        // The count covers keywords alone: "/opt/st" and "a.sim" are taken by their options and do
        // not add to it.
        if (options) EXPECT_EQ(options->keywords.size(), c.keywords);
    }
    platform::SetProgramFolder(before);
    std::fclose(quiet);
}

// Whether a run is asked for, before anything else is read: a keyword counts only as an argument of
// its own, never as the folder or file an option takes.
TEST(CommandLineTest, KeywordArgument) {
    // The two flags are independent here: AutoExecuteQuit does not count as AutoExecute, whereas
    // PaserCmdLine sets both for it.
    struct Case {
        std::vector<std::string> args;
        bool quit;
        bool autoExecute;
    };
    // In the third case both words stand where an option expects its value, so neither counts. A
    // --station at the end with no value is simply no keyword; this check reports no error for it.
    const Case cases[] = {
        {{"--station", "st", "AutoExecuteQuit"}, true, false},
        {{"AutoExecute", "--sim", "s.txt"}, false, true},
        {{"--station", "AutoExecuteQuit", "--sim", "AutoExecute"}, false, false},
        {{"/opt/AutoExecuteQuit/x", "autoexecutequit"}, false, false},
        {{"--station"}, false, false},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv{const_cast<char*>("Fenmora")};
        for (std::string& a : args) argv.push_back(a.data());
        const int argc = static_cast<int>(argv.size());
        EXPECT_EQ(HasKeywordArgument(argc, argv.data(), "AutoExecuteQuit"), c.quit);
        EXPECT_EQ(HasKeywordArgument(argc, argv.data(), "AutoExecute"), c.autoExecute);
    }
}

}  // namespace
