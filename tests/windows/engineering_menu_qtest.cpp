// The engineering commands on the main window over the simulated station: the menu items and
// their states, a command that runs on every drive and gives the window back (with the scan that
// follows), a port text that is not a number, and a command refused while a run holds the ports.
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace {

struct EngineeringWindow {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Main w;
    int connected = 0;
    EngineeringWindow() {
        sim = LoadSimStation(station.folder() / "SimStation.txt");
        ShowAndScan(w);
        connected = g_nPortConnectedNum;
    }
    // Runs the item's command and waits for its end.
    bool Run(QAction* item) {
        QSignalSpy ended(&w.engineering(), &EngineeringMenu::commandEnded);
        item->trigger();
        return ended.wait(60000);
    }
    bool WindowUsable() {
        return w.m_bRunning == 0 && w.commandBar.ExecuteButton->isEnabled() &&
               w.commandBar.RefreshButton->isEnabled() && w.commandBar.StopSpeedButton->isEnabled() &&
               w.ui.StyleScrollBox->isEnabled();
    }
};

}  // namespace

class EngineeringMenuTest : public QObject {
    Q_OBJECT

private slots:
    // A close asked while a command talks to the drives waits for the command and then closes the
    // window: it is not dropped (an application's quit that asked for it would never end).
    void aCloseAskedDuringACommandFollowsItsEnd() {
        TestStation station;
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        std::atomic<bool> release{false};
        w.engineering().Run([&release] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        QVERIFY(w.engineering().Busy());
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        release = true;
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(!w.engineering().Busy());
    }

    void menuItemsAndTheirStates() {
        EngineeringWindow e;
        const EngineeringControls& ui = e.w.engineering().ui;
        struct Item {
            QAction* action;
            const char* name;
            const char* caption;
            bool visible;
        };
        const Item items[] = {
            {ui.JumptoLoader, "JumptoLoader", "Jump to Loader", false},
            {ui.LoadGDP, "LoadGDP", "Load GDP", false},
            {ui.LoadTESTbin, "LoadTESTbin", "Load TEST bin", false},
            {ui.ProgramSPI, "ProgramSPI", "Program SPI", true},
            {ui.EraseSPI1, "EraseSPI1", "Erase SPI", true},
            {ui.ReadSPI, "ReadSPI", "Read SPI", true},
            {ui.EraseAllCB1, "EraseAllCB1", "Erase Code Block", true},
            {ui.DelPartition, "DelPartition", "Del Partition", true},
            {ui.DumpDPD, "DumpDPD", "Dump DPD", true},
            {ui.Fn_Test1, "Fn_Test1", "T1", true},
            {ui.Fn_Test5, "Fn_Test5", "T5 - JumpLoader", true},
            {ui.Fn_Test6, "Fn_Test6", "T6 - JumpSYS", true},
        };
        for (const Item& i : items) {
            QVERIFY2(i.action, i.name);
            QCOMPARE(i.action->objectName(), QString(i.name));
            QCOMPARE(i.action->text(), QString(i.caption));
            QCOMPARE(i.action->isVisible(), i.visible);
        }
        // The Test menu waits for the engineering access code.
        QVERIFY(!e.w.ui.RDTest->isVisible());
        QVERIFY(!ui.EraseCB_Btn->isVisible());
        ui.EraseAllCB1->trigger();
        QVERIFY(ui.EraseCB_Btn->isVisibleTo(ui.EraseCB_Btn->parentWidget()));
        auto* del = e.w.findChild<QCheckBox*>("Del_Partition_CB");
        QVERIFY(del);
        QCOMPARE(del->text(), QString("  Delete Partition"));
    }

    // The rewrite program offers none of the engineering menus: its Test menu (T1-T4) is created
    // hidden and stays so, also once the window is shown; and its window opens on the screen.
    void theRewriteProgramShowsNoEngineeringMenu() {
        TestStation station;
        SetProgramVariant(ProgramVariant::Rewrite);
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const EngineeringControls& ui = w.engineering().ui;
        QVERIFY(ui.Fn_Test1 && ui.Fn_Test4);
        QVERIFY(!ui.Fn_Test5 && !ui.Fn_Test6);
        QVERIFY(!w.ui.RDTest->isVisible());
        QVERIFY(!w.ui.Tools->menuAction()->isVisible());
        QVERIFY(!ui.N7->menuAction()->isVisible());
        QVERIFY(!ui.EraseAllData_Btn->isVisibleTo(&w));
        const QRect screen = w.screen()->availableGeometry();
        QVERIFY(screen.contains(w.pos()));
        QVERIFY(w.close());
    }

    void aCommandOnEveryDriveGivesTheWindowBack() {
        EngineeringWindow e;
        QVERIFY(e.sim);
        QVERIFY(e.connected >= 2);
        e.station.prompt.QueueInput("0");
        QSignalSpy scanned(&e.w.scan(), &MainScan::scanApplied);
        QVERIFY(e.Run(e.w.engineering().ui.JumptoLoader));
        QCOMPARE(e.w.m_bRunning, 0);
        // The refresh after the command: a scan once the command has let the ports go.
        QVERIFY(!scanned.isEmpty() || scanned.wait(20000));
        QVERIFY(e.WindowUsable());
        const auto shown = e.station.prompt.shown();
        QVERIFY(!shown.empty());
        QCOMPARE(shown[0].caption, std::string("Select device to test"));
        QCOMPARE(shown[0].text, std::string("Please input port number to jump to Loader(0 to all):"));
    }

    void aPortTextThatIsNoNumberTouchesNoDrive() {
        EngineeringWindow e;
        QVERIFY(e.connected >= 2);
        e.station.prompt.QueueInput("all");
        QVERIFY(e.Run(e.w.engineering().ui.DumpDPD));
        QVERIFY(e.WindowUsable());
        const auto shown = e.station.prompt.shown();
        QCOMPARE(shown.back().text, std::string("'all' is not a valid integer value"));
    }

    // Program SPI with a file the SPI flash cannot take whole: the window shows why, and the
    // command ends before it asks for a port or erases anything.
    void anSpiFileThatCannotGoWholeIsRefusedOnScreen() {
        EngineeringWindow e;
        QVERIFY(e.connected >= 2);
        const std::filesystem::path empty = e.station.folder() / "empty.bin";
        std::ofstream(empty, std::ios::trunc).close();
        e.w.engineering().chooseFile = [empty] { return std::optional<std::string>(empty.string()); };
        QSignalSpy scanned(&e.w.scan(), &MainScan::scanApplied);
        QVERIFY(e.Run(e.w.engineering().ui.ProgramSPI));
        // The refresh after the command gives the window back.
        QVERIFY(!scanned.isEmpty() || scanned.wait(20000));
        QVERIFY(e.WindowUsable());
        const auto shown = e.station.prompt.shown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].text,
                 std::string("Program SPI: empty.bin is empty. The SPI flash was not touched."));
    }

    void aCommandWaitsForNoRun() {
        EngineeringWindow e;
        e.w.m_bRunning = 1;  // a run holds the ports
        QVERIFY(e.Run(e.w.engineering().ui.DumpDPD));
        const auto shown = e.station.prompt.shown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].text, std::string(kBusyMessage));
        QCOMPARE(e.w.m_bRunning, 1);
        e.w.m_bRunning = 0;
    }

    void k1k2k3MenuFollowsItsSettingAndK2LeavesOtherDrivesAlone() {
        EngineeringWindow e;
        const EngineeringControls& ui = e.w.engineering().ui;
        QCOMPARE(ui.N7->objectName(), QString("N7"));
        QCOMPARE(ui.N7->title(), QString("K1K2K3"));
        QVERIFY(!ui.N7->menuAction()->isVisible());
        QCOMPARE(ui.Fn_K1->text(), QString("K1"));
        QCOMPARE(ui.Fn_K3->objectName(), QString("Fn_K3"));
        const u8 was = AP_INIState.EnQUORBENK1K2K3;
        AP_INIState.EnQUORBENK1K2K3 = 1;
        e.w.engineering().ShowSettings();
        QVERIFY(ui.N7->menuAction()->isVisible());
        AP_INIState.EnQUORBENK1K2K3 = was;

        // No drive of the station runs the sorting program: each is told so, nothing is started.
        QVERIFY(e.connected >= 1);
        QVERIFY(e.Run(ui.Fn_K2));
        QVERIFY(e.WindowUsable());
        QVERIFY(!e.w.run().Active());
        const auto shown = e.station.prompt.shown();
        QVERIFY(!shown.empty());
        for (const auto& s : shown) QCOMPARE(s.text, std::string("Please transform to RDT mode !!"));
    }
};

QTEST_MAIN(EngineeringMenuTest)
#include "engineering_menu_qtest.moc"
