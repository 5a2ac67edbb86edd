// A simulated station with its USB topology installed as the machine's devices, for the tests of
// the device scan: clean scan tables and port records, a fake disk system (nothing mounted unless
// a test says so) and a private runtime folder for the scan's lock files.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "FakeDiskSystem.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/KQGlobal.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/PortScanInfo.h"
#include "KQLib/transport/PortDevice.h"
#include "TestSupport.h"
#include "drivesim/StationTopology.h"
#include "platform/NamedLock.h"

namespace testsupport {

class SimScanTest : public SettingsTest {
protected:
    explicit SimScanTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        SettingsTest::SetUp();
        std::memset(tbl_ScanDevInfo, 0, sizeof tbl_ScanDevInfo);
        std::memset(tbl_PortDevInfo, 0, sizeof tbl_PortDevInfo);
        std::memset(&gKQGlobal, 0, sizeof gKQGlobal);
        platform::SetRuntimeFolder(dir_->path());
        platform::SetDiskSystem(&disks_);
        for (u16& t : AP_INIState.PortCmdTimeOut) t = 10;
        AP_DevSet.EnNoCheckBridge = 0;
    }
    void TearDown() override {
        for (int p = 0; p < kMaxPorts; ++p) SetPortDevicePath(static_cast<u8>(p), nullptr);
        for (auto& rec : AP_Instance) rec = {};
        sim_.reset();
        platform::SetDiskSystem(nullptr);
        platform::SetRuntimeFolder({});
        SettingsTest::TearDown();
    }
    void Load(const char* text) {
        std::string error;
        sim_ = drivesim::SimulatedStation::FromDescription(text, &error, prefix_);
        ASSERT_TRUE(sim_) << error;
    }

    std::unique_ptr<drivesim::SimulatedStation> sim_;
    FakeDiskSystem disks_;

private:
    std::string prefix_;
};

}  // namespace testsupport
