// Runs of one window session on the sample station: what a run leaves for the next start when
// the program is killed after it, the die map, a port that enters a second run failed for its
// serial number, and MDI on drives that an MPT run of the same session downloaded.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "Fenmora/Controls.h"
#include "Fenmora/DieMapPage.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunOutcome.h"
#include "KQLib/settings/ProfileIni.h"
#include "drivesim/SimNand.h"
#include "drivesim/StationState.h"
#include "windows/HeadlessRunSupport.h"

namespace fs = std::filesystem;

class HeadlessSessionTest : public QObject {
    Q_OBJECT

private slots:
    // The yield counters are on disk once a run has ended: a program killed after it starts
    // again from the right total, and the next run's "No." column goes on without a repeat.
    void theYieldCountersSurviveAKillAfterTheRun() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        {
            std::unique_ptr<Main> w = s.Open(ports);
            QVERIFY(!ports.empty());
            w->run().portBody = PassingWork;
            QVERIFY(Station::Execute(*w));
            const ProfileIni yield((s.station.folder() / "log" / "ZARSSD.log").string());
            QCOMPARE(yield.ReadInteger("TestRecord", "TotalTestCount", -1), int(ports.size()));
            QCOMPARE(yield.ReadInteger("TestRecord", "NumberOfPass", -1), int(ports.size()));
        }  // no close: the window ends as a killed program does, without its closing saves
        s.station.clock.Advance(65000);
        std::unique_ptr<Main> w = s.Open(ports);
        QCOMPARE(AP_INIState.TotalTestCount, u32(ports.size()));
        w->run().portBody = PassingWork;
        QVERIFY(Station::Execute(*w));
        std::vector<int> numbers;
        for (const QStringList& l : ExecutionLogLines(s.station.folder() / "log", "MPT_"))
            numbers.push_back(l[kColNo].toInt());
        std::vector<int> expected(2 * ports.size());
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i + 1);
        QCOMPARE(numbers, expected);
    }

    // The operator leaves out the dies of channel 3 on the die map. Execute refuses until the map
    // is saved; Save rebuilds the tables for the six dies in use.
    void aDieMapLeftUnsavedRefusesTheRunAndSaveBuildsItsTables() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        std::unique_ptr<Main> w = s.Open(ports);
        QVERIFY(!ports.empty());
        w->m_DieRemapCheckBox[3][0]->setChecked(false);
        w->m_DieRemapCheckBox[3][1]->setChecked(false);
        QCOMPARE(int(g_bDieRemapDirty), 1);
        QCOMPARE(AP_INIState.DieReMap[3 * 8 + 1], u8(0xEE));
        QVERIFY(!w->m_LunCheckBox[3][1][0]->isChecked());
        QVERIFY(Station::Execute(*w));
        QVERIFY(ExecutionLogLines(s.station.folder() / "log", "MPT_").empty());  // refused
        w->dieMapPage->DieRemap_Save_BtnClick();
        QCOMPARE(int(g_bDieRemapDirty), 0);
        QCOMPARE(int(AP_INIState.LunNumCount), 6);
        QCOMPARE(int(AP_FlashSet.ucChannel), 3);
        QCOMPARE(AP_INIState.bBank_Ch_Remap[3][0], u8(0xFF));
        QCOMPARE(AP_INIState.b_die_2_cech_FW[5], u8(0x06));  // CE1 of channel 2, the sixth die
        QCOMPARE(AP_INIState.b_die_2_cech_FW[6], u8(0xFF));
        QCOMPARE(AP_INIState.FwChannelSet[3], u8(0xFF));
        g_bDieRemapDirty = 0;
    }

    // The operator leaves out channel 1 CE 0 on the die map and saves it: a whole MPT run of the
    // sample station passes, and no drive's NAND sees a command for that die.
    void anMptRunWithADieLeftOutPassesAndNeverTouchesIt() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        std::unique_ptr<Main> w = s.Open(ports);
        QCOMPARE(int(ports.size()), kSamplePorts);
        w->m_DieRemapCheckBox[1][0]->setChecked(false);
        w->dieMapPage->DieRemap_Save_BtnClick();
        QCOMPARE(int(AP_INIState.LunNumCount), 7);
        QVERIFY(Station::Execute(*w));
        QCOMPARE(w->run().lastResults().size(), ports.size());
        QVERIFY2(FailedPorts(*w).isEmpty(), qPrintable(FailedPorts(*w).join('\n')));
        drivesim::Station& station = s.sim->station();
        int drives = 0;
        for (int p = 0; p < station.PortCount(); ++p) {
            const std::shared_ptr<drivesim::SimDrive> drive = station.Port(p).Drive();
            if (!drive) continue;
            ++drives;
            QCOMPARE(drivesim::Nand(*drive).DieAccessCount(1, 0), 0u);
            QVERIFY(drivesim::Nand(*drive).DieAccessCount(1, 1) > 0);
        }
        QCOMPARE(drives, kSamplePorts);
    }

    // Two runs in one session: the first fails a port in its download (an error file follows);
    // in the second every port reaches the end serial number (state 6). The ports carry no error
    // code of the first run, no second error file is written, and each row says "SN Fail!".
    void aPortEnteringTheSecondRunInState6CarriesNothingOfTheFirst() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        std::unique_ptr<Main> w = s.Open(ports);
        QVERIFY(!ports.empty());
        const u8 failing = ports[0];
        w->run().portBody = [failing](PortSteps& st) {
            st.RunItem(kItemDownload, [&st, failing](std::span<u8> reply) {
                reply[0] = 0xD1;  // an early-table compare
                return st.Port() != failing;
            });
        };
        QVERIFY(Station::Execute(*w));
        const fs::path log = s.station.folder() / "log";
        QCOMPARE(PortRecordSnapshot(failing).nErrorCode, int(kItemDownload));
        QCOMPARE(CountFiles(log, "Error_"), 1);

        s.station.clock.Advance(65000);
        // The next serial number handed out is the end one: every port of the next run reaches it.
        std::snprintf(AP_INIState.EndSerialNum, sizeof AP_INIState.EndSerialNum, "%s", AP_INIState.SerialNum);
        AP_INIState.EnEndSN = 1;
        w->UpdateStruct2UI();  // Execute copies the pages into the records
        w->run().portBody = PassingWork;
        QVERIFY(Station::Execute(*w));
        QCOMPARE(CountFiles(log, "Error_"), 1);
        for (u8 port : ports) {
            const _PortDevInfo r = PortRecordSnapshot(port);
            QCOMPARE(r.nExecuteStatus, kExecSnOutOfRange);
            QCOMPARE(r.nErrorCode, 0);
            QCOMPARE(r.nLogErrorCode, 0);
            const QString label = w->tbl_PortCtrl.port[port].StyleLabel1->text();
            QVERIFY2(label.contains("SN Fail!"), qPrintable(label));
            // No number reached the drive: the row shows none, neither this run's nor the first's.
            QCOMPARE(w->tbl_PortCtrl.port[port].PortLEdit->text(), QString());
            QCOMPARE(w->tbl_PortCtrl.port[port].PortLEditWWN->text(), QString());
            QCOMPARE(r.sSN[0], '\0');
        }
        const std::vector<QStringList> lines = ExecutionLogLines(log, "MPT_");
        QCOMPARE(lines.size(), 2 * ports.size());
        const int code = LogColumn(log, "Error Code");
        for (size_t i = ports.size(); i < lines.size(); ++i) QCOMPARE(lines[i][code], QString());
    }

    // MDI end to end on the simulated station: a whole MPT run downloads every drive, then an MDI
    // run gives each a new identity and reads it back from the drive's parameter page, on the
    // bridges that pass vendor commands as SATA commands and on those that take SCSI commands.
    void mdiAfterAnMptRunPassesBehindEveryBridge() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        std::unique_ptr<Main> w = s.Open(ports);
        QCOMPARE(int(ports.size()), kSamplePorts);
        QVERIFY(Station::Execute(*w));
        for (const MainRun::PortResult& r : w->run().lastResults()) QCOMPARE(r.state, kExecPass);

        _AP_INIState& st = AP_INIState;
        st.ToolMode = kToolMdi;
        for (int item : {38, 39, 40}) st.TestItemEnable[item] = 1;
        st.EnModifySN = st.EnModifyWWN = 1;
        st.delaySec = 0;
        QVERIFY(Station::Execute(*w));
        QCOMPARE(w->run().lastResults().size(), ports.size());
        QVERIFY2(FailedPorts(*w).isEmpty(), qPrintable(FailedPorts(*w).join('\n')));
    }
};

QTEST_MAIN(HeadlessSessionTest)
#include "headless_session_qtest.moc"
