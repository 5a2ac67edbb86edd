// Refused values a run cannot go on without: a key marked so, and the die and LUN maps, stop START
// while the value put in their place is still in use. Each is named with its line as the file holds
// it; the line itself is kept through a save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/run/ExecuteChecks.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::ScriptedPromptScope;
using testsupport::SettingsTest;

namespace {

const std::filesystem::path kRefusalsStopStartStation = FENMORA_STATION_DIR;

class RefusalsStopStartTest : public SettingsTest {
protected:
    std::filesystem::path Path() const { return dir_->path() / "VARODE.ini"; }
    void WriteStationFile(const char* section, const char* key, const char* value) {
        std::filesystem::copy_file(kRefusalsStopStartStation / "VARODE.ini", Path(),
                                   std::filesystem::copy_options::overwrite_existing);
        ProfileIni ini(Path().string());
        ini.WriteString(section, key, value);
        ASSERT_TRUE(ini.Save());
    }
    // The number of the file's line that starts with text, counting from 1.
    int LineOf(const std::string& text) const {
        const std::string file = ReadFile(Path());
        const size_t at = file.find("\n" + text);
        if (at == std::string::npos) return 0;
        int line = 1;
        for (size_t i = 0; i <= at; ++i) line += file[i] == '\n';
        return line;
    }
    void TearDown() override {
        SetProgramVariant(ProgramVariant::Fenmora);
        SettingsTest::TearDown();
    }
};

// A map with one bad piece would map every drive as one die: in both programs START names the key
// and its line, nothing starts, and a save keeps the line as the file has it.
TEST_F(RefusalsStopStartTest, ARefusedDieOrLunMapStopsStart) {
    for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
        for (const char* key : {"DieReMap", "DiePh", "LunMap"}) {
            SetProgramVariant(program);
            SCOPED_TRACE(std::string(program == ProgramVariant::Rewrite ? "rewrite: " : "Fenmora: ") + key);
            const std::string value = "00,01,ZZ,03";
            WriteStationFile("FlashSetting", key, value.c_str());
            ScriptedPromptScope prompt;
            ReadMPTIni(Path().string());

            ExecuteCheckInputs in;
            in.rewrite = program == ProgramVariant::Rewrite;
            FillExecuteInputsFromRecords(in, {});
            ASSERT_EQ(in.refusedSettings.size(), 1u);
            const std::string named = in.refusedSettings[0];
            EXPECT_EQ(
                named.find(StrFormat("[FlashSetting] %s, line %d \"%s=00,01,ZZ,03\": holds \"ZZ\" (value 3)",
                                     key, LineOf(std::string(key) + "="), key)),
                0u)
                << named;
            const std::optional<ExecuteRefusal> refusal =
                CheckExecute(AP_INIState, AP_RDT_Param, PreformatChoice{}, in);
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->check, ExecuteCheckId::RefusedSetting);
            EXPECT_NE(refusal->message.find(named), std::string::npos);

            // Nothing of the stand-in is saved over the line.
            if (program == ProgramVariant::Fenmora) {
                ASSERT_TRUE(WriteMPTIni(Path().string()));
                EXPECT_NE(ReadFile(Path()).find("\n" + std::string(key) + "=" + value + "\r\n"),
                          std::string::npos);
            }
            // The corrected line lifts the refusal.
            WriteStationFile("FlashSetting", key, "00,01,02,03");
            ReadMPTIni(Path().string());
            EXPECT_TRUE(RefusalsStoppingStart().empty());
        }
    }
}

// What the tool works out from a refused map or LUN mask (channels, banks, the LUN count, the
// firmware's bank sets, the capacity figures) is not saved over the file's lines while the refusal
// stands; once the file's line is corrected, they are written again.
TEST_F(RefusalsStopStartTest, ValuesDerivedFromARefusedMapAreNotSavedOverTheirLines) {
    const struct {
        const char* key;
        const char* value;
    } sources[] = {{"DieReMap", "00,01,ZZ"}, {"LunSetC0", "-1"}};
    const char* const derivedLines[] = {
        "Channel=4",         "Bank=2",           "MaxCENum=2",
        "LunNumCount=8",     "MPFwBankSet2=255", "MPFwBankSet7=255",
        "DefPercentage=516", "PerPlaneBad=1056", "SortMaxBadBlockPerPlane=1056"};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.key);
        WriteStationFile("FlashSetting", source.key, source.value);
        ScriptedPromptScope prompt;
        ReadMPTIni(Path().string());
        ASSERT_EQ(RefusalsStoppingStart().size(), 1u);
        // As the die map and the capacity calculation leave them for a map of one die.
        AP_FlashSet.ucChannel = AP_FlashSet.ucBankNum = 1;
        AP_INIState.MaxCENum = 1;
        AP_INIState.LunNumCount = 1;
        std::fill(std::begin(AP_INIState.FwBankSet), std::end(AP_INIState.FwBankSet), u8{0});
        AP_INIState.DefPercentage = 30;
        AP_INIState.wPerPlaneBad = AP_RDT_Param.SortMaxBadBlockPerPlane = 40;
        ASSERT_TRUE(WriteMPTIni(Path().string()));
        const std::string saved = ReadFile(Path());
        EXPECT_NE(saved.find(std::string("\n") + source.key + "=" + source.value + "\r\n"),
                  std::string::npos);
        for (const char* line : derivedLines)
            EXPECT_NE(saved.find(std::string("\n") + line + "\r\n"), std::string::npos) << line;

        // The line corrected: the values worked out from it are saved.
        WriteStationFile("FlashSetting", source.key, std::string(source.key) == "LunSetC0" ? "17" : "00,01");
        ReadMPTIni(Path().string());
        AP_FlashSet.ucBankNum = 1;
        ASSERT_TRUE(WriteMPTIni(Path().string()));
        EXPECT_NE(ReadFile(Path()).find("\nBank=1\r\n"), std::string::npos);
    }
}

// A counter or OUI the file has no line for (deleted) holds its built-in value: no run numbers a
// drive from it, no save writes it as if the engineer had, and a value entered in its place is
// used and written. A line whose key name holds a no-break space stands refused as that key.
TEST_F(RefusalsStopStartTest, ANumberKeyWithoutALineIsNeitherUsedNorWritten) {
    std::filesystem::copy_file(kRefusalsStopStartStation / "VARODE.ini", Path(),
                               std::filesystem::copy_options::overwrite_existing);
    std::string file = ReadFile(Path());
    for (const char* line : {"\nSerialNum=", "\nUID="}) {
        const size_t at = file.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        file.erase(at + 1, file.find('\n', at + 1) - at);
    }
    file.insert(file.find("\nEndSerialNum="), "\nSerialNum\xC2\xA0=0123456800");
    testsupport::WriteFile(Path(), file);
    ScriptedPromptScope prompt;
    ReadMPTIni(Path().string());
    const auto unwritten = [](const char* key) {
        return StrFormat(
            "[DeviceSetting] %s has no line in the settings file: no number is taken from its "
            "built-in value; write the line or enter the value on the settings page",
            key);
    };
    const std::string refused =
        "[DeviceSetting] SerialNum stands refused: no number is taken from a refused value";
    ExecuteCheckInputs in;
    FillExecuteInputsFromRecords(in, {0, 1});
    EXPECT_EQ(in.numberProblems, (std::vector<std::string>{refused, unwritten("UID")}));

    // Neither a save nor the counters a run that takes nothing from them saves write a line.
    ASSERT_TRUE(WriteMPTIni(Path().string()));
    SetSerialCounters(SerialCountersFromSettings());
    ASSERT_TRUE(SaveSettingIniText(Path().string()));
    for (const char* line : {"\nSerialNum=", "\nUID="})
        EXPECT_EQ(ReadFile(Path()).find(line), std::string::npos) << line;

    // A value entered on the settings page is the engineer's: used, and saved.
    std::snprintf(AP_INIState.UID, sizeof AP_INIState.UID, "%s", "00000A100");
    FillExecuteInputsFromRecords(in, {0, 1});
    EXPECT_EQ(in.numberProblems, std::vector<std::string>{refused});
    ASSERT_TRUE(WriteMPTIni(Path().string()));
    EXPECT_NE(ReadFile(Path()).find("\nUID=00000A100\r\n"), std::string::npos);
}

// A refusal is a state of the key: whatever the tool does to the field afterwards (padding,
// cutting, putting the stand-in back), it stands until the key is read again, a new file is read,
// or the operator enters a value for that field; a run that does not read the key is not stopped.
// Every key's refusal counts, except the few that only change what the window shows.
TEST_F(RefusalsStopStartTest, ARefusalIsAStateOfTheKeyNotAComparisonOfValues) {
    u16 loops = 0;
    char name[10] = {};
    u8 panelStyle = 0;
    static bool runReadsName = true;
    const IniKeyDef number = IntKey("Loops", loops, 2);
    const IniKeyDef text = TextKey("Name", name, "dflt").ReadOnlyWhen([] { return runReadsName; });
    const IniKeyDef shownOnly = IntKey("EnPanelStyle", panelStyle).Within(0, 1);
    SetIniText(IniTextId::Setting, "[Setting]\nEnPanelStyle=7\n[S]\nLoops=70000\nName=0123456789AB\n");
    ScriptedPromptScope prompt;
    {
        IniReadNotes notes;
        ReadIniKey("Setting", shownOnly, IniTextId::Setting);
        EXPECT_EQ(notes.lines().size(), 1u) << "a key that only changes the window is named";
        EXPECT_TRUE(RefusalsStoppingStart().empty()) << "and does not stop START";
        ReadIniKey("S", number, IniTextId::Setting);
        ReadIniKey("S", text, IniTextId::Setting);
    }
    EXPECT_EQ(loops, 2);
    EXPECT_STREQ(name, "dflt");
    EXPECT_EQ(RefusalsStoppingStart(),
              (std::vector<std::string>{"[S] Loops, line 4 \"Loops=70000\": is above 65535",
                                        "[S] Name, line 5 \"Name=0123456789AB\": holds 12 characters, more "
                                        "than the 9 its field takes"}));
    runReadsName = false;  // a run that does not read the key
    EXPECT_EQ(RefusalsStoppingStart().size(), 1u);
    runReadsName = true;

    // What later code does to the fields lifts nothing, and nothing of it is saved over the lines.
    for (const u16 changed : {u16{5}, u16{2}, u16{0}}) {
        loops = changed;
        std::memcpy(name, "000dflt", 8);
        EXPECT_EQ(RefusalsStoppingStart().size(), 2u) << changed;
        EXPECT_TRUE(IniFieldHoldsRefusedValue(&loops));
    }
    WriteIniKey("S", number);
    WriteIniKey("S", text);
    EXPECT_NE(IniText(IniTextId::Setting).find("Loops=70000\nName=0123456789AB\n"), std::string::npos);

    LiftRefusalsOfEnteredField(&loops);  // the operator entered a value for the loops
    EXPECT_EQ(RefusalsStoppingStart().size(), 1u);
    EXPECT_FALSE(IniFieldHoldsRefusedValue(&loops));
    WriteIniKey("S", number);
    EXPECT_NE(IniText(IniTextId::Setting).find("Loops=0\n"), std::string::npos)
        << "the entered value is saved";

    SetIniText(IniTextId::Setting, "[S]\nLoops=7\nName=0123456789AB\n");
    ReadIniKey("S", number, IniTextId::Setting);  // read whole
    EXPECT_EQ(RefusalsStoppingStart().size(), 1u);
    ForgetKeptIniLines();  // a new file
    EXPECT_TRUE(RefusalsStoppingStart().empty());
}

// The list of keys whose refusal does not stop START names only keys of the settings file's
// tables, each with its reason.
TEST_F(RefusalsStopStartTest, TheKeysThatOnlyChangeWhatIsShownAreListedOnceWithTheirReason) {
    const std::span<const ShownOnlyKey> list = KeysThatOnlyChangeWhatIsShown();
    EXPECT_EQ(list.size(), 4u);
    for (const ShownOnlyKey& k : list) {
        SCOPED_TRACE(k.key);
        EXPECT_STREQ(k.section, "Setting");
        EXPECT_GT(std::strlen(k.why), 10u);
        EXPECT_TRUE(OnlyChangesWhatIsShown(k.section, k.key));
    }
    EXPECT_FALSE(OnlyChangesWhatIsShown("Setting", "MPVersion"));
}

}  // namespace
