// The preformat on a simulated drive of the sample station: for two of its flash types the drive's
// bad-block list is read, the tables are built, tested by the drive and written to its loader
// block, and the firmware that boots from them uses exactly the blocks that are not bad. Each
// failure of the step gives its detail code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/images/V_RemapChecks.h"
#include "KQLib/procedures/V_ProcCodeSearch.h"
#include "KQLib/procedures/V_ProcPreformat.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/transport/DeviceAccess.h"
#include "SimTestSupport.h"
#include "StationSetup.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimPort.h"
#include "drivesim/SimPreformat.h"
#include "platform/Paths.h"

using drivesim::ControllerMode;

namespace {

constexpr u8 kPreformatPort = 4;
constexpr size_t kWorkBytes = 128 * 1024;

// The sample station as the program folder, read as the program starts, one of its flash types
// chosen with every chip enable of its four channels in the die map, and a drive of that flash
// type in its diagnostic program.
class StationPreformat : public testsupport::SimStationTest {
protected:
    void UseFlash(const char* name) {
        testsupport::ResetImageRecords();
        station_dir_ = dir_->path() / "station";
        testsupport::UseStationFlash(station_dir_, name);
        if (HasFatalFailure()) return;
        for (u16& t : AP_INIState.PortCmdTimeOut) t = 10;
        AP_INIState.EnCheckRemap = 1;

        drivesim::DriveConfig config;
        config.mode = ControllerMode::Diagnostic;
        config.flash = name;
        config.seed = 2026;
        drive_ = AddSata(kPreformatPort, config);
        std::strcpy(AP_Instance[kPreformatPort].szDriveSN, "QV_0123456789");
        std::copy(std::begin(AP_FlashSet.wPageMap), std::end(AP_FlashSet.wPageMap),
                  Ctl().loaderPageMap.begin());
        image_.assign(kSysTableImageBytes, 0);
        ratio_.assign(kRatioBufBytes, 0);
        virtualInfo_.assign(kVirtualInfoBufBytes, 0);
        work_.assign(kWorkBytes, 0);
    }
    drivesim::NandArray& Nand() { return drivesim::Nand(*drive_); }
    SysTableBufSet Bufs() { return {image_.data(), ratio_.data(), virtualInfo_.data()}; }

    bool Preformat(bool laterToEarly = false) {
        detail_ = 0xAA;
        return VP_PROC_Preformat(kPreformatPort, work_.data(), Bufs(), AP_INIState.EnEraseSearch != 0,
                                 laterToEarly, &detail_);
    }

    // The table pages (logical 4-23) of a port's image into loader block `block` of channel 0,
    // bank 0, where the drive's firmware reads them at boot.
    static void WriteTables(u8 port, const std::vector<u8>& image, u16 block) {
        static constexpr u32 kRegion[5] = {kImgDefect, kImgEarly, kImgRemap, kImgVirtRemap, kImgSystem};
        for (int i = 4; i < 24; ++i) {
            const int ch = i % 4;
            if (ch >= AP_FlashSet.ucChannel) continue;
            const u8* page = image.data() + kRegion[i / 4 - 1] + ch * 0x4000;
            ASSERT_TRUE(VA_WritePage(port, 0, 0, block, AP_FlashSet.wPageMap[i], 1, 1, page,
                                     AP_Flash.ucSectorPerPage, 0))
                << "logical page " << i;
        }
    }

    // The drive boots its system firmware from the tables written, and the firmware uses exactly
    // the blocks of the die map that its NAND does not hold bad.
    static void ExpectBootUsesTheGoodBlocks(u8 port, drivesim::SimDrive& d) {
        const drivesim::ControllerState& s = d.State<drivesim::ControllerState>();
        ASSERT_TRUE(VA_JumpToLoader(port, kJumpEventBoot));
        ASSERT_EQ(d.Mode(), ControllerMode::SystemFirmware) << s.bootRefusal;
        ASSERT_TRUE(s.fwTables);
        drivesim::NandArray& nand = drivesim::Nand(d);
        int bad = 0;
        for (u8 ch = 0; ch < AP_FlashSet.ucChannel; ++ch)
            for (u8 bk = 0; bk < AP_FlashSet.ucBankNum; ++bk)
                for (u16 b = 0; b < nand.Geometry().blocks; ++b) {
                    const bool isBad = nand.IsBad(ch, bk, b);
                    bad += isBad;
                    ASSERT_EQ(drivesim::FwBlockUsable(d, ch, bk, b), !isBad)
                        << "CH" << int(ch) << " BK" << int(bk) << " block " << b;
                }
        EXPECT_GT(bad, 0);
    }

public:
    // The drive's port refuses the vendor command (its command sector or data phase), after
    // letting `skip` of them through.
    void Refuse(u8 opcode, int skip = 0) {
        drivesim::Fault f;
        f.kind = drivesim::FaultKind::CheckCondition;
        f.match = drivesim::CommandMatch::Vendor(opcode);
        f.skip = skip;
        Sim(kPreformatPort).InjectFault(f);
    }

    drivesim::ControllerState& Ctl() { return drive_->State<drivesim::ControllerState>(); }
    std::filesystem::path station_dir_;

protected:
    std::shared_ptr<drivesim::SimDrive> drive_;
    std::vector<u8> image_, ratio_, virtualInfo_, work_;
    u8 detail_ = 0;
};

class StationFlashes : public StationPreformat, public ::testing::WithParamInterface<const char*> {};

TEST_P(StationFlashes, TablesServeExactlyTheUsableBlocks) {
    UseFlash(GetParam());
    // Blocks that grow bad in the erase search, and a code block that fails the code-block search.
    auto& weak = drive_->State<drivesim::PreformatState>().weakBlocks;
    for (u8 ch = 0; ch < AP_FlashSet.ucChannel; ++ch)
        for (u8 bk = 0; bk < AP_FlashSet.ucBankNum; ++bk)
            weak.insert({ch, bk, static_cast<u16>(100 + ch * 9 + bk)});
    weak.insert({0, 0, 0});
    testsupport::LogCapture log;
    ASSERT_TRUE(Preformat()) << "detail " << int(detail_) << "\n" << log.text();
    for (const auto& [ch, bk, b] : weak) EXPECT_EQ(Nand().IsBad(ch, bk, b), b >= 4) << "grown bad";
    EXPECT_EQ(detail_, 0);
    EXPECT_EQ(Ctl().preformatMode, kPfEraseReBuildBad);
    EXPECT_FALSE(Ctl().defectList.empty()) << "a drive of this size has factory-bad blocks";
    EXPECT_EQ(Ctl().remapImage[0].size(), 64u * 1024) << "both tables were tested by the drive";
    EXPECT_EQ(Ctl().remapImage[1].size(), 64u * 1024);

    ASSERT_TRUE(PROC_GetLoaderBlock(kPreformatPort, work_.data()));
    EXPECT_EQ(AP_Instance[kPreformatPort].ldrblk[0], 0x06)
        << "block 0 of that die failed the code-block search";
    WriteTables(kPreformatPort, image_, 1);
    ExpectBootUsesTheGoodBlocks(kPreformatPort, *drive_);
}

INSTANTIATE_TEST_SUITE_P(Station, StationFlashes, ::testing::Values("B37R06422", "K9CT2E841"));

// Two ports prepare their drives at once, each in its own buffers, one of them behind a USB
// bridge: each drive's tables hold its own bad blocks.
TEST_F(StationPreformat, PortsSideBySide) {
    UseFlash("B37R06422");
    constexpr u8 kOther = kPreformatPort + 1;
    drivesim::DriveConfig config;
    config.mode = ControllerMode::Diagnostic;
    config.flash = "B37R06422";
    config.seed = 7;
    std::shared_ptr<drivesim::SimDrive> other = AddUsb(kOther, config);
    other->State<drivesim::ControllerState>().loaderPageMap = Ctl().loaderPageMap;
    std::strcpy(AP_Instance[kOther].szDriveSN, "QV_9876543210");
    std::vector<u8> image(kSysTableImageBytes), ratio(kRatioBufBytes), virtualInfo(kVirtualInfoBufBytes),
        work(kWorkBytes);
    const SysTableBufSet otherBufs{image.data(), ratio.data(), virtualInfo.data()};
    bool ok[2] = {};
    u8 detail[2] = {0xAA, 0xAA};
    {
        std::jthread first([&] {
            PortWorkerScope scope(kPreformatPort);
            ok[0] = VP_PROC_Preformat(kPreformatPort, work_.data(), Bufs(), true, false, &detail[0]);
        });
        std::jthread second([&] {
            PortWorkerScope scope(kOther);
            ok[1] = VP_PROC_Preformat(kOther, work.data(), otherBufs, true, false, &detail[1]);
        });
    }
    ASSERT_TRUE(ok[0] && ok[1]) << int(detail[0]) << " " << int(detail[1]);
    EXPECT_NE(Ctl().defectList, other->State<drivesim::ControllerState>().defectList);
    for (auto [port, drive, img] :
         {std::tuple{kPreformatPort, drive_.get(), &image_}, std::tuple{kOther, other.get(), &image}}) {
        SCOPED_TRACE(int(port));
        drive->State<drivesim::ControllerState>().loaderBlocks[0] = 0x01;
        WriteTables(port, *img, 0);
        ExpectBootUsesTheGoodBlocks(port, *drive);
    }
}

class PreformatFailures : public StationPreformat {};

// Each failure ends the step with its detail code; the cases that fail before the drive is asked
// anything send nothing.
TEST_F(PreformatFailures, EachFailureGivesItsDetailCode) {
    const struct Case {
        const char* name;
        std::function<void(StationPreformat&)> set;
        bool laterToEarly;
        bool want;
        u8 detail;
        const char* logLine;
    } cases[] = {
        {"nothing to inherit: the step goes on", [](auto&) {}, false, true, 0,
         "[INFO] No Exist Defect Table Or ECC Fail\n"},
        {"automatic inheritance without a previous firmware", [](auto&) { AP_INIState.EnAutoInherit = 1; },
         false, false, kPfDetailAutoInherit, nullptr},
        {"previous firmware's tables requested but absent", [](auto&) {}, true, false, kPfDetailInheritFw,
         "[INFO] No Exist Defect Table Or ECC Fail\n"},
        {"later bad blocks at the threshold",
         [](auto&) {
             AP_INIState.FWLaterBBThreshold = 20;
             AP_Instance[kPreformatPort].dwFwLaterBad = 20;
         },
         false, false, kPfDetailLaterBad, nullptr},
        {"later bad blocks under the threshold",
         [](auto&) {
             AP_INIState.FWLaterBBThreshold = 20;
             AP_Instance[kPreformatPort].dwFwLaterBad = 19;
         },
         false, true, 0, nullptr},
        {"a die without an RDT result block", [](auto&) { AP_INIState.EnInheritRDT = 1; }, false, false,
         kPfDetailInheritRdt, "[INFO] Get RDT Result Fail\n"},
        {"the program's preformat fails", [&](StationPreformat& t) { t.Refuse(vc_op::kGdpPreformat); }, false,
         false, kPfDetailGdpPreformat, "FAILED(VA_GDP_ExecProg)"},
        {"the bad-block list cannot be read",
         [&](StationPreformat& t) { t.Refuse(vc_op::kGdpGetDefectTable); }, false, false, kPfDetailDefectList,
         "VC GDP_GetDefectTable Fail !!! \n"},
        {"the virtual-remap table test fails",
         [&](StationPreformat& t) { t.Refuse(vc_op::kGdpTestRemapTable, 2); }, false, false,
         kPfDetailVirtRemapTest, "[INFO] Test Remap Table Fail\n"},
        {"the drive rejects the remap table",
         [](StationPreformat& t) { t.Ctl().remapVerdict = kVcStatusRemapTestFailed; }, false, false,
         kPfDetailRemapTest, "[INFO] Test Remap Table Fail\n"},
        {"defect list file switched on but missing", [](auto&) { AP_INIState.EnLoadDefectFromFile = 1; },
         false, false, kPfDetailDefectList, "EnLoadDefectFromFile=1"},
        {"defect list file that holds no list",
         [](StationPreformat& t) {
             AP_INIState.EnLoadDefectFromFile = 1;
             testsupport::WriteFile(t.station_dir_ / "ZV_DEF_LIST.log", "4000000A\nnot-a-number\n");
         },
         false, false, kPfDetailDefectList, "EnLoadDefectFromFile=1"},
        {"defect list file",
         [](StationPreformat& t) {
             AP_INIState.EnLoadDefectFromFile = 1;
             testsupport::WriteFile(t.station_dir_ / "ZV_DEF_LIST.log", "0x0001002A 4100002B\n");
         },
         false, true, 0, "EnLoadDefectFromFile=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFlash("B37R06422");
        c.set(*this);
        testsupport::LogCapture log;
        EXPECT_EQ(Preformat(c.laterToEarly), c.want);
        EXPECT_EQ(detail_, c.detail);
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine)) << log.text();
        }
        if (c.detail == kPfDetailAutoInherit || c.detail == kPfDetailLaterBad) {
            EXPECT_EQ(Ctl().preformats, 0u);
        }
        if (c.detail == kPfDetailRemapTest || c.detail == kPfDetailVirtRemapTest) {
            ErrorInfoList errors(work_.data(), work_.size());
            ASSERT_EQ(errors.Count(), 1u);
            const ErrorRecord r = errors.Get(0);
            EXPECT_EQ(r.id, kPfRemapTestErrorId);
            EXPECT_EQ(r.b1 | r.b2 | r.w4 | r.w6 | r.dw8, 0);
            if (c.detail == kPfDetailRemapTest) {
                EXPECT_TRUE(Ctl().remapImage[1].empty()) << "no second table";
            }
        }
    }
}

// Without the table check no table goes to the drive; the tables are built all the same.
TEST_F(PreformatFailures, WithoutTheCheckNoTableIsSent) {
    UseFlash("B37R06422");
    AP_INIState.EnCheckRemap = 0;
    ASSERT_TRUE(Preformat());
    EXPECT_TRUE(Ctl().remapImage[0].empty());
    EXPECT_EQ(std::memcmp(image_.data() + kImgRemap + 4, "DRV47A0V000", 12), 0);
}

}  // namespace
