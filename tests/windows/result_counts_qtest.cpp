// One count behind every die's verdict, on the sorting station through the window: a drive whose
// sorting program wrote its dies' records for one plane ("nand ... planes=1" in the station file)
// while a die's bad-block table holds three bad blocks on plane 1 fails its row, and the detail
// window shows that die failed and names the disagreement in its cell, "Error Code" and a note.
#include <QLineEdit>
#include <QtTest>
#include <algorithm>

#include "Fenmora/RdtDetailForm.h"
#include "Fenmora/RdtDieCell.h"
#include "KQLib/forms/RdtDetailModel.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "windows/SortWindow.h"

using sortstation::kWaitMs;
using sortstation::SortWindow;

namespace {

QString Text(QWidget* root, const char* name) {
    auto* e = root->findChild<QLineEdit*>(name);
    return e ? e->text() : QString("<none>");
}

}  // namespace

class ResultCountsTest : public QObject {
    Q_OBJECT
private slots:
    void ARecordAndTableThatDisagreeFailTheRowAndAreNamed() {
        constexpr int kPort = 3, kDie = 1;  // die 1: channel 1, bank 0
        const std::string station = sortstation::WithDisagreeingDie(sortstation::Description(), kPort, kDie);
        QVERIFY(station.find("planes=1\nport usb token=ZB01\ndrive serial=FNMSORT4 ") != std::string::npos);
        QVERIFY(station.find("bad=102:2,103:2,104:2") != std::string::npos);
        SortWindow s(8, {}, station);
        QVERIFY(s.sim);
        QVERIFY(s.Scan());
        QCOMPARE(s.w.tbl_PortCtrl.port[kPort].PortPanel->caption(), QString("P(4)-Fail"));
        QCOMPARE(s.w.tbl_PortCtrl.port[kPort + 1].PortPanel->caption(), QString("P(5)-Pass"));

        // Both readers of the detail window: the sorting firmware's, and the RDT program's (which
        // takes the die's own block as the scan does).
        const QString named = "[BBDiff] CH1 BK0(0): record 0, table 3 bad blocks";
        TRDTDetailForm& form = s.w.rdtDetail();
        form.model().readers = forms::DriveReaders();
        for (const int filter : {1, 0}) {
            AP_RDT_Param.ResultFilter = static_cast<u8>(filter);
            s.station.prompt.clear();
            QSignalSpy shown(&form, &TRDTDetailForm::showEnded);
            QTest::mouseClick(s.w.tbl_PortCtrl.port[kPort].StyletSortResultBtn, Qt::LeftButton);
            QVERIFY(shown.wait(kWaitMs));
            const char* reader = filter ? "By Sorting" : "By RDT";
            QVERIFY2(form.Cell(1, 0)->LampColour() == QColor(255, 0, 0), reader);
            QCOMPARE(form.Cell(1, 0)->MessageText(), QString("Err:BB"));
            QVERIFY2(form.Shape("SR_Total_Shape")->Colour() == QColor(255, 0, 0), reader);
            // Its cell shows the counts its verdict came from, by either reader (the RDT-mode reader
            // takes the die's record from its own block, as the scan does).
            QCOMPARE(form.Cell(1, 0)->LabelText(forms::kTbb), QString("TBB:3"));
            QCOMPARE(Text(&form, "SsdErrorCode"), named);
            QCOMPARE(form.Cell(0, 0)->LampColour(), QColor(0, 128, 0));
            const auto notes = s.station.prompt.shown();
            QVERIFY2(std::any_of(notes.begin(), notes.end(),
                                 [&](const auto& m) {
                                     return m.text.find(named.toStdString()) != std::string::npos;
                                 }),
                     reader);
            form.reject();
        }
        AP_RDT_Param.ResultFilter = 0;
    }
};

QTEST_MAIN(ResultCountsTest)
#include "result_counts_qtest.moc"
