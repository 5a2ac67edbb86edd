// What each port of a run is given before it starts: the start order, the serial number, WWN, PPID
// and PSID per port with the counters stepping in that order, the reuse list, and the record as the
// port's work finds it.
#include "KQLib/run/PortHandOut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

namespace {

ConnectedPorts Connected(std::initializer_list<int> ports) {
    ConnectedPorts c;
    for (int p : ports) c.set(p);
    return c;
}

TEST(PortHandOut, StartOrder) {
    ConnectedPorts many;
    for (int p = 0; p < 20; ++p) many.set(p * 2);
    std::vector<int> first16;
    for (int p = 0; p < 16; ++p) first16.push_back(p * 2);
    const struct {
        const char* name;
        bool mapping;
        std::vector<u8> slots;
        ConnectedPorts connected;
        std::vector<int> order;
    } cases[] = {
        {"mapping: slot 1 holds port 3, slot 2 port 1", true, {3, 1}, Connected({0, 2}), {2, 0}},
        {"mapping: empty, unconnected, repeated and impossible slots name nobody",
         true,
         {0, 5, 2, 2, 200, 129, 128},
         Connected({1, 127}),
         {1, 127}},
        {"mapping leaves a connected port out", true, {2}, Connected({0, 1}), {1}},
        {"no mapping: ascending", false, {3, 1}, Connected({7, 0, 5}), {0, 5, 7}},
        {"no mapping: at most 16 workers", false, {}, many, first16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        u8 slots[kDeviceSlots] = {};
        for (size_t i = 0; i < c.slots.size(); ++i) slots[i] = c.slots[i];
        EXPECT_EQ(RunPortOrder(c.mapping, slots, c.connected), c.order);
    }
}

// Every connected port a run does not take is named once, ascending; the taken ones never.
TEST(PortHandOut, PortsLeftOutOfTheRun) {
    ConnectedPorts all;
    all.set();
    std::vector<int> first16(16), after16;
    for (int p = 0; p < 16; ++p) first16[p] = p;
    for (int p = 16; p < kMaxPorts; ++p) after16.push_back(p);
    u8 none[kDeviceSlots] = {};
    const struct {
        const char* name;
        ConnectedPorts connected;
        std::vector<int> order;
        std::vector<int> left;
    } cases[] = {
        {"16 or fewer, all taken", Connected({0, 3, 9}), {9, 0, 3}, {}},
        {"17 drives: the 17th",
         Connected({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 40}),
         RunPortOrder(false, none, Connected({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 40})),
         {40}},
        {"128 drives: ports 17 to 128", all, RunPortOrder(false, none, all), after16},
        {"a sequence naming two of three", Connected({0, 1, 2}), {2, 0}, {1}},
        {"nothing connected", ConnectedPorts{}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LeftOutPorts(c.connected, c.order), c.left);
    }
    EXPECT_EQ(RunPortOrder(false, none, all), first16);
}

SerialRunConfig MptConfig() {
    SerialRunConfig c;
    c.mask = "QV_####";
    c.snLength = 7;
    c.snAutoInc = true;
    c.snDecimal = true;
    c.uidAutoInc = true;
    c.uidDecimal = true;
    c.toolMode = 0;
    c.enDownload = true;
    return c;
}

TEST(PortHandOut, SerialsStepInStartOrderWithScannedPpidAndPsid) {
    PortBarcodeBuffers barcodes;
    barcodes.sPortBarcodePPID[2] = "PP2";
    barcodes.sPortBarcodePSID[0] = "PS0";
    SerialReuseList reuse;
    const RunHandOut h =
        HandOutRunPorts({2, 0}, MptConfig(), {"0010", "000000009"}, reuse, barcodes, true, true);
    ASSERT_EQ(h.ports.size(), 2u);
    EXPECT_EQ(h.ports[0].port, 2);
    EXPECT_EQ(h.ports[0].sn, "QV_0010");
    EXPECT_EQ(h.ports[0].wwn, "000000009");
    EXPECT_EQ(h.ports[0].ppid, "PP2");
    EXPECT_FALSE(h.ports[0].psid);
    EXPECT_EQ(h.ports[1].sn, "QV_0011");
    EXPECT_EQ(h.ports[1].wwn, "000000010");
    EXPECT_FALSE(h.ports[1].ppid);
    EXPECT_EQ(h.ports[1].psid, "PS0");
    EXPECT_EQ(h.after.serialNum, "0012");
    EXPECT_EQ(h.after.uid, "000000011");

    // Without the switches the scanned texts are not taken.
    const RunHandOut off = HandOutRunPorts({2, 0}, MptConfig(), {"0010", "0"}, reuse, barcodes, false, false);
    EXPECT_FALSE(off.ports[0].ppid);
    EXPECT_FALSE(off.ports[1].psid);

    // A drive that did not answer before the run is given nothing, and keeps its place.
    ConnectedPorts failed;
    failed.set(2);
    const RunHandOut skipped =
        HandOutRunPorts({2, 0}, MptConfig(), {"0010", "000000009"}, reuse, barcodes, true, true, failed);
    ASSERT_EQ(skipped.ports.size(), 2u);
    EXPECT_EQ(skipped.ports[0].port, 2);
    EXPECT_EQ(skipped.ports[0].snSource, NumberSource::Drive);
    EXPECT_EQ(skipped.ports[0].wwnSource, NumberSource::Drive);
    EXPECT_FALSE(skipped.ports[0].ppid);
    EXPECT_EQ(skipped.ports[1].sn, "QV_0010");
    EXPECT_EQ(skipped.after.serialNum, "0011");
    EXPECT_EQ(skipped.after.uid, "000000010");

    // In QC mode nothing steps.
    SerialRunConfig qc = MptConfig();
    qc.toolMode = 2;
    EXPECT_EQ(HandOutRunPorts({2, 0}, qc, {"0010", "1"}, reuse, barcodes, false, false).after.serialNum,
              "0010");
}

// The rewrite program hands out nothing: no serial number, WWN, PPID or PSID, and the counters stay.
TEST(PortHandOut, TheRewriteHandsOutNothing) {
    PortBarcodeBuffers barcodes;
    barcodes.sPortBarcodeSN[0] = "SCANNED";
    barcodes.sPortBarcodePPID[0] = "PP0";
    barcodes.sPortBarcodePSID[1] = "PS1";
    SerialRunConfig c = MptConfig();
    c.rewrite = true;
    c.enEndSn = true;
    c.endSerialNum = "0010";  // reached: but no number is given, so no port fails for it
    SerialReuseList reuse;
    const RunHandOut h = HandOutRunPorts({0, 1}, c, {"0010", "000000009"}, reuse, barcodes, true, true);
    EXPECT_EQ(h.after.serialNum, "0010");
    EXPECT_EQ(h.after.uid, "000000009");
    for (const PortHandOut& p : h.ports) {
        EXPECT_EQ(p.snSource, NumberSource::Drive);
        EXPECT_EQ(p.wwnSource, NumberSource::Drive);
        EXPECT_FALSE(p.ppid);
        EXPECT_FALSE(p.psid);
        EXPECT_FALSE(p.snOutOfRange);
    }
    EXPECT_EQ(EndSerialNumberMessage(h), "");
}

// Ports past the end serial number: one message names them all, with each port's line.
TEST(PortHandOut, OneMessageForEveryPortWithoutASerialNumber) {
    SerialRunConfig c = MptConfig();
    c.enEndSn = true;
    c.endSerialNum = "0011";
    SerialReuseList reuse;
    const RunHandOut h = HandOutRunPorts({4, 0, 2}, c, {"0010", "000000009"}, reuse, {}, false, false);
    EXPECT_FALSE(h.ports[0].snOutOfRange);
    EXPECT_EQ(
        EndSerialNumberMessage(h),
        "The serial number reached the end serial number: Port(1), Port(3) get no serial number and fail "
        "at once.\nLoad SN = End SN,Port(1)Err(0011) (the serial number reached the end serial number 0011: "
        "no serial number was given to this drive)\nLoad SN = End SN,Port(3)Err(0011) (the serial number "
        "reached the end serial number 0011: no serial number was given to this drive)");
    EXPECT_EQ(h.after.serialNum, "0011");
    EXPECT_EQ(h.after.uid, "000000010");
}

TEST(PortHandOut, ReuseListGoesFirstAndIsRefilledAfterTheRun) {
    SerialRunConfig c = MptConfig();
    c.snErrReuse = true;
    SerialReuseList& reuse = RunSerialReuseList();
    reuse.Update({"QV_0099"});
    const RunHandOut h = HandOutRunPorts({0, 1}, c, {"0010", "1"}, reuse, {}, false, false);
    EXPECT_EQ(h.ports[0].sn, "QV_0099");
    EXPECT_EQ(h.ports[1].sn, "QV_0010");
    EXPECT_EQ(h.after.serialNum, "0011");
    EXPECT_EQ(reuse.size(), 0u);
    reuse.Update({"QV_0010"});  // port 1's download failed
    EXPECT_TRUE(reuse.contains("QV_0010"));
    reuse.Update({});
}

TEST(PortHandOut, RecordBeforeThePortStarts) {
    _PortDevInfo r{};
    r.nItemResult[1] = kItemFail;
    r.nItemResult[10] = kItemPass;
    r.nItemResult[12] = kItemFail;  // not in the list: an earlier run's all the same
    std::strcpy(r.sSN, "OLD");
    std::strcpy(r.sPPID, "KEEP");
    // What the previous drive's failure left: a passing drive must not be logged with it.
    r.nLogErrorCode = 10;
    r.nBadCHCE = 3;
    r.nBadCHCENum = 2;
    r.bRecordNotKept = 1;  // the previous run's record was lost: not this run's
    PortHandOut h;
    h.sn = std::string(60, 'S');  // longer than the field
    h.wwn = "5001";
    h.snSource = h.wwnSource = NumberSource::Given;
    h.psid = "PSID";
    const _PortDevInfo before = r;
    PreparePortRecord(r, h);
    EXPECT_EQ(r.nItemResult[1], kItemNotRun);
    EXPECT_EQ(r.nItemResult[10], kItemNotRun);
    EXPECT_EQ(r.nItemResult[12], kItemNotRun);
    EXPECT_FALSE(RunDecided(r));
    EXPECT_EQ(std::string(r.sSN), std::string(49, 'S'));
    EXPECT_STREQ(r.sWWN, "5001");
    EXPECT_STREQ(r.sPPID, "KEEP");
    EXPECT_STREQ(r.sPSID, "PSID");
    EXPECT_EQ(r.nExecuteStatus, kExecIdle);
    EXPECT_EQ(r.nLogErrorCode, 0);
    EXPECT_EQ(r.nBadCHCE, 0);
    EXPECT_EQ(r.nBadCHCENum, 0);
    EXPECT_EQ(r.bRecordNotKept, 0);

    // The end serial number reached: state 6, and no number in the record, neither the one the
    // counter would have given (the end number itself among them) nor an earlier run's.
    _PortDevInfo ended = before;
    std::strcpy(ended.sWWN, "OLDWWN");
    h.snOutOfRange = true;
    PreparePortRecord(ended, h);
    EXPECT_EQ(ended.nExecuteStatus, kExecSnOutOfRange);
    EXPECT_STREQ(ended.sSN, "");
    EXPECT_STREQ(ended.sWWN, "");
    EXPECT_STREQ(ended.sPSID, "PSID");

    // A run that gives the drive no number leaves none of an earlier drive in the record: the
    // drive's own is read during the run.
    _PortDevInfo own = before;
    std::strcpy(own.sWWN, "OLDWWN");
    PreparePortRecord(own, PortHandOut{});
    EXPECT_STREQ(own.sSN, "");
    EXPECT_STREQ(own.sWWN, "");
    EXPECT_STREQ(own.sPPID, "KEEP");

    // With scanned SNs on and nothing scanned for the port, it has no serial number to write: it
    // fails at once (state 6, with the reason) and its record keeps no text, whatever it held.
    SerialRunConfig c = MptConfig();
    c.enSnBarcode = true;
    PortBarcodeBuffers barcodes;
    barcodes.sPortBarcodeSN[1] = "SCANNED";
    SerialReuseList reuse;
    const RunHandOut scanned = HandOutRunPorts({0, 1}, c, {"0010", "1"}, reuse, barcodes, false, false);
    _PortDevInfo a{}, b{};
    std::strcpy(a.sSN, "FROM BOX");
    PreparePortRecord(a, scanned.ports[0]);
    PreparePortRecord(b, scanned.ports[1]);
    EXPECT_STREQ(a.sSN, "");
    EXPECT_EQ(a.nExecuteStatus, kExecSnOutOfRange);
    EXPECT_EQ(scanned.ports[0].reason, "no serial number was scanned for this drive");
    EXPECT_STREQ(b.sSN, "SCANNED");
    EXPECT_EQ(PortsWithoutScannedNumber(scanned), std::vector<int>{0});
    EXPECT_EQ(EndSerialNumberMessage(scanned),
              "Port(1) gets no serial number and fails at once.\nNo SN scanned,Port(1)Err() (no serial "
              "number was scanned for this drive)");
}

class RunStartSave : public testsupport::SettingsTest {};

// The start of a run writes the counters and the device sequence it takes (edited, not saved) in one
// save, the rest of the file as it was; a file that cannot be written is reported.
TEST_F(RunStartSave, CountersAndTheRunsSequenceInOneSave) {
    const std::string path = (dir_->path() / "VARODE.ini").string();
    testsupport::WriteFile(path,
                           "[Setting]\r\nEnAutoAlignmentByPortMapping=0\r\nDevicePortNum_1=1\r\n"
                           "DevicePortNum_2=2\r\nToolMode=0\r\n[DeviceSetting]\r\nSerialNum=0009\r\n"
                           "UID=00000000A\r\nOUI=ABCDEF\r\n");
    ReadMPTIni(path);
    u8 slots[kDeviceSlots] = {3, 1, 0, 7};
    ASSERT_TRUE(SaveRunStart(path, {"0011", "00000000C"}, true, slots));
    const ProfileIni file(path);
    EXPECT_EQ(file.ReadString("DeviceSetting", "SerialNum", ""), "0011");
    EXPECT_EQ(file.ReadString("DeviceSetting", "UID", ""), "00000000C");
    EXPECT_EQ(file.ReadInteger("Setting", "EnAutoAlignmentByPortMapping", -1), 1);
    const int expected[kDeviceSlots] = {3, 1, 0, 7};
    for (int i = 0; i < kDeviceSlots; ++i)
        EXPECT_EQ(file.ReadInteger("Setting", ("DevicePortNum_" + std::to_string(i + 1)).c_str(), -1),
                  expected[i])
            << i;
    EXPECT_EQ(file.ReadString("DeviceSetting", "OUI", ""), "ABCDEF");
    EXPECT_EQ(file.ReadInteger("Setting", "ToolMode", -1), 0);
    EXPECT_STREQ(AP_INIState.SerialNum, "0011");

    std::filesystem::create_directory(dir_->path() / "dir.ini");
    EXPECT_FALSE(SaveRunStart((dir_->path() / "dir.ini").string(), {"0012", "0"}, false, slots));
}

}  // namespace
