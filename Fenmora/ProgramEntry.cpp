#include "Fenmora/ProgramEntry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "Fenmora/Main.h"
#include "Fenmora/QtPrompt.h"
#include "Fenmora/StationSettingsReport.h"
#include "Fenmora/Watermark.h"
#include "platform/NamedLock.h"

bool TakeSingleInstanceLock(const std::filesystem::path& runtimeFolder) {
    // The descriptor stays open (and the lock held) until the process ends.
    const int fd = ::open((runtimeFolder / "KQMP").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return !taken;
}

bool HaveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

namespace {

int RunWindow(int argc, char** argv, const char* programName) {
    int exitCode = 0;
    const auto options = ParseProgramOptions(argc, argv, programName, &exitCode);
    if (!options) return exitCode;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    if (options->simFile && !(sim = LoadSimulatedStation(options->simFile, programName))) return 2;

    QApplication app(argc, argv);
    QApplication::setApplicationName(programName);
    // Nobody sees a window on the offscreen platform (an unattended "AutoExecuteQuit" run): its
    // messages go to standard error and take their default answers, as on the command line.
    QtPrompt prompt;
    const bool offscreen = QGuiApplication::platformName() == "offscreen";
    if (!offscreen) platform::SetPrompt(&prompt);
    try {
        Main window;
        window.PaserCmdLine(options->keywords);
        window.show();
        WatermarkForm watermark(window.x(), window.y());
        watermark.ShowIfEnabled();
        QObject::connect(&window, &Main::moving, &watermark, &WatermarkForm::OnMoving);
        // A required settings file was missing (its message was shown): the window ends at once.
        if (window.terminateRequested()) QTimer::singleShot(0, &window, &QWidget::close);
        app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, programName, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, programName, QString());
    }
    if (!offscreen) platform::SetPrompt(nullptr);
    return 0;
}

}  // namespace

int RunProgram(int argc, char** argv, const char* programName) {
    if (!TakeSingleInstanceLock(platform::RuntimeFolder())) return 1;
    if (!HaveDisplay()) return RunSettingsReport(argc, argv, programName);
    return RunWindow(argc, argv, programName);
}
