/*
 * Reports a station's configuration as text, and loads or saves the simulated station that can
 * take the place of real devices. RunSettingsReport leads the way: it parses the options, loads a
 * simulation if one is named, performs the start-up reading, then prints the settings, the flash
 * data and the device scan. The print helpers take many values from shared global records such as
 * AP_INIState and AP_FlashSet, so they mean something only after StartupRead has succeeded.
 * ReportFlash is more than a printer: it applies the chosen flash type first, and what it prints
 * afterwards depends on that.
 */
#include "Fenmora/StationSettingsReport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Fenmora/DeviceScanReport.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/BuiltinTables.h"
#include "KQLib/run/CommandLine.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/LibUtil.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"
#include "drivesim/Station.h"
#include "drivesim/StationTopology.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

void PrintStartupReading(const MainSettings& m) {
    const auto& s = AP_INIState;
    static const char* const kModes[] = {"MPT", "SORT", "QC", "MDI", "Updater"};
    std::printf("Settings file: %s  %s\n", m.m_sIniFile.c_str(), m.controls.CRC32Label.c_str());
    // The comparison with kToolUpdater keeps larger ToolMode values away from the kModes lookup;
    // they print as "?" beside their number.
    std::printf("  ToolMode=%u (%s)  settings %s  title \"%s\"  log folder %s\n", s.ToolMode,
                s.ToolMode <= kToolUpdater ? kModes[s.ToolMode] : "?", g_bSettingLock ? "unlocked" : "locked",
                m.m_sCustomTitle.c_str(), m.m_sLogPath.c_str());
    // The precision in %.9s caps the flash name at nine characters, however long the field's text
    // is.
    std::printf("Flash list: %s (%d vendors, %d flash types); chosen flash %.9s\n", m.m_sFlashIniFile.c_str(),
                tbl_FlashVendorNum, tbl_FlashNum, s.FlashUniName);
    std::printf("Sorting settings: %s\n", AP_Param.sSortIni);
    std::printf("Parameter file: %s%s\n", AP_Param.sParaIni,
                g_bParaFileFound ? "" : "  (the configured file is missing: Para_NULL.ini is used)");
    // What a run would refuse to start on, as START names it.
    for (const std::string& line : RefusalsStoppingStart()) std::printf("A run does not start: %s\n", line.c_str());
}

// [FlashSetting] and the flash type it chooses from the flash list that the start-up reading parsed.
void ReportFlash(MainSettings& m) {
    auto& s = AP_INIState;
    std::printf("[FlashSetting]\n");
    // Channel and bank are printed before ApplyFlashByName runs, so they show what the start-up
    // reading left in AP_FlashSet.
    std::printf("  ExtFlashFile=%s FlashUniName=%s Channel=%u Bank=%u Clock=%u\n", s.ExtFlashFile,
                s.FlashUniName, AP_FlashSet.ucChannel, AP_FlashSet.ucBankNum, s.Clock);
    std::printf("  flash list version %s\n", g_sFlashIniVer.c_str());
    // An unknown name ends the flash report here, because the geometry, the firmware file name and
    // the timing files below all belong to an applied flash type.
    if (!ApplyFlashByName(s.FlashUniName, s)) {
        std::printf("  flash %s is not in the flash list\n", s.FlashUniName);
        return;
    }
    const auto& f = AP_FlashSet;
    // A writable array rather than a pointer to a literal, since MakeFwBinFileName receives
    // nothing but this buffer to put the name in. It has room for twelve characters and the
    // terminator.
    char fwName[] = "########.bin";
    MakeFwBinFileName(fwName);
    std::printf(
        "  %s %s %s: %u blocks x %u pages x %u KB, %u LUN(s), %u plane(s), %s, config 0x%02X, SYS\\%s\n",
        s.FlashUniName, FlashVendorName(f.ucVendor), FlashCellTypeName(f.ucCellType), f.wBlocks, f.wPages,
        f.wPageSizeKB, f.ucLunNum, f.ucPlanes, FlashEccModeName(f.ucEccMode), f.ucFlashCfg, fwName);
    // The timing files of the flash type just applied: the ones a run reads.
    if (!m.ReadFlashTimingFiles()) {
        std::printf("Timing files: none for flash interface type %u\n", AP_Flash.ucFlashIF);
        return;
    }
    std::printf("Timing files: TMC/%s, initial %s, best %s\n", s.TMCFolder, m.m_sInitTmcFile.c_str(),
                m.m_sBestTmcFile.c_str());
    // Asked only once the timing files have been read; an empty text means there is no refusal to
    // report.
    const std::string timing = TimingFilesRefusal();
    if (!timing.empty()) std::printf("A run does not start: %s\n", timing.c_str());
}

}  // namespace

// The caller owns the station and has to keep it for as long as the simulated devices are needed.
// On null the reason is already on standard error, so the caller only has to choose its exit code.
std::unique_ptr<drivesim::SimulatedStation> LoadSimulatedStation(const char* simFile,
                                                                 const char* programName) {
    std::string error;
    auto sim = drivesim::SimulatedStation::Load(simFile, &error);
    if (!sim) {
        std::fprintf(stderr, "%s: %s: %s\n", programName, simFile, error.c_str());
        return sim;
    }
    // A drive without saved state is to be expected at the first start; a state file that could
    // not be used is not.
    for (const drivesim::StateNote& note : sim->StateNotes())
        std::fprintf(note.problem ? stderr : stdout, "%s: simulated station: %s\n", programName,
                     note.text.c_str());
    // Standard output may be buffered while standard error is not; flushing here gets the ordinary
    // notes out before whatever the program prints next.
    std::fflush(stdout);
    // A station that runs faster than real time: the program's waits and the drives' timing run
    // on one scaled clock for the rest of the process, so time-outs keep their meaning.
    if (const u32 scale = sim->station().ClockScale(); scale > 1) {
        // Static because SetClock is given its address and the clock stays in use after this
        // function returns; a local object would leave a dangling pointer. With a scale of 1 this
        // block is skipped and the current clock stays.
        static platform::ScaledClock scaled(scale);
        platform::SetClock(&scaled);
    }
    return sim;
}

// A failed save ends in the message alone; no result goes back to the caller.
void SaveSimulatedStation(drivesim::SimulatedStation& sim, const char* programName) {
    std::string error;
    if (!sim.SaveState(&error))
        std::fprintf(stderr, "%s: simulated station: %s\n", programName, error.c_str());
}

// Returns 0 after a full report, 1 when the settings files are incomplete and 2 when the simulated
// station does not load. When option parsing yields no options, the code it left in exitCode is
// returned.
int RunSettingsReport(int argc, char** argv, const char* programName) {
    int exitCode = 0;
    const auto options = ParseProgramOptions(argc, argv, programName, &exitCode);
    if (!options) return exitCode;
    const std::filesystem::path folder = platform::ProgramFolder();
    std::printf("%s: station %s\n", programName, folder.string().c_str());

    // The simulated station stands in for the machine's devices while it lives.
    std::unique_ptr<drivesim::SimulatedStation> sim;
    // Without a simulation file sim stays null, which is also what selects the wording of the
    // "Devices:" line near the end.
    if (options->simFile) {
        sim = LoadSimulatedStation(options->simFile, programName);
        if (!sim) return 2;
        std::printf("Simulated station %s: %d port(s)\n", options->simFile, sim->station().PortCount());
    }

    // The start-up reading of the main window; without a window its messages go to standard error.
    MainFormHooks noWindow;
    // Declared before settings and therefore destroyed after it, so the hooks outlive the object
    // built on them.
    MainSettings settings(noWindow);
    // Has to come before the printing below, which reads the records directly and does not check
    // whether they were filled.
    if (!settings.StartupRead()) {
        std::printf(
            "The station's settings files are incomplete (see the message above): the program ends.\n");
        return 1;
    }
    PrintStartupReading(settings);

    const auto& s = AP_INIState;
    std::printf("[RDSetting]\n");
    std::printf("  DBG=%u DumpDebugFile=%u DumpPftFile=%u\n", AP_OtSet.DBG, AP_DevSet.DumpDebugFile,
                AP_DevSet.DumpPftFile);
    // Port 0 stands for all ports in this line; the other entries of PortCmdTimeOut are not looked
    // at.
    std::printf("  SCSICMDTOValue=%u s (every port)\n", s.PortCmdTimeOut[0]);
    std::printf("  En_RDUI=%u En_EngineeringUI=%u ModifyGDPBin=%u En_CodeCompare=%u\n", s.En_RDUI,
                s.En_EngineeringUI, AP_OtSet.ModifyGDPBin, s.En_CodeCompare);
    std::printf("  FunBitMap=0x%02X MptFunBitMap=0x%04X MptCusFunBitMap=0x%04X DisableMptLog=0x%04X\n",
                s.FunBitMap, s.MptFunBitMap, s.wMptCusFunBitMap, s.DisableMptLog);
    std::printf(
        "  delaySec=%u ms ScanUSBdelaySec=%u delayDieCondition=%u EraseDelaySec=%u ms ChangeFWDelay=%u ms\n",
        s.delaySec, s.ScanUSBdelaySec, s.delayDieCondition, s.EraseDelaySec, s.ChangeFWDelay);
    std::printf("  LDR_PatchDrv0=0x%08X LDR_PatchDrv1=0x%08X SKIP_CB=0x%08X\n", s.LDR_PatchDrv0,
                s.LDR_PatchDrv1, s.SKIP_CB);
    std::printf("  DieMapLocation:");
    // One bracketed group per channel, eight banks each, with a comma before every entry but the
    // first: a row starting 0, 1, 0xFF prints as CH0[00,01,FF and so on.
    for (int c = 0; c < 4; ++c) {
        std::printf(" CH%d[", c);
        for (int b = 0; b < 8; ++b) std::printf("%s%02X", b ? "," : "", s.DieMapLocation[c][b]);
        std::printf("]");
    }
    std::printf("\n");
    ReportFlash(settings);

    if (sim)
        std::printf("Devices: the simulated station\n");
    else
        std::printf("Devices: this machine's (discovery and IDENTIFY only, nothing is written)\n");
    // The scan runs while sim is still in scope, so a simulated station is still there to answer
    // it.
    PrintDeviceScan();
    return 0;
}
