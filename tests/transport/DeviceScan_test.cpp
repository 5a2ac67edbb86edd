// The USB walk and the disk enumeration, on a fixture sysfs tree and on a simulated station: port
// numbers, scan-table entries, disk records and how they meet at the port assignment.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "FakeDiskSystem.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "KQLib/transport/DeviceScan.h"
#include "KQLib/transport/DisplayUSB.h"
#include "KQLib/records/KQProtocol.h"
#include "TestSupport.h"
#include "drivesim/SimTopology.h"
#include "platform/NamedLock.h"

namespace {

class DeviceScanTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The scan table and the global disk records outlast a test, and entries left from an
        // earlier walk would look like found ports.
        std::memset(tbl_ScanDevInfo, 0, sizeof tbl_ScanDevInfo);
        std::memset(&gKQGlobal, 0, sizeof gKQGlobal);
        // The folder for the lock files. It is made private to the user before it is set, because
        // NamedLock refuses a folder that others may write to.
        runDir_ = dir_->path() / "run";
        std::filesystem::create_directory(runDir_);
        ::chmod(runDir_.c_str(), 0700);
        platform::SetRuntimeFolder(runDir_);
        // The running system stands on the fixture's SATA disk (sda2 is 8:2).
        disks_.mountInfo = "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
        platform::SetDiskSystem(&disks_);
    }
    void TearDown() override {
        // These globals point at members of the fixture or of a class derived from it, so they are
        // cleared before those members are destroyed.
        platform::SetDiskSystem(nullptr);
        platform::SetDeviceTree(nullptr);
        platform::SetRuntimeFolder({});
        SettingsTest::TearDown();
    }

    // One walk as the device scan runs it.
    int Walk() {
        // Zeroed first so that the value afterwards belongs to this walk: 0xFF when it went
        // through, 1 when a hub request failed for good, and still 0 when the hubs could not be
        // listed.
        g_ucUSBWalkState = 0;
        return fn_SetupDi_DisplayUSB();
    }

    // Returns the drive path for each port number, counted from one. A port without a drive has no
    // entry, so a whole map can be compared at once.
    std::map<int, std::string> Assign(int ports, int records) {
        return AssignScannedPorts(ports, records);
    }

    // The count goes in as the room in the array and comes out as the number of records. If the
    // call fails it keeps the value it had, so the return value has to be checked as well.
    int Enumerate() {
        int count = kMaxDevInfo;
        EXPECT_EQ(EnumDiskDevices(gKQGlobal.DevInfo, &count), 1);
        return count;
    }

    std::filesystem::path runDir_;
    testsupport::FakeDiskSystem disks_;
};

// --- The fixture sysfs tree ---------------------------------------------------------------

class SysfsScanTest : public DeviceScanTest {
protected:
    void SetUp() override {
        DeviceScanTest::SetUp();
        platform::SetDeviceTree(&tree_);
    }
    // The recorded tree behind the expected values of the tests below: two high-speed root hubs,
    // one of them with a further hub, and a full-speed one.
    platform::LinuxDeviceTree tree_{std::filesystem::path(FENMORA_TEST_DATA) / "sysfs" / "station-a"};
};

// A machine whose kernel has no USB bus (a container, a server without USB): the walk goes through
// with no port, so the scan finds no drive instead of calling the hubs busy ten times over; a sysfs
// that cannot be read at all is still a walk that did not go through.
TEST_F(DeviceScanTest, AMachineWithoutUsbWalksNoPortAndIsNotBusy) {
    // The tree has a bus folder but no USB bus in it, which is how it differs from the missing
    // folder used further down.
    const std::filesystem::path sys = dir_->path() / "sys";
    std::filesystem::create_directories(sys / "bus" / "scsi");
    platform::LinuxDeviceTree noUsb(sys);
    platform::SetDeviceTree(&noUsb);
    // The stale entry shows that the list is emptied even when there is nothing to put into it.
    std::vector<std::string> hubs{"stale"};
    EXPECT_TRUE(noUsb.ListUsbHubs(&hubs));
    EXPECT_TRUE(hubs.empty());
    EXPECT_EQ(Walk(), 0);
    // Both walks of this test return 0 ports; the walk state alone tells a machine without USB
    // from one that could not be read.
    EXPECT_EQ(g_ucUSBWalkState, 0xFF);

    platform::LinuxDeviceTree noSysfs(dir_->path() / "missing");
    platform::SetDeviceTree(&noSysfs);
    EXPECT_FALSE(noSysfs.ListUsbHubs(&hubs));
    EXPECT_EQ(Walk(), 0);
    EXPECT_EQ(g_ucUSBWalkState, 0);
}

TEST_F(SysfsScanTest, WalkNumbersPortsDepthFirstAcrossHighSpeedRootHubs) {
    testsupport::LogCapture log;
    EXPECT_EQ(Walk(), 9);
    EXPECT_EQ(g_ucUSBWalkState, 0xFF);
    // index is the port number counted from one, so its table entry is index - 1. Row 10 lies past
    // the nine counted ports and must have stayed empty.
    struct Row {
        int index;
        int found;
        const char* deviceId;
    };
    // usb1: 1-1 (1), hub 1-2 on port 2 (its ports 2-5), port 3 (6), 1-4 (7); usb2: 2-1 (8), 9.
    // The full-speed-only root hub usb3 is not walked.
    const Row rows[] = {
        {1, 1, "USB\\VID_F0E1&PID_0A01\\1-1"},
        {2, 1, "USB\\VID_F0E1&PID_0A02\\1-2.1"},
        {3, 0, ""},
        {4, 0, ""},  // USB 1.1 keyboard
        {5, 1, "USB\\VID_F0E1&PID_0A01\\1-2.4"},
        {6, 0, ""},
        {7, 1, "USB\\VID_F0E1&PID_0D01\\1-4"},
        {8, 1, "USB\\VID_F0E1&PID_0A03\\2-1"},
        {9, 0, ""},
        {10, 0, ""},
    };
    // A port with a hub on it takes no number of its own: the hub's ports are numbered in its
    // place, and the count then goes on with the next port of the parent.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(tbl_ScanDevInfo[r.index - 1].nPortFound, r.found);
        EXPECT_STREQ(tbl_ScanDevInfo[r.index - 1].sDeviceID, r.deviceId);
    }
    EXPECT_STREQ(tbl_ScanDevInfo[1].sDriverKeyName, "1-2.1");
    EXPECT_NE(tbl_ScanDevInfo[0].hHubHandle, tbl_ScanDevInfo[1].hHubHandle);  // root hub vs. 1-2
    // Ports 1 and 7 both sit on usb1 and share its handle, although the ports of hub 1-2 were
    // numbered between them.
    EXPECT_EQ(tbl_ScanDevInfo[0].hHubHandle, tbl_ScanDevInfo[6].hHubHandle);
    // The log gives the hub's own port number: port 3 of hub 1-2 is the keyboard at table index 4.
    EXPECT_TRUE(log.contains("Port 3 : No device connected  is USB1.1\n"));
    EXPECT_TRUE(log.contains("Port(1) Connect is True"));
    // The second root hub starts at 8, since the first one used up 1 to 7.
    EXPECT_TRUE(log.contains("##### g_StartUSBPortIndex = 8  , PortIndex = 1\n"));
    EXPECT_FALSE(log.contains("usb3"));
}

TEST_F(SysfsScanTest, EnumerationListsScsiDisksWithTheirParentsAndPortsGetTheirOwn) {
    EXPECT_EQ(Walk(), 9);
    // The SATA disk sda holds "/" and is left out, the NVMe disk, loop0 and dm-0 are no SCSI
    // disks.
    const int n = Enumerate();
    ASSERT_EQ(n, 3);
    struct Row {
        const char* path;
        const char* parent;
    };
    // The parent ids come back in lower case, while the scan table holds the same ids in capitals.
    const Row rows[] = {
        {"/dev/sg1", "usb\\vid_f0e1&pid_0a01\\1-1"},
        {"/dev/sg2", "usb\\vid_f0e1&pid_0a02\\1-2.1"},
        {"/dev/sg3", "usb\\vid_f0e1&pid_0a03\\2-1"},
    };
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(gKQGlobal.DevInfo[i].deviceInterfaceDetailData.DevicePath, rows[i].path);
        EXPECT_EQ(gKQGlobal.DevInfo[i].deviceInterfaceDetailData.cbSize, 5u);
        EXPECT_STREQ(gKQGlobal.DevInfo[i].parentDeviceId, rows[i].parent);
        EXPECT_NE(gKQGlobal.DevInfo[i].devInst, 0u);
        EXPECT_NE(gKQGlobal.DevInfo[i].parentDevInst, 0u);
        EXPECT_EQ(gKQGlobal.DevInfo[i].bAssigned, 0u);
    }
    // Port 7 was found by the walk but has no disk under it, so it is missing here; the numbers
    // follow the walk and not the order of the disks.
    const std::map<int, std::string> want = {{1, "/dev/sg1"}, {2, "/dev/sg2"}, {8, "/dev/sg3"}};
    EXPECT_EQ(Assign(9, n), want);
}

TEST_F(SysfsScanTest, ASystemBootedFromAUsbDiskNeverGivesThatDiskToAPort) {
    // 8:17 is the first partition of sdb, the disk behind /dev/sg1. The partition has to be traced
    // back to its whole disk for that disk to be left out.
    disks_.mountInfo = "27 1 8:17 / / rw - vfat /dev/sdb1 rw\n";
    testsupport::LogCapture log;
    EXPECT_EQ(Walk(), 9);
    const int n = Enumerate();
    const std::map<int, std::string> want = {{2, "/dev/sg2"}, {8, "/dev/sg3"}};
    EXPECT_EQ(Assign(9, n), want);  // port 1 has the system's disk: no drive there
    EXPECT_TRUE(log.contains("EnumDiskDevices: /dev/sg1 holds the running system, not listed\n"));
    // The call still succeeds, as Enumerate() checks; it just returns no records.
    disks_.mountsReadable = false;  // when that cannot be told, no disk is listed
    EXPECT_EQ(Enumerate(), 0);
}

TEST_F(SysfsScanTest, DriveIdsLoseTheirBusPrefixAndMatchTheirInterfaces) {
    std::vector<_DiskDriveIdRec> list(kMaxDiskDriveIds);
    int count = -1;
    EXPECT_EQ(EnumDiskDriveIDs(list.data(), kMaxDiskDriveIds, &count), 1);
    // One more than EnumDiskDevices lists, because the system's disk sda is among the drive ids.
    ASSERT_EQ(count, 4);
    // "SCSI\DISK&0_0_0_0\sda" loses "scsi\dis" (eight characters, as for "USBSTOR\").
    EXPECT_STREQ(list[0].deviceIdKey, "k&0_0_0_0#sda");
    // The id is lowered, loses its first eight characters, here "usbstor\", and has its remaining
    // backslash turned into "#".
    EXPECT_STREQ(list[1].deviceIdKey, "disk&6_0_0_0#sdb");
    EXPECT_STREQ(list[1].parentDeviceId, "usb\\vid_f0e1&pid_0a01\\1-1");
}

TEST_F(SysfsScanTest, StorageNumbersTieNodesAndPartitionsToTheirDisk) {
    platform::StorageNumber sg{}, sd{}, part{}, other{};
    // The sg node and the block node of one disk must give the same device number, because that
    // number is what shows they are the same drive.
    ASSERT_EQ(GetStorageDeviceNumber("/dev/sg1", &sg), 1);
    ASSERT_EQ(GetStorageDeviceNumber("/dev/sdb", &sd), 1);
    ASSERT_EQ(GetStorageDeviceNumber("/dev/sdb1", &part), 1);
    ASSERT_EQ(GetStorageDeviceNumber("/dev/sg2", &other), 1);
    EXPECT_EQ(sg.deviceType, platform::kFileDeviceDisk);
    EXPECT_EQ(sg.deviceNumber, sd.deviceNumber);
    EXPECT_EQ(part.deviceNumber, sd.deviceNumber);
    // A partition shares the number of its disk and is told apart by the partition number alone.
    EXPECT_EQ(part.partitionNumber, 1u);
    EXPECT_NE(other.deviceNumber, sd.deviceNumber);
    // A node missing from the tree fails, and so does a known name in a folder other than /dev.
    EXPECT_EQ(GetStorageDeviceNumber("/dev/sdz", &other), 0);
    EXPECT_EQ(GetStorageDeviceNumber("/tmp/sdb", &other), 0);
}

TEST_F(SysfsScanTest, SecondCopyWaitsForTheEnumerationLockThenGivesUp) {
    // Another copy of the tool holds "KQUSBAcess".
    const int fd = ::open((runDir_ / kUsbAccessLockName).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file description, so this separately opened descriptor counts as
    // another holder even within the same process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    testsupport::LogCapture log;
    const uint64_t t0 = clock_.NowMs();
    int count = kMaxDevInfo;
    EXPECT_EQ(EnumDiskDevices(gKQGlobal.DevInfo, &count), 0);
    // On failure the caller's count is left as it was and must not be taken for a number of
    // records.
    EXPECT_EQ(count, kMaxDevInfo);
    // The time is read from the fixture's clock: the call has to wait the full period before it
    // gives up, and then not go on for another second.
    EXPECT_GE(clock_.NowMs() - t0, kUsbAccessWaitMs);
    EXPECT_LT(clock_.NowMs() - t0, kUsbAccessWaitMs + 1000);
    EXPECT_TRUE(log.contains("KQUSBAcess is held by another program"));
    ::flock(fd, LOCK_UN);
    // The failed attempt leaves nothing behind: once the other holder lets go, the same call lists
    // the three disks.
    EXPECT_EQ(Enumerate(), 3);
    ::close(fd);
}

TEST(NamedLock, ExcludesOtherHoldersUntilReleased) {
    testsupport::TempDir dir;
    ::chmod(dir.path().c_str(), 0700);
    platform::SetRuntimeFolder(dir.path());
    // This test has no fixture, so it sets a clock and a runtime folder of its own. Both are
    // locals and are taken out of the globals again at the end.
    platform::VirtualClock clock;
    platform::SetClock(&clock);
    // Two objects with one name must shut each other out even inside one process. Acquire(0) tries
    // without waiting.
    platform::NamedLock a("KQTestLock"), b("KQTestLock");
    EXPECT_TRUE(a.Acquire(0));
    EXPECT_FALSE(b.Acquire(100));
    a.Release();
    EXPECT_TRUE(b.Acquire(0));
    b.Release();
    // A folder that others may write is refused: a planted link there could redirect the file.
    ::chmod(dir.path().c_str(), 0777);
    // A name nobody holds, so the refusal can come only from the folder's permissions.
    platform::NamedLock c("KQOther");
    EXPECT_FALSE(c.Acquire(0));
    platform::SetClock(nullptr);
    platform::SetRuntimeFolder({});
}

// --- The simulated station --------------------------------------------------------------

class SimScanTest : public DeviceScanTest {
protected:
    void SetUp() override {
        DeviceScanTest::SetUp();
        platform::SetDeviceTree(&topo_);
    }
    // Built anew for each test, so hubs, drives and planned failures do not carry over.
    drivesim::SimTopology topo_;
};

TEST_F(SimScanTest, StationWithHubsBridgesAndSataDrivesIsFoundAsARealOne) {
    const std::string usb1 = topo_.AddRootHub(4);
    topo_.AddBridge(usb1, 1, "sim:drive-a", kChipIdTokens[0].token);  // SATA-path family
    const std::string hub = topo_.AddHub(usb1, 2, 4);
    topo_.AddBridge(hub, 1, "sim:drive-b", kChipIdTokens[6].token, 0xF0E1, 0x0A02);  // SCSI-path family
    // Entry 10 is a three-character token that is looked for from byte 37 on, so a filler
    // character goes in front to make up the four characters at byte 36.
    topo_.AddBridge(hub, 4, "sim:drive-c", std::string("Q") + kChipIdTokens[10].token, 0xF0E1, 0x0A03);
    // An empty drive path makes a bridge that answers on the bus but has no disk behind it.
    topo_.AddBridge(usb1, 4, "", kChipIdTokens[0].token);  // a bridge with no drive
    topo_.AddSataDrive("sim:sata-1");
    const std::string usb2 = topo_.AddRootHub(2, 0x0300);
    topo_.AddBridge(usb2, 2, "sim:drive-d", kChipIdTokens[22].token, 0xF0E1, 0x0A04, 0x0320, 5000);

    // The example every station engineer knows: hub on port 2 gives 1, 2-5, 6, 7.
    EXPECT_EQ(Walk(), 9);
    EXPECT_EQ(g_ucUSBWalkState, 0xFF);
    const int n = Enumerate();
    // Four drives behind bridges and the SATA drive. The SATA drive is listed as a disk but has no
    // USB port, so the assignment leaves it out.
    EXPECT_EQ(n, 5);
    const std::map<int, std::string> want = {
        {1, "sim:drive-a"}, {2, "sim:drive-b"}, {5, "sim:drive-c"}, {9, "sim:drive-d"}};
    EXPECT_EQ(Assign(9, n), want);
    EXPECT_EQ(tbl_ScanDevInfo[6].nPortFound, 1);  // the empty bridge is a device, with no disk
    // sata-1 was added before drive-d and yet comes after it, so this list does not follow the
    // order of adding.
    EXPECT_EQ(topo_.DrivePaths(), (std::vector<std::string>{"sim:drive-a", "sim:drive-b", "sim:drive-c",
                                                            "sim:drive-d", "sim:sata-1"}));
    EXPECT_EQ(topo_.ChipTokenOf("sim:drive-b"), kChipIdTokens[6].token);
}

TEST_F(SimScanTest, FailedHubRequestEndsThatHubsLoopAfterOneRetry) {
    const std::string usb1 = topo_.AddRootHub(4);
    for (int p = 1; p <= 4; ++p) topo_.AddBridge(usb1, p, "sim:d" + std::to_string(p), "ZB01");

    // failures is the number of requests in a row that go wrong on port 3: one is made good by the
    // retry, two exhaust it.
    struct Case {
        const char* name;
        int failures;
        int ports;
        u8 state;
    };
    const Case cases[] = {
        {"fails once: the retry answers", 1, 4, 0xFF},
        {"fails twice: port 4 takes no index", 2, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the entries for ports 3 and 4 found in the first round would still stand
        // in the second.
        std::memset(tbl_ScanDevInfo, 0, sizeof tbl_ScanDevInfo);
        topo_.FailRequest(usb1, 3, drivesim::HubRequest::ConnectionInformation, c.failures);
        testsupport::LogCapture log;
        const uint64_t t0 = clock_.NowMs();
        EXPECT_EQ(Walk(), c.ports);
        EXPECT_EQ(g_ucUSBWalkState, c.state);
        // The same 500 ms holds for both cases, so a second failure ends the loop without a
        // further wait.
        EXPECT_EQ(clock_.NowMs() - t0, 500u);  // one wait before the second try
        EXPECT_TRUE(log.contains("1 *** WARM *** "));
        EXPECT_TRUE(log.contains("*** WARM ***   Rescan DeviceIoControl  \n"));
        EXPECT_EQ(log.contains(" *** ERROR *** Node connection information not returned\n"), c.failures == 2);
        EXPECT_EQ(tbl_ScanDevInfo[2].nPortFound, c.failures == 2 ? 0 : 1);
        // Port 4 has a working bridge, but the loop ended at port 3, so its entry stays empty.
        EXPECT_EQ(tbl_ScanDevInfo[3].nPortFound, c.failures == 2 ? 0 : 1);
    }
}

TEST_F(SimScanTest, AFailureIsNotHiddenByALaterHubThatCompletes) {
    const std::string usb1 = topo_.AddRootHub(2);
    const std::string hub = topo_.AddHub(usb1, 1, 4);
    topo_.AddBridge(hub, 1, "sim:a", "ZB01");
    topo_.AddBridge(usb1, 2, "sim:b", "ZB01");
    const std::string usb2 = topo_.AddRootHub(2, 0x0300);
    topo_.AddBridge(usb2, 1, "sim:c", "ZB01");
    // The downstream hub's port 2 cannot be read: its ports 3 and 4 go unnumbered, so every index
    // after them would name another physical port. The walk must not be taken as good.
    topo_.FailRequest(hub, 2, drivesim::HubRequest::ConnectionInformation, 2);
    // Ports 1 and 2 of the downstream hub, the failed one included, then port 2 of usb1, then the
    // two ports of usb2: 5. An undisturbed walk would have counted 7.
    EXPECT_EQ(Walk(), 5);
    // usb2 is walked to its end after the failure and must not set the state back to 0xFF.
    EXPECT_EQ(g_ucUSBWalkState, 1);
}

TEST_F(SimScanTest, HubRequestFailuresOfEachKindAreLoggedAndCounted) {
    struct Case {
        const char* name;
        drivesim::HubRequest request;
        bool onHub;  // fail on the downstream hub (node information) or on the root's port 1
        const char* error;
    };
    // Both name cases fail on port 1 of the root hub; they differ in whether a plain device or a
    // hub is plugged in there, which leads to different log texts.
    const Case cases[] = {
        {"device name", drivesim::HubRequest::ConnectionName, false,
         "*** ERROR *** Node connection name not returned\n"},
        {"hub name", drivesim::HubRequest::ConnectionName, true, "Node connection name not returned\n"},
        {"hub node information", drivesim::HubRequest::NodeInformation, true,
         " *** ERROR *** Node information not returned\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A topology per case keeps planned failures from leaking into the next one. As it is a
        // local, the global pointer goes back to topo_ before the round ends.
        drivesim::SimTopology topo;
        platform::SetDeviceTree(&topo);
        const std::string usb1 = topo.AddRootHub(2);
        std::string hub;
        if (c.onHub) {
            hub = topo.AddHub(usb1, 1, 2);
            topo.AddBridge(hub, 1, "sim:a", "ZB01");
        } else {
            topo.AddBridge(usb1, 1, "sim:a", "ZB01");
        }
        topo.AddBridge(usb1, 2, "sim:b", "ZB01");
        // Node information is asked of the hub itself and not of one of its ports, hence port 0.
        // Two failures are planned so that the retry fails as well.
        if (c.request == drivesim::HubRequest::NodeInformation)
            topo.FailRequest(hub, 0, c.request, 2);
        else
            topo.FailRequest(usb1, 1, c.request, 2);
        testsupport::LogCapture log;
        // Undisturbed, the walk would count 2 ports with a bridge on port 1, or 3 with the
        // two-port hub there.
        EXPECT_EQ(Walk(), 1);
        EXPECT_EQ(g_ucUSBWalkState, 1);
        EXPECT_TRUE(log.contains(c.error));
        platform::SetDeviceTree(&topo_);
    }
}

TEST_F(SimScanTest, PortStatusesAndDevicesThatAreNotDrives) {
    const std::string usb1 = topo_.AddRootHub(4);
    topo_.AddUsbDevice(usb1, 1, 0xF0E1, 0x0C01, 0x0110);  // USB 1.1
    topo_.AddBridge(usb1, 2, "sim:a", "ZB01");
    // The port still has a bridge on it; the status alone must keep it from counting as found.
    topo_.SetPortStatus(usb1, 2, 4);
    // A status without a text of its own, so the log has to show the number.
    topo_.SetPortStatus(usb1, 3, 9);
    topo_.AddBridge(usb1, 4, "sim:b", "ZB01");
    // A single failure is enough to leave the texts empty, unlike a failed request for connection
    // information, which a retry makes good. The walk itself still counts as gone through.
    topo_.FailRequest(usb1, 4, drivesim::HubRequest::DriverKeyName, 1);
    testsupport::LogCapture log;
    EXPECT_EQ(Walk(), 4);
    EXPECT_EQ(g_ucUSBWalkState, 0xFF);
    EXPECT_TRUE(log.contains("Port 1 : No device connected  is USB1.1\n"));
    EXPECT_TRUE(log.contains("Port 2 : Device caused overcurrent\n"));
    EXPECT_TRUE(log.contains("Port 3 : Unknown connection status (9)\n"));
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(tbl_ScanDevInfo[k - 1].nPortFound, 0) << k;
    // A device whose driver key cannot be read still counts as found, with empty texts.
    EXPECT_EQ(tbl_ScanDevInfo[3].nPortFound, 1);
    EXPECT_STREQ(tbl_ScanDevInfo[3].sDriverKeyName, "");
    EXPECT_STREQ(tbl_ScanDevInfo[3].sDeviceID, "");
}

TEST_F(SimScanTest, TracingLinesFollowTheLogSwitch) {
    const std::string usb1 = topo_.AddRootHub(2);
    topo_.AddBridge(usb1, 1, "sim:a", "ZB01");
    // The switch turns off the lines about empty ports, while the line for a connected port is
    // written either way.
    AP_INIState.DisableMptLog = kDisableUsbWalkTrace;
    testsupport::LogCapture quiet;
    Walk();
    EXPECT_FALSE(quiet.contains("Port 2 : No device connected\n"));
    EXPECT_TRUE(quiet.contains("Port(1) Connect is True"));
    AP_INIState.DisableMptLog = 0;
    testsupport::LogCapture loud;
    Walk();
    EXPECT_TRUE(loud.contains("Port 2 : No device connected\n"));
}

TEST_F(SimScanTest, PortsBeyondTheTableAreCountedWithoutAnEntry) {
    const std::string usb1 = topo_.AddRootHub(130);
    topo_.AddBridge(usb1, 128, "sim:last", "ZB01");
    topo_.AddBridge(usb1, 130, "sim:beyond", "ZB01");
    // The count goes on past the end of the table, so a caller must not use it as a bound for
    // table entries. Port 128 still has its entry, at index 127.
    EXPECT_EQ(Walk(), 130);
    EXPECT_EQ(tbl_ScanDevInfo[127].nPortFound, 1);
}

TEST_F(SimScanTest, DriverKeysAreFoundWithoutRegardToCase) {
    const std::string usb1 = topo_.AddRootHub(1);
    const std::string hub = topo_.AddHub(usb1, 1, 2);
    topo_.AddBridge(hub, 2, "sim:a", "ZB01", 0xABCD, 0x00EF);
    // The key names the place on the bus: port 1 of the root hub, then port 2 of the hub there.
    // The ids are written with four digits each, so 0x00EF becomes 00EF.
    const char* id = DriverKeyToDeviceID("1-1.2");
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(id, "USB\\VID_ABCD&PID_00EF\\1-1.2");
    EXPECT_STREQ(DriverKeyToDeviceID("USB1"), "USB\\ROOT_HUB20\\usb1");
    // An unknown key gives a null pointer, so callers have to check before they use the text.
    EXPECT_EQ(DriverKeyToDeviceID("1-9"), nullptr);
}

TEST_F(SimScanTest, EnumerationKeepsOneRecordPerDiskAndStopsAtItsRoom) {
    const std::string usb1 = topo_.AddRootHub(2);
    topo_.AddBridge(usb1, 1, "sim:same", "ZB01");
    topo_.AddBridge(usb1, 2, "sim:same", "ZB01");  // two interfaces of one disk
    // Both interfaces lead to the path "sim:same", and the second one must not use up a record.
    EXPECT_EQ(Enumerate(), 1);

    for (int i = 0; i < 300; ++i) topo_.AddSataDrive("sim:sata-" + std::to_string(i));
    EXPECT_EQ(Enumerate(), kMaxDevInfo);
    // Record 0 is "sim:same", so the SATA drives are shifted by one and the last record, 255,
    // holds number 254. The drives beyond the room are dropped and the call still succeeds.
    EXPECT_STREQ(gKQGlobal.DevInfo[255].deviceInterfaceDetailData.DevicePath, "sim:sata-254");

    // The room is taken from the caller's count and not from kMaxDevInfo; a larger value here
    // would let the call write past the two records.
    int small = 2;
    std::vector<_DevIfaceInfo> two(2);
    EXPECT_EQ(EnumDiskDevices(two.data(), &small), 1);
    EXPECT_EQ(small, 2);
    // Without a count the room is unknown, so the call is refused.
    EXPECT_EQ(EnumDiskDevices(two.data(), nullptr), 0);
}

// --- Text helpers and the chip probe's table -----------------------------------------------

TEST(DeviceAccessText, StrContainsIgnoresCase) {
    struct Case {
        const char* text;
        const char* pattern;
        int want;
    };
    // The match may end exactly at the last character, and an empty pattern is found even in an
    // empty text.
    const Case cases[] = {
        {"\\\\?\\USBSTOR#Disk&Ven_X", "usbstor", 1},  // upper-case path
        {"ab-scsi", "scsi", 1},                       // ends at the last character
        {"scs", "scsi", 0},                           // text shorter than the pattern
        {"nvme#disk", "scsi", 0},
        {"", "", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(StrContains(c.text, c.pattern), c.want) << c.text;
    char text[] = "USB\\VID_F0E1";
    EXPECT_STREQ(StrToLower(text), "usb\\vid_f0e1");
}

TEST(ChipProbe, TokensGiveTheirFamilyFirstEntryFirst) {
    // Builds the shortest reply that can hold a token: 40 bytes, blank but for the four characters
    // at bytes 36 to 39.
    auto inquiry = [](const char* at36) {
        std::vector<u8> b(40, ' ');
        std::memcpy(&b[36], at36, 4);
        return b;
    };
    struct Case {
        const char* bytes36;
        ChipFamilyCode want;
    };
    // Several tokens may lead to one family, as ZC10 and ZF10 do. A token has to match in full:
    // "ZB1 " shares two or three characters with known ones and still gives 0.
    const Case cases[] = {
        {"ZB01", 1},
        {"ZB04", 4},
        {"ZC07", 7},
        {"ZC10", 10},
        {"ZF10", 10},
        {"ZB11", 11},
        {"ZC12", 12},
        {"ZB14", 14},
        {"xY33", 13},  // three characters at byte 37, whatever byte
                       // 36 holds
        {"ZD13", 13},
        {"ZB1 ", 0},
        {"ABCD", 0},
    };
    for (const Case& c : cases) {
        const auto b = inquiry(c.bytes36);
        EXPECT_EQ(MatchChipIdToken(b.data(), b.size()), c.want) << c.bytes36;
    }
    const auto b = inquiry("ZB01");
    // The token is there, but the stated length ends before its last character at byte 39, so the
    // result must be unknown and the byte must not be read.
    EXPECT_EQ(MatchChipIdToken(b.data(), 39), kChipUnknown);  // too short to hold a token

    int perFamily[16] = {};
    int threeChar = 0;
    for (size_t i = 0; i < kChipIdTokens.size(); ++i) {
        ++perFamily[kChipIdTokens[i].family];
        if (kChipIdTokens[i].offset == 37) {
            ++threeChar;
            // i counts from zero and the entry numbers from one: entries 11 to 14 and 17 are the
            // three-character tokens.
            EXPECT_TRUE(i + 1 == 11 || i + 1 == 12 || i + 1 == 13 || i + 1 == 14 || i + 1 == 17) << i;
            EXPECT_EQ(std::strlen(kChipIdTokens[i].token), 3u);
        } else {
            EXPECT_EQ(std::strlen(kChipIdTokens[i].token), 4u);
        }
    }
    EXPECT_EQ(threeChar, 5);
    // The index is the family code. The counts add up to 23 entries, so index 22, used for drive-d
    // in the station test, is the last one.
    const int want[16] = {0, 1, 0, 0, 1, 0, 0, 2, 1, 1, 5, 1, 2, 8, 1, 0};
    for (int f = 0; f < 16; ++f) EXPECT_EQ(perFamily[f], want[f]) << f;
}

TEST(ChipProbe, OnlyUnknownAndScsiPathFamiliesLeaveTheSataPath) {
    EXPECT_FALSE(KQ_IsSataPathChip(kChipScsiPath));
    EXPECT_FALSE(KQ_IsSataPathChip(kChipUnknown));
    EXPECT_TRUE(KQ_IsSataPathChip(14));
    // A chip that has not been checked yet counts as SATA path, unlike one that was checked and
    // not recognised.
    EXPECT_TRUE(KQ_IsSataPathChip(kChipNotChecked));
}

}  // namespace
