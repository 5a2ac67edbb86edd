// A port's whole run over fake procedures: the start of the run for every tool mode, the
// previous-information checks, the serial number and WWN shown, and one injected failure per
// step of the MPT and SORT lists, each ending with its code; the bad-block count of Erase All Blocks.
#include "KQLib/run/PortWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FakePortProcedures.h"
#include "KQLib/images/V_RemapModel.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/run/QcMdiRules.h"
#include "TestSupport.h"

namespace {

constexpr u8 kPortWorkerPort = 6;
using Calls = std::vector<std::string>;

class PortWorkerTest : public testsupport::SettingsTest {
protected:
    void Reset(u8 mode, std::set<int> items) {
        BeginPortRun(kPortWorkerPort);
        WritePortRecord(kPortWorkerPort, [](_PortDevInfo& r) {
            std::memset(&r, 0, sizeof r);
            std::strcpy(r.sSN, "QV0000000001");
            std::strcpy(r.sWWN, "110000001");
        });
        config_ = RunConfig{};
        config_.settings.ToolMode = mode;
        config_.settings.ChangeFWDelay = 1000;
        config_.settings.DQSIORange = 5;
        config_.settings.EnWWN = 1;
        std::strcpy(config_.settings.OUI, "0012AB");
        for (int item : items) {
            config_.settings.TestItemEnable[item] = 1;
            config_.checkedItems.push_back(ErrorItemOf(item).stepName);
        }
        fake_.Reset();
    }
    _PortDevInfo Run() {
        PortSteps steps(kPortWorkerPort, config_, stop_);
        RunPortSteps(steps, stop_, [&](PortSteps& s) { RunPortWorker(s, procs_); });
        return PortRecordSnapshot(kPortWorkerPort);
    }
    _PortDevInfo Run(const std::function<void(PortProcedures&)>& change) {
        procs_ = fake_.Port();
        if (change) change(procs_);
        return Run();
    }

public:
    RunConfig config_;
    PortStopRequest stop_;
    testsupport::FakePortProcedures fake_;
    PortProcedures procs_;
};

TEST_F(PortWorkerTest, StartOfTheRun) {
    const Calls checks = {"gdp", "rdt-result", "keep-rdt", "inherit-fw", "keep-tmc", "preformat", "loader"};
    struct Case {
        const char* name;
        u8 mode;
        std::set<int> items;
        std::set<std::string> failing;
        std::set<std::string> setsCode;  // checks that name their own code
        Calls calls;
        int code;
        i32 state;
        i32 item1;
        const char* status;
    } cases[] = {
        {"MPT", 0, {}, {}, {}, {"gdp"}, 0, kExecPass, 0, "Pass"},
        {"SORT", 1, {}, {}, {}, {"gdp"}, 0, kExecPass, 0, "Pass"},
        // A program that did not load fails the port with the code of its first checked item and
        // the reason; nothing else runs.
        {"GDP load fails", 0, {1, 10}, {"gdp"}, {}, {"gdp"}, 1, kExecFail, -1, "Load GDP Fail"},
        {"GDP load fails, the first checked item later",
         1,
         {10, 15},
         {"gdp"},
         {},
         {"gdp"},
         10,
         kExecFail,
         0,
         "Load GDP Fail"},
        // QC, and MDI where it writes no number, take the drive's identity once it runs its system
        // firmware.
        {"QC", 2, {}, {}, {}, {"system", "identify"}, 0, kExecPass, 0, "Pass"},
        {"MDI", 3, {}, {}, {}, {"system", "identify"}, 0, kExecPass, 0, "Pass"},
        // A drive that did not come up in its system firmware fails the port: with the code of the
        // first checked item and the reason, and nothing else runs.
        {"QC, the jump fails",
         2,
         {22, 29},
         {"system"},
         {},
         {"system"},
         22,
         kExecFail,
         0,
         "Jump To System Fail"},
        {"MDI, the jump fails", 3, {39}, {"system"}, {}, {"system"}, 39, kExecFail, 0, "Jump To System Fail"},
        {"Updater", 4, {}, {}, {}, {}, 0, kExecPass, 0, "Pass"},
        {"MPT with preformat checks first", 0, {9}, {}, {}, checks, 0, kExecPass, 0, "Pass"},
        {"SORT never checks", 1, {9}, {}, {}, {"gdp"}, 0, kExecPass, 0, "Pass"},
        {"earlier sorting result",
         0,
         {9},
         {"rdt-result"},
         {"rdt-result"},
         {"gdp", "rdt-result"},
         49,
         kExecFail,
         -1,
         "Sorting Result"},
        {"RDT info",
         0,
         {9},
         {"keep-rdt"},
         {},
         {"gdp", "rdt-result", "keep-rdt"},
         46,
         kExecFail,
         -1,
         "Keep Info Fail"},
        {"firmware info with its code",
         0,
         {9},
         {"inherit-fw"},
         {"inherit-fw"},
         {"gdp", "rdt-result", "keep-rdt", "inherit-fw"},
         48,
         kExecFail,
         -1,
         "Keep Info Fail"},
        // A firmware that cannot be found names no code of its own: the port still gets one.
        {"firmware info without a code",
         0,
         {9},
         {"inherit-fw"},
         {},
         {"gdp", "rdt-result", "keep-rdt", "inherit-fw"},
         46,
         kExecFail,
         -1,
         "Keep Info Fail"},
        {"flash timing",
         0,
         {9},
         {"keep-tmc"},
         {},
         {"gdp", "rdt-result", "keep-rdt", "inherit-fw", "keep-tmc"},
         46,
         kExecFail,
         -1,
         "Keep Info Fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(c.mode, c.items);
        fake_.failing = c.failing;
        fake_.checkSetsCode = c.setsCode;
        const u64 before = clock_.NowMs();
        const _PortDevInfo r = Run({});
        EXPECT_EQ(fake_.calls, c.calls);
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nLogErrorCode, c.code);
        EXPECT_EQ(r.nExecuteStatus, c.state);
        EXPECT_EQ(r.nResult, c.state == kExecPass ? 1 : -1);
        EXPECT_EQ(r.nItemResult[1], c.item1);
        const PortDisplay shown = PortDisplaySnapshot(kPortWorkerPort);
        EXPECT_EQ(shown.status, c.status);
        EXPECT_EQ(shown.progress, 100);
        // The firmware change delay is waited for unless the program did not load.
        const bool startFailed = c.failing.contains("gdp") || c.failing.contains("system");
        EXPECT_EQ(clock_.NowMs() - before, startFailed ? 0u : 1000u);
        if (startFailed) {
            EXPECT_EQ(r.nItemResult[c.code], kItemFail);
            for (int item : c.items)
                if (item != c.code) EXPECT_EQ(r.nItemResult[item], kItemNotRun) << item;
            const std::string why = DetailReason(ErrorDetailBuffers().Read(kPortWorkerPort, c.code));
            EXPECT_EQ(
                why.rfind(c.failing.contains("system") ? "the drive did not come up in its system firmware"
                                                       : "the diagnostic program could not be loaded",
                          0),
                0u)
                << why;
        }
    }
}

TEST_F(PortWorkerTest, WhatTheStepsFindAtTheStart) {
    Reset(0, {1, 9});
    AP_INIState.PortCmdTimeOut[kPortWorkerPort] = 7;
    u16 checkTimeOut = 0;
    i32 progress = 0;
    u64 at = 0;
    const _PortDevInfo r = Run([&](PortProcedures& p) {
        p.keepTmcInfo = [&](u8, _PortDevInfo& rec) {
            checkTimeOut = AP_INIState.PortCmdTimeOut[kPortWorkerPort];
            std::strcpy(rec.sSN, "INHERITED-SN");  // a check may take the drive's serial number
            return true;
        };
        p.mpt.checkFlashModule = [&](u8, std::span<u8>) {
            progress = PortDisplaySnapshot(kPortWorkerPort).progress;
            at = clock_.NowMs();
            return true;
        };
    });
    EXPECT_EQ(r.nExecuteStatus, kExecPass);
    EXPECT_EQ(checkTimeOut, 40);
    EXPECT_EQ(AP_INIState.PortCmdTimeOut[kPortWorkerPort], 10);
    EXPECT_EQ(progress, 15);
    EXPECT_GE(at, 1000u);
    EXPECT_STREQ(r.sSN, "INHERITED-SN");
    EXPECT_EQ(PortDisplaySnapshot(kPortWorkerPort).sn, "INHERITED-SN");
}

// What a port shows and logs: the numbers the run writes (here the record's, as the hand-out left
// them), and where it writes none (QC, MDI without " Modify SN" / " Modify WWN"), the drive's own as
// it reports them, or nothing when it reports none; never the station's composed numbers.
TEST_F(PortWorkerTest, SerialNumberAndWwnShown) {
    const NumbersWritten both{true, true}, none{}, snOnly{true, false}, wwnOnly{false, true};
    const std::vector<std::string> drive = {"DRIVE-SN-0000000042 ", "5000AB00C0FFEE01"};
    struct Case {
        const char* name;
        u8 mode;
        NumbersWritten written;
        const char* wwn;
        u8 enWwn;
        std::vector<std::string> identify;  // empty: the drive's identity cannot be read
        const char* failing;                // a step that fails: "" none, "module" before the
                                            // download, "download", "setDeviceInfo" (MDI's write)
        const char* sn;
        const char* shown;
    } cases[] = {
        {"MPT, a UID", 0, both, "110000001", 1, {}, "", "QV0000000001", "50012AB110000001"},
        {"MPT, a whole WWN", 0, both, "5000AB0123456789", 1, {}, "", "QV0000000001", "5000AB0123456789"},
        {"MPT, WWN off", 0, both, "110000001", 0, {}, "", "QV0000000001", ""},
        // The numbers name the drive once its download began (a failed one may have written them).
        {"MPT, the download fails",
         0,
         both,
         "110000001",
         1,
         {},
         "download",
         "QV0000000001",
         "50012AB110000001"},
        {"MPT, a failure before the download", 0, both, "110000001", 1, {}, "module", "", ""},
        {"QC", 2, none, "110000001", 1, drive, "", "DRIVE-SN-0000000042", "5000AB00C0FFEE01"},
        {"QC, identity unreadable", 2, none, "110000001", 1, {}, "", "", ""},
        {"MDI, model number only", 3, none, "110000001", 1, drive, "", "DRIVE-SN-0000000042",
         "5000AB00C0FFEE01"},
        {"MDI, model number only, identity unreadable", 3, none, "110000001", 1, {}, "", "", ""},
        {"MDI, SN written", 3, snOnly, "110000001", 1, drive, "", "QV0000000001", "5000AB00C0FFEE01"},
        {"MDI, WWN written", 3, wwnOnly, "110000001", 1, drive, "", "DRIVE-SN-0000000042",
         "50012AB110000001"},
        {"MDI, both written", 3, both, "110000001", 1, drive, "", "QV0000000001", "50012AB110000001"},
        // A refused write left the drive as it was: what was handed out names nothing, and the
        // row and the line name the drive by what it still carries (read before the write).
        {"MDI, the drive refuses the SN", 3, snOnly, "110000001", 1, drive, "setDeviceInfo",
         "DRIVE-SN-0000000042", "5000AB00C0FFEE01"},
        {"MDI, the drive refuses both", 3, both, "110000001", 1, drive, "setDeviceInfo",
         "DRIVE-SN-0000000042", "5000AB00C0FFEE01"},
        {"MDI, the drive refuses both, identity unreadable",
         3,
         both,
         "110000001",
         1,
         {},
         "setDeviceInfo",
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The item that carries the numbers to the drive: the download, MDI's device-information write.
        std::set<int> items;
        if (c.mode == 0) items = {kItemModuleTest, kItemDownload};
        if (c.mode == 3 && (c.written.serial || c.written.wwn)) items = {kItemModifyDeviceInfo};
        Reset(c.mode, items);
        WritePortRecord(kPortWorkerPort, [&](_PortDevInfo& r) { std::strcpy(r.sWWN, c.wwn); });
        config_.settings.EnWWN = c.enWwn;
        config_.written = c.written;
        fake_.identifyText = c.identify;
        if (c.identify.empty()) fake_.failing.insert("identify");
        if (*c.failing) {
            fake_.failing.insert(c.failing);
            fake_.qcmdi.failing.insert(c.failing);
        }
        testsupport::LogCapture log;
        const _PortDevInfo r = Run({});
        EXPECT_STREQ(r.sSN, c.sn);
        const PortDisplay shown = PortDisplaySnapshot(kPortWorkerPort);
        EXPECT_EQ(shown.sn, c.sn);
        EXPECT_EQ(shown.wwn, c.shown);
        // A number given and not written leaves a gap in its counter: the debug log names it.
        const bool snDropped = c.written.serial && std::string(c.sn) != "QV0000000001";
        EXPECT_EQ(log.contains("serial number QV0000000001"), snDropped) << log.text();
        if (snDropped) EXPECT_TRUE(log.contains("given to this drive and not written")) << log.text();
        // The run's end files keep the same words, whatever the debug log's switch.
        EXPECT_EQ(PortRun(kPortWorkerPort).numbersNotWritten.find("serial number QV0000000001") == 0,
                  snDropped)
            << PortRun(kPortWorkerPort).numbersNotWritten;
        // A WWN given and not written is named whole, as the execution log spells every WWN.
        const std::string& notWritten = PortRun(kPortWorkerPort).numbersNotWritten;
        if (notWritten.find("WWN") != std::string::npos) {
            EXPECT_NE(notWritten.find("WWN 50012AB110000001"), std::string::npos) << notWritten;
            EXPECT_EQ(notWritten.find("WWN 110000001"), std::string::npos) << notWritten;
        }
        // The drive is asked where the run writes a number short, and by MDI in any case.
        const bool asked = std::find(fake_.calls.begin(), fake_.calls.end(), "identify") != fake_.calls.end();
        EXPECT_EQ(asked, c.mode == 3 || (c.mode != 0 && !(c.written.serial && c.written.wwn)));
    }
}

// "Inherit SN" / "Inherit WWN" are the drive's own numbers, read from it: MDI writes them back as
// the drive reported them (a whole WWN with its own OUI), and a drive that reports none has nothing
// written and fails with the reason. MPT and SORT with a number to write and none (the inherited
// one not read from the drive's code block) fail P08 before their first step; a failed download
// that left no copy on the drive marks its number free for reuse, one that left a copy does not.
TEST_F(PortWorkerTest, InheritedAndMissingNumbers) {
    const std::vector<std::string> drive = {"DRIVE-SN-0000000042 ", "5ABCDE00C0FFEE01"};
    Reset(3, {kItemModifyDeviceInfo});
    config_.written = {true, true};
    config_.settings.SNInherit = config_.settings.UIDInherit = 1;
    config_.settings.EnModifySN = config_.settings.EnModifyWWN = 1;
    fake_.identifyText = drive;
    _PortDevInfo r = Run({});
    EXPECT_EQ(r.nResult, 1);
    EXPECT_STREQ(r.sSN, "DRIVE-SN-0000000042");
    EXPECT_STREQ(r.sWWN, "5ABCDE00C0FFEE01");
    const std::vector<u8>& written = fake_.qcmdi.written;
    ASSERT_EQ(written.size(), kDeviceInfoBlockBytes);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "RDVI");  // "DRIV", pairs swapped
    EXPECT_EQ(std::vector<u8>(written.begin() + 68, written.begin() + 70), (std::vector<u8>{0xBC, 0x5A}));

    // The drive tells no identity: nothing is written.
    Reset(3, {kItemModifyDeviceInfo});
    config_.written = {true, false};
    config_.settings.SNInherit = 1;
    config_.settings.EnModifySN = 1;
    fake_.failing.insert("identify");
    r = Run({});
    EXPECT_EQ(r.nErrorCode, kItemModifyDeviceInfo);
    EXPECT_TRUE(fake_.qcmdi.written.empty());

    // MPT: an inherited serial number the code block did not give.
    for (const bool inherit : {true, false}) {
        SCOPED_TRACE(inherit ? "inherited, not read" : "none given");
        Reset(0, {kItemModuleTest, kItemDownload});
        WritePortRecord(kPortWorkerPort, [](_PortDevInfo& rec) { rec.sSN[0] = '\0'; });
        config_.written = {true, true};
        config_.settings.SNInherit = inherit;
        r = Run({});
        EXPECT_EQ(r.nErrorCode, kErrSetSerial);
        EXPECT_EQ(r.nItemResult[kItemModuleTest], kItemNotRun);
        EXPECT_EQ(r.nItemResult[kItemDownload], kItemNotRun);
        const auto d = ErrorDetailBuffers().Read(kPortWorkerPort, kErrSetSerial);
        const std::string why(d.begin(), d.end());
        EXPECT_NE(why.find("nothing was written to the drive"), std::string::npos) << why;
        EXPECT_NE(why.find(inherit ? "Inherit SN" : "no serial number was given"), std::string::npos) << why;
    }

    // MPT: the download fails with or without a copy left on the drive.
    for (const bool left : {false, true}) {
        SCOPED_TRACE(left ? "a copy left" : "no copy left");
        Reset(0, {kItemModuleTest, kItemDownload});
        config_.written = {true, true};
        r = Run([&](PortProcedures& p) {
            p.mpt.download = [&](u8 port, std::span<u8>, const char*, const char*, const char*) {
                PortRun(port).downloadLeftNumbers = left;
                return false;
            };
        });
        EXPECT_EQ(r.nItemResult[kItemDownload], kItemFail);
        EXPECT_EQ(r.bSerialReusable, left ? 0 : 1);
        EXPECT_STREQ(r.sSN, "QV0000000001");
    }
}

// After the start, QC and MDI run their own lists: a failure there ends the port with its code.
TEST_F(PortWorkerTest, QcAndMdiListsFollowTheStart) {
    struct Case {
        u8 mode;
        int item;
        const char* failing;  // a procedure of the QC/MDI list
        const char* called;
        int code;
    } cases[] = {
        {2, 22, "", "identify", 0},
        {2, 22, "identify", "identify", 22},
        {3, 38, "", "clearSmart", 0},
        {3, 38, "clearSmart", "clearSmart", 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + c.failing);
        Reset(c.mode, {c.item});
        std::strcpy(config_.settings.CheckModelNumberValue, testsupport::kFakeQcModel);
        if (*c.failing) fake_.qcmdi.failing.insert(c.failing);
        const _PortDevInfo r = Run({});
        EXPECT_EQ(fake_.qcmdi.Calls(c.called), 1u);
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nItemResult[c.item], c.code == 0 ? kItemPass : kItemFail);
        EXPECT_EQ(r.nExecuteStatus, c.code == 0 ? kExecPass : kExecFail);
    }
}

// One injected failure per step of the MPT and SORT lists: the code the port ends with, the failed
// item, and the detail block's first byte (0xCD: the fake's reply).
TEST_F(PortWorkerTest, InjectedFaultPerStep) {
    struct Case {
        const char* name;
        u8 mode;
        std::function<void(PortWorkerTest&)> fault;
        int code;
        int item;  // the item marked failed
        int detail0;
    };
    const auto failing = [](const char* step) {
        return [step](PortWorkerTest& t) { t.fake_.failing.insert(step); };
    };
    const Case cases[] = {
        {"pass", 0, {}, 0, 0, -1},
        {"sweep does not run", 0, failing("sweep"), 0, 0, -1},
        // the DQSO safe range of slot 1 is 4
        {"DQS range", 0, [](PortWorkerTest& t) { t.fake_.sweepResult[11] = 3; }, 50, 1, 3},
        {"module test", 0, failing("module"), 1, 1, 0xCD},
        {"bus interface", 0, failing("bus"), 3, 3, 0xCD},
        {"flash interface", 0, failing("flash"), 4, 4, 0xCD},
        {"preformat", 0, failing("preformat"), 9, 9, 0xCD},
        {"loader block", 0, failing("loader"), 52, 0, 0xCD},
        {"download", 0, failing("download"), 10, 10, -1},
        {"R/W test", 0, failing("rw"), 12, 12, 0xCD},
        {"table pages", 0, failing("tables"), 13, 13, 0xCD},
        {"table counters read", 0, failing("tablefun"), 13, 13, 0xCD},
        {"blocks failed since the download", 0,
         [](PortWorkerTest& t) {
             t.fake_.tableCounters = {0, 0, 1, 0, 0};
         },
         55, 13, 0xBB},
        {"SMART", 0, failing("smart"), 43, 43, 0xCD},
        {"SORT pass", 1, {}, 0, 0, -1},
        {"code block not cleared", 1, failing("clear"), 8, 8, -1},
        {"erase", 1, failing("erase"), 8, 8, -1},
        {"bad list not read", 1, failing("defects"), 8, 8, -1},
        {"too many bad blocks", 1,
         [](PortWorkerTest& t) {
             t.fake_.badList = {MakeBadRec(1, 0x0E, 0, 0), MakeBadRec(2, 0x0E, 0, 0),
                                MakeBadRec(3, 0x0E, 0, 0)};
         },
         8, 8, -1},
        {"sorting program", 1, failing("jump"), 15, 15, 0xCD},
        {"pattern load fails", 1, [](PortWorkerTest& t) { t.fake_.sortStatuses = {7}; }, 15, 15, 'S'},
        {"vendor commands refused", 1, failing("enable"), 15, 15, 0xCD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode == 0) {
            Reset(0, {1, 9, 10, 12, 13, 43});
            config_.settings.EnCheckDlyRange = 1;
        } else {
            Reset(1, {1, 8, 10, 15});
            config_.settings.NandSweepFirst = 1;
            config_.rdt.bEraseAllCheckBad = 1;
            config_.settings.wPerPlaneBad = 3;
            AP_FlashSet.ucChannel = 1;
            AP_FlashSet.ucBankNum = 1;
            AP_FlashSet.ucPlanes = 1;
            AP_Flash.ucLun = 1;
            AP_Flash.wTotalBlock = 64;
            config_.settings.ucCEMap[0] = 0;
        }
        if (c.fault) c.fault(*this);
        const _PortDevInfo r = Run({});
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nExecuteStatus, c.code == 0 ? kExecPass : kExecFail);
        if (c.item != 0) {
            EXPECT_EQ(r.nItemResult[c.item], kItemFail);
        }
        if (c.detail0 >= 0) {
            EXPECT_EQ(ErrorDetailBuffers().Read(kPortWorkerPort, c.code)[0], c.detail0);
        }
        EXPECT_EQ(PortDisplaySnapshot(kPortWorkerPort).progress, 100);
    }
}

TEST_F(PortWorkerTest, ListOrderAndOutValues) {
    Reset(0, {1, 9, 10, 12, 13, 43});
    config_.settings.EnCheckDlyRange = 1;
    config_.settings.MptFunBitMap = 2;
    fake_.failing.insert("preformat");
    _PortDevInfo r = Run({});
    // The previous-information checks come before the list; after a preformat failure the loader
    // block ends the run.
    EXPECT_EQ(fake_.calls, (Calls{"gdp", "rdt-result", "keep-rdt", "inherit-fw", "keep-tmc", "sweep", "ddly",
                                  "module", "bus", "flash", "preformat"}));
    EXPECT_EQ(r.nErrorDetail, 243);
    EXPECT_EQ(r.dwNandSweep_DQSI, 3u | 4u << 4);
    EXPECT_EQ(r.bSafeDQSO[1][1], 10);

    Reset(1, {8, 10, 15});
    r = Run({});
    EXPECT_EQ(fake_.calls,
              (Calls{"gdp", "loader", "clear", "erase", "download", "jump", "enable", "status"}));
    EXPECT_EQ(r.nExecuteStatus, kExecPass);
    // The sorting program loaded over SPI erases nothing.
    Reset(1, {8, 10});
    config_.rdt.RunSortingMode = 6;
    Run({});
    EXPECT_EQ(fake_.calls, (Calls{"gdp", "loader", "download"}));
}

// The bad-block count of Erase All Blocks over a drive of 2 channels x 2 banks x 2 planes.
TEST_F(PortWorkerTest, EraseAllBadBlockCount) {
    AP_FlashSet.ucChannel = 2;
    AP_FlashSet.ucBankNum = 2;
    AP_FlashSet.ucPlanes = 2;
    AP_Flash.ucLun = 1;
    AP_Flash.wTotalBlock = 64;  // 32 block units
    AP_Flash.wCEExtendBlock = 0;
    _AP_INIState settings{};
    std::memset(settings.ucCEMap, 0xFF, sizeof settings.ucCEMap);
    settings.ucCEMap[0] = 0;      // CH0 BK0
    settings.ucCEMap[1] = 1;      // CH1 BK0
    settings.ucCEMap[4 + 1] = 5;  // CH1 BK1; CH0 BK1 is not in the map
    settings.wPerPlaneBad = 2;
    struct Case {
        const char* name;
        std::vector<u32> list;
        u8 partialGood;
        bool pass;
        std::vector<std::tuple<int, int, int, u16>> counts;  // channel, bank, plane, count
    } cases[] = {
        {"nothing bad", {}, 0, true, {{0, 0, 0, 0}}},
        {"a plane of one unit", {MakeBadRec(4, 0x01, 1, 1)}, 0, true, {{1, 1, 0, 0}, {1, 1, 1, 1}}},
        // the same unit twice counts once (merged); a unit past the die and a die outside the map
        // count nothing
        {"merged, out of range, outside the map",
         {MakeBadRec(4, 0x01, 1, 1), MakeBadRec(4, 0x03, 1, 1), MakeBadRec(32, 0x00, 0, 0),
          MakeBadRec(5, 0x00, 0, 1)},
         0,
         true,
         {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 1, 0, 0}}},
        {"a plane at the limit",
         {MakeBadRec(1, 0x02, 0, 0), MakeBadRec(2, 0x00, 0, 0)},
         0,
         false,
         {{0, 0, 0, 2}}},
        // partial-good firmware judges the drive's sum
        {"sum below the drive's limit", {MakeBadRec(1, 0x00, 0, 0), MakeBadRec(2, 0x00, 0, 0)}, 1, true, {}},
        {"sum at the drive's limit",
         {MakeBadRec(1, 0x00, 0, 0), MakeBadRec(2, 0x00, 0, 0), MakeBadRec(3, 0x02, 1, 0)},
         1,
         false,
         {{1, 0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AP_INIState.BadInfo[kPortWorkerPort][0][0][0] = 99;  // an earlier drive's count
        std::vector<u8> bytes((c.list.size() + 1) * 4, 0);
        std::copy(c.list.begin(), c.list.end(), reinterpret_cast<u32*>(bytes.data()));
        settings.EnPartialGood = c.partialGood;
        EXPECT_EQ(CountEraseAllBadBlocks(kPortWorkerPort, bytes, settings, 5), c.pass);
        for (auto [ch, bank, plane, n] : c.counts)
            EXPECT_EQ(AP_INIState.BadInfo[kPortWorkerPort][ch][bank][plane], n)
                << ch << "/" << bank << "/" << plane;
    }
}

// Stop or the watchdog while the start of the run talks to the drive: the port ends at once,
// stopped (Stop: no step failed) or failed with 53 (watchdog); nothing after it runs.
TEST_F(PortWorkerTest, StopDuringTheStart) {
    using testsupport::BeforeCall;
    struct Case {
        const char* name;
        StopReason reason;
        std::function<void(PortProcedures&, std::function<void()>)> stopIn;
        Calls calls;
        int code;
        i32 state;
    } cases[] = {
        {"program load",
         StopReason::Operator,
         [](PortProcedures& p, auto stop) { BeforeCall(p.loadGdp, stop); },
         {"gdp"},
         0,
         kExecStopped},
        {"earlier sorting result",
         StopReason::Operator,
         [](PortProcedures& p, auto stop) { BeforeCall(p.checkRdtResult, stop); },
         {"gdp", "rdt-result"},
         0,
         kExecStopped},
        {"DQS sweep",
         StopReason::Shutdown,
         [](PortProcedures& p, auto stop) { BeforeCall(p.mpt.nandSweep, stop); },
         {"gdp", "rdt-result", "keep-rdt", "inherit-fw", "keep-tmc", "sweep"},
         0,
         kExecStopped},
        {"watchdog in a check",
         StopReason::Watchdog,
         [](PortProcedures& p, auto stop) { BeforeCall(p.keepRdtInfo, stop); },
         {"gdp", "rdt-result", "keep-rdt"},
         kErrTimeout,
         kExecFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(0, {1, 9, 10});
        config_.settings.EnCheckDlyRange = 1;
        PortStopRequest stop;
        PortProcedures procs = fake_.Port();
        c.stopIn(procs, [&stop, &c] { stop.Request(c.reason); });
        PortSteps steps(kPortWorkerPort, config_, stop);
        RunPortSteps(steps, stop, [&](PortSteps& s) { RunPortWorker(s, procs); });
        const _PortDevInfo r = PortRecordSnapshot(kPortWorkerPort);
        EXPECT_EQ(fake_.calls, c.calls);
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nLogErrorCode, c.code);
        EXPECT_EQ(r.nExecuteStatus, c.state);
        // Counted as tested only once something was decided (here: the watchdog's failure).
        EXPECT_EQ(r.nResult, c.code ? -1 : 0);
        EXPECT_EQ(r.nItemResult[10], 0);
    }
}

}  // namespace
