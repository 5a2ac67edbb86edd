// The QC and MDI step lists over fake procedures: a table of injected faults (one per step) each
// ending with its code, the judgements of the identity, SMART and partition checks, and the
// device-information block the MDI steps write and read back.
#include "KQLib/run/QcMdiSteps.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FakeQcMdiProcedures.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/FailureReport.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/run/QcMdiRules.h"
#include "TestSupport.h"

namespace {

constexpr u8 kQcMdiStepsPort = 6;
using testsupport::kFakeQcFirmware;
using testsupport::kFakeQcModel;
using testsupport::kFakeQcSerial;
using testsupport::kFakeQcWwn;

// The QC list's items in list order, and the MDI list's.
const std::vector<int> kQcItems = {22, 23, 26, 27, 44, 28, 29, 30, 31, 32, 21, 35, 41, 42, 33, 43, 45};
const std::vector<int> kMdiItems = {38, 39, 40};

// The cases of the tables change the fixture's state, so it is open to them.
class QcMdiListTest : public testsupport::SettingsTest {
public:
    void TearDown() override {
        testsupport::ForgetPortRun(kQcMdiStepsPort);
        SettingsTest::TearDown();
    }
    void Reset(u8 mode, const std::vector<int>& items) {
        BeginPortRun(kQcMdiStepsPort);
        WritePortRecord(kQcMdiStepsPort, [](_PortDevInfo& r) {
            std::memset(&r, 0, sizeof r);
            std::snprintf(r.sSN, sizeof r.sSN, "%s", "MDI000000042");
            std::snprintf(r.sWWN, sizeof r.sWWN, "%s", "123456789");
        });
        config_ = RunConfig{};
        _AP_INIState& s = config_.settings;
        s.ToolMode = mode;
        for (int item : items) {
            s.TestItemEnable[item] = 1;
            config_.checkedItems.push_back(ErrorItemOf(item).stepName);
        }
        std::snprintf(s.CheckModelNumberValue, sizeof s.CheckModelNumberValue, "%s", kFakeQcModel);
        std::snprintf(s.CheckFirmwareVersionValue, sizeof s.CheckFirmwareVersionValue, "%s", kFakeQcFirmware);
        s.IDEMACapacityGB = 1.0f;
        s.SnCheckLength = 13;
        config_.ports[kQcMdiStepsPort].barcodeSn = kFakeQcSerial;
        config_.ports[kQcMdiStepsPort].barcodeWwn = kFakeQcWwn;
        config_.expectedLbaCount = IdemaLbaCount(1.0f);
        s.RWTestPercentageValue = 50;
        s.RWTestPercentageCycleValue = 1;
        s.WTestFullCycleValue = 1;
        s.RWTestFullCycleValue = 1;
        s.EnCheckSmartAttr4 = 1;  // attribute 9 (power-on hours)
        s.delaySec = 5000;
        s.EnModifySN = s.EnModifyFWV = s.EnModifyMN = s.EnModifyWWN = 1;
        s.EnWWN = 1;
        std::snprintf(s.ModelNum, sizeof s.ModelNum, "%s", "Zarvo MDI Model");
        std::snprintf(s.FirmwareVer, sizeof s.FirmwareVer, "%s", "MDI2");
        std::snprintf(s.OUI, sizeof s.OUI, "%s", "00A0B1");
        fakes_.Reset();
    }

    _PortDevInfo Run(const QcMdiProcedures* procs = nullptr) {
        PortSteps steps(kQcMdiStepsPort, config_, stop_);
        const QcMdiProcedures fakes = fakes_.Table();
        const QcMdiProcedures& use = procs ? *procs : fakes;
        RunPortSteps(steps, stop_, [&](PortSteps& s) {
            if (config_.settings.ToolMode == kToolQc)
                RunQcList(s, use);
            else
                RunMdiList(s, use);
        });
        return PortRecordSnapshot(kQcMdiStepsPort);
    }

    RunConfig config_;
    PortStopRequest stop_;
    testsupport::FakeQcMdiProcedures fakes_;
};

// One injected fault per step: the run ends failed with the step's code, the steps before it
// passed, and every later enabled step is left "not run" ("----" in the log): it never ran.
TEST_F(QcMdiListTest, QcFaultTable) {
    const u64 sectors = IdemaLbaCount(1.0f);
    struct Case {
        int code;
        std::function<void(QcMdiListTest&)> inject;
    };
    const Case cases[] = {
        {0, [](QcMdiListTest&) {}},
        {22, [](QcMdiListTest& t) { std::snprintf(t.config_.settings.CheckModelNumberValue, 42, "Other"); }},
        {23,
         [](QcMdiListTest& t) { std::snprintf(t.config_.settings.CheckFirmwareVersionValue, 10, "FW02"); }},
        {26, [](QcMdiListTest& t) { t.config_.settings.IDEMACapacityGB = 2.0f; }},
        {27, [](QcMdiListTest& t) { t.config_.ports[kQcMdiStepsPort].barcodeSn = "QC12345678902"; }},
        {44, [](QcMdiListTest& t) { t.config_.ports[kQcMdiStepsPort].barcodeWwn = "500A0B123456789B"; }},
        {28, [](QcMdiListTest& t) { t.config_.expectedLbaCount = 1; }},
        {29, [](QcMdiListTest& t) { t.fakes_.failing.insert("fwRw"); }},
        {30, [](QcMdiListTest& t) { t.fakes_.failWriteAt = 0; }},
        // past the 50 % of item 30: only the full tests see it
        {31, [sectors](QcMdiListTest& t) { t.fakes_.failWriteAt = sectors - 1; }},
        {32, [sectors](QcMdiListTest& t) { t.fakes_.failReadAt = sectors - 1; }},
        {21, [](QcMdiListTest& t) { t.fakes_.failing.insert("temperature"); }},
        {35, [](QcMdiListTest& t) { t.fakes_.failing.insert("sataSpeed"); }},
        {41, [](QcMdiListTest& t) { t.fakes_.failing.insert("mpSetting"); }},
        {42, [](QcMdiListTest& t) { t.config_.settings.SmartAttrValue4 = 40; }},
        {33, [](QcMdiListTest& t) { t.fakes_.failing.insert("erase"); }},
        {43, [](QcMdiListTest& t) { t.fakes_.failing.insert("clearSmart"); }},
        {45, [](QcMdiListTest& t) { t.fakes_.partitionCount = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Reset(kToolQc, kQcItems);
        c.inject(*this);
        const _PortDevInfo r = Run();
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nLogErrorCode, c.code);
        EXPECT_EQ(r.nExecuteStatus, c.code == 0 ? kExecPass : kExecFail);
        EXPECT_EQ(r.nResult, c.code == 0 ? 1 : -1);
        EXPECT_EQ(PortDisplaySnapshot(kQcMdiStepsPort).progress, 100);
        bool before = true;
        for (int item : kQcItems) {
            const i32 want = item == c.code ? kItemFail : before ? kItemPass : kItemNotRun;
            if (item == c.code) before = false;
            EXPECT_EQ(r.nItemResult[item], want) << "item " << item;
        }
        if (c.code == 45) {
            EXPECT_EQ(r.bPartitionInfo, 0x21);
        }
        if (c.code == 0) {
            EXPECT_EQ(r.bTemperature, 41);
            EXPECT_STREQ(r.sSN, kFakeQcSerial);
            EXPECT_STREQ(r.sWWN, kFakeQcWwn);
        }
    }
}

TEST_F(QcMdiListTest, QcFailuresKeepTheirDetail) {
    // Check SMART: the two lists from the start of the code's block.
    Reset(kToolQc, {42});
    config_.settings.EnCheckSmartAttr1 = 1;  // attribute 5 is missing
    config_.settings.SmartAttrValue4 = 40;   // attribute 9 (42) is over
    Run();
    const auto smart = ErrorDetailBuffers().Read(kQcMdiStepsPort, 42);
    EXPECT_EQ(std::vector<u8>(smart.begin(), smart.begin() + 3), (std::vector<u8>{0xAA, 1, 5}));
    EXPECT_EQ(std::vector<u8>(smart.begin() + 32, smart.begin() + 35), (std::vector<u8>{0xAA, 1, 9}));

    // A data test: the failing transfer's record.
    Reset(kToolQc, {30});
    fakes_.failReadAt = 5;
    Run();
    EXPECT_EQ(ErrorDetailBuffers().Read(kQcMdiStepsPort, 30)[0], 3);
    // Procedures that fail leave their reply as the detail.
    Reset(kToolQc, {41});
    fakes_.failing.insert("mpSetting");
    Run();
    EXPECT_EQ(ErrorDetailBuffers().Read(kQcMdiStepsPort, 41)[0], 0xCD);
}

// Outcomes the steps used to let pass: SMART that cannot be read, a disk whose partition table
// cannot be read, and identity checks on a drive whose identity was not read now fail with the
// step's code. Behind a bridge that passes no IDENTIFY the identity comes from the device
// information (the procedure's own path): the checks compare it.
TEST_F(QcMdiListTest, UncheckedOutcomesFail) {
    struct Case {
        const char* name;
        std::vector<int> items;
        std::function<void(QcMdiListTest&)> inject;
        int code;
    };
    const Case cases[] = {
        {"SMART enable refused", {42}, [](QcMdiListTest& t) { t.fakes_.failing.insert("smartEnable"); }, 42},
        {"SMART data unreadable", {42}, [](QcMdiListTest& t) { t.fakes_.failing.insert("smartData"); }, 42},
        {"thresholds unreadable",
         {42},
         [](QcMdiListTest& t) { t.fakes_.failing.insert("smartThresholds"); },
         42},
        {"partition table unreadable",
         {45},
         [](QcMdiListTest& t) { t.fakes_.failing.insert("partition"); },
         45},
        {"identity unread: model",
         {22, 27},
         [](QcMdiListTest& t) { t.fakes_.failing.insert("identify"); },
         22},
        {"identity unread: WWN", {44}, [](QcMdiListTest& t) { t.fakes_.failing.insert("identify"); }, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(kToolQc, c.items);
        c.inject(*this);
        const _PortDevInfo r = Run();
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nResult, -1);
    }
    // A USB-bridge port reads the identity the same way and compares it.
    Reset(kToolQc, {22});
    fakes_.usb = true;
    EXPECT_EQ(Run().nResult, 1);
    EXPECT_EQ(fakes_.Calls("identify"), 1u);
    // No identity check, no IDENTIFY: the data and temperature steps do not need it.
    Reset(kToolQc, {21, 31});
    Run();
    EXPECT_EQ(fakes_.Calls("identify"), 0u);
}

// Behind a bridge whose command path carries no SMART (ZB10) the temperature and SMART checks fail
// with their own codes and say why; no temperature is taken for read. A drive whose SMART data
// lists no temperature fails the same way.
TEST_F(QcMdiListTest, TemperatureAndSmartThatCannotBeRead) {
    struct Case {
        const char* name;
        int item;
        bool usb;
        bool noAttribute;
        const char* reason;
    } cases[] = {
        {"bridge: temperature", 21, true, false, "the temperature cannot be read behind this bridge"},
        {"bridge: SMART", 42, true, false, "SMART cannot be read behind this bridge"},
        {"no temperature attribute", 21, false, true, "the drive's SMART data gave no temperature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(kToolQc, {c.item});
        fakes_.usb = c.usb;
        if (c.noAttribute) fakes_.temperatureMissing = true;
        const _PortDevInfo r = Run();
        EXPECT_EQ(r.nErrorCode, c.item);
        EXPECT_EQ(r.nItemResult[c.item], kItemFail);
        EXPECT_EQ(r.bTemperatureRead, 0);
        EXPECT_EQ(r.bTemperature, 0);
        EXPECT_NE(DetailReason(ErrorDetailBuffers().Read(kQcMdiStepsPort, c.item)).find(c.reason),
                  std::string::npos)
            << DetailReason(ErrorDetailBuffers().Read(kQcMdiStepsPort, c.item));
        EXPECT_EQ(fakes_.Calls("temperature"), c.usb ? 0u : 1u);
        EXPECT_EQ(fakes_.Calls("smartData"), 0u);
    }
    // A temperature read over its maximum shows its value.
    Reset(kToolQc, {21});
    fakes_.failing.insert("temperature");
    const _PortDevInfo r = Run();
    EXPECT_EQ(r.nErrorCode, 21);
    EXPECT_EQ(r.bTemperatureRead, 1);
    EXPECT_EQ(r.bTemperature, 41);
}

TEST_F(QcMdiListTest, MdiFaultTable) {
    struct Case {
        int code;
        std::function<void(QcMdiListTest&)> inject;
    };
    const Case cases[] = {
        {0, [](QcMdiListTest&) {}},
        {38, [](QcMdiListTest& t) { t.fakes_.failing.insert("clearSmart"); }},
        {39, [](QcMdiListTest& t) { t.fakes_.failing.insert("setDeviceInfo"); }},
        {40, [](QcMdiListTest& t) { t.fakes_.systemImageEdit = [](u8* id) { id[21] ^= 1; }; }},
        // no system page found: nothing was checked, and the port fails rather than passing
        {40, [](QcMdiListTest& t) { t.fakes_.failing.insert("systemPage"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Reset(kToolMdi, kMdiItems);
        c.inject(*this);
        const _PortDevInfo r = Run();
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nResult, c.code == 0 ? 1 : -1);
        // The items before the failing one passed; the ones after it never ran.
        bool before = true;
        for (int item : kMdiItems) {
            const i32 want = item == c.code ? kItemFail : before ? kItemPass : kItemNotRun;
            if (item == c.code) before = false;
            EXPECT_EQ(r.nItemResult[item], want) << "item " << item;
        }
    }
    // Each of the three checks waited [RDSetting] delaySec after the standby.
    EXPECT_EQ(clock_.NowMs(), 3u * 5000u);
    // Without the page the report says why instead of a row of flags that were never set.
    Reset(kToolMdi, kMdiItems);
    fakes_.failing.insert("systemPage");
    Run();
    const std::vector<std::string> report =
        DecodeFailureReport(FailureReportInputOf(kQcMdiStepsPort, PortRecordSnapshot(kQcMdiStepsPort)));
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0], "Check Device Info Fail");
    EXPECT_NE(report[1].find("system parameter page was not found"), std::string::npos) << report[1];
    EXPECT_NE(report[1].find("\"Modify Device Info\" had already written"), std::string::npos) << report[1];
}

TEST_F(QcMdiListTest, CheckDeviceInfoFlagsEachMismatch) {
    Reset(kToolMdi, kMdiItems);
    // The drive kept another serial number and WWN: flags {0, 0, SN, FW, MN, WWN} over its image.
    fakes_.systemImageEdit = [](u8* id) {
        id[20] = 'X';
        id[223] ^= 0x01;
    };
    Run();
    const auto d = ErrorDetailBuffers().Read(kQcMdiStepsPort, 40);
    EXPECT_EQ(std::vector<u8>(d.begin(), d.begin() + 6), (std::vector<u8>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(d[46], fakes_.written[20]);  // the firmware revision read back follows the flags
    // A modify step that leaves the WWN alone is not held to it.
    Reset(kToolMdi, kMdiItems);
    config_.settings.EnModifyWWN = 0;
    fakes_.systemImageEdit = [](u8* id) { id[223] ^= 0x01; };
    EXPECT_EQ(Run().nResult, 1);
    EXPECT_EQ(fakes_.writtenMode, 1 | 2 | 4);
}

// An empty serial number or WWN is never written: the modify step fails with the reason before
// anything is sent, and the check never compares blank with blank.
TEST_F(QcMdiListTest, NothingToWriteFailsBeforeTheWrite) {
    const struct {
        const char* name;
        const char* sn;
        const char* wwn;
        bool snInherit, uidInherit;
        const char* reason;
    } cases[] = {
        {"no serial number", "", "123456789", false, false, "there is no serial number to write"},
        {"blanks only", "    ", "123456789", false, false, "there is no serial number to write"},
        {"inherited serial number not read", "", "123456789", true, false,
         "there is no serial number to write (it is the drive's own, and none could be read"},
        {"inherited WWN not read", "MDI000000042", "", false, true,
         "there is no WWN to write (it is the drive's own"},
        {"WWN not hexadecimal", "MDI000000042", "12345678G", false, false, "the WWN 12345678G or the OUI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(kToolMdi, kMdiItems);
        WritePortRecord(kQcMdiStepsPort, [&](_PortDevInfo& r) {
            std::snprintf(r.sSN, sizeof r.sSN, "%s", c.sn);
            std::snprintf(r.sWWN, sizeof r.sWWN, "%s", c.wwn);
        });
        config_.settings.SNInherit = c.snInherit;
        config_.settings.UIDInherit = c.uidInherit;
        const _PortDevInfo r = Run();
        EXPECT_EQ(r.nErrorCode, 39);
        EXPECT_EQ(r.nItemResult[40], kItemNotRun);
        EXPECT_EQ(fakes_.Calls("setDeviceInfo"), 0u);
        const std::vector<std::string> report = DecodeFailureReport(FailureReportInputOf(kQcMdiStepsPort, r));
        ASSERT_EQ(report.size(), 2u);
        EXPECT_NE(report[1].find("nothing was written to the drive"), std::string::npos) << report[1];
        EXPECT_NE(report[1].find(c.reason), std::string::npos) << report[1];
    }
}

TEST_F(QcMdiListTest, CheckDeviceInfoNeedsTheModifyStep) {
    Reset(kToolMdi, {40});
    const _PortDevInfo r = Run();
    EXPECT_TRUE(fakes_.calls.empty());
    EXPECT_EQ(r.nItemResult[40], kItemNotRun);
    EXPECT_EQ(r.nResult, 1);
}

// A stop in the read-back's wait ends the port stopped: the check did not end, the modify step
// stays passed.
TEST_F(QcMdiListTest, StopDuringTheReadBackDelayEndsStopped) {
    Reset(kToolMdi, kMdiItems);
    QcMdiProcedures procs = fakes_.Table();
    procs.standbyImmediate = [this](u8) {
        stop_.Request(StopReason::Operator);
        return true;
    };
    const _PortDevInfo r = Run(&procs);
    EXPECT_EQ(r.nErrorCode, 0);
    EXPECT_EQ(r.nExecuteStatus, kExecStopped);
    EXPECT_EQ(r.nResult, -1);
    EXPECT_EQ(r.nItemResult[39], kItemPass);
    EXPECT_EQ(r.nItemResult[40], kItemNotRun);
    EXPECT_EQ(fakes_.Calls("systemPage"), 0u);
}

// ---- Judgements ----

TEST(QcMdiRules, DeviceInfoBlock) {
    _AP_INIState s{};
    std::snprintf(s.FirmwareVer, sizeof s.FirmwareVer, "AB1");
    std::snprintf(s.ModelNum, sizeof s.ModelNum, "Zarvo");
    std::snprintf(s.OUI, sizeof s.OUI, "00A0B1");
    s.EnWWN = 1;
    const auto block = BuildDeviceInfoBlock("SN1", "23456789A", s);
    ASSERT_TRUE(block);
    const auto& b = *block;
    // texts in IDENTIFY order: byte pairs swapped, blank-filled
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "NS 1");
    EXPECT_EQ(b[19], ' ');
    EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 24), "BA 1");
    EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 34), "aZvr o");
    EXPECT_EQ(b[67], ' ');
    // "5" 00A0B1 23456789A as IDENTIFY words 108-111: 500A 0B12 3456 789A, low byte first
    EXPECT_EQ(std::vector<u8>(b.begin() + 68, b.end()),
              (std::vector<u8>{0x0A, 0x50, 0x12, 0x0B, 0x56, 0x34, 0x9A, 0x78}));
    // With the WWN off the NAA byte holds only the first OUI digit, unless the check asks for 0x50.
    s.EnWWN = 0;
    EXPECT_EQ((*BuildDeviceInfoBlock("SN1", "23456789A", s))[69], 0x00);
    EXPECT_EQ((*BuildDeviceInfoBlock("SN1", "23456789A", s, true))[69], 0x50);
    // A whole 16-digit name (a drive's own, inherited, or a scanned one) is written as it stands,
    // its own OUI and NAA digit with it.
    EXPECT_EQ((*BuildDeviceInfoBlock("SN1", "500A0B123456789A", s))[75], 0x78);
    const auto whole = BuildDeviceInfoBlock("SN1", "5ABCDEF123456789", s);
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::vector<u8>(whole->begin() + 68, whole->end()),
              (std::vector<u8>{0xBC, 0x5A, 0xF1, 0xDE, 0x45, 0x23, 0x89, 0x67}));
    std::array<u8, 512> id{};
    std::copy(whole->begin() + 68, whole->end(), id.begin() + 216);
    EXPECT_EQ(IdentityFromIdentify(id).wwn, "5ABCDEF123456789");
    // A WWN to be written that is not hexadecimal is refused; left alone, it does not matter.
    s.EnModifyWWN = 1;
    EXPECT_FALSE(BuildDeviceInfoBlock("SN1", "2345678G9", s));
    EXPECT_FALSE(BuildDeviceInfoBlock("SN1", "1234", s));
    // A WWN that MDI writes is an NAA-5 name even with [DeviceSetting] EnWWN=0, and an OUI of
    // seven characters is no OUI (its first six would make a WWN nobody chose).
    EXPECT_EQ((*BuildDeviceInfoBlock("SN1", "23456789A", s))[69], 0x50);
    std::snprintf(s.OUI, sizeof s.OUI, "00A0B1F");
    EXPECT_FALSE(BuildDeviceInfoBlock("SN1", "23456789A", s));
    std::snprintf(s.OUI, sizeof s.OUI, "00A0B1");
    s.EnModifyWWN = 0;
    EXPECT_TRUE(BuildDeviceInfoBlock("SN1", "2345678G9", s));
    s.EnModifySN = s.EnModifyMN = 1;
    EXPECT_EQ(DeviceInfoMode(s), 1 | 4);
}

TEST(QcMdiRules, SerialNumberAndWwnChecks) {
    _AP_INIState s{};
    s.SnCheckLength = 13;
    std::snprintf(s.SnCheckPattern, sizeof s.SnCheckPattern, "QC1234");
    std::snprintf(s.SnCheckMask, sizeof s.SnCheckMask, "##__##");
    struct Case {
        const char* name;
        u8 mode;
        const char* drive;
        const char* barcode;
        bool pass;
    };
    const Case cases[] = {
        {"12 characters fail before any comparison", 0, "QC1234567890 ", "QC1234567890", false},
        {"trailing blanks do not count", 0, "QC1234567890A       ", "QC1234567890A", true},
        {"nor trailing control characters", 1, "QC1234567890A\x01", "", true},
        {"barcode", 0, "QC1234567890A", "QC1234567890A", true},
        {"barcode differs", 0, "QC1234567890A", "QC1234567890B", false},
        {"unknown mode compares the barcode", 7, "QC1234567890A", "QC1234567890B", false},
        {"pattern: masked places only", 1, "QCxx34567890A", "", true},
        {"pattern differs at a masked place", 1, "QD1234567890A", "", false},
        {"both: the pattern holds, the barcode not", 2, "QC1234567890A", "QC1234567890C", false},
        {"both hold", 2, "QC1234567890A", "QC1234567890A", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.SnCheckMode = c.mode;
        EXPECT_EQ(QcSerialNumberPasses(c.drive, c.barcode, s), c.pass);
    }
    // The WWN has no length rule; 16 characters against the barcode or its own pattern.
    s.WWNCheckMode = 1;
    std::snprintf(s.WWNCheckPattern, sizeof s.WWNCheckPattern, "500A0B");
    std::snprintf(s.WWNCheckMask, sizeof s.WWNCheckMask, "######");
    EXPECT_TRUE(QcWwnPasses("500A0B123456789A", "", s));
    EXPECT_FALSE(QcWwnPasses("500A0C123456789A", "", s));
    s.WWNCheckMode = 0;
    EXPECT_TRUE(QcWwnPasses("500A0B123456789A", "500A0B123456789A", s));
    EXPECT_FALSE(QcWwnPasses("500A0B123456789A", "500A0B12345678", s));
}

TEST(QcMdiRules, SmartAttributeLists) {
    std::array<u8, 512> smart{};
    auto put = [&](int entry, u8 id, std::vector<u8> raw) {
        u8* e = smart.data() + 2 + entry * 12;
        e[0] = id;
        std::copy(raw.begin(), raw.end(), e + 5);
    };
    put(0, 241, {0x10, 0, 0, 0, 0x01});  // 2^32 + 16: five raw bytes
    put(1, 5, {0x10, 0, 0, 0, 0x01});    // 16: four raw bytes
    put(29, 187, {3, 0, 0, 0});          // the last entry is read too
    _CheckItemsKeys k{};
    std::array<u8, 64> lists{};
    k.SmartAttrValue6 = (1ull << 32) + 16;
    k.SmartAttrValue1 = 17;
    k.SmartAttrValue8 = 3;
    k.EnCheckSmartAttr2 = 1;  // 177 is missing
    k.EnCheckSmartAttr6 = 1;
    EXPECT_FALSE(CheckSmartAttributes(smart, k, lists));
    EXPECT_EQ(std::vector<u8>(lists.begin(), lists.begin() + 3), (std::vector<u8>{0xAA, 1, 177}));
    EXPECT_EQ(std::vector<u8>(lists.begin() + 32, lists.begin() + 36), (std::vector<u8>{0xAA, 2, 241, 187}));
    k.SmartAttrValue6 = (1ull << 32) + 17;
    k.SmartAttrValue8 = 0;  // 0: no limit
    k.EnCheckSmartAttr2 = 0;
    EXPECT_TRUE(CheckSmartAttributes(smart, k, lists));
    EXPECT_EQ(lists[0], 0);
    EXPECT_EQ(lists[32], 0);
}

TEST(QcMdiRules, PartitionIdemaAndIdentity) {
    struct Case {
        u8 type, count, expected;
        bool pass;
    };
    const Case cases[] = {
        {0, 0, 0, true}, {2, 1, 1, true}, {1, 2, 1, false}, {2, 0, 0, false}, {0, 1, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(PartitionPasses(c.type, c.count, c.expected), c.pass);
    EXPECT_EQ(PartitionInfo(2, 1), 0x21);
    EXPECT_EQ(PartitionInfo(1, 40), 0x1F);  // a count past the nibble does not change the type

    EXPECT_EQ(IdemaLbaCount(120.0f), 1953504ull * 120 + 21168);
    EXPECT_EQ(IdemaLbaCount(0.1f), 195350ull + 21168);             // tenths taken exactly
    EXPECT_EQ(IdemaLbaCount(4000.0f), 1953504ull * 4000 + 21168);  // beyond 32 bits

    std::array<u8, 512> id{};
    testsupport::FillFakeQcIdentify(id.data());
    const DriveIdentity d = IdentityFromIdentify(id);
    EXPECT_EQ(d.serial, std::string(kFakeQcSerial) + "       ");
    EXPECT_EQ(d.firmware, "FW01    ");
    EXPECT_EQ(d.model.substr(0, 14), kFakeQcModel);
    EXPECT_EQ(d.wwn, kFakeQcWwn);
}

}  // namespace
