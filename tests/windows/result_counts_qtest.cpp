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

    // Drives behind every bridge family, ZB10 (the USB command path) among them, are read by the
    // scan and "SR" alike: the rows' verdicts, and in the detail window, by either reader, each
    // die's lamp, count and reason; here a die of the ZB10 drive that did not finish.
    void EveryBridgeFamilyIsReadTheSameWay() {
        constexpr int kZb10Port = 3, kDie = 1;  // die 1: channel 1, bank 0
        std::string station =
            sortstation::WithDieWord(sortstation::Description(), kZb10Port, kDie, " result=128");
        const std::pair<int, const char*> bridges[] = {
            {0, "ZB01"}, {1, "ZB14"}, {kZb10Port, "ZB10"}, {4, "ZB13"}};
        for (const auto& [port, token] : bridges) {
            const std::string from =
                "port usb token=ZB01\ndrive serial=FNMSORT" + std::to_string(port + 1) + " ";
            const size_t at = station.find(from);
            QVERIFY(at != std::string::npos);
            station.replace(at, from.size(),
                            "port usb token=" + std::string(token) + "\ndrive serial=FNMSORT" +
                                std::to_string(port + 1) + " ");
        }
        SortWindow s(8, {}, station);
        QVERIFY(s.sim);
        QVERIFY(s.Scan());
        for (const auto& [port, token] : bridges)
            QCOMPARE(s.w.tbl_PortCtrl.port[port].PortPanel->caption(),
                     QString(port == kZb10Port ? "P(%1)-Fail" : "P(%1)-Pass").arg(port + 1));

        TRDTDetailForm& form = s.w.rdtDetail();
        form.model().readers = forms::DriveReaders();
        for (const auto& [port, token] : bridges)
            for (const int filter : {1, 0}) {
                AP_RDT_Param.ResultFilter = static_cast<u8>(filter);
                const QByteArray where =
                    QString("%1 %2").arg(token, filter ? "By Sorting" : "By RDT").toUtf8();
                QSignalSpy shown(&form, &TRDTDetailForm::showEnded);
                QTest::mouseClick(s.w.tbl_PortCtrl.port[port].StyletSortResultBtn, Qt::LeftButton);
                QVERIFY2(shown.wait(kWaitMs), where.constData());
                for (int die = 0; die < 8; ++die) {
                    const int ch = die % 4, bank = die / 4;
                    const bool odd = port == kZb10Port && die == kDie;
                    QVERIFY2(form.Cell(ch, bank), where.constData());
                    QVERIFY2(
                        form.Cell(ch, bank)->LampColour() == (odd ? QColor(255, 255, 0) : QColor(0, 128, 0)),
                        where.constData());
                    QVERIFY2(form.Cell(ch, bank)->LabelText(forms::kTbb) == QString("TBB:2"),
                             where.constData());
                    if (odd)
                        QVERIFY2(form.Cell(ch, bank)->MessageText() == QString("Err:P35"), where.constData());
                }
                form.reject();
            }
        AP_RDT_Param.ResultFilter = 0;
    }
};

QTEST_MAIN(ResultCountsTest)
#include "result_counts_qtest.moc"
