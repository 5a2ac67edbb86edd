// The process-wide records of the settings layer, cleared together.
#pragma once

// Zeroes every record the settings files fill (AP_INIState, AP_DevSet, AP_OtSet, AP_Param, AP_FlashSet,
// AP_Flash, AP_FwFunc, AP_FwSet, AP_RDT_Param), as they are before a settings file is read.
void ClearSettingsRecords();
