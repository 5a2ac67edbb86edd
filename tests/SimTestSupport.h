// A simulated station whose ports are bound to the library's port records, for tests that send
// real commands through the transport to simulated drives.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/DeviceAccess.h"
#include "TestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/Station.h"

namespace testsupport {

// The tool's flash records and chip-enable map of a small NAND: 2 channels x 2 chip enables, 2
// planes a die, one LUN, page units of sectorsPerPage sectors.
inline void SmallNandFlashRecords(u8 sectorsPerPage) {
    AP_FlashSet.ucChannel = 2;
    AP_FlashSet.ucBankNum = 2;
    AP_FlashSet.ucPlanes = 2;
    AP_Flash.ucLun = 1;
    AP_Flash.ucSectorPerPage = sectorsPerPage;
    std::memset(AP_INIState.ucCEMap, 0xFF, sizeof AP_INIState.ucCEMap);
    for (int b = 0; b < 2; ++b)
        for (int ch = 0; ch < 2; ++ch) AP_INIState.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
}

class SimStationTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        station_ = std::make_unique<drivesim::Station>("simtest:");
        for (u16& t : AP_INIState.PortCmdTimeOut) t = 10;
        ForgetSortRuns();
    }
    void TearDown() override {
        ForgetSortRuns();
        for (auto& [port, index] : simIndex_) {
            AP_Instance[port] = {};
            SetPortDevicePath(port, nullptr);
            ResetPortStop(port);
        }
        station_.reset();
        SettingsTest::TearDown();
    }

    // No port keeps a SORT run's record from another test: its blocks are read as they are.
    static void ForgetSortRuns() {
        for (int p = 0; p < kMaxPorts; ++p) ForgetSortRunRecord(static_cast<u8>(p));
    }

    // A SATA port with a drive on it, bound to the library's port.
    std::shared_ptr<drivesim::SimDrive> AddSata(u8 port, drivesim::DriveConfig config = {}) {
        return Bind(port, station_->AddSataPort(), false, std::move(config));
    }
    // A USB-bridge port with a drive behind it.
    std::shared_ptr<drivesim::SimDrive> AddUsb(u8 port, drivesim::DriveConfig config = {},
                                               drivesim::BridgeConfig bridge = {}) {
        return Bind(port, station_->AddUsbBridgePort(std::move(bridge)), true, std::move(config));
    }
    // Another drive on the port, behind the same node and path: a drive swapped on the port while
    // nothing scanned it.
    std::shared_ptr<drivesim::SimDrive> SwapDrive(u8 port, drivesim::DriveConfig config) {
        auto drive = station_->PutDrive(simIndex_.at(port), std::move(config));
        drive->State<drivesim::ControllerState>().vendorEnabled = true;
        return drive;
    }
    drivesim::SimPort& Sim(u8 port) { return station_->Port(simIndex_.at(port)); }
    std::vector<drivesim::JournalEntry> Sent(u8 port) { return Sim(port).Journal(); }

    // A small NAND on drive (2 channels x 2 chip enables, 2 planes a die, one LUN, page units of
    // sectorsPerPage sectors) and the tool's flash records and chip-enable map that match it.
    drivesim::NandArray& SmallNand(drivesim::SimDrive& drive, u16 blocks, u16 pagesPerBlock,
                                   u8 sectorsPerPage, u32 seed) {
        SmallNandFlashRecords(sectorsPerPage);
        drivesim::NandGeometry g;
        g.channels = 2;
        g.banks = 2;
        g.planes = 2;
        g.blocks = blocks;
        g.pagesPerBlock = pagesPerBlock;
        g.sectorsPerPage = sectorsPerPage;
        return drivesim::ResetNand(drive, g, seed);
    }

    std::unique_ptr<drivesim::Station> station_;

private:
    std::shared_ptr<drivesim::SimDrive> Bind(u8 port, int index, bool usb, drivesim::DriveConfig config) {
        simIndex_[port] = index;
        paths_[port] = station_->DevicePath(index);
        AP_Instance[port] = {};
        SetPortDevicePath(port, paths_[port].c_str());
        AP_Instance[port].bUsbBridge = usb;
        auto drive = station_->PutDrive(index, std::move(config));
        // The device scan has enabled the drive's vendor commands, as it does for every drive it
        // finds; a jump locks them again.
        drive->State<drivesim::ControllerState>().vendorEnabled = true;
        return drive;
    }

    std::map<u8, int> simIndex_;
    std::map<u8, std::string> paths_;
};

// One drive with a controller on one port, for the vendor-command tests.
class ControllerDriveTest : public SimStationTest {
protected:
    ControllerDriveTest(u8 port, u16 timeoutSec) : port_(port), timeoutSec_(timeoutSec) {}

    std::shared_ptr<drivesim::SimDrive> Attach(
        drivesim::ControllerMode mode = drivesim::ControllerMode::SystemFirmware, bool usb = false) {
        drivesim::DriveConfig config;
        config.mode = mode;
        drive_ = usb ? AddUsb(port_, config) : AddSata(port_, config);
        simPort_ = &Sim(port_);
        AP_INIState.PortCmdTimeOut[port_] = timeoutSec_;
        return drive_;
    }
    drivesim::ControllerState& Ctl() { return drive_->State<drivesim::ControllerState>(); }

    std::shared_ptr<drivesim::SimDrive> drive_;
    drivesim::SimPort* simPort_ = nullptr;

private:
    u8 port_;
    u16 timeoutSec_;
};

// "A1 08 0E" → bytes.
inline std::vector<u8> Hex(const std::string& text) {
    std::vector<u8> out;
    for (size_t i = 0; i + 1 < text.size() + 1;) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        out.push_back(static_cast<u8>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline std::vector<u8> CdbOf(const drivesim::JournalEntry& e) {
    return {e.cdb, e.cdb + e.cdbLength};
}

}  // namespace testsupport
