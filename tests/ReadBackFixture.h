// A drive whose loader blocks hold what a download leaves there, for the read-back and table-check
// tests: the info and LDPC pages from the tool's page writers, NAND system tables generated from a
// random table model of the small flash, later-bad pages, a settings page and, on the first code
// page, a system parameter page with the parameter-page marker. Jumping to the system firmware
// boots it from these pages.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KQLib/images/SysParamPage.h"
#include "KQLib/images/V_RemapReadBack.h"
#include "KQLib/procedures/V_ProcInfoPage.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/records/PortDriveContext.h"
#include "LoaderBlockFixture.h"
#include "RemapTablesFixture.h"
#include "drivesim/SimSysReadBack.h"

namespace readbacktest {

using loadertest::kPageBytes;
using loadertest::kPort;

// The system firmware's model text of a simulated drive, as [DeviceSetting] ModelNum names it.
inline constexpr const char* kModel = "Fenmora Simulated SSD";
inline constexpr u32 kCustomerId = 0x43;  // shown as 0x2B
inline constexpr u32 kFeatureId = 0x1234;
inline constexpr int kFirstCodePage = LoaderBlockLayout::kFirstCodePage;

// The system parameter page of the small flash (2 channels x 2 banks, 2 planes, 64 blocks of 256
// pages of 16 KB) with the DR2203 controller's firmware information and remapping on.
inline std::vector<u8> SmallFlashParamPage(u32 customer = kCustomerId, bool remap = true) {
    std::vector<u8> p(kPageBytes, 0);
    std::memcpy(p.data() + SYS_FW_INFO_START, "ZVSSD FW 1.0", 12);
    std::memcpy(p.data() + SYS_FW_INFO_START + kFwInfoControllerPos, kControllerName, 6);
    for (size_t i = 0; i < 160; ++i) p[SYS_TIMING_START + i] = static_cast<u8>(0x50 + i);
    _DPD_PARAM_SYS b{};
    b.dwCustomerID = customer;
    b.dwFeatureID = kFeatureId;
    b.dwfunction_0 = remap ? 1u << 2 : 0u;
    std::memcpy(p.data() + SYS_DPD_PARAM_START, &b, sizeof b);
    _SYS_GEOMETRY g{};
    g.ucCellType = 2;
    g.wBlocks = 64;
    g.wPages = 256;
    g.wPageSizeKB = 16;
    g.ucLunNum = 1;
    g.ucPlanes = 2;
    g.ucEccMode = 1;
    g.ucChannel = 2;
    g.ucBankNum = 2;
    g.ucCENum = 2;
    std::memcpy(p.data() + SYS_GEOMETRY_START, &g, sizeof g);
    return p;
}

class ReadBackTest : public loadertest::LoaderBlockTest {
protected:
    void SetUp() override {
        LoaderBlockTest::SetUp();
        std::snprintf(AP_INIState.ModelNum, sizeof AP_INIState.ModelNum, "%s", kModel);
        AP_FwFunc.bSwitch[2] = 1;
        AP_INIState.CheckTableFunBit = 3;
        std::mt19937 rng(11);
        tables_.m.env = remaptest::MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64});
        tables_.m.env.set.DisableMptLog = 5;
        tables_.m.env.port = kPort;
        remaptest::FillRandomTables(rng, tables_, 3, 50, 0, 0);
        pages_ = remaptest::Generate(tables_.m);
        for (auto& b : readBack_) b.assign(128 * 1024, 0xEE);
        PortDriveContext[kPort] = {};
    }
    void TearDown() override {
        PortDriveContext[kPort] = {};
        LoaderBlockTest::TearDown();
    }

    // The drive in its loader, with the loader blocks 0 and 2 of every die, and the port's
    // read-back buffers.
    void AttachDrive() {
        Attach();
        // The page map the info page will carry (a boot loads it from there).
        std::copy(std::begin(AP_FlashSet.wPageMap), std::end(AP_FlashSet.wPageMap),
                  Ctl().loaderPageMap.begin());
        _AP_Instance& inst = AP_Instance[kPort];
        inst.pDefectTable = readBack_[0].data();
        inst.pEarlyTable = readBack_[1].data();
        inst.pRemapTable = readBack_[2].data();
        inst.pVRemapTable = readBack_[3].data();
        inst.pLaterTable = readBack_[4].data();
    }

public:
    drivesim::SysReadBackState& Fw() { return drive_->State<drivesim::SysReadBackState>(); }

    // The page the download leaves at a logical page of the loader block (empty: none).
    std::vector<u8> DownloadPage(int logical) {
        if (logical >= 4 && logical < 24) {
            std::vector<u8> page = remaptest::LoaderPage(pages_, logical);
            if (!page.empty()) page.resize(kPageBytes, 0);
            return page;
        }
        if (logical >= LoaderBlockLayout::kLaterBadPage && logical < LoaderBlockLayout::kLaterBadPage + 2) {
            std::vector<u8> page(kPageBytes, 0);
            vRM_FillLaterBadSignature(page.data());
            return page;
        }
        if (logical == LoaderBlockLayout::kSettingsPage) {
            std::vector<u8> page(kPageBytes, 0);
            const std::string text = "[Setting]\r\nToolMode=0\r\n";
            std::memcpy(page.data(), text.data(), text.size());
            return page;
        }
        if (logical == kFirstCodePage) return paramPage_;
        return {};
    }

    // Writes the loader block through the tool's page writers; edit may change a page first.
    void WriteLoaderBlock(const std::function<void(int, std::vector<u8>&)>& edit = {}) {
        ASSERT_TRUE(VP_FillInfoPage(kPort, work_.data()));
        ASSERT_TRUE(VP_WriteLDPCPage(kPort, work_.data()));
        for (int logical = 4; logical <= kFirstCodePage; ++logical) {
            std::vector<u8> page = DownloadPage(logical);
            if (page.empty()) continue;
            if (edit) edit(logical, page);
            ASSERT_TRUE(WriteLoaderPage(kPort, logical, kLoaderLdpc, page.data(), 32)) << logical;
        }
    }

    // The physical NAND page of a logical loader-block page.
    drivesim::NandPage At(u8 ch, u8 bank, u16 block, int logical) const {
        return {ch, bank, block, AP_FlashSet.wPageMap[logical]};
    }

    remaptest::RandomTables tables_;
    TablePageSet pages_;
    std::vector<u8> paramPage_ = SmallFlashParamPage();
    std::array<std::vector<u8>, 5> readBack_;
};

}  // namespace readbacktest
