// The port rows at run time: rows painted from port snapshots, the device-sequence controls (Save,
// Reset, the ordering check and the wizard with a simulated scan) and the barcode box.
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Fenmora/BarcodeInputBox.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/settings/MainSettings.h"
#include "windows/WindowTestSupport.h"

namespace {

// Ports fed to the painter instead of the records of a device scan.
struct FakePorts {
    std::array<PortSnapshot, kMaxPorts> ports{};
    FakePorts() {
        for (int p = 0; p < kMaxPorts; ++p) ports[p].port = p;
    }
    PortSnapshot& Connect(int p, i32 state) {
        PortSnapshot& s = ports[p];
        s.record.nPortFound = s.record.nPortChipConnect = 1;
        s.record.nExecuteStatus = state;
        return s;
    }
    void Install(Main& w) {
        w.portPanels->snapshotSource = [this](u8 port, int row) {
            PortSnapshot s = ports[port];
            s.row = row;
            return s;
        };
    }
};

bool Shown(const TestStation& station, const std::string& text) {
    for (const auto& s : station.prompt.shown())
        if (s.text == text) return true;
    return false;
}

// The records a device scan would leave: which ports have a drive.
void PlugRecords(std::initializer_list<int> ports) {
    std::memset(tbl_PortDevInfo, 0, sizeof tbl_PortDevInfo);
    for (int p : ports) tbl_PortDevInfo[p].nPortFound = tbl_PortDevInfo[p].nPortChipConnect = 1;
}

}  // namespace

class PortPanelsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        std::memset(tbl_PortDevInfo, 0, sizeof tbl_PortDevInfo);
        PortBarcodes() = {};
    }
    void cleanup() {
        std::memset(tbl_PortDevInfo, 0, sizeof tbl_PortDevInfo);
        g_bFormReady = 0;
    }

    void rowsArePaintedFromSnapshots() {
        TestStation station;
        Main w;
        AP_INIState.EnWWN = 1;
        FakePorts fake;
        std::strcpy(fake.Connect(2, kExecPass).record.sSN, "PASSED");
        fake.Connect(5, kExecFail).record.nLogErrorCode = 12;
        fake.Connect(9, kExecIdle).idle.capacityMB = 1000;
        fake.Connect(11, STATUS_RUNNING);
        fake.ports[20].record.nPortFound = 1;  // found, no answer to the enable
        fake.ports[20].record.ChipFamilyCode = 1;
        fake.Install(w);
        w.UpdateDrawPanel();
        const auto& rows = w.tbl_PortCtrl.port;
        QCOMPARE(rows[2].PortPanel->color(), panels::clLime);
        QCOMPARE(rows[2].PortPanel->caption(), QString(" P(3)"));
        QCOMPARE(rows[2].PortLEdit->text(), QString("PASSED"));
        QCOMPARE(rows[2].PortPanel->y(), 0);
        QCOMPARE(rows[5].PortPanel->color(), panels::clRed);
        QCOMPARE(rows[5].StyleLabel1->text(), QString(" (E00) R/W Test Fail"));
        QCOMPARE(rows[5].PortPanel->y(), rows[5].PortPanel->height());
        QCOMPARE(rows[9].StyleLabel1->text(), QString(" (FW)  1000 MB"));
        QCOMPARE(rows[11].PortPanel->y(), 3 * rows[11].PortPanel->height());
        QVERIFY(rows[11].PortPanel->isVisibleTo(w.ui.rowArea));
        // A found drive without vendor commands keeps its row, below the connected ones, with why.
        QVERIFY(rows[20].PortPanel->isVisibleTo(w.ui.rowArea));
        QCOMPARE(rows[20].PortPanel->caption(), QString(" P(21)"));
        QCOMPARE(rows[20].StyleLabel1->text(), QString(" Not ZV - Not tested"));
        QCOMPARE(rows[20].PortPanel->y(), 4 * rows[20].PortPanel->height());
        QCOMPARE(rows[20].StyleLabel2->text(),
                 QString(" (the drive did not answer the vendor-command enable)"));
        // Both lines show whole in their labels.
        for (const QLabel* label : {rows[20].StyleLabel1, rows[20].StyleLabel2})
            QVERIFY2(
                QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->contentsRect().width(),
                qPrintable(label->text()));
        // The labels show what they are given, never markup.
        QCOMPARE(rows[5].StyleLabel1->textFormat(), Qt::PlainText);
    }

    void blockRowsAndSortingAnalysisSlots() {
        TestStation station;
        Main w;
        AP_INIState.EnPanelStyle = 1;
        AP_INIState.TestItemEnable[9] = 1;
        FakePorts fake;
        fake.Connect(3, kExecIdle).idle.mode = IdleDriveMode::Sorting;
        fake.ports[3].idle.burnedSN = "BURNED01";
        // The port's record still names the drive that was on it before, by a longer serial number.
        std::snprintf(tbl_PortDevInfo[3].sSN, sizeof tbl_PortDevInfo[3].sSN, "%s", "EARLIERDRIVE0000042");
        PortSnapshot& failed = fake.Connect(7, kExecFail);
        failed.record.nLogErrorCode = 12;
        failed.rdt.previous = PreviousFirmware::Sorting;
        failed.rdt.tbb = 5;
        fake.Install(w);
        w.portPanels->analysisSortChecked = true;
        w.UpdateDrawPanel();
        const auto& block = w.tbl_PortCtrl.block;
        QCOMPARE(AP_INIState.BlockDevice2PortNum[0], u8{3});
        QCOMPARE(AP_INIState.BlockDevice2PortNum[1], u8{7});
        QCOMPARE(block[1].BlockPanel->caption(), QString(" P(8)"));
        QCOMPARE(block[1].BlockPanel->color(), panels::clRed);
        QCOMPARE(block[1].BlockBitBtn->property("tag").toInt(), 7);
        QCOMPARE(block[1].BlockLabel[0]->text(), QString(" (E00) R/W Test Fail"));
        QCOMPARE(block[1].BlockLabel[1]->text(), QString("[RDT]TBB:5 FBB:0"));
        QCOMPARE(block[0].BlockLabel[0]->text(), QString(" (SORT)  0 MB"));
        // The drive in sorting firmware takes the first analysis slot with its burned-in SN.
        QCOMPARE(w.sortResultCells[0].box->title(), QString("SORT-[Port:04]"));
        QCOMPARE(w.sortResultCells[0].sn->text(), QString("BURNED01"));
        QCOMPARE(QString(tbl_PortDevInfo[3].sSN), QString("BURNED01"));
        QCOMPARE(w.sortResultCells[1].box->title(), QString("[Port]"));
    }

    void saveResetAndDuplicates() {
        TestStation station;
        Main w;
        g_bFormReady = 1;
        PlugRecords({3, 7, 9});
        PortPanels& pp = *w.portPanels;
        pp.ResetSeq_BtnClick();
        QCOMPARE(w.m_DevicePortNumEdit[0]->text(), QString("4"));
        QCOMPARE(w.m_DevicePortNumEdit[1]->text(), QString("8"));
        QCOMPARE(w.m_DevicePortNumEdit[2]->text(), QString("10"));
        QCOMPARE(w.m_DevicePortNumEdit[3]->text(), QString("0"));
        QCOMPARE(AP_INIState.DevicePortNum[2], u8{10});
        // The settings form holds what the edits show: the copy into the settings that START, Save
        // INI and closing make takes the reset sequence, not the one the form held before.
        QCOMPARE(w.settingsPages->form().model()["Device02PortNum"].text, std::string("8"));
        AP_INIState.DevicePortNum[1] = 99;
        QVERIFY(w.UpdateUI2Struct());
        QCOMPARE(AP_INIState.DevicePortNum[1], u8{8});
        // "5" twice: reported, not stored, not repainted.
        w.m_DevicePortNumEdit[0]->setText("5");
        w.m_DevicePortNumEdit[1]->setText("5");
        w.tbl_PortCtrl.port[3].StyleLabel1->setText("untouched");
        pp.SaveSeq_BtnClick();
        QVERIFY(Shown(station, "Please Check duplicate value!"));
        QCOMPARE(AP_INIState.DevicePortNum[0], u8{4});
        QCOMPARE(AP_INIState.DevicePortNum[1], u8{8});
        QCOMPARE(w.tbl_PortCtrl.port[3].StyleLabel1->text(), QString("untouched"));
        // A number that names no port is refused whole.
        w.m_DevicePortNumEdit[1]->setText("300");
        pp.SaveSeq_BtnClick();
        QCOMPARE(AP_INIState.DevicePortNum[1], u8{8});
        // The port-mapping switch enables the edits and saves.
        QVERIFY(!w.m_DevicePortNumEdit[0]->isEnabled());
        pp.seq.PortMappingButton->click();
        QCOMPARE(AP_INIState.EnAutoAlignmentByPortMapping, u8{1});
        QVERIFY(w.m_DevicePortNumEdit[0]->isEnabled());
        // The "Seq." button shows the group.
        pp.seq.SeqSpeedButton->click();
        QVERIFY(pp.seq.DevicePortNumGroupBox->isVisibleTo(w.ui.pages[0]));
        QCOMPARE(pp.sequencePanelFlag, 1);
    }

    void orderingCheckPlacesRowsBySocket() {
        TestStation station;
        Main w;
        g_bFormReady = 1;
        PlugRecords({2, 8, 11});
        AP_INIState.EnAutoAlignmentByPortMapping = 1;
        std::memset(AP_INIState.DevicePortNum, 0, sizeof AP_INIState.DevicePortNum);
        AP_INIState.DevicePortNum[0] = 9;
        AP_INIState.DevicePortNum[3] = 3;
        station.prompt.QueueAnswer(platform::PromptAnswer::No);
        w.UpdateDrawPanel();
        QVERIFY(Shown(station, "Do you want to click reset Device Seq?"));
        QVERIFY(Shown(station, "Device panel number mismatch connect number !"));
        const auto& rows = w.tbl_PortCtrl.port;
        QCOMPARE(rows[8].PortPanel->y(), 0);
        QCOMPARE(rows[2].PortPanel->y(), 3 * rows[2].PortPanel->height());
        QVERIFY(rows[8].PortPanel->isVisibleTo(w.ui.rowArea));
        // The drive the sequence does not name keeps its row, below the slots' rows.
        QVERIFY(rows[11].PortPanel->isVisibleTo(w.ui.rowArea));
        QCOMPARE(rows[11].PortPanel->y(), 4 * rows[11].PortPanel->height());
        // Yes resets the sequence to the connected ports, which then covers them.
        station.prompt.clear();
        station.prompt.QueueAnswer(platform::PromptAnswer::Yes);
        w.UpdateDrawPanel();
        QCOMPARE(AP_INIState.DevicePortNum[0], u8{3});
        QCOMPARE(AP_INIState.DevicePortNum[2], u8{12});
        QVERIFY(rows[11].PortPanel->isVisibleTo(w.ui.rowArea));
        QVERIFY(!Shown(station, "Device panel number mismatch connect number !"));
        // Seventeen drives and a sequence of three: Yes fills the 16 slots, and the drive beyond
        // them is no mismatch, so the reset's own repaint asks nothing more.
        for (int p = 20; p < 34; ++p) tbl_PortDevInfo[p].nPortChipConnect = 1;
        auto asked = [&] {
            int n = 0;
            for (const auto& m : station.prompt.shown())
                n += m.text == "Do you want to click reset Device Seq?";
            return n;
        };
        station.prompt.clear();
        station.prompt.QueueAnswer(platform::PromptAnswer::Yes);
        w.UpdateDrawPanel();
        QCOMPARE(asked(), 1);
        QCOMPARE(AP_INIState.DevicePortNum[15], u8{34 - 1});
        station.prompt.clear();
        w.UpdateDrawPanel();
        QCOMPARE(asked(), 0);
        // Twenty drives and every slot naming one of them, none of the first four: nothing to ask.
        PlugRecords({});
        for (int p = 0; p < 20; ++p) tbl_PortDevInfo[p].nPortFound = tbl_PortDevInfo[p].nPortChipConnect = 1;
        for (int i = 0; i < kDeviceSlots; ++i) AP_INIState.DevicePortNum[i] = static_cast<u8>(20 - i);
        station.prompt.clear();
        w.UpdateDrawPanel();
        QCOMPARE(asked(), 0);
        QCOMPARE(rows[19].PortPanel->y(), 0);
        QCOMPARE(AP_INIState.DevicePortNum[0], u8{20});
        // The four drives the sequence leaves out keep their numbered rows, below the slots'.
        for (int p = 0; p < 4; ++p) {
            QVERIFY(rows[p].PortPanel->isVisibleTo(w.ui.rowArea));
            QCOMPARE(rows[p].PortPanel->caption(), QString(" P(%1)").arg(p + 1));
            QVERIFY(rows[p].PortPanel->y() >= kDeviceSlots * rows[p].PortPanel->height());
        }
        // A slot naming a drive that cannot be run shows that drive's row, not a blank.
        tbl_PortDevInfo[21].nPortFound = 1;
        tbl_PortDevInfo[21].ChipFamilyCode = 1;
        AP_INIState.DevicePortNum[15] = 22;
        station.prompt.clear();
        station.prompt.QueueAnswer(platform::PromptAnswer::No);
        w.UpdateDrawPanel();
        QVERIFY(rows[21].PortPanel->isVisibleTo(w.ui.rowArea));
        QCOMPARE(rows[21].PortPanel->y(), 15 * rows[21].PortPanel->height());
        QCOMPARE(rows[21].PortPanel->caption(), QString(" P(22)"));
        tbl_PortDevInfo[21] = {};
        // Unattended, nobody chose a reset: the question takes No and the sequence stays.
        AP_INIState.DevicePortNum[15] = 0;
        gMainGlobal.bUnattended = 1;
        station.prompt.clear();
        w.UpdateDrawPanel();
        gMainGlobal.bUnattended = 0;
        QCOMPARE(asked(), 1);
        QVERIFY(Shown(station, "Device panel number mismatch connect number !"));
        QCOMPARE(AP_INIState.DevicePortNum[0], u8{20});
        QCOMPARE(AP_INIState.DevicePortNum[15], u8{0});
        AP_INIState.EnAutoAlignmentByPortMapping = 0;
    }

    void wizardLearnsFromSimulatedScans() {
        TestStation station;
        Main w;
        g_bFormReady = 1;
        PortPanels& pp = *w.portPanels;
        const int plugOrder[] = {6, 1};
        int scans = 0;
        pp.requestDeviceScan = [&] {
            // The scan ends later, as a background scan does.
            QTimer::singleShot(0, &w, [&] {
                tbl_PortDevInfo[plugOrder[scans]].nPortChipConnect = 1;
                ++scans;
                pp.ScanFinished();
                QVERIFY(pp.wizardRunning() || scans == 2);
            });
        };
        station.prompt.QueueInput("2");
        station.prompt.QueueInput("7");
        station.prompt.QueueInput("2");
        pp.Seq_Wizard_btnClick();
        QVERIFY(pp.wizardRunning());
        QTRY_VERIFY(!pp.wizardRunning());
        QCOMPARE(AP_INIState.DevicePortNum[0], u8{7});
        QCOMPARE(AP_INIState.DevicePortNum[1], u8{2});
        QCOMPARE(w.m_DevicePortNumEdit[1]->text(), QString("2"));
        QVERIFY(Shown(station, "Done!"));
    }

    void wizardEndingEarlyKeepsTheSequence() {
        TestStation station;
        Main w;
        g_bFormReady = 1;
        AP_INIState.DevicePortNum[0] = 4;
        station.prompt.QueueInput("17");
        w.portPanels->Seq_Wizard_btnClick();
        QVERIFY(Shown(station, "Don't input over spec value(17)!"));
        QVERIFY(!w.portPanels->wizardRunning());
        QCOMPARE(AP_INIState.DevicePortNum[0], u8{4});
    }

    // Every port's row, and in block style every block, can be scrolled into view whatever the
    // number of ports, in a window of 1024 x 768 whose commands all stay on its page.
    void everyRowAndBlockIsReachable() {
        struct Case {
            int ports;
            u8 style;
        };
        for (const Case c :
             {Case{16, 0}, Case{32, 0}, Case{128, 0}, Case{16, 1}, Case{32, 1}, Case{128, 1}}) {
            const QString name = QString("%1 ports, style %2").arg(c.ports).arg(c.style);
            TestStation station;
            Main w;
            FakePorts fake;
            for (int p = 0; p < c.ports; ++p) fake.Connect(p, kExecIdle);
            fake.Install(w);
            w.resize(1024, 768);
            w.show();
            w.scanTimer129->stop();
            AP_INIState.EnPanelStyle = c.style;
            for (BlockRow& b : w.tbl_PortCtrl.block) b.BlockPanel->setVisible(c.style != 0);
            w.UpdateDrawPanel();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QScrollArea* box = w.ui.StyleScrollBox;
            QVERIFY2(box->isEnabled(), qPrintable(name));
            std::vector<QWidget*> targets;
            for (int p = 0; p < c.ports; ++p) targets.push_back(w.tbl_PortCtrl.port[p].PortPanel);
            if (c.style != 0)
                for (const BlockRow& b : w.tbl_PortCtrl.block) targets.push_back(b.BlockPanel);
            for (QWidget* t : targets) {
                box->ensureWidgetVisible(t, 0, 0);
                const QRect shown(t->mapTo(box->viewport(), QPoint(0, 0)), t->size());
                QVERIFY2(box->viewport()->rect().contains(shown),
                         qPrintable(name + ": " + t->objectName() + " cannot be scrolled into view"));
            }
            QWidget* page = box->parentWidget();
            const MainCommandBar& bar = w.commandBar;
            for (QWidget* control :
                 {static_cast<QWidget*>(bar.ExecuteButton), static_cast<QWidget*>(bar.StopSpeedButton),
                  static_cast<QWidget*>(bar.Get_EasySR_Btn), static_cast<QWidget*>(bar.ResetYieldButton),
                  static_cast<QWidget*>(bar.WWN_BarCode_CB)})
                QVERIFY2(page->rect().contains(control->geometry()),
                         qPrintable(name + ": " + control->objectName()));
            w.close();
        }
    }

    // Block style with more than 16 drives: the rows of the ports no block shows stand below the grid,
    // in port order, under no block; an idle block has no summary lines (not the labels' design
    // captions). With the port mapping on, rows of drives the run left out stand below the
    // sequence's rows.
    void rowsNoBlockShowsStandBelowTheGrid() {
        for (const bool mapping : {false, true}) {
            const QString name = mapping ? "port mapping" : "connected order";
            TestStation station;
            Main w;
            FakePorts fake;
            for (int p = 0; p < 20; ++p) fake.Connect(p, p < 16 || !mapping ? kExecIdle : kExecNotTested);
            fake.Install(w);
            AP_INIState.EnPanelStyle = 1;
            AP_INIState.EnAutoAlignmentByPortMapping = mapping ? 1 : 0;
            for (int i = 0; i < kDeviceSlots; ++i) AP_INIState.DevicePortNum[i] = static_cast<u8>(16 - i);
            for (BlockRow& b : w.tbl_PortCtrl.block) b.BlockPanel->setVisible(true);
            w.UpdateDrawPanel();
            int gridBottom = 0;
            for (const BlockRow& b : w.tbl_PortCtrl.block)
                gridBottom = std::max(gridBottom, b.BlockPanel->geometry().bottom() + 1);
            const auto& rows = w.tbl_PortCtrl.port;
            for (int p = 16; p < 20; ++p) {
                QVERIFY2(rows[p].PortPanel->isVisibleTo(w.ui.rowArea), qPrintable(name));
                QCOMPARE(rows[p].PortPanel->y(), gridBottom + (p - 16) * rows[p].PortPanel->height());
                QVERIFY(w.ui.rowArea->rect().contains(rows[p].PortPanel->geometry()));
            }
            for (const BlockRow& b : w.tbl_PortCtrl.block)
                for (int k = 1; k < 4; ++k) QCOMPARE(b.BlockLabel[k]->text(), QString());
            w.close();
        }
        AP_INIState.EnAutoAlignmentByPortMapping = 0;
        // List style with the port mapping on: two slots, the left-out rows right below them.
        TestStation station;
        Main w;
        FakePorts fake;
        for (int p = 0; p < 4; ++p) fake.Connect(p, p < 2 ? kExecPass : kExecNotTested);
        fake.Install(w);
        AP_INIState.EnPanelStyle = 0;
        AP_INIState.EnAutoAlignmentByPortMapping = 1;
        std::memset(AP_INIState.DevicePortNum, 0, sizeof AP_INIState.DevicePortNum);
        AP_INIState.DevicePortNum[0] = 2;
        AP_INIState.DevicePortNum[1] = 1;
        w.UpdateDrawPanel();
        const auto& rows = w.tbl_PortCtrl.port;
        const int h = rows[0].PortPanel->height();
        QCOMPARE(rows[1].PortPanel->y(), 0);
        QCOMPARE(rows[0].PortPanel->y(), h);
        for (int p = 2; p < 4; ++p) {
            QVERIFY(rows[p].PortPanel->isVisibleTo(w.ui.rowArea));
            QCOMPARE(rows[p].PortPanel->y(), p * h);
            QCOMPARE(rows[p].PortPanel->color(), panels::clAqua);
            QCOMPARE(rows[p].StyleLabel1->text(), QString(" Not tested (not in the device sequence)"));
        }
        AP_INIState.EnAutoAlignmentByPortMapping = 0;
        std::memset(AP_INIState.DevicePortNum, 0, sizeof AP_INIState.DevicePortNum);
    }

    // A failed row shows its error's code and step name whole, also for the longest step names.
    void aFailureLineShowsItsCodeAndStepWhole() {
        TestStation station;
        Main w;
        FakePorts fake;
        const int codes[] = {12, 30, 39, 40, 43, 21};
        for (int i = 0; i < 6; ++i) fake.Connect(i, kExecFail).record.nLogErrorCode = codes[i];
        fake.Install(w);
        w.UpdateDrawPanel();
        for (int i = 0; i < 6; ++i) {
            const QLabel* label = w.tbl_PortCtrl.port[i].StyleLabel1;
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                     qPrintable(label->text()));
        }
    }

    // In per-port mode the box asks for the barcodes once the rows the scan found are on the window.
    void barcodeBoxAsksOverTheScannedRows() {
        TestStation station;
        Main w;
        w.show();
        w.scanTimer129->stop();
        auto& s = AP_INIState;
        s.EnSNBarCode = 1;
        s.BarCodeInputMode = 0;
        s.BarCodeInputMaxCnt = 0;
        s.EnAutoAlignmentByPortMapping = 0;
        PlugRecords({0, 1, 2});
        BarcodeInputBox* box = w.portPanels->barcodeBox();
        std::vector<QString> asked;
        bool rowsShown = true;
        QTimer answer;
        connect(&answer, &QTimer::timeout, &w, [&] {
            if (!box->isVisible()) return;
            asked.push_back(box->DeviceNumberPanel->caption());
            for (int p : {0, 1, 2}) {
                const PortRow& r = w.tbl_PortCtrl.port[p];
                rowsShown = rowsShown && r.PortPanel->isVisibleTo(w.ui.rowArea) &&
                            r.PortPanel->caption() == QString(" P(%1)").arg(p + 1);
            }
            box->CancelButton->click();
        });
        answer.start(0);
        w.UpdateDrawPanel();
        answer.stop();
        QCOMPARE(asked, (std::vector<QString>{"1", "2", "3"}));
        QVERIFY(rowsShown);
    }

    void barcodeBoxSubmitsByLengthAndAsksPerPort() {
        TestStation station;
        Main w;
        auto& s = AP_INIState;
        s.EnSNBarCode = 1;
        s.EnIncludeEnter = 0;
        s.SNLength = 20;
        s.BarCodeInputMode = 0;
        PlugRecords({3});
        BarcodeInputBox* box = w.portPanels->barcodeBox();
        bool typed = false;
        QTimer::singleShot(0, &w, [&] {
            QCOMPARE(box->windowTitle(), QString("Please Input the SN"));
            QCOMPARE(box->DeviceNumberPanel->caption(), QString("4"));
            QCOMPARE(gMainGlobal.bSNBarcodeBusy, 1);
            QTest::keyClicks(box->BarcodeInputBoxLabeledEdit1, "ABCDEFGHIJKLMNOPQRS");
            QVERIFY(box->isVisible());  // 19 characters: not yet
            QTest::keyClicks(box->BarcodeInputBoxLabeledEdit1, "T");
            // A label one longer goes on in the same box: 21 characters, never cut at 20.
            QTest::keyClicks(box->BarcodeInputBoxLabeledEdit1, "U");
            QTest::qWait(400);
            QVERIFY(box->isVisible());
            QCOMPARE(box->BarcodeInputBoxLabeledEdit1->text(), QString("ABCDEFGHIJKLMNOPQRSTU"));
            // The scanner's label of the right length, once it has gone quiet.
            QTest::keyClick(box->BarcodeInputBoxLabeledEdit1, Qt::Key_Backspace);
            typed = true;
        });
        w.portPanels->SetDeviceBarCode(3);
        QVERIFY(typed);
        QVERIFY(!box->isVisible());
        QCOMPARE(gMainGlobal.bSNBarcodeBusy, 0);
        QCOMPARE(QString(tbl_PortDevInfo[3].sSN), QString("ABCDEFGHIJKLMNOPQRST"));
        QCOMPARE(PortBarcodes().sPortBarcodeSN[3], std::string("ABCDEFGHIJKLMNOPQRST"));
        QCOMPARE(w.tbl_PortCtrl.port[3].PortLEdit->text(), QString("ABCDEFGHIJKLMNOPQRST"));
        // With a value in the record nothing is asked; with a count other than the connected one neither.
        w.portPanels->SetDeviceBarCode(3);
        tbl_PortDevInfo[3].sSN[0] = '\0';
        s.BarCodeInputMaxCnt = 8;
        w.portPanels->SetDeviceBarCode(3);
        QCOMPARE(QString(tbl_PortDevInfo[3].sSN), QString());
    }

    void barcodeBoxRejectsAndStaysOpen() {
        TestStation station;
        Main w;
        auto& s = AP_INIState;
        s.EnIncludeEnter = 1;
        s.BarCodeInputMode = 0;
        s.wMptCusFunBitMap = 1;
        std::strcpy(s.SerialString, "QV_####");
        s.SNDecimal = 1;
        BarcodeInputBox* box = w.portPanels->barcodeBox();
        g_nBarcodeInputType = kBarcodeSN;
        box->number = 1;
        bool done = false;
        QTimer::singleShot(0, &w, [&] {
            QTest::keyClicks(box->BarcodeInputBoxLabeledEdit1, "QV_12");
            QTest::keyClick(box->BarcodeInputBoxLabeledEdit1, Qt::Key_Return);
            QVERIFY(box->isVisible());
            QCOMPARE(box->rejected, 1);
            QCOMPARE(box->BarcodeInputBoxLabeledEdit1->text(), QString());
            QTest::keyClicks(box->BarcodeInputBoxLabeledEdit1, "QV_1234");
            QTest::keyClick(box->BarcodeInputBoxLabeledEdit1, Qt::Key_Return);
            done = true;
        });
        box->exec();
        QVERIFY(done);
        QVERIFY(Shown(station, "SN Format Fail, Please check it!"));
        QCOMPARE(QString(tbl_PortDevInfo[0].sSN), QString("QV_1234"));
    }

    void deviceSlotBarcodeByDoubleClick() {
        TestStation station;
        Main w;
        g_bFormReady = 1;
        auto& s = AP_INIState;
        s.BarCodeInputMode = 1;
        s.EnSNBarCode = 1;
        s.EnIncludeEnter = 1;
        BarcodeInputBox* box = w.portPanels->barcodeBox();
        QTimer::singleShot(0, &w, [&] {
            QTest::keyClicks(box->BarcodeInputBoxLabeledEdit1, "SLOT3-SN");
            QTest::keyClick(box->BarcodeInputBoxLabeledEdit1, Qt::Key_Return);
        });
        LabeledEdit* edit = w.tbl_PortCtrl.device[2].MyDeviceSN;
        QTest::mouseDClick(edit, Qt::LeftButton);
        QCOMPARE(QString(s.sDeviceSerialNum[2]), QString("SLOT3-SN"));
        QCOMPARE(edit->text(), QString("SLOT3-SN"));
        // Per port the device rows ask nothing.
        s.BarCodeInputMode = 0;
        QTest::mouseDClick(edit, Qt::LeftButton);
        QVERIFY(!box->isVisible());
    }

    // The port rows lie over the device rows: a connected drive's row asks for the slot it shows
    // (its row, or with the port mapping the slot that names it), shows the value and takes it into
    // the port's barcodes for the run.
    void deviceSlotBarcodeFromAPortRow() {
        TestStation station;
        Main w;
        g_bFormReady = 1;
        auto& s = AP_INIState;
        s.BarCodeInputMode = 1;
        s.EnSNBarCode = s.EnWWNBarCode = 1;
        s.EnIncludeEnter = 1;
        PlugRecords({3, 6});
        w.UpdateDrawPanel();
        BarcodeInputBox* box = w.portPanels->barcodeBox();
        const auto scan = [&](LabeledEdit* edit, const char* label) {
            int asked = 0;
            QTimer::singleShot(0, &w, [&] {
                asked = box->number;
                QTest::keyClicks(box->BarcodeInputBoxLabeledEdit1, label);
                QTest::keyClick(box->BarcodeInputBoxLabeledEdit1, Qt::Key_Return);
            });
            QTest::mouseDClick(edit, Qt::LeftButton);
            return asked;
        };
        PortRow& second = w.tbl_PortCtrl.port[6];  // the second connected port: row 1, slot 2
        QCOMPARE(scan(second.PortLEdit, "LBL-PORT7"), 2);
        QCOMPARE(QString(s.sDeviceSerialNum[1]), QString("LBL-PORT7"));
        QCOMPARE(second.PortLEdit->text(), QString("LBL-PORT7"));
        QCOMPARE(PortBarcodes().sPortBarcodeSN[6], std::string("LBL-PORT7"));
        QCOMPARE(scan(second.PortLEditWWN, "5001B44000000007"), 2);
        QCOMPARE(QString(s.sDeviceWWN[1]), QString("5001B44000000007"));
        QCOMPARE(PortBarcodes().sPortBarcodeWWN[6], std::string("5001B44000000007"));
        // With the port mapping, the slot that names the port.
        s.EnAutoAlignmentByPortMapping = 1;
        std::fill(std::begin(s.DevicePortNum), std::end(s.DevicePortNum), u8{0});
        s.DevicePortNum[9] = 4;
        s.DevicePortNum[4] = 7;
        w.UpdateDrawPanel();
        QCOMPARE(scan(w.tbl_PortCtrl.port[3].PortLEdit, "LBL-PORT4"), 10);
        QCOMPARE(QString(s.sDeviceSerialNum[9]), QString("LBL-PORT4"));
        QCOMPARE(PortBarcodes().sPortBarcodeSN[3], std::string("LBL-PORT4"));
        s.EnAutoAlignmentByPortMapping = 0;
        s.DevicePortNum[9] = s.DevicePortNum[4] = 0;
        // Per port, the row's edit asks for the port's own value again: a wrong label is scanned anew.
        s.BarCodeInputMode = 0;
        s.EnWWNBarCode = 0;
        QVERIFY(!SubmitBarcode(kBarcodeSN, 7, "LBL-WRONG").rejected);
        QCOMPARE(scan(second.PortLEdit, "LBL-RIGHT"), 7);
        QCOMPARE(QString(tbl_PortDevInfo[6].sSN), QString("LBL-RIGHT"));
        QCOMPARE(PortBarcodes().sPortBarcodeSN[6], std::string("LBL-RIGHT"));
        QCOMPARE(second.PortLEdit->text(), QString("LBL-RIGHT"));
    }

    void perPortButtons() {
        TestStation station;
        Main w;
        PortPanels& pp = *w.portPanels;
        PlugRecords({4});
        int infoPort = 0, binPort = -1;
        connect(&pp, &PortPanels::deviceInfoWanted, this, [&](int p) { infoPort = p; });
        connect(&pp, &PortPanels::binClassWanted, this, [&](int p) { binPort = p; });
        // A drive in its loader has no information to show.
        PortIdleFacts loader;
        loader.mode = IdleDriveMode::Loader;
        SetPortIdleFacts(4, loader);
        w.tbl_PortCtrl.port[4].PortBitBtn->click();
        QVERIFY(Shown(station, "Loader don't get SSD Info !"));
        QCOMPARE(infoPort, 0);
        SetPortIdleFacts(4, PortIdleFacts{});
        w.tbl_PortCtrl.port[4].PortBitBtn->click();
        QCOMPARE(infoPort, 5);
        // A port without a drive: nothing.
        infoPort = 0;
        w.tbl_PortCtrl.port[6].PortBitBtn->click();
        QCOMPARE(infoPort, 0);
        // "Bin" only with both bin switches.
        AP_INIState.EnBinClassUI = 1;
        w.tbl_PortCtrl.port[4].StyleRECBtn->click();
        QCOMPARE(binPort, -1);
        AP_RDT_Param.RDT_Bin = 1;
        w.tbl_PortCtrl.port[4].StyleRECBtn->click();
        QCOMPARE(binPort, 4);
        AP_RDT_Param.RDT_Bin = 0;
    }

    // Drives come and go between repaints (hot-plug, a second scan, fewer drives than before, rows
    // beyond 16): whatever the rows showed before, a repaint leaves them as a window painted once
    // with the same drives shows them. No row of a drive that went stays, none of a new drive is
    // missing, and the scroll range ends at the last row shown.
    void rowsShowTheDrivesOfTheLastRepaintOnly() {
        struct Step {
            std::vector<std::pair<int, i32>> connected;
            std::vector<int> foundOnly;  // found, not testable: a row that says why
        };
        std::vector<std::pair<int, i32>> all;
        for (int p = 0; p < kMaxPorts; ++p) all.push_back({p, p % 3 == 0 ? kExecFail : kExecPass});
        const std::vector<Step> steps = {
            {{{0, kExecPass}, {1, kExecFail}, {2, STATUS_RUNNING}, {17, kExecPass}, {40, kExecIdle}}, {20}},
            {all, {}},
            {{}, {}},
            {{{127, kExecFail}, {3, kExecPass}}, {0}},
        };
        struct RowLook {
            bool shown;
            int y;
            QColor colour;
            QString caption, line1;
            bool operator==(const RowLook&) const = default;
        };
        struct Look {
            std::vector<RowLook> rows;
            int area;
        };
        const auto fakeOf = [](const Step& step) {
            FakePorts fake;
            for (const auto& [p, state] : step.connected) fake.Connect(p, state);
            for (int p : step.foundOnly) {
                fake.ports[p].record.nPortFound = 1;
                fake.ports[p].record.ChipFamilyCode = 1;
            }
            return fake;
        };
        const auto lookOf = [](Main& w) {
            Look look;
            for (const PortRow& r : w.tbl_PortCtrl.port) {
                const bool shown = r.PortPanel->isVisibleTo(w.ui.rowArea);
                look.rows.push_back({shown, shown ? r.PortPanel->y() : -1, r.PortPanel->color(),
                                     shown ? r.PortPanel->caption() : QString(),
                                     shown ? r.StyleLabel1->text() : QString()});
            }
            look.area = w.ui.rowArea->height();
            return look;
        };
        for (const u8 style : {u8{0}, u8{1}}) {
            std::vector<Look> once;
            for (const Step& step : steps) {
                TestStation station;
                Main w;
                AP_INIState.EnPanelStyle = style;
                for (BlockRow& b : w.tbl_PortCtrl.block) b.BlockPanel->setVisible(style != 0);
                FakePorts fake = fakeOf(step);
                fake.Install(w);
                w.UpdateDrawPanel();
                once.push_back(lookOf(w));
            }
            TestStation station;
            Main w;
            AP_INIState.EnPanelStyle = style;
            for (BlockRow& b : w.tbl_PortCtrl.block) b.BlockPanel->setVisible(style != 0);
            FakePorts fake;
            fake.Install(w);
            for (size_t i = 0; i < steps.size(); ++i) {
                fake = fakeOf(steps[i]);
                w.UpdateDrawPanel();
                const Look look = lookOf(w);
                for (int p = 0; p < kMaxPorts; ++p)
                    QVERIFY2(
                        look.rows[p] == once[i].rows[p],
                        qPrintable(
                            QString("style %1, step %2, port %3: shown %4 at %5, %6 (once: %7 at %8, %9)")
                                .arg(style)
                                .arg(i)
                                .arg(p + 1)
                                .arg(look.rows[p].shown)
                                .arg(look.rows[p].y)
                                .arg(look.rows[p].colour.name())
                                .arg(once[i].rows[p].shown)
                                .arg(once[i].rows[p].y)
                                .arg(once[i].rows[p].colour.name())));
                QCOMPARE(look.area, once[i].area);
            }
        }
        AP_INIState.EnPanelStyle = 0;
    }

    // A run turns its rows yellow, then lime or red, and the next run yellow again: the rows show
    // each colour, and no control on a row gets a palette of its own for it. The style keeps the
    // pictures it draws for each palette it meets, so a palette per colour change left a new set of
    // pictures of every button on a row behind, run after run.
    void rowColoursLeaveTheControlsPalettesAsTheyAre() {
        TestStation station;
        Main w;
        FakePorts fake;
        for (int p = 0; p < 16; ++p) fake.Connect(p, STATUS_RUNNING);
        fake.Install(w);
        w.UpdateDrawPanel();
        const auto& rows = w.tbl_PortCtrl.port;
        const auto paletteKeys = [&] {
            std::vector<qint64> keys;
            for (int p = 0; p < 16; ++p)
                for (const QWidget* c : rows[p].PortPanel->findChildren<QWidget*>())
                    keys.push_back(c->palette().cacheKey());
            return keys;
        };
        const std::vector<qint64> before = paletteKeys();
        const struct {
            i32 state;
            QColor colour;
        } runs[] = {
            {kExecPass, panels::clLime}, {STATUS_RUNNING, panels::clYellow}, {kExecFail, panels::clRed}};
        for (const auto& run : runs) {
            for (int p = 0; p < 16; ++p) fake.ports[p].record.nExecuteStatus = run.state;
            w.UpdateDrawPanel();
            for (int p : {0, 15}) {
                QCOMPARE(rows[p].PortPanel->color(), run.colour);
                // Painted: a point of the row that no control covers.
                const QImage shot = rows[p].PortPanel->grab().toImage();
                QCOMPARE(shot.pixelColor(shot.width() - 4, 3), run.colour);
            }
        }
        QCOMPARE(paletteKeys(), before);
    }
};

QTEST_MAIN(PortPanelsTest)
#include "port_panels_qtest.moc"
