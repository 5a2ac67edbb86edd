// The main window's device scan on a simulated station: which walked ports end connected, which
// are cleared, the records the window's thread rebuilds from the outcome, the start delay, and
// the sorting-status step of a "SORT-Link" station.
#include "KQLib/run/PortScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KQLib/procedures/V_ProcSweep.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/KQGlobal.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/PortScanInfo.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/transport/DeviceScan.h"
#include "KQLib/transport/PortDevice.h"
#include "SimScanFixture.h"
#include "TestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"
#include "drivesim/StationTopology.h"
#include "platform/NamedLock.h"

namespace {

// Port 1: a SATA-path bridge; 2: a bridge with no known chip token; 3: a drive with a mounted
// file system; 4: a drive that refuses the vendor-command enable; 5: a hub port with nothing.
constexpr const char* kPortScanStation = R"(seed 7
roothub ports=5
port usb token=ZB01
drive serial=A1
at usb1:1
port usb token=QQ99
drive serial=B1
at usb1:2
port usb token=ZB10
drive serial=C1
at usb1:3
port usb token=ZB01
drive serial=D1 sectors=4194304
at usb1:4
)";

class PortScanTest : public testsupport::SimScanTest {
protected:
    PortScanTest() : SimScanTest("pscan:") {}
    drivesim::SimPort& Port(int i) { return sim_->station().Port(i); }
    drivesim::ControllerState& Ctl(int i) { return Port(i).Drive()->State<drivesim::ControllerState>(); }
};

TEST_F(PortScanTest, OnlyFitDrivesConnectAndTheRestAreCleared) {
    Load(kPortScanStation);
    disks_.mountInfo = "40 1 240:2 / /media/op/DATA rw - vfat /dev/sdc1 rw\n";  // the third disk
    drivesim::Fault refuse;
    refuse.kind = drivesim::FaultKind::CheckCondition;
    refuse.match = drivesim::CommandMatch::Ata(0xEF);
    refuse.count = -1;
    Port(3).InjectFault(refuse);

    // What an earlier run left on the ports: a port that stays found keeps it, the others lose it.
    tbl_PortDevInfo[0].nErrorCode = 12;
    tbl_PortDevInfo[0].nResult = -1;
    tbl_PortDevInfo[1].nErrorCode = 9;
    tbl_PortDevInfo[6].nPortFound = 1;

    testsupport::LogCapture log;
    const PortScanOutcome out = RunPortScan(PortScanSettings{}, 0);
    ASSERT_TRUE(out.ran);
    EXPECT_TRUE(out.walked);
    EXPECT_EQ(out.totalPorts, 5);
    EXPECT_EQ(out.connected, 1);
    EXPECT_TRUE(out.forceBusMode1);  // a family-1 bridge
    ASSERT_EQ(out.ports.size(), 3u);
    EXPECT_TRUE(
        log.contains("T___________________________________T PortChipConnect USB Port 2  is KQCHIP_UNKNOWN"));
    EXPECT_TRUE(log.contains("Remove System Disk:/media/op/DATA from tool!\n"));
    EXPECT_TRUE(log.contains("######### - [Port4] VP_EnableVendorCmd fail!\n"));
    EXPECT_TRUE(log.contains("T________TChipConnect Fail USB Port 4 \n"));  // port 5 (from 0)

    ApplyPortScan(out);
    struct Row {
        int port;  // from 1
        i32 found, connect, family, capacityMB, errorCode;
        const char* path;
    } rows[] = {
        {1, 1, 1, 1, 1024, 12, "pscan:port0"},
        // A bridge whose chip the tool does not know: found (its row and the run's results name
        // it), not connected, and its port holds no drive.
        {2, 1, 0, 0, 0, 9, ""},
        {3, 0, 0, 0, 0, 0, ""},
        // Refused: found (its row and the run's results name it), not connected; its capacity
        // was read.
        {4, 1, 0, 1, 2048, 0, "pscan:port3"},
        {5, 0, 0, 0, 0, 0, ""},
        {7, 0, 0, 0, 0, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.port);
        const _PortDevInfo& rec = tbl_PortDevInfo[r.port - 1];
        EXPECT_EQ(rec.nPortFound, r.found);
        EXPECT_EQ(rec.nPortChipConnect, r.connect);
        EXPECT_EQ(rec.ChipFamilyCode, r.family);
        EXPECT_EQ(rec.nCapacityMB, r.capacityMB);
        EXPECT_EQ(rec.nErrorCode, r.errorCode);
        EXPECT_STREQ(rec.DevicePath, r.path);
        // No port goes on holding a drive it was not given.
        EXPECT_EQ(PortDevicePath(static_cast<u8>(r.port - 1)), r.path);
    }
    EXPECT_EQ(tbl_PortDevInfo[0].nResult, -1);
    EXPECT_NE(std::string(tbl_PortDevInfo[0].sDeviceDesc).find("1-1"), std::string::npos);
    EXPECT_EQ(AP_Instance[0].bUsbBridge, 0);  // the switch sent the family-1 bridge down the SATA path
}

TEST_F(PortScanTest, StartDelay) {
    struct Case {
        const char* name;
        u8 lun, condition;
        u16 delay;
        u8 toolMode, sortingMode, rdtStop;
        bool rewrite;
        int previous;
        u32 ms;
        int times;
    } cases[] = {
        {"defaults: no delay", 0, 1, 0, 0, 0, 0, false, 0, 0, 0},
        {"four dies, two drives before", 4, 1, 30, 0, 0, 0, false, 2, 360, 1},
        {"SORT-Link waits twice", 4, 1, 30, 1, 1, 0, false, 2, 360, 2},
        {"SORT-Link stopping waits once", 4, 1, 30, 1, 1, 1, false, 2, 360, 1},
        {"not above the condition", 1, 1, 30, 0, 0, 0, false, 2, 0, 0},
        {"rewrite: no + 1, always once", 4, 9, 30, 1, 1, 0, true, 2, 240, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortScanSettings s;
        s.lunNumCount = c.lun;
        s.delayDieCondition = c.condition;
        s.scanUsbDelay = c.delay;
        s.toolMode = c.toolMode;
        s.runSortingMode = c.sortingMode;
        s.rdtStop = c.rdtStop;
        s.rewrite = c.rewrite;
        const ScanDelay d = ScanStartDelay(s, c.previous);
        EXPECT_EQ(d.ms, c.ms);
        EXPECT_EQ(d.times, c.times);
    }

    // The wait is slept before the walk (whose one pause is 1 s).
    Load("roothub ports=1\n");
    PortScanSettings s;
    s.lunNumCount = 4;
    s.delayDieCondition = 1;
    s.scanUsbDelay = 30;
    s.toolMode = 1;
    s.runSortingMode = 1;
    const u64 start = clock_.NowMs();
    testsupport::LogCapture log;
    EXPECT_TRUE(RunPortScan(s, 2).ran);
    EXPECT_EQ(clock_.NowMs() - start, 720u + 1000u);
    EXPECT_TRUE(log.contains("KQ_SLEEP(360)\n"));
}

TEST_F(PortScanTest, SortLinkStatusesSetTheStates) {
    Load(R"(roothub ports=4
port usb token=ZB01
drive serial=R1 mode=rdt
at usb1:1
port usb token=ZB01
drive serial=R8 mode=rdt
at usb1:2
port usb token=ZB01
drive serial=R5 mode=rdt
at usb1:3
port usb token=ZB01
drive serial=F1
at usb1:4
)");
    drivesim::Dies(*Port(0).Drive()).sortStatus = 1;
    drivesim::Dies(*Port(1).Drive()).sortStatus = 8;
    drivesim::Dies(*Port(2).Drive()).sortStatus = 5;
    tbl_PortDevInfo[3].nExecuteStatus = kExecPass;
    PortScanSettings s;
    s.toolMode = 1;
    s.runSortingMode = 1;
    const PortScanOutcome out = RunPortScan(s, 0);
    EXPECT_EQ(out.connected, 4);
    EXPECT_TRUE(out.sortStatusTimer);
    ApplyPortScan(out);
    // Status 8 is a finished sorting whose pattern test passed, as the poll and the rows read it.
    const i32 want[] = {kExecSortRunning, kExecSortFinished, kExecSortFinished, kExecPass};
    const i32 status[] = {1, 8, 5, 0};
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(tbl_PortDevInfo[p].nExecuteStatus, want[p]);
        EXPECT_EQ(tbl_PortDevInfo[p].nSortStatus, status[p]);
        EXPECT_EQ(AP_INIState.PortCmdTimeOut[p], 10);
    }

    // With RDTStop set, the status command carries the stop to each sorting drive; no state changes.
    AP_RDT_Param.RDTStop = 1;
    s.rdtStop = 1;
    const PortScanOutcome stop = RunPortScan(s, 4);
    EXPECT_FALSE(stop.sortStatusTimer);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(Ctl(p).sortStop, 1);
    EXPECT_EQ(Ctl(3).sortStop, 0);
    for (const PortScanEntry& e : stop.ports) EXPECT_FALSE(e.nExecuteStatus.has_value());
}

// Only a drive seen running its sorting program gives the scan a sorting status, behind every
// family: a diagnostic program answers the status command too, and a drive that does not answer
// the mode check is in no known program. The scan marks which drives it saw sorting.
TEST_F(PortScanTest, OnlyASortingDriveGivesASortingStatus) {
    Load(R"(roothub ports=5
port usb token=ZB01
drive serial=S1 mode=rdt
at usb1:1
port usb token=ZB14
drive serial=D1 mode=diagnostic
at usb1:2
port usb token=ZB13
drive serial=F1 mode=system
at usb1:3
port usb token=ZB10
drive serial=D2 mode=diagnostic
at usb1:4
port usb token=ZB01
drive serial=U1 mode=rdt
at usb1:5
)");
    for (int p = 0; p < 5; ++p) drivesim::Dies(*Port(p).Drive()).sortStatus = 4;
    // The last drive answers the scan's first IDENTIFY, then no more: its mode is unknown.
    Port(4).InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xEC), 1, -1});
    for (int p = 0; p < 5; ++p) tbl_PortDevInfo[p].nSortLinkState = kExecSortRunning;  // an earlier run's
    PortScanSettings s;
    s.toolMode = 1;
    s.runSortingMode = 1;
    const PortScanOutcome out = RunPortScan(s, 0);
    ASSERT_EQ(out.connected, 5);
    ApplyPortScan(out);
    EXPECT_EQ(tbl_PortDevInfo[0].nExecuteStatus, kExecSortFinished);
    EXPECT_EQ(tbl_PortDevInfo[0].nSortStatus, 4);
    EXPECT_EQ(tbl_PortDevInfo[0].nSortLinkState, kExecSortFinished);
    for (int p = 1; p < 4; ++p) {
        SCOPED_TRACE(p);
        EXPECT_NE(tbl_PortDevInfo[p].nExecuteStatus, kExecSortFinished) << "no sorting status read";
        EXPECT_EQ(tbl_PortDevInfo[p].nSortLinkState, 0) << "seen running another program";
    }
    EXPECT_NE(tbl_PortDevInfo[4].nExecuteStatus, kExecSortFinished) << "unknown is no verdict";
    EXPECT_EQ(tbl_PortDevInfo[4].nSortLinkState, kExecSortRunning) << "unknown changes nothing";
}

// Every bridge family x every program the drive may be in: the scan reads a sorting status only
// from a drive seen running its sorting program. A drive that does not tell what it runs (behind the
// SATA path its IDENTIFY refused after the scan's first; behind ZB10 its status read refused, so that
// neither the device information, the diagnostic program's answer nor the sorting mark tells)
// changes nothing of what the port's record says.
TEST_F(PortScanTest, EveryBridgeAndProgramGivesASortingStatusOnlyFromTheSortingProgram) {
    const char* const families[] = {"ZB01", "ZB14", "ZB13", "ZB10"};
    const char* const programs[] = {"system", "loader", "diagnostic", "rdt", "unknown"};
    struct Case {
        std::string family, program;
    };
    std::vector<Case> ports;
    for (const char* f : families)
        for (const char* p : programs) ports.push_back({f, p});
    std::string topology = "roothub ports=" + std::to_string(ports.size()) + "\n";
    for (size_t i = 0; i < ports.size(); ++i)
        topology += "port usb token=" + ports[i].family + "\ndrive serial=T" + std::to_string(i) +
                    " mode=" + (ports[i].program == "unknown" ? "rdt" : ports[i].program) +
                    "\nat usb1:" + std::to_string(i + 1) + "\n";
    Load(topology.c_str());
    for (size_t i = 0; i < ports.size(); ++i) {
        const int p = static_cast<int>(i);
        drivesim::Dies(*Port(p).Drive()).sortStatus = 4;
        if (ports[i].program == "unknown")
            Port(p).InjectFault(
                ports[i].family == "ZB10"
                    ? drivesim::Fault{drivesim::FaultKind::CheckCondition,
                                      drivesim::CommandMatch::Vendor(vc_op::kRdtGetSortStatus), 0, -1}
                    : drivesim::Fault{drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xEC),
                                      1, -1});
        tbl_PortDevInfo[i].nSortLinkState = kExecSortRunning;  // an earlier run's
    }
    PortScanSettings s;
    s.toolMode = 1;
    s.runSortingMode = 1;
    const PortScanOutcome out = RunPortScan(s, 0);
    ASSERT_EQ(out.connected, static_cast<int>(ports.size()));
    ApplyPortScan(out);
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i].family + ", " + ports[i].program);
        const _PortDevInfo& r = tbl_PortDevInfo[i];
        if (ports[i].program == "rdt") {
            EXPECT_EQ(r.nExecuteStatus, kExecSortFinished);
            EXPECT_EQ(r.nSortStatus, 4);
            EXPECT_EQ(r.nSortLinkState, kExecSortFinished);
        } else if (ports[i].program == "unknown") {
            EXPECT_NE(r.nExecuteStatus, kExecSortFinished) << "unknown is no verdict";
            EXPECT_EQ(r.nSortLinkState, kExecSortRunning) << "unknown changes nothing";
        } else {
            EXPECT_NE(r.nExecuteStatus, kExecSortFinished) << "no sorting status read";
            EXPECT_EQ(r.nSortLinkState, 0) << "seen running another program";
        }
    }
}

// A port's sorting verdict is the drive's that runs there now: a drive seen running another
// program, or one whose program is unknown, does not keep the verdict the port's earlier drive
// (or the same drive, before it was taken out of its sorting program) left in the row.
TEST_F(PortScanTest, AnEarlierSortingVerdictGoesWithADriveNotSortingNow) {
    struct Case {
        const char* family;
        const char* mode;
        bool unknown;  // IDENTIFY answers the scan's first question only
    };
    const Case cases[] = {{"ZB01", "diagnostic", false}, {"ZB14", "system", false}, {"ZB13", "loader", false},
                          {"ZB10", "diagnostic", false}, {"ZB10", "system", false}, {"ZB14", "rdt", true},
                          {"ZB01", "system", true}};
    std::string topology = "roothub ports=" + std::to_string(std::size(cases)) + "\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        topology += std::string("port usb token=") + cases[i].family + "\ndrive serial=V" +
                    std::to_string(i) + " mode=" + cases[i].mode + "\nat usb1:" + std::to_string(i + 1) +
                    "\n";
    Load(topology.c_str());
    for (size_t i = 0; i < std::size(cases); ++i) {
        drivesim::Dies(*Port(static_cast<int>(i)).Drive()).sortStatus = 4;
        if (cases[i].unknown)
            Port(static_cast<int>(i))
                .InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xEC), 1, -1});
        // What a sorting drive that passed left on the port.
        tbl_PortDevInfo[i].nExecuteStatus = kExecSortFinished;
        tbl_PortDevInfo[i].nSortStatus = 5;
        tbl_PortDevInfo[i].nSortLinkState = kExecSortFinished;
    }
    PortScanSettings s;
    s.toolMode = 1;
    s.runSortingMode = 1;
    const PortScanOutcome out = RunPortScan(s, 0);
    ASSERT_EQ(out.connected, static_cast<int>(std::size(cases)));
    ApplyPortScan(out);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].family) + " " + cases[i].mode +
                     (cases[i].unknown ? " unknown" : ""));
        EXPECT_NE(tbl_PortDevInfo[i].nExecuteStatus, kExecSortFinished)
            << "no verdict of this drive was read";
        EXPECT_NE(tbl_PortDevInfo[i].nSortStatus, 5);
    }
}

TEST_F(PortScanTest, AnUnpluggedDrivesPortIsClearedByTheNextScan) {
    Load(kPortScanStation);
    ApplyPortScan(RunPortScan(PortScanSettings{}, 0));
    ASSERT_EQ(tbl_PortDevInfo[0].nPortChipConnect, 1);
    sim_->station().RemoveDrive(0);
    const PortScanOutcome out = RunPortScan(PortScanSettings{}, 3);
    EXPECT_EQ(out.connected, 2);
    ApplyPortScan(out);
    EXPECT_EQ(tbl_PortDevInfo[0].nPortChipConnect, 0);
    EXPECT_EQ(tbl_PortDevInfo[0].nPortFound, 0);
    EXPECT_EQ(PortDevicePath(0), "");
}

}  // namespace

namespace {

TEST_F(PortScanTest, PortsBeyondTheTablesAreLeftOut) {
    Load(R"(roothub ports=130
port usb token=ZB01
drive serial=P1
at usb1:1
port usb token=ZB01
drive serial=P130
at usb1:130
)");
    const PortScanOutcome out = RunPortScan(PortScanSettings{}, 0);
    EXPECT_EQ(out.walkedPorts, 130);
    EXPECT_EQ(out.totalPorts, kMaxPorts);
    EXPECT_TRUE(out.TooManyPorts());
    EXPECT_EQ(out.connected, 1);
    ASSERT_EQ(out.ports.size(), 1u);
    EXPECT_EQ(out.ports[0].port, 0);
}

TEST_F(PortScanTest, AWalkThatNeverGoesThroughFindsNothing) {
    Load(kPortScanStation);
    sim_->topology().FailRequest("usb1", 0, drivesim::HubRequest::NodeInformation, 100);
    const u64 start = clock_.NowMs();
    testsupport::LogCapture log;
    const PortScanOutcome out = RunPortScan(PortScanSettings{}, 0);
    EXPECT_FALSE(out.walked);
    EXPECT_EQ(out.totalPorts, 100);
    EXPECT_EQ(out.connected, 0);
    EXPECT_TRUE(out.ports.empty());
    EXPECT_EQ(clock_.NowMs() - start, 10u * 1000u);  // ten walks, 1 s apart
    EXPECT_TRUE(log.contains("PC Device I/O Control Busy. Please click refresh!\n"));
}

// Two hub ports whose devices report one identifier: the lower port takes the disk, the other
// stays without one.
TEST_F(PortScanTest, TwoPortsWithOneIdentifierGiveTheDiskToTheLowerPort) {
    for (int k : {2, 5}) {
        tbl_ScanDevInfo[k].nPortFound = 1;
        std::strcpy(tbl_ScanDevInfo[k].sDeviceID, "USB\\VID_F0E1&PID_0A01\\1-3");
    }
    std::strcpy(gKQGlobal.DevInfo[0].parentDeviceId, "usb\\vid_f0e1&pid_0a01\\1-3");
    std::strcpy(gKQGlobal.DevInfo[0].deviceInterfaceDetailData.DevicePath, "pscan:one");
    const std::map<int, std::string> want = {{3, "pscan:one"}};
    EXPECT_EQ(AssignScannedPorts(6, 1), want);
}

}  // namespace
