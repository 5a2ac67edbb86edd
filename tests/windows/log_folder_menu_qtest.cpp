// File > "Open Log Folder" and "Clear Log Files", and the fixture dialog, on the main window over
// the sample station: where the items stand, the folder opened, the logs deleted with the yield
// counters reset, and Set against a simulated fixture.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "Fenmora/LogFolderMenu.h"
#include "Fenmora/Main.h"
#include "Fenmora/SetCurrentThreshold.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/IniText.h"
#include "drivesim/SimHidFixture.h"
#include "platform/HidDevices.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;

// Triggers the menu actions and the form's button on a real main window, then checks the recorded
// prompts, the files on disk and the simulated fixture. Each test builds its TestStation before
// Main, and a setting the window must find at its opening is written between the two. AP_INIState
// is global rather than part of the window, so a test that checks the counters gives them known
// values first.
class LogFolderMenuTest : public QObject {
    Q_OBJECT

private slots:
    void theItemsStandInTheFileMenuAndTheFixtureItemIsHidden() {
        TestStation station;
        Main w;
        // The menu is reached as the parent of the Exit action; the cast gives null for any other
        // kind of parent, and the check then ends the test before file is used.
        QMenu* file = qobject_cast<QMenu*>(w.ui.MainMenuExit->parent());
        QVERIFY(file);
        QStringList texts;
        for (QAction* a : file->actions())
            if (!a->isSeparator()) texts << a->text();
        // The log-folder commands stand just above "Exit".
        QCOMPARE(texts.mid(texts.size() - 3), (QStringList{"Open Log Folder", "Clear Log Files", "Exit"}));
        QVERIFY(!w.logFolderMenu().SetCurrentThreshold->isVisible());
        QCOMPARE(w.logFolderMenu().SetCurrentThreshold->parent(), w.ui.Tools);
    }

    void openLogFolderOpensTheCanonicalFolderOnly() {
        TestStation station;
        Main w;
        std::vector<fs::path> opened;
        // The hook only records the path, so the test can count the openings and compare the
        // folder asked for.
        w.logFolderMenu().openFolder = [&](const fs::path& p) { opened.push_back(p); };
        const fs::path log = station.folder() / "mylog";
        fs::create_directories(log);
        // Spelt with a "." step and a trailing slash, so the comparison with the canonical path
        // holds only if the menu resolves it: <folder>/./mylog/ must arrive as <folder>/mylog.
        w.settings.m_sLogPath = (station.folder() / "." / "mylog").string() + "/";
        w.logFolderMenu().OpenLogFolder->trigger();
        QCOMPARE(opened.size(), size_t(1));
        QCOMPARE(opened[0], fs::canonical(log));
        // This folder is never created: the count must stay at 1 and a message must appear
        // instead.
        w.settings.m_sLogPath = (station.folder() / "gone").string() + "/";
        station.prompt.clear();
        w.logFolderMenu().OpenLogFolder->trigger();
        QCOMPARE(opened.size(), size_t(1));
        QVERIFY(!station.prompt.shown().empty());
        QVERIFY(station.prompt.shown().back().text.find("does not exist") != std::string::npos);
    }

    // In the log folder in use (the one the settings named when the window opened), whose
    // counters Reset then sets to 0; a folder that Load INI named since is not touched.
    void clearLogFilesDeletesTheLogsAndResetsTheYield() {
        TestStation station;
        const fs::path log = station.folder() / "cleared", named = station.folder() / "named";
        fs::create_directories(log);
        fs::create_directories(named);
        // Has the same name as a log deleted below, so its survival shows that the folder decides,
        // not the file name. The temporary stream closes the file at the end of the statement.
        std::ofstream(named / "MPT_20261215_001.txt") << "x";
        station.SetSetting("Setting", "LogPath", log.string() + "/");
        Main w;
        w.settings.m_sLogPath = named.string();
        // Two names that the clearing takes and one that it must leave, hence the "2 log file(s)
        // deleted" expected later.
        for (const char* name : {"MPT_20261215_001.txt", "Error_202612150102_01_SN.txt", "notes.txt"}) {
            std::ofstream(log / name) << "x";
        }
        AP_INIState.TotalTestCount = 7;
        AP_INIState.NumberOfPass = 5;
        station.prompt.clear();
        // Answering No must leave both the files and the total of 7 alone.
        station.prompt.QueueAnswer(platform::PromptAnswer::No);
        w.logFolderMenu().ClearLogFiles->trigger();
        QVERIFY(fs::exists(log / "MPT_20261215_001.txt"));
        QCOMPARE(AP_INIState.TotalTestCount, 7u);

        station.prompt.QueueAnswer(platform::PromptAnswer::Yes);
        w.logFolderMenu().ClearLogFiles->trigger();
        QVERIFY(!fs::exists(log / "MPT_20261215_001.txt"));
        QVERIFY(!fs::exists(log / "Error_202612150102_01_SN.txt"));
        QVERIFY(fs::exists(log / "notes.txt"));
        QCOMPARE(AP_INIState.TotalTestCount, 0u);
        QCOMPARE(AP_INIState.NumberOfPass, 0u);
        // The reset has to reach the counter file too, not just the counters in memory.
        QVERIFY(station.ReadFile(log / "ZARSSD.log").find("TotalTestCount=0") != std::string::npos);
        QVERIFY(station.prompt.shown().back().text.find("2 log file(s) deleted") != std::string::npos);
        QVERIFY(fs::exists(named / "MPT_20261215_001.txt"));
        QVERIFY(!fs::exists(named / "ZARSSD.log"));
    }

    void setSendsTheEditsToTheFixture() {
        TestStation station;
        // The station's file names the fixture (a save adds no section a file lacks).
        station.SetSetting("Fixture", "Manufacturer", "Fixture Maker");
        Main w;
        drivesim::SimHidDevices hid;
        drivesim::SimHidFixture& fixture = hid.Add(0x0483, 0x5750, "Fixture Maker", "Current Monitor");
        platform::SetHidDevices(&hid);
        SetCurrentThresholdForm& form = *w.logFolderMenu().thresholdForm;
        QCOMPARE(form.windowTitle(), QString("Set Current Threshold"));
        // Only this edit is changed; the 500 expected in limit 0 is what the form already held, so
        // a click sends untouched edits along with the typed one.
        form.edits[2]->setText("150.5");
        station.prompt.clear();
        form.SetButton->click();
        QVERIFY(fixture.limits.has_value());
        QCOMPARE((*fixture.limits)[0], 500.0f);
        QCOMPARE((*fixture.limits)[2], 150.5f);
        QCOMPARE(station.prompt.shown().back().text, std::string("Write data to STM32 success!"));

        // Zero is itself refused, being the boundary of "above 0". The write count stays at 1,
        // from the first click, so the refusal comes before anything is sent.
        form.edits[7]->setText("0");
        form.SetButton->click();
        QCOMPARE(fixture.writes, 1);
        QVERIFY(station.prompt.shown().back().text.find("must be above 0") != std::string::npos);
        platform::SetHidDevices(nullptr);
    }
};

// Supplies main, which runs the private slots in the order they are declared. The moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(LogFolderMenuTest)
#include "log_folder_menu_qtest.moc"
