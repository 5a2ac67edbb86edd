// The sorting-result commands on the main window over sixteen simulated drives after a SORT run:
// "Scan Sort Result  " and each row's verdict, the refusals, the per-port "SR" and per-block
// "Sort" commands, and the sorting status poll of a "SORT-Link" run.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>

#include "Fenmora/AnalysisPage.h"
#include "Fenmora/BinClassForm.h"
#include "Fenmora/Controls.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainSortResult.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/SettingsEditingView.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/SectionSetting.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "drivesim/StationTopology.h"
#include "windows/SortStationSupport.h"
#include "windows/SortWindow.h"
#include "windows/WindowTestSupport.h"

using sortstation::kWaitMs;
using sortstation::SortWindow;

namespace {

// The bin classes on, with one bin level (class 1 up to 50 bad blocks), in the firmware's own
// channel and bank order.
void OneBinLevel() {
    AP_RDT_Param.RDT_Bin = 1;
    AP_INIState.EnBinClassUI = 1;
    AP_RDT_Param.bBinClassBy = 0;
    AP_RDT_Param.Bin1ClassType = 1;
    AP_RDT_Param.Level1_Value = 50;
    for (int k = 0; k < 4; ++k) AP_INIState.FwChannelSet[k] = static_cast<u8>(k);
    for (int k = 0; k < 8; ++k) AP_INIState.FwBankSet[k] = static_cast<u8>(k);
}

// Opens the bin-class viewer of a port with one bin level and gives its lines.
QStringList BinClassesOf(SortWindow& s, int port) {
    BinClassForm* form = s.w.binClassForm;
    OneBinLevel();
    QSignalSpy shown(form, &BinClassForm::shown);
    s.w.tbl_PortCtrl.port[static_cast<size_t>(port)].StyleRECBtn->click();
    if (shown.isEmpty() && !shown.wait(kWaitMs)) return {};
    return form->isVisible() ? form->Memo1->toPlainText().split('\n') : QStringList{};
}

}  // namespace

class SortResultTest : public QObject {
    Q_OBJECT
private slots:
    void ScanShowsEveryPortsVerdict() {
        SortWindow s;
        QVERIFY(s.sim);
        QCOMPARE(int(s.ports.size()), sortstation::kPorts);
        QCOMPARE(s.w.commandBar.Get_EasySR_Btn->text(), QString("Scan Sort Result  "));
        QVERIFY(s.Scan());
        for (u8 p : s.ports) {
            const int want = sortstation::ExpectedVerdict(p);
            QCOMPARE(int(AP_RDT_Param.SortResultState[p]), want);
            const PortRow& row = s.w.tbl_PortCtrl.port[p];
            static const char* const captions[] = {"P(%1)-Pass", "P(%1)-Fail", "P(%1)-R-Lost", "P(%1)-No-R",
                                                   "P(%1)-Warning"};
            QCOMPARE(row.PortPanel->caption(), QString(captions[want]).arg(p + 1));
            const QColor colour = want == 0 ? panels::clLime : want == 4 ? panels::clYellow : panels::clRed;
            QCOMPARE(row.PortPanel->color(), colour);
            QCOMPARE(row.PortCGuage->value(), 100);
            QVERIFY(!row.PortLEdit->isVisible());
            if (want == 3) {
                QVERIFY(row.StyleLabel1->text().isEmpty());
                QVERIFY(row.StyleLabel2->text().isEmpty());
            } else {
                QCOMPARE(row.StyleLabel1->text(), QString("TBB:%1, FBB:3, PF:1, EF:1, ECC:2").arg(8 + p));
                QVERIFY(row.StyleLabel2->text().startsWith("MaxTemp:"));
            }
        }
        // The window is unlocked once, at the end, and the scan can run again.
        QVERIFY(s.w.commandBar.Get_EasySR_Btn->isEnabled());
        QVERIFY(s.w.commandBar.ExecuteButton->isEnabled());
        QVERIFY(!s.w.sortResult().Active());
        QVERIFY(s.Scan());
        QCOMPARE(int(AP_RDT_Param.SortResultState[0]), 0);
    }

    // Entering the engineering mode and checking "Enable Sorting Result Analysis" (reachable only
    // in that mode) repaint every row: each keeps the verdict the scan gave it.
    void RepaintsKeepTheScansVerdicts() {
        SortWindow s;
        QVERIFY(s.sim);
        QVERIFY(s.Scan());
        const auto rows = [&s] {
            QStringList shown;
            for (u8 p : s.ports) {
                const PortRow& r = s.w.tbl_PortCtrl.port[p];
                shown << QString("%1|%2|%3|%4")
                             .arg(r.PortPanel->caption(), r.PortPanel->color().name(),
                                  r.StyleLabel1->text().trimmed(), r.StyleLabel2->text().trimmed());
            }
            return shown;
        };
        const QStringList scanned = rows();
        QVERIFY(scanned[8].startsWith("P(9)-Fail|"));
        QVERIFY(scanned[14].startsWith("P(15)-Warning|"));
        s.station.prompt.QueueInput("2606");
        s.w.settingsEditing->editing().lock.ProdModalPanelDblClick();
        QVERIFY(s.w.settingsEditing->editing().lock.engineering());
        QCOMPARE(rows(), scanned);
        s.w.analysisPage->ui.En_AnalysisSort_CB->click();
        QVERIFY(s.w.portPanels->analysisSortChecked);
        QCOMPARE(rows(), scanned);
        for (u8 p : s.ports) QVERIFY(!s.w.tbl_PortCtrl.port[p].PortLEdit->isVisible());
        // The next scan gives the rows its own verdicts.
        QVERIFY(s.Scan());
        QCOMPARE(rows(), scanned);
    }

    void ScanLocksTheWindowWhileItReads() {
        SortWindow s;
        QVERIFY(s.sim);
        QSignalSpy ended(&s.w.sortResult(), &MainSortResult::scanEnded);
        QTest::mouseClick(s.w.commandBar.Get_EasySR_Btn, Qt::LeftButton);
        if (ended.isEmpty()) {
            QVERIFY(!s.w.commandBar.ExecuteButton->isEnabled());
            QVERIFY(!s.w.commandBar.Get_EasySR_Btn->isEnabled());
            QVERIFY(s.w.commandBar.StopSpeedButton->isEnabled());
            // A run cannot start on ports being read.
            s.w.run().ExecuteButtonClick();
            QVERIFY(ended.wait(kWaitMs));
        }
        QVERIFY(s.w.commandBar.ExecuteButton->isEnabled());
    }

    void ClosingWhileTheScanReads() {
        auto s = std::make_unique<SortWindow>();
        QVERIFY(s->sim);
        QTest::mouseClick(s->w.commandBar.Get_EasySR_Btn, Qt::LeftButton);
        // The window goes while its workers may still read: they are stopped and waited for.
        s.reset();
    }

    void RefusedWhenTheDriveCountDiffers() {
        SortWindow s;
        QVERIFY(s.sim);
        AP_INIState.ConnectDevNum = 4;
        const QString before = s.w.tbl_PortCtrl.port[0].PortPanel->caption();
        QTest::mouseClick(s.w.commandBar.Get_EasySR_Btn, Qt::LeftButton);
        QVERIFY(!s.w.sortResult().Active());
        QVERIFY(!s.station.prompt.shown().empty());
        QCOMPARE(QString::fromStdString(s.station.prompt.shown().back().text),
                 QString("Please Make sure the Connection devices Number!!"));
        QCOMPARE(s.w.tbl_PortCtrl.port[0].PortPanel->caption(), before);
        QVERIFY(s.w.commandBar.Get_EasySR_Btn->isEnabled());
    }

    void PortCommandOpensTheDetailSeam() {
        SortWindow s;
        QVERIFY(s.sim);
        std::vector<std::pair<int, int>> opened;
        s.w.sortResult().openDetailWindow = [&](u8 port, u8 verdict) { opened.emplace_back(port, verdict); };
        QSignalSpy read(&s.w.sortResult(), &MainSortResult::portReadEnded);
        // A drive without results: the message, and no window.
        QTest::mouseClick(s.w.tbl_PortCtrl.port[2].StyletSortResultBtn, Qt::LeftButton);
        QVERIFY(read.wait(kWaitMs));
        QVERIFY(opened.empty());
        QCOMPARE(QString::fromStdString(s.station.prompt.shown().back().text),
                 QString("Get Sort Result fail or no result !"));
        // A drive with results: the detail window's seam, with its verdict.
        QTest::mouseClick(s.w.tbl_PortCtrl.port[8].StyletSortResultBtn, Qt::LeftButton);
        QVERIFY(read.wait(kWaitMs));
        QCOMPARE(opened, (std::vector<std::pair<int, int>>{{8, 1}}));
        // The "Sort" button of a block reads the port the block shows.
        AP_INIState.BlockDevice2PortNum[0] = 4;
        s.w.tbl_PortCtrl.block[0].BlockSortBtn->click();
        QVERIFY(read.wait(kWaitMs));
        QCOMPARE(opened.back(), (std::pair<int, int>{4, 0}));
        QVERIFY(s.w.commandBar.ExecuteButton->isEnabled());
    }

    // "Bin" on a row: nothing while either switch is off; with both on, the window for that port
    // with the worst bin class of each CE of the drive's sorting results.
    void BinButtonShowsTheBinClasses() {
        SortWindow s;
        QVERIFY(s.sim);
        BinClassForm* form = s.w.binClassForm;
        QVERIFY(form);
        AP_RDT_Param.RDT_Bin = 0;
        AP_INIState.EnBinClassUI = 1;
        s.w.tbl_PortCtrl.port[8].StyleRECBtn->click();
        QVERIFY(!form->Busy() && !form->isVisible());
        const QStringList lines = BinClassesOf(s, 8);
        QCOMPARE(form->windowTitle(), QString("Bin Class (Port: 9)"));
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines[0], QString("######### - RDT Mode Port(9)"));
        QCOMPARE(lines[1], QString("######## -\tCH0\tCH1\tCH2\tCH3\t-"));  // the flash's four channels
        QCOMPARE(lines[2],
                 QString("##### CE0  -\tFail\tBin(1)\tBin(1)\tBin(1)\t-"));  // its die failed its test
        QCOMPARE(lines[3],
                 QString("##### CE1  -\tBin(1)\tBin(1)\tBin(1)\tFail\t-"));  // its die lost its block
        QCOMPARE(lines[4], QString("##### CE2  -\tNA\tNA\tNA\tNA\t-"));
        form->close();
    }

    // A failed die on the flash's last channel shows as "Fail" in its column.
    void BinViewerShowsAFailedDieOnChannelThree() {
        SortWindow s(8, {}, sortstation::WithDieWord(1, 3, " result=1"));
        QVERIFY(s.sim);
        const QStringList lines = BinClassesOf(s, 1);
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines[2], QString("##### CE0  -\tBin(1)\tBin(1)\tBin(1)\tFail\t-"));
        QCOMPARE(lines[3], QString("##### CE1  -\tBin(1)\tBin(1)\tBin(1)\tBin(1)\t-"));
        s.w.binClassForm->close();
    }

    // After a device scan, the idle rows of drives in their sorting firmware show each socket's worst
    // bin class (SORT mode, [RDT] RDT_Bin and [RDSetting] EnBinClassUI), the dies judged as the scan
    // judges them: a failed die, dies at the drive's own bad-block limit, a die never signed or a
    // drive without results reads "Fail", never a bin.
    void IdleRowsShowTheirBinLine() {
        const std::string text = sortstation::WithDieWord(
            sortstation::WithRunWord(sortstation::Description(), 4, " maxbbdie=2"), 6, 1, " nomark");
        SortWindow s(8, {}, text);
        QVERIFY(s.sim);
        AP_INIState.ToolMode = kToolSort;
        OneBinLevel();
        QSignalSpy applied(&s.w.scan(), &MainScan::scanApplied);
        s.w.scan().RefreshButtonClick();
        QVERIFY(applied.wait(kWaitMs));
        const auto line = [&s](int port) {
            return s.w.tbl_PortCtrl.port[static_cast<size_t>(port)].StyleLabel2->text();
        };
        QCOMPARE(line(0), QString(" Socket1's [Bin1] , Socket2's [Bin1] "));
        QCOMPARE(line(2), QString(" Socket1's Fail, Socket2's Fail"));     // no result block at all
        QCOMPARE(line(4), QString(" Socket1's Fail, Socket2's Fail"));     // every die at its limit
        QCOMPARE(line(6), QString(" Socket1's [Bin1] , Socket2's Fail"));  // channel 1's die unsigned
        QCOMPARE(line(8), QString(" Socket1's Fail, Socket2's [Bin1] "));  // channel 0's die failed
        // The scan fails the same drives.
        QVERIFY(s.Scan());
        for (int p : {2, 4, 6, 8})
            QVERIFY2(AP_RDT_Param.SortResultState[p] != 0, qPrintable(QString::number(p)));
        QCOMPARE(int(AP_RDT_Param.SortResultState[0]), 0);
    }

    // A device scan asked for while the sort-result scan reads waits for its end (the probe's reads
    // and the scan's never meet on a drive), then follows; a port's "SR" read waits for a device scan.
    void ADeviceScanWaitsForTheSortResultScan() {
        SortWindow s;
        QVERIFY(s.sim);
        QSignalSpy ended(&s.w.sortResult(), &MainSortResult::scanEnded);
        QSignalSpy applied(&s.w.scan(), &MainScan::scanApplied);
        QTest::mouseClick(s.w.commandBar.Get_EasySR_Btn, Qt::LeftButton);
        QVERIFY(s.w.sortResult().Active());
        s.w.scan().EnumUSBDevice();
        QVERIFY(s.w.scan().ScanPending());
        QVERIFY(!s.w.scan().ScanRunning());
        QVERIFY(ended.wait(kWaitMs));
        QVERIFY(applied.count() > 0 || applied.wait(kWaitMs));
        QVERIFY(!s.w.scan().ScanPending());
        QCOMPARE(s.w.tbl_PortCtrl.port[8].PortPanel->caption(), QString("P(9)-Fail"));

        QSignalSpy read(&s.w.sortResult(), &MainSortResult::portReadEnded);
        s.w.scan().EnumUSBDevice();
        if (s.w.scan().ScanRunning()) {
            s.w.sortResult().StyletSortResultBtnClick(8);
            QVERIFY(!s.w.sortResult().Active());
        }
        QVERIFY(applied.wait(kWaitMs));
    }

    static void InSortMode(TestStation& st) { st.SetSetting("Setting", "ToolMode", "1"); }

    // A START whose every port ends as `pass` says; true once the run has ended.
    static bool RunAll(SortWindow& s, bool pass) {
        s.w.run().portBody = [pass](PortSteps& steps) {
            steps.RunItem(kItemModuleTest, [pass](std::span<u8>) { return pass; });
        };
        QSignalSpy ended(&s.w.run(), &MainRun::runEnded);
        QTest::mouseClick(s.w.commandBar.ExecuteButton, Qt::LeftButton);
        return !ended.isEmpty() || ended.wait(kWaitMs);
    }

    // A SORT run that failed on every port before the sorting program ran leaves the drives only the
    // blocks of an earlier sorting run: the scan after it finds no result of the run on any of them
    // (not even the failure of a block whose pages cannot be read), also after a Refresh that finds
    // the same drives. A scan before any run reads them as they are.
    void ScanAfterAFailedSortRunTakesNoEarlierBlocks() {
        SortWindow s(8, InSortMode);
        QVERIFY(s.sim);
        QCOMPARE(AP_INIState.ToolMode, u8{kToolSort});
        QVERIFY(s.Scan());
        QCOMPARE(int(AP_RDT_Param.SortResultState[0]), sortstation::ExpectedVerdict(0));
        QVERIFY(RunAll(s, false));
        QCOMPARE(tbl_PortDevInfo[s.ports[0]].nExecuteStatus, kExecFail);
        // A Refresh that finds the same drives changes nothing of it.
        QSignalSpy applied(&s.w.scan(), &MainScan::scanApplied);
        s.w.scan().RefreshButtonClick();
        QVERIFY(applied.wait(kWaitMs));
        QVERIFY(s.Scan());
        for (u8 p : s.ports) {
            QCOMPARE(int(AP_RDT_Param.SortResultState[p]), int(kSortVerdictNoResult));
            QCOMPARE(s.w.tbl_PortCtrl.port[p].PortPanel->caption(), QString("P(%1)-No-R").arg(p + 1));
        }
    }

    // The sample station as docs/simulated-station.md describes it: a SORT run of it as shipped
    // ("Check RDT FW" off) never starts the sorting program, and "Scan Sort Result  " after it shows
    // every drive without a result; with "Check RDT FW" on the run starts it, and the scan shows every
    // drive passed, behind each of its bridges.
    void TheSampleStationsSortRunThenScanSortResult_data() {
        QTest::addColumn<bool>("checkRdtFw");
        QTest::newRow("as shipped") << false;
        QTest::newRow("Check RDT FW on") << true;
    }
    void TheSampleStationsSortRunThenScanSortResult() {
        QFETCH(bool, checkRdtFw);
        std::ifstream sample(std::filesystem::path(FENMORA_STATION_DIR) / "SimStation.txt");
        std::stringstream text;
        text << sample.rdbuf();
        SortWindow s(
            8,
            [checkRdtFw](TestStation& st) {
                InSortMode(st);
                st.SetSetting("RDT", "Advance_TH", "0");  // the sample's own
                if (checkRdtFw) st.SetSetting("TestItems", "EnCheckRDTFW", "1");
            },
            text.str());
        QVERIFY(s.sim);
        QCOMPARE(int(s.ports.size()), 5);
        QSignalSpy ended(&s.w.run(), &MainRun::runEnded);
        QTest::mouseClick(s.w.commandBar.ExecuteButton, Qt::LeftButton);
        QVERIFY(!ended.isEmpty() || ended.wait(kWaitMs));
        for (u8 p : s.ports)
            QVERIFY2(tbl_PortDevInfo[p].nExecuteStatus == kExecPass,
                     qPrintable(QString("port %1").arg(p + 1)));
        QVERIFY(s.Scan());
        for (u8 p : s.ports)
            QCOMPARE(s.w.tbl_PortCtrl.port[p].PortPanel->caption(),
                     QString(checkRdtFw ? "P(%1)-Pass" : "P(%1)-No-R").arg(p + 1));
    }

    // A passed row keeps its run's verdict as the run showed it: the tool mode changed to MPT, or to
    // SORT-Link, and the rows repainted, every row still reads a plain lime "Pass" and stays passed.
    void PassedRowsKeepTheirRunsVerdictOverAToolModeChange() {
        SortWindow s(8, InSortMode);
        QVERIFY(s.sim);
        AP_RDT_Param.RunSortingMode = 0;
        QVERIFY(RunAll(s, true));
        const auto rowsPassed = [&s] {
            for (u8 p : s.ports) {
                const PortRow& row = s.w.tbl_PortCtrl.port[p];
                if (row.PortPanel->color() != panels::clLime || row.StyleLabel1->text().trimmed() != "Pass" ||
                    tbl_PortDevInfo[p].nExecuteStatus != kExecPass)
                    return false;
            }
            return true;
        };
        QVERIFY(rowsPassed());
        AP_INIState.ToolMode = kToolMpt;
        s.w.UpdateDrawPanel();
        QVERIFY(rowsPassed());
        AP_INIState.ToolMode = kToolSort;
        AP_RDT_Param.RunSortingMode = 1;
        AP_INIState.TestItemEnable[kItemSortLink] = 1;
        s.w.UpdateDrawPanel();
        QVERIFY(rowsPassed());
        AP_RDT_Param.RunSortingMode = 0;
        AP_INIState.TestItemEnable[kItemSortLink] = 0;
    }

    static void SeenSorting() {
        for (int p = 0; p < sortstation::kPorts; ++p) {
            tbl_PortDevInfo[p].nExecuteStatus = kExecPass;
            tbl_PortDevInfo[p].nSortLinkState = kExecSortRunning;
        }
    }

    void PollAfterSortLinkRun() {
        SortWindow s(1);  // every drive still sorting
        QVERIFY(s.sim);
        AP_INIState.EnOutputAutoSORTResult = 1;
        AP_RDT_Param.AutoSorting = 1;
        // As a run's sorting-link step leaves them: each drive seen running its sorting program.
        SeenSorting();
        QSignalSpy polled(&s.w.sortResult(), &MainSortResult::pollEnded);
        s.w.sortResult().SortStatusTimerTimer();
        QVERIFY(polled.wait(kWaitMs));
        QVERIFY(s.w.commandBar.SortStatusTimer->isActive());
        QCOMPARE(tbl_PortDevInfo[0].nExecuteStatus, 3);
        QCOMPARE(tbl_PortDevInfo[0].nSortLinkState, 3);
        QVERIFY(!std::filesystem::exists(s.station.folder() / "sort_result.ini"));
        QVERIFY(s.w.commandBar.ExecuteButton->isEnabled());
        s.w.commandBar.SortStatusTimer->stop();
        AP_INIState.EnOutputAutoSORTResult = 0;
        AP_RDT_Param.AutoSorting = 0;
    }

    void PollWritesTheResultFileWhenAllFinished() {
        SortWindow s(8);
        QVERIFY(s.sim);
        AP_INIState.EnOutputAutoSORTResult = 1;
        AP_RDT_Param.AutoSorting = 1;
        // As a run's sorting-link step leaves them: each drive seen running its sorting program.
        SeenSorting();
        QSignalSpy polled(&s.w.sortResult(), &MainSortResult::pollEnded);
        s.w.sortResult().SortStatusTimerTimer();
        // A second tick while the poll works does not start another.
        s.w.sortResult().SortStatusTimerTimer();
        QVERIFY(polled.wait(kWaitMs));
        QTest::qWait(200);
        QCOMPARE(polled.count(), 1);
        QVERIFY(!s.w.commandBar.SortStatusTimer->isActive());
        const std::string text = s.station.ReadFile(s.station.folder() / "sort_result.ini");
        QVERIFY(text.rfind("[Result]\r\n", 0) == 0);
        QCOMPARE(int(s.w.sortResult().resultText().size()), 1 + sortstation::kPorts);
        QCOMPARE(tbl_PortDevInfo[0].nExecuteStatus, 4);
        QCOMPARE(tbl_PortDevInfo[0].nSortStatus, 8);
        AP_INIState.EnOutputAutoSORTResult = 0;
        AP_RDT_Param.AutoSorting = 0;
    }
};

QTEST_MAIN(SortResultTest)
#include "sort_result_qtest.moc"
