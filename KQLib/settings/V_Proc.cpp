#include "KQLib/settings/V_Proc.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

// The sections in reading order.
constexpr const char* kSections[] = {"Setting",   "TestItems", "DeviceSetting", "FlashSetting",
                                     "FwSetting", "RDT",       "CheckItems",    "RDSetting"};

// What the die and LUN maps give (channels, banks, LUN count and the firmware's bank and channel
// sets), and what the capacity figures worked out from the LUN count give: none of it is saved
// over the file's lines while a map stands refused.
constexpr IniKeyName kMapSources[] = {
    {"FlashSetting", "DieReMap"}, {"FlashSetting", "DiePh"},    {"FlashSetting", "LunMap"},
    {"FlashSetting", "LunSetC0"}, {"FlashSetting", "LunSetC1"}, {"FlashSetting", "LunSetC2"},
    {"FlashSetting", "LunSetC3"},
};
constexpr IniKeyName kFromMaps[] = {
    {"FlashSetting", "Channel"},        {"FlashSetting", "Bank"},         {"FlashSetting", "MaxChNum"},
    {"FlashSetting", "MaxCENum"},       {"DeviceSetting", "LunNumCount"}, {"FwSetting", "MPFwBankSet0"},
    {"FwSetting", "MPFwBankSet1"},      {"FwSetting", "MPFwBankSet2"},    {"FwSetting", "MPFwBankSet3"},
    {"FwSetting", "MPFwBankSet4"},      {"FwSetting", "MPFwBankSet5"},    {"FwSetting", "MPFwBankSet6"},
    {"FwSetting", "MPFwBankSet7"},      {"FwSetting", "MPFwChannelSet0"}, {"FwSetting", "MPFwChannelSet1"},
    {"FwSetting", "MPFwChannelSet2"},   {"FwSetting", "MPFwChannelSet3"}, {"FwSetting", "DefPercentage"},
    {"FwSetting", "LimitDefRatioRate"}, {"FwSetting", "PerPlaneBad"},     {"RDT", "SortMaxBadBlockPerDie"},
    {"RDT", "SortMaxBadBlockPerPlane"}, {"RDT", "SortPgFailPerPlane"},    {"RDT", "SortEraseFailPerPlane"},
    {"RDT", "SortMaxReadFailBlock"},    {"RDT", "AllBadperDrive"},        {"RDT", "ProgramBadperDrive"},
    {"RDT", "EraseBadperDrive"},
};
constexpr IniDerivedLines kDerivedLines[] = {{kMapSources, kFromMaps}};

// A file that lacks whole sections runs on their defaults: named, so that nobody takes a refusal
// they cause (a capacity over its threshold, say) for a fault of the drives.
void NoteMissingSections(const std::string& path) {
    // A missing file, and one read only in part, are reported on their own.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || SettingIniTextCutFrom(path)) return;
    for (const char* section : kSections)
        if (!IniSectionExists(section, IniTextId::Setting))
            NoteIniValue(StrFormat("[%s] is missing: every key of it takes its default.", section));
}

// A name as the engine compares it: ASCII letters in lower case.
std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A section the tool reads, by its name in any letter case; nullptr for another.
const char* SectionRead(std::string_view name) {
    for (const char* section : kSections)
        if (IniNamesEqual(name, section)) return section;
    return nullptr;
}

// A line of a section the tool reads that no reader reads as written: a key written again with
// another value (the run reads the first, the engineer may have meant either), or a name with a
// character outside ASCII (a no-break space pasted before the "="), which no key answers to, so
// that the key's default would stand in for it.
struct LineNotRead {
    std::string section;
    std::string key;
    std::string reason;
};

std::string_view TrimBlanksOf(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

std::string TrimmedValue(std::string_view line) {
    return std::string(TrimBlanksOf(line.substr(line.find('=') + 1)));
}

bool NameOutsideAscii(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Sections and keys written twice (in any letter case, indented or not): only the first is read
// (as the INI editor marks them), so the second is named, with both lines. The lines no reader
// reads as written are returned, to stop START once every key was read.
std::vector<LineNotRead> NoteDuplicates() {
    const std::string& text = IniText(IniTextId::Setting);
    std::vector<LineNotRead> notRead;
    std::map<std::string, int> sections;  // folded section name -> its first line
    struct FirstLine {
        std::string name;
        int number;
        std::string value;
    };
    std::map<std::string, FirstLine> keys;  // folded key -> its first line
    std::string section;
    const char* read = nullptr;  // the section as the tool reads it, when it does
    bool counted = false;        // the section's keys are those of its first header
    int number = 0;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + from, end - from);
        from = end + 1;
        ++number;
        const size_t opens = line.find_first_not_of(" \t");
        if (opens != std::string_view::npos && line[opens] == '[') {
            keys.clear();
            section = std::string(line);
            std::string_view name;
            if (!IniHeaderName(line, &name)) {
                // Not a header ("[TestItems] ; steps", an indented one): no reader takes the keys
                // below it for its section's, whose defaults (tests off) would stand in for them.
                counted = false;
                read = nullptr;
                std::string_view inner = line.substr(opens + 1);
                inner = inner.substr(0, inner.find(']'));
                const char* known = SectionRead(TrimBlanksOf(inner));
                const std::string why = StrFormat(
                    "line %d \"%s\" is not read as a section header: a header stands alone on its line, "
                    "\"[\" first",
                    number, IniNoteValue(line).c_str());
                NoteIniValue(why + ".");
                notRead.push_back({known ? known : std::string(TrimBlanksOf(inner)), kIniHeaderRefusal, why});
                continue;
            }
            const auto [at, first] = sections.try_emplace(Folded(name), number);
            counted = first;
            read = first ? SectionRead(name) : nullptr;
            if (!first)
                NoteIniValue(
                    StrFormat("%s appears again on line %d (first on line %d): only the first is read.",
                              section.c_str(), number, at->second));
            continue;
        }
        std::string_view name;
        if (!counted || !IniLineKeyName(line, &name)) continue;
        if (read && NameOutsideAscii(name)) {
            const char* why =
                "names a key with a character outside ASCII (a no-break space?), which no key answers to";
            NoteIniValue(
                StrFormat("%s line %d \"%s\" %s.", section.c_str(), number, IniNoteValue(line).c_str(), why));
            notRead.push_back({read, std::string(name), why});
            continue;
        }
        const auto [at, first] =
            keys.try_emplace(Folded(name), FirstLine{std::string(name), number, TrimmedValue(line)});
        if (first) continue;
        const std::string as = name == at->second.name ? std::string() : " as \"" + std::string(name) + "\"";
        NoteIniValue(StrFormat("%s %s appears again on line %d%s (first on line %d): only the first is read.",
                               section.c_str(), at->second.name.c_str(), number, as.c_str(),
                               at->second.number));
        if (read && TrimmedValue(line) != at->second.value)
            notRead.push_back({read, at->second.name,
                               StrFormat("is written again on line %d \"%s\" with another value", number,
                                         IniNoteValue(line).c_str())});
    }
    return notRead;
}

// One message for everything the read did not use as the file holds it.
void ShowNotes(const std::string& path, const IniReadNotes& notes) {
    ShowIniReadNotes(
        "The settings file " + path + " holds values that are not used as they stand:", notes,
        "The file keeps these lines as they are until the values are changed here; please correct "
        "them in the file.");
}

}  // namespace

void ReadMPTIni(const std::string& path) {
    DebugLogPrint("Read MPT Ini = %s \n", path.c_str());
    LoadSettingIniText(path);
    ForgetKeptIniLines();
    SetIniDerivedLines(kDerivedLines);
    IniReadNotes notes;
    NoteMissingSections(path);
    const std::vector<LineNotRead> notRead = NoteDuplicates();
    ReadSettingSection();
    ReadTestItemsSection();
    ReadDeviceSettingSection();
    ReadFlashSettingSection();
    ReadFwSettingSection();
    ReadRDTSection();
    ReadCheckItemsSection();
    ReadRDSettingSection();
    // After the keys' reads, which lift the refusals of the keys they read whole.
    for (const LineNotRead& l : notRead)
        if (!OnlyChangesWhatIsShown(l.section.c_str(), l.key.c_str()))
            StopStartWhileRefused(l.section.c_str(), l.key.c_str(), l.reason);
    ShowNotes(path, notes);
    if (CurrentProgramVariant() == ProgramVariant::Fenmora) platform::clock().SleepMs(200);
}

bool WriteMPTIni(const std::string& path) {
    if (SettingIniTextCutFrom(path)) {
        DebugLogPrint("WriteMPTIni: %s was read only in part; the settings are not saved over it\n",
                      path.c_str());
        return false;
    }
    // Start from the loaded text, so that a save in which no key changed still writes the file
    // as it was (the work text is otherwise only filled by a set).
    SetIniText(IniTextId::SettingWork, IniText(IniTextId::Setting));
    WriteSettingSection();
    WriteTestItemsSection();
    WriteDeviceSettingSection();
    WriteFlashSettingSection();
    WriteFwSettingSection();
    WriteRDTSection();
    WriteCheckItemsSection();
    return SaveSettingIniText(path) == 1;
}

std::string SettingsSavePath(const std::string& path) {
    const std::string p = platform::ToSlashes(path);
    if (platform::IsAbsolutePath(p)) return p;
    return platform::JoinUnder(platform::ProgramFolder(), p).string();
}

bool fn_SaveSettingINI(const std::string& path) {
    const std::string full = SettingsSavePath(path);
    if (!WriteMPTIni(full)) {
        DebugLogPrint("fn_SaveSettingINI: the settings could not be saved to %s\n", full.c_str());
        return false;
    }
    return true;
}

bool fn_SaveBufReadSettingINI(const std::string& path) {
    const std::string full = SettingsSavePath(path);
    if (SaveSettingIniText(full) != 1) {
        DebugLogPrint("fn_SaveBufReadSettingINI: the settings could not be saved to %s\n", full.c_str());
        return false;
    }
    return true;
}
