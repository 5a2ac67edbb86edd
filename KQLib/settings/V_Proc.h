// The settings-file driver: reads "VARODE.ini" into the process-wide records through the section
// readers and writes the records back through the section writers. User-interface thread only.
#pragma once

#include <string>

#include "KQLib/records/KQTypes.h"

// Reads the settings file at path (as given) into every record.
void ReadMPTIni(const std::string& path);
// Sets every written section's keys in the settings text and saves it to path. True when the
// file was written whole; on failure the old file is unchanged and the failure is logged. A text
// read only in part (SettingIniTextCut) is saved nowhere, neither over its file nor under another
// name. A section the file lacks is not added (IniSetString): its keys keep no line.
[[nodiscard]] bool WriteMPTIni(const std::string& path);
// Why the save the program makes on its own when it closes leaves the settings file as it stands,
// byte for byte; empty when it saves. While START stands refused on what the reads found (a value,
// a section missing, empty or misnamed, a line no key reads), the file is what the engineer must
// correct: a save would write over it what the tool put in place of the lines it did not read (a
// stamp, defaults, figures worked out from them), and over a correction made meanwhile in an editor.
// The window saves still when a value was entered on its pages since the file was last read or
// saved (SettingsReadsAndSaves), so that what the operator typed is kept: that save leaves the
// refused lines, and what is worked out from them, as they stand.
std::string SettingsLeftAtClose();
// How many times the settings file was read (ReadMPTIni) or saved whole (WriteMPTIni).
unsigned SettingsReadsAndSaves();
// Saves the settings to path; a relative path is taken under the program folder.
[[nodiscard]] bool fn_SaveSettingINI(const std::string& path);
// Writes the prepared work text (a settings page read back from a drive) to path unchanged.
[[nodiscard]] bool fn_SaveBufReadSettingINI(const std::string& path);
// The path rule of the two saves: absolute paths stand, others go under the program folder.
std::string SettingsSavePath(const std::string& path);

// Section readers, in the order ReadMPTIni runs them; each reads the settings text, whatever the
// settings file is called.
void ReadSettingSection();
void ReadTestItemsSection();
void ReadDeviceSettingSection();
void ReadFlashSettingSection();
void ReadFwSettingSection();
void ReadRDTSection();
void ReadCheckItemsSection();
void ReadRDSettingSection();

// Section writers, in the order WriteMPTIni runs them ([RDSetting] is never written).
void WriteSettingSection();
void WriteTestItemsSection();
void WriteDeviceSettingSection();
void WriteFlashSettingSection();
void WriteFwSettingSection();
void WriteRDTSection();
void WriteCheckItemsSection();

struct _AP_INIState;
struct _AP_FlashSet;
struct _AP_Flash;

// Turns flash-list record index (tbl_Flash) and the settings into the flash-type records
// AP_FlashSet, AP_Flash and AP_FwFunc, with the flash fields of AP_FwSet, the identity of
// AP_DevSet and the normalised serial number and UID. An index outside the table, or a record
// whose name FlashUniName cannot hold, changes nothing.
void VP_GetGlobalParameter(u16 index, _AP_INIState& state);
// Derives the geometry of flash from the flash type.
void VP_SetFlashGeometry(const _AP_FlashSet& type, _AP_Flash& flash);
// Applies the flash-list record named name (exactly); false, changing nothing, when the list
// has no such record. A flash list loaded anew keeps the chosen flash this way, by its name.
bool ApplyFlashByName(const char* name, _AP_INIState& state);

// Timing files. Each reader loads its file into the timing text; 0 when the name is empty, the
// file cannot be read, the section is missing (after a message; defaults are filled in) or the
// clock gives no period. The readers take the geometry, ucFlashIF, [FlashSetting] Clock and the
// feature-setting profile as they find them.
u8 ReadInitTMCIni(const std::string& file);  // fills AP_FwSet.InitTMC
u8 ReadBestTMCIni(const std::string& file);  // fills AP_FwSet.BestTMC
// Why the timing last read leaves a run without it (a timing file not read, or without the section
// of the flash's interface and clock), as START names it; empty when the timing was read.
std::string TimingFilesRefusal();
void ForgetTimingFilesRefusal();
// Places the timing-type code for the flash's chip enables per channel in code (at least 10
// bytes); code is left as it was when the profile lists fewer codes.
u8 ReadBestTMCProfileIni(const std::string& file, char* code);

// Which timing files serve a flash interface type, and the interface selectors the flash choice
// sets with them; change is false for the type that keeps both as they were.
struct TmcFileChoice {
    bool change;
    u8 initInterface;
    u8 bestInterface;
    const char* initFile;
    const char* bestFile;
};
TmcFileChoice TmcChoiceForFlashIF(u8 ucFlashIF);

// DRAM-profile file: the DRAM fields of AP_INIState from section DRAM_PROFILE_nnn chosen by
// [DeviceSetting] DramProfile. 0 when the path is empty (nothing changes) or the file cannot be
// read (the fields take their defaults).
u8 ReadDramProfileIni(const std::string& path);
// Sorting settings file: the read-retry table of the chosen flash into AP_RDT_Param.RetryTable and
// its entry count into TLCShiftReadCnt. 1 when a table was read or none is wanted (Retrytype 0).
u8 ReadSORTIni(const std::string& path);

// Parameter file: section PARA_<LunNumCount> into the [FwSetting] figures it overrides, with the
// capacities derived by cell type. 0 when the path is empty (nothing changes) or the file cannot
// be read (every key then takes its default); a missing section is reported (unless
// sectionMissingSaid is false: START names it) and defaults used.
u8 ReadParaIni(const std::string& path, bool sectionMissingSaid = true);
// The parameter file's section for a LUN count ("PARA_8").
std::string ParaSectionName(u8 lunCount);
// Why a run with that LUN count cannot take the parameter file's section: missing, or empty (named
// with its header's line); empty when it can. The one test of the section that ReadParaIni, START
// and the capacity setting make.
std::string ParaSectionRefusal(u8 lunCount);
