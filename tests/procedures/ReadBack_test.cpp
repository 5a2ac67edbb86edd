// Reading a drive back through its system firmware: the parameter page into the port's own
// records, the search of the loader map, the tag check of the first loader block with its reply
// codes, the copy of the table pages, and the settings page in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KQLib/access/SysParamParse.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcReadBack.h"
#include "KQLib/records/AP_FwSet.h"
#include "ReadBackFixture.h"

using namespace readbacktest;
using drivesim::ControllerMode;

namespace {

u32 ReadBackLe32(const u8* p) {
    return loadertest::Le32(p);
}

class ReadBack : public ReadBackTest {};

// A downloaded drive passes the tag check; what was read lands in the port's records, never in
// the process-wide ones.
TEST_F(ReadBack, CheckTablesPassesAndFillsOnlyThePortsRecords) {
    AttachDrive();
    WriteLoaderBlock();
    const _AP_FlashSet flashBefore = AP_FlashSet;
    const _AP_FwSet fwBefore = AP_FwSet;
    ASSERT_EQ(VP_PROC_CheckTables(kPort, work_.data()), 1) << Ctl().bootRefusal;
    EXPECT_EQ(drive_->Mode(), ControllerMode::SystemFirmware);

    const _PortDriveContext& ctx = PortDriveContext[kPort];
    EXPECT_STREQ(ctx.Variable.SyS_FM_CUSTOMIZE_Ver, "002B");
    EXPECT_STREQ(ctx.Variable.SyS_FM_CUSTOMIZE_FEATURE_Ver, "1234");
    EXPECT_EQ(ReadBackLe32(ctx.Variable.DpdParam + offsetof(_DPD_PARAM_SYS, dwCustomerID)), 0x2Bu);
    // The parameter page sits on the second page of the firmware's first code part.
    const std::vector<u8> written = Logical(kFirstCodePage + 1);
    ASSERT_EQ(std::memcmp(written.data() + SYS_FW_INFO_START, "ZVSSD", 5), 0);
    EXPECT_TRUE(std::equal(ctx.Variable.FlashTiming, ctx.Variable.FlashTiming + 160,
                           written.begin() + SYS_TIMING_START));
    EXPECT_EQ(ctx.ucLdBKCH, 0);
    EXPECT_EQ(ctx.ucLdBKBK, 0);
    EXPECT_EQ(AP_Instance[kPort].aLoaderBlockNo[0], kLoaderBlocks[0]);
    EXPECT_EQ(AP_Instance[kPort].aLoaderBlockNo[1], kLoaderBlocks[1]);
    EXPECT_EQ(AP_Instance[kPort].ucLoaderBlockCount, 2);
    const _PortSysRecords& rec = PortSysRecords[kPort];
    EXPECT_EQ(std::memcmp(rec.FwSet.ucFwInfo + kFwInfoControllerPos, "DR2203", 6), 0);
    EXPECT_TRUE(std::equal(rec.FlashSet.wPageMap, rec.FlashSet.wPageMap + 128, AP_FlashSet.wPageMap));

    EXPECT_EQ(std::memcmp(&flashBefore, &AP_FlashSet, sizeof flashBefore), 0);
    EXPECT_EQ(std::memcmp(&fwBefore, &AP_FwSet, sizeof fwBefore), 0);
}

// The loader map of the parameter page decides where the loader page is looked for and which
// loader blocks the port takes; the pages come from the loader channel's place in the reply.
TEST_F(ReadBack, LoaderMapChoosesDieAndBlocks) {
    struct Case {
        const char* name;
        int position;  // channel x 8 + bank
        u8 map;
        u16 blocks[2];
        u8 count;
    } cases[] = {
        {"channel 1, bank 1, blocks 2 and 3", 9, 0x0C, {2, 3}, 2},
        {"one loader block", 1, 0x01, {0, kNoLoaderBlockNo}, 1},
        {"three blocks: the lowest two", 8, 0x0E, {1, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttachDrive();
        Ctl().loaderBlocks.fill(0);
        std::memset(AP_Instance[kPort].ldrblk, 0, sizeof AP_Instance[kPort].ldrblk);
        Ctl().loaderBlocks[static_cast<size_t>(c.position)] = c.map;
        AP_Instance[kPort].ldrblk[c.position] = c.map;
        AP_Instance[kPort].ucLoaderBlockCount = c.count;
        WriteLoaderBlock();
        // Only the chosen die carries the loader block; the firmware is already running.
        drive_->SetMode(ControllerMode::SystemFirmware);
        ASSERT_EQ(VP_PROC_CheckTables(kPort, work_.data()), 1) << int(work_[0]);
        const _PortDriveContext& ctx = PortDriveContext[kPort];
        EXPECT_EQ(ctx.ucLdBKCH, c.position / 8);
        EXPECT_EQ(ctx.ucLdBKBK, c.position % 8);
        EXPECT_EQ(AP_Instance[kPort].aLoaderBlockNo[0], c.blocks[0]);
        EXPECT_EQ(AP_Instance[kPort].aLoaderBlockNo[1], c.blocks[1]);
        EXPECT_EQ(AP_Instance[kPort].ucLoaderBlockCount, c.count);
        ASSERT_TRUE(VP_SysGetTable(kPort, work_.data()));
        EXPECT_TRUE(std::equal(readBack_[0].begin(), readBack_[0].begin() + kPageBytes,
                               remaptest::LoaderPage(pages_, 4).begin()));
    }
}

// Each failure of the first half ends with its own code in the reply; no page code reads as the
// jump or the code-block failure. A page that cannot be read fails like a page without its tag.
TEST_F(ReadBack, FaultsEndWithDistinctCodes) {
    struct Case {
        const char* name;
        std::function<void(ReadBack&)> inject;  // after the download, before the check
        u8 code;
    } cases[] = {
        {"firmware refuses to boot",
         [](ReadBack& t) { t.drive_->State<drivesim::ControllerState>().boot = drivesim::BootImage::None; },
         13},
        {"parameter page not read", [](ReadBack& t) { t.Fw().failParamRead = true; }, 14},
        {"no readable loader page",
         [](ReadBack& t) {
             for (u8 ch = 0; ch < 2; ++ch)
                 for (u8 bk = 0; bk < 2; ++bk)
                     for (u16 block : kLoaderBlocks)
                         drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(ch, bk, block, 0));
         },
         14},
        {"LDPC page 1", [](ReadBack& t) { drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(0, 0, 0, 1)); },
         1},
        {"LDPC page 3", [](ReadBack& t) { drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(0, 0, 0, 3)); },
         3},
        {"defect page of channel 1",
         [](ReadBack& t) { drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(0, 0, 0, 5)); }, 5},
        {"early page of channel 0",
         [](ReadBack& t) { drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(0, 0, 0, 8)); }, 8},
        {"remap page of channel 0",
         [](ReadBack& t) { drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(0, 0, 0, 12)); }, 12},
        {"remap page of channel 1",
         [](ReadBack& t) { drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(0, 0, 0, 13)); }, 0x8D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttachDrive();
        WriteLoaderBlock();
        const bool beforeBoot = c.code == 13;
        if (beforeBoot) c.inject(*this);
        if (!beforeBoot) {
            u8 identify[512];
            ASSERT_EQ(VP_JumpToSystem(kPort, identify), 1) << Ctl().bootRefusal;
            c.inject(*this);
        }
        std::fill(work_.begin(), work_.end(), 0xEE);
        EXPECT_EQ(VP_PROC_CheckTables(kPort, work_.data()), 0);
        EXPECT_EQ(work_[0], c.code);
        if (c.code == 13 || c.code == 14) {
            EXPECT_EQ(ReadBackLe32(work_.data()), c.code);
        }
    }
}

// The tag check reads the first loader block only; the table copy takes the second when the
// first one's loader page is not valid, and every table from there.
TEST_F(ReadBack, SecondLoaderBlockServesTheTablesWhenTheFirstIsDamaged) {
    AttachDrive();
    WriteLoaderBlock();
    u8 identify[512];
    ASSERT_EQ(VP_JumpToSystem(kPort, identify), 1) << Ctl().bootRefusal;
    // The second block is damaged everywhere but page 0: the first block alone passes the tag check.
    drivesim::NandArray& nand = drivesim::Nand(*drive_);
    for (int logical : {1, 3, 4, 5, 8, 9}) nand.MakeUncorrectable(At(0, 0, kLoaderBlocks[1], logical));
    ASSERT_EQ(VP_PROC_CheckTables(kPort, work_.data()), 1);

    AttachDrive();
    WriteLoaderBlock();
    ASSERT_EQ(VP_JumpToSystem(kPort, identify), 1);
    ASSERT_EQ(VP_PROC_CheckTables(kPort, work_.data()), 1);
    drivesim::Nand(*drive_).MakeUncorrectable(At(0, 0, 0, 0));
    ASSERT_TRUE(VP_SysGetTable(kPort, work_.data()));
    const int firsts[5] = {4, 8, 12, 16, -1};
    for (int t = 0; t < 4; ++t)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE(std::equal(readBack_[t].begin() + ch * kPageBytes,
                                   readBack_[t].begin() + (ch + 1) * kPageBytes,
                                   remaptest::LoaderPage(pages_, firsts[t] + ch).begin()))
                << "table " << t << " channel " << ch;
    const std::vector<u8> later = Logical(LoaderBlockLayout::kLaterBadPage + 1, 0, 0, kLoaderBlocks[1]);
    ASSERT_TRUE(vRM_HasLaterBadSignature(later));
    EXPECT_TRUE(std::equal(later.begin(), later.end(), readBack_[4].begin() + kPageBytes));
}

// A table page that cannot be read fails the copy, and the buffers never keep the drive read
// before; without a loader page found on this drive nothing is read.
TEST_F(ReadBack, TableCopyNeverKeepsAnotherDrivesPages) {
    AttachDrive();
    WriteLoaderBlock();
    u8 identify[512];
    ASSERT_EQ(VP_JumpToSystem(kPort, identify), 1);
    ASSERT_EQ(VP_PROC_CheckTables(kPort, work_.data()), 1);
    drivesim::Nand(*drive_).MakeUncorrectable(At(0, 0, 0, 17));  // virtual remap, channel 1
    EXPECT_FALSE(VP_SysGetTable(kPort, work_.data()));
    for (const auto& b : readBack_)
        EXPECT_EQ(std::count(b.begin() + 2 * kPageBytes, b.end(), 0), 128 * 1024 - 2 * kPageBytes);

    std::fill(readBack_[0].begin(), readBack_[0].end(), 0x77);
    PortDriveContext[kPort].bCodeBlockFound = false;
    EXPECT_FALSE(VP_SysGetTable(kPort, work_.data()));
    EXPECT_EQ(std::count(readBack_[0].begin(), readBack_[0].end(), 0), 128 * 1024);
}

// Two ports side by side: each port's read-back stays its own.
TEST_F(ReadBack, PortsKeepTheirOwnReadBack) {
    constexpr u8 kOther = 9;
    AttachDrive();
    WriteLoaderBlock({}, 0x11);
    auto first = drive_;
    ASSERT_EQ(VP_PROC_CheckTables(kPort, work_.data()), 1);
    const _PortDriveContext mine = PortDriveContext[kPort];
    EXPECT_STREQ(mine.Variable.SyS_FM_CUSTOMIZE_Ver, "000B");

    drivesim::DriveConfig config;
    config.model = AP_DevSet.ModelNum;
    auto other = AddSata(kOther, config);
    other->State<drivesim::ControllerState>().ram.clear();
    std::vector<u8> page = SmallFlashParamPage(0x1234ABCD);
    other->State<drivesim::ControllerState>().WriteRam(3, 0, page.data(), 4096);
    std::vector<u8> buf(128 * 1024);
    // The other drive has no loader block: its parameter page is read, its search finds nothing.
    EXPECT_EQ(VP_PROC_CheckTables(kOther, buf.data()), 0);
    EXPECT_EQ(buf[0], 14);
    EXPECT_STREQ(PortDriveContext[kOther].Variable.SyS_FM_CUSTOMIZE_Ver, "1234ABCD");
    EXPECT_EQ(std::memcmp(&mine, &PortDriveContext[kPort], sizeof mine), 0);
    PortDriveContext[kOther] = {};
}

// Two ports reading their drives at the same time each end with their own drive's values.
TEST_F(ReadBack, PortsReadBackSideBySide) {
    constexpr u8 kOther = 9;
    AttachDrive();
    WriteLoaderBlock();
    drivesim::DriveConfig config;
    config.model = AP_DevSet.ModelNum;
    auto other = AddSata(kOther, config);
    std::vector<u8> page = SmallFlashParamPage(0x0ABC);
    other->State<drivesim::ControllerState>().WriteRam(3, 0, page.data(), 4096);
    std::vector<u8> otherBuf(128 * 1024);
    u8 mine = 0xEE, theirs = 0xEE;
    {
        std::jthread a([&] { mine = VP_PROC_CheckTables(kPort, work_.data()); });
        std::jthread b([&] { theirs = VP_PROC_CheckTables(kOther, otherBuf.data()); });
    }
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(theirs, 0);
    EXPECT_EQ(otherBuf[0], kCheckTablesNoCodeBlock);
    EXPECT_STREQ(PortDriveContext[kPort].Variable.SyS_FM_CUSTOMIZE_Ver, "002B");
    EXPECT_STREQ(PortDriveContext[kOther].Variable.SyS_FM_CUSTOMIZE_Ver, "0ABC");
    EXPECT_TRUE(PortDriveContext[kPort].bCodeBlockFound);
    EXPECT_FALSE(PortDriveContext[kOther].bCodeBlockFound);
    PortDriveContext[kOther] = {};
}

// The settings page stored in the drive goes to the log, 16 bytes a line.
TEST_F(ReadBack, SettingsPageIsShownInTheLog) {
    AttachDrive();
    WriteLoaderBlock();
    testsupport::LogCapture log;
    ASSERT_EQ(VP_PROC_CheckVARodeIni(kPort, work_.data()), 1);
    // "[Setting]\r\nToolMo"
    EXPECT_TRUE(log.contains("00000000 - 5B,53,65,74,74,69,6E,67,5D,0D,0A,54,6F,6F,6C,4D \n"));
    EXPECT_TRUE(log.contains("00003FF0 - 00,00"));

    Ctl().boot = drivesim::BootImage::None;
    ASSERT_TRUE(VA_JumpToLoader(kPort, 1));
    std::fill(work_.begin(), work_.end(), 0xEE);
    EXPECT_EQ(VP_PROC_CheckVARodeIni(kPort, work_.data()), 0);
    EXPECT_EQ(ReadBackLe32(work_.data()), 13u);
}

}  // namespace
