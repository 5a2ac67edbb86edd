/*
 * Turns the operator's timing choices into record fields: the interface code goes into two
 * records, the timing type becomes the feature-setting profile and shows its note, and a folder
 * name is copied into a fixed-size buffer. AttachTimingChoice hooks the first two to the form's
 * change events, while the folder name is handed in directly. A choice that fails its range or
 * name check returns before any record is written.
 */
#include "KQLib/forms/TimingChoice.h"

#include <cstdio>
#include <cstring>

#include "KQLib/forms/FormModel.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/ProfileIni.h"

namespace {

// Indexed by the combo box position, so its order must follow the order of the items: position 3
// gives 8 and position 6 gives 7.
constexpr u8 kInterfaceCodes[] = {0, 1, 3, 8, 9, 10, 7};

}  // namespace

std::optional<u8> InterfaceCodeOfChoice(int position) {
    if (position < 0 || position >= static_cast<int>(sizeof kInterfaceCodes)) return std::nullopt;
    return kInterfaceCodes[position];
}

void FIComboBoxChange(FormModel& m) {
    const auto code = InterfaceCodeOfChoice(m["FIComboBox"].itemIndex);
    if (!code) return;
    AP_Flash.ucFlashIF = *code;
    AP_FwSet.ucFlashIFCode = *code;
}

void SelectTMCType_CBChange(FormModel& m, const std::string& bestTmcFile) {
    const ControlState& c = m["SelectTMCType_CB"];
    DebugLogPrint("######### - SelectTMCType_CB->ItemIndex is %d\n", c.itemIndex);
    // Changes that arrive while the form is still being set up are dropped, unless an auto-detect
    // makes them.
    if (!g_bFormReady && !AP_OtSet.IsAutoDetect) return;
    // Typed text or a profile past the list names no section.
    if (c.itemIndex < 0 || c.itemIndex >= static_cast<int>(c.items.size())) return;
    const u8 profile = static_cast<u8>(c.itemIndex);
    if (profile != 0) {
        DebugLogPrint("7AP_FwSet.bSetFeatureSettingProfile %d \n", AP_FwSet.bSetFeatureSettingProfile);
        AP_FwSet.bSetFeatureSettingProfile = profile;
        DebugLogPrint("8AP_FwSet.bSetFeatureSettingProfile %d \n", AP_FwSet.bSetFeatureSettingProfile);
    }
    const std::string& section = c.items[static_cast<size_t>(c.itemIndex)];
    DebugLogPrint("Tmp %s \n", section.c_str());
    DebugLogPrint("m_BestTMCIniFileNamee %s \n", bestTmcFile.c_str());
    const std::string note = ProfileIni(bestTmcFile).ReadString(section, "Note", "N/A");
    if (m.Has("TMCNote_String")) {
        m.SetText("TMCNote_String", note);
        m.SetCaption("TMCNote_String", note);  // the hint
    }
    DebugLogPrint("9AP_FwSet.bSetFeatureSettingProfile %d \n", AP_FwSet.bSetFeatureSettingProfile);
    AP_FwSet.bSetFeatureSettingProfile = profile;
    DebugLogPrint("10AP_FwSet.bSetFeatureSettingProfile %d \n", AP_FwSet.bSetFeatureSettingProfile);
}

// The file is asked for on each change, not once here, so a best-timing file switched later is
// picked up. Both handlers keep a reference to the model.
void AttachTimingChoice(FormModel& m, std::function<std::string()> bestTmcFile) {
    m.OnChange("FIComboBox", [&m] { FIComboBoxChange(m); });
    m.OnChange("SelectTMCType_CB", [&m, file = std::move(bestTmcFile)] {
        SelectTMCType_CBChange(m, file ? file() : std::string());
    });
}

// The length test leaves one byte for the terminating zero, so the copy into TMCFolder never cuts
// an accepted name.
bool IsTmcFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() >= sizeof AP_INIState.TMCFolder)
        return false;
    return name.find_first_of("/\\:") == std::string::npos;
}

bool TMCFolderRadioButtonClick(const std::string& name) {
    if (!IsTmcFolderName(name)) {
        DebugLogPrint("######### - TMC folder name refused: %s\n", name.c_str());
        return false;
    }
    std::snprintf(AP_INIState.TMCFolder, sizeof AP_INIState.TMCFolder, "%s", name.c_str());
    DebugLogPrint("######### - RadioButton->Caption is %s\n", name.c_str());
    DebugLogPrint("######### - AP_INIState.TMCFolder is %s\n", AP_INIState.TMCFolder);
    return true;
}
