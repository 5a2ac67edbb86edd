#include "KQLib/settings/V_Proc.h"

#include <array>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/StationCounters.h"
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

// Which runs read each section: a bit per tool mode (MPT, SORT, QC, MDI, Updater) in the production
// tool, and whether the rewrite reads it. A run that reads a section the file lacks, or holds under a
// name no reader takes, would run every key of it on its default (most tests off).
struct SectionRuns {
    const char* section;
    u8 toolModes;
    bool rewrite;
};
constexpr u8 kAllModes = 0x1F;
constexpr u8 ModeBit(u8 mode) {
    return static_cast<u8>(1u << mode);
}
constexpr SectionRuns kSectionRuns[] = {
    {"Setting", kAllModes, true},
    {"TestItems", kAllModes, false},
    {"DeviceSetting", kAllModes, true},
    {"FlashSetting", kAllModes, true},
    {"FwSetting", kAllModes, true},
    {"RDT", ModeBit(kToolSort), false},
    {"CheckItems", static_cast<u8>(ModeBit(kToolMpt) | ModeBit(kToolQc)), false},
    {"RDSetting", ModeBit(kToolMpt), false},
};
static_assert(std::size(kSectionRuns) == std::size(kSections));

template <size_t I>
bool RunReadsSection() {
    const SectionRuns& r = kSectionRuns[I];
    if (CurrentProgramVariant() == ProgramVariant::Rewrite) return r.rewrite;
    return AP_INIState.ToolMode < 8 && (r.toolModes & ModeBit(AP_INIState.ToolMode)) != 0;
}
template <size_t... I>
constexpr std::array<bool (*)(), sizeof...(I)> RunReadsTable(std::index_sequence<I...>) {
    return {&RunReadsSection<I>...};
}
constexpr auto kRunReads = RunReadsTable(std::make_index_sequence<std::size(kSectionRuns)>());

constexpr size_t kSectionCount = std::size(kSectionRuns);
template <size_t I, size_t J>
bool RunReadsEither() {
    return RunReadsSection<I>() || RunReadsSection<J>();
}
template <size_t... N>
constexpr std::array<bool (*)(), sizeof...(N)> RunReadsPairTable(std::index_sequence<N...>) {
    return {&RunReadsEither<N / kSectionCount, N % kSectionCount>...};
}
constexpr auto kRunReadsEither = RunReadsPairTable(std::make_index_sequence<kSectionCount * kSectionCount>());

size_t SectionIndex(std::string_view section) {
    for (size_t i = 0; i < kSectionCount; ++i)
        if (IniNamesEqual(section, kSectionRuns[i].section)) return i;
    return kSectionCount;
}

// Whether the run about to start reads the section (one of kSections).
bool (*RunReads(std::string_view section))() {
    const size_t i = SectionIndex(section);
    return i < kSectionCount ? kRunReads[i] : nullptr;
}
// Whether it reads either section: a key written in another section than its own stops a run
// that reads the line (nobody reads it there) and one that reads the key (its line is elsewhere).
bool (*RunReadsEither(std::string_view a, std::string_view b))() {
    const size_t i = SectionIndex(a), j = SectionIndex(b);
    if (i == kSectionCount || j == kSectionCount) return nullptr;
    return kRunReadsEither[i * kSectionCount + j];
}

// Sections the file lacks, and lines that look like a section's header but are no header of it
// ("[TestItem]", a no-break or zero-width space inside the brackets, an encoding mark before it,
// full-width brackets): each is named, and stops START of a run that reads the section.
std::vector<IniLineNotRead> NoteSectionsNotRead(const std::string& path) {
    // A missing file, and one read only in part, are reported on their own.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || SettingIniTextCutFrom(path)) return {};
    const std::vector<IniHeaderLookAlike> alike = IniHeaderLookAlikes(IniTextId::Setting, kSections);
    std::vector<IniLineNotRead> out;
    for (const char* section : kSections) {
        const IniHeaderLookAlike* nearest = nullptr;
        for (const IniHeaderLookAlike& a : alike)
            if (a.section == section && (!nearest || a.distance < nearest->distance)) nearest = &a;
        const bool missing = !IniSectionExists(section, IniTextId::Setting);
        if (!missing && !nearest) continue;
        std::string why;
        if (const int header = IniSectionHeaderLine(section, IniTextId::Setting); missing && header > 0) {
            // A header with nothing under it is read as a missing section, not as the defaults chosen.
            why = StrFormat(
                "its header on line %d has no key line under it: an empty section is read as a "
                "missing one, and every key of it would take its default",
                header);
        } else if (missing) {
            why = "is missing from the file";
            if (nearest)
                why += StrFormat(" (line %d \"%s\" looks like its header, but no reader takes it)",
                                 nearest->number, IniNoteValue(nearest->line).c_str());
            why += ": every key of it would take its default";
        } else if (std::string_view extra; IniHeaderName(nearest->line, &extra) && nearest->distance == 1) {
            // A section of another name, one letter from this one, beside it (a newer station file's
            // own section, or this one misspelt): no reader takes its keys.
            why = StrFormat(
                "line %d \"%s\" opens an extra section [%.*s], one letter from [%s] (read from line %d), "
                "which no reader takes: move its keys into [%s], or rename or remove the extra section",
                nearest->number, IniNoteValue(nearest->line).c_str(), static_cast<int>(extra.size()),
                extra.data(), section, IniSectionHeaderLine(section, IniTextId::Setting), section);
        } else {
            why = StrFormat(
                "line %d \"%s\" looks like the header of this section, but no reader takes it: "
                "the keys below it would take their defaults",
                nearest->number, IniNoteValue(nearest->line).c_str());
        }
        NoteIniValue(StrFormat("[%s] %s.", section, why.c_str()));
        out.push_back({section, kIniSectionRefusal, why, nullptr, RunReads(section)});
    }
    return out;
}
// The sections this file's reader reads, in any letter case; nullptr for another.
const char* SectionRead(std::string_view name) {
    for (const char* section : kSections)
        if (IniNamesEqual(name, section)) return section;
    return nullptr;
}

// One message for everything the read did not use as the file holds it.
void ShowNotes(const std::string& path, const IniReadNotes& notes) {
    ShowIniReadNotes(
        "The settings file " + path + " holds values that are not used as they stand:", notes,
        "The file keeps these lines as they are until the values are changed here; please correct "
        "them in the file.");
}

// Counts the reads and the saves of the settings file.
unsigned& ReadsAndSaves() {
    static unsigned count = 0;
    return count;
}

}  // namespace

void ReadMPTIni(const std::string& path) {
    DebugLogPrint("Read MPT Ini = %s \n", path.c_str());
    LoadSettingIniText(path);
    ForgetKeptIniLines();
    SetIniDerivedLines(kDerivedLines);
    IniReadNotes notes;
    std::vector<IniLineNotRead> notRead = NoteSectionsNotRead(path);
    for (IniLineNotRead& l : NoteIniLinesNotRead(IniTextId::Setting, SectionRead))
        notRead.push_back(std::move(l));
    ReadSettingSection();
    ReadTestItemsSection();
    ReadDeviceSettingSection();
    ReadFlashSettingSection();
    ReadFwSettingSection();
    ReadRDTSection();
    ReadCheckItemsSection();
    ReadRDSettingSection();
    // The keys each section has are those its reader asked for.
    // Only a run that reads the section is stopped by them.
    for (IniLineNotRead& l : NoteIniLinesNoKey(IniTextId::Setting, SectionRead, true)) {
        l.runUses = l.home ? RunReadsEither(l.section, l.home) : RunReads(l.section);
        notRead.push_back(std::move(l));
    }
    // After the keys' reads, which lift the refusals of the keys they read whole.
    StopStartForLinesNotRead(notRead, IniTextId::Setting);
    ShowNotes(path, notes);
    ++ReadsAndSaves();
    if (CurrentProgramVariant() == ProgramVariant::Fenmora) platform::clock().SleepMs(200);
}

bool WriteMPTIni(const std::string& path) {
    // The save asks which keys are worked out from a refused map whatever read came before it
    // (a section read on its own records refusals too).
    SetIniDerivedLines(kDerivedLines);
    // A text read only in part is saved nowhere: under another name the keys it did not hold would
    // be written as their defaults.
    if (SettingIniTextCut()) {
        DebugLogPrint(
            "WriteMPTIni: the settings file was read only in part; the settings are not saved to %s\n",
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
    KeepOwnCounterLines(path);
    if (SaveSettingIniText(path) != 1) return false;
    ++ReadsAndSaves();
    return true;
}

std::string SettingsLeftAtClose() {
    const std::vector<std::string> refusals = RefusalsStoppingStart();
    if (refusals.empty()) return {};
    return "START stands refused on lines of the settings files (" + refusals.front() +
           (refusals.size() > 1 ? StrFormat(", and %zu more", refusals.size() - 1) : std::string()) +
           "): the settings file is left as it stands";
}

unsigned SettingsReadsAndSaves() {
    return ReadsAndSaves();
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
