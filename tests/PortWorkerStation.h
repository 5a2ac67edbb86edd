// A station of simulated drives in their loaders, each with what the whole MPT port worker needs:
// the run's diagnostic program, the DQS sweep's answer, the port's loader blocks, table buffers
// and system-table image, and the settings of the module test, preformat, download, R/W test and
// SMART step. The end-to-end tests of many ports and the whole-run benchmark share it.
#pragma once

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DownloadFixture.h"
#include "KQLib/images/V_RemapModel.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunConfig.h"
#include "KQLib/settings/LibUtil.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "PortRunSupport.h"
#include "RunStepSettings.h"

namespace portworkertest {

using namespace downloadtest;

// Module test, preformat, download, R/W test, SMART.
inline const std::set<int> kMptItems = {1, 9, 10, 12, 43};

class WorkerStation : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        SetFlashGeometry(AP_FlashSet, AP_Flash);
        AP_INIState.ChangeFWDelay = 1000;
        std::strcpy(AP_INIState.ModelNum, AP_DevSet.ModelNum);
        ASSERT_TRUE(testsupport::UseGdpImage(kPort, gdp_));
        AP_INIState.EnCheckDlyRange = 1;
        AP_INIState.NandSweepFirst = 1;
        AP_INIState.DQSIORange = 5;
        WriteDatFile("DAT/Pattern.bin", std::vector<u8>(16 * 1024, 0x5C));
    }
    void TearDown() override {
        ClearPorts();
        AP_OtSet.pGdpImageBuf = nullptr;
        DownloadTest::TearDown();
    }

    // `ports` drives in their loaders on ports 0 .. ports - 1, with the module tests on.
    void AddPorts(int ports, const drivesim::DriveTiming& timing = {}) {
        for (int p = 0; p < ports; ++p) AddPort(static_cast<u8>(p), timing);
        testsupport::EnableModuleTests(Ctl(0));
    }
    // The ports' records and display entries would outlive the fixture otherwise.
    void ClearPorts() {
        for (const auto& [port, drive] : drives_) {
            WritePortRecord(port, [](_PortDevInfo& r) { r = {}; });
            SetPortStatus(port, "");
            SetPortStatus2(port, "");
            SetPortProgress(port, 0);
            SetPortSerial(port, "", "");
            AP_Instance[port] = {};
        }
    }

    // A new drive in its loader on the port, as one comes to the line, with the port's buffers.
    void AddPort(u8 port, const drivesim::DriveTiming& timing = {}) {
        drivesim::DriveConfig config;
        config.mode = drivesim::ControllerMode::Loader;
        config.timing = timing;
        Equip(port, AddSata(port, config));
    }
    // The same drive arriving in `mode` behind a USB bridge of chip `token` (empty: a SATA port),
    // the port's command path as the device scan picks it.
    void AddBridgedPort(u8 port, const std::string& token, drivesim::ControllerMode mode) {
        drivesim::DriveConfig config;
        config.mode = mode;
        if (token.empty()) {
            Equip(port, AddSata(port, config));
            return;
        }
        drivesim::BridgeConfig bridge;
        bridge.chipToken = token;
        Equip(port, AddUsb(port, config, bridge));
        AP_Instance[port].bUsbBridge = KQ_IsSataPathChip(KQ_GetChipID(port)) ? 0 : 1;
    }
    // The port's buffers and the drive's NAND, loader blocks and DQS sweep.
    void Equip(u8 port, std::shared_ptr<drivesim::SimDrive> drive) {
        drives_[port] = std::move(drive);
        drivesim::ResetNand(*drives_[port], loadertest::kSmallNand, 1 + port);
        drivesim::ControllerState& s = Ctl(port);
        s.loaderPageMap[0] = AP_FlashSet.wPageMap[0];
        s.sweepResult = {3, 4, 5, 6, 0, 9, 1, 10, 0, 9, 1, 10};
        _AP_Instance& inst = AP_Instance[port];
        for (int ch = 0; ch < 2; ++ch)
            for (int bk = 0; bk < 2; ++bk) {
                s.loaderBlocks[ch * 8 + bk] = loadertest::kLoaderMask;
                inst.ldrblk[ch * 8 + bk] = loadertest::kLoaderMask;
            }
        inst.ucLoaderBlockCount = 2;
        PortBuffers& b = buffers_[port];
        b = {kept_, erase_, virt_, sysImage_, std::vector<u8>(512, 0)};
        inst.pKeptInfoBuf = b.kept.data();
        inst.pEraseCountBuf = b.erase.data();
        inst.pVectorCopyBuf = b.virt.data();
        inst.pSysTableImage = b.sysImage.data();
        inst.pDefRatioBuf = b.ratio.data();
        inst.wTotalGoodBU = 30;
        inst.wScanBlockUnit = 5;
        std::strcpy(inst.szDriveSN, "SN0001");
        RemapEnv env;
        ASSERT_TRUE(vRM_MakeRemapEnv(port, "SN", env));
        s.fwGeometry = remaptest::FwGeo(env.geo);
    }
    drivesim::ControllerState& Ctl(int port) { return drives_[port]->State<drivesim::ControllerState>(); }
    static std::string Serial(int port) { return "SN-E2E-" + std::to_string(100 + port); }

    // Execute's part: the run's configuration and each port's record before its start.
    std::shared_ptr<const RunConfig> PrepareRun(int ports) {
        std::map<u8, PortIdentity> ids;
        for (int p = 0; p < ports; ++p) ids[static_cast<u8>(p)] = {Serial(p), kWwn, kPsid, "", "", ""};
        return testsupport::PrepareRun(kMptItems, ids);
    }

    // What a port's drive and records need beyond the settings: its own table buffers and copy of
    // the system-table image.
    struct PortBuffers {
        std::vector<u8> kept, erase, virt, sysImage, ratio;
    };
    std::vector<u8> gdp_;
    std::map<int, std::shared_ptr<drivesim::SimDrive>> drives_;
    std::map<int, PortBuffers> buffers_;
};

}  // namespace portworkertest
