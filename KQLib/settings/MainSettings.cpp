#include "KQLib/settings/MainSettings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/settings/AccessFile.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/LibUtil.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/StationCounters.h"
#include "KQLib/settings/V_Proc.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

u8 g_bParaFileFound = 0;
u8 g_bSettingLock = 1;
u8 g_bFormReady = 0;

int fn_SearchTable(const i32* table, int count, i32 key) {
    for (int i = 0; i < count; ++i)
        if (table[i] == key) return i;
    return -1;
}

namespace {

namespace fs = std::filesystem;

constexpr const char* kTimingFiles[] = {"TMC_L2T2.ini", "TMC_LGC.ini", "TMC_ONFI3.ini", "TMC_ONFI4.ini",
                                        "TMC_TGL2.ini"};

// A name from the settings joined under the program folder: "\" is a separator, case is ignored,
// and a name that would leave the folder ("..") gives an empty path, which exists nowhere.
std::string UnderProgramFolder(const std::string& relative) {
    return platform::JoinUnder(platform::ProgramFolder(), relative).string();
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Copies text into a path field; a text that does not fit leaves the field empty (a cut path
// would name another file) and is logged.
template <size_t N>
void SetPathField(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    if (text.size() >= N) {
        DebugLogPrint("Path too long for its field (%zu characters): %s\n", text.size(), text.c_str());
        return;
    }
    std::memcpy(field, text.data(), text.size());
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void MarkFwBanksAndChannels() {
    auto& s = AP_INIState;
    std::memset(s.bFwBankUsed, 0, sizeof s.bFwBankUsed);
    std::memset(s.bFwChannelUsed, 0, sizeof s.bFwChannelUsed);
    // Counts and entries beyond the tables are settings errors; they mark nothing.
    const int banks = std::min<int>(AP_FlashSet.ucBankNum, 8);
    const int channels = std::min<int>(AP_FlashSet.ucChannel, 4);
    for (int i = 0; i < banks; ++i)
        if (s.FwBankSet[i] < 8) s.bFwBankUsed[s.FwBankSet[i]] = 1;
    for (int i = 0; i < channels; ++i)
        if (s.FwChannelSet[i] < 4) s.bFwChannelUsed[s.FwChannelSet[i]] = 1;
}

int MainSettings::StartupRead() {
    AP_INIState = {};
    m_sIniFile = UnderProgramFolder("VARODE.ini");
    return ReadINI(m_sIniFile);
}

int MainSettings::ReadINI(const std::string& path) {
    auto& s = AP_INIState;
    DebugLogPrint("Read INI================================================= \n");
    controls.INIFileLabeledEdit = FileNamePart(path);
    controls.INIFileHint = path;
    controls.INIFileShowHint = true;

    if (FileExists(path)) {
        controls.CRC32Label = StrFormat("CRC32: %X", GetFileCRC32(path.c_str()));
    } else {
        ShowErrorBox(
            StrFormat("The %s file cann't be found, and the application will create the default file!\n",
                      path.c_str()));
        controls.CRC32Label.clear();
    }

    ReadMPTIni(path);
    MarkFwBanksAndChannels();
    // A refused lock version is no permission to open the settings: the station starts locked.
    if (IniFieldHoldsRefusedValue(&s.MPVersion)) s.MPVersion = 1;
    ApplyAccessRights(AccessFile(StationAccessFile()).rights(), s);
    if (g_bSettingLock) g_bSettingLock = s.MPVersion == 0 ? 1 : 0;
    if (CurrentProgramVariant() == ProgramVariant::Rewrite) hooks_.LockButtonClick();

    {
        // As the settings engine reads every other key of the file: the value as written.
        const ProfileIni ini(path);
        const std::string logPath = ini.ReadValueAsWritten("Setting", "LogPath", "log");
        m_sLogPath = logPath == "log" ? (platform::ProgramFolder() / "log").string() + "/" : logPath;
        m_sCustomTitle = ini.ReadValueAsWritten("Setting", "CustomTitle", "N/A");
    }

    m_sFlashIniFile = UnderProgramFolder(s.ExtFlashFile);
    if (!FileExists(m_sFlashIniFile)) {
        ShowErrorBox(StrFormat("Please make sure the flash file %s exist!\n", s.ExtFlashFile));
        return 0;
    }
    if (std::string why;
        !fn_ParseFlashIni(m_sFlashIniFile.c_str(), &tbl_FlashVendorNum, &tbl_FlashNum, &why)) {
        ShowErrorBox(StrFormat("Please make sure the flash file %s format correct!\n", s.ExtFlashFile) +
                     (why.empty() ? std::string() : why + "\n"));
        return 0;
    }

    const std::string sortIni = UnderProgramFolder("DAT/mem.ini");
    if (!FileExists(sortIni)) {
        ShowErrorBox("Please make sure the SORT mem.ini file exist!\n");
        return 0;
    }
    SetPathField(AP_Param.sSortIni, sortIni);
    LoadMemIniText(sortIni);

    DebugLogPrint("ParaFile = %s \n", s.ExtParaFile);
    std::string paraIni = UnderProgramFolder(std::string("PARA/") + s.ExtParaFile);
    if (FileExists(paraIni)) {
        g_bParaFileFound = 1;
        controls.ParaINIFileLabeledEdit = controls.ParaINIFileLEdit = s.ExtParaFile;
    } else {
        // Warn again at every read that falls back, not only until the named file was found once.
        g_bParaFileFound = 0;
        paraIni = UnderProgramFolder("PARA/Para_NULL.ini");
        if (!FileExists(paraIni)) {
            ShowErrorBox(StrFormat("Please make sure the file %s exist!\n", s.ExtParaFile));
            return 0;
        }
        controls.ParaINIFileLabeledEdit = controls.ParaINIFileLEdit = "Para_NULL.ini";
    }
    SetPathField(AP_Param.sParaIni, paraIni);
    // Read whole at start, by the rules of every key: its refused values are named and stop START
    // from the first run on (a missing section is named by START). Its figures are applied where
    // they always were, once a flash type is chosen (the flash choice reads the file again): with
    // no geometry yet, what it would work out from them is no value.
    {
        const _AP_INIState state = AP_INIState;
        const _AP_FlashSet flash = AP_FlashSet;
        ReadParaIni(paraIni, false);
        AP_INIState = state;
        AP_FlashSet = flash;
    }

    DebugLogPrint("######### - TMC folder is %s\n", s.TMCFolder);
    const std::string tmcFolder = std::string("TMC/") + s.TMCFolder + "/";
    for (const char* name : kTimingFiles) {
        if (!FileExists(UnderProgramFolder(tmcFolder + name))) {
            ShowErrorBox(StrFormat("Please make sure the file \"TMC\\%s\\%s\" exist!\n", s.TMCFolder, name));
            return 0;
        }
    }
    ChooseTimingFiles();

    DebugLogPrint("11111111\n");
    controls.ToolType_RG = s.ToolMode;
    platform::clock().SleepMs(200);
    hooks_.ToolType_RGClick();
    if (s.EnSNBarCode) hooks_.TurnCapsLockOff();
    DebugLogPrint("Read INI=================================================End \n");
    return 1;
}

bool MainSettings::ChooseTimingFiles() {
    const TmcFileChoice tmc = TmcChoiceForFlashIF(AP_Flash.ucFlashIF);
    if (!tmc.change) {
        DebugLogPrint("Flash interface type %d has no timing files\n", AP_Flash.ucFlashIF);
        m_sInitTmcFile.clear();
        m_sBestTmcFile.clear();
        return false;
    }
    const std::string tmcFolder = std::string("TMC/") + AP_INIState.TMCFolder + "/";
    m_sInitTmcFile = UnderProgramFolder(tmcFolder + tmc.initFile);
    m_sBestTmcFile = UnderProgramFolder(tmcFolder + tmc.bestFile);
    return true;
}

bool MainSettings::ReadFlashTimingFiles() {
    if (!ChooseTimingFiles()) return false;
    const TmcFileChoice tmc = TmcChoiceForFlashIF(AP_Flash.ucFlashIF);
    AP_INIState.InitTMCInterface = tmc.initInterface;
    AP_INIState.BestTMCInterface = tmc.bestInterface;
    ReadInitTMCIni(m_sInitTmcFile);
    ReadBestTMCIni(m_sBestTmcFile);
    return true;
}

void MainSettings::K1K2K3_LoadINI() {
    g_bFormReady = 0;
    m_sIniFile = UnderProgramFolder("VARODE.ini");
    if (!fn_SaveBufReadSettingINI(m_sIniFile)) {
        // Reading the file again would show the old settings as if they were the drive's.
        ShowErrorBox(
            StrFormat("The settings read from the drive could not be saved to %s!\n", m_sIniFile.c_str()));
        g_bFormReady = 1;
        return;
    }
    if (ReadINI(m_sIniFile)) {
        hooks_.LockButtonClick();
        hooks_.FunCheckListBoxClickCheck();
        hooks_.LoadINIToTreeView(m_sIniFile);
        hooks_.FormShow();
    } else {
        ShowMessage("Not found VARODE.ini !");
    }
    g_bFormReady = 1;
}

void MainSettings::LoadINIClick() {
    if (openDialogInitialDir.empty()) openDialogInitialDir = platform::ProgramFolder().string();
    FileDialogSetup setup;
    setup.initialDir = openDialogInitialDir;
    const std::optional<std::string> chosen = hooks_.OpenDialog1(setup);
    if (!chosen) return;
    if (Upper(FileNamePart(*chosen)) == Upper(FileNamePart(AP_INIState.ExtFlashFile))) {
        ShowMessage(
            "The file is a setting file for flash, please choose a correct setting file for MP tool!");
        return;
    }
    m_sIniFile = *chosen;
    g_bFormReady = 0;
    ReadINI(*chosen);  // a load that stops at a missing file keeps what it read up to there
    const std::string countersNote = KeepStationCountersAfterLoad(*chosen);
    hooks_.LockButtonClick();
    hooks_.FunCheckListBoxClickCheck();
    hooks_.LoadINIToTreeView(*chosen);
    hooks_.FormShow();
    g_bFormReady = 1;
    if (!countersNote.empty()) ShowMessage(countersNote);
}

void MainSettings::LoadPara_BtnClick() {
    const std::string folder = UnderProgramFolder("PARA");
    openDialogInitialDir = folder;
    FileDialogSetup setup;
    setup.initialDir = folder;
    const std::optional<std::string> chosen = hooks_.OpenDialog1(setup);
    if (!chosen) return;
    DebugLogPrint("ParaIniFileRoot = %s \n ", folder.c_str());
    DebugLogPrint("ParaIniFileName = %s \n ", chosen->c_str());

    // The stored name is the path below the parameter folder, with "\" between its parts as the
    // settings file keeps it. A file from elsewhere would be stored as a name that the next start
    // cannot find, so it is refused.
    const fs::path rel =
        fs::path(*chosen).lexically_normal().lexically_relative(fs::path(folder).lexically_normal());
    const std::string relText = rel.generic_string();
    if (rel.empty() || relText == "." || relText.rfind("..", 0) == 0 || rel.is_absolute()) {
        ShowMessage(StrFormat("Please choose a parameter file in the folder %s!\n", folder.c_str()));
        return;
    }
    std::string stored = relText;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    if (stored.size() >= sizeof AP_INIState.ExtParaFile) {
        ShowMessage(StrFormat("The parameter file name %s is too long!\n", stored.c_str()));
        return;
    }
    DebugLogPrint("ParaIniFileName = %s \n ", stored.c_str());

    SetPathField(AP_Param.sParaIni, *chosen);
    controls.ParaINIFileLabeledEdit = controls.ParaINIFileLEdit = stored;
    SetPathField(AP_INIState.ExtParaFile, stored);
    DebugLogPrint("AP_INIState.ExtParaFile = %s \n ", AP_INIState.ExtParaFile);
    ReadParaIni(AP_Param.sParaIni);

    static constexpr i32 kPlaneCounts[] = {1, 2, 3, 4};
    controls.PlaneComboBox = fn_SearchTable(kPlaneCounts, 4, AP_FlashSet.ucPlanes);
    hooks_.UpdateStruct2UI();
    hooks_.ChangeGlobalParameter();
    if (CurrentProgramVariant() == ProgramVariant::Fenmora) {
        hooks_.BinFileChkClick();
        hooks_.RestoreDefaultRatioButtonClick();
    }
}

void MainSettings::SaveINIClick() {
    // What the operator sees is what is saved: a control that does not parse refuses the save.
    if (!hooks_.UpdateUI2Struct()) return;
    if (saveDialogInitialDir.empty()) saveDialogInitialDir = platform::ProgramFolder().string();
    FileDialogSetup setup;
    setup.initialDir = saveDialogInitialDir;
    const std::optional<std::string> chosen = hooks_.SaveDialog1(setup);
    if (!chosen) return;
    // A file that was not written is not the settings file in use: every later save (and a
    // START's counters) would go on failing there.
    if (!fn_SaveSettingINI(*chosen)) {
        ShowErrorBox(StrFormat("The settings could not be saved to %s!\n", chosen->c_str()));
        return;
    }
    m_sIniFile = *chosen;
}

void MainSettings::DramTypeComboBoxChange(int itemIndex) {
    if (!g_bFormReady) return;
    AP_INIState.DramProfile = static_cast<u8>(itemIndex);
    ReadDramProfileIni(AP_Param.sDramProfileIni);
}
