// The built main window: its rows, grids and names, the show sequence, the title and the start
// stamp, and the About window.
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "Fenmora/About.h"
#include "Fenmora/AppDelay.h"
#include "Fenmora/FormBinder.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainFiles.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/ProgramEntry.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/transport/DeviceScan.h"
#include "drivesim/StationTopology.h"
#include "platform/FileSave.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;
using panels::kTemplates;

// Builds a Main window on top of a TestStation and compares its widgets with the values in
// kTemplates and with fixed expected text. A test creates the station first, writes its settings
// or folders next, and constructs Main last, because the window takes its layout and content from
// them. Most checks read the window without showing it; the show test and the About test go
// further and drive events. The stamp, title and version rules are also tested as plain functions
// of mainfiles, with no window. Globals such as g_bFormReady and AP_FwSet outlive a single test,
// so tests that need a known starting value set it themselves.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Walks all kMaxPorts rows and derives the expected name, tag and position from the row index
    // alone, so a row created out of order or given the wrong parent shows up at its own index.
    void portRowsAreNamedTaggedAndStacked() {
        TestStation station;
        Main w;
        for (int i = 0; i < kMaxPorts; ++i) {
            const PortRow& r = w.tbl_PortCtrl.port[i];
            QCOMPARE(r.PortPanel->objectName(), QString("PortPanel%1").arg(i));
            QCOMPARE(r.PortPanel->parentWidget(), w.ui.rowArea);
            // Rows stack without gaps: row i starts at i times the template height, so row 0 is at
            // y 0 and row 2 begins exactly where row 1 ends.
            QCOMPARE(r.PortPanel->y(), kTemplates.StylePanel.height * i);
            // The test panel lies exactly over the port panel of its row. Its caption counts from
            // one while object names count from zero, so row 0 reads "1".
            QCOMPARE(r.PortTestPanel->geometry(), r.PortPanel->geometry());
            QCOMPARE(r.PortTestPanel->caption(), QString::number(i + 1));
            QCOMPARE(r.PortTestPanel->color(), panels::clYellow);
            // isVisibleTo asks whether the panel would appear if the row area were shown. Plain
            // isVisible would be false for everything here, because the window is never shown.
            QVERIFY(!r.PortPanel->isVisibleTo(w.ui.rowArea));
            // This array and the prefixes below run in parallel: entry k of one belongs to entry k
            // of the other. A new child control needs an entry at the same place in both.
            const QWidget* children[] = {r.PortLEdit,           r.PortLEditWWN, r.PortBitBtn,
                                         r.PortCGuage,          r.StyleCFTBtn,  r.StyleRECBtn,
                                         r.StyletSortResultBtn, r.StyleLabel1,  r.StyleLabel2};
            const char* prefixes[] = {"PortLEdit",           "PortLEditWWN", "PortBitBtn",
                                      "PortCGuage",          "StyleCFTBtn",  "StyleRECBtn",
                                      "StyletSortResultBtn", "StyleLabel1",  "StyleLabel2"};
            for (size_t k = 0; k < std::size(children); ++k) {
                QCOMPARE(children[k]->objectName(), QString("%1%2").arg(prefixes[k]).arg(i));
                QCOMPARE(children[k]->parentWidget(), r.PortPanel);
                // The tag holds the zero-based row index, so row 7's controls carry 7 although its
                // test panel reads "8".
                QCOMPARE(children[k]->property("tag").toInt(), i);
            }
            // Exactly one of each per panel.
            QCOMPARE(r.PortPanel->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly).size(), 4);
            // Only direct children are counted, so a button or bar nested inside another control
            // of the panel would not change the totals.
            QCOMPARE(r.PortPanel->findChildren<QProgressBar*>(Qt::FindDirectChildrenOnly).size(), 1);
        }
        QCOMPARE(w.tbl_PortCtrl.port[7].PortBitBtn->text(), QString("?"));
        QCOMPARE(w.tbl_PortCtrl.port[7].StyleRECBtn->text(), QString("Bin"));
        QCOMPARE(w.tbl_PortCtrl.port[7].StyletSortResultBtn->text(), QString("SR"));
        QCOMPARE(w.tbl_PortCtrl.port[7].StyleLabel2->text(), QString("Bad Block Info2"));
        // Looks the last checked panel up by name from the window itself, which works only if the
        // row is part of the window's object tree and its name is right.
        QCOMPARE(w.findChild<QWidget*>("PortPanel127"), w.tbl_PortCtrl.port[127].PortPanel);
    }

    // Qt Test calls the _data slot first and then runs the slot of the same name once per row.
    // QFETCH finds a column by its name and type, so both must match the addColumn call.
    void deviceRowsAndTheirEditsFollowBarcodeMode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no barcode") << "0" << false;
        QTest::newRow("barcode per device") << "1" << true;
        // Mode 2 keeps the edits hidden, which shows that the rule is a match with 1 and not
        // merely a value other than zero.
        QTest::newRow("other mode") << "2" << false;
    }
    void deviceRowsAndTheirEditsFollowBarcodeMode() {
        QFETCH(QString, mode);
        QFETCH(bool, shown);
        TestStation station;
        // The mode must be written before Main is constructed: the window is never shown or
        // reloaded here, so construction is the last chance for the setting to take effect.
        station.SetSetting("Setting", "BarCodeInputMode", mode.toStdString());
        Main w;
        for (int i = 0; i < kDeviceRows; ++i) {
            const DeviceRow& r = w.tbl_PortCtrl.device[i];
            QCOMPARE(r.DevicePanel->objectName(), QString("DevicePanel%1").arg(i));
            QCOMPARE(r.DevicePanel->caption(), QString::number(i + 1));
            QCOMPARE(r.MyDevicePanel->y(), kTemplates.StylePanel.height * i);
            QCOMPARE(r.MyDeviceSN->parentWidget(), r.MyDevicePanel);
            // Visibility is asked relative to the row's own panel, so the result depends on the
            // edits and not on whether the panel or the window is showing.
            QCOMPARE(r.MyDeviceSN->isVisibleTo(r.MyDevicePanel), shown);
            QCOMPARE(r.MyDeviceWWN->isVisibleTo(r.MyDevicePanel), shown);
            // The caption is a separate widget from the edit, so it has to be hidden along with it
            // or it would stand alone in the row.
            QCOMPARE(r.MyDeviceWWN->label()->isVisibleTo(r.MyDevicePanel), shown);
        }
        // The scroll range reaches the bottom of the last device row at least.
        QVERIFY(w.ui.rowArea->height() >= kTemplates.StylePanel.height * kDeviceRows);
    }

    void blockPanelsFormAGridOfFourColumns() {
        TestStation station;
        Main w;
        const auto& t = kTemplates.BlockStylePanel;
        for (int j = 0; j < kBlockPanels; ++j) {
            const BlockRow& r = w.tbl_PortCtrl.block[j];
            QCOMPARE(r.BlockPanel->objectName(), QString("BlockPanel%1").arg(j));
            // The remainder by 4 gives the column and the quotient gives the row. Panel 6, for
            // example, has remainder 2 and quotient 1, so it sits at two widths across and one
            // height down.
            QCOMPARE(r.BlockPanel->geometry(),
                     QRect((j % 4) * t.width, (j / 4) * t.height, t.width, t.height));
            QCOMPARE(r.BlockPanel->caption(), QString("P(#)-N.A."));
            QCOMPARE(r.BlockPanelIndex->caption(), QString::number(j + 1));
            // The array index counts from zero and the number in the name from one, so
            // BlockLabel[3] of panel 12 is named "BlockLabel412": label 4 followed by panel 12.
            QCOMPARE(r.BlockLabel[3]->objectName(), QString("BlockLabel4%1").arg(j));
            QVERIFY(!r.BlockCFTBtn->isVisibleTo(r.BlockPanel));
            QCOMPARE(r.BlockSortBtn->text(), QString("Sort"));
        }
        // A fixed point beside the formula above: 5 % 4 and 5 / 4 are both 1, so the panel lies
        // one width across and one height down.
        QCOMPARE(w.tbl_PortCtrl.block[5].BlockPanel->pos(), QPoint(t.width, t.height));
        QCOMPARE(w.tbl_PortCtrl.BlockPanelMask->geometry(), QRect(972, 0, 16, 800));
    }

    void lunMapAndSortCellsTakeTheirOffsets() {
        TestStation station;
        Main w;
        const auto& t = kTemplates;
        QGroupBox* box = w.findChild<QGroupBox*>("Lun_GB_C3B7");
        QVERIFY(box);
        QCOMPARE(box, w.m_LunGroupBox[3][7]);
        QCOMPARE(box->parentWidget(), w.ui.Unbalance_GB);
        // Boxes step 123 pixels across per first index and 22 pixels down per second index. For
        // [3][7] that is 369 and 154 pixels from the template's corner.
        QCOMPARE(box->pos(), QPoint(t.LunGP_00.left + 3 * 123, t.LunGP_00.top + 7 * 22));
        QCheckBox* cb = w.findChild<QCheckBox*>("Lun_CB_C3B7L3");
        QVERIFY(cb);
        QCOMPARE(cb->parentWidget(), box);
        // Check boxes are placed relative to their group box, 16 pixels apart, so the one ending
        // in L3 is 48 pixels right of the template position.
        QCOMPARE(cb->x(), t.Lun_CB_001.left + 3 * 16);
        QVERIFY(cb->isEnabled());
        // The pattern is anchored at the start of the name, so it counts the whole map and nothing
        // else: 4 by 8 boxes with 4 check boxes each, 128 in total.
        QCOMPARE(w.findChildren<QCheckBox*>(QRegularExpression("^Lun_CB_")).size(), 4 * 8 * 4);

        const SortResultCell& first = w.sortResultCells[0];
        QCOMPARE(first.box->objectName(), QString("Main_SR_GB_000"));
        QCOMPARE(first.box->title(), QString("[Port:01]"));
        // The sort result cell shares the geometry of the group box in m_MainSRGroupBox. The two
        // are told apart by name: the cell's ends in a zero-based "000", the other's in a
        // one-based "01".
        QCOMPARE(first.box->geometry(), w.m_MainSRGroupBox[0]->geometry());
        QCOMPARE(w.m_MainSRGroupBox[0]->objectName(), QString("Main_SR_GB_01"));
        const SortResultCell& last = w.sortResultCells[15];
        // The title counts ports from one, while the object names and the tag below stay
        // zero-based: index 15 gives "[Port:16]", "015" and 15.
        QCOMPARE(last.box->title(), QString("[Port:16]"));
        QCOMPARE(last.ch1->objectName(), QString("Main_SR_C1_LE_015"));
        QCOMPARE(last.ch1->parentWidget(), last.dieNumber);
        QCOMPARE(last.dieNumber->title(), QString("Die Number"));
        QCOMPARE(last.sn->property("tag").toInt(), 15);
        QCOMPARE(w.m_DieRemapCheckBox[3][7]->objectName(), QString("DieRemap_CKB_CH3CE7"));
        QCOMPARE(w.m_DevicePortNumEdit[15]->objectName(), QString("Device16PortNum"));
    }

    void timingFolderChooser_data() {
        QTest::addColumn<QStringList>("extraFolders");
        QTest::addColumn<bool>("removeAll");
        QTest::newRow("sample station") << QStringList{} << false;
        QTest::newRow("three folders, listed by name") << QStringList{"b_fast", "a_slow"} << false;
        QTest::newRow("no TMC folder") << QStringList{} << true;
    }
    void timingFolderChooser() {
        QFETCH(QStringList, extraFolders);
        QFETCH(bool, removeAll);
        TestStation station;
        for (const QString& f : extraFolders)
            fs::create_directory(station.folder() / "TMC" / f.toStdString());
        // A plain file among the folders must not become a choice. The temporary stream closes at
        // the end of this statement, so the file is complete before the window is built.
        std::ofstream(station.folder() / "TMC" / "not_a_folder.ini") << "x";
        // Removal comes after the folders and the file are created, since creating them needs the
        // TMC folder to exist.
        if (removeAll) fs::remove_all(station.folder() / "TMC");
        Main w;
        const auto& buttons = w.tbl_PortCtrl.tmcButtons;
        QCOMPARE(w.tbl_PortCtrl.tmcChooser->windowTitle(), QString("Select TMC folder"));
        // The height grows by 20 pixels per choice plus 50 fixed: three folders give 110 pixels,
        // and no folder leaves an empty chooser of 50.
        QCOMPARE(w.tbl_PortCtrl.tmcChooser->size(), QSize(400, 20 * int(buttons.size()) + 50));
        QStringList names;
        for (size_t k = 0; k < buttons.size(); ++k) {
            QCOMPARE(buttons[k]->geometry(), QRect(10, 20 * int(k) + 10, 360, 20));
            // Exactly the button with this folder name is checked; the added folders must stay
            // unchecked even when they are listed beside it.
            QCOMPARE(buttons[k]->isChecked(), buttons[k]->text() == "MT29F2T08EMHAF");
            names << buttons[k]->text();
        }
        QStringList expected = removeAll ? QStringList{} : extraFolders + QStringList{"MT29F2T08EMHAF"};
        // QString compares by character code, so capitals sort before small letters: the three
        // folders come out as MT29F2T08EMHAF, a_slow, b_fast.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(names, expected);
    }

    void compactLayoutOnACustomerStation() {
        TestStation station;
        // This setting switches the window to the compact heights, so it has to be in place before
        // Main is constructed.
        station.SetSetting("RDSetting", "MptCusFunBitMap", "0x1");
        Main w;
        const auto& t = kTemplates;
        QCOMPARE(w.tbl_PortCtrl.port[9].PortPanel->geometry().height(), t.compactRowHeight);
        QCOMPARE(w.tbl_PortCtrl.port[9].PortTestPanel->y(), t.compactRowHeight * 9);
        QCOMPARE(w.tbl_PortCtrl.port[9].PortCGuage->height(), t.compactGaugeHeight);
        QCOMPARE(w.tbl_PortCtrl.device[3].MyDevicePanel->y(), t.compactRowHeight * 3);
        QCOMPARE(w.tbl_PortCtrl.block[6].BlockPanel->geometry().height(), t.compactBlockHeight);
        // Panel 6 lies in the second grid row (6 / 4 is 1), so its top is one compact height down.
        // Both the panel's size and the row step must use the compact value.
        QCOMPARE(w.tbl_PortCtrl.block[6].BlockPanel->y(), t.compactBlockHeight);
    }

    void showSetsPagesPanelsAndTheStartStamp_data() {
        QTest::addColumn<QString>("engineering");
        QTest::addColumn<QString>("rd");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("panelStyle");
        QTest::addColumn<QList<int>>("hiddenTabs");
        QTest::addColumn<int>("activePage");
        QTest::newRow("operator") << "0"
                                  << "0"
                                  << "0x0"
                                  << "0" << QList<int>{3, 4, 5, 6, 7, 8, 9} << 1;
        QTest::newRow("engineering") << "1"
                                     << "1"
                                     << "0x0"
                                     << "1" << QList<int>{5, 7, 8, 9} << 1;
        // The customer bit outweighs the RD setting here: RD is on, yet pages 3 and 4 stay hidden,
        // page 6 remains visible, and the window opens on page 0 instead of 1.
        QTest::newRow("customer") << "0"
                                  << "1"
                                  << "0x1"
                                  << "1" << QList<int>{3, 4, 5, 7, 8, 9} << 0;
    }
    void showSetsPagesPanelsAndTheStartStamp() {
        QFETCH(QString, engineering);
        QFETCH(QString, rd);
        QFETCH(QString, customer);
        QFETCH(QString, panelStyle);
        QFETCH(QList<int>, hiddenTabs);
        QFETCH(int, activePage);
        TestStation station;
        station.SetSetting("RDSetting", "En_EngineeringUI", engineering.toStdString());
        station.SetSetting("RDSetting", "En_RDUI", rd.toStdString());
        station.SetSetting("RDSetting", "MptCusFunBitMap", customer.toStdString());
        station.SetSetting("Setting", "EnPanelStyle", panelStyle.toStdString());
        std::tm t{};
        // tm counts years from 1900 and months from zero, so this is 2 March 2021, 17:31:44. The
        // station's clock is set before the window exists, which makes the stamp repeatable.
        t.tm_year = 2021 - 1900, t.tm_mon = 2, t.tm_mday = 2, t.tm_hour = 17, t.tm_min = 31, t.tm_sec = 44;
        station.clock.SetLocalTime(t);
        // The flag is global and may still be 1 from an earlier window, so it is cleared to let
        // the check after show prove that this window set it.
        g_bFormReady = 0;
        Main w;
        w.show();
        for (int i = 0; i < kSettingPages; ++i)
            QCOMPARE(w.ui.SettingPageControl->isTabVisible(i), !hiddenTabs.contains(i));
        QCOMPARE(w.ui.SettingPageControl->currentIndex(), activePage);
        QCOMPARE(w.ui.SettingPageControl->tabText(1), QString("Information"));
        for (const PortRow& r : w.tbl_PortCtrl.port) QVERIFY(!r.PortTestPanel->isVisibleTo(w.ui.rowArea));
        // The block panels follow EnPanelStyle, while the port test panels above stay hidden in
        // each of the three rows.
        for (const BlockRow& r : w.tbl_PortCtrl.block)
            QCOMPARE(r.BlockPanel->isVisibleTo(w.ui.rowArea), panelStyle == "1");
        QCOMPARE(QString(AP_INIState.SNTime), QString("0C517EC"));
        // The stamp on the MDI page, with the serial-number mask it fills.
        auto* stamp = qobject_cast<QLineEdit*>(w.settingsPages->binder().widget("Mount_Time_LE"));
        QVERIFY(stamp);
        QCOMPARE(stamp->text(), QString("0C517EC"));
        QVERIFY(w.findChild<QWidget*>("SNGroupBox")->isAncestorOf(stamp));
        QVERIFY(w.ui.DebugView_Memo->toPlainText().contains("MPTimebitmap = 0C517EC"));
        QCOMPARE(g_bFormReady, u8{1});
        QVERIFY(w.scanTimer129->isActive());
        // The interval is in milliseconds, so the scan timer fires one and a half seconds apart
        // once the window is up.
        QCOMPARE(w.scanTimer129->interval(), 1500);
        // The window is really shown here, so isVisible is meaningful. The control stays hidden
        // even in the rows where En_RDUI is 1.
        QVERIFY(!w.ui.RDTest->isVisible());
    }

    void startStampTable_data() {
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("second");
        QTest::addColumn<QString>("stamp");
        // The stamp packs the fields into one number, printed as seven hex digits: month shifted
        // left by 22 bits, day by 17, hour by 12, minute by 6, then the second. Here 3, 2, 17, 31
        // and 44 give C00000 + 40000 + 11000 + 7C0 + 2C = C517EC, padded to 0C517EC.
        QTest::newRow("2 March 17:31:44") << 3 << 2 << 17 << 31 << 44 << "0C517EC";
        QTest::newRow("1 January midnight") << 1 << 1 << 0 << 0 << 0 << "0420000";
        // The largest values of day, hour, minute and second still stay inside their own fields,
        // so no field spills into the next. The year has no place in the stamp.
        QTest::newRow("31 December 23:59:59") << 12 << 31 << 23 << 59 << 59 << "33F7EFB";
    }
    void startStampTable() {
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, second);
        QFETCH(QString, stamp);
        std::tm t{};
        // The table counts months from one and tm from zero, hence the subtraction. The year stays
        // at zero and does not affect the result.
        t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
        QCOMPARE(QString::fromStdString(mainfiles::StartTimeStampText(t)), stamp);
    }

    void titleRule_data() {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("title");
        QTest::newRow("N/A") << "N/A"
                             << "ZARVO DRV2203 D.T.00.010f";
        // The test is on the first three characters, so text that merely begins with N/A also adds
        // nothing to the title.
        QTest::newRow("begins with N/A") << "N/A line"
                                         << "ZARVO DRV2203 D.T.00.010f";
        QTest::newRow("empty") << ""
                               << "ZARVO DRV2203 D.T.00.010f";
        QTest::newRow("a line name") << "Line 3"
                                     << "ZARVO DRV2203 D.T.00.010f - Line 3";
        // The comparison is case-sensitive: lower-case n/a counts as an ordinary line name and is
        // appended after the dash.
        QTest::newRow("n/a in lower case") << "n/a"
                                           << "ZARVO DRV2203 D.T.00.010f - n/a";
    }
    void titleRule() {
        QFETCH(QString, custom);
        QFETCH(QString, title);
        QCOMPARE(QString::fromStdString(mainfiles::CaptionString(custom.toStdString())), title);
    }

    void windowTitleFromTheStation() {
        TestStation station;
        Main w;
        QCOMPARE(w.windowTitle(), QString("ZARVO DRV2203 D.T.00.010f - Sample station"));
        // The caption is the main window's own: the platform appends the application's display
        // name to every dialog's title, so the caption must not become it.
        QVERIFY(!QGuiApplication::applicationDisplayName().contains("Sample station"));
    }

    void captionsOfTheRunCommands() {
        TestStation station;
        Main w;
        QCOMPARE(w.commandBar.ExecuteButton->text(), QString("START"));
        // The two trailing spaces are part of the caption. The width check below trims them, so
        // they do not count against the button's width.
        QCOMPARE(w.commandBar.Get_EasySR_Btn->text(), QString("Scan Sort Result  "));
        QCOMPARE(w.ui.YieldLabeledEdit->label()->text(), QString("Pass/Total"));
        // Each caption fits its control, with room for the button's frame.
        for (QPushButton* b : {w.commandBar.ExecuteButton, w.commandBar.StopSpeedButton,
                               w.commandBar.RefreshButton, w.commandBar.FlashAutoDetectButton,
                               w.commandBar.Get_EasySR_Btn, w.commandBar.ResetYieldButton}) {
            const int text = b->fontMetrics().horizontalAdvance(b->text().trimmed());
            // Ten pixels are kept for the frame, so a button 80 pixels wide may hold at most 70
            // pixels of text. The message names the caption and both widths when a font or a
            // caption makes it fail.
            QVERIFY2(text + 10 <= b->width(),
                     qPrintable(QString("%1: %2 of %3").arg(b->text()).arg(text).arg(b->width())));
        }
        QLabel* yield = w.ui.YieldLabeledEdit->label();
        QVERIFY(yield->fontMetrics().horizontalAdvance(yield->text()) <= yield->width());
    }

    void aboutWindowLinesAndGodMode() {
        TestStation station;
        // Set before the window is built because the About text is made from it. The version line
        // takes characters four to six, then two and three, then the first, giving 456.23.1; the
        // seventh is dropped.
        gMainGlobal.sBinText[3] = "1234567";
        Main w;
        About* a = w.aboutForm();
        QCOMPARE(a->size(), QSize(454, 211));
        // The click is queued before AboutClick because it needs the event loop that runs while
        // the About window is open. Queued after the call, it would come too late to close it.
        // With a as context, the click is dropped if the window is destroyed first.
        QTimer::singleShot(0, a, [a] { QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(300, 20)); });
        w.AboutClick();  // a click anywhere closes it
        QVERIFY(!a->isVisible());
        QCOMPARE(a->windowTitle(), QString("About Zarvo MP/Sorting Tool"));
        QStringList lines = a->InfoMemo->toPlainText().split('\n');
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QString("ZARVO DRV2203 MP/Sorting/QC/MDI Tool"));
        QCOMPARE(lines[1], QString("Version: D.T.00.010f"));
        QCOMPARE(lines[2], QString(40, '-'));
        QCOMPARE(lines[3], QString("GDP Version: 456.23.1"));
        QVERIFY(lines[4].startsWith("Flash INI Version: "));
        QCOMPARE(lines[5], QString());  // the last line's break
        QCOMPARE(a->LogoImage->geometry(), QRect(22, 48, 110, 70));
        QVERIFY(!a->BottomImage->pixmap().isNull());

        // The hidden square without Ctrl only closes; with Ctrl it turns God Mode on once.
        const QString caption = w.windowTitle();
        a->GodModeShapeMouseDown(Qt::NoModifier);
        QCOMPARE(g_bGodMode, u8{0});
        a->GodModeShapeMouseDown(Qt::ControlModifier);
        // The second Ctrl press must change nothing: the title gains one suffix and the prompt
        // appears once. As the prompts are not cleared beforehand, one raised while building the
        // window would fail the count too.
        a->GodModeShapeMouseDown(Qt::ControlModifier);
        QCOMPARE(g_bGodMode, u8{1});
        QCOMPARE(w.windowTitle(), caption + " - God Mode");
        QCOMPARE(station.prompt.shown().size(), size_t{1});
        QCOMPARE(station.prompt.shown()[0].text, std::string("Welcome To God Mode\n"));

        a->ReleaseTo = "Line 9";
        // FormShow is called directly to rebuild the text without opening the window. It grows
        // from six entries to nine: the build date takes index 2, where the dashes were, and the
        // release line is the last one before the empty entry left by the final break.
        a->FormShow();
        lines = a->InfoMemo->toPlainText().split('\n');
        QCOMPARE(lines.size(), 9);
        QVERIFY(lines[2].startsWith("Build Date: "));
        QCOMPARE(lines[7], QString("Release to Line 9"));
    }

    void gdpVersionText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        QTest::newRow("six characters") << "A12345"
                                        << "345.12.A";
        // Missing characters leave their part empty but both dots stay, so short text never causes
        // a failure: "AB" gives an empty first part, then B, then A.
        QTest::newRow("empty") << ""
                               << "..";
        QTest::newRow("short") << "AB"
                               << ".B.A";
    }
    void gdpVersionText() {
        QFETCH(QString, text);
        QFETCH(QString, version);
        QCOMPARE(QString::fromStdString(mainfiles::GdpVersionText(text.toStdString())), version);
    }

    // Choosing a flash type in the window reads the timing files of its interface into the timing
    // blocks that the diagnostic program's parameter block carries (Clock 200, profile 0 on the
    // sample station).
    void flashChoiceReadsItsTimingFiles_data() {
        QTest::addColumn<QString>("flash");
        QTest::addColumn<int>("flashIF");
        QTest::addColumn<QString>("bestFile");
        QTest::addColumn<quint32>("initType");
        QTest::addColumn<quint32>("bestType");
        QTest::newRow("ONFI 3.0") << "B37R06422" << 8 << "TMC_ONFI3.ini" << 3300u << 820000u;
        // The two Toggle rows share one file and one initial type but expect different best types,
        // 120000 and 720000, so the interface must select the section inside the file and not just
        // the file.
        QTest::newRow("Toggle 2.0") << "TH58M0801" << 1 << "TMC_TGL2.ini" << 103300u << 120000u;
        QTest::newRow("Toggle 1.0") << "K9CT2E841" << 7 << "TMC_TGL2.ini" << 103300u << 720000u;
    }
    void flashChoiceReadsItsTimingFiles() {
        QFETCH(QString, flash);
        QFETCH(int, flashIF);
        QFETCH(QString, bestFile);
        QFETCH(quint32, initType);
        QFETCH(quint32, bestType);
        TestStation station;
        Main w;
        QVERIFY(w.settingsLoaded());
        // Both timing blocks are global and may already be filled, so they are zeroed to make the
        // nonzero checks below prove that this flash choice loaded them.
        AP_FwSet.InitTMC = {};
        AP_FwSet.BestTMC = {};
        // snprintf cuts a name that is too long and still ends it with a null, so the fixed buffer
        // cannot overflow. The name has to be in place before ChangeGlobalParameter, which works
        // from it.
        std::snprintf(AP_INIState.FlashUniName, sizeof AP_INIState.FlashUniName, "%s", qPrintable(flash));
        // Drops the prompts raised while the window was built, so the final check judges the flash
        // choice alone.
        station.prompt.clear();
        w.formHooks().ChangeGlobalParameter();
        QCOMPARE(int(AP_Flash.ucFlashIF), flashIF);
        // Only the file name is compared, because the folder in front of it depends on where the
        // station was set up.
        QCOMPARE(fs::path(w.settings.m_sBestTmcFile).filename().string(), bestFile.toStdString());
        QCOMPARE(AP_FwSet.InitTMC.dwTypeName, initType);
        QCOMPARE(AP_FwSet.BestTMC.dwTypeName, bestType);
        QVERIFY(AP_FwSet.InitTMC.dwpll_flash_actl != 0);
        QVERIFY(AP_FwSet.BestTMC.dwpll_flash_actl != 0);
        QVERIFY(station.prompt.shown().empty());  // both sections were found
    }
};

// Supplies main, creates the application object that widgets need and runs the private slots. The
// moc output is included afterwards because the Q_OBJECT class is defined in a source file, not in
// a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_qtest.moc"
