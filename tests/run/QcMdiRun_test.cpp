// Whole QC runs of one simulated drive with the real procedures: every step of the list enabled,
// the port's frame around them, and what the drive holds afterwards (the whole MDI run, which needs
// a downloaded drive, is in MdiRun_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/run/PortWorker.h"
#include "KQLib/run/QcMdiRules.h"
#include "KQLib/run/QcMdiSteps.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "PortRunSupport.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimUserData.h"
#include "platform/Paths.h"

namespace {

constexpr u8 kQcMdiRunPort = 3;
constexpr const char* kQcMdiRunModel = "Zarvo 2203 SSD";
constexpr const char* kQcMdiRunSerial = "QC12345678901";
constexpr u64 kQcMdiRunWwn = 0x500A0B123456789Aull;
constexpr u8 kQcMdiRunOther = 9;  // the second port of the side-by-side test

class QcMdiRun : public testsupport::ControllerDriveTest {
protected:
    QcMdiRun() : ControllerDriveTest(kQcMdiRunPort, 10) {}

    void SetUp() override {
        ControllerDriveTest::SetUp();
        platform::SetProgramFolder(dir_->path());
        std::snprintf(AP_INIState.ModelNum, sizeof AP_INIState.ModelNum, "%s", kQcMdiRunModel);
        std::snprintf(AP_INIState.SecurityMasterPassword, sizeof AP_INIState.SecurityMasterPassword, "%s",
                      kDefaultSecurityMasterPassword);
        // Fresh records, as the run engine leaves them before a run: no state an earlier test left
        // (a command time-out, say) may fail a port at once.
        for (u8 port : {kQcMdiRunPort, kQcMdiRunOther}) testsupport::ForgetPortRun(port);
    }
    void TearDown() override {
        for (u8 port : {kQcMdiRunPort, kQcMdiRunOther}) testsupport::ForgetPortRun(port);
        AP_OtSet = {};
        ControllerDriveTest::TearDown();
    }

    std::shared_ptr<drivesim::SimDrive> Drive(u64 sectors) {
        drivesim::DriveConfig config;
        config.model = kQcMdiRunModel;
        config.firmware = "QC1.00";
        config.serial = kQcMdiRunSerial;
        config.wwn = kQcMdiRunWwn;
        config.sectors = sectors;
        drive_ = AddSata(kQcMdiRunPort, config);
        return drive_;
    }
    // A drive of the line arriving in `mode`, behind the bridge `family` ("SATA": on a SATA port).
    void Arrive(const char* family, drivesim::ControllerMode mode) {
        drivesim::DriveConfig config;
        config.mode = mode;
        config.model = kQcMdiRunModel;
        config.serial = kQcMdiRunSerial;
        config.sectors = 4096;
        const bool sata = std::string(family) == "SATA";
        drivesim::BridgeConfig bridge;
        bridge.chipToken = family;
        drive_ = sata ? AddSata(kQcMdiRunPort, config) : AddUsb(kQcMdiRunPort, config, bridge);
        if (!sata)
            AP_Instance[kQcMdiRunPort].bUsbBridge = KQ_IsSataPathChip(KQ_GetChipID(kQcMdiRunPort)) ? 0 : 1;
    }
    // The run's configuration: the settings as they stand, and these items checked in the list.
    void Configure(u8 mode, const std::vector<int>& items) {
        AP_INIState.ToolMode = mode;
        std::fill(std::begin(AP_INIState.TestItemEnable), std::end(AP_INIState.TestItemEnable), u8{0});
        for (int item : items) AP_INIState.TestItemEnable[item] = 1;
        std::vector<std::string> checked;
        for (int item : items) checked.push_back(ErrorItemOf(item).stepName);
        config_ = *MakeRunConfig(AP_INIState, AP_RDT_Param, checked, {});
    }
    _PortDevInfo Run(const QcMdiProcedures& procs) {
        BeginPortRun(kQcMdiRunPort);
        PortSteps steps(kQcMdiRunPort, config_, stop_);
        RunPortSteps(steps, stop_, [&](PortSteps& s) { RunQcList(s, procs); });
        return PortRecordSnapshot(kQcMdiRunPort);
    }

    // One START of a QC run of `item` through the run core; stopAfter > 0 stops the port after
    // that many commands. `wrap` may replace procedures, given the count of commands the drive has
    // received so far.
    PortRunEnd StartQc(int item, u64 stopAfter,
                       const std::function<void(PortProcedures&, const std::atomic<u64>&)>& wrap) {
        MultiPortRun run;
        std::atomic<u64> served{0};
        Sim(kQcMdiRunPort).SetRequestListener([&](u64 n) {
            served = n;
            if (n == stopAfter) run.Stop(kQcMdiRunPort);
        });
        PortProcedures procs = DrivePortProcedures();
        if (wrap) wrap(procs, served);
        const std::vector<u8> ports = {kQcMdiRunPort};
        const auto config =
            testsupport::PrepareRun({item}, {{kQcMdiRunPort, {kQcMdiRunSerial, "", "", {}, {}, {}}}});
        EXPECT_NE(run.Start(config, ports, [&procs](PortSteps& st) { RunPortWorker(st, procs); }, {}), 0u);
        run.Join();
        Sim(kQcMdiRunPort).SetRequestListener({});
        const std::vector<PortRunEnd> ends = run.Ended();
        EXPECT_EQ(ends.size(), 1u);
        return ends.empty() ? PortRunEnd{} : ends.front();
    }
    static void ExpectItemPassed(const PortRunEnd& end, int item) {
        EXPECT_EQ(end.reason, StopReason::None);
        EXPECT_EQ(end.record.nExecuteStatus, kExecPass) << "code " << end.record.nLogErrorCode;
        EXPECT_EQ(end.record.nItemResult[item], kItemPass);
    }
    // A first START of `item` that passes tells how many commands the drive had received when the
    // step under test ended (start's *jumpEnd); then a START stopped after each of those commands,
    // each followed by `afterStop`. The drive arrives anew before every START that is stopped.
    void StopAfterEveryCommand(int item, const std::function<void()>& arrive,
                               const std::function<PortRunEnd(u64 stopAfter, u64* jumpEnd)>& start,
                               const std::function<void(const PortRunEnd& stopped)>& afterStop) {
        arrive();
        u64 jumpEnd = 0;
        ExpectItemPassed(start(0, &jumpEnd), item);
        ASSERT_GT(jumpEnd, 2u);
        for (u64 at = 1; at <= jumpEnd; ++at) {
            SCOPED_TRACE("Stop after command " + std::to_string(at));
            arrive();
            const PortRunEnd stopped = start(at, nullptr);
            EXPECT_EQ(stopped.reason, StopReason::Operator);
            afterStop(stopped);
        }
    }

    RunConfig config_;
    PortStopRequest stop_;
};

TEST_F(QcMdiRun, WholeQcRun) {
    // The smallest IDEMA drive (a capacity field of 0 GB) keeps the full write and read passes short.
    const u64 sectors = IdemaLbaCount(0.0f);
    auto drive = Drive(sectors);
    _AP_INIState& s = AP_INIState;
    std::snprintf(s.CheckModelNumberValue, sizeof s.CheckModelNumberValue, "%s", kQcMdiRunModel);
    std::snprintf(s.CheckFirmwareVersionValue, sizeof s.CheckFirmwareVersionValue, "QC1.00");
    s.IDEMACapacityGB = 0.0f;
    s.SnCheckLength = 13;
    s.SnCheckMode = 2;  // the barcode and the pattern
    std::snprintf(s.SnCheckPattern, sizeof s.SnCheckPattern, "QC");
    std::snprintf(s.SnCheckMask, sizeof s.SnCheckMask, "##");
    s.RWTestPercentageValue = 10;
    s.RWTestPercentageCycleValue = 2;
    s.WTestFullCycleValue = 1;
    s.RWTestFullCycleValue = 1;
    s.CheckMaxTemperatureValue = 60;
    s.CheckSATASpeedMode = 3;
    s.EnCheckSmartAttr1 = s.EnCheckSmartAttr4 = s.EnCheckSmartAttr5 = 1;
    s.SmartAttrValue4 = 1000;  // power-on hours below 1,000
    s.PartitionCount = 0;
    // The capacity settings name the drive's sector count, which "LBA Capacity" expects.
    s.CapacitySectorHigh = 0;
    s.CapacitySectorLow = static_cast<u32>(sectors);
    // The reference parameter block, as the drive's firmware keeps it in its system page.
    std::vector<u8> reference(540);
    for (size_t i = 0; i < reference.size(); ++i) reference[i] = static_cast<u8>(i * 3);
    testsupport::WriteFile(dir_->path() / "DPD.raw", std::string(reference.begin(), reference.end()));
    std::snprintf(AP_OtSet.DPDFile, sizeof AP_OtSet.DPDFile, "DPD.raw");
    std::vector<u8> page(4096);
    std::memcpy(page.data() + 944, reference.data(), reference.size());
    Ctl().WriteRam(3, 0, page.data(), static_cast<u32>(page.size()));
    const std::vector<int> items = {22, 23, 26, 27, 44, 28, 29, 30, 31, 32, 21, 35, 41, 42, 33, 43, 45};
    Configure(2, items);
    config_.ports[kQcMdiRunPort].barcodeSn = kQcMdiRunSerial;
    config_.ports[kQcMdiRunPort].barcodeWwn = "500A0B123456789A";

    testsupport::LogCapture log;
    const _PortDevInfo r = Run(DriveQcMdiProcedures());
    EXPECT_EQ(r.nErrorCode, 0) << log.text();
    EXPECT_EQ(r.nExecuteStatus, kExecPass);
    EXPECT_EQ(r.nResult, 1);
    for (int item : items) EXPECT_EQ(r.nItemResult[item], kItemPass) << "item " << item;
    EXPECT_STREQ(r.sSN, kQcMdiRunSerial);
    EXPECT_STREQ(r.sWWN, "500A0B123456789A");
    EXPECT_EQ(r.bTemperature, 35);
    const PortDisplay display = PortDisplaySnapshot(kQcMdiRunPort);
    EXPECT_EQ(display.status, "Pass");
    EXPECT_EQ(display.progress, 100);
    // The data tests flushed once per cycle (4), then the R/W test of the firmware once; the SMART
    // clear and the erase of all data reached the drive, which holds nothing afterwards.
    EXPECT_GE(drive->Counters().flushes, 4u);
    EXPECT_EQ(Ctl().smartClears, 1u);
    EXPECT_EQ(drive->Counters().securityErases, 1u);
    EXPECT_EQ(drive->WrittenSectorCount(), 0u);
    EXPECT_TRUE(log.contains("######### - LBA_IDEMA is 21168\n"));
}

// Behind a USB bridge the data tests go through the bridge's own commands, and the identity
// checks, which have no IDENTIFY there, compare what the system firmware's device information
// says: the drive's own serial number passes, another one fails.
TEST_F(QcMdiRun, UsbBridgePort) {
    drivesim::DriveConfig config;
    config.model = kQcMdiRunModel;
    config.serial = kQcMdiRunSerial;
    config.sectors = 4096;
    drive_ = AddUsb(kQcMdiRunPort, config);
    AP_INIState.RWTestPercentageValue = 50;
    AP_INIState.RWTestPercentageCycleValue = 1;
    AP_INIState.WTestFullCycleValue = 1;
    Configure(2, {30, 31});
    const QcMdiProcedures procs = DriveQcMdiProcedures();
    EXPECT_EQ(Run(procs).nResult, 1);
    EXPECT_EQ(drive_->WrittenSectorCount(), 4096u);

    AP_INIState.SnCheckLength = 13;
    Configure(2, {27, 30});
    config_.ports[kQcMdiRunPort].barcodeSn = kQcMdiRunSerial;
    _PortDevInfo r = Run(procs);
    EXPECT_EQ(r.nResult, 1);
    EXPECT_STREQ(r.sSN, kQcMdiRunSerial);
    Configure(2, {27, 30});
    config_.ports[kQcMdiRunPort].barcodeSn = "QC99999999999";
    r = Run(procs);
    EXPECT_EQ(r.nErrorCode, 27);
    EXPECT_EQ(r.nItemResult[30], kItemNotRun);
}

// Two ports side by side, each with its own drive and labels: each port's record carries its own
// drive's identity, and a fault on one drive fails only its port.
TEST_F(QcMdiRun, PortsSideBySide) {
    Drive(0x10000);
    drivesim::DriveConfig otherConfig;
    otherConfig.model = kQcMdiRunModel;
    otherConfig.serial = "QC99999999999";
    otherConfig.wwn = 0x500A0B1FFFFFFFFFull;
    otherConfig.sectors = 0x10000;
    auto other = AddSata(kQcMdiRunOther, otherConfig);
    other->State<drivesim::UserDataState>().corruptReads = {100};
    _AP_INIState& s = AP_INIState;
    std::snprintf(s.CheckModelNumberValue, sizeof s.CheckModelNumberValue, "%s", kQcMdiRunModel);
    s.SnCheckLength = 13;
    s.RWTestPercentageValue = 10;
    s.RWTestPercentageCycleValue = 1;
    s.EnCheckSmartAttr4 = 1;
    Configure(2, {22, 27, 44, 30, 42, 45});
    config_.ports[kQcMdiRunPort].barcodeSn = kQcMdiRunSerial;
    config_.ports[kQcMdiRunPort].barcodeWwn = "500A0B123456789A";
    config_.ports[kQcMdiRunOther].barcodeSn = "QC99999999999";
    config_.ports[kQcMdiRunOther].barcodeWwn = "500A0B1FFFFFFFFF";

    const QcMdiProcedures procs = DriveQcMdiProcedures();
    PortStopRequest stops[2];
    {
        std::vector<std::jthread> threads;
        int i = 0;
        for (u8 port : {kQcMdiRunPort, kQcMdiRunOther}) {
            BeginPortRun(port);
            threads.emplace_back([this, &procs, &stop = stops[i++], port] {
                PortSteps steps(port, config_, stop);
                RunPortSteps(steps, stop, [&](PortSteps& p) { RunQcList(p, procs); });
            });
        }
    }
    const _PortDevInfo mine = PortRecordSnapshot(kQcMdiRunPort);
    const _PortDevInfo theirs = PortRecordSnapshot(kQcMdiRunOther);
    EXPECT_EQ(mine.nResult, 1);
    EXPECT_STREQ(mine.sSN, kQcMdiRunSerial);
    EXPECT_STREQ(mine.sWWN, "500A0B123456789A");
    EXPECT_EQ(theirs.nErrorCode, 30);
    EXPECT_STREQ(theirs.sSN, "QC99999999999");
    EXPECT_STREQ(theirs.sWWN, "500A0B1FFFFFFFFF");
    EXPECT_EQ(theirs.nItemResult[27], kItemPass);
    EXPECT_EQ(theirs.nItemResult[42], kItemNotRun);  // skipped after the failure
}

// QC and MDI behind every bridge family, whatever program the drive arrives in: the port's work
// starts with the jump to the system firmware, and the drive passes only once the tool has seen it
// there. A drive whose stored firmware is the sorting program (after a SORT run) fails with the
// first item's code and the reason; behind ZB10 it used to be taken for its system firmware.
TEST_F(QcMdiRun, ADrivePassesOnlyOnceSeenInItsSystemFirmware) {
    using drivesim::BootImage;
    using drivesim::ControllerMode;
    const char* const families[] = {"SATA", "ZB01", "ZB14", "ZB13", "ZB10"};
    const ControllerMode arrivals[] = {ControllerMode::SystemFirmware, ControllerMode::Diagnostic,
                                       ControllerMode::Rdt, ControllerMode::Loader};
    AP_INIState.RWTestPercentageValue = 50;
    AP_INIState.RWTestPercentageCycleValue = 1;
    AP_INIState.delaySec = 5000;
    for (u8 mode : {u8{kToolQc}, u8{kToolMdi}})
        for (const char* family : families)
            for (ControllerMode arrival : arrivals)
                for (BootImage boot : {BootImage::SystemFirmware, BootImage::Rdt}) {
                    const bool inSystem = arrival == ControllerMode::SystemFirmware;
                    if (inSystem && boot == BootImage::Rdt) continue;
                    SCOPED_TRACE(std::string(mode == kToolQc ? "QC, " : "MDI, ") + family +
                                 ", arrives in mode " + std::to_string(int(arrival)) +
                                 (boot == BootImage::Rdt ? ", sorting stored" : ""));
                    Arrive(family, arrival);
                    Ctl().boot = boot;
                    AP_INIState.ToolMode = mode;
                    // QC: a data check; MDI: the SMART clear.
                    const int item = mode == kToolQc ? 30 : 38;
                    const auto run = testsupport::PrepareRun(
                        {item}, {{kQcMdiRunPort, {kQcMdiRunSerial, "", "", {}, {}, {}}}});
                    const _PortDevInfo r = testsupport::RunWorker(kQcMdiRunPort, *run, DrivePortProcedures());
                    const bool passes = boot == BootImage::SystemFirmware;
                    EXPECT_EQ(r.nResult, passes ? 1 : -1);
                    EXPECT_EQ(drive_->Mode(), passes ? ControllerMode::SystemFirmware : ControllerMode::Rdt);
                    if (!passes) {
                        EXPECT_EQ(r.nErrorCode, item);
                        const std::vector<u8> why = testsupport::KeptDetail(
                            kQcMdiRunPort, item,
                            testsupport::ReasonDetailStart("the drive did not come up").size());
                        EXPECT_EQ(why, testsupport::ReasonDetailStart("the drive did not come up"));
                    }
                    testsupport::ForgetPortRun(kQcMdiRunPort);
                }
}

// A Stop at every moment of a QC or MDI run's start (the jump to the system firmware: the mode
// check, the enable, the loader jump, its wait, the polls while the firmware boots), behind every
// bridge family, then START again at once: the drive passes. The Stop comes after the n-th command
// the drive received; a drive a Stop left booting is asked until it answers.
TEST_F(QcMdiRun, AStopAtEveryMomentOfTheJumpThenStartPasses) {
    using drivesim::ControllerMode;
    const char* const families[] = {"SATA", "ZB01", "ZB14", "ZB13", "ZB10"};
    AP_INIState.RWTestPercentageValue = 50;
    AP_INIState.RWTestPercentageCycleValue = 1;
    AP_INIState.delaySec = 1000;
    AP_INIState.ToolMode = kToolQc;
    constexpr int kItem = 30;  // a data check
    for (const char* family : families) {
        SCOPED_TRACE(family);
        // A drive of the line, in its diagnostic program; its controller takes a while to boot.
        const auto arrive = [&] {
            Arrive(family, ControllerMode::Diagnostic);
            Ctl().bootMs = 1500;
        };
        // One START; stopAfter > 0 stops the port after that many commands. The commands the jump took.
        const auto start = [&](u64 stopAfter, u64* jumpEnd) {
            return StartQc(kItem, stopAfter,
                           [jumpEnd](PortProcedures& procs, const std::atomic<u64>& served) {
                               procs.jumpToSystem = [&served, jumpEnd, real = procs.jumpToSystem](
                                                        u8 port, std::span<u8> id) {
                                   const bool jumped = real(port, id);
                                   if (jumpEnd) *jumpEnd = served;
                                   return jumped;
                               };
                           });
        };
        StopAfterEveryCommand(kItem, arrive, start, [&](const PortRunEnd& stopped) {
            EXPECT_EQ(stopped.record.nExecuteStatus, kExecStopped) << "code " << stopped.record.nLogErrorCode;
            ExpectItemPassed(start(0, nullptr), kItem);
            EXPECT_EQ(drive_->Mode(), ControllerMode::SystemFirmware);
        });
        testsupport::ForgetPortRun(kQcMdiRunPort);
    }
}

// "R/W Test (Partial)" jumps the drive to its system firmware and then enables its vendor
// commands. A Stop after every command of that start (between the jump and the enable among them),
// for a drive arriving in each program it can come in (loader, diagnostic, sorting) behind every
// bridge family, then START twice: the drive passes both, also when the next run finds it already
// in its system firmware and sends no jump of its own.
TEST_F(QcMdiRun, AStopDuringTheJumpOfThePartialTestNeverFailsALaterStart) {
    using drivesim::ControllerMode;
    const char* const families[] = {"SATA", "ZB01", "ZB14", "ZB13", "ZB10"};
    const ControllerMode arrivals[] = {ControllerMode::Loader, ControllerMode::Diagnostic,
                                       ControllerMode::Rdt};
    AP_INIState.delaySec = 1000;
    AP_INIState.ToolMode = kToolQc;
    constexpr int kItem = kItemRwPartial;
    for (const char* family : families)
        for (const ControllerMode arrival : arrivals) {
            SCOPED_TRACE(std::string(family) + " arriving in mode " +
                         std::to_string(static_cast<int>(arrival)));
            const auto arrive = [&] {
                Arrive(family, arrival);
                Ctl().bootMs = 300;
            };
            // One START; stopAfter > 0 stops the port after that many commands. The commands the
            // jump and its enable took.
            const auto start = [&](u64 stopAfter, u64* jumpEnd) {
                return StartQc(kItem, stopAfter,
                               [jumpEnd](PortProcedures& procs, const std::atomic<u64>& served) {
                                   procs.qcmdi.fwRwTest = [&served, jumpEnd, real = procs.qcmdi.fwRwTest](
                                                              u8 port, std::span<u8> b) {
                                       if (jumpEnd) {
                                           std::vector<u8> id(512);
                                           VP_JumpToSystem(port, id.data());
                                           *jumpEnd = served;
                                       }
                                       return real(port, b);
                                   };
                               });
            };
            StopAfterEveryCommand(kItem, arrive, start, [&](const PortRunEnd&) {
                ExpectItemPassed(start(0, nullptr), kItem);
                ExpectItemPassed(start(0, nullptr), kItem);
            });
            testsupport::ForgetPortRun(kQcMdiRunPort);
        }
}

}  // namespace
