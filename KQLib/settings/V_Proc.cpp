#include "KQLib/settings/V_Proc.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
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

}  // namespace

void ReadMPTIni(const std::string& path) {
    DebugLogPrint("Read MPT Ini = %s \n", path.c_str());
    LoadSettingIniText(path);
    ForgetKeptIniLines();
    SetIniDerivedLines(kDerivedLines);
    IniReadNotes notes;
    NoteMissingSections(path);
    const std::vector<IniLineNotRead> notRead = NoteIniLinesNotRead(IniTextId::Setting, SectionRead);
    ReadSettingSection();
    ReadTestItemsSection();
    ReadDeviceSettingSection();
    ReadFlashSettingSection();
    ReadFwSettingSection();
    ReadRDTSection();
    ReadCheckItemsSection();
    ReadRDSettingSection();
    // After the keys' reads, which lift the refusals of the keys they read whole.
    StopStartForLinesNotRead(notRead, IniTextId::Setting);
    ShowNotes(path, notes);
    if (CurrentProgramVariant() == ProgramVariant::Fenmora) platform::clock().SleepMs(200);
}

bool WriteMPTIni(const std::string& path) {
    // The save asks which keys are worked out from a refused map whatever read came before it
    // (a section read on its own records refusals too).
    SetIniDerivedLines(kDerivedLines);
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
    KeepOwnCounterLines(path);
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
