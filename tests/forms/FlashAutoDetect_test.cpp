// "Flash Auto Detect" and "Nand Sweep" against simulated drives of the sample station's flash
// types: what the drive is sent, which flash type ends up chosen, the die-map settings, the
// messages, and the settings the sweep may or may not change.
#include "KQLib/forms/FlashAutoDetect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FakeEngineeringHost.h"
#include "ImageTestSupport.h"
#include "KQLib/forms/NandSweep.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/V_Proc.h"
#include "SimTestSupport.h"
#include "drivesim/ProgramImages.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"
#include "platform/Paths.h"

using drivesim::ControllerMode;
using platform::PromptAnswer;

namespace {

// Presses the auto-detect and sweep buttons against simulated drives and checks the result, the
// messages, the global AP_ records and the commands each drive received. The fixture loads the
// station's flash list, fills the image records and supplies the hooks that the window would
// supply: detection asks them for a GDP image, a profile code and a choice between types, and
// hands back the record to apply. Drives must be added and host.SetPorts called before the click.
// The sweep tests build on the same fixture and run their command through an EngineeringFrame. The
// id here is that of TH58M0801 in the station's list.
constexpr std::array<u8, 6> kToshibaId = {0x98, 0xDE, 0x94, 0x93, 0x76, 0xD1};

class FlashAutoDetectTest : public testsupport::SimStationTest {
protected:
    // The base SetUp comes first because dir_ is used below. The image records are emptied before
    // they are filled, as they are global and outlive a test, and the flash list must be parsed
    // before any hook indexes tbl_Flash.
    void SetUp() override {
        SimStationTest::SetUp();
        testsupport::ResetImageRecords();
        testsupport::FillImageRecords();
        platform::SetProgramFolder(dir_->path());
        i32 vendors = 0, records = 0;
        ASSERT_TRUE(fn_ParseFlashIni(FENMORA_STATION_DIR "/Flash.ini", &vendors, &records));
        detect.hooks.prepareGdp = [this] {
            ++gdpPrepared;
            PrepareGdpImage();
        };
        // Keeps the record index for the tests, then applies the flash by name, so the global
        // settings change as they would after a real choice.
        detect.hooks.applyFlash = [this](int record) {
            applied.push_back(record);
            ApplyFlashByName(tbl_Flash[record].sFlashName, AP_INIState);
        };
        detect.hooks.profileCode = [this] { return profileCode; };
        detect.hooks.end = [this] { ++ends; };
    }
    void TearDown() override {
        // The pointer refers to gdpImage, a member that dies with the fixture, so it is cleared
        // before the next test can read it.
        AP_OtSet.pGdpImageBuf = nullptr;
        testsupport::ResetImageRecords();
        SimStationTest::TearDown();
    }

    // The GDP image for the records as they stand (the window composes it the same way).
    void PrepareGdpImage() {
        gdpImage = drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp);
        gdpImage.resize(256 * 1024, 0x66);
        EXPECT_TRUE(Write_GDP_FW_DPD_Param(lastPort, gdpImage));
        // The address is taken last, because the resize above may move the vector's storage.
        AP_OtSet.pGdpImageBuf = gdpImage.data();
    }
    std::shared_ptr<drivesim::SimDrive> Drive(u8 port, const char* flash, ControllerMode mode) {
        drivesim::DriveConfig config;
        config.mode = mode;
        config.flash = flash;
        config.serial = "SN-P" + std::to_string(port + 1);
        // PrepareGdpImage writes its parameters for this port, so with several drives the image is
        // made for the one added last.
        lastPort = port;
        return AddSata(port, config);
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const auto& s : prompt.shown()) out.push_back(s.text);
        return out;
    }
    int ModuleReads(u8 port) {
        int n = 0;
        // Looks through everything the drive was sent. The size test comes before byte 2 is read,
        // so commands with little or no outgoing data are passed over.
        for (const auto& e : Sent(port))
            if (e.cdb[0] == 0xA1 && e.dataOut.size() > 8 && e.dataOut[2] == vc_op::kGdpReadFlashModule) ++n;
        return n;
    }

public:
    // Public because the case tables hold lambdas that reach these members through a
    // FlashAutoDetectTest reference, which protected access from a derived test class would not
    // allow.
    FakeEngineeringHost host;
    platform::ScriptedPrompt prompt;
    FlashAutoDetect detect{host, prompt};
    std::vector<u8> gdpImage;
    u8 lastPort = 0;
    std::vector<int> applied;
    std::string profileCode = "0820001";
    int gdpPrepared = 0, ends = 0;
};

TEST_F(FlashAutoDetectTest, OneFlashTypeIsFoundAndApplied) {
    auto d = Drive(1, "B37R06422", ControllerMode::SystemFirmware);
    host.SetPorts(4, {1});
    const AutoDetectResult r = detect.FlashAutoDetectButtonClick();
    ASSERT_EQ(r.end, AutoDetectEnd::Applied) << ::testing::PrintToString(Texts());
    EXPECT_EQ(r.port, 1);
    EXPECT_EQ(std::string(tbl_Flash[r.applied].sFlashName), "B37R06422");
    ASSERT_EQ(r.detection.candidates.size(), 1u);
    EXPECT_EQ(ModuleReads(1), 2);
    EXPECT_EQ(d->State<drivesim::ControllerState>().flashModuleMode[1], 1);  // sent while detecting
    EXPECT_EQ(AP_OtSet.IsAutoDetect, 0);
    // The drive started in its system firmware, so detection itself moved it to the diagnostic
    // program and left it there.
    EXPECT_EQ(d->Mode(), ControllerMode::Diagnostic);
    // Four channels of two chip enables, one LUN each; the strap 01000 (8) asks for ONFI timing.
    EXPECT_EQ(AP_FlashSet.ucChannel, 4);
    EXPECT_EQ(AP_FlashSet.ucBankNum, 2);
    // 4 channels * 2 chip enables * 1 LUN = 8.
    EXPECT_EQ(AP_INIState.LunNumCount, 8);
    EXPECT_EQ(AP_INIState.LunSetC3, 0x11u);
    EXPECT_EQ(AP_INIState.MaxChNum, 4);
    EXPECT_EQ(AP_INIState.MaxCENum, 2);
    EXPECT_EQ(AP_INIState.DefaultTiming, 2);
    EXPECT_EQ(gdpPrepared, 2);  // once at the start, again for the strap's timing
    // The profile code 0820001: clock 200, profile 1.
    EXPECT_EQ(AP_INIState.Clock, 200);
    EXPECT_EQ(AP_FwSet.bSetFeatureSettingProfile, 1);
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(host.runLockHeld);
}

TEST_F(FlashAutoDetectTest, IdsNotInTheListAreReportedAndNothingIsApplied) {
    auto d = Drive(0, "B37R06422", ControllerMode::SystemFirmware);
    for (auto& die : drivesim::Dies(*d).dies)
        die.flashId = std::array<u8, 6>{0x45, 0x3C, 0x01, 0x02, 0x03, 0x04};
    // One position without a die must not shrink the reported geometry: the total stays 2 banks,
    // because other channels still answer there, and the map line of channel 1 marks the gap with
    // X.
    drivesim::Dies(*d).At(1, 1).absent = true;
    host.SetPorts(2, {0});
    const AutoDetectResult r = detect.FlashAutoDetectButtonClick();
    EXPECT_EQ(r.end, AutoDetectEnd::NotFound);
    EXPECT_TRUE(applied.empty());
    const auto texts = Texts();
    // The report of what was read comes first, then the plain refusal.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find(
                  "Flash's ID: 0x45 0x3C 0x01 0x02 0x03 0x04\nSSD's Total Channel: 4\nSSD's Total Bank: 2"),
              std::string::npos);
    EXPECT_NE(texts[0].find("CH[1] |  (0)O  (1)X "), std::string::npos);
    EXPECT_EQ(texts[1], kNotFoundMessage);
    EXPECT_EQ(AP_INIState.LunNumCount, 0);
    // The map has eight entries per row, so the absent die at (1, 1) is entry 1 * 8 + 1 = 9, and
    // 0xFF marks it as unused.
    EXPECT_EQ(AP_INIState.DieReMap[1 * 8 + 1], 0xFF);
    // The end hook also runs when nothing was found; it stays silent only for runs that never
    // start, as NoDriveOrBusyStartsNothing checks.
    EXPECT_EQ(ends, 1);
}

TEST_F(FlashAutoDetectTest, TwoFlashTypesOnOneDriveGoToTheChooser) {
    auto d = Drive(0, "B37R06422", ControllerMode::SystemFirmware);
    // One of the eight positions now reports another type. In the die map At(1, 0) is entry 1 * 8
    // + 0 = 8, which gets 2 LUNs while the others keep 1.
    drivesim::Dies(*d).At(1, 0).flashId = kToshibaId;
    host.SetPorts(1, {0});
    // An answer holds one check mark per line, then the index of the focused line. With nothing
    // checked the focused line counts; with both checked TH58M0801 wins, having 2 LUNs per chip
    // enable against 1; with nothing checked and focus -1 the choice is refused.
    struct Case {
        const char* name;
        ChooserAnswer answer;
        AutoDetectEnd end;
        const char* applied;
        const char* message;
    } cases[] = {
        {"the focused line", {{false, false}, 0}, AutoDetectEnd::Applied, "B37R06422", nullptr},
        {"both: the one with more LUNs", {{true, true}, 0}, AutoDetectEnd::Applied, "TH58M0801", nullptr},
        {"nothing focused",
         {{false, false}, -1},
         AutoDetectEnd::ChooserRefused,
         nullptr,
         "Please choose one flash type"},
    };
    for (const Case& c : cases) {
        prompt.clear();
        ChooserInput seen;
        // The hook captures seen and c by reference, and both live for one pass only, so it is set
        // again in each pass before the click.
        detect.hooks.choose = [&](const ChooserInput& in) {
            seen = in;
            return c.answer;
        };
        const AutoDetectResult r = detect.FlashAutoDetectButtonClick();
        EXPECT_EQ(r.end, c.end) << c.name;
        ASSERT_EQ(seen.lines.size(), 2u) << c.name;
        EXPECT_EQ(seen.lines[1],
                  "TH58M0801  /  TH58TFT0DDLBA8H (1CE) (1) (1) (2) (2) (0x98,0xDE,0x94,0x93,0x76,0xD1)");
        EXPECT_EQ(seen.channelBank, "4 / 2");
        EXPECT_EQ(seen.vendor, "Micron");
        if (c.applied) {
            EXPECT_EQ(std::string(tbl_Flash[r.applied].sFlashName), c.applied) << c.name;
        }
        if (c.message) {
            EXPECT_EQ(Texts(), std::vector<std::string>{c.message}) << c.name;
        }
        // The die map follows each position's own flash type.
        EXPECT_EQ(AP_INIState.LunMap[1 * 8 + 0], 2) << c.name;
        EXPECT_EQ(AP_INIState.LunMap[0], 1) << c.name;
        // Seven positions of 1 LUN and one of 2 make 9, whichever type was chosen, and for the
        // refused choice too.
        EXPECT_EQ(AP_INIState.LunNumCount, 9) << c.name;
    }
}

TEST_F(FlashAutoDetectTest, RefusalsAndFailures) {
    // The setup changes the drive or a setting just before the click, and the message must be the
    // only one shown. The last two cases still end as Applied: a missing profile code or a
    // differing strap is reported but does not stop the detection.
    struct Case {
        const char* name;
        std::function<void(FlashAutoDetectTest&, drivesim::SimDrive&)> setup;
        AutoDetectEnd end;
        std::string message;
    } cases[] = {
        {"NTFS partition on a drive in its firmware",
         [](FlashAutoDetectTest&, drivesim::SimDrive& d) {
             std::vector<u8> s(512);
             // The partition table of a master boot record starts at byte 446 and the type is byte
             // 4 of an entry; 0x07 is the NTFS type, and 0x55 0xAA at the end marks the sector as
             // a valid boot record.
             s[446 + 4] = 0x07, s[510] = 0x55, s[511] = 0xAA;
             d.WriteSectors(0, 1, s.data());
         },
         AutoDetectEnd::Partition,
         "Please remove the #3 SSD's disk partition (NTFS) before auto detect the SSD."},
        {"a table that does not fit the die map",
         [](FlashAutoDetectTest&, drivesim::SimDrive& d) {
             auto& reply = d.State<drivesim::ControllerState>().flashModuleReply;
             reply.assign(512, 0);
             // Byte 7 carries the channels and byte 8 the banks, as the expected message repeats
             // them; the table is refused before anything is applied.
             reply[7] = 9, reply[8] = 2;
         },
         AutoDetectEnd::ModuleFailed,
         "The flash module table of port 4 is not usable: 9 channels and 2 banks do not fit the die map.\n"
         "Nothing was changed."},
        {"no profile code for the geometry",
         [](FlashAutoDetectTest& t, drivesim::SimDrive&) { t.profileCode = "0000000"; },
         AutoDetectEnd::Applied, kNoTmcValueMessage},
        {"GPIO strap differs from the flash type",
         [](FlashAutoDetectTest&, drivesim::SimDrive&) { AP_INIState.CheckGPIO = 1; }, AutoDetectEnd::Applied,
         "\n GPIO Detect value(8)[01000]-,Check GPIO setting->[01]!"},
    };
    // Each case takes the next port, and the messages contain the shown number: the first case on
    // port 2 says "#3", the second on port 3 says "port 4". Moving or inserting a case changes
    // those texts.
    u8 port = 2;
    for (const Case& c : cases) {
        auto d = Drive(port, "B37R06422", ControllerMode::SystemFirmware);
        host.SetPorts(8, {port});
        prompt.clear();
        // An earlier case may have changed the profile code or the strap check, so both are put
        // back before this case's setup runs; afterwards they would undo it.
        profileCode = "0820001";
        AP_INIState.CheckGPIO = 0;
        c.setup(*this, *d);
        const AutoDetectResult r = detect.FlashAutoDetectButtonClick();
        EXPECT_EQ(r.end, c.end) << c.name;
        EXPECT_EQ(Texts(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(AP_OtSet.IsAutoDetect, 0) << c.name;
        EXPECT_FALSE(host.runLockHeld) << c.name;
        ++port;
    }
    // The partition check is skipped on request.
    AP_INIState.EnNoCheckPartition = 1;
    auto d = Drive(port, "B37R06422", ControllerMode::SystemFirmware);
    host.SetPorts(8, {port});
    std::vector<u8> s(512);
    s[446 + 4] = 0x07, s[510] = 0x55, s[511] = 0xAA;
    d->WriteSectors(0, 1, s.data());
    // The same sector that stopped the first case no longer matters.
    EXPECT_EQ(detect.FlashAutoDetectButtonClick().end, AutoDetectEnd::Applied);
}

// A drive that does not say which program it runs (its IDENTIFY refused, or behind ZB10 its
// bridge's INQUIRY) may be a drive in use whose partition cannot be looked at: on every bridge
// family it is left as it is, and the operator is told why.
TEST_F(FlashAutoDetectTest, ADriveWhoseModeIsUnknownIsLeftAlone) {
    // The null entry stands for a drive connected directly by SATA; the others are bridge chip
    // names.
    const char* const families[] = {nullptr, "ZB01", "ZB14", "ZB13", "ZB10"};
    u8 port = 1;
    for (const char* family : families) {
        SCOPED_TRACE(family ? family : "SATA");
        drivesim::DriveConfig config;
        config.mode = ControllerMode::SystemFirmware;
        config.flash = "B37R06422";
        config.serial = "SN-P" + std::to_string(port + 1);
        drivesim::BridgeConfig bridge;
        if (family) bridge.chipToken = family;
        auto d = family ? AddUsb(port, config, bridge) : AddSata(port, config);
        // Only ZB10 takes the USB path here, so its fault is put on INQUIRY (0x12) and that of the
        // others on IDENTIFY (0xEC).
        const bool usbPath = family && std::string(family) == "ZB10";
        AP_Instance[port].bUsbBridge = usbPath ? 1 : 0;
        Sim(port).InjectFault(
            {drivesim::FaultKind::CheckCondition,
             usbPath ? drivesim::CommandMatch::Scsi(0x12) : drivesim::CommandMatch::Ata(0xEC), 0, -1});
        // Set by hand, because these drives are not added through Drive().
        lastPort = port;
        host.SetPorts(8, {port});
        prompt.clear();
        const AutoDetectResult r = detect.FlashAutoDetectButtonClick();
        EXPECT_EQ(r.end, AutoDetectEnd::ModeUnknown);
        ASSERT_EQ(Texts().size(), 1u);
        // rfind with position 0 tests that the text starts with this prefix.
        EXPECT_EQ(Texts()[0].rfind("Port(" + std::to_string(port + 1) + "): the drive's mode is unknown", 0),
                  0u)
            << Texts()[0];
        EXPECT_EQ(d->Mode(), ControllerMode::SystemFirmware) << "no jump";
        EXPECT_EQ(ModuleReads(port), 0);
        EXPECT_FALSE(host.runLockHeld);
        ++port;
    }
}

TEST_F(FlashAutoDetectTest, NoDriveOrBusyStartsNothing) {
    host.SetPorts(4, {});
    EXPECT_EQ(detect.FlashAutoDetectButtonClick().end, AutoDetectEnd::NoDrive);
    Drive(0, "B37R06422", ControllerMode::SystemFirmware);
    host.SetPorts(4, {0});
    host.busy = true;
    EXPECT_EQ(detect.FlashAutoDetectButtonClick().end, AutoDetectEnd::Busy);
    // Both messages are expected together since the prompt is not cleared between the clicks.
    EXPECT_EQ(Texts(), (std::vector<std::string>{kNoDetectDriveMessage, kBusyMessage}));
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(ModuleReads(0), 0);
}

// ---- Nand Sweep ---------------------------------------------------------------------------------

class NandSweepTest : public FlashAutoDetectTest {
protected:
    // The base SetUp has made dir_ the program folder, so DAT/Pattern.bin lies where the program's
    // own files would. The stream is a temporary, closed at the end of its statement, so the file
    // is complete before a sweep starts. The delays get start values that differ from a sweep's
    // result, 0x0F0F, to make a store visible.
    void SetUp() override {
        FlashAutoDetectTest::SetUp();
        std::filesystem::create_directories(dir_->path() / "DAT");
        std::ofstream(dir_->path() / "DAT" / "Pattern.bin", std::ios::binary) << std::string(16384, 'P');
        // The text is read when the sweep asks for it, so a test can change loops after SetUp.
        sweep.hooks.loopText = [this] { return loops; };
        sweep.hooks.prepareGdpImage = [this] { PrepareGdpImage(); };
        sweep.hooks.showResult = [this](u8 port, const SweepReport& rep) {
            shownReports.emplace_back(port, rep);
        };
        AP_INIState.DQSIORange = 5;
        AP_FwSet.dwDQSI = 0x0505;
        AP_FwSet.dwDQSO = 0x0606;
    }
    // Must stay above sweep, which is constructed from it; members are initialized in the order of
    // declaration.
    EngineeringFrame frame{host, prompt};
    NandSweepCommand sweep{frame};
    std::string loops = "30";
    std::vector<std::pair<u8, SweepReport>> shownReports;
};

TEST_F(NandSweepTest, ASlowDieNarrowsItsChannelsWindowAndTheSettingsStayAsTheyWere) {
    auto clean = Drive(0, "B37R06422", ControllerMode::SystemFirmware);
    auto slow = Drive(1, "B37R06422", ControllerMode::SystemFirmware);
    drivesim::Dies(*slow).At(1, 1).slow = true;
    host.SetPorts(2, {0, 1});
    prompt.QueueAnswer(PromptAnswer::Yes);
    prompt.QueueInput("0");
    sweep.NandSweepClick();
    // Reports come in port order, so the slow drive is the last one. Had its failed sweep been
    // stored, its delays would have replaced those of the clean drive.
    ASSERT_EQ(shownReports.size(), 2u);
    const SweepReport& a = shownReports[0].second;
    EXPECT_TRUE(a.allPass);
    EXPECT_EQ(a.windows[0].size, 20);
    // The loop text "30" arrives at the drive as a number.
    EXPECT_EQ(clean->State<drivesim::ControllerState>().sweepLoops, 30u);
    const SweepReport& b = shownReports[1].second;
    EXPECT_FALSE(b.allPass);
    EXPECT_TRUE(b.windows[0].pass);   // channel 0 is clean
    EXPECT_FALSE(b.windows[1].pass);  // channel 1 holds the slow die
    // The slow die leaves 3 steps of the window, against 20 on the clean drive.
    EXPECT_EQ(b.windows[1].size, 3);
    EXPECT_EQ(b.windows[3].Caption(), "DQSO[1] Range Fail!");
    // The clean drive's delays were stored; the slow drive's were not.
    EXPECT_EQ(AP_FwSet.dwDQSI, 0x0F0Fu);
    EXPECT_EQ(AP_FwSet.dwDQSO, 0x0F0Fu);
    // One rescan for the whole run, although two ports were swept.
    EXPECT_EQ(host.rescans, 1);
}

TEST_F(NandSweepTest, AnswersThatSweepNothing) {
    Drive(0, "B37R06422", ControllerMode::SystemFirmware);
    host.SetPorts(1, {0});
    // The second text ends in the letter O, not a zero. Its only message is the one about the
    // number, so the loop text is checked before the operator is asked and the queued Yes is not
    // needed.
    struct Case {
        const char* name;
        const char* loops;
        PromptAnswer answer;
        std::vector<std::string> shown;
    } cases[] = {
        {"No", "30", PromptAnswer::No, {"Do you want to Nand Sweep?"}},
        {"loop text not a number", "3O", PromptAnswer::Yes, {"'3O' is not a valid integer value"}},
    };
    for (const Case& c : cases) {
        prompt.clear();
        loops = c.loops;
        prompt.QueueAnswer(c.answer);
        sweep.NandSweepClick();
        EXPECT_EQ(Texts(), c.shown) << c.name;
        EXPECT_TRUE(shownReports.empty()) << c.name;
        EXPECT_FALSE(host.controlsLocked) << c.name;
        // Still the value from SetUp, so neither way out stored a delay.
        EXPECT_EQ(AP_FwSet.dwDQSI, 0x0505u) << c.name;
    }
}

}  // namespace
