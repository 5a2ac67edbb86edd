// The port worker's whole MPT list and its SORT list on a simulated drive of each flash type of
// the sample station, every step with its real procedure: the drive ends booting its system
// firmware (or the sorting firmware) with the identity the download burnt, and passes the table
// check. Then one injected fault per step that can fail, each ending the run with its code and
// detail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "KQLib/forms/DieRemap.h"
#include "KQLib/procedures/CodeBlockRewrite.h"
#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/procedures/V_ProcPreformat.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/PortDriveContext.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/transport/KQUtilBuffers.h"
#include "PortRunSupport.h"
#include "ReadBackFixture.h"
#include "StationSetup.h"
#include "drivesim/ProgramImages.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimPort.h"
#include "drivesim/SimPreformat.h"
#include "drivesim/SimUserData.h"

using drivesim::ControllerMode;
using readbacktest::kPort;
using testsupport::FailedStep;
using testsupport::KeptDetail;

namespace {

constexpr const char* kStationFlowSerial = "QV_0123456789";

constexpr int kErrLoaderBlock = 52;
constexpr int kErrBadBlockOver = 55;

// The sample station as the program folder, read as the program starts, with one of its flash
// types chosen, every chip enable of its channels in the die map, and a drive of that flash type
// in its loader. The inputs the firmware-file checks leave for a download (the system firmware
// with its code parts, the NAND table files, the sorting image) come from the download fixture.
class StationFlow : public downloadtest::DownloadTest {
protected:
    void TearDown() override {
        AP_OtSet.pGdpImageBuf = nullptr;
        PortDriveContext[kPort] = {};
        DownloadTest::TearDown();
    }

public:
    // `usb`: the drive behind a bridge that takes the vendor commands as SCSI commands. `dieMap`
    // changes the die map of the settings before the images are built.
    void UseStation(const char* flash, bool sort = false, bool usb = false,
                    const std::function<void()>& dieMap = {}) {
        testsupport::ResetImageRecords();
        const std::filesystem::path station = Dir() / "station";
        testsupport::UseStationFlash(station, flash);
        if (HasFatalFailure()) return;
        for (const char* dat : {"DAT/ldr23_nops_op.bin", "DAT/ldr23_nifc_cmd.bin"})
            std::filesystem::copy_file(Dir() / dat, station / dat,
                                       std::filesystem::copy_options::overwrite_existing);
        // The flash type's timing files, as the run reads them.
        const TmcFileChoice tmc = TmcChoiceForFlashIF(AP_Flash.ucFlashIF);
        const std::string folder = (station / "TMC" / AP_INIState.TMCFolder).string() + "/";
        if (tmc.change) {
            ASSERT_EQ(ReadInitTMCIni(folder + tmc.initFile), 1);
            ASSERT_EQ(ReadBestTMCIni(folder + tmc.bestFile), 1);
        }
        _AP_INIState& s = AP_INIState;
        // The chip-enable powers the settings editor derives from the die map.
        for (int ce = 0; ce < 8; ++ce)
            for (int ch = 0; ch < 4; ++ch)
                s.DieRemapPower[ch][ce] = s.bBank_Ch_Remap[ch][ce] == 0xFF ? 0xFF : 2;
        if (dieMap) dieMap();
        for (u16& t : s.PortCmdTimeOut) t = 10;
        s.EnCheckRemap = 1;
        s.CheckTableFunBit = 3;
        s.EnWWN = 1;
        s.EnCheckDlyRange = s.NandSweepFirst = 0;  // no DQS sweep before the steps
        items_ = {kItemModuleTest, kItemPreformat,   kItemDownload,
                  kItemRwTest,     kItemCheckTables, kItemClearSetSmart};
        AP_FwFunc.bSwitch[2] = 1;  // remapping on
        std::strcpy(AP_DevSet.FirmwareVer, "ZV1.0.0AB");
        std::strcpy(AP_DevSet.OUI, "5000AB");
        std::strcpy(AP_Param.NandMENSDR, (Dir() / "sdr.bin").c_str());
        std::strcpy(AP_Param.NandMENDDR, (Dir() / "ddr.bin").c_str());
        WriteSystemFirmware(downloadtest::kSysPartBytes, readbacktest::FirmwareParamPage());
        if (sort) {
            MakeSortImage();
            UseSortMode(0);  // the sorting program's status is checked, not its link
            items_ = {kItemModuleTest, kItemDownload, kItemCheckRdtFw};
        }
        gdp_ = drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp);
        gdp_.resize(kProgramRamBytes, 0x66);
        ASSERT_TRUE(Write_GDP_FW_DPD_Param(kPort, gdp_));
        AP_OtSet.pGdpImageBuf = gdp_.data();

        drivesim::DriveConfig config;
        config.mode = ControllerMode::Loader;
        config.flash = flash;
        config.seed = 2026;
        config.model = AP_INIState.ModelNum;
        drive_ = usb ? AddUsb(kPort, config) : AddSata(kPort, config);
        std::copy(std::begin(AP_FlashSet.wPageMap), std::end(AP_FlashSet.wPageMap),
                  Ctl().loaderPageMap.begin());
        TakePortBuffers();
        PortDriveContext[kPort] = {};
        procs_ = DrivePortProcedures();
    }

    // The drive's port refuses a vendor command.
    void Refuse(u8 opcode) {
        Sim(kPort).InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(opcode)});
    }

    // The port's run through the worker, as Execute starts it; the port's record at its end.
    _PortDevInfo Run() {
        const auto config = testsupport::PrepareRun(
            items_, {{kPort, {kStationFlowSerial, downloadtest::kWwn, downloadtest::kPsid, {}, {}, {}}}});
        return testsupport::RunWorker(kPort, *config, procs_);
    }

    std::set<int> items_;
    PortProcedures procs_;

private:
    // The port's buffers, as the program allocates them for every port.
    void TakePortBuffers() {
        _AP_Instance& p = AP_Instance[kPort];
        u8** tables[] = {&p.pDefectTable, &p.pEarlyTable, &p.pRemapTable,
                         &p.pVRemapTable, &p.pLaterTable, &p.pEraseCountBuf};
        for (size_t i = 0; i < std::size(tables); ++i) {
            portBufs_[i].assign(kTableBufSize, 0);
            *tables[i] = portBufs_[i].data();
        }
        const struct {
            u8** slot;
            size_t bytes;
        } others[] = {{&p.pKeptInfoBuf, kKeptInfoBufSize},
                      {&p.pSysTableImage, kSysTableImageSize},
                      {&p.pDefRatioBuf, kDefRatioBufSize},
                      {&p.pVectorCopyBuf, kVectorCopyBufSize}};
        for (size_t i = 0; i < std::size(others); ++i) {
            portBufs_[6 + i].assign(others[i].bytes, 0);
            *others[i].slot = portBufs_[6 + i].data();
        }
    }

    std::array<std::vector<u8>, 10> portBufs_;

public:
    std::vector<u8> gdp_;
};

// Every flash type of the station, the MPT list and the SORT download. A flash type whose block
// has fewer pages than the loader block's page map names is refused by the download before
// anything is written.
TEST_F(StationFlow, EveryFlashTypeEndsInADriveThatBootsWithItsIdentity) {
    enum Outcome { Boots, RefusedAtDownload };
    const struct Row {
        const char* flash;
        Outcome outcome;
    } rows[] = {
        {"B37R06422", Boots},
        {"B27B04421", Boots},
        {"TH58M0801", Boots},  // two LUNs
        {"K9CT2E841", Boots},
        {"H27U1G8F1", RefusedAtDownload},  // 64 pages per block, the page map names page 255
        {"N28A10T20", Boots},
        {"Y9QL04T00", Boots},  // two LUNs
        {"SD3T2B512", Boots},
    };
    // The table covers the station's flash list.
    i32 vendors = 0, types = 0;
    ASSERT_TRUE(fn_ParseFlashIni(FENMORA_STATION_DIR "/Flash.ini", &vendors, &types));
    ASSERT_EQ(static_cast<size_t>(types), std::size(rows));
    for (int t = 0; t < types; ++t) EXPECT_STREQ(tbl_Flash[t].sFlashName, rows[t].flash);
    for (const Row& row : rows) {
        for (const bool sort : {false, true}) {
            SCOPED_TRACE(std::string(row.flash) + (sort ? " SORT" : " MPT"));
            UseStation(row.flash, sort);
            if (HasFatalFailure()) return;
            const _PortDevInfo r = Run();
            if (row.outcome == RefusedAtDownload) {
                EXPECT_EQ(FailedStep(r), "Download");
                EXPECT_EQ(r.nErrorCode, kItemDownload);
                EXPECT_EQ(drive_->Mode(), ControllerMode::Diagnostic);
                continue;
            }
            ASSERT_EQ(r.nExecuteStatus, kExecPass) << FailedStep(r) << " code " << r.nErrorCode << " detail "
                                                   << r.nErrorDetail << ": " << Ctl().bootRefusal;
            // The drive came up by itself from what the download wrote: power it off and on.
            ASSERT_EQ(Boot(), sort ? ControllerMode::Rdt : ControllerMode::SystemFirmware)
                << Ctl().bootRefusal;
            const Identity id = Identify();
            EXPECT_EQ(id.serial, kStationFlowSerial);
            EXPECT_EQ(id.wwn, downloadtest::kWwn);
            if (!sort) {
                EXPECT_EQ(id.model, AP_INIState.ModelNum);
                EXPECT_EQ(id.firmware, "ZV1.0.0A");
                EXPECT_EQ(r.nItemResult[kItemClearSetSmart], kItemPass);
                EXPECT_EQ(r.nItemResult[kItemCheckTables], kItemPass);
            } else {
                EXPECT_EQ(r.nItemResult[kItemCheckRdtFw], kItemPass);
            }
        }
    }
}

// One row per step that can fail, on the first flash type of the station: the step, code, detail
// code and first reply bytes each injected fault ends the run with.
TEST_F(StationFlow, InjectedFaultsEndWithTheirStepsCodeAndDetail) {
    struct Case {
        const char* name;
        bool sort;
        std::function<void(StationFlow&)> fault;  // after the station is set up, before the run
        std::string step;                         // the failed test item's step; "" for the loader block
        int code;
        u8 errorDetail;
        std::vector<u8> detail;  // expected first bytes of the reply
    } cases[] = {
        // The program load comes before every step: the port fails with its first item's code.
        {"diagnostic program refused",
         false,
         [](StationFlow& t) { t.gdp_[drivesim::kProgramTagOffset] = 'X'; },
         "SSD Module Test",
         kItemModuleTest,
         0,
         {}},
        {"a chip enable does not answer the module test",
         false,
         [](StationFlow& t) { drivesim::Dies(*t.drive_).At(1, 0).absent = true; },
         "SSD Module Test",
         kItemModuleTest,
         0,
         {}},
        {"control SRAM of the flash interface",
         false,
         [](StationFlow& t) { drivesim::Dies(*t.drive_).sramFails = true; },
         "Flash Interface Test",
         kItemFlashTest,
         kFitControlSram,
         {}},
        {"automatic inheritance without a previous firmware",
         false,
         [](StationFlow& t) {
             AP_INIState.EnAutoInherit = 1;
             // The drive's sorting result passed (a new drive has none, which ends the run before
             // the preformat); it holds no firmware to inherit from.
             t.procs_.checkRdtResult = [](u8 port, _PortDevInfo&) {
                 AP_Instance[port].ucRdtMode = 1;
                 return true;
             };
         },
         "Preformat",
         kItemPreformat,
         kPfDetailAutoInherit,
         {}},
        {"too few code blocks",
         false,
         [](StationFlow&) { AP_INIState.MPTCB_Threshold = 99; },
         "",
         kErrLoaderBlock,
         0,
         {}},
        {"system firmware file missing", false,
         [](StationFlow& t) { std::filesystem::remove(t.Dir() / "SYS.bin"); }, "Download", kItemDownload, 0,
         testsupport::ReasonDetailStart("open bin file '")},
        {"a user-data write fails",
         false,
         [](StationFlow& t) { t.drive_->State<drivesim::UserDataState>().failWrites = {130}; },
         "R/W Test",
         kItemRwTest,
         0,
         {1, 0, 0, 0}},
        {"firmware's bad-block table not read",
         false,
         [](StationFlow& t) { t.drive_->State<drivesim::SysReadBackState>().failBadTable = true; },
         "Check Tables",
         kItemCheckTables,
         0,
         {49, 0, 0, 0}},
        {"firmware retired blocks",
         false,
         [](StationFlow& t) {
             t.drive_->State<drivesim::SysReadBackState>().failed[0] = {{0x21, 6, 0x01}};
         },
         "Check Tables",
         kErrBadBlockOver,
         0,
         {0xBB, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"SMART attributes not cleared",
         false,
         [](StationFlow& t) {
             AP_INIState.EnResetSmart = 1;
             t.Refuse(vc_op::kSysClearSmartAttr);
         },
         "Clear/Set SMART",
         kItemClearSetSmart,
         0,
         {}},
        {"SORT: the erase of every block refused",
         true,
         [](StationFlow& t) {
             t.items_.insert(kItemEraseAllBlocks);
             t.Refuse(vc_op::kGdpPreformat);
         },
         "Erase All Blocks",
         kItemEraseAllBlocks,
         0,
         {}},
        {"SORT: the sorting program's pattern fails",
         true,
         [](StationFlow& t) { drivesim::Dies(*t.drive_).sortStatus = kSortPatternFail; },
         "Check RDT FW",
         kItemCheckRdtFw,
         0,
         {'S', 'O', 'R', 'T', kSortPatternFail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseStation("B37R06422", c.sort);
        if (HasFatalFailure()) return;
        c.fault(*this);
        const _PortDevInfo r = Run();
        ASSERT_EQ(r.nExecuteStatus, kExecFail);
        EXPECT_EQ(FailedStep(r), c.step) << Ctl().bootRefusal;
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nErrorDetail, int(c.errorDetail));
        EXPECT_EQ(KeptDetail(kPort, c.code, c.detail.size()), c.detail);
    }
}

// The die map of the settings as the operator saves it on the window: the dies of the station's
// NAND (four channels of two chip enables, one LUN each) and the dies `named` besides, all taking
// part but those `leftOut`; the tables rebuilt as Save rebuilds them.
void SaveDieMap(const std::vector<std::pair<int, int>>& leftOut,
                const std::vector<std::pair<int, int>>& named = {}) {
    _AP_INIState& s = AP_INIState;
    std::memset(s.DiePh, kDieAbsent, sizeof s.DiePh);
    std::memset(s.LunMap, kDieAbsent, sizeof s.LunMap);
    u32* luns[4] = {&s.LunSetC0, &s.LunSetC1, &s.LunSetC2, &s.LunSetC3};
    for (u32* l : luns) *l = 0;
    std::vector<std::pair<int, int>> dies = named;
    for (int ch = 0; ch < 4; ++ch)
        for (int ce = 0; ce < 2; ++ce) dies.emplace_back(ch, ce);
    for (const auto& [ch, ce] : dies) {
        s.DiePh[ch * 8 + ce] = static_cast<u8>(ch << 4 | ce);
        s.LunMap[ch * 8 + ce] = 1;
        *luns[ch] |= 1u << (ce * 4);
    }
    std::memcpy(s.DieReMap, s.DiePh, sizeof s.DieReMap);
    for (const auto& [ch, ce] : leftOut) {
        s.DieReMap[ch * 8 + ce] = kDieLeftOut;
        *luns[ch] &= ~(1u << (ce * 4));
    }
    std::string why;
    ASSERT_TRUE(SetDieReMapPara(s, AP_FlashSet, &why)) << why;
}

// The operator leaves dies out on the die map (one inside the channel x chip-enable rectangle, as
// in the die map's worked example, or a whole channel): the MPT run passes, and the drive boots
// the tables the map produced, with no NAND access to a left-out die over the whole run. A map
// that names a die the NAND lacks fails the module test.
TEST_F(StationFlow, AnMptRunWithDiesLeftOutBootsTheTablesTheMapProduced) {
    const struct Case {
        const char* name;
        std::vector<std::pair<int, int>> leftOut, named;
        bool passes;
        std::vector<u8> fwDies;  // the firmware's die order (packed CE << 2 | channel)
        int fwChannels;          // the channels the booted firmware keeps tables for
    } cases[] = {
        {"channel 1 CE 0 left out", {{1, 0}}, {}, true, {0x00, 0x05, 0x02, 0x03, 0x04, 0x06, 0x07}, 4},
        {"channel 3 left out", {{3, 0}, {3, 1}}, {}, true, {0x00, 0x01, 0x02, 0x04, 0x05, 0x06}, 3},
        {"a die the NAND lacks", {}, {{0, 2}}, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseStation("B37R06422", false, false, [&] { SaveDieMap(c.leftOut, c.named); });
        if (HasFatalFailure()) return;
        const std::vector<u8> fwDies(AP_INIState.b_die_2_cech_FW,
                                     AP_INIState.b_die_2_cech_FW + c.fwDies.size() + (c.passes ? 1 : 0));
        const _PortDevInfo r = Run();
        if (!c.passes) {
            ASSERT_EQ(r.nExecuteStatus, kExecFail);
            EXPECT_EQ(FailedStep(r), "SSD Module Test");
            EXPECT_EQ(r.nErrorCode, kItemModuleTest);
            continue;
        }
        std::vector<u8> expected = c.fwDies;
        expected.push_back(0xFF);
        EXPECT_EQ(fwDies, expected);
        ASSERT_EQ(r.nExecuteStatus, kExecPass) << FailedStep(r) << " code " << r.nErrorCode << " detail "
                                               << r.nErrorDetail << ": " << Ctl().bootRefusal;
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        EXPECT_EQ(r.nItemResult[kItemCheckTables], kItemPass);
        // The booted firmware keeps tables for the dies of the map and no others: each die slot
        // holds the die the map's remap table puts there (physical channel << 4 | CE).
        const drivesim::FwTableGeometry& geo = Ctl().fwTablesGeometry;
        EXPECT_EQ(geo.channels, c.fwChannels);
        for (int ch = 0; ch < 4; ++ch)
            for (int ce = 0; ce < 8; ++ce) {
                const u8 remap = AP_INIState.bBank_Ch_Remap[ch][ce];
                const u8 die = remap == kDieAbsent ? 0xFF : static_cast<u8>((remap & 0x0F) << 2 | remap >> 4);
                EXPECT_EQ(geo.ceMap[static_cast<size_t>(ce * 4 + ch)], die)
                    << "slot of channel " << ch << " CE " << ce;
            }
        const drivesim::NandArray& nand = drivesim::Nand(*drive_);
        EXPECT_GT(nand.DieAccessCount(0, 0), 0u);  // the dies in use were written
        for (const auto& [ch, ce] : c.leftOut)
            EXPECT_EQ(nand.DieAccessCount(static_cast<u8>(ch), static_cast<u8>(ce)), 0u)
                << "channel " << ch << " CE " << ce;
    }
}

// One loader block per die ([RDSetting] Enassign_CB with a one-block map): the map holds one copy,
// the download writes that copy whole, the run passes and the drive boots it with its identity; the
// other code blocks are never written.
TEST_F(StationFlow, AOneCopyMptRunPassesAndTheDriveBoots) {
    const struct Case {
        const char* name;
        u8 block;
        bool usb;
        int bootsCopy;
    } cases[] = {{"on a SATA port", 0, false, 0}, {"behind a bridge", 0, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseStation("B37R06422", false, c.usb);
        if (HasFatalFailure()) return;
        AP_INIState.Enassign_CB = 1;
        std::memset(AP_INIState.DieMapLocation, 1 << c.block, sizeof AP_INIState.DieMapLocation);
        const _PortDevInfo r = Run();
        ASSERT_EQ(r.nExecuteStatus, kExecPass) << FailedStep(r) << " code " << r.nErrorCode << " detail "
                                               << r.nErrorDetail << ": " << Ctl().bootRefusal;
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        const drivesim::ToolBootState& booted = drive_->State<drivesim::ToolBootState>();
        EXPECT_EQ(booted.copy, c.bootsCopy);
        // The identity the booted firmware found (a bridge of this kind passes no IDENTIFY).
        ASSERT_TRUE(booted.identify);
        EXPECT_EQ(downloadtest::IdentifyText(booted.identify->data(), 10, 10), kStationFlowSerial);
        EXPECT_EQ(r.nItemResult[kItemCheckTables], kItemPass);
        const drivesim::NandArray& nand = drivesim::Nand(*drive_);
        u8 byte = 0;
        for (u16 block = 0; block < 4; ++block)
            EXPECT_EQ(nand.Read({0, 0, block, AP_FlashSet.wPageMap[0]}, drivesim::NandArray::kEccRaw, 0,
                                &byte, 1) == drivesim::NandResult::Ok,
                      block == c.block)
                << "block " << block;
    }
}

// A firmware whose header names another number of code parts than the three the code block takes:
// the MPT run fails at the download with the reason, before the drive's code blocks are touched
// (a drive that never had one stays in its loader), on a SATA port and behind a bridge. The
// sorting program of a SORT run is one code part and its run passes, whatever the system firmware
// file holds.
TEST_F(StationFlow, AnMptRunRefusesAFirmwareOfAnotherPartCountBeforeTheErase) {
    const struct Case {
        const char* name;
        std::vector<u32> parts;
        bool sort, usb;
        const char* why;  // nullptr: the run passes
    } cases[] = {
        {"two code parts",
         {40000, 16384},
         false,
         false,
         "the firmware file's header names 2 code parts, the code block takes 3"},
        {"four code parts",
         {40000, 16384, 1000, 5000},
         false,
         false,
         "the firmware file's header names 4 code parts, the code block takes 3"},
        {"four code parts, behind a bridge",
         {40000, 16384, 1000, 5000},
         false,
         true,
         "the firmware file's header names 4 code parts, the code block takes 3"},
        {"SORT, the system firmware of four parts beside it",
         {40000, 16384, 1000, 5000},
         true,
         false,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseStation("B37R06422", c.sort, c.usb);
        if (HasFatalFailure()) return;
        WriteSystemFirmware(c.parts, readbacktest::FirmwareParamPage());
        if (c.sort) UseSortMode(0);
        const _PortDevInfo r = Run();
        if (!c.why) {
            ASSERT_EQ(r.nExecuteStatus, kExecPass) << FailedStep(r) << ": " << Ctl().bootRefusal;
            EXPECT_EQ(Boot(), ControllerMode::Rdt) << Ctl().bootRefusal;
            continue;
        }
        ASSERT_EQ(r.nExecuteStatus, kExecFail);
        EXPECT_EQ(FailedStep(r), "Download");
        EXPECT_EQ(r.nErrorCode, kItemDownload);
        const std::vector<u8> reason = testsupport::ReasonDetailStart(c.why);
        EXPECT_EQ(KeptDetail(kPort, kItemDownload, reason.size()), reason);
        EXPECT_FALSE(Ctl().loaderBlocksWritten) << "a code block was written";
        EXPECT_EQ(Boot(), ControllerMode::SystemFirmware) << "the drive's own firmware, untouched";
    }
}

// Dies whose code blocks 1-3 are unusable hold one code block, the others two: the map gives some
// dies two blocks and the others one, found by the drive's code-block search or assigned in
// [RDSetting] DieMapLocation. The loader takes copy 1 from the dies that have a second block, so
// the production download and then the rewrite write copy 1 there: after each pass the drive boots
// the new firmware with its identity, every block the loader takes as a copy holds it, and with
// copy 0 gone the loader boots copy 1, the new firmware again.
TEST_F(StationFlow, AMixedCodeBlockMapThroughMptThenTheRewrite) {
    for (const bool assigned : {false, true}) {
        SCOPED_TRACE(assigned ? "assigned in DieMapLocation" : "found by the code-block search");
        UseStation("B37R06422");
        if (HasFatalFailure()) return;
        auto& weak = drive_->State<drivesim::PreformatState>().weakBlocks;
        for (u8 ce = 0; ce < 2; ++ce)
            for (u16 b = 1; b < 4; ++b) weak.insert({3, ce, b});
        if (assigned) {
            AP_INIState.Enassign_CB = 1;
            std::memset(AP_INIState.DieMapLocation, 0x03, sizeof AP_INIState.DieMapLocation);
            AP_INIState.DieMapLocation[3][0] = AP_INIState.DieMapLocation[3][1] = 0x01;
        }
        // Every block the loader takes as a copy (the two lowest of each die's loader map) holds
        // the pages of copy 0 on the first die, from the bin header page on.
        auto expectOneFirmwareInEveryCopy = [&] {
            const std::vector<u8> header = Logical(54), code = Logical(56);
            ASSERT_FALSE(code.empty());
            int copies = 0;
            for (u8 ch = 0; ch < 4; ++ch)
                for (u8 ce = 0; ce < 2; ++ce) {
                    const u8 mask = Ctl().loaderBlocks[ch * 8u + ce];
                    EXPECT_EQ(mask, ch == 3 ? 0x01 : 0x0F) << "the loader map of channel " << int(ch);
                    for (u16 b = 0, n = 0; b < 4 && n < 2; ++b) {
                        if (!(mask >> b & 1)) continue;
                        ++n;
                        ++copies;
                        EXPECT_EQ(Logical(54, ch, ce, b), header) << int(ch) << "/" << int(ce) << "/" << b;
                        EXPECT_EQ(Logical(56, ch, ce, b), code) << int(ch) << "/" << int(ce) << "/" << b;
                    }
                }
            EXPECT_EQ(copies, 14);
        };
        const _PortDevInfo r = Run();
        ASSERT_EQ(r.nExecuteStatus, kExecPass)
            << FailedStep(r) << " code " << r.nErrorCode << ": " << Ctl().bootRefusal;
        EXPECT_EQ(AP_Instance[kPort].ucLoaderBlockCount, 2);
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        EXPECT_EQ(Identify().serial, kStationFlowSerial);
        expectOneFirmwareInEveryCopy();

        // The rewrite with another firmware, in the diagnostic program.
        drive_->SetMode(ControllerMode::Diagnostic);
        Ctl().vendorEnabled = true;
        const std::vector<u8> newCode = WriteChangedFirmware();
        const std::filesystem::path folder = Dir() / "Raw_Data" / (assigned ? "assigned" : "found");
        std::filesystem::create_directories(folder);
        CodeBlockKeep keep;
        CodeBlockPlace place;
        ASSERT_EQ(FindSystemCodePage(kPort, keep, place), CodeBlockFind::SystemFirmware);
        ASSERT_TRUE(SaveCodeBlockIndex(folder, kPort, keep));
        ASSERT_TRUE(BackupCodeBlockPages(kPort, folder, keep));
        std::memcpy(&tbl_PortDevInfo[kPort].PreTMC, keep.timing.data(), sizeof tbl_PortDevInfo[kPort].PreTMC);
        std::string why;
        const std::optional<CodeBlockBackup> b =
            LoadCodeBlockBackup(folder / CodeBlockIndexName(kPort), false, why);
        ASSERT_TRUE(b) << why;
        ASSERT_TRUE(CodeBlock_WritePage(kPort, *b, {}, &why)) << why;
        EXPECT_EQ(AP_Instance[kPort].ucLoaderBlockCount, 2);
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        EXPECT_EQ(Identify().serial, kStationFlowSerial);
        EXPECT_EQ(Logical(55), newCode);
        expectOneFirmwareInEveryCopy();

        // Copy 0 lost: the loader boots copy 1 from the dies that hold one (their block 1, now the
        // only loader block they hold), the new firmware.
        for (u8 ch = 0; ch < 4; ++ch)
            for (u8 ce = 0; ce < 2; ++ce) drivesim::Nand(*drive_).Erase(ch, ce, 0);
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        EXPECT_EQ(drive_->State<drivesim::ToolBootState>().block, 1);
        EXPECT_EQ(Identify().serial, kStationFlowSerial);
        EXPECT_EQ(Logical(55, 0, 0, 1), newCode);
    }
}

// The sample station's ZB10 bridges carry the vendor commands as SCSI commands, and IDENTIFY does
// not reach the drive: a SORT run behind one ends in the sorting program as on a SATA port, and
// when the sorting program does not answer its status page the sorting step fails.
TEST_F(StationFlow, SortRunBehindABridge) {
    const struct Case {
        const char* name;
        bool statusRefused;
    } cases[] = {
        {"the sorting program answers", false},
        {"the sorting status is refused", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseStation("B37R06422", true, true);
        if (HasFatalFailure()) return;
        if (c.statusRefused)
            Sim(kPort).InjectFault({drivesim::FaultKind::CheckCondition,
                                    drivesim::CommandMatch::Vendor(vc_op::kRdtGetSortStatus), 0, -1});
        const _PortDevInfo r = Run();
        if (c.statusRefused) {
            ASSERT_EQ(r.nExecuteStatus, kExecFail);
            EXPECT_EQ(FailedStep(r), "Check RDT FW");
            EXPECT_EQ(r.nErrorCode, kItemCheckRdtFw);
            continue;
        }
        ASSERT_EQ(r.nExecuteStatus, kExecPass)
            << FailedStep(r) << " code " << r.nErrorCode << ": " << Ctl().bootRefusal;
        EXPECT_EQ(r.nItemResult[kItemCheckRdtFw], kItemPass);
        EXPECT_EQ(drive_->Mode(), ControllerMode::Rdt);
        // It also comes up by itself from what the download wrote.
        EXPECT_EQ(Boot(), ControllerMode::Rdt) << Ctl().bootRefusal;
    }
}

}  // namespace
