// The firmware R/W test and the SMART set-up on the simulated system firmware: drives below and
// above 2 TiB pass, and each injected fault fails its step with its record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/procedures/V_ProcSysRw.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/VcOpcodes.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimPort.h"
#include "drivesim/SimUserData.h"

using drivesim::ControllerMode;

namespace {

constexpr u8 kSysRwTestPort = 5;
constexpr const char* kSysRwTestModel = "Zarvo 2203 SSD";
constexpr u64 kGiB = 2097152;  // sectors
constexpr u8 kUntouched = 0xEE;

u32 SysRwTestLe32(const u8* p) {
    return static_cast<u32>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24);
}

class SysRwTest : public testsupport::ControllerDriveTest {
protected:
    SysRwTest() : ControllerDriveTest(kSysRwTestPort, 10) {}

    void SetUp() override {
        ControllerDriveTest::SetUp();
        buf_.assign(65536, 0);
    }

public:
    void Drive(u64 sectors, ControllerMode mode = ControllerMode::SystemFirmware) {
        drivesim::DriveConfig config;
        config.model = kSysRwTestModel;
        config.sectors = sectors;
        config.mode = mode;
        drive_ = AddSata(kSysRwTestPort, config);
        simPort_ = &Sim(kSysRwTestPort);
        std::snprintf(AP_INIState.ModelNum, sizeof AP_INIState.ModelNum, "%s", kSysRwTestModel);
        AP_INIState.PortCmdTimeOut[kSysRwTestPort] = 10;
        AP_Instance[kSysRwTestPort].ucRWTestFailStep = kUntouched;
    }
    drivesim::UserDataState& Data() { return drive_->State<drivesim::UserDataState>(); }
    drivesim::ControllerState& Controller() { return Ctl(); }
    drivesim::SimPort& Port() { return *simPort_; }
    bool Run() { return VP_PROC_FW_RWTest(kSysRwTestPort, buf_.data()); }
    u8 Step() const { return AP_Instance[kSysRwTestPort].ucRWTestFailStep; }

    std::vector<u8> buf_;
};

TEST(RwTestPoints, StrideAndUnits) {
    struct Case {
        u64 mib;
        u64 units, stride, points;
    } cases[] = {
        {1023, 0, 1, 0},                  // below 1 GiB: only the final checks
        {100 * 1024, 100, 7, 15},         // units 0, 7, ..., 98
        {476 * 1024, 476, 30, 16},        // units 0, 30, ..., 450
        {4080 * 1024, 4080, 256, 16},     // a stride one byte cannot hold
        {16384 * 1024, 16384, 1025, 16},  // 16 TiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mib);
        const RwTestPoints p = RwTestPointsOf(c.mib);
        EXPECT_EQ(p.units, c.units);
        EXPECT_EQ(p.stride, c.stride);
        u64 n = 0;
        for (u64 i = 0; i < p.units; i += p.stride) ++n;
        EXPECT_EQ(n, c.points);
    }
}

// A drive of 100 GiB (28-bit LBAs) and one of 3 TiB (test points above 2^32 sectors, reached
// with the 48-bit commands) pass; every range is left zeroed and released; the step is untouched.
TEST_F(SysRwTest, SmallAndLargeDrivesPass) {
    struct Case {
        u64 sectors;
        u32 points;
    } cases[] = {{100 * kGiB + 4321, 15}, {3072 * kGiB + 777, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        Drive(c.sectors);
        testsupport::LogCapture log;
        ASSERT_TRUE(Run()) << log.text();
        EXPECT_EQ(Step(), kUntouched);
        EXPECT_EQ(drive_->WrittenSectorCount(), 0u);
        // Fifteen TRIMs at every test point, two after the final checks.
        EXPECT_EQ(Data().trims, c.points * 15 + 2);
        EXPECT_EQ(Data().trimTimeoutSec, kTrimTimeoutSec);
        EXPECT_EQ(AP_INIState.PortCmdTimeOut[kSysRwTestPort], 10);
        EXPECT_TRUE(log.contains("Trim LBA_Entry[1]=0x0001"));
    }
}

// Each test point of the 3 TiB drive is written and read back: a sector that reads back wrong at
// a point fails step 1 there, with the whole 64-bit LBA in the mismatch record.
TEST_F(SysRwTest, EveryPointOfALargeDriveIsChecked) {
    const u64 stride = 3072 / 16 + 1;
    for (u64 unit : {u64{0}, 2 * stride, 11 * stride, 15 * stride}) {
        SCOPED_TRACE(unit);
        Drive(3072 * kGiB);
        const u64 lba = unit * kGiB + 128;
        Data().corruptReads = {lba + 3};
        EXPECT_FALSE(Run());
        EXPECT_EQ(Step(), 1);
        EXPECT_EQ(SysRwTestLe32(buf_.data()), 3u);
        EXPECT_EQ(SysRwTestLe32(buf_.data() + 4), static_cast<u32>(lba));
        EXPECT_EQ(SysRwTestLe32(buf_.data() + 16), 3u * 256 + 5);  // the word index within the transfer
        EXPECT_EQ(SysRwTestLe32(buf_.data() + 20), static_cast<u32>(lba >> 32));
    }
}

// Faults of the script and of the final checks, on a drive of 2 GiB (test points 0 and 1).
TEST_F(SysRwTest, EachFaultFailsItsStep) {
    const u64 sectors = 2 * kGiB + 100;
    const u64 last = sectors - 1;
    struct Case {
        const char* name;
        std::function<void(SysRwTest&)> fault;
        u8 step;
        u32 kind;  // first word of the buffer (0: not checked)
        u64 lba;
    } cases[] = {
        {"write of line 1", [](SysRwTest& t) { t.Data().failWrites = {130}; }, 1, 1, 128},
        {"write of line 1, second point", [](SysRwTest& t) { t.Data().failWrites = {kGiB + 255}; }, 1, 1,
         kGiB + 128},
        // The n-th command of a kind fails: line 1 reads in each of its two compares, then zeros.
        {"second read of line 1",
         [](SysRwTest& t) {
             t.Port().InjectFault(
                 {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xC8), 1});
         },
         2, 2, 128},
        {"zero write of line 1",
         [](SysRwTest& t) {
             t.Port().InjectFault(
                 {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xCA), 2});
         },
         3, 1, 128},
        {"write of line 2", [](SysRwTest& t) { t.Data().failWrites = {256}; }, 4, 1, 256},
        {"read of line 5", [](SysRwTest& t) { t.Data().failReads = {100035}; }, 12, 2, 100033},
        {"write of line 4", [](SysRwTest& t) { t.Data().failWrites = {180000}; }, 10, 1, 180000},
        {"compare of line 7", [](SysRwTest& t) { t.Data().corruptReads = {5003}; }, 16, 3, 5000},
        {"compare of line 11", [](SysRwTest& t) { t.Data().corruptReads = {15000}; }, 24, 3, 15000},
        {"last sector", [](SysRwTest& t) { t.Data().failWrites = {last}; }, 36, 1, last},
        {"first flush", [](SysRwTest& t) { t.Data().flushFails = true; }, 1, 0, 0},
        {"SATA error register",
         [](SysRwTest& t) { t.Controller().registers[drivesim::kSataErrorRegister] = 0x04; }, 39, 0, 0},
        {"SATA error register unreadable",
         [](SysRwTest& t) {
             t.Port().InjectFault(
                 {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kReadRegister)});
         },
         39, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive(sectors);
        c.fault(*this);
        EXPECT_FALSE(Run());
        EXPECT_EQ(Step(), c.step);
        if (c.kind) {
            EXPECT_EQ(SysRwTestLe32(buf_.data()), c.kind);
            EXPECT_EQ(SysRwTestLe32(buf_.data() + 4), static_cast<u32>(c.lba));
        }
    }
}

// Below 1 GiB only the final checks run: capacity, the first and last sectors, flush, register.
TEST_F(SysRwTest, FinalChecksOfATinyDrive) {
    Drive(1000000);
    ASSERT_TRUE(Run());
    EXPECT_EQ(Data().trims, 2u);

    Drive(8192);  // the capacity of an emulator
    EXPECT_FALSE(Run());
    EXPECT_EQ(Step(), 34);
    EXPECT_EQ(Data().trims, 0u);

    Drive(1000000);  // the only flush before step 38 is that of the last sector's compare
    simPort_->InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xE7), 1});
    EXPECT_FALSE(Run());
    EXPECT_EQ(Step(), 38);
}

// A drive that does not reach its system firmware: kind 4, the step is left as it was.
TEST_F(SysRwTest, FailedJumpLeavesTheStep) {
    Drive(2 * kGiB, ControllerMode::Loader);
    Ctl().boot = drivesim::BootImage::None;
    EXPECT_FALSE(Run());
    EXPECT_EQ(SysRwTestLe32(buf_.data()), kRwFailJump);
    EXPECT_EQ(Step(), kUntouched);

    std::vector<u8> smart(512);
    EXPECT_FALSE(VP_PROC_ClearSetSmart(kSysRwTestPort, smart.data()));
    EXPECT_EQ(SysRwTestLe32(smart.data()), kRwFailJump);
}

// Set-PLD before the test and the erase of the firmware header after it, when the settings ask.
TEST_F(SysRwTest, PldAndEraseHeader) {
    Drive(1000000);
    AP_INIState.EnPLD = 1;
    AP_INIState.EraseHeader = 1;
    ASSERT_TRUE(Run());
    EXPECT_EQ(Ctl().pld, 0);
    EXPECT_EQ(Ctl().boot, drivesim::BootImage::None);

    Drive(1000000);
    simPort_->InjectFault(
        {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kSysEraseHeader)});
    EXPECT_FALSE(Run());
    EXPECT_EQ(Step(), kUntouched);
}

TEST_F(SysRwTest, ClearAndSetSmart) {
    struct Case {
        u8 reset, set;
        u32 clears;
        bool settings;
    } cases[] = {{0, 0, 0, false}, {1, 0, 1, false}, {0, 1, 0, true}, {1, 1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reset * 10 + c.set);
        Drive(2 * kGiB);
        AP_INIState.EnResetSmart = c.reset;
        AP_INIState.EnSetSmart = c.set;
        AP_INIState.Smartbitmap = 0x3FF;
        AP_INIState.Smart_0C_Value = 12;
        AP_INIState.Smart_05_Value = 5;
        std::vector<u8> buf(512);
        EXPECT_TRUE(VP_PROC_ClearSetSmart(kSysRwTestPort, buf.data()));
        EXPECT_EQ(Ctl().smartClears, c.clears);
        ASSERT_EQ(Ctl().smartSettings.empty(), !c.settings);
        if (!c.settings) continue;
        const u8* b = Ctl().smartSettings.data();
        EXPECT_EQ(SysRwTestLe32(b), 0x3FFu);
        EXPECT_EQ(SysRwTestLe32(b + 8), 12u);      // Smart_0C_Value first
        EXPECT_EQ(SysRwTestLe32(b + 8 + 72), 5u);  // Smart_05_Value tenth
    }
    Drive(2 * kGiB);
    AP_INIState.EnResetSmart = 1;
    simPort_->InjectFault(
        {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kSysClearSmartAttr)});
    std::vector<u8> buf(512);
    EXPECT_FALSE(VP_PROC_ClearSetSmart(kSysRwTestPort, buf.data()));
}

}  // namespace

namespace {

// Two ports side by side: each keeps the step at which its own drive failed.
TEST_F(SysRwTest, EachPortKeepsItsOwnStep) {
    constexpr u8 kOther = kSysRwTestPort + 1;
    drivesim::DriveConfig config;
    config.model = kSysRwTestModel;
    config.sectors = 1000000;
    auto other = AddSata(kOther, config);
    AP_INIState.PortCmdTimeOut[kOther] = 10;
    other->State<drivesim::ControllerState>().registers[drivesim::kSataErrorRegister] = 1;
    Drive(2 * kGiB);
    Data().failWrites = {256};

    std::vector<u8> otherBuf(65536);
    EXPECT_FALSE(VP_PROC_FW_RWTest(kOther, otherBuf.data()));
    EXPECT_FALSE(Run());
    EXPECT_EQ(Step(), 4);
    EXPECT_EQ(AP_Instance[kOther].ucRWTestFailStep, 39);
}

}  // namespace
