// Starts the main window on the sample station (with its simulated drives) under a real X
// server, grabs it from the screen into the PNG named on the command line once the first device
// scan has ended (with "--after-run": once Execute has run every port to its end; with
// "--rewrite": the rewrite program's window, and its "Device List" page into
// "rewrite-device-list.png" beside it), and checks that the picture is the window: its
// size, and more than a blank area. With "--during-run" the station has sixteen drives on one
// hub; Execute starts them all, half pass at once and the others stay in their step, and the
// picture is taken then: every running row must show its step.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTabWidget>
#include <QTimer>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <span>

#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "drivesim/StationTopology.h"
#include "platform/StopToken.h"
#include "windows/WindowTestSupport.h"

namespace {

constexpr int kHeldItem = HeldPortWork::kHeldItem;

// Sixteen drives in their system firmware, one on each port of the root hub.
void WriteSixteenDriveStation(const std::filesystem::path& file) {
    WriteManyDriveStation(file, 16);
}

// The running rows each show their step, legibly: the label's own text, on an enabled row.
bool RunningRowsShowTheirSteps(Main& window, int* running, bool quiet = false) {
    bool ok = true;
    *running = 0;
    for (int p = 0; p < kMaxPorts; ++p) {
        if (PortRecordSnapshot(static_cast<u8>(p)).nExecuteStatus != STATUS_RUNNING) continue;
        ++*running;
        const QLabel* label = window.tbl_PortCtrl.port[p].StyleLabel1;
        if (label->text() != ErrorItemOf(kHeldItem).stepName || !label->isEnabled()) {
            if (!quiet)
                std::fprintf(stderr, "port %d shows \"%s\"%s\n", p + 1, qPrintable(label->text()),
                             label->isEnabled() ? "" : " greyed");
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--after-run | --during-run | --rewrite]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[2], "--rewrite") == 0) SetProgramVariant(ProgramVariant::Rewrite);
    TestStation station;
    const bool afterRun = argc > 2 && std::strcmp(argv[2], "--after-run") == 0;
    const bool duringRun = argc > 2 && std::strcmp(argv[2], "--during-run") == 0;
    if (duringRun) {
        WriteSixteenDriveStation(station.folder() / "SimStation.txt");
        station.SetSetting("Setting", "ConnectDevNum", "16");
    }
    auto sim = LoadSimStation(station.folder() / "SimStation.txt");
    if (!sim) return 1;
    // Before the window: the window's end waits for the work that reads it.
    HeldPortWork held({1, 3, 5, 7, 9, 11, 13, 15});
    Main window;
    window.show();
    int result = 1;
    // The picture is taken once the first device scan has put the simulated drives on their rows
    // (or after 20 s without one, which the picture then shows).
    bool taken = false;
    auto take = [&] {
        if (taken) return;
        taken = true;
        int running = 0;
        const bool legible = !duringRun || RunningRowsShowTheirSteps(window, &running);
        if (duringRun) std::printf("%d port(s) running\n", running);
        const QPixmap shot = window.screen()->grabWindow(window.winId());
        const QString out = QString::fromLocal8Bit(argv[1]);
        QDir().mkpath(QFileInfo(out).absolutePath());
        if (!shot.save(out, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", argv[1]);
        } else {
            const QImage image = shot.toImage();
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 4)
                for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
            const QSize expected = window.size() * window.devicePixelRatio();
            std::printf("%s: %dx%d (window %dx%d), %lld colours\n", argv[1], image.width(), image.height(),
                        expected.width(), expected.height(), static_cast<long long>(colours.size()));
            if (image.size() != expected)
                std::fprintf(stderr, "the picture is not the window's size\n");
            else if (colours.size() < 8)
                std::fprintf(stderr, "the picture is blank\n");
            else if (!legible || (duringRun && running != 8))
                std::fprintf(stderr, "the running rows do not show their steps\n");
            else
                result = 0;
        }
        if (CurrentProgramVariant() == ProgramVariant::Rewrite) {
            window.ui.SettingPageControl->setCurrentIndex(1);
            QApplication::processEvents();
            const QString list = QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath() + "/rewrite-device-list.png";
            if (!window.screen()->grabWindow(window.winId()).save(list, "PNG")) result = 1;
        }
        held.ReleaseAll();
        window.close();
        app.quit();
    };
    QObject::connect(&window.scan(), &MainScan::scanApplied, &app, [&] {
        if (duringRun) window.run().portBody = held.Body();
        if (afterRun || duringRun)
            window.commandBar.ExecuteButton->click();
        else
            QTimer::singleShot(300, &app, take);
    });
    // During the run: once the ports not held have ended and every held row shows its step (on a
    // loaded machine a held port can still be on its way into the held step); the 60 s fallback
    // takes the picture anyway and reports the rows that do not.
    int endedPorts = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        int running = 0;
        if (!RunningRowsShowTheirSteps(window, &running, /*quiet=*/true) || running != 8) return;
        poll.stop();
        QTimer::singleShot(300, &app, take);
    });
    QObject::connect(&window.run(), &MainRun::portEnded, &app, [&] {
        if (duringRun && ++endedPorts == 8) poll.start(200);
    });
    QObject::connect(&window.run(), &MainRun::runEnded, &app, [&] {
        if (!duringRun) QTimer::singleShot(300, &app, take);
    });
    QTimer::singleShot(afterRun || duringRun ? 60000 : 20000, &app, take);
    app.exec();
    return result;
}
