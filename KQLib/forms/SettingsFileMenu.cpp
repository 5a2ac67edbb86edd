#include "KQLib/forms/SettingsFileMenu.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/MainSettings.h"
#include "platform/Paths.h"

namespace {

std::string FileNamePart(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

bool SettingsFileMenu::OpenInEditor(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        ShowErrorBox(StrFormat("The file %s cannot be found!", path.c_str()));
        return false;
    }
    if (host_.OpenFile(path)) return true;
    DebugLogPrint("Open: no editor could be started for %s\n", path.c_str());
    ShowErrorBox(StrFormat("No editor could be started for %s!", path.c_str()));
    return false;
}

bool SettingsFileMenu::OpenKQVARODEiniClick() {
    return OpenInEditor(settings_.m_sIniFile);
}

bool SettingsFileMenu::OpenFlashiniClick() {
    return OpenInEditor(settings_.m_sFlashIniFile);
}

bool SettingsFileMenu::LoadFlashiniClick() {
    std::string& dir = settings_.openDialogInitialDir;
    if (dir.empty()) dir = platform::ProgramFolder().string();
    FileDialogSetup setup;
    setup.initialDir = dir;
    const std::optional<std::string> chosen = host_.ChooseFile(setup);
    if (!chosen) return false;

    // A failed parse leaves the tables as they were: the list in use stays whole.
    if (std::string why; !fn_ParseFlashIni(chosen->c_str(), &tbl_FlashVendorNum, &tbl_FlashNum, &why)) {
        ShowErrorBox(
            StrFormat("Please make sure the flash file %s format correct!\n", FileNamePart(*chosen).c_str()) +
            (why.empty() ? std::string() : why + "\n"));
        return false;
    }
    // The chosen flash type is kept by its name; a list without it would put another type, or none,
    // in its place.
    const _AP_INIState& s = AP_INIState;
    const std::string flash(s.FlashUniName, strnlen(s.FlashUniName, sizeof s.FlashUniName));
    if (FindFlashRecord(flash) < 0) {
        ShowErrorBox(StrFormat("The flash file %s has no flash type %s; the flash list %s stays in use!\n",
                               FileNamePart(*chosen).c_str(), flash.c_str(),
                               FileNamePart(settings_.m_sFlashIniFile).c_str()));
        fn_ParseFlashIni(settings_.m_sFlashIniFile.c_str(), &tbl_FlashVendorNum, &tbl_FlashNum);
        return false;
    }
    settings_.m_sFlashIniFile = *chosen;
    DebugLogPrint("Load Flash.ini: %s\n", chosen->c_str());
    host_.FlashInfoChange();
    return true;
}

// A save that fails has said so in its message (the file on disk unchanged); the dialog opens all
// the same, on the settings as the file holds them.
void SettingsFileMenu::OptionsClick() {
    (void)host_.SaveSettings();
    host_.ShowOptions();
}

void SettingsFileMenu::INISettingClick() {
    (void)host_.SaveSettings();  // as above
    host_.ShowIniEditor();
}
