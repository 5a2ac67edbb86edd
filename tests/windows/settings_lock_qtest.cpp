// The settings lock on the main window: the lock button and its password question, the mode
// panel's codes, the script record refused while locked, and "--set-code" on the command line.
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include "Fenmora/FormBinder.h"
#include "Fenmora/Main.h"
#include "Fenmora/SettingsEditingView.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/settings/AccessFile.h"
#include "KQLib/settings/MainSettings.h"
#include "windows/WindowTestSupport.h"

// Drives the real main window, and for one test the built program as a child process, through
// every way the settings lock and the access codes are reached here. The lock is the global
// g_bSettingLock, and its sense is inverted: 0 means locked and 1 means unlocked. Each test builds
// a TestStation before its window, queues the answer to a password question before the click that
// raises it, and then checks both the global and the widgets that should follow it.
class SettingsLockTest : public QObject {
    Q_OBJECT

private slots:
    // The flag is a global that outlives each window, so every test starts from the unlocked state
    // whatever ran before it.
    void init() { g_bSettingLock = 1; }
    // Qt Test calls this after a failed check too, so a test that stops while locked does not pass
    // its state on to the next one.
    void cleanup() {
        g_bSettingLock = 1;
        AP_OtSet.DBG = 0;
    }

    // Walks one window through lock, a wrong answer and the right answer, checking that the
    // controls close and open again with the flag.
    void theLockButtonLocksAndTheCodeUnlocks() {
        TestStation station;
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QToolButton* button = w.settingsEditing->LockSpeedButton;
        QCOMPARE(button->toolTip(), QString("Lock/Unlock tool settings"));
        QVERIFY(!button->isChecked());
        QVERIFY(w.ui.pages[3]->isEnabled());
        QVERIFY(!w.findChild<QWidget*>("DeviceListSettingsBox")->isHidden());

        button->click();
        QVERIFY(button->isChecked());
        QCOMPARE(g_bSettingLock, 0);
        QVERIFY(!w.ui.pages[3]->isEnabled());
        // The lock is selective: page 1 stays usable while page 3 closes.
        QVERIFY(w.ui.pages[1]->isEnabled());
        for (QAction* a : w.menuBar()->actions()) QVERIFY(!a->isEnabled());
        QVERIFY(!w.tbl_PortCtrl.port[0].PortBitBtn->isEnabled());
        QVERIFY(!w.findChild<QWidget*>("ToolType_RG")->isEnabled());
        QVERIFY(!w.findChild<QWidget*>("FIComboBox")->isEnabled());

        // The answer has to be waiting before the click, because the click itself asks the
        // question.
        station.prompt.QueueInput("wrong");
        button->click();
        QVERIFY(button->isChecked());  // still locked, the button down again
        station.clock.Advance(2000);
        station.prompt.QueueInput("relbo");
        button->click();
        QVERIFY(!button->isChecked());
        QCOMPARE(g_bSettingLock, 1);
        QVERIFY(w.ui.pages[3]->isEnabled());
        QVERIFY(w.findChild<QWidget*>("ToolType_RG")->isEnabled());
        QVERIFY(w.findChild<QWidget*>("FIComboBox")->isEnabled());
    }

    // A double click on the mode panel asks for a code. The right one reveals page 7 and the
    // RDTest entry and enables the flash vendor box; the next answer takes these away again, and
    // page 3 with them.
    void theModePanelsEngineeringCode() {
        TestStation station;
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget* panel = w.settingsPages->binder().widget("ProdModalPanel");
        QVERIFY(panel);
        QTabWidget* pages = w.ui.SettingPageControl;
        QVERIFY(!pages->isTabVisible(7));
        QVERIFY(!w.ui.RDTest->isVisible());
        QVERIFY(!w.findChild<QWidget*>("FlashVendorComboBox")->isEnabled());
        station.prompt.QueueInput("2606");
        QTest::mouseDClick(panel, Qt::LeftButton);
        QVERIFY(pages->isTabVisible(7));
        QVERIFY(pages->isTabVisible(3));
        QVERIFY(w.ui.RDTest->isVisible());
        QVERIFY(w.findChild<QWidget*>("FlashVendorComboBox")->isEnabled());
        station.prompt.QueueInput("");
        QTest::mouseDClick(panel, Qt::LeftButton);
        QVERIFY(!pages->isTabVisible(7));
        QVERIFY(!pages->isTabVisible(3));
        QVERIFY(!w.ui.RDTest->isVisible());
        QVERIFY(!w.findChild<QWidget*>("FlashVendorComboBox")->isEnabled());
    }

    // The rewrite program shows "Info" and "Device List"; its engineering code shows its settings
    // pages, and a refresh of the pages (as a settings load or a tool-mode change makes) keeps them.
    void theRewritesPagesFollowItsRightsThroughARefresh() {
        TestStation station;
        // The variant is process-wide state, so it is set before the window is built, and the
        // inner block destroys the window before the variant is put back.
        SetProgramVariant(ProgramVariant::Rewrite);
        {
            Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.scanTimer129->stop();
            QTabWidget* pages = w.ui.SettingPageControl;
            // Starts at 2 because pages 0 and 1 are the two this program shows without a code.
            for (int i = 2; i < pages->count(); ++i)
                QVERIFY2(!pages->isTabVisible(i), qPrintable(pages->tabText(i)));
            // Its "Device List" shows no empty box where the controls it hides would stand.
            QVERIFY(w.findChild<QWidget*>("DeviceListSettingsBox")->isHidden());
            station.prompt.QueueInput("3184");
            QTest::mouseDClick(w.settingsPages->binder().widget("ProdModalPanel"), Qt::LeftButton);
            w.UpdateStruct2UI();
            for (int i = 2; i < pages->count(); ++i) {
                // Even with the code, pages 2 and 7 must stay hidden: for i = 7 shown is false, so
                // a visible tab 7 fails the check.
                const bool shown = i == 3 || i == 4 || i == 5 || i == 6 || i == 8;
                QVERIFY2(pages->isTabVisible(i) == shown, qPrintable(pages->tabText(i)));
            }
            station.prompt.QueueInput("");
            QTest::mouseDClick(w.settingsPages->binder().widget("ProdModalPanel"), Qt::LeftButton);
            for (int i = 2; i < pages->count(); ++i)
                QVERIFY2(!pages->isTabVisible(i), qPrintable(pages->tabText(i)));
        }
        SetProgramVariant(ProgramVariant::Fenmora);
    }

    // Runs the same arguments twice, with MPVersion deciding whether the window starts locked.
    void theCommandLinesTestItemsAreAppliedOnlyWhileUnlocked() {
        for (const bool locked : {false, true}) {
            TestStation station;
            station.SetSetting("Setting", "MPVersion", locked ? "1" : "0");
            // Cleared before the window is built, so a lock found afterwards comes from the
            // window's own start.
            g_bSettingLock = 1;
            Main w;
            w.PaserCmdLine({"ClearInitFunc", "InitFunc0"});
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QCOMPARE(g_bSettingLock == 0, locked);
            QCOMPARE(AP_INIState.TestItemEnable[1], u8{1});  // "SSD Module Test", item 0
            // This is the telling check, since element 1 is 1 in both runs. Unlocked,
            // ClearInitFunc clears element 9 and InitFunc0 sets only item 0, giving 0; locked, the
            // arguments are ignored and element 9 keeps its 1.
            QCOMPARE(AP_INIState.TestItemEnable[9], static_cast<u8>(locked ? 1 : 0));  // "Preformat"
        }
    }

    // Runs the program once per case and judges it by its exit code, its output and the access
    // file it leaves behind.
    void setCodeAsksTwiceAndKeepsOnlyTheHash() {
        TestStation station;
        struct Case {
            QByteArray input;
            int exitCode;
            bool set;
        };
        // Two equal entries are accepted with exit code 0; two different entries, or two blank
        // lines, give 1 and leave the code as it was.
        const Case cases[] = {
            {"Fresh-code-7\nFresh-code-7\n", 0, true},
            {"Fresh-code-7\nFresh-code-8\n", 1, false},
            {"\n\n", 1, false},
        };
        const auto access = station.folder() / "Access.ini";
        for (const Case& c : cases) {
            QProcess p;
            // No controlling terminal: the program reads its standard input.
            p.setChildProcessModifier([] { ::setsid(); });
            p.start(FENMORA_PROGRAM,
                    {"--station", QString::fromStdString(station.folder().string()), "--set-code", "Unlock"});
            QVERIFY(p.waitForStarted());
            p.write(c.input);
            // Ends the child's standard input, so it cannot wait for more lines than the case
            // supplies.
            p.closeWriteChannel();
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitCode(), c.exitCode);
            const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
            QVERIFY(!said.contains("Fresh-code"));
            const AccessFile file(access);
            // In the second case this also shows that the first entry alone was not stored,
            // although it is the very code tested here.
            QCOMPARE(file.Verify(AccessCode::Unlock, "Fresh-code-7"), c.set);
            QVERIFY(file.Verify(AccessCode::Engineering, "2606"));
            QVERIFY(station.ReadFile(access).find("Fresh-code") == std::string::npos);
            if (c.set) {
                std::string error;
                // Puts the station's own code back. Without this the code set by the first case
                // would still verify in the later cases, where it must not.
                QVERIFY(SetAccessCode(access, AccessCode::Unlock, "relbo", &error));
            }
        }
        // An unknown code name gives exit code 2, distinct from the 1 of a refused entry.
        QProcess bad;
        bad.start(FENMORA_PROGRAM, {"--set-code", "Nothing"});
        QVERIFY(bad.waitForFinished(60000));
        QCOMPARE(bad.exitCode(), 2);
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. As the Q_OBJECT class is defined in a .cpp file, its moc output has to be included after
// it.
QTEST_MAIN(SettingsLockTest)
#include "settings_lock_qtest.moc"
