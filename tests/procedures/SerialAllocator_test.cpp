// Serial-number and WWN allocation of a run: port order, counter steps, the end serial number,
// the reuse list, and counters that survive a kill between runs.
#include "KQLib/procedures/SerialAllocator.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

using testsupport::SettingsTest;
using testsupport::WriteFile;

namespace {

SerialRunConfig MptConfig() {
    SerialRunConfig c;
    c.mask = "QV_##########";
    c.snLength = 13;
    c.snAutoInc = true;
    c.snDecimal = true;
    c.uidAutoInc = true;
    c.toolMode = 0;
    c.enDownload = true;
    return c;
}

std::vector<std::string> Sns(const SerialAllocation& a) {
    std::vector<std::string> out;
    for (const auto& p : a.ports) out.push_back(p.sn);
    return out;
}

TEST(SerialAllocator, PortOrderAndCounterSteps) {
    SerialReuseList reuse;
    // The mapped sequence 3, 1 (0-based 2, 0): port 3 gets the first number.
    auto a = AllocateRunSerials({2, 0}, MptConfig(), {"0000000001", "00000000F"}, reuse);
    ASSERT_EQ(a.ports.size(), 2u);
    EXPECT_EQ(a.ports[0].port, 2);
    EXPECT_EQ(Sns(a), (std::vector<std::string>{"QV_0000000001", "QV_0000000002"}));
    EXPECT_EQ(a.ports[0].wwn, "00000000F");
    EXPECT_EQ(a.ports[1].wwn, "000000010");  // the UID steps in hexadecimal
    EXPECT_EQ(a.after.serialNum, "0000000003");

    // Counting down needs the customer switch as well.
    auto down = MptConfig();
    down.enCountDec = true;
    a = AllocateRunSerials({0, 1}, down, {"0000000010", "0"}, reuse);
    EXPECT_EQ(Sns(a), (std::vector<std::string>{"QV_0000000010", "QV_0000000011"}));
    down.customerChecks = true;
    a = AllocateRunSerials({0, 1}, down, {"0000000010", "0"}, reuse);
    EXPECT_EQ(Sns(a), (std::vector<std::string>{"QV_0000000010", "QV_0000000009"}));

    // SNLength cuts the composed number; the date places take the date code.
    auto cut = MptConfig();
    cut.mask = "Z####%%";
    cut.dateCode = "AB";
    cut.snLength = 6;
    a = AllocateRunSerials({0}, cut, {"0042", "0"}, reuse);
    EXPECT_EQ(a.ports[0].sn, "Z0042A");
}

// Which numbers a run writes, by program, tool mode and switches: a number is handed out and its
// counter steps only there; elsewhere the port gets none (its drive's own is read during the run).
TEST(SerialAllocator, NumbersOnlyWhereTheRunWritesThem) {
    using Change = void (*)(SerialRunConfig&);
    struct Case {
        const char* name;
        Change change;
        bool serial, wwn;
    };
    const Case cases[] = {
        {"Fenmora MPT with the download", [](SerialRunConfig&) {}, true, true},
        {"Fenmora MPT with the download, WWN off (zeros written)",
         [](SerialRunConfig& c) { c.enWwn = false; }, true, false},
        {"Fenmora MPT without the download", [](SerialRunConfig& c) { c.enDownload = false; }, false, false},
        {"Fenmora SORT with the download", [](SerialRunConfig& c) { c.toolMode = kToolSort; }, true, true},
        {"Fenmora QC", [](SerialRunConfig& c) { c.toolMode = kToolQc; }, false, false},
        {"Fenmora MDI, model number only",
         [](SerialRunConfig& c) {
             c.toolMode = kToolMdi;
             c.enModifyDeviceInfo = true;
         },
         false, false},
        {"Fenmora MDI, SN",
         [](SerialRunConfig& c) {
             c.toolMode = kToolMdi;
             c.enModifyDeviceInfo = c.enModifySn = true;
         },
         true, false},
        {"Fenmora MDI, WWN",
         [](SerialRunConfig& c) {
             c.toolMode = kToolMdi;
             c.enModifyDeviceInfo = c.enModifyWwn = true;
         },
         false, true},
        {"Fenmora MDI, SN and WWN switched on but no Modify Device Info",
         [](SerialRunConfig& c) {
             c.toolMode = kToolMdi;
             c.enModifySn = c.enModifyWwn = true;
         },
         false, false},
        {"Fenmora Updater", [](SerialRunConfig& c) { c.toolMode = kToolUpdater; }, false, false},
        {"Fenmora-rewrite (MPT settings)", [](SerialRunConfig& c) { c.rewrite = true; }, false, false},
        {"Fenmora-rewrite, MDI settings",
         [](SerialRunConfig& c) {
             c.rewrite = true;
             c.toolMode = kToolMdi;
             c.enModifyDeviceInfo = c.enModifySn = c.enModifyWwn = true;
         },
         false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SerialReuseList reuse;
        auto c = MptConfig();
        c.enEndSn = true;
        c.endSerialNum = "0000000001";  // reached at once, where a number is given
        k.change(c);
        const NumbersWritten w = RunWritesNumbers(c);
        EXPECT_EQ(w.serial, k.serial);
        EXPECT_EQ(w.wwn, k.wwn);
        c.enEndSn = false;
        const auto a = AllocateRunSerials({0, 1}, c, {"0000000001", "00000000A"}, reuse);
        EXPECT_EQ(a.ports[1].sn, k.serial ? "QV_0000000002" : "");
        EXPECT_EQ(a.ports[1].snSource, k.serial ? NumberSource::Given : NumberSource::Drive);
        EXPECT_EQ(a.ports[1].wwn, k.wwn ? "00000000B" : "");
        EXPECT_EQ(a.ports[1].wwnSource, k.wwn ? NumberSource::Given : NumberSource::Drive);
        EXPECT_EQ(a.after.serialNum, k.serial ? "0000000003" : "0000000001");
        EXPECT_EQ(a.after.uid, k.wwn ? "00000000C" : "00000000A");
        // The end serial number fails only a port that would have been given a number.
        c.enEndSn = true;
        const auto ended = AllocateRunSerials({0}, c, {"0000000001", "00000000A"}, reuse);
        EXPECT_EQ(ended.ports[0].endSnReached, k.serial);
    }
}

TEST(SerialAllocator, EndSerialNumber) {
    SerialReuseList reuse;
    auto c = MptConfig();
    c.enEndSn = true;
    c.endSerialNum = "0000000002";
    auto a = AllocateRunSerials({4, 5, 6}, c, {"0000000001", "000000000"}, reuse);
    EXPECT_FALSE(a.ports[0].endSnReached);
    EXPECT_EQ(a.ports[0].wwn, "000000000");
    for (size_t i : {1u, 2u}) {
        // The end number itself is not given out, and a port that gets no serial number gets no
        // WWN either: neither counter steps for it.
        ASSERT_TRUE(a.ports[i].endSnReached);
        EXPECT_EQ(a.ports[i].sn, "");
        EXPECT_EQ(a.ports[i].wwn, "");
        EXPECT_EQ(a.ports[i].wwnSource, NumberSource::Drive);
    }
    EXPECT_EQ(a.ports[1].message, "Load SN = End SN,Port(6)Err(0000000002)");
    EXPECT_EQ(a.ports[2].message, "Load SN = End SN,Port(7)Err(0000000002)");
    EXPECT_EQ(a.after.serialNum, "0000000002");
    EXPECT_EQ(a.after.uid, "000000001");
    // A counter already past the end number says so.
    a = AllocateRunSerials({0}, c, {"0000000005", "0"}, reuse);
    EXPECT_EQ(a.ports[0].message, "Load SN > End SN,Port(1)Err(0000000005)");
    EXPECT_EQ(a.after.serialNum, "0000000005");

    // Counting down towards the end number does not fail every port at once.
    c.enCountDec = c.customerChecks = true;
    c.endSerialNum = "0000000001";
    a = AllocateRunSerials({0, 1, 2}, c, {"0000000003", "0"}, reuse);
    EXPECT_FALSE(a.ports[0].endSnReached);
    EXPECT_FALSE(a.ports[1].endSnReached);
    EXPECT_TRUE(a.ports[2].endSnReached);

    // Hexadecimal counters compare by value, whatever the case of the letters.
    c = MptConfig();
    c.snDecimal = false;
    c.enEndSn = true;
    c.endSerialNum = "00000000ff";
    a = AllocateRunSerials({0, 1}, c, {"00000000FE", "0"}, reuse);
    EXPECT_FALSE(a.ports[0].endSnReached);
    EXPECT_TRUE(a.ports[1].endSnReached);
}

// A counter at the top of its range stays there: its top value is its last place and goes to no
// drive, the ports past it fail as past the end serial number with the reason, nothing steps, and
// the next START finds the counter where it stopped. Serial number (decimal, hexadecimal, counting
// down) and UID alike.
TEST(SerialAllocator, ACounterAtItsTopStaysThere) {
    struct Case {
        const char* name;
        void (*change)(SerialRunConfig&);
        SerialCounters counters;
        std::vector<std::string> sns, wwns;  // what the three ports get ("" none)
        SerialCounters after;
        const char* reason;  // of the ports that get none
    };
    const Case cases[] = {
        {"decimal serial number",
         [](SerialRunConfig&) {},
         {"98", "000000000"},
         {"S98", "", ""},
         {"000000000", "", ""},
         {"99", "000000001"},
         "serial-number counter 99 is at the top"},
        {"hexadecimal serial number",
         [](SerialRunConfig& c) { c.snDecimal = false; },
         {"FE", "000000000"},
         {"SFE", "", ""},
         {"000000000", "", ""},
         {"FF", "000000001"},
         "serial-number counter FF is at the top"},
        {"serial number counting down",
         [](SerialRunConfig& c) { c.enCountDec = c.customerChecks = true; },
         {"01", "000000000"},
         {"S01", "", ""},
         {"000000000", "", ""},
         {"00", "000000001"},
         "serial-number counter 00 is at the top"},
        {"hexadecimal UID",
         [](SerialRunConfig&) {},
         {"10", "FFFFFFFFE"},
         {"S10", "", ""},
         {"FFFFFFFFE", "", ""},
         {"11", "FFFFFFFFF"},
         "UID counter FFFFFFFFF is at the top"},
        {"decimal UID",
         [](SerialRunConfig& c) { c.uidDecimal = true; },
         {"10", "999999998"},
         {"S10", "", ""},
         {"999999998", "", ""},
         {"11", "999999999"},
         "UID counter 999999999 is at the top"},
        {"UID at its top, scanned WWNs: nothing is taken from it",
         [](SerialRunConfig& c) { c.enWwnBarcode = true; },
         {"10", "FFFFFFFFF"},
         {"S10", "S11", "S12"},
         {"W1", "W2", "W3"},
         {"13", "FFFFFFFFF"},
         ""},
        {"UID at its top, WWN inherited",
         [](SerialRunConfig& c) { c.uidInherit = true; },
         {"10", "FFFFFFFFF"},
         {"S10", "S11", "S12"},
         {"", "", ""},
         {"13", "FFFFFFFFF"},
         ""},
    };
    const std::vector<PortBarcode> barcodes = {{"", "W1"}, {"", "W2"}, {"", "W3"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = MptConfig();
        c.mask = "S##";
        c.snLength = 3;
        k.change(c);
        SerialReuseList reuse;
        SerialCounters counters = k.counters;
        // A counter at its top: a second START finds it where the first left it, and gives nothing.
        for (int start = 0; start < (*k.reason ? 2 : 1); ++start) {
            const auto a = AllocateRunSerials({0, 1, 2}, c, counters, reuse, barcodes);
            for (size_t i = 0; i < 3; ++i) {
                const std::string sn = start == 0 ? k.sns[i] : "";
                EXPECT_EQ(a.ports[i].sn, sn) << "start " << start << " port " << i;
                EXPECT_EQ(a.ports[i].wwn, start == 0 ? k.wwns[i] : "") << "start " << start << " port " << i;
                EXPECT_EQ(a.ports[i].endSnReached, sn.empty());
                if (sn.empty()) {
                    EXPECT_EQ(a.ports[i].why, NoNumber::TopOfRange);
                    EXPECT_NE(a.ports[i].reason.find(k.reason), std::string::npos) << a.ports[i].reason;
                }
            }
            EXPECT_EQ(a.after.serialNum, k.after.serialNum);
            EXPECT_EQ(a.after.uid, k.after.uid);
            counters = a.after;
        }
    }
}

TEST(SerialAllocator, BarcodesAndInherit) {
    SerialReuseList reuse;
    auto c = MptConfig();
    c.enSnBarcode = true;
    c.enWwnBarcode = true;
    const std::vector<PortBarcode> barcodes = {{"SCANNED0", "WWN0"}, {"", ""}};
    auto a = AllocateRunSerials({0, 1}, c, {"0000000001", "5"}, reuse, barcodes);
    EXPECT_EQ(a.ports[0].sn, "SCANNED0");
    EXPECT_EQ(a.ports[0].wwn, "WWN0");
    // Nothing scanned: the port has no serial number to write, gets nothing and fails at once.
    EXPECT_EQ(a.ports[1].sn, "");
    EXPECT_TRUE(a.ports[1].endSnReached);
    EXPECT_EQ(a.ports[1].why, NoNumber::NotScanned);
    EXPECT_EQ(a.ports[1].reason, "no serial number was scanned for this drive");
    EXPECT_EQ(a.ports[1].wwn, "");
    EXPECT_EQ(a.after.serialNum, "0000000001");
    // The scanned WWN spends no UID, and the port without a serial number takes none.
    EXPECT_EQ(a.after.uid, "5");

    // A scanned SN with a counted WWN: the UID steps for each port. A label scanned for two ports
    // goes to the first only.
    c.enWwnBarcode = false;
    a = AllocateRunSerials({0, 1, 2}, c, {"0000000001", "5"}, reuse,
                           {{"SCANNED0", ""}, {"SCANNED1", ""}, {"SCANNED0", ""}});
    EXPECT_EQ(a.ports[0].wwn, "5");
    EXPECT_EQ(a.ports[1].wwn, "6");
    EXPECT_TRUE(a.ports[2].endSnReached);
    EXPECT_EQ(a.ports[2].reason, "the serial number SCANNED0 was scanned for Port(1) as well");
    EXPECT_EQ(a.after.uid, "7");

    // Inherited numbers are the drive's own: none is handed out, nothing steps.
    c = MptConfig();
    c.snInherit = c.uidInherit = true;
    a = AllocateRunSerials({0}, c, {"0000000001", "5"}, reuse);
    EXPECT_EQ(a.ports[0].sn, "");
    EXPECT_EQ(a.ports[0].snSource, NumberSource::Drive);
    EXPECT_EQ(a.ports[0].wwnSource, NumberSource::Drive);
    EXPECT_EQ(a.after.serialNum, "0000000001");
    EXPECT_EQ(a.after.uid, "5");
}

TEST(SerialAllocator, ReuseListGivesEachNumberOnce) {
    SerialReuseList reuse;
    EXPECT_TRUE(reuse.Add("QV_0000000007"));
    EXPECT_FALSE(reuse.Add("QV_0000000007"));
    EXPECT_FALSE(reuse.Add(""));
    auto c = MptConfig();
    c.snErrReuse = true;
    auto a = AllocateRunSerials({0, 1}, c, {"0000000010", "0"}, reuse);
    // The reused number stands in for the first port's step: the counter resumes where it was.
    EXPECT_EQ(Sns(a), (std::vector<std::string>{"QV_0000000007", "QV_0000000010"}));
    EXPECT_EQ(a.after.serialNum, "0000000011");
    EXPECT_EQ(reuse.size(), 0u);

    // Failed downloads come back once each, before the entries this run left unused.
    reuse.Add("A");
    reuse.Add("B");
    std::string taken;
    ASSERT_TRUE(reuse.Take(taken));
    reuse.Update({"C", "B", "C"});
    std::vector<std::string> order;
    while (reuse.Take(taken)) order.push_back(taken);
    EXPECT_EQ(order, (std::vector<std::string>{"C", "B"}));

    for (int i = 0; i < 200; ++i) reuse.Add("N" + std::to_string(i));
    EXPECT_EQ(reuse.size(), SerialReuseList::kCapacity);
}

class SerialCounterFileTest : public SettingsTest {};

TEST_F(SerialCounterFileTest, NoNumberTwiceAcrossKillsAndRestarts) {
    const std::string path = (dir_->path() / "VARODE.ini").string();
    WriteFile(path,
              "[Setting]\r\nToolMode=0\r\n[TestItems]\r\nEnDownload=1\r\n[DeviceSetting]\r\n"
              "SerialString=QV_######\r\nSerialNum=000000\r\nSNLength=9\r\nSNAutoInc=1\r\nSNDecimal=1\r\n"
              "UID=000000000\r\nUIDAutoInc=1\r\nUIDDecimal=0\r\nSNErrReuse=1\r\n");
    std::mt19937 rng(31);
    std::set<std::string> sns, wwns;
    SerialReuseList reuse;
    bool restart = true;
    int drives = 0, kills = 0;
    const std::vector<int> order = {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    while (drives < 10000) {
        if (restart) {
            testsupport::ResetSettingsRecords();
            reuse = SerialReuseList{};
            ReadMPTIni(path);
            restart = false;
        }
        const auto a =
            AllocateRunSerials(order, SerialRunConfigFromSettings(), SerialCountersFromSettings(), reuse);
        ASSERT_TRUE(SaveSerialCounters(path, a.after));
        // The program may die anywhere after the counters are saved, with some drives written.
        const bool killed = rng() % 4 == 0;
        const size_t written = killed ? rng() % (order.size() + 1) : order.size();
        std::vector<std::string> failed;
        for (size_t i = 0; i < written; ++i, ++drives) {
            const auto& p = a.ports[i];
            ASSERT_FALSE(p.endSnReached);
            ASSERT_TRUE(wwns.insert(p.wwn).second) << "WWN twice: " << p.wwn;
            if (rng() % 10 == 0) {
                failed.push_back(p.sn);  // download failed: the number was not written
                continue;
            }
            ASSERT_TRUE(sns.insert(p.sn).second) << "SN twice: " << p.sn;
        }
        if (killed) {
            ++kills;
            restart = true;
        } else {
            reuse.Update(failed);
        }
    }
    EXPECT_GT(kills, 50);
}

TEST_F(SerialCounterFileTest, CountersReachTheFileBeforeTheRun) {
    const std::string path = (dir_->path() / "VARODE.ini").string();
    WriteFile(path, "[DeviceSetting]\r\nSerialNum=0009\r\nUID=00000000A\r\nOUI=ABCDEF\r\n");
    ReadMPTIni(path);
    ASSERT_TRUE(SaveSerialCounters(path, {"0011", "00000000C"}));
    EXPECT_STREQ(AP_INIState.SerialNum, "0011");
    testsupport::ResetSettingsRecords();
    ReadMPTIni(path);
    EXPECT_STREQ(AP_INIState.SerialNum, "0011");
    EXPECT_STREQ(AP_INIState.UID, "00000000C");
    EXPECT_STREQ(AP_INIState.OUI, "ABCDEF");  // the rest of the file stays

    // A file that cannot be written is reported, and the old one stays.
    std::filesystem::create_directory(dir_->path() / "dir.ini");
    EXPECT_FALSE(SaveSerialCounters((dir_->path() / "dir.ini").string(), {"0012", "0"}));
}

}  // namespace
