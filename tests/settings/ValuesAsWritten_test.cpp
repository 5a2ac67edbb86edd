// Every key of every settings file, in both programs, given the values people write: a remark
// after it, quotes, the key in another letter case or indented, an empty value, a no-break space,
// one past what its field holds. Each case is read as written, or START refuses naming the key
// and its line; the only keys whose refusal lets a run go on are the few that change nothing but
// what the window shows. No drive is needed: the library's own reading and START's first check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/run/ExecuteChecks.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/settings/V_ProcKeyTables.h"
#include "SettingsSectionRuns.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScriptedPromptScope;
using testsupport::SettingsTest;
using testsupport::WriteFile;

namespace {

const fs::path kValuesAsWrittenStation = FENMORA_STATION_DIR;

using Table = testsupport::SectionKeyTable;
const std::vector<Table>& kValuesAsWrittenTables = testsupport::SettingsSectionTables();

enum class ValuesAsWrittenOutcome { AsWritten, StartRefused, ShownOnly, Other };

const char* ValuesAsWrittenName(ValuesAsWrittenOutcome o) {
    switch (o) {
        case ValuesAsWrittenOutcome::AsWritten:
            return "read as written";
        case ValuesAsWrittenOutcome::StartRefused:
            return "START refused naming the key";
        case ValuesAsWrittenOutcome::ShownOnly:
            return "named, default shown, run goes on";
        case ValuesAsWrittenOutcome::Other:
            return "something else";
    }
    return "?";
}

std::string FieldValue(const IniKeyDef& k) {
    return IniKeyValueText(k);
}

std::string SwapCase(std::string s) {
    for (char& c : s)
        c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                        : static_cast<char>(std::toupper(c));
    return s;
}

class ValuesAsWrittenTest : public SettingsTest {
protected:
    void TearDown() override {
        SetProgramVariant(ProgramVariant::Fenmora);
        SettingsTest::TearDown();
    }

    // Reads the station's file at path as the window does, and START's check for the program.
    static std::optional<ExecuteRefusal> StartAfterReading(const fs::path& path, ProgramVariant program) {
        ScriptedPromptScope prompt;
        ReadMPTIni(path.string());
        ExecuteCheckInputs in;
        in.rewrite = program == ProgramVariant::Rewrite;
        FillExecuteInputsFromRecords(in, {});
        return CheckExecute(AP_INIState, AP_RDT_Param, PreformatChoice{}, in);
    }

    // Reads line as the section's only line, as a fresh file, and says what came of it.
    ValuesAsWrittenOutcome Read(const char* section, const IniKeyDef& k, const std::string& line,
                                const std::string& expected, std::string* named = nullptr) {
        ForgetKeptIniLines();
        SetIniText(IniTextId::Setting, std::string("[") + section + "]\n" + line + "\n");
        IniReadNotes notes;
        ReadIniKey(section, k, IniTextId::Setting);
        const std::vector<std::string> refused = RefusalsStoppingStart();
        const std::string prefix = std::string("[") + section + "] " + k.key + ", line 2 ";
        if (refused.size() == 1 && refused[0].starts_with(prefix)) {
            if (named) *named = refused[0];
            ExecuteCheckInputs in;
            in.refusedSettings = refused;
            const std::optional<ExecuteRefusal> r =
                CheckExecute(AP_INIState, AP_RDT_Param, PreformatChoice{}, in);
            return r && r->check == ExecuteCheckId::RefusedSetting &&
                           r->message.find(prefix) != std::string::npos
                       ? ValuesAsWrittenOutcome::StartRefused
                       : ValuesAsWrittenOutcome::Other;
        }
        if (!refused.empty()) return ValuesAsWrittenOutcome::Other;
        if (!notes.lines().empty())
            return OnlyChangesWhatIsShown(section, k.key) ? ValuesAsWrittenOutcome::ShownOnly
                                                          : ValuesAsWrittenOutcome::Other;
        return FieldValue(k) == expected ? ValuesAsWrittenOutcome::AsWritten : ValuesAsWrittenOutcome::Other;
    }

    // A value the key reads whole that is not its default, so that a line not found (and the
    // default standing in) cannot pass for one read as written.
    std::optional<std::string> GoodValue(const char* section, const IniKeyDef& k) {
        const auto readAlone = [&](const std::string& text) {
            ForgetKeptIniLines();
            SetIniText(IniTextId::Setting, std::string("[") + section + "]\n" + text + "\n");
            IniReadNotes notes;
            ReadIniKey(section, k, IniTextId::Setting);
            return notes.lines().empty() && RefusalsStoppingStart().empty();
        };
        readAlone("");
        const std::string def = FieldValue(k);
        if (k.getter == IniGetter::String) return std::string(k.field.size > 5 ? "AB12" : "A");
        const bool hex = k.getter == IniGetter::Hex;
        for (const i64 v : {k.def + 1, k.def - 1, i64{1}, i64{2}, i64{0}}) {
            if (hex && v < 0) continue;
            const std::string text =
                hex ? StrFormat("0x%llX", static_cast<unsigned long long>(v)) : std::to_string(v);
            if (readAlone(std::string(k.key) + "=" + text) && FieldValue(k) != def) return FieldValue(k);
        }
        return std::nullopt;
    }
};

struct Variant {
    const char* name;
    // The line for key and a good value; the value the field holds when it is read as written.
    std::string (*line)(const IniKeyDef& k, const std::string& good);
    std::string (*asWritten)(const IniKeyDef& k, const std::string& good);
};

std::string Same(const IniKeyDef&, const std::string& good) {
    return good;
}

const Variant kVariants[] = {
    {"a remark after the value",
     [](const IniKeyDef& k, const std::string& g) { return std::string(k.key) + "=" + g + " ; note"; },
     [](const IniKeyDef&, const std::string& g) { return g + " ; note"; }},
    {"a remark with #",
     [](const IniKeyDef& k, const std::string& g) { return std::string(k.key) + "=" + g + " # note"; },
     [](const IniKeyDef&, const std::string& g) { return g + " # note"; }},
    {"quotes", [](const IniKeyDef& k, const std::string& g) { return std::string(k.key) + "=\"" + g + "\""; },
     [](const IniKeyDef&, const std::string& g) { return "\"" + g + "\""; }},
    {"the key in another letter case",
     [](const IniKeyDef& k, const std::string& g) { return SwapCase(k.key) + "=" + g; }, Same},
    {"the key indented",
     [](const IniKeyDef& k, const std::string& g) { return "  \t" + std::string(k.key) + "=" + g; }, Same},
    {"blanks around the equals sign",
     [](const IniKeyDef& k, const std::string& g) { return std::string(k.key) + " = " + g; },
     [](const IniKeyDef& k, const std::string& g) { return k.getter == IniGetter::String ? " " + g : g; }},
    {"an empty value", [](const IniKeyDef& k, const std::string&) { return std::string(k.key) + "="; },
     [](const IniKeyDef&, const std::string&) { return std::string(); }},
    {"a no-break space after the value",
     [](const IniKeyDef& k, const std::string& g) { return std::string(k.key) + "=" + g + "\xC2\xA0"; },
     [](const IniKeyDef&, const std::string& g) { return g + "\xC2\xA0"; }},
    {"one past what the field holds",
     [](const IniKeyDef& k, const std::string&) {
         if (k.getter == IniGetter::String) return std::string(k.key) + "=" + std::string(k.field.size, '7');
         if (k.limited && k.hi < INT32_MAX) return std::string(k.key) + "=" + std::to_string(k.hi + 1);
         if (k.field.size == 8) return std::string(k.key) + "=18446744073709551616";
         const u64 past = u64{1} << (8 * k.field.size);
         return std::string(k.key) + "=" +
                (k.getter == IniGetter::Hex ? StrFormat("0x%llX", static_cast<unsigned long long>(past))
                                            : std::to_string(past));
     },
     [](const IniKeyDef& k, const std::string&) { return std::string(k.field.size, '7'); }},
};

// Every key of every table x the values people write x both programs: read as written, or START
// refused naming the key, or (only for the listed keys) named with the run going on.
TEST_F(ValuesAsWrittenTest, EveryKeyIsReadAsWrittenOrStopsStart) {
    ScriptedPromptScope prompt;
    for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
        SetProgramVariant(program);
        std::set<std::string> shownOnly;
        int keys = 0, cases = 0;
        for (const Table& table : kValuesAsWrittenTables) {
            for (const IniKeyDef& k : table.keys()) {
                ++keys;
                const std::optional<std::string> good = GoodValue(table.section, k);
                ASSERT_TRUE(good) << table.section << " " << k.key << ": no value it reads whole";
                for (const Variant& v : kVariants) {
                    ++cases;
                    const std::string line = v.line(k, *good);
                    std::string named;
                    const ValuesAsWrittenOutcome o =
                        Read(table.section, k, line, v.asWritten(k, *good), &named);
                    if (o == ValuesAsWrittenOutcome::ShownOnly)
                        shownOnly.insert(std::string(table.section) + " " + k.key);
                    EXPECT_NE(o, ValuesAsWrittenOutcome::Other)
                        << (program == ProgramVariant::Rewrite ? "rewrite: [" : "Fenmora: [") << table.section
                        << "] " << k.key << ", " << v.name << ": \"" << line << "\" gave "
                        << ValuesAsWrittenName(o) << ", field " << FieldValue(k);
                    // Identity texts never go into a drive with a remark, quotes, blanks or empty.
                    if (k.identity && o == ValuesAsWrittenOutcome::AsWritten)
                        EXPECT_TRUE(std::string(v.name) == "the key in another letter case" ||
                                    std::string(v.name) == "the key indented")
                            << table.section << " " << k.key << ", " << v.name;
                }
            }
        }
        EXPECT_GT(keys, 500);
        EXPECT_GT(cases, 4500);
        // The whole table says which keys only change what is shown: exactly the listed ones.
        std::set<std::string> listed;
        for (const ShownOnlyKey& k : KeysThatOnlyChangeWhatIsShown())
            listed.insert(std::string(k.section) + " " + k.key);
        EXPECT_EQ(shownOnly, listed);
    }
}

// The cases of the field: a remark after a test switch or threshold, a counting switch, the lock
// version and the identity texts, a key written twice with two values, a name no key answers to,
// through the whole read of the station's file and START's check.
TEST_F(ValuesAsWrittenTest, TheFieldCasesStopStartNamingTheirLine) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
        const char* named = nullptr;  // the key START names, when not key
    } cases[] = {
        {"CheckItems", "SmartAttrValue1", "10 ; reallocated"},
        {"CheckItems", "RWTestPercentageValue", "10 ; percent"},
        {"CheckItems", "PartitionCount", "1 ; one partition"},
        {"TestItems", "EnRWTest", "1 ; keep the R/W test"},
        {"TestItems", "EnCheckTables", "1 # check"},
        {"DeviceSetting", "SNAutoInc", "1 ; step per drive"},
        {"DeviceSetting", "SNLength", "14 ; places"},
        {"DeviceSetting", "SNDecimal", "1 ; decimal"},
        {"Setting", "MPVersion", "1 ; locked"},
        {"DeviceSetting", "ModelNum", ""},
        {"DeviceSetting", "FirmwareVer", ""},
        {"DeviceSetting", "ModelNum", "\"Zarvo X\""},
        {"DeviceSetting", "ModelNum", "Zarvo X ; customer A"},
        {"DeviceSetting", "ModelNum", " Zarvo X"},
        // The file's own line of the key follows with another value: which one was meant?
        {"TestItems", "EnCheckTables", "0"},
        {"CheckItems", "EnCheckSMART", "1"},
        // A no-break space pasted into the name: no key answers to it, and the key's default
        // (0, the test off) would stand in.
        {"TestItems", "EnRWTest\xC2\xA0", "1", "EnRWTest"},
        {"CheckItems", "\xC2\xA0SmartAttrValue1", "10", "SmartAttrValue1"},
    };
    for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
        SetProgramVariant(program);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.key) + "=" + c.value);
            const fs::path path = dir_->path() / "VARODE.ini";
            std::string text = ReadFile(kValuesAsWrittenStation / "VARODE.ini");
            const std::string header = std::string("[") + c.section + "]\r\n";
            const size_t at = text.find(header);
            ASSERT_NE(at, std::string::npos);
            // The line goes first in its section, above any line of the key the file holds.
            text.insert(at + header.size(), std::string(c.key) + "=" + c.value + "\r\n");
            WriteFile(path, text);
            const std::optional<ExecuteRefusal> r = StartAfterReading(path, program);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->check, ExecuteCheckId::RefusedSetting);
            EXPECT_NE(r->message.find(StrFormat("[%s] %s, line ", c.section, c.named ? c.named : c.key)),
                      std::string::npos)
                << r->message;
            // The line is kept by a save.
            if (program == ProgramVariant::Fenmora) {
                ASSERT_TRUE(WriteMPTIni(path.string()));
                EXPECT_NE(ReadFile(path).find(std::string(c.key) + "=" + c.value + "\r\n"),
                          std::string::npos);
            }
        }
    }
}

// A key written in another letter case or indented is the key every reader finds: read, and saved
// on its own line, never as a second line of the key.
TEST_F(ValuesAsWrittenTest, AKeyInAnotherCaseIsFoundAndSavedOnItsOwnLine) {
    const fs::path path = dir_->path() / "VARODE.ini";
    for (const char* line : {"serialnum=0000500000", "  SerialNum=0000500000", "SERIALNUM =0000500000"}) {
        SCOPED_TRACE(line);
        std::string text = ReadFile(kValuesAsWrittenStation / "VARODE.ini");
        const size_t at = text.find("\nSerialNum=");
        ASSERT_NE(at, std::string::npos);
        text.replace(at + 1, text.find('\r', at) - at - 1, line);
        WriteFile(path, text);
        ScriptedPromptScope prompt;
        ReadMPTIni(path.string());
        EXPECT_STREQ(AP_INIState.SerialNum, "0000500000");
        EXPECT_TRUE(RefusalsStoppingStart().empty());
        ASSERT_TRUE(WriteMPTIni(path.string()));
        const std::string saved = ReadFile(path);
        int lines = 0;
        for (size_t from = 0; from < saved.size();) {
            const size_t end = saved.find('\n', from);
            std::string_view name;
            if (IniLineKeyName(std::string_view(saved).substr(from, end - from), &name) &&
                IniNamesEqual(name, "SerialNum"))
                ++lines;
            from = end == std::string::npos ? saved.size() : end + 1;
        }
        EXPECT_EQ(lines, 1) << "one line of the key";
    }
}

// A section header in another letter case, with blanks inside its brackets or after it, is that
// section: read, named by nobody as missing, and saved into, never appended a second time.
TEST_F(ValuesAsWrittenTest, AHeaderWrittenOtherwiseIsTheSection) {
    const fs::path path = dir_->path() / "VARODE.ini";
    for (const char* header : {"[rdt]", "[ RDT ]", "[RDT] ", "[\tRdT]\t"}) {
        SCOPED_TRACE(header);
        std::string text = ReadFile(kValuesAsWrittenStation / "VARODE.ini");
        const size_t at = text.find("[RDT]\r\n");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 5, header);
        text.replace(text.find("\nNANDTestLoops=2\r"), 17, "\nNANDTestLoops=3");
        WriteFile(path, text);
        ScriptedPromptScope prompt;
        ReadMPTIni(path.string());
        for (const std::string& shown : prompt.texts())
            EXPECT_EQ(shown.find("[RDT] is missing"), std::string::npos);
        EXPECT_EQ(AP_RDT_Param.NANDTestLoops, 3);
        AP_RDT_Param.NANDTestLoops = 4;
        ASSERT_TRUE(WriteMPTIni(path.string()));
        const std::string saved = ReadFile(path);
        EXPECT_NE(saved.find(std::string(header) + "\r\n"), std::string::npos);
        EXPECT_EQ(saved.find("[RDT]\r\n"), std::string::npos) << "no second [RDT]";
        EXPECT_NE(saved.find("\nNANDTestLoops=4\r\n"), std::string::npos);
    }
}

// A line that opens with "[" but is no header on its own starts no section: the keys below it would
// take their defaults (the tests off) with every drive passing. It stops START, named, in both
// programs, and a save keeps it and writes nothing of that section.
TEST_F(ValuesAsWrittenTest, ALineThatIsNoHeaderStopsStart) {
    const fs::path path = dir_->path() / "VARODE.ini";
    const struct {
        const char* header;  // as the file has it
        const char* line;    // as the engineer wrote it
    } cases[] = {
        {"[TestItems]", "[TestItems] ; MPT steps"},
        {"[CheckItems]", "  [CheckItems]"},
        {"[RDT]", "\t[RDT]"},
        {"[FwSetting]", "[FwSetting] [old]"},
    };
    for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
        SetProgramVariant(program);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line);
            std::string text = ReadFile(kValuesAsWrittenStation / "VARODE.ini");
            const size_t at = text.find(std::string(c.header) + "\r\n");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::strlen(c.header), c.line);
            WriteFile(path, text);
            const std::optional<ExecuteRefusal> r = StartAfterReading(path, program);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->check, ExecuteCheckId::RefusedSetting);
            EXPECT_NE(r->message.find(std::string(c.header) + " header"), std::string::npos) << r->message;
            ASSERT_TRUE(WriteMPTIni(path.string()));
            const std::string saved = ReadFile(path);
            EXPECT_NE(saved.find(std::string("\n") + c.line + "\r\n"), std::string::npos);
            // Nor is the section added again with its defaults.
            EXPECT_EQ(saved.find(std::string("\n") + c.header + "\r\n"), std::string::npos);
        }
    }
}

// A file read in part (a zero byte, UTF-16 text, no access) stops START, named, in both programs,
// and no save writes over it: the whole save, the run's counter save, any settings-text save.
TEST_F(ValuesAsWrittenTest, AFileReadInPartStopsStartAndIsNeverSavedOver) {
    const fs::path path = dir_->path() / "VARODE.ini";
    const std::string station = ReadFile(kValuesAsWrittenStation / "VARODE.ini");
    std::string zeroByte = station;
    zeroByte.insert(zeroByte.find("[CheckItems]") + 14, std::string(1, '\0'));
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[Setting]\r\nToolMode=0\r\n")) utf16 += std::string{c, '\0'};
    const struct {
        const char* name;
        std::string content;
        const char* named;
    } cases[] = {
        {"a zero byte", zeroByte, "holds a zero byte at offset"},
        {"UTF-16 text", utf16, "is UTF-16 text"},
    };
    for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
        SetProgramVariant(program);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            WriteFile(path, c.content);
            ScriptedPromptScope prompt;
            ReadMPTIni(path.string());
            ASSERT_FALSE(prompt.texts().empty());
            EXPECT_NE(prompt.texts()[0].find(c.named), std::string::npos) << prompt.texts()[0];
            ExecuteCheckInputs in;
            FillExecuteInputsFromRecords(in, {});
            ASSERT_FALSE(in.refusedSettings.empty());
            EXPECT_NE(in.refusedSettings[0].find(c.named), std::string::npos) << in.refusedSettings[0];
            const std::optional<ExecuteRefusal> r =
                CheckExecute(AP_INIState, AP_RDT_Param, PreformatChoice{}, in);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->check, ExecuteCheckId::RefusedSetting);

            EXPECT_FALSE(WriteMPTIni(path.string()));
            IniSetString("DeviceSetting", "SerialNum", "0000000009");  // as the run's counter save does
            EXPECT_EQ(SaveSettingIniText(path.string()), 0);
            EXPECT_EQ(ReadFile(path), c.content) << "byte for byte";
            // Nor elsewhere (Save INI to another name): the keys it lacks would be written as defaults.
            EXPECT_EQ(SaveSettingIniText((dir_->path() / "other.ini").string()), 0);
            EXPECT_FALSE(std::filesystem::exists(dir_->path() / "other.ini"));
        }
    }
}

// The parameter file's keys, read at start: every value not read as written is named and stops
// START, and nothing worked out from it is saved into the settings file.
TEST_F(ValuesAsWrittenTest, ParameterFileValuesAreReadAsWrittenOrStopStart) {
    const char* const keys[] = {
        "VD_NUM",           "MERGE_BU", "LAST_BAD_RATION", "SYS_BU", "FIX_SLC_BU", "HSPD_CAPACITY",
        "CAPACITY",         "DCO",      "PARTIAL",         "PE",     "PLANE",      "NANDMEM",
        "PARITY_INFO_PLANE"};
    const struct {
        const char* name;
        std::string (*line)(const std::string& key);
        bool refused;
        const char* named = nullptr;  // what START names, when not the key
    } variants[] = {
        {"plain", [](const std::string& k) { return k + "=3"; }, false},
        {"other case", [](const std::string& k) { return SwapCase(k) + "=3"; }, false},
        {"indented", [](const std::string& k) { return "  " + k + "=3"; }, false},
        {"remark", [](const std::string& k) { return k + "=3 ; three"; }, true},
        {"quotes", [](const std::string& k) { return k + "=\"3\""; }, true},
        {"empty", [](const std::string& k) { return k + "="; }, true},
        {"past the field", [](const std::string& k) { return k + "=99999999999"; }, true},
        // Which of two values was meant? The first would be read.
        {"twice, two values", [](const std::string& k) { return k + "=3\r\n" + k + "=4"; }, true},
        {"twice, one value", [](const std::string& k) { return k + "=3\r\n" + SwapCase(k) + " = 3"; }, false},
        // No key answers to the name: the default would stand in.
        {"a no-break space in the name", [](const std::string& k) { return k + "\xC2\xA0=3"; }, true},
        // The line ends the section above it.
        {"a bracket line after it", [](const std::string& k) { return k + "=3\r\n[PARA_8] ; eight"; }, true,
         "header"},
    };
    const fs::path para = dir_->path() / "Para.ini";
    ScriptedPromptScope prompt;
    AP_INIState.LunNumCount = 4;
    for (const char* key : keys) {
        for (const auto& v : variants) {
            SCOPED_TRACE(std::string(key) + ": " + v.name);
            WriteFile(para, "[PARA_4]\r\n" + v.line(key) + "\r\n");
            ReadParaIni(para.string());
            const std::vector<std::string> refused = RefusalsStoppingStart();
            if (!v.refused) {
                EXPECT_TRUE(refused.empty());
                continue;
            }
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_EQ(refused[0].find(StrFormat("[PARA_4] %s", v.named ? v.named : key)), 0u) << refused[0];
            EXPECT_NE(refused[0].find(v.named ? "line 3 " : "line 2 "), std::string::npos) << refused[0];
        }
    }
    // A refused figure: nothing of the parameter file reaches the settings file's lines.
    const fs::path path = dir_->path() / "VARODE.ini";
    std::string text = ReadFile(kValuesAsWrittenStation / "VARODE.ini");
    const size_t at = text.find("\nVDNUM=32\r");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 9, "\nVDNUM=16");
    WriteFile(path, text);
    ReadMPTIni(path.string());
    WriteFile(para, StrFormat("[PARA_%d]\r\nVD_NUM=16 ; sixteen\r\n", AP_INIState.LunNumCount));
    ReadParaIni(para.string());
    ASSERT_EQ(RefusalsStoppingStart().size(), 1u);
    EXPECT_EQ(AP_INIState.VDNUM, 32) << "the parameter file's stand-in";
    AP_INIState.HSPDCapacity = 7;  // and a figure worked out while it stands
    ASSERT_TRUE(WriteMPTIni(path.string()));
    const std::string saved = ReadFile(path);
    EXPECT_NE(saved.find("\r\nVDNUM=16\r\n"), std::string::npos) << "no stand-in is saved";
    EXPECT_NE(saved.find("\r\nHSPDCapacity=20\r\n"), std::string::npos) << "nor a figure worked out";
}

// The timing files: a value not read as written is named and stops START; another letter case of
// a key is read as every reader reads it.
TEST_F(ValuesAsWrittenTest, TimingValuesAreReadAsWrittenOrStopStart) {
    const fs::path tmc = dir_->path() / "TMC_LGC.ini";
    const struct {
        const char* lines;
        const char* named;  // the key a refusal names; nullptr when the lines are read as written
        u32 pll;            // the clock's PLL word when read
    } cases[] = {
        {"Clock=200\r\nTiming_Mode=0x5", nullptr, 0x1A2097},
        {"clock=200\r\ntiming_mode=0x5", nullptr, 0x1A2097},
        {"  Clock=100", nullptr, 0x1AA097},
        {"Clock=0xC8", "Clock", 0},
        {"Clock=two hundred", "Clock", 0},
        {"Clock=-200", "Clock", 0},
        {"Clock=200 ; MHz", "Clock", 0},
        {"Clock=0", "Clock", 0},
        {"Clock=200\r\nTiming_Mode=5", "Timing_Mode", 0},
        {"Clock=200\r\nOutput_Drive_Strength=0x1FF", "Output_Drive_Strength", 0},
        // A key written twice: the same value is read, two values stop (which clock was meant?).
        {"Clock=100\r\nCLOCK = 100", nullptr, 0x1AA097},
        {"clock=200\r\nClock=33", "clock", 0},
        // A no-break space in the name: no key answers to it, the default would stand in.
        {"Clock\xC2\xA0=200", "Clock", 0},
        // A "[" line that is no header ends the section before its clock.
        {"Timing_Mode=0x0\r\n[TIMING_SETTING_TYPE_0003300] ; fast\r\nClock=200", "header", 0},
    };
    AP_INIState.InitTMCInterface = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        WriteFile(tmc, std::string("[TIMING_SETTING_TYPE_0003300]\r\n") + c.lines + "\r\n");
        ScriptedPromptScope prompt;
        ForgetTimingFilesRefusal();
        ReadInitTMCIni(tmc.string());
        const std::string refusal = TimingFilesRefusal();
        if (!c.named) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(AP_FwSet.InitTMC.dwpll_flash_actl, c.pll);
            continue;
        }
        EXPECT_NE(refusal.find(tmc.string()), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(c.named), std::string::npos) << refusal;
        ExecuteCheckInputs in;
        FillExecuteInputsFromRecords(in, {});
        EXPECT_EQ(in.timingRefusal, refusal);
    }
}

}  // namespace
