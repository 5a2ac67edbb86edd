// A small station for the image-builder tests: records reset and filled with one consistent flash
// type and die map (channels 0-1, banks 0-3), a temporary program folder with "log".
#pragma once

#include <cstring>
#include <filesystem>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/PortDevInfo.h"
#include "TestSupport.h"
#include "platform/Paths.h"

namespace testsupport {

class ImageTest : public SettingsTest {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // Channels 0..channels-1 and banks 0..banks-1 enabled, the die map, order and index to match.
    static void SetDieMap(int channels, int banks);
};

inline void ResetImageRecords() {
    AP_FlashSet = {};
    AP_Flash = {};
    AP_FwFunc = {};
    AP_FwSet = {};
    AP_RDT_Param = {};
    for (auto& r : AP_Instance) r = {};
    for (auto& r : tbl_PortDevInfo) r = {};
    SetProgramVariant(ProgramVariant::Fenmora);
}

inline void ImageTest::SetDieMap(int channels, int banks) {
    _AP_INIState& s = AP_INIState;
    std::memset(s.FwChannelSet, 0xFF, sizeof s.FwChannelSet);
    std::memset(s.FwBankSet, 0xFF, sizeof s.FwBankSet);
    std::memset(s.ucCEMap, 0xFF, sizeof s.ucCEMap);
    std::memset(s.b_die_2_cech_FW, 0xFF, sizeof s.b_die_2_cech_FW);
    std::memset(s.b_cech_2_die_FW, 0xFF, sizeof s.b_cech_2_die_FW);
    for (int c = 0; c < channels; ++c) s.FwChannelSet[c] = static_cast<u8>(c);
    for (int b = 0; b < banks; ++b) s.FwBankSet[b] = static_cast<u8>(b);
    s.MPChannel = static_cast<u8>(channels);
    s.MPBank = static_cast<u8>(banks);
    int n = 0;
    for (int b = 0; b < banks; ++b)
        for (int c = 0; c < channels; ++c) {
            s.ucCEMap[b * 4 + c] = static_cast<u8>(b << 2 | c);  // the die at that slot, packed
            s.b_die_2_cech_FW[n] = static_cast<u8>(b << 2 | c);
            s.b_cech_2_die_FW[b * 4 + c] = static_cast<u8>(n);
            ++n;
        }
    s.LunNumCount = static_cast<u8>(n);
}

// Timing blocks that a flash interface takes: DQS delays in their nibbles, a flash clock.
inline void FillTimingRecords() {
    for (int i = 0; i < 4; ++i) {
        AP_FwSet.BestTMC.dwnphy_io_delay[i] = 0x03000005u + static_cast<u32>(i);
        AP_FwSet.InitTMC.dwnphy_io_delay[i] = 0x01000002u;
    }
    AP_FwSet.BestTMC.dwpll_flash_actl = 0x1AA097;
    AP_FwSet.InitTMC.dwpll_flash_actl = 0x1B2097;
}

// The flash type, firmware settings and die map of the image-builder station.
inline void FillImageRecords() {
    AP_FlashSet.ucVendor = 0;
    AP_FlashSet.ucCellType = 2;
    AP_FlashSet.wBlocks = 2048;
    AP_FlashSet.wPages = 2304;
    AP_FlashSet.wPageSizeKB = 16;
    AP_FlashSet.ucLunNum = 2;
    AP_FlashSet.ucPlanes = 2;
    AP_FlashSet.ucEccMode = 2;
    AP_FlashSet.ucChannel = 2;
    AP_FlashSet.ucBankNum = 4;
    AP_FlashSet.ucCENum = 2;
    AP_FlashSet.ucFlashCfg = 0x35;
    AP_Flash.wCEExtendBlock = 16;
    AP_Flash.wExtendBlockUnit = 4;
    AP_Flash.ucFlashIF = 8;
    AP_Flash.dwEndurance = 3000;
    AP_Flash.bOPCmdType = 1;
    AP_Flash.ucNandOption = 1;
    AP_Flash.wSpareBytes = 2208;
    AP_FwSet.DefPercentage = 30;
    AP_FwSet.ResPercentage = 68;
    AP_FwSet.IdleHandleTime = 30;
    AP_FwSet.LDPCRate1ReadEmptyThreshold = 78;
    AP_FwSet.LDPCRate2ReadEmptyThreshold = 72;
    AP_FwSet.LDPCRate3ReadEmptyThreshold = 66;
    AP_FwSet.LDPCRate4ReadEmptyThreshold = 36;
    FillTimingRecords();
    AP_FwSet.BestTMC.dwTypeName = 0xBEEF;
    std::memcpy(AP_FwFunc.LdbkBlocksTag, "LDBK BLOCKS V00", 16);
    std::memcpy(AP_FwFunc.LdbkConfigTag, "LDBK CONFIG V00", 16);
    AP_INIState.VDNUM = 32;
    AP_INIState.FWblkQnty = 21;
    AP_INIState.HSPDCapacity = 20;
    AP_INIState.DCO = 15;
    AP_INIState.IdleFlushTime = 0xFFFF;
    ImageTest::SetDieMap(2, 4);
    AP_Instance[0].wTotalGoodBU = 500;
    AP_Instance[0].wScanBlockUnit = 5;  // the fixed-SLC scan's start
    std::strcpy(AP_Instance[0].szDriveSN, "SN0001");
}

inline void ImageTest::SetUp() {
    SettingsTest::SetUp();
    ResetImageRecords();
    platform::SetProgramFolder(dir_->path());
    std::filesystem::create_directories(dir_->path() / "log");
    FillImageRecords();
}

inline void ImageTest::TearDown() {
    ResetImageRecords();
    SettingsTest::TearDown();
}

}  // namespace testsupport
