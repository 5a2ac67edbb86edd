// The main window's files and its end: the layout, settings and yield counters it saves, the
// execution-log names and the log folder, closing while the ports work, the waits on its thread,
// the rewrite variant and the one-copy-per-station entry.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGroupBox>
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
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Fenmora/About.h"
#include "Fenmora/AppDelay.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainFiles.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/ProgramEntry.h"
#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/transport/DeviceScan.h"
#include "drivesim/StationTopology.h"
#include "platform/FileSave.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;
using panels::kTemplates;

namespace {

struct SecondCopy {
    int exitCode = -1;
    QByteArray out;
    QStringList err;  // the lines of its standard error
};

// Starts the real program on a station folder with run as its runtime folder and waits for its end.
SecondCopy StartSecondCopy(const fs::path& station, const fs::path& run, const QStringList& keywords) {
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(run.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(FENMORA_PROGRAM,
                 QStringList{"--station", QString::fromStdString(station.string())} + keywords);
    SecondCopy out;
    if (!second.waitForFinished(60000)) return out;
    out.exitCode = second.exitCode();
    out.out = second.readAllStandardOutput();
    out.err = QString::fromLocal8Bit(second.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return out;
}

}  // namespace

class MainWindowFilesTest : public QObject {
    Q_OBJECT

private slots:
    void closeSavesLayoutSettingsAndYieldAndTheNextStartReadsThem() {
        TestStation station;
        {
            Main w;
            w.show();
            w.setGeometry(40, 50, 1100, 700);
            AP_INIState.TotalTestCount = 12;
            AP_INIState.NumberOfPass = 9;
            QVERIFY(w.close());
        }
        const std::string style = station.ReadFile(station.folder() / "Style.cs");
        QVERIFY(style.find("PortPanel5=Left 40 Top 205 Width 930 Height 41") != std::string::npos);
        QVERIFY(style.find("Width=1100") != std::string::npos);
        const ProfileIni yield((station.folder() / "log" / "ZARSSD.log").string());
        QCOMPARE(yield.ReadInteger("TestRecord", "TotalTestCount", -1), 12);
        QCOMPARE(yield.ReadInteger("TestRecord", "NumberOfPass", -1), 9);
        // The settings file was rewritten with the show's stamp.
        QVERIFY(station.ReadFile(station.settingsFile()).find(std::string("SNTime=") + AP_INIState.SNTime) !=
                std::string::npos);

        Main again;
        QCOMPARE(again.size(), QSize(1100, 700));
        QCOMPARE(again.ui.YieldLabeledEdit->text(), QString("9 / 12"));
    }

    void styleFileReadsItsDefaults() {
        TestStation station;
        const fs::path style = station.folder() / "Style.cs";
        {
            ProfileIni ini(style.string());
            ini.WriteString("Main", "Width", "1200");
            QVERIFY(ini.Save());
        }
        const auto b = mainfiles::ReadStyleMain(style, 1920, 1080, 1022, 764);
        QVERIFY(b);
        QCOMPARE(b->width, 1200);
        QCOMPARE(b->height, 764);
        QCOMPARE(b->left, (1920 - 1022) / 2);
        QCOMPARE(b->top, (1080 - 764) / 2);
        QVERIFY(!mainfiles::ReadStyleMain(station.folder() / "none.cs", 1920, 1080, 1022, 764));
    }

    // A layout saved on a larger screen: the window keeps its place where it fits, and is moved just
    // enough to lie wholly on the smaller screen; its size stays.
    void aSavedPositionKeepsTheWindowOnTheScreen_data() {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("shown");
        const QRect small(0, 0, 1280, 1024);
        QTest::newRow("fits: unchanged") << QRect(100, 50, 1022, 764) << small << QRect(100, 50, 1022, 764);
        QTest::newRow("right of the screen")
            << QRect(2500, 100, 1022, 764) << small << QRect(258, 100, 1022, 764);
        QTest::newRow("below the screen") << QRect(10, 1400, 1022, 764) << small << QRect(10, 260, 1022, 764);
        QTest::newRow("left and above") << QRect(-900, -300, 1022, 764) << small << QRect(0, 0, 1022, 764);
        QTest::newRow("larger than the screen: its top-left corner")
            << QRect(300, 200, 1900, 1100) << small << QRect(0, 0, 1900, 1100);
        QTest::newRow("screen with an offset (panel on top)")
            << QRect(0, 0, 1022, 764) << QRect(0, 28, 1280, 996) << QRect(0, 28, 1022, 764);
    }
    void aSavedPositionKeepsTheWindowOnTheScreen() {
        QFETCH(QRect, saved);
        QFETCH(QRect, screen);
        QFETCH(QRect, shown);
        const mainfiles::Bounds b =
            mainfiles::KeepOnScreen({saved.x(), saved.y(), saved.width(), saved.height()},
                                    {screen.x(), screen.y(), screen.width(), screen.height()});
        QCOMPARE(QRect(b.left, b.top, b.width, b.height), shown);
    }

    // A window opens on the screen: wholly when it fits, with its top-left corner when it does not.
    void windowKeepsOnTheScreen_data() {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("placed");
        const QRect screen(0, 0, 1280, 1024);
        QTest::newRow("inside") << QRect(129, 130, 1022, 764) << screen << QPoint(129, 130);
        QTest::newRow("centred on a smaller screen")
            << QRect(-111, -82, 1022, 764) << QRect(0, 0, 800, 600) << QPoint(0, 0);
        QTest::newRow("saved past the right and bottom")
            << QRect(1900, 1000, 1022, 764) << screen << QPoint(258, 260);
        QTest::newRow("saved on a screen to the left")
            << QRect(-1500, 40, 1022, 764) << screen << QPoint(0, 40);
        QTest::newRow("screen below a top panel")
            << QRect(10, 0, 1022, 764) << QRect(0, 28, 1280, 996) << QPoint(10, 28);
    }
    void windowKeepsOnTheScreen() {
        QFETCH(QRect, window);
        QFETCH(QRect, screen);
        QFETCH(QPoint, placed);
        const mainfiles::Bounds b =
            mainfiles::KeepOnScreen({window.x(), window.y(), window.width(), window.height()},
                                    {screen.x(), screen.y(), screen.width(), screen.height()});
        QCOMPARE(QPoint(b.left, b.top), placed);
        QCOMPARE(QSize(b.width, b.height), window.size());
    }

    void executionLogIndex_data() {
        QTest::addColumn<int>("existing");
        QTest::addColumn<int>("lastSize");
        QTest::addColumn<int>("index");
        QTest::newRow("none") << 0 << 0 << 0;
        QTest::newRow("0-4, last small") << 5 << 100 << 4;
        QTest::newRow("0-4, last full") << 5 << 83000 << 5;
        QTest::newRow("only 0, just under") << 1 << 82999 << 0;
    }
    void executionLogIndex() {
        QFETCH(int, existing);
        QFETCH(int, lastSize);
        QFETCH(int, index);
        QTemporaryDir dir;
        const fs::path folder = dir.path().toStdString();
        std::tm day{};
        day.tm_year = 2026 - 1900, day.tm_mon = 11, day.tm_mday = 14;
        for (int n = 0; n < existing; ++n) {
            std::ofstream f(folder / QString::asprintf("MPT_20261214_%03d.txt", n).toStdString());
            f << std::string(n + 1 == existing ? lastSize : 10, 'x');
        }
        // A log of another day or kind does not count.
        std::ofstream(folder / "MPT_20261213_000.txt") << "x";
        const auto log = mainfiles::FindExecutionLog(folder, "MPT_", day);
        QCOMPARE(log.index, index);
        QCOMPARE(QString::fromStdString(log.fileName),
                 QString::fromStdString(
                     (folder / QString::asprintf("MPT_20261214_%03d.txt", index).toStdString()).string()));
    }

    void logFolderIsJoinedAndCreatedWithItsParents() {
        TestStation station;
        const fs::path deep = station.folder() / "logs" / "line3";
        station.SetSetting("Setting", "LogPath", deep.string());  // no trailing separator
        Main w;
        QVERIFY(fs::is_directory(deep));
        QCOMPARE(QString::fromStdString(fs::path(w.m_mptLog.pattern).parent_path().string()),
                 QString::fromStdString(deep.string()));
    }

    void logFolderThatCannotBeMadeStopsTheConstruction() {
        TestStation station;
        std::ofstream(station.folder() / "blocker") << "a file";
        station.SetSetting("Setting", "LogPath", (station.folder() / "blocker" / "log").string());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Main{});
    }

    void closeDuringARunStopsEveryPortBeforeSaving() {
        TestStation station;
        Main w;
        w.show();
        std::atomic<int> stopped{0};
        w.run().portBody = [&stopped](PortSteps& s) {
            while (!platform::StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a command finishing
            ++stopped;
            s.CheckStop();
        };
        QVERIFY(w.run().StartPorts({0, 3, 17}));
        const fs::file_time_type before = fs::last_write_time(station.settingsFile());
        QVERIFY(!w.close());  // not yet: the ports are asked to stop first
        QVERIFY(w.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
        QCOMPARE(stopped.load(), 3);
        const auto ended = w.run().engine().Ended();
        QCOMPARE(ended.size(), size_t{3});
        for (const PortRunEnd& end : ended) QCOMPARE(end.reason, StopReason::Shutdown);
        QVERIFY(fs::last_write_time(station.settingsFile()) >= before);
        QVERIFY(fs::exists(station.folder() / "log" / "ZARSSD.log"));
    }

    void closeDuringASimulatedRunEndsEveryPortAtItsNextCommand() {
        TestStation station;
        auto sim = LoadSimStation(station.folder() / "SimStation.txt");
        QVERIFY(sim);
        Main w;
        w.show();
        const DeviceScanResult scan = RunDeviceScan();
        std::vector<u8> ports;
        for (const ScannedPort& p : scan.ports)
            if (!p.usbBridge) ports.push_back(static_cast<u8>(p.port - 1));
        QVERIFY(ports.size() >= 2);
        std::array<std::atomic<int>, kMaxPorts> answered{};
        std::array<std::atomic<bool>, kMaxPorts> failedWhileRunning{};
        w.run().portBody = [&answered, &failedWhileRunning](PortSteps& s) {
            const u8 port = s.Port();
            u8 identify[512];
            while (!platform::StopRequested()) {
                if (VP_IdentifyDevice(port, identify, 1))
                    ++answered[port];
                else if (!platform::StopRequested())
                    failedWhileRunning[port] = true;
            }
        };
        QVERIFY(w.run().StartPorts(ports));
        for (u8 port : ports) QTRY_VERIFY(answered[port] > 0);
        QVERIFY(!w.close());
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
        for (u8 port : ports) QVERIFY(!failedWhileRunning[port]);
        QCOMPARE(w.run().engine().Ended().size(), ports.size());
        QCOMPARE(w.run().RunningCount(), 0);
    }

    void workThatHangsIsLeftToTheProcessExitAfterTheSave() {
        TestStation station;
        Main w;
        w.show();
        // The worker shares the flag it reads: it may still be running when this test's scope
        // has ended (the window is torn down after the flag would be).
        auto release = std::make_shared<std::atomic<bool>>(false);
        w.run().portBody = [release](PortSteps&) {
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        QVERIFY(w.run().StartPorts({2}));
        bool exited = false;
        w.stopWaitMs = 100;
        w.setHungExit([&exited, release] {
            exited = true;
            // What the process exit would do to the hanging worker.
            *release = true;
        });
        w.close();
        QTRY_VERIFY_WITH_TIMEOUT(exited, 5000);
        QVERIFY(fs::exists(station.folder() / "log" / "ZARSSD.log"));
    }

    void failedSaveIsShownAndTheOldFileStays() {
        TestStation station;
        const std::string old = station.ReadFile(station.settingsFile());
        Main w;
        w.show();
        platform::SetSaveFaultHook([](size_t written) { return written < 100; });
        QVERIFY(!w.SaveMPTINI());
        platform::SetSaveFaultHook(nullptr);
        QCOMPARE(station.ReadFile(station.settingsFile()), old);
        bool shown = false;
        for (const auto& s : station.prompt.shown()) shown = shown || s.caption == "Error";
        QVERIFY(shown);
    }

    void settingsThatDidNotLoadAreNotSavedAtClose() {
        TestStation station;
        fs::remove(station.folder() / "Flash.ini");
        const std::string old = station.ReadFile(station.settingsFile());
        Main w;
        QVERIFY(!w.settingsLoaded());
        QVERIFY(w.terminateRequested());
        w.show();
        QVERIFY(w.close());
        QCOMPARE(station.ReadFile(station.settingsFile()), old);
    }

    void rewriteVariant() {
        TestStation station;
        SetProgramVariant(ProgramVariant::Rewrite);
        station.SetSetting("RDSetting", "En_RDUI", "0");
        station.SetSetting("RDSetting", "En_EngineeringUI", "1");
        const std::string old = station.ReadFile(station.settingsFile());
        Main w;
        w.show();
        QCOMPARE(w.tbl_PortCtrl.port[4].StyleRECBtn->text(), QString("REC"));
        QCOMPARE(w.tbl_PortCtrl.port[4].StyletSortResultBtn->text(), QString("Sort"));
        QCOMPARE(w.ui.SettingPageControl->tabText(0), QString("Info"));
        QCOMPARE(w.ui.SettingPageControl->tabText(7), QString("Device Setting"));
        QCOMPARE(w.ui.SettingPageControl->currentIndex(), 0);
        // The rewrite program shows its first two pages, and the pages its rights give: here
        // "SYS Setting" and "SORT Setting" by [RDSetting] En_EngineeringUI.
        for (int i : {2, 5, 6, 7, 8, 9}) QVERIFY(!w.ui.SettingPageControl->isTabVisible(i));
        for (int i : {1, 3, 4}) QVERIFY(w.ui.SettingPageControl->isTabVisible(i));
        QVERIFY(!w.commandBar.Get_EasySR_Btn->isVisibleTo(&w));
        QVERIFY(w.m_sortLog.pattern.empty());
        QVERIFY(w.close());
        QCOMPARE(station.ReadFile(station.settingsFile()), old);  // the rewrite program does not save
        QVERIFY(fs::exists(station.folder() / "Style.cs"));
    }

    void diskLabels() {
        bool connected[kMaxPorts] = {};
        char letters[kMaxPorts] = {};
        for (int i = 0; i < 21; ++i) connected[i] = true;
        mainfiles::AssignDiskLetters(connected, 21, letters);
        QCOMPARE(letters[0], 'G');
        QCOMPARE(letters[19], 'Z');
        QCOMPARE(letters[20], 'Z');
        QCOMPARE(letters[21], '\0');
    }

    void waitKeepsTheWindowWorking() {
        QCOMPARE(AppDealyTime(0), 0u);
        bool firedInside = false;
        QTimer::singleShot(10, [&] { firedInside = AppDelayActive(); });
        const uint32_t waited = AppDealyTime(60);
        QVERIFY(waited >= 60);
        QVERIFY(firedInside);
        QVERIFY(!AppDelayActive());

        // The device scan that falls due during a wait follows it.
        TestStation station;
        Main w;
        int scans = 0;
        bool scanInsideWait = false;
        connect(&w, &Main::deviceScanDue, [&] {
            ++scans;
            scanInsideWait = scanInsideWait || AppDelayActive();
        });
        w.scanTimer129->start(5);
        AppDealyTime(50);
        QCOMPARE(scans, 0);
        QTRY_COMPARE(scans, 1);
        QVERIFY(!scanInsideWait);
    }

    void secondStartIsRefused() {
        TestStation station;
        const fs::path run = station.folder().parent_path() / "run";
        QVERIFY(TakeSingleInstanceLock(run));
        // Another process sees the lock as taken: the real program ends at once with code 1, and
        // one line on standard error says why nothing opened.
        const SecondCopy second = StartSecondCopy(station.folder(), run, {});
        QCOMPARE(second.exitCode, 1);
        QVERIFY(second.out.isEmpty());
        QCOMPARE(second.err.size(), 1);
        QVERIFY2(second.err[0].contains("another copy of the tool is running"), qPrintable(second.err[0]));
    }

    // Two copies on one station folder under two runtime folders (a second user, or the same one
    // under sudo) would give the same numbers: the second says which copy holds the station and ends.
    void secondStartOnTheSameStationFolderIsRefused() {
        TestStation station;
        std::string holder;
        QVERIFY(TakeStationFolderLock(station.folder(), &holder));
        const fs::path run = station.folder().parent_path() / "run-other";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        const SecondCopy second = StartSecondCopy(station.folder(), run, {"AutoExecuteQuit"});
        QCOMPARE(second.exitCode, 1);
        QVERIFY(second.out.isEmpty());
        QCOMPARE(second.err.size(), 1);
        const QString pid = QString("pid %1,").arg(QCoreApplication::applicationPid());
        QVERIFY2(second.err[0].contains("another copy of the tool (" + pid), qPrintable(second.err[0]));
        QVERIFY2(second.err[0].contains("is running on the station folder"), qPrintable(second.err[0]));
        // Another folder is another station.
        TestStation other;
        QVERIFY(TakeStationFolderLock(other.folder(), &holder));
    }

    // The station lock holds for every user's copy: the file is readable by all whatever the umask
    // of the copy that made it, and a lock file no copy can take (a folder, a link, a FIFO of that
    // name) stops the copy rather than letting it run unlocked.
    void stationLockHoldsForEveryUser() {
        TestStation made;
        const mode_t was = ::umask(077);
        std::string holder;
        const bool taken = TakeStationFolderLock(made.folder(), &holder);
        ::umask(was);
        QVERIFY(taken);
        const fs::perms perms = fs::status(made.folder() / kStationLockName).permissions();
        QVERIFY((perms & fs::perms::others_read) != fs::perms::none);
        QVERIFY((perms & fs::perms::group_read) != fs::perms::none);

        const struct {
            const char* what;
            std::function<void(const fs::path&)> make;
        } cases[] = {
            {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
            {"a link to a file",
             [](const fs::path& p) { fs::create_symlink(p.parent_path() / "VARODE.ini", p); }},
            {"a FIFO", [](const fs::path& p) { QCOMPARE(::mkfifo(p.c_str(), 0644), 0); }},
        };
        for (const auto& c : cases) {
            TestStation station;
            const fs::path lock = station.folder() / kStationLockName;
            c.make(lock);
            holder.clear();
            QVERIFY2(!TakeStationFolderLock(station.folder(), &holder), c.what);
            QVERIFY2(holder.find("is not a plain file") != std::string::npos, holder.c_str());
        }

        // A lock file that cannot be made for a reason other than a read-only folder (here no
        // descriptor left, as a failing disk would refuse it) stops the copy, naming why.
        TestStation failing;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const int lowest = ::dup(0);
            ::close(lowest);
            const rlimit r{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
            ::setrlimit(RLIMIT_NOFILE, &r);
            std::string held, error;
            const bool taken = TakeStationFolderLock(failing.folder(), &held, &error);
            ::_exit(!taken && error.find("cannot be made: Too many open files") != std::string::npos ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

QTEST_MAIN(MainWindowFilesTest)
#include "main_window_files_qtest.moc"
