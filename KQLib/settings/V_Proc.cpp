#include "KQLib/settings/V_Proc.h"

#include "KQLib/log/DebugLog.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/records/KQTypes.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

void ReadMPTIni(const std::string& path) {
    DebugLogPrint("Read MPT Ini = %s \n", path.c_str());
    LoadSettingIniText(path);
    ReadSettingSection();
    ReadTestItemsSection();
    ReadDeviceSettingSection();
    ReadFlashSettingSection();
    ReadFwSettingSection();
    ReadRDTSection();
    ReadCheckItemsSection();
    ReadRDSettingSection();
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
