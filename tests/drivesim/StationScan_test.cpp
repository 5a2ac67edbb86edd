// A device scan of a simulated station described with its USB topology: the walk's port numbers,
// the disks found behind them, and the chip family each bridge's INQUIRY answer gives.
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/settings/LibUtil.h"
#include "KQLib/transport/DeviceAccess.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "KQLib/transport/DeviceScan.h"
#include "KQLib/transport/DisplayUSB.h"
#include "SimScanFixture.h"
#include "TestSupport.h"
#include "drivesim/StationTopology.h"
#include "platform/NamedLock.h"

namespace {

// An "at" line places the port declared above it, and a port's position in this text, counted from
// 0, is the N of its path "scan:portN". The expected scan numbers follow the walk: usb1:1 is 1,
// the hub at usb1:2 takes 2 to 5, usb1:3 and usb1:4 are 6 and 7, and usb2 goes on with 8 and 9. So
// D1, fourth in the text and placed at usb2:2, is port 9 with the path scan:port3.
constexpr const char* kStationScanStation = R"(seed 7
flash B37R06422
roothub ports=4
roothub ports=2 usb=3
hub at=usb1:2 ports=4
port usb token=ZB01      # SATA path
drive serial=A1
at usb1:1
port usb token=ZB10      # SCSI path
drive serial=B1
at 1-2:1
port usb token=xY33      # a three-character token
drive serial=C1
at 1-2:4
port usb token=ZB14
drive serial=D1
at usb2:2
port usb token=ZB01      # a bridge with no drive behind it
at usb1:4
port sata
drive serial=S1
)";

// Scan() runs the steps of a scan one at a time and leaves the global tables for a test to look
// at; the later tests call RunDeviceScan(), which does it all in one call.
class StationScanTest : public testsupport::SimScanTest {
protected:
    // The prefix has to be the one the expected paths start with.
    StationScanTest() : SimScanTest("scan:") {}

    // The device scan: walk, enumeration, then each port takes its disk and is probed.
    // Port index -> device path.
    std::map<int, std::string> Scan() {
        // The table and the walk state are globals that outlive a scan. Without clearing them, a
        // second Scan() in the same test would start from the entries of the first.
        std::memset(tbl_ScanDevInfo, 0, sizeof tbl_ScanDevInfo);
        g_ucUSBWalkState = 0;
        const int ports = fn_SetupDi_DisplayUSB();
        EXPECT_EQ(g_ucUSBWalkState, 0xFF);
        // The count goes in as the room in the table and comes back as the number of records,
        // which AssignScannedPorts then needs.
        int count = kMaxDevInfo;
        EXPECT_EQ(EnumDiskDevices(gKQGlobal.DevInfo, &count), 1);
        const std::map<int, std::string> out = AssignScannedPorts(ports, count);
        // Scan ports count from 1 and the station's records from 0, hence k - 1. The path is set
        // from the copy in paths_, so the pointer refers to a string that outlives this function's
        // local map.
        for (const auto& [k, path] : out) {
            paths_[k] = path;
            SetPortDevicePath(static_cast<u8>(k - 1), paths_[k].c_str());
            // Set on every port found, before its chip is known. RunDeviceScan() is expected to
            // set it by the chip family instead.
            AP_Instance[k - 1].bUsbBridge = 1;
        }
        return out;
    }

    // Entries are added or overwritten but not removed, so a port missing from a second Scan()
    // still has its old path here. Tests compare the returned map for that reason.
    std::map<int, std::string> paths_;
};

TEST_F(StationScanTest, DrivesAreFoundOnTheirPortsWithTheirChipFamilies) {
    Load(kStationScanStation);
    // Ports 3, 4, 6 and 8 are empty, port 7 has the bridge without a drive, and S1 is not on USB,
    // so none of them appears.
    const std::map<int, std::string> want = {
        {1, "scan:port0"}, {2, "scan:port1"}, {5, "scan:port2"}, {9, "scan:port3"}};
    EXPECT_EQ(Scan(), want);
    struct Row {
        int port;
        ChipFamilyCode family;
        bool sataPath;
    };
    // The tokens ZB01, ZB10, xY33 and ZB14 give families 1, 10, 13 and 14. Of these only 10 is off
    // the SATA path.
    const Row rows[] = {{1, 1, true}, {2, 10, false}, {5, 13, true}, {9, 14, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.port);
        const ChipFamilyCode family = KQ_GetChipID(static_cast<u8>(r.port - 1));
        EXPECT_EQ(family, r.family);
        EXPECT_EQ(KQ_IsSataPathChip(family), r.sataPath);
    }
}

TEST_F(StationScanTest, ProbeSwitchedOffSendsNothing) {
    Load(kStationScanStation);
    Scan();
    AP_DevSet.EnNoCheckBridge = 1;
    EXPECT_EQ(KQ_GetChipID(1), kChipNotChecked);
    // The journal is still empty after Scan() as well, so neither the enumeration nor the skipped
    // probe sent this bridge a command.
    EXPECT_TRUE(sim_->station().Port(1).Journal().empty());
}

TEST_F(StationScanTest, FailedInquiryGivesUnknownAndAnswersAreDumped) {
    Load(kStationScanStation);
    Scan();
    drivesim::Fault fault;
    fault.kind = drivesim::FaultKind::CheckCondition;
    // Sense key 5 with code 0x24 is the SCSI answer "illegal request, invalid field in CDB", here
    // given to INQUIRY (0x12).
    fault.match = drivesim::CommandMatch::Scsi(0x12);
    fault.senseKey = 0x05;
    fault.asc = 0x24;
    sim_->station().Port(1).InjectFault(fault);
    EXPECT_EQ(KQ_GetChipID(1), kChipUnknown);

    AP_DevSet.DumpDebugFile = 1;
    // The same port now answers: the fault was spent on one command, and the failed result was not
    // remembered, since this call probes again.
    EXPECT_EQ(KQ_GetChipID(1), kChipScsiPath);
    const std::string dump = testsupport::ReadFile(dir_->path() / "KQ_GetChipID.raw");
    // A shorter dump must stop the test here, because substr throws when 36 lies past the end. The
    // token follows the 36 bytes of standard INQUIRY data.
    ASSERT_EQ(dump.size(), 512u);
    EXPECT_EQ(dump.substr(36, 4), "ZB10");
}

TEST_F(StationScanTest, ADriveTakenOffItsBridgeIsNoLongerADisk) {
    Load(kStationScanStation);
    EXPECT_EQ(Scan().size(), 4u);
    // RemoveDrive counts station ports from 0, so 1 is the bridge of B1, which the scan numbers 2.
    sim_->station().RemoveDrive(1);
    const auto found = Scan();
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(found.count(2), 0u);
    EXPECT_EQ(tbl_ScanDevInfo[1].nPortFound, 1);  // the bridge itself is still there
}

TEST_F(StationScanTest, WithoutATopologyBridgesTakeTheFirstRootHubsPortsInOrder) {
    Load("port sata\ndrive serial=S\nport usb\ndrive serial=U1\nport usb\ndrive serial=U2\n");
    // The SATA port uses up station index 0, so the first bridge is scan port 1 with the path
    // scan:port1, not scan:port0 as in the station above.
    const std::map<int, std::string> want = {{1, "scan:port1"}, {2, "scan:port2"}};
    EXPECT_EQ(Scan(), want);
}

// The whole scan as the program runs it on the sample station: every bridge on its port, the
// command path its chip chooses, and IDENTIFY reaching the drives on the SATA path only.
TEST_F(StationScanTest, TheSampleStationsPortsAreFoundWithTheirPaths) {
    std::string error;
    // This replaces the station of the fixture, so the path prefix has to be given again.
    sim_ = drivesim::SimulatedStation::Load(std::filesystem::path(FENMORA_STATION_DIR) / "SimStation.txt",
                                            &error, "scan:");
    ASSERT_TRUE(sim_) << error;
    const DeviceScanResult scan = RunDeviceScan();
    EXPECT_TRUE(scan.walked);
    EXPECT_EQ(scan.walkedPorts, 7);
    EXPECT_EQ(scan.diskRecords, 5);
    struct Row {
        int port;
        const char* path;
        ChipFamilyCode family;
        bool usbBridge;
        const char* serial;  // what IDENTIFY gives; "" where it is not sent
    };
    // Only family 10 counts as a USB bridge here; the others take the SATA path although they too
    // were found by the USB walk.
    const Row rows[] = {{1, "scan:port0", 1, false, "FNM26A0000001"},
                        {2, "scan:port1", 14, false, "FNM26A0000002"},
                        {3, "scan:port2", 10, true, ""},
                        {4, "scan:port3", 10, true, ""},
                        {5, "scan:port4", 13, false, "FNM26A0000005"}};
    ASSERT_EQ(scan.ports.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const ScannedPort& p = scan.ports[i];
        SCOPED_TRACE(r.port);
        EXPECT_EQ(p.port, r.port);
        EXPECT_EQ(p.devicePath, r.path);
        EXPECT_EQ(PortDevicePath(static_cast<u8>(r.port - 1)), r.path);
        EXPECT_EQ(p.family, r.family);
        EXPECT_EQ(p.usbBridge, r.usbBridge);
        EXPECT_EQ(AP_Instance[r.port - 1].bUsbBridge, r.usbBridge ? 1 : 0);
        u8 identify[512] = {};
        EXPECT_EQ(VP_IdentifyDevice(static_cast<u8>(r.port - 1), identify, 1), !r.usbBridge);
        // IDENTIFY holds the serial number in bytes 20 to 39 with the two characters of each word
        // swapped. Where the command is not sent the buffer stays zero and the expected length is
        // 0, so the call's return value is the check for those rows.
        std::string serial(reinterpret_cast<const char*>(identify + 20), 20);
        SwapBytePairs(reinterpret_cast<u8*>(serial.data()), serial.size());
        EXPECT_EQ(serial.substr(0, std::strlen(r.serial)), r.serial);
    }
}

// After one of two bridges loses its drive, a second scan leaves its port without a path: no
// port goes on reaching another port's drive. A port whose work runs keeps its device.
TEST_F(StationScanTest, ASecondScanLeavesEachPortOnlyItsOwnDrive) {
    Load(
        "roothub ports=2\nport usb token=ZB01\ndrive serial=A1\nat usb1:1\n"
        "port usb token=ZB01\ndrive serial=B1\nat usb1:2\n");
    drivesim::Station& station = sim_->station();
    // The serial number IDENTIFY gives on a port, and how many requests reached each bridge.
    auto identify = [&](u8 port) {
        // Journal sizes are taken before and after the call, so earlier traffic does not count.
        // The two flags show which bridge the request went to, which a serial number alone would
        // not when the call fails.
        const size_t before[2] = {station.Port(0).Journal().size(), station.Port(1).Journal().size()};
        u8 data[512] = {};
        std::string serial;
        if (VP_IdentifyDevice(port, data, 1)) {
            serial.assign(reinterpret_cast<const char*>(data + 20), 20);
            SwapBytePairs(reinterpret_cast<u8*>(serial.data()), serial.size());
            // The serials here are shorter than the 20-byte field and padded with spaces, so find
            // has a space to cut at.
            serial.resize(serial.find(' '));
        }
        const size_t reached[2] = {station.Port(0).Journal().size() - before[0],
                                   station.Port(1).Journal().size() - before[1]};
        return std::make_tuple(serial, reached[0] > 0, reached[1] > 0);
    };
    ASSERT_EQ(RunDeviceScan().ports.size(), 2u);
    EXPECT_EQ(identify(0), std::make_tuple(std::string("A1"), true, false));
    EXPECT_EQ(identify(1), std::make_tuple(std::string("B1"), false, true));

    station.RemoveDrive(0);
    const DeviceScanResult second = RunDeviceScan();
    ASSERT_EQ(second.ports.size(), 1u);
    EXPECT_EQ(second.ports[0].port, 2);
    EXPECT_EQ(PortDevicePath(0), "");
    // An empty serial with both flags false means the request went nowhere, not even to the bridge
    // of port 2.
    EXPECT_EQ(identify(0), std::make_tuple(std::string(), false, false));
    EXPECT_EQ(identify(1), std::make_tuple(std::string("B1"), false, true));

    {
        // The scope marks index 1 as running, which the log calls Port(2). It ends with this
        // block, so the scan after it may clear the path.
        PortWorkerScope work(1);
        station.RemoveDrive(1);
        testsupport::LogCapture log;
        EXPECT_TRUE(RunDeviceScan().ports.empty());
        EXPECT_EQ(PortDevicePath(1), "scan:port1");
        EXPECT_TRUE(log.contains("Port(2) is running: its device stays as it was")) << log.text();
    }
    RunDeviceScan();
    EXPECT_EQ(PortDevicePath(1), "");
}

TEST_F(StationScanTest, AStationWithoutDrivesGivesNoPorts) {
    Load("roothub ports=2\nport usb token=ZB01\nat usb1:2\n");
    const DeviceScanResult scan = RunDeviceScan();
    EXPECT_TRUE(scan.walked);
    // One bridge but two walked ports: this figure does not count devices, and a port enters
    // scan.ports only with a disk behind it.
    EXPECT_EQ(scan.walkedPorts, 2);
    EXPECT_TRUE(scan.ports.empty());
}

TEST(StationTopologyFile, StatementsThatDoNotParseNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Errors in a statement carry its line. The two placement errors name the place instead, and
    // "station port 1" counts from 0, so it is the second port.
    const Case cases[] = {
        {"roothub ports=4\nat usb1:1\n", "line 2: at before any port"},
        {"roothub\n", "line 1: roothub needs ports=N (1-255) and takes usb=1, 2 or 3"},
        {"roothub ports=2 speed=3\n", "line 1: roothub needs ports=N (1-255) and takes usb=1, 2 or 3"},
        {"hub at=usb1 ports=4\n", "line 1: hub needs at=HUB:PORT and ports=N"},
        {"port usb\nat usb1:0\n", "line 2: at needs HUB:PORT"},
        {"port usb\nat usb1:1\nat usb1:2\n", "line 3: the port above already has a place"},
        {"roothub ports=1\nport usb\nat usb1:1\nport usb\nat usb1:1\n",
         "station port 1 has no free USB port at usb1:1"},
        {"roothub ports=1\nhub at=usb2:1 ports=2\n", "no free port usb2:1 for a hub"},
        {"roothub ports=1\nbogus\n", "line 2: unknown statement 'bogus'"},  // the station's own parser
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(drivesim::SimulatedStation::FromDescription(c.text, &error, "bad:")) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
