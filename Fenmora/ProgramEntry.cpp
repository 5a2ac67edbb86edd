#include "Fenmora/ProgramEntry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "Fenmora/Main.h"
#include "Fenmora/MainState.h"
#include "Fenmora/QtPrompt.h"
#include "Fenmora/SetCodeCommand.h"
#include "Fenmora/StationSettingsReport.h"
#include "Fenmora/Watermark.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/run/CommandLine.h"
#include "KQLib/run/RunOutcome.h"
#include "KQLib/settings/StationCounters.h"
#include "platform/FolderLock.h"
#include "platform/NamedLock.h"
#include "platform/Paths.h"

bool TakeSingleInstanceLock(const std::filesystem::path& runtimeFolder) {
    // The descriptor stays open (and the lock held) until the process ends.
    const int fd = ::open((runtimeFolder / "KQMP").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return !taken;
}

bool TakeStationFolderLock(const std::filesystem::path& folder, std::string* holder, std::string* error) {
    // A lock taken is held (its descriptor open) until the process ends.
    static std::list<platform::FolderLock> held;
    if (held.emplace_back().Take(folder.string(), kStationLockName, holder, error) ==
        platform::FolderLockResult::Taken)
        return true;
    held.pop_back();
    return false;
}

bool HaveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

namespace {

std::atomic<bool> gQuietQt{false};
QtMessageHandler gDefaultQtHandler = nullptr;

// Without a display the program's standard error holds only its own lines: what Qt and its
// platform plugin say (such as the offscreen plugin's remarks on window hints) goes to the debug
// log instead, where FENMORA_LOG_STDERR=1 still shows it.
void QtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!gQuietQt.load()) {
        if (gDefaultQtHandler) gDefaultQtHandler(type, context, text);
        return;
    }
    DebugLogPrint("Qt: %s\n", text.toLocal8Bit().constData());
}

bool OffscreenRequested() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform && std::string_view(platform).starts_with("offscreen");
}

int RunWindow(int argc, char** argv, const char* programName) {
    int exitCode = 0;
    const auto options = ParseProgramOptions(argc, argv, programName, &exitCode);
    if (!options) return exitCode;
    // One copy per station folder as well: the settings file's counters hand out each number once.
    if (std::string holder, error; !TakeStationFolderLock(platform::ProgramFolder(), &holder, &error)) {
        if (!error.empty()) {
            std::fprintf(stderr, "%s: the station folder %s cannot be locked (%s); this one ends.\n",
                         programName, platform::ProgramFolder().c_str(), error.c_str());
            return 1;
        }
        std::fprintf(
            stderr, "%s: another copy of the tool (%s) is running on the station folder %s; this one ends.\n",
            programName, holder.empty() ? "unknown" : holder.c_str(), platform::ProgramFolder().c_str());
        return 1;
    }
    // The counters file itself is locked too: a lock no removed file name can lift. The rewrite
    // program hands out no number and never writes the file: another bench that shares the file
    // does not keep it from running.
    if (std::string why; CurrentProgramVariant() != ProgramVariant::Rewrite &&
                         TheStationCounters().Open((platform::ProgramFolder() / "VARODE.ini").string(),
                                                   &why) != platform::KeptLockResult::Taken) {
        std::fprintf(stderr, "%s: the station's counters cannot be used: %s; this one ends.\n", programName,
                     why.c_str());
        return 1;
    }
    // The simulated station's drives are built while Qt starts and the window makes its widgets:
    // none of these needs the others, and the window waits for the station before it reads the
    // settings (with their pauses on the station's clock), scans or watches for devices.
    std::unique_ptr<drivesim::SimulatedStation> sim;
    std::thread simLoad;
    if (options->simFile)
        simLoad = std::thread([&] { sim = LoadSimulatedStation(options->simFile, programName); });

    gQuietQt = OffscreenRequested();
    gDefaultQtHandler = qInstallMessageHandler(QtMessageToLog);
    QApplication app(argc, argv);
    QApplication::setApplicationName(programName);
    const auto awaitStation = [&] {
        if (simLoad.joinable()) simLoad.join();
        return !options->simFile || sim != nullptr;
    };
    // Nobody sees a window on the offscreen platform (an unattended "AutoExecuteQuit" run): its
    // messages go to standard error and take their default answers, as on the command line.
    QtPrompt prompt;
    const bool offscreen = QGuiApplication::platformName() == "offscreen";
    gQuietQt = offscreen;
    gMainGlobal.bUnattended = offscreen ? 1 : 0;
    if (!offscreen) platform::SetPrompt(&prompt);
    try {
        Main window(nullptr, awaitStation);
        window.PaserCmdLine(options->keywords);
        window.show();
        WatermarkForm watermark(window.x(), window.y());
        watermark.ShowIfEnabled();
        QObject::connect(&window, &Main::moving, &watermark, &WatermarkForm::OnMoving);
        // A required settings file was missing (its message was shown): the window ends at once,
        // and the program with the code of a run that could not start.
        if (window.terminateRequested()) {
            exitCode = kExitNotRun;
            QTimer::singleShot(0, &window, &QWidget::close);
        }
        app.exec();
        exitCode = std::max(exitCode, window.exitCode());
    } catch (const StartAbandoned&) {
        exitCode = 2;  // the station's file was refused, and why was said
    } catch (const std::exception& e) {
        // The window could not be built ("Cannot create log directory."): said as every message
        // is, in a box with a display and on standard error without one.
        platform::prompt().Message(e.what(), programName, platform::PromptButtons::Ok,
                                   platform::PromptIcon::Error);
        exitCode = kExitNotRun;
    } catch (...) {
        platform::prompt().Message("The window could not be built.", programName, platform::PromptButtons::Ok,
                                   platform::PromptIcon::Error);
        exitCode = kExitNotRun;
    }
    // A window that failed before it waited for the station leaves the station's load to end.
    (void)awaitStation();
    if (!offscreen) platform::SetPrompt(nullptr);
    qInstallMessageHandler(gDefaultQtHandler);
    // The window and its ports' work are gone: the simulated drives keep what was written to them.
    if (sim) SaveSimulatedStation(*sim, programName);
    return exitCode;
}

}  // namespace

int RunProgram(int argc, char** argv, const char* programName) {
    if (const int code = RunSetCodeCommand(argc, argv, programName); code >= 0) return code;
    if (!TakeSingleInstanceLock(platform::RuntimeFolder())) {
        // One line, so that a script or an operator at a terminal knows why nothing opened.
        std::fprintf(stderr, "%s: another copy of the tool is running on this station; this one ends.\n",
                     programName);
        return 1;
    }
    if (!HaveDisplay()) {
        // A run asked for without a display: "AutoExecuteQuit" runs the window unseen, as on a
        // station without one, and "AutoExecute" (whose window would stay open) says why it cannot
        // run. Neither ends with 0 having tested nothing.
        if (HasKeywordArgument(argc, argv, "AutoExecuteQuit")) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else if (HasKeywordArgument(argc, argv, "AutoExecute")) {
            std::fprintf(stderr,
                         "%s: AutoExecute needs a display (neither DISPLAY, WAYLAND_DISPLAY nor "
                         "QT_QPA_PLATFORM is set); without one, AutoExecuteQuit runs the run unseen. "
                         "Nothing is run.\n",
                         programName);
            return kExitNotRun;
        } else {
            return RunSettingsReport(argc, argv, programName);
        }
    }
    return RunWindow(argc, argv, programName);
}
