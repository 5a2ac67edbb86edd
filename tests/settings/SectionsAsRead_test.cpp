// The structure around the values: a section a run reads that the file lacks or holds under a name no
// reader takes, a section written again with another value, and a line of a section read that no key
// answers to each stop START naming the section or the lines, in both programs, and START leaves the
// file as it was. The sample station's file as it stands starts in every mode.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/SectionSetting.h"
#include "KQLib/forms/DieRemap.h"
#include "KQLib/run/ExecuteChecks.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"
#include "SettingsSectionRuns.h"
#include "StartCheck.h"
#include "TestSupport.h"
#include "platform/Paths.h"

using testsupport::ReadFile;
using testsupport::ScriptedPromptScope;
using testsupport::WriteFile;

namespace {

const std::filesystem::path kSectionsStation = FENMORA_STATION_DIR;

using RunCase = testsupport::SectionRunCase;
const std::vector<RunCase>& Runs() {
    return testsupport::SectionRunCases();
}

// The file's lines (CR LF ends kept apart) and back.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find("\r\n", from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 2;
    }
    return lines;
}
std::string TextOf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}
// The index of the section's header line, and of the line after its last.
std::pair<size_t, size_t> SectionAt(const std::vector<std::string>& lines, const std::string& section) {
    size_t at = 0;
    while (at < lines.size() && lines[at] != "[" + section + "]") ++at;
    size_t end = at + 1;
    while (end < lines.size() && (lines[end].empty() || lines[end][0] != '[')) ++end;
    return {at, end};
}

// The first line where two texts differ, both ways, or "" when they are the same.
std::string FirstDifference(const std::string& a, const std::string& b) {
    const std::vector<std::string> la = LinesOf(a), lb = LinesOf(b);
    for (size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        const std::string x = i < la.size() ? la[i] : "(none)", y = i < lb.size() ? lb[i] : "(none)";
        if (x != y) return "line " + std::to_string(i + 1) + ": \"" + x + "\" against \"" + y + "\"";
    }
    return a == b ? "" : "line ends";
}

// The lines after holds besides the lines of before, each of which it keeps in order and as it
// was; "changed: ..." when a line of before is not kept.
std::vector<std::string> AddedLines(const std::string& before, const std::string& after) {
    const std::vector<std::string> lb = LinesOf(before), la = LinesOf(after);
    std::vector<std::string> added;
    size_t b = 0;
    for (const std::string& line : la) {
        if (b < lb.size() && line == lb[b])
            ++b;
        else
            added.push_back(line);
    }
    if (b < lb.size()) added.push_back("changed: line " + std::to_string(b + 1) + " \"" + lb[b] + "\"");
    return added;
}

class SectionsAsReadTest : public testsupport::SettingsTest {
protected:
    std::filesystem::path Path() const { return dir_->path() / "VARODE.ini"; }
    void TearDown() override {
        SetProgramVariant(ProgramVariant::Fenmora);
        SettingsTest::TearDown();
    }
    // The station's file in the run's tool mode.
    std::vector<std::string> StationLines(u8 mode) const {
        std::vector<std::string> lines = LinesOf(ReadFile(kSectionsStation / "VARODE.ini"));
        for (std::string& l : lines)
            if (l.starts_with("ToolMode=")) l = "ToolMode=" + std::to_string(mode);
        return lines;
    }
    // START on the file as the program reads it at start; the file is the same byte for byte after.
    std::optional<ExecuteRefusal> Start(const std::string& text) {
        WriteFile(Path(), text);
        std::optional<ExecuteRefusal> refusal = testsupport::StartOnStationFile(Path());
        EXPECT_EQ(FirstDifference(ReadFile(Path()), text), "");
        return refusal;
    }
    // The refusals standing for the run, one text.
    static std::string Refusals() {
        std::string all;
        for (const std::string& l : RefusalsStoppingStart()) all += l + "\n";
        return all;
    }
};

// The sample station's file as it stands: no line of it is refused in any run.
TEST_F(SectionsAsReadTest, TheStationFileStartsInEveryRun) {
    for (const RunCase& run : Runs()) {
        SetProgramVariant(run.program);
        WriteFile(Path(), TextOf(StationLines(run.mode)));
        ScriptedPromptScope prompt;
        ReadMPTIni(Path().string());
        EXPECT_EQ(Refusals(), "") << "mode " << int(run.mode);
    }
}

// Every section each run reads, missing or under a name no reader takes, or written again with
// another value: START refused naming the section and the line, the file unchanged.
TEST_F(SectionsAsReadTest, ASectionTheRunReadsMissingMisnamedOrWrittenTwiceStopsStart) {
    enum Fault {
        Missing,
        Empty,
        BlankOnly,
        Indented,
        Remarked,
        OneLetter,
        NoBreakSpace,
        ZeroWidthSpace,
        MarkBefore,
        FullWidth,
        Twice,
        NoKeyOfIt
    };
    const std::pair<Fault, const char*> faults[] = {
        {Missing, "missing"},
        {Empty, "a header alone"},
        {BlankOnly, "blank lines and a remark under its header"},
        {Indented, "indented header"},
        {Remarked, "a remark after the header"},
        {OneLetter, "one letter off"},
        {NoBreakSpace, "no-break space"},
        {ZeroWidthSpace, "zero-width space"},
        {MarkBefore, "mark before it"},
        {FullWidth, "full-width brackets"},
        {Twice, "written twice"},
        {NoKeyOfIt, "every line of it commented out with \"# \""},
    };
    for (const RunCase& run : Runs()) {
        SetProgramVariant(run.program);
        for (const std::string& section : run.sections) {
            for (const auto& [fault, what] : faults) {
                // The file's first section: a mark before it is the file's own, which the read skips.
                if (fault == MarkBefore && section == "Setting") continue;
                std::vector<std::string> lines = StationLines(run.mode);
                const auto [at, end] = SectionAt(lines, section);
                ASSERT_LT(at, lines.size()) << section;
                const std::string half1 = section.substr(0, section.size() / 2),
                                  half2 = section.substr(section.size() / 2);
                std::string expected = "[" + section + "]";
                const std::string lineNo = "line " + std::to_string(at + 1) + " ";
                switch (fault) {
                    case Missing:
                        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at),
                                    lines.begin() + static_cast<std::ptrdiff_t>(end));
                        break;
                    case Empty:
                        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                    lines.begin() + static_cast<std::ptrdiff_t>(end));
                        break;
                    case BlankOnly:
                        for (size_t i = at + 1; i < end; ++i) lines[i] = i == at + 1 ? "; emptied" : " \t\f";
                        break;
                    case Indented:
                        lines[at] = "  [" + section + "]";
                        break;
                    case Remarked:
                        lines[at] = "[" + section + "] ; x";
                        break;
                    case OneLetter:
                        lines[at] = "[" + section.substr(0, section.size() - 1) + "]";
                        break;
                    case NoBreakSpace:
                        lines[at] = "[" + section + "\xC2\xA0]";
                        break;
                    case ZeroWidthSpace:
                        lines[at] = "[" + half1 + "\xE2\x80\x8B" + half2 + "]";
                        break;
                    case MarkBefore:
                        lines[at] = "\xEF\xBB\xBF[" + section + "]";
                        break;
                    case FullWidth:
                        lines[at] = "\xEF\xBC\xBB" + section + "\xEF\xBC\xBD";
                        break;
                    case NoKeyOfIt:
                        for (size_t i = at + 1; i < end; ++i)
                            if (!lines[i].empty()) lines[i] = "# " + lines[i];
                        break;
                    case Twice: {
                        // The section's first key again, below, with another value.
                        size_t key = at + 1;
                        while (lines[key].find('=') == std::string::npos ||
                               OnlyChangesWhatIsShown(section.c_str(),
                                                      lines[key].substr(0, lines[key].find('=')).c_str()))
                            ++key;
                        const std::string name = lines[key].substr(0, lines[key].find('='));
                        lines.push_back("[" + section + "]");
                        lines.push_back(name + "=" + lines[key].substr(name.size() + 1) + "7");
                        expected = "[" + section + "] " + name + ", line " + std::to_string(key + 1) + " ";
                        break;
                    }
                }
                const std::string text = TextOf(lines);
                const std::optional<ExecuteRefusal> refusal = Start(text);
                SCOPED_TRACE(section + ", " + what + ", mode " + std::to_string(run.mode) +
                             (run.program == ProgramVariant::Rewrite ? ", rewrite" : ""));
                ASSERT_TRUE(refusal.has_value());
                EXPECT_EQ(refusal->check, ExecuteCheckId::RefusedSetting) << refusal->message;
                const std::string all = Refusals();
                EXPECT_NE(all.find(expected), std::string::npos) << all;
                if (fault != Missing && fault != Twice) EXPECT_NE(all.find(lineNo), std::string::npos) << all;
                if (fault == Twice)
                    EXPECT_NE(all.find("written again on line " + std::to_string(lines.size())),
                              std::string::npos)
                        << all;
                // A save while it stands keeps every line: nothing of the section, nor worked out from
                // its defaults (the LUN count, the firmware's bank sets), is written. It adds only the
                // line the station's file lacks in [DeviceSetting] (SNTime), where that section is read.
                if (run.program == ProgramVariant::Fenmora) {
                    ASSERT_TRUE(WriteMPTIni(Path().string()));
                    const bool deviceRead = section != "DeviceSetting" || fault == Twice;
                    EXPECT_EQ(
                        AddedLines(text, ReadFile(Path())),
                        deviceRead ? std::vector<std::string>{"SNTime=2222222"} : std::vector<std::string>{});
                }
            }
        }
    }
}

// A key written in another section than its own: the run would read its own section's line (or
// default) and nobody this one. START is refused naming both places, in every run that reads the
// line's section, and no save adds the key's default to its own section.
TEST_F(SectionsAsReadTest, AKeyWrittenInAnotherSectionStopsStartNamingBothPlaces) {
    struct Move {
        const char* key;
        const char* home;
        const char* into;
    } moves[] = {
        {"EnRWTest", "TestItems", "Setting"},
        {"EnCheckTables", "TestItems", "RDT"},
        {"DefPercentage", "FwSetting", "FlashSetting"},
        {"NANDTestLoops", "RDT", "FwSetting"},
    };
    for (const RunCase& run : Runs()) {
        SetProgramVariant(run.program);
        for (const Move& m : moves) {
            if (std::find(run.sections.begin(), run.sections.end(), m.into) == run.sections.end()) continue;
            for (const bool keptAtHome : {false, true}) {
                std::vector<std::string> lines = StationLines(run.mode);
                size_t from = 0;
                while (!lines[from].starts_with(std::string(m.key) + "=")) ++from;
                const std::string line = lines[from];
                if (!keptAtHome) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from));
                const size_t at = SectionAt(lines, m.into).first + 1;
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
                const std::string text = TextOf(lines);
                SCOPED_TRACE(std::string(m.key) + " in [" + m.into + "], mode " + std::to_string(run.mode) +
                             (run.program == ProgramVariant::Rewrite ? ", rewrite" : "") +
                             (keptAtHome ? ", kept at home" : ""));
                const std::optional<ExecuteRefusal> refusal = Start(text);
                ASSERT_TRUE(refusal.has_value());
                const std::string all = Refusals();
                EXPECT_NE(
                    all.find(StrFormat("[%s] %s, line %zu \"%s\": line %zu \"%s\" names a key of [%s]",
                                       m.into, m.key, at + 1, line.c_str(), at + 1, line.c_str(), m.home)),
                    std::string::npos)
                    << all;
                // The save writes no line of the key's default into its own section.
                if (run.program == ProgramVariant::Fenmora) {
                    ASSERT_TRUE(WriteMPTIni(Path().string()));
                    EXPECT_EQ(AddedLines(text, ReadFile(Path())), std::vector<std::string>{"SNTime=2222222"});
                }
            }
        }
    }
}

// A newer station file's extra section one letter from a real one, beside it: named as an extra
// section with what to do, and START stops until it is moved, renamed or removed.
TEST_F(SectionsAsReadTest, AnExtraSectionOneLetterFromARealOneIsNamedAsExtra) {
    for (const auto& [extra, mode] :
         {std::pair<const char*, u8>{"Settings", kToolMpt}, {"RDT2", kToolSort}, {"CheckItem", kToolQc}}) {
        std::vector<std::string> lines = StationLines(mode);
        lines.push_back(std::string("[") + extra + "]");
        lines.push_back("NewKey=1");
        const std::optional<ExecuteRefusal> refusal = Start(TextOf(lines));
        ASSERT_TRUE(refusal.has_value()) << extra;
        const std::string all = Refusals();
        EXPECT_NE(all.find(StrFormat("line %zu \"[%s]\" opens an extra section [%s], one letter from",
                                     lines.size() - 1, extra, extra)),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find("or rename or remove the extra section"), std::string::npos) << all;
    }
}

// A section no run of this kind reads stops no START (its keys are not used); it is still named.
TEST_F(SectionsAsReadTest, ASectionTheRunDoesNotReadStopsNothing) {
    std::vector<std::string> lines = StationLines(kToolMpt);
    const auto [at, end] = SectionAt(lines, "RDT");
    lines[at] = "[RDTT]";
    WriteFile(Path(), TextOf(lines));
    ScriptedPromptScope prompt;
    ReadMPTIni(Path().string());
    EXPECT_EQ(Refusals(), "");
    ASSERT_EQ(prompt.texts().size(), 1u);
    EXPECT_NE(prompt.texts()[0].find("[RDT] is missing from the file (line " + std::to_string(at + 1)),
              std::string::npos)
        << prompt.texts()[0];
    AP_INIState.ToolMode = kToolSort;
    EXPECT_NE(Refusals().find("[RDT] section: is missing"), std::string::npos) << Refusals();
}

// A line of a section read that is no "key=value" (a blank or ":" for "=", no "=" at all), or whose
// name is one letter away from a key and no key itself: refused naming the line, for every key of
// every section, in both programs. Remarks and blank lines are read as nothing.
TEST_F(SectionsAsReadTest, ALineNoKeyAnswersToStopsStart) {
    const std::vector<std::string> station = StationLines(kToolMpt);
    // The station's text and where each of its lines starts: each case's text is the station's
    // with one line replaced, put together from the two sides of that line.
    const std::string stationText = TextOf(station);
    std::vector<size_t> lineAt{0};
    for (const std::string& l : station) lineAt.push_back(lineAt.back() + l.size() + 2);
    std::string text;
    for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
        SetProgramVariant(program);
        for (const std::string& section : {"Setting", "TestItems", "DeviceSetting", "FlashSetting",
                                           "FwSetting", "RDT", "CheckItems", "RDSetting"}) {
            const auto [at, end] = SectionAt(station, section);
            std::set<std::string> keys;
            for (size_t i = at + 1; i < end; ++i)
                if (const size_t eq = station[i].find('='); eq != std::string::npos)
                    keys.insert(station[i].substr(0, eq));
            for (size_t i = at + 1; i < end; ++i) {
                const size_t eq = station[i].find('=');
                if (eq == std::string::npos) continue;
                const std::string key = station[i].substr(0, eq), value = station[i].substr(eq + 1);
                // Keys whose refusal stops nothing, and the two the window reads after the settings.
                if (OnlyChangesWhatIsShown(section.c_str(), key.c_str()) || key == "LogPath" ||
                    key == "CustomTitle")
                    continue;
                // Two neighbours swapped, where that gives no key of the section.
                std::string misspelt;
                for (size_t p = 1; p + 1 < key.size() && misspelt.empty(); ++p) {
                    if (std::tolower(key[p]) == std::tolower(key[p + 1])) continue;
                    std::string m = key;
                    std::swap(m[p], m[p + 1]);
                    if (!keys.contains(m)) misspelt = m;
                }
                for (const std::string& line :
                     {key + " " + value, key + ": " + value, key + value, misspelt + "=" + value}) {
                    if (line == "=" + value) continue;
                    text.assign(stationText, 0, lineAt[i]);
                    text.append(line).append("\r\n").append(stationText, lineAt[i + 1]);
                    WriteFile(Path(), text);
                    ScriptedPromptScope prompt;
                    ReadMPTIni(Path().string());
                    bool named = false;
                    for (const RefusedIniKey& r : RecordedRefusalsStoppingStart())
                        named = named ||
                                (r.section == section &&
                                 r.reason.find("line " + std::to_string(i + 1) + " \"") != std::string::npos);
                    EXPECT_TRUE(named) << "[" << section << "] \"" << line << "\""
                                       << (program == ProgramVariant::Rewrite ? " (rewrite)" : "");
                }
            }
        }
    }
    // Remarks and blank lines inside a section, and a key line above the first header.
    SetProgramVariant(ProgramVariant::Fenmora);
    std::vector<std::string> lines = station;
    const auto [at, end] = SectionAt(lines, "TestItems");
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                 {"; MPT steps", "", "   ; indented remark"});
    Start(TextOf(lines));
    EXPECT_EQ(Refusals(), "");
    lines.insert(lines.begin(), "EnRWTest=1");
    const std::optional<ExecuteRefusal> refusal = Start(TextOf(lines));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(Refusals().find("line 1 \"EnRWTest=1\" stands above the file's first section header"),
              std::string::npos)
        << Refusals();
}

// The window: checking the test item whose switch key stands refused is a value entered for it.
TEST_F(SectionsAsReadTest, AMisspeltSwitchIsRefusedUntilAValueIsEntered) {
    for (const std::string& line :
         {std::string("EnRWTset=1"), std::string("EnRWTest 1"), std::string("EnRWTest=1 // keep R/W")}) {
        std::vector<std::string> lines = StationLines(kToolMpt);
        for (std::string& l : lines)
            if (l.starts_with("EnRWTest=")) l = line;
        const std::optional<ExecuteRefusal> refusal = Start(TextOf(lines));
        ASSERT_TRUE(refusal.has_value()) << line;
        EXPECT_NE(Refusals().find("[TestItems] EnRWTest"), std::string::npos) << Refusals();
        LiftRefusalsOfEnteredField(&AP_INIState.TestItemEnable[12]);
        EXPECT_EQ(Refusals(), "") << line;
    }
}

// Identity texts and file names that hold a remark or a control character are refused as they stand.
TEST_F(SectionsAsReadTest, RemarksAndControlCharactersInNamesAndIdentityTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"ExtParaFile=", "Para.ini ; params"},
        {"ExtParaFile=", "Para.ini\t"},
        {"ExtParaFile=", "Para.ini // params"},
        {"ModelNum=", "Zarvo X // customer A"},
        {"ModelNum=", "Zarvo #2"},
        {"ModelNum=", "Zarvo\fX"},
        {"ModelNum=", "Zarvo\vX"},
        {"ModelNum=", "Zarvo\tX"},
        {"TMCFolder=", "Default #fast"},
    };
    for (const auto& [key, value] : cases) {
        std::vector<std::string> lines = StationLines(kToolMpt);
        bool set = false;
        for (std::string& l : lines)
            if (l.starts_with(key)) {
                l = std::string(key) + value;
                set = true;
            }
        ASSERT_TRUE(set) << key;
        const std::optional<ExecuteRefusal> refusal = Start(TextOf(lines));
        ASSERT_TRUE(refusal.has_value()) << key << value;
        const std::string name = std::string(key).substr(0, std::string(key).size() - 1);
        EXPECT_NE(Refusals().find("] " + name + ", line "), std::string::npos) << Refusals();
    }
}

// A timing file and the parameter file: a section written again with another value (a stale one
// above the real one), a line that is no key and a key's name misspelt each stop the run.
TEST_F(SectionsAsReadTest, TimingAndParameterFilesReadTheSameWay) {
    struct Case {
        const char* body;
        const char* named;
    };
    const Case timing[] = {
        {"[TIMING_SETTING_TYPE_0103300]\nClock=100\n[TIMING_SETTING_TYPE_0103300]\nClock=200\n",
         "is written again on line 4 \"Clock=200\""},
        {"[TIMING_SETTING_TYPE_0103300]\nClock 200\n", "line 2 \"Clock 200\" is no \"key=value\" line"},
        {"[TIMING_SETTING_TYPE_0103300]\nClock: 200\n", "line 2 \"Clock: 200\""},
        {"[TIMING_SETTING_TYPE_0103300]\nClokc=200\n", "line 2 \"Clokc=200\" names no key of the section"},
    };
    AP_INIState.InitTMCInterface = 1;
    for (const Case& c : timing)
        for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
            SetProgramVariant(program);
            ScriptedPromptScope prompt;
            const auto p = dir_->path() / "TMC" / "Default" / "TMC_LGC.ini";
            WriteFile(p, c.body);
            EXPECT_EQ(ReadInitTMCIni(p.string()), 0) << c.body;
            EXPECT_NE(TimingFilesRefusal().find(c.named), std::string::npos) << TimingFilesRefusal();
            EXPECT_EQ(ReadFile(p), c.body);
        }
    SetProgramVariant(ProgramVariant::Fenmora);
    const Case para[] = {
        {"[PARA_4]\nVD_NUM=16\n[PARA_4]\nVD_NUM=32\n", "is written again on line 4 \"VD_NUM=32\""},
        {"[PARA_4]\nVD_NUM 16\n", "line 2 \"VD_NUM 16\" is no \"key=value\" line"},
        {"[PARA_4]\nVD_NMU=16\n", "line 2 \"VD_NMU=16\" names no key of the section"},
    };
    AP_INIState.LunNumCount = 4;
    for (const Case& c : para)
        for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
            SetProgramVariant(program);
            ScriptedPromptScope prompt;
            const auto p = dir_->path() / "PARA" / "Para.ini";
            WriteFile(p, c.body);
            ReadParaIni(p.string());
            EXPECT_NE(Refusals().find(c.named), std::string::npos) << Refusals();
            EXPECT_NE(Refusals().find("(parameter file)"), std::string::npos) << Refusals();
            EXPECT_EQ(ReadFile(p), c.body);
        }
}

// The parameter file and the best timing file as engineers edit them, on START as the window takes
// it: the start-up reading (the parameter file read whole), the flash type applied (which reads the
// parameter file again), the timing files read, and START's checks. Each file either runs as the
// sample does, or START is refused naming the line; the files' own message says "A run does not
// start" exactly when START is refused, and neither file is changed.
struct ParaTimingEdit {
    const char* name;
    bool timing;  // the best timing file, else the parameter file
    std::string (*edit)(std::string text, const std::string& section);
    const char* named;  // what START's refusal names, or nullptr: the run goes as the sample's
};

// The text of [section] (its header and lines up to the next header), as the file holds it.
std::string SectionBlock(const std::string& text, const std::string& section) {
    const size_t at = text.find("[" + section + "]");
    if (at == std::string::npos) return {};
    const size_t end = text.find("\n[", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}
std::string ReplacedOnce(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
// The line of key in [section] taken out and written under the header of into.
std::string KeyMoved(const std::string& text, const std::string& section, const std::string& key,
                     const std::string& into) {
    const std::string block = SectionBlock(text, section);
    const size_t at = block.find("\n" + key + "=");
    const std::string line = block.substr(at + 1, block.find('\n', at + 1) - at);
    std::string moved = ReplacedOnce(text, block, ReplacedOnce(block, line, ""));
    const std::string header = "[" + into + "]";
    return ReplacedOnce(moved, header + "\n", header + "\n" + line);
}
// Another timing section of the file than section.
std::string OtherTimingSection(const std::string& text, const std::string& section) {
    for (size_t at = text.find("[TIMING_SETTING_TYPE_"); at != std::string::npos;
         at = text.find("[TIMING_SETTING_TYPE_", at + 1)) {
        const std::string name = text.substr(at + 1, text.find(']', at) - at - 1);
        if (name != section) return name;
    }
    return section;
}

const ParaTimingEdit kParaTimingEdits[] = {
    {"[PARA_8] written again, same values", false,
     [](std::string t, const std::string& s) { return t + SectionBlock(t, s); }, nullptr},
    {"[PARA_8] written again, another value", false,
     [](std::string t, const std::string& s) {
         return t + ReplacedOnce(SectionBlock(t, s), "VD_NUM=32", "VD_NUM=16");
     },
     "with another value"},
    {"DCO moved into [PARA_4]", false,
     [](std::string t, const std::string& s) { return KeyMoved(t, s, "DCO", "PARA_4"); }, "[PARA_8] DCO"},
    {"[PARA_8] emptied", false,
     [](std::string t, const std::string& s) {
         return ReplacedOnce(t, SectionBlock(t, s), "[" + s + "]\n\n");
     },
     "has no key line under it"},
    {"[PARA_8] missing", false,
     [](std::string t, const std::string& s) { return ReplacedOnce(t, SectionBlock(t, s), ""); },
     "[PARA_8] is not exist!"},
    {"best timing written again, same values", true,
     [](std::string t, const std::string& s) { return t + SectionBlock(t, s); }, nullptr},
    {"Clock moved into another timing section", true,
     [](std::string t, const std::string& s) { return KeyMoved(t, s, "Clock", OtherTimingSection(t, s)); },
     "Clock is not in"},
    {"best timing emptied", true,
     [](std::string t, const std::string& s) { return ReplacedOnce(t, SectionBlock(t, s), "[" + s + "]\n"); },
     "has no key line under it"},
};

class ParaTimingAtStartTest : public testsupport::SettingsTest {
protected:
    void TearDown() override {
        g_bFormReady = 0;
        SetProgramVariant(ProgramVariant::Fenmora);
        platform::SetProgramFolder(folder_);
        SettingsTest::TearDown();
    }
    std::filesystem::path Station() const { return dir_->path() / "station"; }
    struct Started {
        std::optional<ExecuteRefusal> refusal;
        std::string shown;           // every message of the reading
        std::string bestSection;     // the best timing section the run read
        std::filesystem::path best;  // its file, in the station's folder
        std::string values;          // what the run takes from both files
        std::string fileWritten, fileAfter;  // the edited file before and after
    };
    // The sample station in mode, edited, up to START's checks.
    using Edit = std::function<std::string(const std::string&)>;
    // The sample station in mode, its parameter file (or best timing file) edited, up to START's
    // checks.
    // settingsEdit edits the settings file; beforeStart runs after the files are read, before START.
    Started Start(const testsupport::SectionRunCase& run, bool timing, const Edit& edit,
                  const std::filesystem::path& best, const Edit& settingsEdit = {},
                  const std::function<void()>& beforeStart = {}) {
        testsupport::ResetSettingsRecords();
        std::filesystem::remove_all(Station());
        std::filesystem::copy(FENMORA_STATION_DIR, Station(), std::filesystem::copy_options::recursive);
        const std::filesystem::path settings = Station() / "VARODE.ini";
        WriteFile(settings,
                  ReplacedOnce(ReadFile(settings), "ToolMode=0", "ToolMode=" + std::to_string(run.mode)));
        if (settingsEdit) WriteFile(settings, settingsEdit(ReadFile(settings)));
        const std::filesystem::path para = Station() / "PARA" / "Para.ini";
        std::filesystem::path edited;
        std::string text;
        if (edit) {
            edited = timing ? Station() / best : para;
            text = edit(ReadFile(edited));
            WriteFile(edited, text);
        }
        platform::SetProgramFolder(Station());
        ScriptedPromptScope prompt;
        Started out;
        MainFormHooks hooks;
        MainSettings window(hooks);
        EXPECT_EQ(window.StartupRead(), 1);
        g_bFormReady = 1;
        EXPECT_TRUE(ApplyFlashByName(AP_INIState.FlashUniName, AP_INIState));
        ReadParaIni(AP_Param.sParaIni);
        window.ReadFlashTimingFiles();
        if (beforeStart) beforeStart();
        out.bestSection = StrFormat("TIMING_SETTING_TYPE_%02d%03d%02d", AP_Flash.ucFlashIF, AP_INIState.Clock,
                                    AP_FwSet.bSetFeatureSettingProfile);
        out.best = std::filesystem::path(window.m_sBestTmcFile).lexically_relative(Station());
        ExecuteCheckInputs in;
        in.rewrite = run.program == ProgramVariant::Rewrite;
        const SerialFormatVerdict format = ExecuteSerialFormatChecks(AP_INIState, true);
        if (format.snLength) AP_INIState.SNLength = static_cast<u8>(*format.snLength);
        in.serialFormatError = format.error;
        FillExecuteInputsFromRecords(in, {0, 1, 2, 3, 4});
        out.refusal = CheckExecute(AP_INIState, AP_RDT_Param, ResolvePreformat(AP_INIState), in);
        for (const std::string& t : prompt.texts()) out.shown += t + "\n";
        const _AP_INIState& s = AP_INIState;
        out.values =
            StrFormat("%d %d %d %d %d %d %d %d %d %d %d %d %d ", s.VDNUM, s.MergeBUNUM, s.LastBadRation,
                      s.FWblkQnty, s.HSPDblkQnty, s.HSPDCapacity, s.wParaDieCapacity, s.ParaDCO, s.DCO,
                      s.RmpPartialTHR, s.PECycle, s.PatchPlane, s.PatchNandmem);
        for (const _TMC_TIMING* t : {&AP_FwSet.InitTMC, &AP_FwSet.BestTMC})
            for (size_t i = 0; i < sizeof *t; ++i)
                out.values += StrFormat("%02X", reinterpret_cast<const u8*>(t)[i]);
        if (edit) out.fileAfter = ReadFile(edited);
        out.fileWritten = text;
        return out;
    }

private:
    std::filesystem::path folder_ = platform::ProgramFolder();
};

TEST_F(ParaTimingAtStartTest, TheFilesMessageSaysARunDoesNotStartExactlyWhenStartRefuses) {
    for (const testsupport::SectionRunCase& run : Runs()) {
        // The runs that read the parameter and timing files.
        if (run.mode != kToolMpt && run.mode != kToolSort) continue;
        SetProgramVariant(run.program);
        const Started plain = Start(run, false, {}, {});
        ASSERT_EQ(plain.shown.find("A run does not start"), std::string::npos) << plain.shown;
        const bool plainRefused = plain.refusal.has_value();
        for (const ParaTimingEdit& e : kParaTimingEdits) {
            SCOPED_TRACE(std::string(e.name) + ", mode " + std::to_string(run.mode) +
                         (run.program == ProgramVariant::Rewrite ? " rewrite" : ""));
            const Started o = Start(
                run, e.timing,
                [&](const std::string& t) { return e.edit(t, e.timing ? plain.bestSection : "PARA_8"); },
                plain.best);
            EXPECT_EQ(o.fileAfter, o.fileWritten);
            const bool filesRefused = o.refusal && (o.refusal->check == ExecuteCheckId::RefusedSetting ||
                                                    o.refusal->check == ExecuteCheckId::ParaSection ||
                                                    o.refusal->check == ExecuteCheckId::TimingFiles);
            if (!e.named) {
                EXPECT_EQ(o.values, plain.values);
                EXPECT_EQ(o.refusal.has_value(), plainRefused);
                if (o.refusal && plain.refusal) EXPECT_EQ(o.refusal->check, plain.refusal->check);
                EXPECT_EQ(o.shown.find("A run does not start"), std::string::npos) << o.shown;
                continue;
            }
            ASSERT_TRUE(filesRefused) << (o.refusal ? o.refusal->message : "runs");
            EXPECT_NE(o.refusal->message.find(e.named), std::string::npos) << o.refusal->message;
            // Named with its line, but for a section the file lacks, which has none.
            if (std::string(e.named).find("not exist") == std::string::npos)
                EXPECT_NE(o.refusal->message.find("line "), std::string::npos) << o.refusal->message;
            // The file's own message says so (a missing or empty section has its own).
            if (o.shown.find("is not exist!") == std::string::npos)
                EXPECT_NE(o.shown.find("A run does not start until these lines are corrected"),
                          std::string::npos)
                    << o.shown;
        }
    }
}

// A settings file whose LUN count is not the one its die map gives (copied from a station of
// another die map): the parameter file is read for the file's count, and START works the count out
// from the map. The run does not take the section read in place of its own: START names both until
// its own is read (the die map's save reads the file again), and then refuses its lines as usual.
TEST_F(ParaTimingAtStartTest, ALunCountTheDieMapChangesAfterTheReadStopsStartUntilItsSectionIsRead) {
    const auto lun4 = [](const std::string& t) { return ReplacedOnce(t, "LunNumCount=8", "LunNumCount=4"); };
    const auto vdNumRefused = [](const std::string& t) {
        return ReplacedOnce(t, SectionBlock(t, "PARA_8"),
                            ReplacedOnce(SectionBlock(t, "PARA_8"), "VD_NUM=32", "VD_NUM=3x2"));
    };
    for (const testsupport::SectionRunCase& run : Runs()) {
        if (run.mode != kToolMpt && run.mode != kToolSort) continue;
        SetProgramVariant(run.program);
        SCOPED_TRACE("mode " + std::to_string(run.mode) + (run.program == ProgramVariant::Rewrite ? " rewrite" : ""));
        for (const bool readAgain : {false, true}) {
            const Started o = Start(run, false, vdNumRefused, {}, lun4, [&] {
                ASSERT_EQ(AP_INIState.LunNumCount, 4);
                ASSERT_TRUE(SetDieReMapPara(AP_INIState, AP_FlashSet));
                ASSERT_EQ(AP_INIState.LunNumCount, 8);
                if (readAgain) ReadParaIni(AP_Param.sParaIni);
            });
            ASSERT_TRUE(o.refusal.has_value());
            if (readAgain) {
                EXPECT_EQ(o.refusal->check, ExecuteCheckId::RefusedSetting) << o.refusal->message;
                EXPECT_NE(o.refusal->message.find("[PARA_8] VD_NUM, line 82 \"VD_NUM=3x2\""), std::string::npos)
                    << o.refusal->message;
            } else {
                EXPECT_EQ(o.refusal->check, ExecuteCheckId::ParaSection) << o.refusal->message;
                EXPECT_NE(o.refusal->message.find("[PARA_8] was not read: the parameter file was read for [PARA_4]"),
                          std::string::npos)
                    << o.refusal->message;
            }
        }
    }
}

// The same rule over generated edits of the section each file's run reads (emptied, written again,
// renamed one letter off, a key moved into another section or written again, blank-looking lines,
// line ends, the last line without its end): START either takes every value as the sample gives
// it, or is refused naming the line (or the section the file lacks), the file as it was.
RC_GTEST_FIXTURE_PROP(ParaTimingAtStartTest, EveryEditedSectionIsReadAsWrittenOrStopsStart, ()) {
    static const testsupport::SectionRunCase mpt{ProgramVariant::Fenmora, kToolMpt, {}};
    static std::optional<Started> plainRun;
    if (!plainRun) plainRun = Start(mpt, false, {}, {});
    const Started& plain = *plainRun;
    const bool timing = *rc::gen::arbitrary<bool>();
    const std::string section = timing ? plain.bestSection : "PARA_8";
    const auto edits = *rc::gen::container<std::vector<std::pair<int, size_t>>>(
        *rc::gen::inRange(1, 4), rc::gen::pair(rc::gen::inRange(0, 8), rc::gen::arbitrary<size_t>()));
    const auto apply = [&](std::string t) {
        for (const auto& edit : edits) {
            const int kind = edit.first;
            const size_t n = edit.second;
            const std::string block = SectionBlock(t, section);
            if (block.empty()) break;
            std::vector<size_t> keyLines;  // offsets in block of its key lines
            for (size_t at = block.find('\n'); at != std::string::npos && at + 1 < block.size();
                 at = block.find('\n', at + 1))
                if (block.find('=', at) < block.find('\n', at + 1)) keyLines.push_back(at + 1);
            const auto keyLine = [&] {
                const size_t at = keyLines[n % keyLines.size()];
                return block.substr(at, block.find('\n', at) + 1 - at);
            };
            switch (kind) {
                case 0:  // emptied
                    t = ReplacedOnce(t, block, "[" + section + "]\n\n");
                    break;
                case 1:  // written again, same lines
                    t += (t.ends_with('\n') ? "" : "\n") + block;
                    break;
                case 2: {  // renamed one letter off
                    std::string renamed = block;
                    renamed.insert(1 + n % section.size(), 1, 'x');
                    t = ReplacedOnce(t, block, renamed);
                    break;
                }
                case 3:  // a key moved into another section
                    if (!keyLines.empty()) {
                        const std::string line = keyLine();
                        const std::string name = line.substr(0, line.find('='));
                        t = KeyMoved(t, section, name,
                                     timing ? OtherTimingSection(t, section)
                                            : (section == "PARA_4" ? "PARA_2" : "PARA_4"));
                    }
                    break;
                case 4:  // a key written again, same value
                    if (!keyLines.empty()) t = ReplacedOnce(t, block, block + keyLine());
                    break;
                case 5: {  // a blank-looking line
                    static const char* const kBlank[] = {"", " \t", "\f", "\v", "; a remark"};
                    t = ReplacedOnce(t, block, block + kBlank[n % std::size(kBlank)] + "\n");
                    break;
                }
                case 6:  // CR LF line ends
                    if (t.find('\r') == std::string::npos) {
                        std::string crlf;
                        for (char c : t) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                        t = crlf;
                    }
                    break;
                case 7:  // the last line without its end
                    while (t.ends_with('\n') || t.ends_with('\r')) t.pop_back();
                    break;
            }
        }
        return t;
    };
    for (const auto& [kind, n] : edits)
        RC_LOG() << (timing ? "timing " : "para ") << kind << " " << n << "\n";
    const Started o = Start(mpt, timing, apply, plain.best);
    RC_ASSERT(o.fileAfter == o.fileWritten);
    const bool refused = o.refusal && (o.refusal->check == ExecuteCheckId::RefusedSetting ||
                                       o.refusal->check == ExecuteCheckId::ParaSection ||
                                       o.refusal->check == ExecuteCheckId::TimingFiles);
    RC_TAG(refused ? "refused" : "ran");
    if (refused) {
        RC_LOG() << o.refusal->message << "\n";
        RC_ASSERT(o.refusal->message.find("line ") != std::string::npos ||
                  o.refusal->message.find("is not exist!") != std::string::npos);
    } else {
        RC_LOG() << o.shown << "\n";
        RC_ASSERT(o.values == plain.values);
        RC_ASSERT(o.shown.find("A run does not start") == std::string::npos);
        RC_ASSERT(o.refusal.has_value() == plain.refusal.has_value());
    }
}

}  // namespace
