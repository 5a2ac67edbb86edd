// The station's made-up program images: the generator's output byte for byte (run with
// FENMORA_WRITE_STATION_IMAGES=1 to write them again after changing the generator), and patched
// with the station's own settings they boot the simulated programs and firmware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ImageTestSupport.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/images/SysParamPage.h"
#include "KQLib/settings/V_Proc.h"
#include "StationSetup.h"
#include "TestSupport.h"
#include "drivesim/ParamCheck.h"
#include "drivesim/ProgramImages.h"
#include "platform/Paths.h"

namespace {

TEST(StationImages, CommittedFilesMatchTheGenerator) {
    const std::filesystem::path station(FENMORA_STATION_DIR);
    if (std::getenv("FENMORA_WRITE_STATION_IMAGES")) {
        ASSERT_TRUE(drivesim::WriteStationProgramImages(station));
    }
    const struct {
        std::string file;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"GDP.bin", drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp)},
        {"SORT/SORT.bin", drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt)},
        {"DAT/ucode.bin", drivesim::MakeUcodeFile(drivesim::StationUcodeTags())},
        {std::string("SYS/") + drivesim::kStationSysFwName, drivesim::MakeSystemFirmwareImage()},
        {drivesim::kStationNopsName, drivesim::MakeNopsTable()},
        {drivesim::kStationNifcName, drivesim::MakeNifcTable()},
    };
    for (const auto& f : files)
        EXPECT_EQ(testsupport::ReadFile(station / f.file), std::string(f.bytes.begin(), f.bytes.end()))
            << f.file;
}

}  // namespace

namespace {

// The sample station as the program folder, read the way the program starts, its flash type applied.
class StationBuildTest : public testsupport::ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        station_ = dir_->path() / "station";
        testsupport::ReadStation(station_);
        if (HasFatalFailure()) return;
        const int flash = FindFlashRecord(AP_INIState.FlashUniName);
        ASSERT_GE(flash, 0);
        VP_GetGlobalParameter(static_cast<u16>(flash), AP_INIState);
        // What the die remap settings keep for the station's 4 channels x 2 banks.
        SetDieMap(AP_FlashSet.ucChannel, AP_FlashSet.ucBankNum);
    }
    void TearDown() override {
        platform::SetProgramFolder({});
        ImageTest::TearDown();
    }
    // The slot of the microcode file whose tag names the chosen flash type, as the firmware-file
    // check finds it.
    void FindUcodeSlot() {
        const std::string ucode = testsupport::ReadFile(station_ / "DAT" / "ucode.bin");
        char tag[17];
        std::snprintf(tag, sizeof tag, "%.4s_%03d_%03d.raw", AP_INIState.FlashUniName, AP_Flash.bOPCmdType,
                      200);
        for (size_t at = 0; at + 16 <= ucode.size(); at += kUcodeAreaSize)
            if (ucode.compare(at, 16, tag) == 0) AP_INIState.ucodeoffset = at;
        std::snprintf(AP_Param.sUcodePath, sizeof AP_Param.sUcodePath, "%s",
                      (station_ / "DAT" / "ucode.bin").c_str());
    }
    std::filesystem::path station_;
    testsupport::ScriptedPromptScope prompts_;
};

TEST_F(StationBuildTest, StationImagesBootWithTheStationSettings) {
    AP_INIState.ucodeoffset = ~u64{0};
    FindUcodeSlot();
    ASSERT_NE(AP_INIState.ucodeoffset, ~u64{0}) << "no microcode slot for the station's flash type";

    std::vector<u8> gdp(kProgramImageSize, 0x66);
    const std::string file = testsupport::ReadFile(station_ / "GDP.bin");
    std::memcpy(gdp.data(), file.data(), file.size());
    ASSERT_TRUE(Write_GDP_FW_DPD_Param(0, gdp));
    const auto check = drivesim::CheckProgramImage(gdp, "GDP_");
    EXPECT_TRUE(check.ok) << check.reason;

    std::vector<u8> rdt(kProgramImageSize, 0x66);
    const std::string sort = testsupport::ReadFile(station_ / "SORT" / "SORT.bin");
    std::memcpy(rdt.data(), sort.data(), sort.size());
    ASSERT_TRUE(Write_RDT_FW_Bin_Data(rdt));
    ASSERT_TRUE(Write_RDT_FW_DPD_Param(0, std::span<u8>(rdt).subspan(AP_INIState.RdtDpdOffset)));
    EXPECT_TRUE(drivesim::CheckProgramImage(rdt, "RDT_").ok);

    std::vector<u8> page(AP_Flash.ucSectorPerPage * 512u, 0xAA);
    std::memcpy(&page[720], "ZVSSD", 5);
    AP_Instance[0].wTotalGoodBU = 900;
    ASSERT_TRUE(Write_SYS_FW_DPD_Param(0, page));
    ASSERT_TRUE(Write_SYS_FW_Geometry(0, page));
    ASSERT_TRUE(Write_SYS_FW_FTL_Param(0, page));
    const auto sys = drivesim::CheckSysParamPage(page);
    EXPECT_TRUE(sys.ok) << sys.reason;
}

}  // namespace
