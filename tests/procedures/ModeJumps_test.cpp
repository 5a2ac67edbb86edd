// Mode checks and the jumps to the system and sorting firmware, through the simulated drive in
// virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KQLib/access/V_AccessMode.h"
#include "KQLib/forms/DeviceInfo.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/run/PortPanelRender.h"
#include "KQLib/transport/DeviceAccess.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"

using drivesim::BootImage;
using drivesim::ControllerMode;

namespace {

constexpr u8 kModeJumpsPort = 3;
constexpr const char* kModelNum = "Zarvo 2203 SSD";

class ModeJumps : public testsupport::ControllerDriveTest {
protected:
    ModeJumps() : ControllerDriveTest(kModeJumpsPort, 10) {}

    std::shared_ptr<drivesim::SimDrive> AttachWithModel(ControllerMode mode, const std::string& model,
                                                        bool usb = false) {
        drivesim::DriveConfig config;
        config.mode = mode;
        config.model = model;
        drive_ = usb ? AddUsb(kModeJumpsPort, config) : AddSata(kModeJumpsPort, config);
        simPort_ = &Sim(kModeJumpsPort);
        std::snprintf(AP_INIState.ModelNum, sizeof AP_INIState.ModelNum, "%s", kModelNum);
        AP_INIState.delaySec = 5000;
        return drive_;
    }
    // IDENTIFY is refused from now on (the drive is still booting).
    void IdentifyRefused() { Ctl().readyAtMs = clock_.NowMs() + 1000000000; }
};

// The four checks read the model text the drive reports; only its start counts.
TEST_F(ModeJumps, ModeChecksReadTheModelText) {
    struct Case {
        const char* model;
        u8 loader, gdp, rdt, system;
    } cases[] = {
        {"Generi Loader SATA Device", 1, 0, 0, 0},
        {"Generi Loader SATA Device V1.2", 1, 0, 0, 0},
        {"Generic Loader SATA Device", 0, 0, 0, 1},  // seventh character a 'c', not a blank
        {"Security_Loader_SATA_Device", 1, 0, 0, 0},
        {"Zarvonik GDP", 0, 1, 0, 0},
        {"Zarvonik GDP 0.9", 0, 1, 0, 0},
        {"Zarvonik RDT", 0, 0, 1, 0},
        {"Zarvo 2203 SSD", 0, 0, 0, 1},
        {"", 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        AttachWithModel(ControllerMode::SystemFirmware, c.model);
        EXPECT_EQ(VP_IsLoaderMode(kModeJumpsPort), c.loader);
        EXPECT_EQ(VP_IsGDPMode(kModeJumpsPort), c.gdp);
        EXPECT_EQ(IsRDTMode(kModeJumpsPort), c.rdt);
        testsupport::LogCapture log;
        EXPECT_EQ(VP_IsSystemMode(kModeJumpsPort), c.system);
        EXPECT_TRUE(log.contains(
            "######### - VP_IsSystemMode Port(4) - bSystemMode = " + std::to_string(c.system) + "\n"));
    }
    AttachWithModel(ControllerMode::SystemFirmware, kModelNum);
    IdentifyRefused();
    for (auto check : {VP_IsLoaderMode, VP_IsGDPMode, IsRDTMode, VP_IsSystemMode})
        EXPECT_EQ(check(kModeJumpsPort), 2);
}

// Every bridge family, every program a drive arrives in: the checks and the jumps judge by what
// the drive answers. Behind ZB10 (the USB command path, no IDENTIFY) the drive is asked what it
// runs; behind the other families and on a SATA port IDENTIFY tells it.
TEST_F(ModeJumps, EveryBridgeFamilyAsksTheDriveWhatItRuns) {
    const char* const families[] = {"SATA", "ZB01", "ZB14", "ZB13", "ZB10"};
    const ControllerMode arrivals[] = {ControllerMode::SystemFirmware, ControllerMode::Diagnostic,
                                       ControllerMode::Rdt, ControllerMode::Loader};
    // What event 0 boots: the system firmware, or the sorting firmware a SORT run left.
    const BootImage boots[] = {BootImage::SystemFirmware, BootImage::Rdt};
    for (const char* family : families)
        for (ControllerMode arrival : arrivals)
            for (BootImage boot : boots) {
                const bool inSystem = arrival == ControllerMode::SystemFirmware;
                if (inSystem && boot == BootImage::Rdt) continue;  // the sorting firmware does not say so
                SCOPED_TRACE(std::string(family) + " arrives in mode " + std::to_string(int(arrival)) +
                             (boot == BootImage::Rdt ? ", sorting firmware stored" : ""));
                const bool sata = std::string(family) == "SATA";
                drivesim::DriveConfig config;
                config.mode = arrival;
                config.model = kModelNum;
                drivesim::BridgeConfig bridge;
                if (!sata) bridge.chipToken = family;
                drive_ = sata ? AddSata(kModeJumpsPort, config) : AddUsb(kModeJumpsPort, config, bridge);
                simPort_ = &Sim(kModeJumpsPort);
                AP_INIState.delaySec = 5000;
                if (!sata) {  // the path as the device scan picks it
                    AP_Instance[kModeJumpsPort].bUsbBridge = 1;
                    AP_Instance[kModeJumpsPort].bUsbBridge =
                        KQ_IsSataPathChip(KQ_GetChipID(kModeJumpsPort)) ? 0 : 1;
                }
                EXPECT_EQ(AP_Instance[kModeJumpsPort].bUsbBridge, std::string(family) == "ZB10" ? 1 : 0);
                Ctl().boot = boot;
                testsupport::LogCapture log;
                EXPECT_EQ(VP_IsSystemMode(kModeJumpsPort), inSystem ? 1 : 0);
                EXPECT_EQ(VP_IsGDPMode(kModeJumpsPort), arrival == ControllerMode::Diagnostic ? 1 : 0);
                EXPECT_EQ(IsRDTMode(kModeJumpsPort), arrival == ControllerMode::Rdt ? 1 : 0);
                EXPECT_EQ(VP_IsLoaderMode(kModeJumpsPort), arrival == ControllerMode::Loader ? 1 : 0);
                EXPECT_EQ(drive_->Mode(), arrival) << "the checks move nothing";

                // The jump to the system firmware passes only once the drive answers as it.
                u8 identify[512] = {};
                const bool systemBoots = boot == BootImage::SystemFirmware;
                EXPECT_EQ(VP_JumpToSystem(kModeJumpsPort, identify), systemBoots ? 1 : 0);
                EXPECT_EQ(Ctl().jumps, inSystem ? 0u : 1u);
                EXPECT_EQ(drive_->Mode(), systemBoots ? ControllerMode::SystemFirmware : ControllerMode::Rdt);
                if (systemBoots && !inSystem) {
                    char model[kModelTextSize];
                    IdentifyModelText(identify, model);
                    EXPECT_EQ(std::string(model).substr(0, std::strlen(kModelNum)), kModelNum);
                }
                if (std::string(family) == "ZB10") {
                    EXPECT_TRUE(log.contains("######### - USB Command Path!\n"));
                }

                // The jump to the sorting firmware passes only once the sorting program answers.
                const u32 jumps = Ctl().jumps;
                EXPECT_EQ(JumpToSorting(kModeJumpsPort, identify), boot == BootImage::Rdt ? 1 : 0);
                EXPECT_EQ(Ctl().jumps - jumps, systemBoots ? 1u : 0u);
            }
}

// Bridge family x the program the drive is in (unknown: the drive refuses IDENTIFY, or behind ZB10
// the bridge refuses INQUIRY) x every reader of the mode: the one question, the four checks, the
// idle row and the device-information dialog. A mode the tool could not read is unknown in each:
// no check answers yes or no, no mode is shown, the dialog names the reason and reads nothing.
TEST_F(ModeJumps, EveryReaderOfTheModeKnowsOnlyWhatTheDriveSaid) {
    const char* const families[] = {"SATA", "ZB01", "ZB14", "ZB13", "ZB10"};
    struct Program {
        const char* name;
        ControllerMode mode;
        bool refuses;
        DriveProgram program;
        IdleDriveMode idle;
    };
    const Program programs[] = {
        {"system", ControllerMode::SystemFirmware, false, DriveProgram::System, IdleDriveMode::Firmware},
        {"loader", ControllerMode::Loader, false, DriveProgram::Loader, IdleDriveMode::Loader},
        {"diagnostic", ControllerMode::Diagnostic, false, DriveProgram::Diagnostic, IdleDriveMode::Gdp},
        {"sorting", ControllerMode::Rdt, false, DriveProgram::Sorting, IdleDriveMode::Sorting},
        {"unknown (system firmware)", ControllerMode::SystemFirmware, true, DriveProgram::Unknown,
         IdleDriveMode::Unknown},
        {"unknown (diagnostic)", ControllerMode::Diagnostic, true, DriveProgram::Unknown,
         IdleDriveMode::Unknown},
    };
    for (const char* family : families)
        for (const Program& p : programs) {
            SCOPED_TRACE(std::string(family) + ", " + p.name);
            const bool sata = std::string(family) == "SATA", usbPath = std::string(family) == "ZB10";
            drivesim::DriveConfig config;
            config.mode = p.mode;
            config.model = kModelNum;
            drivesim::BridgeConfig bridge;
            if (!sata) bridge.chipToken = family;
            drive_ = sata ? AddSata(kModeJumpsPort, config) : AddUsb(kModeJumpsPort, config, bridge);
            simPort_ = &Sim(kModeJumpsPort);
            AP_Instance[kModeJumpsPort].bUsbBridge = usbPath ? 1 : 0;
            if (p.refuses)
                simPort_->InjectFault(
                    {drivesim::FaultKind::CheckCondition,
                     usbPath ? drivesim::CommandMatch::Scsi(0x12) : drivesim::CommandMatch::Ata(0xEC), 0,
                     -1});
            EXPECT_EQ(VP_DriveProgram(kModeJumpsPort), p.program);
            const auto answer = [&](DriveProgram is) { return p.refuses ? 2 : p.program == is ? 1 : 0; };
            EXPECT_EQ(VP_IsLoaderMode(kModeJumpsPort), answer(DriveProgram::Loader));
            EXPECT_EQ(VP_IsGDPMode(kModeJumpsPort), answer(DriveProgram::Diagnostic));
            EXPECT_EQ(IsRDTMode(kModeJumpsPort), answer(DriveProgram::Sorting));
            EXPECT_EQ(VP_IsSystemMode(kModeJumpsPort), answer(DriveProgram::System));
            EXPECT_EQ(ProbePortIdleFacts(kModeJumpsPort, false).mode, p.idle);
            const DeviceInfoView info = OpenDeviceInfo(kModeJumpsPort, false, dir_->path() / "log");
            if (info.identifyOk) {
                EXPECT_EQ(!info.modeUnknown.empty(), p.refuses);
                EXPECT_EQ(info.diagnosticMode, !p.refuses && p.program != DriveProgram::System);
                EXPECT_EQ(info.paramPageRead && p.refuses, false) << "nothing read from an unknown program";
            }
            EXPECT_EQ(drive_->Mode(), p.mode) << "the readers move nothing";
        }
}

// Behind ZB10 the query names what answers, and a drive that answers nothing there answers no
// mode check.
TEST_F(ModeJumps, QueryBehindTheUsbCommandPath) {
    struct Case {
        ControllerMode mode;
        UsbProgram want;
        const char* line;
        IdleDriveMode idle;
    } cases[] = {
        {ControllerMode::SystemFirmware, UsbProgram::SystemFirmware, "runs: system firmware",
         IdleDriveMode::Firmware},
        {ControllerMode::Diagnostic, UsbProgram::Diagnostic, "runs: diagnostic program", IdleDriveMode::Gdp},
        {ControllerMode::Rdt, UsbProgram::Sorting, "runs: sorting program", IdleDriveMode::Sorting},
        {ControllerMode::Loader, UsbProgram::Loader, "runs: loader", IdleDriveMode::Loader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        AttachWithModel(c.mode, kModelNum, true);
        testsupport::LogCapture log;
        EXPECT_EQ(VA_UsbProgram(kModeJumpsPort), c.want);
        // The idle row's probe asks the same one question.
        EXPECT_EQ(ProbePortIdleFacts(kModeJumpsPort, false).mode, c.idle);
        EXPECT_TRUE(log.contains("######### - USB Command Path Port(4) " + std::string(c.line) + "\n"));
    }
    // A sorting program whose status page lacks its mark is nothing the tool knows.
    AttachWithModel(ControllerMode::Rdt, kModelNum, true);
    Ctl().sortStatusPages[0][0] = 'X';
    EXPECT_EQ(VA_UsbProgram(kModeJumpsPort), UsbProgram::Unknown);
    EXPECT_EQ(VP_IsSystemMode(kModeJumpsPort), 0);
    EXPECT_EQ(IsRDTMode(kModeJumpsPort), 0);
    // INQUIRY refused: no answer, as a failed IDENTIFY.
    AttachWithModel(ControllerMode::SystemFirmware, kModelNum, true);
    simPort_->InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Scsi(0x12), 0, -1});
    EXPECT_EQ(VA_UsbProgram(kModeJumpsPort), UsbProgram::NoAnswer);
    for (auto check : {VP_IsGDPMode, IsRDTMode, VP_IsSystemMode}) EXPECT_EQ(check(kModeJumpsPort), 2);
    u8 identify[512];
    EXPECT_EQ(VP_JumpToSystem(kModeJumpsPort, identify), 0);
    EXPECT_EQ(Ctl().jumps, 0u);
}

// Behind a bridge a controller in its loader must really boot: the jump succeeds only when the
// firmware it holds starts, and fails when the loader stays.
TEST_F(ModeJumps, JumpToSystemBehindABridgeFromTheLoader) {
    struct Case {
        const char* name;
        BootImage boot;
        u8 want;
        ControllerMode end;
    } cases[] = {
        {"the system firmware boots", BootImage::SystemFirmware, 1, ControllerMode::SystemFirmware},
        {"nothing to boot: the loader stays", BootImage::None, 0, ControllerMode::Loader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachWithModel(ControllerMode::Loader, kModelNum, true);
        Ctl().boot = c.boot;
        u8 identify[512];
        EXPECT_EQ(VP_JumpToSystem(kModeJumpsPort, identify), c.want);
        EXPECT_EQ(Ctl().jumps, 1u);
        EXPECT_EQ(drive_->Mode(), c.end);
    }
}

TEST_F(ModeJumps, Capacity) {
    drivesim::DriveConfig config;
    config.sectors = 1000215216;
    AddSata(kModeJumpsPort, config);
    EXPECT_EQ(VP_GetMaxLBA(kModeJumpsPort), 1000215216u);
    EXPECT_EQ(VP_GetCapacityMB(kModeJumpsPort), 488386u);
    RequestPortStop(kModeJumpsPort);
    EXPECT_EQ(VP_GetCapacityMB(kModeJumpsPort), 0u);
}

TEST_F(ModeJumps, JumpToSystem) {
    struct Case {
        const char* name;
        ControllerMode start;
        const char* systemModel;
        const char* modelNum;
        BootImage boot;
        u64 identifyRefusedMs;  // IDENTIFY refused this long (the controller still boots)
        u8 want;
        u32 jumps;
        u64 elapsedMs;
        ControllerMode end;
    } cases[] = {
        {"from the diagnostic program", ControllerMode::Diagnostic, kModelNum, kModelNum,
         BootImage::SystemFirmware, 0, 1, 1, 500 + 5000, ControllerMode::SystemFirmware},
        {"trailing blanks do not count", ControllerMode::Diagnostic, "Zarvo 2203 SSD   ", "Zarvo 2203 SSD  ",
         BootImage::SystemFirmware, 0, 1, 1, 500 + 5000, ControllerMode::SystemFirmware},
        {"already there", ControllerMode::SystemFirmware, kModelNum, kModelNum, BootImage::SystemFirmware, 0,
         1, 0, 0, ControllerMode::SystemFirmware},
        {"empty model number, blank model", ControllerMode::Loader, "", "", BootImage::SystemFirmware, 0, 1,
         1, 500 + 5000, ControllerMode::SystemFirmware},
        // The drive's own answer tells its system firmware, whatever model [DeviceSetting] ModelNum
        // names (on a QC station the expected model is a check's value).
        {"another model", ControllerMode::Loader, "Fenmora Other SSD", kModelNum, BootImage::SystemFirmware,
         0, 1, 1, 500 + 5000, ControllerMode::SystemFirmware},
        {"from the sorting program, another model", ControllerMode::Rdt, "Fenmora Other SSD", "",
         BootImage::SystemFirmware, 0, 1, 1, 500 + 5000, ControllerMode::SystemFirmware},
        // The sorting firmware shares "Za" with the model number.
        {"the sorting firmware boots", ControllerMode::Diagnostic, kModelNum, kModelNum, BootImage::Rdt, 0, 0,
         1, 500 + 5000 + 11 * 1000, ControllerMode::Rdt},
        {"nothing to boot", ControllerMode::Diagnostic, kModelNum, kModelNum, BootImage::None, 0, 0, 1,
         500 + 5000 + 11 * 1000, ControllerMode::Loader},
        // Asked as the jump's poll asks before the drive counts as one that does not answer.
        {"IDENTIFY never answers", ControllerMode::Diagnostic, kModelNum, kModelNum,
         BootImage::SystemFirmware, 1000000000, 0, 0, 10 * 1000, ControllerMode::Diagnostic},
        {"the system firmware still boots", ControllerMode::SystemFirmware, kModelNum, kModelNum,
         BootImage::SystemFirmware, 2500, 1, 0, 3 * 1000, ControllerMode::SystemFirmware},
        {"the diagnostic program still boots", ControllerMode::Diagnostic, kModelNum, kModelNum,
         BootImage::SystemFirmware, 1500, 1, 1, 2 * 1000 + 500 + 5000, ControllerMode::SystemFirmware},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachWithModel(c.start, c.systemModel);
        std::snprintf(AP_INIState.ModelNum, sizeof AP_INIState.ModelNum, "%s", c.modelNum);
        Ctl().boot = c.boot;
        if (c.identifyRefusedMs) Ctl().readyAtMs = clock_.NowMs() + c.identifyRefusedMs;
        u8 identify[512];
        std::memset(identify, 0xCC, sizeof identify);
        const u64 start = clock_.NowMs();
        EXPECT_EQ(VP_JumpToSystem(kModeJumpsPort, identify), c.want);
        EXPECT_EQ(Ctl().jumps, c.jumps);
        EXPECT_EQ(clock_.NowMs() - start, c.elapsedMs);
        EXPECT_EQ(drive_->Mode(), c.end);
        if (c.want && c.jumps) {
            EXPECT_TRUE(Ctl().vendorEnabled);
            EXPECT_EQ(Ctl().lastJumpEvent, 0);
            char model[kModelTextSize];
            IdentifyModelText(identify, model);
            EXPECT_EQ(std::string(model).substr(0, std::strlen(c.systemModel)), c.systemModel);
        }
    }
}

// The mode check at a run's start asks a drive still booting again within its window, for both
// windows and both checks that use it; a drive whose questions time out (it hangs rather than
// boots) is asked twice at most, not for every question of the window.
TEST_F(ModeJumps, AModeCheckAsksADriveStillBootingWithinItsWindow) {
    constexpr u64 kTimeOutMs = 10 * 1000;  // the port's command time-out
    const struct {
        const char* name;
        ModeCheckWindow window;
        u8 (*check)(u8);
        ControllerMode mode;
        u64 bootingMs;  // IDENTIFY refused this long
        bool hangs;     // IDENTIFY times out
        u8 want;
        u64 elapsedMs;
    } cases[] = {
        {"loader, answers", kLoaderCheckWindow, VP_IsLoaderMode, ControllerMode::Loader, 0, false, kModeYes, 0},
        {"loader, boots", kLoaderCheckWindow, VP_IsLoaderMode, ControllerMode::Loader, 1999, false, kModeYes,
         7 * 300},
        {"loader, another program boots", kLoaderCheckWindow, VP_IsLoaderMode, ControllerMode::Diagnostic, 2700,
         false, kModeNo, 9 * 300},
        {"loader, never answers", kLoaderCheckWindow, VP_IsLoaderMode, ControllerMode::Loader, 2701, false,
         kModeIdentifyFailed, 9 * 300},
        {"loader, hangs", kLoaderCheckWindow, VP_IsLoaderMode, ControllerMode::Loader, 0, true,
         kModeIdentifyFailed, 2 * kTimeOutMs + 300},
        {"system, boots", kSystemCheckWindow, VP_IsSystemMode, ControllerMode::SystemFirmware, 8000, false,
         kModeYes, 8 * 1000},
        {"system, never answers", kSystemCheckWindow, VP_IsSystemMode, ControllerMode::SystemFirmware, 10001,
         false, kModeIdentifyFailed, 10 * 1000},
        {"system, hangs", kSystemCheckWindow, VP_IsSystemMode, ControllerMode::SystemFirmware, 0, true,
         kModeIdentifyFailed, 2 * kTimeOutMs + 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachWithModel(c.mode, kModelNum);
        if (c.hangs)
            simPort_->InjectFault({drivesim::FaultKind::Timeout, drivesim::CommandMatch::Ata(0xEC), 0, -1});
        const u64 start = clock_.NowMs();
        Ctl().readyAtMs = start + c.bootingMs;
        EXPECT_EQ(ModeCheckOnceAnswered(kModeJumpsPort, c.check, c.window), c.want);
        EXPECT_EQ(clock_.NowMs() - start, c.elapsedMs);
    }
}

TEST_F(ModeJumps, JumpToSorting) {
    struct Case {
        const char* name;
        ControllerMode start;
        BootImage boot;
        bool usb;
        u8 want;
        u32 jumps;
        u64 elapsedMs;
    } cases[] = {
        {"from the loader", ControllerMode::Loader, BootImage::Rdt, false, 1, 1, 500 + 5000},
        {"already sorting", ControllerMode::Rdt, BootImage::Rdt, false, 1, 0, 0},
        {"the system firmware boots", ControllerMode::Loader, BootImage::SystemFirmware, false, 0, 1,
         500 + 5000 + 11 * 1000},
        // Behind a bridge the sorting program shows by answering its status page.
        {"bridge: from the loader", ControllerMode::Loader, BootImage::Rdt, true, 1, 1, 500 + 5000},
        {"bridge: already sorting", ControllerMode::Rdt, BootImage::Rdt, true, 1, 0, 0},
        {"bridge: the system firmware boots", ControllerMode::Loader, BootImage::SystemFirmware, true, 0, 1,
         500 + 5000 + 11 * 1000},
        {"bridge: nothing to boot, the loader stays", ControllerMode::Loader, BootImage::None, true, 0, 1,
         500 + 5000 + 11 * 1000},
        // The diagnostic program answers the status command too: it is no sorting program.
        {"bridge: from the diagnostic program", ControllerMode::Diagnostic, BootImage::Rdt, true, 1, 1,
         500 + 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachWithModel(c.start, kModelNum, c.usb);
        Ctl().boot = c.boot;
        testsupport::LogCapture log;
        u8 buffer[512] = {0x5A};
        const u64 start = clock_.NowMs();
        EXPECT_EQ(JumpToSorting(kModeJumpsPort, buffer), c.want);
        EXPECT_EQ(Ctl().jumps, c.jumps);
        EXPECT_EQ(clock_.NowMs() - start, c.elapsedMs);
        EXPECT_EQ(buffer[0], 0x5A);
        EXPECT_EQ(drive_->Mode() == ControllerMode::Rdt, c.want == 1);
        if (c.jumps) {
            EXPECT_TRUE(log.contains("Check IsRDTMode 1 \n"));
        }
        if (!c.want) {
            EXPECT_TRUE(log.contains("IsRDTMode fail iTimeCount 10\n"));
        }
    }
    AttachWithModel(ControllerMode::Loader, kModelNum);
    IdentifyRefused();
    u8 buffer[512];
    EXPECT_EQ(JumpToSorting(kModeJumpsPort, buffer), 0);
    EXPECT_EQ(Ctl().jumps, 0u);
}

// Behind a bridge a status page without the sorting program's mark, or a refused status command,
// is no sorting program: the jump goes out and every poll misses.
TEST_F(ModeJumps, JumpToSortingBehindABridgeNeedsTheSortingStatusPage) {
    struct Case {
        const char* name;
        bool refuse;
    } cases[] = {
        {"a page without the mark", false},
        {"the status command refused", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachWithModel(ControllerMode::Loader, kModelNum, true);
        Ctl().boot = BootImage::Rdt;
        if (c.refuse)
            simPort_->InjectFault({drivesim::FaultKind::CheckCondition,
                                   drivesim::CommandMatch::Vendor(vc_op::kRdtGetSortStatus), 0, -1});
        else
            Ctl().sortStatusPages[0][0] = 'X';
        u8 buffer[512];
        EXPECT_EQ(JumpToSorting(kModeJumpsPort, buffer), 0);
        EXPECT_EQ(Ctl().jumps, 1u);
    }
}

}  // namespace
