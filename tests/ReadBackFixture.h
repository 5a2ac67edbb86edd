// A drive as a whole download leaves it, for the read-back and table-check tests: the port chooses
// its loader blocks with the diagnostic program's code-block search, and the download writes them
// (tables from a random table model of the small flash, a system firmware whose parameter page
// carries the DR2203 controller's firmware information). Power-on or the jump to the system
// firmware boots it from what was written.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "DownloadFixture.h"
#include "KQLib/images/SysParamPage.h"
#include "KQLib/images/V_RemapReadBack.h"
#include "KQLib/procedures/V_ProcCodeSearch.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/records/PortDriveContext.h"
#include "drivesim/SimSysReadBack.h"

namespace readbacktest {

using loadertest::kPageBytes;
using loadertest::kPort;

inline constexpr u32 kCustomerId = 0x43;  // shown as 0x2B
inline constexpr u32 kFeatureId = 0x1234;
inline constexpr int kFirstCodePage = LoaderBlockLayout::kFirstCodePage;
// The code-block search finds blocks 0-3 of every die usable; the port takes the lowest two.
inline constexpr u16 kLoaderBlocks[2] = {0, 1};

// The system parameter page as a system firmware file carries it: its marker and firmware
// information naming the DR2203 controller, and the customer and feature numbers. A download
// keeps these and rebuilds the rest of the page for the drive.
inline std::vector<u8> FirmwareParamPage(u32 customer = kCustomerId) {
    std::vector<u8> p(kPageBytes, 0);
    std::memcpy(p.data() + SYS_FW_INFO_START, "ZVSSD FW 1.0", 12);
    std::memcpy(p.data() + SYS_FW_INFO_START + kFwInfoControllerPos, kControllerName, 6);
    _DPD_PARAM_SYS b{};
    b.dwCustomerID = customer;
    b.dwFeatureID = kFeatureId;
    std::memcpy(p.data() + SYS_DPD_PARAM_START, &b, sizeof b);
    return p;
}

// The system parameter page of the small flash (2 channels x 2 banks, 2 planes, 64 blocks of 256
// pages of 16 KB) as a drive holds it, with remapping on.
inline std::vector<u8> SmallFlashParamPage(u32 customer = kCustomerId, bool remap = true) {
    std::vector<u8> p = FirmwareParamPage(customer);
    for (size_t i = 0; i < 160; ++i) p[SYS_TIMING_START + i] = static_cast<u8>(0x50 + i);
    const u32 function0 = remap ? 1u << 2 : 0u;
    std::memcpy(p.data() + SYS_DPD_PARAM_START + offsetof(_DPD_PARAM_SYS, dwfunction_0), &function0, 4);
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

class ReadBackTest : public downloadtest::DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        std::snprintf(AP_INIState.ModelNum, sizeof AP_INIState.ModelNum, "%s", AP_DevSet.ModelNum);
        AP_INIState.CheckTableFunBit = 3;
        AP_INIState.EnEraseSearch = 0;
        AP_INIState.EnFactoryBad = 0;
        AP_INIState.EnAutoInherit = 0;
        AP_INIState.Enassign_CB = 0;
        AP_INIState.MPTCB_Threshold = 0;
        WriteSystemFirmware(downloadtest::kSysPartBytes, FirmwareParamPage());
        MakeTables(3, 50, 0, 0);
        for (auto& b : readBack_) b.assign(128 * 1024, 0xEE);
        PortDriveContext[kPort] = {};
    }
    void TearDown() override {
        PortDriveContext[kPort] = {};
        DownloadTest::TearDown();
    }

public:
    // The drive in its loader with the port's buffers; unless told not to, the port chooses its
    // loader blocks in the diagnostic program as the MPT list does. `usb`: behind a USB bridge.
    void AttachDrive(bool chooseLoaderBlocks = true, bool usb = false) {
        DownloadTest::AttachDrive(2, usb);
        // The page map the info page will carry (a boot loads it from there; a test that starts
        // the firmware without a boot finds it in place).
        std::copy(std::begin(AP_FlashSet.wPageMap), std::end(AP_FlashSet.wPageMap),
                  Ctl().loaderPageMap.begin());
        _AP_Instance& inst = AP_Instance[kPort];
        inst.pDefectTable = readBack_[0].data();
        inst.pEarlyTable = readBack_[1].data();
        inst.pRemapTable = readBack_[2].data();
        inst.pVRemapTable = readBack_[3].data();
        inst.pLaterTable = readBack_[4].data();
        if (!chooseLoaderBlocks) return;
        drive_->SetMode(drivesim::ControllerMode::Diagnostic);
        ASSERT_TRUE(PROC_GetLoaderBlock(kPort, work_.data()));
        ASSERT_EQ(inst.ldrblk[0], 1u << kLoaderBlocks[0] | 1u << kLoaderBlocks[1]);
    }

    // The download of the system firmware with the parameter page given (customer number), after
    // `edit` may change a table page of the port's image (logical page 4-23, 16 KB).
    void WriteLoaderBlock(const std::function<void(int, std::span<u8>)>& edit = {},
                          u32 customer = kCustomerId) {
        if (customer != kCustomerId)
            WriteSystemFirmware(downloadtest::kSysPartBytes, FirmwareParamPage(customer));
        if (edit)
            for (int logical = 4; logical < 24; ++logical)
                edit(logical,
                     std::span<u8>(sysImage_).subspan(static_cast<size_t>(logical - 4) * 0x4000, 0x4000));
        ASSERT_TRUE(Download()) << "detail " << int(work_[0]) << "/" << int(work_[1]);
    }

    // The physical NAND page of a logical loader-block page.
    drivesim::NandPage At(u8 ch, u8 bank, u16 block, int logical) const {
        return {ch, bank, block, AP_FlashSet.wPageMap[logical]};
    }

    drivesim::SysReadBackState& Fw() { return drive_->State<drivesim::SysReadBackState>(); }

    std::array<std::vector<u8>, 5> readBack_;
};

}  // namespace readbacktest
