// Whole MDI runs of one simulated drive with the real procedures, on a drive that went through a
// real download: its loader blocks hold the system firmware whose parameter page keeps the drive's
// IDENTIFY image, which "Check Device Info" reads back through the code-block search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/run/QcMdiSteps.h"
#include "ReadBackFixture.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimSysReadBack.h"

using namespace readbacktest;
using drivesim::ControllerMode;

namespace {

class MdiRun : public ReadBackTest {
protected:
    void SetUp() override {
        ReadBackTest::SetUp();
        testsupport::ForgetPortRun(kPort);
    }
    void TearDown() override {
        testsupport::ForgetPortRun(kPort);
        ReadBackTest::TearDown();
    }

public:
    // A drive as a whole MPT run leaves it: downloaded with the port's serial number, then
    // started in its system firmware.
    void DownloadedDrive() {
        AttachDrive();
        WriteLoaderBlock();
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        ASSERT_EQ(Identify().serial, "SN-NEW-0001");
    }
    // The MDI settings and the port's record: a new identity for every field.
    void ConfigureMdi() {
        _AP_INIState& s = AP_INIState;
        std::snprintf(s.ModelNum, sizeof s.ModelNum, "Zarvo MDI Model");
        std::snprintf(s.FirmwareVer, sizeof s.FirmwareVer, "MDI2");
        std::snprintf(s.OUI, sizeof s.OUI, "00A0B1");
        s.EnWWN = 1;
        s.EnModifySN = s.EnModifyFWV = s.EnModifyMN = s.EnModifyWWN = 1;
        s.delaySec = 5000;
        s.ToolMode = 3;
        std::fill(std::begin(s.TestItemEnable), std::end(s.TestItemEnable), u8{0});
        config_.settings = s;
        config_.checkedItems.clear();
        for (int item : {38, 39, 40}) {
            config_.settings.TestItemEnable[item] = 1;
            config_.checkedItems.push_back(ErrorItemOf(item).stepName);
        }
        WritePortRecord(kPort, [](_PortDevInfo& r) {
            std::snprintf(r.sSN, sizeof r.sSN, "MDI000000042");
            std::snprintf(r.sWWN, sizeof r.sWWN, "23456789A");
        });
    }
    _PortDevInfo Run() {
        BeginPortRun(kPort);
        PortStopRequest stop;
        PortSteps steps(kPort, config_, stop);
        RunPortSteps(steps, stop, [](PortSteps& s) { RunMdiList(s, DriveQcMdiProcedures()); });
        return PortRecordSnapshot(kPort);
    }

    RunConfig config_;
};

TEST_F(MdiRun, WholeMdiRunChecksTheSystemPage) {
    DownloadedDrive();
    ConfigureMdi();
    testsupport::LogCapture log;
    const _PortDevInfo r = Run();
    EXPECT_EQ(r.nErrorCode, 0) << log.text();
    EXPECT_EQ(r.nResult, 1);
    for (int item : {38, 39, 40}) EXPECT_EQ(r.nItemResult[item], kItemPass) << "item " << item;
    EXPECT_EQ(Ctl().smartClears, 1u);
    EXPECT_EQ(drive_->Counters().standbys, 1u);
    EXPECT_TRUE(log.contains("MN/FW Version/SN/WWN======>>>>>>>>>>>>>>> bMode = 15 \n"));
    EXPECT_TRUE(log.contains("FW is SYS \n"));
    EXPECT_TRUE(log.contains("Check Device Info pass \n"));
    // The drive reports its new identity, also after a power cycle: its page kept it.
    for (int boot = 0; boot < 2; ++boot) {
        if (boot) {
            ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        }
        const Identity now = Identify();
        EXPECT_EQ(now.serial, "MDI000000042") << "boot " << boot;
        EXPECT_EQ(now.firmware, "MDI2") << "boot " << boot;
        EXPECT_EQ(now.model, "Zarvo MDI Model") << "boot " << boot;
        EXPECT_EQ(now.wwn, "500A0B123456789A") << "boot " << boot;
    }
}

// A drive whose system page cannot be found has nothing to compare: the check fails with its code
// after the modify step passed. The faults come one after the other on the same downloaded drive.
TEST_F(MdiRun, SystemPageNotFound) {
    struct Case {
        const char* name;
        std::function<void(MdiRun&)> fault, mend;
    };
    std::array<u8, 32> loaderBlocks{};
    const Case cases[] = {
        {"parameter page not read from RAM", [](MdiRun& t) { t.Fw().failParamRead = true; },
         [](MdiRun& t) { t.Fw().failParamRead = false; }},
        {"no loader block on the drive",
         [&](MdiRun& t) {
             loaderBlocks = t.Ctl().loaderBlocks;
             t.Ctl().loaderBlocks.fill(0);
         },
         [&](MdiRun& t) { t.Ctl().loaderBlocks = loaderBlocks; }},
        // The firmware still has its page in RAM, so the code block is found; the copies of the
        // page in both loader blocks cannot be read.
        {"parameter page unreadable in both loader blocks",
         [](MdiRun& t) {
             const std::vector<u8> page = drivesim::FwSysParamPage(*t.drive_);
             t.Ctl().WriteRam(3, 0, page.data(), static_cast<u32>(page.size()));
             for (u16 block : kLoaderBlocks)
                 drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(0, 0, block, kFirstCodePage + 1));
         },
         {}},
    };
    DownloadedDrive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigureMdi();
        c.fault(*this);
        testsupport::LogCapture log;
        const _PortDevInfo r = Run();
        EXPECT_EQ(r.nErrorCode, 40) << log.text();
        EXPECT_EQ(r.nItemResult[39], kItemPass);
        EXPECT_EQ(r.nItemResult[40], kItemFail);
        EXPECT_TRUE(log.contains("SysGetCodeBlock Fail\n"));
        if (c.mend) c.mend(*this);
        testsupport::ForgetPortRun(kPort);
    }
}

}  // namespace
