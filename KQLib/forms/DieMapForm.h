// The die map of the settings pages as a headless form: one box per channel and CE (checked: the
// die takes part; disabled: no die there), four LUN boxes under each, the select and unselect
// buttons of a CE column, and Save. A die box changed by the operator changes the settings
// record's selection ([FlashSetting] DieReMap) at once and marks the map unsaved until Save has
// rebuilt the remap tables from it.
// User-interface thread only.
#pragma once

#include <cstring>
#include <string>

#include "KQLib/records/AP_INIState.h"

class DieMapForm {
public:
    bool dieChecked[4][8] = {};
    bool dieEnabled[4][8] = {};
    bool channelEnabled[4] = {};
    bool lunChecked[4][8][4] = {};
    bool dirty = false;  // the selection differs from the one last shown or saved

    // The die boxes from the selection and the channel enables.
    void ShowDieMapUI(const _AP_INIState& s);
    // The LUN boxes from the LUN masks (LunSetC0-3).
    void ShowLunMapUI(const _AP_INIState& s);
    // A die box set by the operator (or a CE button): left out (0xEE) with its LUN boxes cleared,
    // or taking part again with as many LUN boxes as the flash has LUNs.
    void DieChanged(_AP_INIState& s, int ch, int ce, bool checked, int flashLuns);
    // A CE column's select ("V") or unselect button: the dies that exist there.
    void SelectCE(_AP_INIState& s, int ce, bool select, int flashLuns);
    // The LUN boxes into the record's LUN masks.
    void CopyLunBoxes(_AP_INIState& s) const;
    // The selection as it stands is the saved one (the window's show, Save).
    void MarkSaved(const _AP_INIState& s);

private:
    // A die changed back to what was saved leaves the map saved.
    void UpdateDirty(const _AP_INIState& s);
    u8 saved_[32] = {};
};
