// The start-up reading and the settings commands of the main window: ReadINI brings every settings
// file of the station in, in a fixed order, and the load, save and parameter-file commands reload
// or save them. The window owns one of these and fills the hooks; user-interface thread only.
#pragma once

#include <string>

#include "KQLib/records/KQTypes.h"
#include "KQLib/settings/MainFormHooks.h"

// Process-wide flags.
extern u8 g_bParaFileFound;  // the parameter file that ExtParaFile names was found at the last read
extern u8 g_bSettingLock;    // nonzero while the settings are unlocked; 1 when the program starts
extern u8 g_bFormReady;      // the main window copies its controls into the records only while set

// Index of the first entry of table equal to key; -1 when there is none, which a list shows as
// no choice (index 0 would be a choice: a plane count of 8 would show, and save, as 1).
int fn_SearchTable(const i32* table, int count, i32 key);

// Marks in AP_INIState.bFwBankUsed and bFwChannelUsed the bank and channel numbers that the
// firmware's bank and channel order (FwBankSet, FwChannelSet) uses for the flash's bank and
// channel counts.
void MarkFwBanksAndChannels();

// The texts the settings commands put into the main window's controls.
struct MainSettingsControls {
    std::string INIFileLabeledEdit;  // file-name part of the settings file
    std::string INIFileHint;         // its full path
    bool INIFileShowHint = false;
    std::string CRC32Label;
    std::string ParaINIFileLabeledEdit;
    std::string ParaINIFileLEdit;
    int ToolType_RG = 0;
    int PlaneComboBox = 0;
};

class MainSettings {
public:
    explicit MainSettings(MainFormHooks& hooks) : hooks_(hooks) {}

    // What the main window does when it is built: zeroes the settings record and reads the
    // settings file beside the program. 0 means the program must end (the message was shown).
    int StartupRead();

    // Reads the settings file at path, then the flash list, "DAT/mem.ini", the parameter file
    // and checks the timing files. 1 when every required file was found; otherwise 0, after a
    // message box titled "Error", with what was read up to there left in place.
    int ReadINI(const std::string& path);
    // Reloads the settings text that the caller placed in the settings work text (a settings
    // page read back from a drive) as the settings file beside the program. When that file cannot
    // be written, says so and reads nothing.
    void K1K2K3_LoadINI();
    void LoadINIClick();
    void LoadPara_BtnClick();
    void SaveINIClick();
    // The DRAM type choice: while the window is ready, stores the chosen item in [DeviceSetting]
    // DramProfile and reads that profile from the DRAM-profile file, if one is set.
    void DramTypeComboBoxChange(int itemIndex);

    std::string m_sIniFile;
    std::string m_sLogPath;
    std::string m_sCustomTitle;
    std::string m_sFlashIniFile;
    std::string m_sInitTmcFile;
    std::string m_sBestTmcFile;
    // The timing part of a flash choice: the interface selectors and the two timing files by the
    // applied flash's interface type, then both files read into the timing blocks. An interface
    // type without timing files (2) empties both paths, so that no earlier flash's timing is read
    // as this one's, and gives false.
    bool ReadFlashTimingFiles();
    MainSettingsControls controls;
    std::string openDialogInitialDir;  // OpenDialog1 is shared by Load INI and Load Para
    std::string saveDialogInitialDir;

private:
    // The two timing-file paths by the interface type of AP_Flash; false (both emptied) for a type
    // without timing files.
    bool ChooseTimingFiles();
    MainFormHooks& hooks_;
};
