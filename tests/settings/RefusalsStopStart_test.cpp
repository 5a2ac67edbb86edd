// Refused values a run cannot go on without: a key marked so, and the die and LUN maps, stop START
// while the value put in their place is still in use. Each is named with its line as the file holds
// it; the line itself is kept through a save. START on the sample station's settings file, read as
// the program reads it at start, refuses each value a rule refuses (the whole program is started for
// one value of each kind in the window tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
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
#include "KQLib/settings/V_ProcKeyTables.h"
#include "StartCheck.h"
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
    void CopyStationFile() {
        std::filesystem::copy_file(kRefusalsStopStartStation / "VARODE.ini", Path(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The value of the section's key as the file's line holds it, or nothing when it has no line.
    std::optional<std::string> StationValue(const std::string& section, const std::string& key) const {
        const std::string file = ReadFile(Path());
        const size_t from = file.find("[" + section + "]");
        if (from == std::string::npos) return std::nullopt;
        const size_t end = std::min(file.find("\n[", from), file.size());
        const size_t at = file.find("\n" + key + "=", from);
        if (at == std::string::npos || at > end) return std::nullopt;
        const size_t value = at + key.size() + 2;
        return file.substr(value, file.find("\r\n", value) - value);
    }
    // Sets a line of the station's file: a line the file has gets the value in the file's own
    // bytes, as a paste leaves it; a line it lacks is added by the profile writer.
    void SetStationLine(const std::string& section, const std::string& key, const std::string& value) {
        const std::optional<std::string> old = StationValue(section, key);
        if (!old) {
            ProfileIni ini(Path().string());
            ini.WriteString(section.c_str(), key.c_str(), value.c_str());
            ASSERT_TRUE(ini.Save());
            return;
        }
        std::string file = ReadFile(Path());
        const std::string line = "\n" + key + "=" + *old + "\r\n";
        const size_t at = file.find(line, file.find("[" + section + "]"));
        ASSERT_NE(at, std::string::npos) << line;
        file.replace(at, line.size(), "\n" + key + "=" + value + "\r\n");
        testsupport::WriteFile(Path(), file);
    }
    // "Section/Key=value" lines, set in order.
    void SetStationLines(const std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            const size_t slash = l.find('/'), eq = l.find('=');
            SetStationLine(l.substr(0, slash), l.substr(slash + 1, eq - slash - 1), l.substr(eq + 1));
        }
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

// Every identity key (a text written into a drive or compared with what a drive carries), with a
// value as a paste or a slip leaves it, stands refused: START names the key and its line, nothing
// starts, and a save keeps the line as the file has it, so nothing derived from the key's default
// is saved. A value that is refused only beside another line comes with that line.
TEST_F(RefusalsStopStartTest, EveryIdentityKeyRefusedStopsStartAndKeepsItsLine) {
    const std::string nbsp = "\xC2\xA0", ae = "\xC3\xA4";
    struct Case {
        std::string section, key, value, also;  // also: another "Section/Key=value" line, or ""
    };
    std::vector<Case> cases = {
        {"DeviceSetting", "SerialNum", "01234" + nbsp + "56789", ""},
        {"DeviceSetting", "SerialNum", std::string(30, '1'), ""},
        {"DeviceSetting", "SerialNum", "01234567A9", "DeviceSetting/SNDecimal=1"},
        {"DeviceSetting", "UID", "00000000" + ae, ""},
        {"DeviceSetting", "SerialString", "QV_##########" + nbsp, ""},
        {"DeviceSetting", "OUI", "0A202" + ae, ""},
        {"DeviceSetting", "EndSerialNum", nbsp + "0123456799", "DeviceSetting/EnEndSN=1"},
    };
    // Each identity key of the tables, whatever its value, with each way a value goes wrong; a key
    // that is read only with a switch on, with the switch on.
    const std::map<std::string, std::string> readWith = {
        {"VendorSpecific", "DeviceSetting/EnVendorSpecific=1"}, {"EndSerialNum", "DeviceSetting/EnEndSN=1"}};
    std::set<std::string> swept;
    const auto sweep = [&](const char* section, const std::vector<IniKeyDef>& table) {
        for (const IniKeyDef& k : table) {
            if (!k.identity) continue;
            swept.insert(k.key);
            CopyStationFile();
            const std::string v = StationValue(section, k.key).value_or(k.defText);
            const size_t half = v.size() / 2;
            for (const std::string& bad :
                 {v.substr(0, half) + nbsp + v.substr(half), v + ae, std::string(k.field.size, '7'),
                  std::string(), "\"" + v + "\"", v + " ; pasted", " " + v})
                cases.push_back({section, k.key, bad, readWith.contains(k.key) ? readWith.at(k.key) : ""});
        }
    };
    sweep("DeviceSetting", DeviceSettingSectionKeys());
    sweep("CheckItems", CheckItemsSectionKeys());
    for (const char* key :
         {"SerialNum", "UID", "SerialString", "OUI", "EndSerialNum", "ModelNum", "SnCheckMask"})
        EXPECT_TRUE(swept.contains(key)) << key;

    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.section + "] " + c.key + "=" + c.value + (c.also.empty() ? "" : ", " + c.also));
        CopyStationFile();
        if (!c.also.empty()) SetStationLines({c.also});
        SetStationLine(c.section, c.key, c.value);
        const std::string file = ReadFile(Path());
        const std::optional<ExecuteRefusal> refusal = testsupport::StartOnStationFile(Path());
        const std::vector<RefusedIniKey> refused = RecordedRefusalsStoppingStart();
        const auto it = std::find_if(refused.begin(), refused.end(), [&](const RefusedIniKey& r) {
            return r.section == c.section && r.key == c.key;
        });
        ASSERT_NE(it, refused.end());
        EXPECT_EQ(it->line, c.key + "=" + c.value);
        // A key the run about to start does not read stays refused without stopping it.
        if (!it->runUses || it->runUses()) {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->check, ExecuteCheckId::RefusedSetting);
            EXPECT_NE(refusal->message.find("nothing is started"), std::string::npos) << refusal->message;
            EXPECT_NE(refusal->message.find("[" + c.section + "] " + c.key + ", line"), std::string::npos)
                << refusal->message;
        }
        EXPECT_EQ(ReadFile(Path()), file);  // START saved nothing
        ASSERT_TRUE(WriteMPTIni(Path().string()));
        EXPECT_NE(ReadFile(Path()).find("\n" + c.key + "=" + c.value + "\r\n"), std::string::npos);
    }
}

// A value the settings read takes but that would give a number out of its form, on two drives, or
// from a range nobody chose, and a remark after a test switch or threshold (no value: the test
// would be turned off with every drive passing): START on the sample station's file refuses, says
// why, naming the rule or the key and its line, and saves nothing over the file.
TEST_F(RefusalsStopStartTest, ANumberOutOfItsFormOrARemarkedSwitchStopsStart) {
    const std::vector<std::string> mdi = {
        "Setting/ToolMode=3",      "TestItems/EnModifyDeviceInfo=1", "TestItems/EnModifySN=1",
        "TestItems/EnModifyWWN=1", "TestItems/EnCheckDeviceInfo=1",  "RDSetting/delaySec=0"};
    const std::vector<std::string> qc = {"Setting/ToolMode=2", "CheckItems/EnCheckSMART=1",
                                         "CheckItems/EnRWTestPercentage=1", "CheckItems/EnCheckPartition=1"};
    const auto with = [](std::vector<std::string> lines, const std::string& line) {
        lines.push_back(line);
        return lines;
    };
    const struct {
        const char* name;
        std::vector<std::string> lines;  // "Section/Key=value"
        std::string said;
    } cases[] = {
        {"a mask one '#' short of the counter",
         {"DeviceSetting/SerialString=QV_#########"},
         "SN length(10) != 9"},
        {"a mask two '#' past the counter",
         {"DeviceSetting/SerialString=QV_############"},
         "SN length(10) != 12"},
        {"an empty serial-number counter", {"DeviceSetting/SerialNum="}, "SerialNum=\": is empty"},
        {"a UID one past its places",
         {"DeviceSetting/UID=1000000001"},
         "[DeviceSetting] UID=1000000001 has 10 characters where a UID has 9"},
        {"a letter past F in the UID",
         {"DeviceSetting/UID=00000000G"},
         "[DeviceSetting] UID=00000000G holds 'G'"},
        {"a letter past F in the UID's first place",
         {"DeviceSetting/UID=X00000000"},
         "[DeviceSetting] UID=X00000000 holds 'X'"},
        {"an OUI of seven characters",
         {"DeviceSetting/OUI=0A20261"},
         "[DeviceSetting] OUI=0A20261 is not 6 hexadecimal digits"},
        {"an OUI of five characters",
         {"DeviceSetting/OUI=0A202"},
         "[DeviceSetting] OUI=0A202 is not 6 hexadecimal digits"},
        {"Don't Auto Increase on five drives",
         {"DeviceSetting/SNAutoInc=0"},
         "[DeviceSetting] SNAutoInc=0 (\"Don't Auto Increase\") would give all 5 drives"},
        {"MDI, Don't Auto Increase for the UID", with(mdi, "DeviceSetting/UIDAutoInc=0"),
         "[DeviceSetting] UIDAutoInc=0 (\"Don't Auto Increase\") would give all 5 drives"},
        {"SORT inheriting the serial number",
         {"Setting/ToolMode=1", "DeviceSetting/SNInherit=1", "DeviceSetting/SNAutoInc=0"},
         "[DeviceSetting] SNInherit=1: SORT reads no serial number"},
        {"QC: a remark after a SMART threshold", with(qc, "CheckItems/SmartAttrValue1=10 ; reallocated"),
         "[CheckItems] SmartAttrValue1, line "},
        {"QC: a remark after the R/W share", with(qc, "CheckItems/RWTestPercentageValue=10 ; percent"),
         "[CheckItems] RWTestPercentageValue, line "},
        {"QC: a remark after the partition count", with(qc, "CheckItems/PartitionCount=1 ; one partition"),
         "[CheckItems] PartitionCount, line "},
        {"MPT: a remark after the R/W switch",
         {"TestItems/EnRWTest=1 ; keep the R/W test"},
         "[TestItems] EnRWTest, line "},
        {"MPT: an empty model number", {"DeviceSetting/ModelNum="}, "[DeviceSetting] ModelNum, line "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopyStationFile();
        SetStationLines(c.lines);
        const std::string file = ReadFile(Path());
        const std::optional<ExecuteRefusal> refusal = testsupport::StartOnStationFile(Path());
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->message.find("nothing is started"), std::string::npos) << refusal->message;
        EXPECT_NE(refusal->message.find(c.said), std::string::npos) << refusal->message;
        EXPECT_EQ(ReadFile(Path()), file);
    }
}

}  // namespace
