// The key tables of the settings sections, in the order their readers read them. The readers
// and writers walk them; they are exposed so that the records can be listed key by key.
// Comma-list keys (hex maps, die lists) are read apart and are not in the tables.
#pragma once

#include <vector>

#include "KQLib/settings/IniKeys.h"

// How many items the settings controls offer for keys whose value is an item's position: the
// readers hold the keys to them.
inline constexpr int kCapacityChoices = 17;  // [DeviceSetting] CapacityIndex: " Auto", " 60GB" ... " 2048GB"
inline constexpr int kDramTypeChoices = 25;  // [DeviceSetting] DramProfile: "Non", then the DRAM types

// The [DeviceSetting] keys a drive's serial number or WWN is made from (the date code is stamped
// at every show). One without a line in the file holds its built-in value, which nobody wrote: a
// save does not write it as if someone had, and no run numbers a drive from it.
inline constexpr const char* kDeviceNumberKeys[] = {"SerialString", "SerialNum", "EndSerialNum", "OUI",
                                                    "UID"};

std::vector<IniKeyDef> SettingSectionKeys();
std::vector<IniKeyDef> TestItemsSectionKeys();
std::vector<IniKeyDef> DeviceSettingSectionKeys();
std::vector<IniKeyDef> CheckItemsSectionKeys();
std::vector<IniKeyDef> FwSettingSectionKeys();
std::vector<IniKeyDef> RDTSectionKeys();
// The keys of the tables that [FlashSetting] and [RDSetting] read in parts, in reading order (the
// maps and lists read apart are not among them).
std::vector<IniKeyDef> FlashSettingSectionKeys();
std::vector<IniKeyDef> RDSettingSectionKeys();
