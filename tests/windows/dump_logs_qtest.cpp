// Help > "Dump Logs" on the main window over the simulated sample station: the item in the help
// menu, the three files in the log folder's "Dump" (the window's own picture, the summary naming
// each answering port's bridge), the ports' command paths as found, a second dump in the same
// second, and a dump while the ports are held, which asks no port.
#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>

#include "Fenmora/DumpLogsMenu.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/PortDevInfo.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;

namespace {

struct DumpWindow {
    TestStation station;
    bool rewrite;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Main w;
    explicit DumpWindow(bool rewriteProgram = false) : rewrite(Variant(rewriteProgram)) {
        sim = LoadSimStation(station.folder() / "SimStation.txt");
        ShowAndScan(w);
    }
    // The program the window is built for (the station sets it back to Fenmora when it goes).
    static bool Variant(bool rewriteProgram) {
        SetProgramVariant(rewriteProgram ? ProgramVariant::Rewrite : ProgramVariant::Fenmora);
        return rewriteProgram;
    }
    QAction* HelpItem(const QString& text) {
        for (QAction* menu : w.menuBar()->actions())
            if (menu->text() == "Help")
                for (QAction* a : menu->menu()->actions())
                    if (a->text() == text) return a;
        return nullptr;
    }
    // Dump Logs from the help menu, waited for.
    bool Dump() {
        QSignalSpy ended(&w.dumpLogs(), &DumpLogsMenu::dumpEnded);
        HelpItem("Dump Logs")->trigger();
        return !ended.isEmpty() || ended.wait(60000);
    }
    fs::path DumpFolder() const { return station.folder() / "log" / "Dump"; }
    int InquiriesSent() {
        int n = 0;
        for (int i = 0; i < sim->station().PortCount(); ++i)
            for (const drivesim::JournalEntry& e : sim->station().Port(i).Journal()) n += e.cdb[0] == 0x12;
        return n;
    }
    void ForgetJournals() {
        for (int i = 0; i < sim->station().PortCount(); ++i) sim->station().Port(i).ClearJournal();
    }
};

}  // namespace

class DumpLogsTest : public QObject {
    Q_OBJECT

private slots:
    void theItemStandsInTheHelpMenuBeforeAbout() {
        DumpWindow d;
        QAction* item = d.HelpItem("Dump Logs");
        QVERIFY(item);
        QCOMPARE(item->objectName(), QString("DumpLogs"));
        QCOMPARE(item, d.w.dumpLogs().DumpLogs);
        const QList<QAction*> items = qobject_cast<QMenu*>(item->parent())->actions();
        QCOMPARE(items.indexOf(item) + 1, items.indexOf(d.HelpItem("About")));
    }

    void aDumpWritesTheWindowAndTheStationAndLeavesEveryPathAsFound() {
        DumpWindow d;
        QVERIFY(d.sim);
        QCOMPARE(g_nPortConnectedNum, 5);
        // The sample station has ports on the SATA path (flag clear) and on the USB path (set).
        std::vector<u8> flags;
        for (int p = 0; p < 5; ++p) flags.push_back(AP_Instance[p].bUsbBridge);
        QVERIFY(std::count(flags.begin(), flags.end(), 0) > 0 &&
                std::count(flags.begin(), flags.end(), 1) > 0);
        // The fifth drive's bridge no longer answers INQUIRY.
        drivesim::Fault silent;
        silent.match = drivesim::CommandMatch::Scsi(0x12);
        silent.count = -1;
        d.sim->station().Port(4).InjectFault(silent);
        d.ForgetJournals();

        const std::tm t = d.station.clock.LocalTime();
        QVERIFY(d.Dump());
        const DumpOutcome& out = d.w.dumpLogs().lastOutcome();
        QVERIFY2(out.Ok(), out.error.c_str());
        QCOMPARE(out.written.size(), size_t(3));
        const DumpFileNames names = DumpNamesFor(d.DumpFolder(), DumpStampOf(t), 0);
        QCOMPARE(out.written[0], names.desktop);
        QCOMPARE(out.written[2], names.summary);

        const QImage tool(QString::fromStdString(names.tool.string()), "BMP");
        QCOMPARE(tool.size(), d.w.grab().size());
        const QImage desktop(QString::fromStdString(names.desktop.string()), "BMP");
        QCOMPARE(desktop.size(), d.w.screen()->geometry().size());

        const std::string text = d.station.ReadFile(names.summary);
        QVERIFY2(text.find("[Bridge]\r\nPort1 ZB01\r\nPort2 ZB14\r\nPort3 ZB10\r\nPort4 ZB10\r\n\r\n") !=
                     std::string::npos,
                 text.c_str());
        QVERIFY(text.find("[Version]\r\nZARVODRV2203 MP Tool D.T.00.010f\r\n") != std::string::npos);
        QCOMPARE(d.InquiriesSent(), 5);
        for (int p = 0; p < 5; ++p) QCOMPARE(AP_Instance[p].bUsbBridge, flags[p]);
        QVERIFY(d.station.prompt.shown().empty());
        QCOMPARE(d.w.m_bRunning, 0);
        QVERIFY(d.w.dumpLogs().DumpLogs->isEnabled());
        QVERIFY(d.w.commandBar.ExecuteButton->isEnabled());

        // A second dump in the same second keeps the first (the silent bridge's wait has moved the
        // test's clock on: it is set back).
        d.station.clock.SetLocalTime(t);
        QVERIFY(d.Dump());
        QCOMPARE(d.w.dumpLogs().lastOutcome().written.back(),
                 DumpNamesFor(d.DumpFolder(), DumpStampOf(t), 1).summary);
        QCOMPARE(d.station.ReadFile(names.summary), text);
    }

    // The summary takes the ticked test items and the check errors from the window, and the
    // rewrite program's version line.
    void theSummaryTakesTheWindowsListsInBothPrograms() {
        for (bool rewrite : {false, true}) {
            DumpWindow d(rewrite);
            const ControlState& list = d.w.settingsPages->form().model()["FunCheckListBox"];
            std::string items;
            for (size_t i = 0; i < list.items.size(); ++i)
                if (list.itemChecked[i]) items += list.items[i] + "\r\n";
            QVERIFY(!items.empty());
            d.w.portPanels->checkErrList = QStringList{"first problem", "second problem"};
            QVERIFY(d.Dump());
            const DumpOutcome& out = d.w.dumpLogs().lastOutcome();
            QVERIFY2(out.Ok(), out.error.c_str());
            const std::string text = d.station.ReadFile(out.written.back());
            QVERIFY2(text.find("[Test Items]\r\n" + items +
                               "\r\n[Check Errors]\r\nfirst problem\r\nsecond "
                               "problem\r\n\r\n[Bridge]") != std::string::npos,
                     text.c_str());
            QVERIFY(text.find(rewrite ? "\r\nZARVO2203 MP Tool A.0.02\r\n"
                                      : "\r\nZARVODRV2203 MP Tool D.T.00.010f\r\n") != std::string::npos);
        }
    }

    void whileThePortsAreHeldNoPortIsAsked() {
        DumpWindow d;
        QVERIFY(d.sim);
        d.ForgetJournals();
        d.w.m_bRunning = 1;  // a run or a sort-result scan holds the ports
        QVERIFY(d.Dump());
        const DumpOutcome& out = d.w.dumpLogs().lastOutcome();
        QVERIFY2(out.Ok(), out.error.c_str());
        const std::string text = d.station.ReadFile(out.written.back());
        QVERIFY2(text.find("[Bridge]\r\n(no port asked") != std::string::npos, text.c_str());
        QCOMPARE(d.InquiriesSent(), 0);
        QCOMPARE(d.w.m_bRunning, 1);
        d.w.m_bRunning = 0;
    }
};

QTEST_MAIN(DumpLogsTest)
#include "dump_logs_qtest.moc"
