// The RDT detail window on the sorting station: opened by a port's "SR" button after its read,
// its pages filled from the drive on a worker, the die map's cells named and coloured, a cell's
// sorting log and its return, the Flash ID page, closing and opening again.
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>

#include "Fenmora/AnalysisPage.h"
#include "Fenmora/PatternForm.h"
#include "Fenmora/RdtDetailForm.h"
#include "Fenmora/RdtDieCell.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "RdtDetailFixture.h"
#include "windows/SortWindow.h"

using sortstation::kWaitMs;
using sortstation::SortWindow;

namespace {

// Opens the window for a port by its "SR" button after a scan (which sets up the die map from the
// settings) and waits until it shows the drive.
bool OpenFor(SortWindow& s, int port) {
    if (!s.Scan()) return false;
    TRDTDetailForm& form = s.w.rdtDetail();
    form.model().readers.showRDTResult = testsupport::JudgeOwnDieRecords;
    QSignalSpy shown(&form, &TRDTDetailForm::showEnded);
    QTest::mouseClick(s.w.tbl_PortCtrl.port[static_cast<size_t>(port)].StyletSortResultBtn, Qt::LeftButton);
    return shown.wait(kWaitMs);
}

// Opens the window for a port with the program's own readers, the sorting-firmware one (the
// station's drives were sorted that way).
bool OpenWithDriveReaders(SortWindow& s, int port) {
    TRDTDetailForm& form = s.w.rdtDetail();
    form.model().readers = forms::DriveReaders();
    AP_RDT_Param.ResultFilter = 1;
    QSignalSpy shown(&form, &TRDTDetailForm::showEnded);
    QTest::mouseClick(s.w.tbl_PortCtrl.port[static_cast<size_t>(port)].StyletSortResultBtn, Qt::LeftButton);
    return shown.wait(kWaitMs);
}

QString Text(QWidget* root, const char* name) {
    auto* e = root->findChild<QLineEdit*>(name);
    return e ? e->text() : QString("<none>");
}

}  // namespace

class RdtDetailTest : public QObject {
    Q_OBJECT
private slots:
    void OpensOnAFailedDriveWithItsDieMap() {
        SortWindow s;
        QVERIFY(s.sim);
        QVERIFY(OpenFor(s, 8));
        TRDTDetailForm& form = s.w.rdtDetail();
        QVERIFY(form.isVisible());
        QVERIFY(form.isModal());
        QCOMPARE(form.windowTitle(), QString("D.T.00.010f Sorting Result (Port: 9)"));
        QCOMPARE(Text(&form, "SN_View"), QString(" FNMSORT9"));
        QCOMPARE(Text(&form, "ResultFilter_LE"), QString("By RDT"));
        QCOMPARE(form.RDTResultPCtrl->currentIndex(), 0);
        QVERIFY(!form.RDTResultPCtrl->isTabVisible(5));
        // Die 0 failed its test: red; die 7 lost its block: silver; the others passed.
        QVERIFY(form.Cell(0, 0));
        QCOMPARE(form.Cell(0, 0)->LampColour(), QColor(255, 0, 0));
        QCOMPARE(form.Cell(1, 0)->LampColour(), QColor(0, 128, 0));
        QCOMPARE(form.Cell(3, 1)->LampColour(), QColor(192, 192, 192));
        QCOMPARE(form.Cell(3, 1)->LabelText(forms::kTbb), QString("TBB:NA."));
        QVERIFY(form.findChild<QWidget*>("SR_Sample_FBB_C2B1"));
        QVERIFY(form.findChild<QWidget*>("SR_Die_Panel_C1B0"));
        auto* allBad = form.findChild<QTreeWidget*>("ALLBB_View");
        QVERIFY(allBad);
        QCOMPARE(allBad->topLevelItemCount(), 2 * 7);
        QCOMPARE(allBad->topLevelItem(0)->foreground(5).color(), QColor(Qt::red));
        // The result folder beside the program.
        QVERIFY(std::filesystem::is_directory(s.station.folder() / "Sorting_Log"));
        form.reject();
        QVERIFY(!form.isVisible());
    }

    // The drive's verdict in the window never reads better than its row after the scan; the first
    // die's cell names its error.
    void TotalStatusAndRdtBadShowTheDrivesWorstDie() {
        // The sorting station, with port 1's first die left unfinished (result bit 7), port 5's
        // first die's block never signed, and port 7's dies at their drive's own bad-block limit.
        std::string station = sortstation::WithDieWord(1, 0, " result=128");
        station = sortstation::WithDieWord(station, 4, 0, " nomark");
        station = sortstation::WithRunWord(station, 6, " maxbbdie=2");
        QVERIFY(station.find(" nomark") != std::string::npos &&
                station.find(" maxbbdie=2") != std::string::npos);
        SortWindow s(8, {}, station);
        QVERIFY(s.sim);
        QVERIFY(s.Scan());
        const QColor green(0, 128, 0), red(255, 0, 0), yellow(255, 255, 0), silver(192, 192, 192);
        struct Case {
            const char* drive;
            int port;
            const char* row;  // the scan's caption
            QColor total;
            QColor firstDie;
            const char* label;  // the first die's message label
        };
        const Case cases[] = {
            {"every die passed", 0, "P(1)-Pass", green, green, "Err: NA."},
            {"a die did not finish", 1, "P(2)-Fail", red, yellow, "Err:P35"},
            {"a die's block never signed", 4, "P(5)-Fail", red, red, "Err:Mark"},
            {"a die lost its result block", 5, "P(6)-R-Lost", silver, green, "Err: NA."},
            {"every die at the drive's own limit", 6, "P(7)-Fail", red, red, "Err:P05"},
            {"a die failed (and one was lost)", 8, "P(9)-Fail", red, red, "Err:P07"},
            {"a die's pages unreadable", 11, "P(12)-Fail", red, red, "Err:Read"},
        };
        TRDTDetailForm& form = s.w.rdtDetail();
        for (const Case& c : cases) {
            QCOMPARE(s.w.tbl_PortCtrl.port[static_cast<size_t>(c.port)].PortPanel->caption(), QString(c.row));
            s.station.prompt.clear();
            QVERIFY2(OpenWithDriveReaders(s, c.port), c.drive);
            for (const char* shape : {"SR_Total_Shape", "RDT_Bad_Shape"}) {
                QVERIFY2(form.Shape(shape), shape);
                QVERIFY2(form.Shape(shape)->Colour() == c.total, c.drive);
            }
            QVERIFY2(form.Cell(0, 0)->LampColour() == c.firstDie, c.drive);
            QCOMPARE(form.Cell(0, 0)->MessageText(), QString(c.label));
            // A block the scan fails the drive for is named, in a note (not an error of the tool).
            const auto shown = s.station.prompt.shown();
            const bool named = std::any_of(shown.begin(), shown.end(), [](const auto& m) {
                return m.text.find("[NoMark] CH0 BK0(0)") != std::string::npos ||
                       m.text.find("[Unread] CH0 BK0(0)") != std::string::npos;
            });
            QCOMPARE(named, c.port == 4 || c.port == 11);
            for (const auto& m : shown) QVERIFY2(m.caption != "Error", m.text.c_str());
            if (c.port == 4 || c.port == 11)
                QCOMPARE(Text(&form, "SsdErrorCode").left(8), QString(c.port == 4 ? "[NoMark]" : "[Unread]"));
            // The total stands with the die map, inside "Total Status".
            QCOMPARE(form.Shape("SR_Total_Shape")->parentWidget()->objectName(), QString("SR_Total_GB"));
            form.reject();
        }
    }

    // A drive the sorting firmware wrote (a result block per die, each holding its own die's record),
    // read "By RDT": every die is read from its own block, with its counts, and no note sends the
    // engineer to the other reader.
    void TheRdtReaderReadsEveryDieOfASortingFirmwareDrive() {
        SortWindow s;
        QVERIFY(s.sim);
        QVERIFY(s.Scan());
        TRDTDetailForm& form = s.w.rdtDetail();
        form.model().readers = forms::DriveReaders();
        AP_RDT_Param.ResultFilter = 0;
        s.station.prompt.clear();
        QSignalSpy shown(&form, &TRDTDetailForm::showEnded);
        QTest::mouseClick(s.w.tbl_PortCtrl.port[0].StyletSortResultBtn, Qt::LeftButton);
        QVERIFY(shown.wait(kWaitMs));
        QCOMPARE(Text(&form, "ResultFilter_LE"), QString("By RDT"));
        for (int ch = 0; ch < 4; ++ch)
            for (int bank = 0; bank < 2; ++bank) {
                QVERIFY(form.Cell(ch, bank));
                QCOMPARE(form.Cell(ch, bank)->LampColour(), QColor(0, 128, 0));
                QCOMPARE(form.Cell(ch, bank)->LabelText(forms::kTbb), QString("TBB:2"));
            }
        for (const auto& m : s.station.prompt.shown())
            QVERIFY2(m.text.find("By RDT found a result") == std::string::npos, m.text.c_str());
        form.reject();
    }

    // With [RDT] EnNandIndex the "SR" button asks for the NAND index texts before the window opens,
    // and the result folder carries them (No.0, No.2, No.1, No.3; "xx" for an empty one).
    void TheNandIndexDialogComesFirstAndNamesTheFolder() {
        SortWindow s;
        QVERIFY(s.sim);
        QVERIFY(s.Scan());
        AP_RDT_Param.EnNandIndex = 1;
        TRDTDetailForm& form = s.w.rdtDetail();
        form.model().readers.showRDTResult = testsupport::JudgeOwnDieRecords;
        PatternForm* pattern = s.w.analysisPage->patternForm;
        QSignalSpy shown(&form, &TRDTDetailForm::showEnded);
        QTest::mouseClick(s.w.tbl_PortCtrl.port[4].StyletSortResultBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(pattern->isVisible(), kWaitMs);
        QVERIFY(!form.isVisible());
        QCOMPARE(pattern->windowTitle(), QString("Please input Nand index "));
        const char* typed[] = {"N0", "", "ab", "Z9"};
        for (int i = 0; i < 4; ++i)
            QTest::keyClicks(pattern->ui.NandIndex_LabEdit[static_cast<size_t>(i)], typed[i]);
        QTest::mouseClick(pattern->ui.OK_Button, Qt::LeftButton);
        QVERIFY(shown.wait(kWaitMs));
        QVERIFY(form.isVisible());
        const std::string folder =
            std::filesystem::path(form.model().state.folders.openFileTime).parent_path().filename();
        QVERIFY2(folder.ends_with("_Port05_FNMSORT5_N0_ab_xx_Z9"), folder.c_str());
        form.reject();
        AP_RDT_Param.EnNandIndex = 0;
    }

    void ACellsLogCoversTheMapUntilReturn() {
        SortWindow s;
        QVERIFY(s.sim);
        QVERIFY(OpenFor(s, 8));
        TRDTDetailForm& form = s.w.rdtDetail();
        const auto& f = form.model().state.folders;
        std::ofstream(std::filesystem::path(f.sortingLogNG) /
                      (form.model().state.driveSN + "_S_BK1(0)CH2.ms1"))
            << "die log\r\n";
        form.RDTResultPCtrl->setCurrentIndex(2);
        QTest::mouseClick(form.Cell(2, 1)->InfoButton(), Qt::LeftButton);
        QVERIFY(form.SR_Detail_Memo->isVisible());
        QCOMPARE(form.SR_Detail_Memo->geometry(), QRect(3, 111, 1147, 400));
        QCOMPARE(form.SR_Detail_Memo->toPlainText(), QString("die log\n"));
        QCOMPARE(form.findChild<QLabel*>("SR_Title_Panel")->text(), QString("  CH:02 / BK:01"));
        QTest::mouseClick(form.SR_Return_Btn, Qt::LeftButton);
        QVERIFY(!form.SR_Detail_Memo->isVisible());
        // A cell without a log says so.
        QTest::mouseDClick(form.Cell(0, 0), Qt::LeftButton);
        QCOMPARE(QString::fromStdString(s.station.prompt.shown().back().text),
                 QString("No sorting log for CH0/BK0/LUN0"));
        form.reject();
    }

    void FlashIdPageListsEveryDie() {
        SortWindow s;
        QVERIFY(s.sim);
        QVERIFY(OpenFor(s, 4));
        TRDTDetailForm& form = s.w.rdtDetail();
        QSignalSpy ids(&form, &TRDTDetailForm::flashIdsEnded);
        form.RDTResultPCtrl->setCurrentIndex(4);
        QVERIFY(ids.wait(kWaitMs));
        auto* list = form.findChild<QTreeWidget*>("FlashID_View");
        QCOMPARE(list->topLevelItemCount(), 8);
        QCOMPARE(list->topLevelItem(5)->text(2), QString("1(0)"));
        QCOMPARE(form.windowTitle(), QString("D.T.00.010f Sorting Result (Port: 5)"));
        QVERIFY(form.RDTResultPCtrl->isTabVisible(0));
        form.reject();
    }

    void ClosingWaitsForTheReadAndOpeningAgainBuildsTheMapOnce() {
        SortWindow s;
        QVERIFY(s.sim);
        TRDTDetailForm& form = s.w.rdtDetail();
        form.model().readers.showRDTResult = testsupport::JudgeOwnDieRecords;
        QSignalSpy shown(&form, &TRDTDetailForm::showEnded);
        form.ShowFor(4);
        form.reject();  // while it reads: the window stays until the read ended
        QVERIFY(form.isVisible() || !shown.isEmpty());
        QVERIFY(shown.wait(kWaitMs) || !shown.isEmpty());
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(OpenFor(s, 4));
        QCOMPARE(form.findChildren<QGroupBox*>("SR_Die_GB_C0B0").size(), 1);
        form.reject();
        QCOMPARE(form.findChildren<QGroupBox*>("SR_Die_GB_C0B0").size(), 0);
    }
};

QTEST_MAIN(RdtDetailTest)
#include "rdt_detail_qtest.moc"
