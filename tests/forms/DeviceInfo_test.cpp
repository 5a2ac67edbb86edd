// The device information dialog: its texts from the drive's records (pure), and its opening on
// simulated drives, which reads and never changes the station's records.
#include "KQLib/forms/DeviceInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KQLib/forms/EngineeringFrame.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "SimTestSupport.h"

using drivesim::ControllerMode;

namespace {

TEST(DeviceInfoTexts, IdentifyGpioVersionAndFileStems) {
    std::array<u8, 512> id{};
    const char serial[] = "BA21DC ";  // byte-swapped on the wire
    std::memcpy(&id[20], serial, 7);
    EXPECT_EQ(IdentifyText(id.data(), 10, 10), "AB12CD");
    EXPECT_EQ(GpioDigits(true, false, true, false, false), "10100");
    const std::pair<u8, const char*> versions[] = {
        {0x74, "A1"}, {0xF4, "A2"}, {0x75, "Unknow"}, {0, "Unknow"}};
    for (const auto& [v, text] : versions) EXPECT_EQ(ChipVersionText(v), text);
    const std::pair<const char*, const char*> stems[] = {
        {"  AB12  ", "AB12"}, {"../../etc/x", ".._.._etc_x"}, {"A/B\\C:D", "A_B_C_D"}, {"..", ""},
        {"   ", ""},          {"SN-1.2_x", "SN-1.2_x"}};
    for (const auto& [in, out] : stems) EXPECT_EQ(SafeFileStem(in), out) << in;
}

TEST(DeviceInfoTexts, CapacityIsComputedWholeAndTablesAreBounded) {
    DeviceRecords r;
    r.flashSet.wBlocks = 4096;
    r.flashSet.wPages = 1152;
    r.flash.ucSectorPerPage = 32;
    r.flashSet.ucCENum = 2;
    r.flashSet.ucVendor = 9;
    r.flashSet.ucCellType = 2;
    auto lines = FlashInfoLines(r);
    EXPECT_EQ(lines[0].substr(lines[0].find('(')), "(Unknown (9))");
    EXPECT_EQ(lines[1], "Flash type : TLC");
    EXPECT_EQ(lines[2], "Blocks/CE : 4096(72G)");
    EXPECT_EQ(lines[3], "Blocks/Flash : 8192(144G)");
    // 1000 blocks are not a whole thousand: the size still counts them (17 GB, not 0.0G).
    r.flashSet.wBlocks = 1000;
    EXPECT_EQ(FlashInfoLines(r)[2], "Blocks/CE : 1000(17G)");
    r.flashSet.wBlocks = 10;
    EXPECT_EQ(FlashInfoLines(r)[2], "Blocks/CE : 10(0.2G)");

    struct Case {
        u8 ecc;
        const char* line;  // nullptr: no threshold line
    } cases[] = {{2, "LDPC Rate 3 Read Empty Threshold: 66 bits"}, {5, nullptr}};
    r.fwSet.LDPCRate3ReadEmptyThreshold = 66;
    for (const Case& c : cases) {
        r.flashSet.ucEccMode = c.ecc;
        const auto ssd = SsdSettingLines(r, nullptr);
        const bool has = std::any_of(ssd.begin(), ssd.end(), [](const std::string& s) {
            return s.find("Read Empty") != std::string::npos;
        });
        EXPECT_EQ(has, c.line != nullptr);
        if (c.line) {
            EXPECT_NE(std::find(ssd.begin(), ssd.end(), c.line), ssd.end());
        } else {
            EXPECT_EQ(ssd[3], "LDPC mode : Unknown (5)");
        }
    }
    // A "D" followed by a zero marks a super-die build: shown, never stored in the settings.
    bool super = false;
    std::memcpy(r.fwSet.ucFwInfo, "ABCD", 4);
    r.flashSet.ucBankNum = 0;
    const auto ssd = SsdSettingLines(r, &super);
    EXPECT_TRUE(super);
    EXPECT_NE(std::find(ssd.begin(), ssd.end(), "Bank map : "), ssd.end());
    std::memcpy(r.fwSet.ucFwInfo, "ABCE", 4);
    SsdSettingLines(r, &super);
    EXPECT_FALSE(super);

    r.variable.DpdParam[148] = 0x81;  // bits 0 and 7 of dwfunction_0
    r.variable.DpdParam[152] = 0x01;
    r.variable.DpdParam[390] = 0xFE;  // signed -2
    const auto fw = FwInfoLines(r);
    EXPECT_EQ(fw[0], "SYS:");
    EXPECT_NE(std::find(fw.begin(), fw.end(), "ThermalDegreeBase : -2"), fw.end());
    EXPECT_NE(std::find(fw.begin(), fw.end(), "(V)ENABLE_KEEP_ERASE_COUNT "), fw.end());
    EXPECT_NE(std::find(fw.begin(), fw.end(), "(V)ENABLE_SUPER_DIE "), fw.end());
    EXPECT_NE(std::find(fw.begin(), fw.end(), "(X)ENABLE_B0KB "), fw.end());
    EXPECT_NE(std::find(fw.begin(), fw.end(), "(V)ENABLE KEEP SATA SPEED "), fw.end());
    EXPECT_EQ(fw.back(), "dwpll_flash_actl : 0x00000000");
    EXPECT_EQ(fw.size(), 1u + 23 + 39 + 2 + 12 + 4 + 1 + 28 + 1);
}

class DeviceInfoOpen : public testsupport::SimStationTest {};

TEST_F(DeviceInfoOpen, ADriveInTheDiagnosticProgramShowsTheWarningAndChangesNothing) {
    drivesim::DriveConfig config;
    config.mode = ControllerMode::Diagnostic;
    config.serial = "SN-DIAG";
    AddSata(2, config);
    AP_FlashSet.ucChannel = 3;
    const u8 superDie = AP_INIState.EnSuperDie;
    const DeviceInfoView v = OpenDeviceInfo(2, true, dir_->path() / "log");
    EXPECT_TRUE(v.identifyOk);
    EXPECT_EQ(v.caption, "Device Info (Port: 3)");
    EXPECT_TRUE(v.diagnosticMode);
    EXPECT_FALSE(v.paramPageRead);
    EXPECT_TRUE(v.fwInfo.empty());
    EXPECT_EQ(v.gpio.size(), 5u);
    EXPECT_TRUE(v.files.empty());
    EXPECT_EQ(AP_FlashSet.ucChannel, 3);
    EXPECT_EQ(AP_INIState.EnSuperDie, superDie);
}

TEST_F(DeviceInfoOpen, ADriveInItsFirmwareIsReadWithoutTouchingTheStationsRecords) {
    drivesim::DriveConfig config;
    config.mode = ControllerMode::SystemFirmware;
    config.serial = " ../SN 7 ";
    AddSata(1, config);
    AP_FlashSet.ucChannel = 3;
    AP_FwSet.DefPercentage = 123;
    const DeviceInfoView v = OpenDeviceInfo(1, true, dir_->path() / "log");
    ASSERT_TRUE(v.identifyOk);
    EXPECT_FALSE(v.diagnosticMode);
    EXPECT_EQ(AP_FlashSet.ucChannel, 3);
    EXPECT_EQ(AP_FwSet.DefPercentage, 123);
    // Whatever the page gave, a file name never leaves the log folder.
    for (const std::string& f : v.files) {
        EXPECT_EQ(std::filesystem::path(f).parent_path(), dir_->path() / "log");
        EXPECT_EQ(std::filesystem::path(f).filename().string().rfind(".._SN_7_", 0), 0u);
    }
}

// "?" and the erase confirmations name a drive in its firmware on every kind of port: by IDENTIFY
// where ATA commands reach the drive (a SATA port, a bridge that passes them), by the firmware's
// device information behind a bridge that takes the vendor commands as SCSI commands.
TEST_F(DeviceInfoOpen, EveryKindOfPortNamesTheDrive) {
    struct Case {
        const char* what;
        u8 port;
        ControllerMode mode;
        bool named;
    };
    const Case cases[] = {
        {"SATA port", 0, ControllerMode::SystemFirmware, true},
        {"ZB01 bridge (ATA pass-through)", 1, ControllerMode::SystemFirmware, true},
        {"ZB10 bridge (vendor commands as SCSI)", 2, ControllerMode::SystemFirmware, true},
        {"ZB10 bridge, drive in its loader", 2, ControllerMode::Loader, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drivesim::DriveConfig config;
        config.serial = "SN-BRIDGE";
        config.mode = c.mode;
        drivesim::BridgeConfig bridge;
        bridge.chipToken = c.port == 1 ? "ZB01" : "ZB10";
        if (c.port == 0) {
            AddSata(0, config);
        } else {
            AddUsb(c.port, config, bridge);
            AP_Instance[c.port].bUsbBridge = c.port == 2;  // as the scan sets it by the chip's family
        }
        const DeviceInfoView v = OpenDeviceInfo(c.port, false, dir_->path() / "log");
        const FrameDrive d = DescribeDriveByIdentify(c.port);
        EXPECT_EQ(v.identifyOk, c.named);
        if (!c.named) {
            EXPECT_EQ(v.serial, "Fail");
            EXPECT_TRUE(d.serial.empty());
            continue;
        }
        EXPECT_EQ(v.serial, "SN-BRIDGE           ");
        EXPECT_EQ(v.model, "Fenmora Simulated SSD                   ");
        EXPECT_EQ(v.firmware, "SIM1.00 ");
        EXPECT_EQ(v.capacity, "1024 MB");
        EXPECT_FALSE(v.diagnosticMode);
        EXPECT_EQ(d.model, "Fenmora Simulated SSD");
        EXPECT_EQ(d.serial, "SN-BRIDGE");
        EXPECT_EQ(d.capacityMB, 1024u);
    }
}

// "Flash ID" loads the diagnostic program (a jump): a drive that does not tell which program it
// runs (IDENTIFY refused; behind ZB10 the bridge's INQUIRY) is only asked, and the memo says why.
TEST_F(DeviceInfoOpen, FlashIdsLeaveADriveOfUnknownModeAlone) {
    for (const char* family : {"SATA", "ZB01", "ZB10"}) {
        SCOPED_TRACE(family);
        const bool sata = std::string(family) == "SATA", usbPath = std::string(family) == "ZB10";
        drivesim::DriveConfig config;
        config.mode = ControllerMode::SystemFirmware;
        drivesim::BridgeConfig bridge;
        bridge.chipToken = family;
        const auto drive = sata ? AddSata(3, config) : AddUsb(3, config, bridge);
        AP_Instance[3].bUsbBridge = usbPath ? 1 : 0;
        Sim(3).InjectFault({drivesim::FaultKind::CheckCondition,
                            usbPath ? drivesim::CommandMatch::Scsi(0x12) : drivesim::CommandMatch::Ata(0xEC),
                            0, -1});
        const DeviceFlashIds ids = ReadDeviceFlashIds(3);
        EXPECT_TRUE(ids.rows.empty());
        EXPECT_EQ(ids.channelLines[0], std::vector<std::string>{ModeUnknownReason(3)});
        EXPECT_EQ(drive->Mode(), ControllerMode::SystemFirmware);
    }
    AP_Instance[3].bUsbBridge = 0;
}

}  // namespace
