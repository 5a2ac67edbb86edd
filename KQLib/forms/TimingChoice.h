// The three timing choices of the main window: the flash interface ("Flash I/F", FIComboBox), the
// timing type of the best-timing file ("TMC Type", SelectTMCType_CB, with its note in
// TMCNote_String) and the timing folder under "TMC" ("Select TMC folder").
// User-interface thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "KQLib/records/KQTypes.h"

class FormModel;

// The interface type code of a FIComboBox position; nothing for a position past the seven items.
std::optional<u8> InterfaceCodeOfChoice(int position);

// FIComboBox's handler: the code of the chosen item into both interface-type fields.
void FIComboBoxChange(FormModel& m);
// SelectTMCType_CB's handler: acts while the window is ready or an auto-detect runs; the item's
// position becomes the feature-setting profile and its section's "Note" is shown. A position
// outside the item list changes nothing.
void SelectTMCType_CBChange(FormModel& m, const std::string& bestTmcFile);
// Hangs both handlers on the settings form; bestTmcFile gives the best-timing file in use.
void AttachTimingChoice(FormModel& m, std::function<std::string()> bestTmcFile);

// A timing-folder name the chooser may store: one plain folder name (no separators, no "." or
// "..", not empty, fits [Setting] TMCFolder).
bool IsTmcFolderName(const std::string& name);
// The chooser's radio button: the folder's name into [Setting] TMCFolder. False (nothing stored)
// for a name IsTmcFolderName refuses.
bool TMCFolderRadioButtonClick(const std::string& name);
