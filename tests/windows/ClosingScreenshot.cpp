// Closing the main window while ports run, under a real X server without a window manager: the
// window stays on the screen and a small progress window ("Stopping the ports' work...") shows
// over it until the ports have stopped, then both go and the program ends. The screen is grabbed
// into the PNG named on the command line while the ports stop; the check fails when the main
// window or the progress window is not shown then, or the progress window lies off the screen.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <set>

#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortRunState.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace {

// A port takes this long to stop once asked, as a drive finishing its command would.
constexpr int kStopMs = 3000;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    auto sim = LoadSimStation(station.folder() / "SimStation.txt");
    if (!sim) return 1;
    std::set<u8> all;
    for (int p = 0; p < kMaxPorts; ++p) all.insert(static_cast<u8>(p));
    // Before the window: the window's end waits for the work that reads it.
    HeldPortWork held(all, kStopMs);
    Main window;
    window.show();
    bool ok = false, closing = false, taken = false;
    QObject::connect(&window.scan(), &MainScan::scanApplied, &app, [&] {
        if (window.run().Active() || closing) return;
        window.run().portBody = held.Body();
        window.commandBar.ExecuteButton->click();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (closing || !window.run().Active() || window.run().RunningCount() == 0) return;
        for (int p = 0; p < kMaxPorts; ++p)
            if (PortRecordSnapshot(static_cast<u8>(p)).nPortChipConnect &&
                PortRecordSnapshot(static_cast<u8>(p)).nExecuteStatus != STATUS_RUNNING)
                return;
        poll.stop();
        closing = true;
        window.close();  // as the window's close button does
        QTimer::singleShot(800, &app, [&] {
            taken = true;
            const auto* dialog = window.findChild<QProgressDialog*>("StopProgress");
            const QRect screen = window.screen()->geometry();
            const QString out = QString::fromLocal8Bit(argv[1]);
            QDir().mkpath(QFileInfo(out).absolutePath());
            const QPixmap shot = window.screen()->grabWindow(0);
            if (!shot.save(out, "PNG")) std::fprintf(stderr, "could not write %s\n", argv[1]);
            std::printf("%s: %dx%d\n", argv[1], shot.width(), shot.height());
            if (!window.isVisible())
                std::fprintf(stderr, "the main window went while its ports stop\n");
            else if (!dialog || !dialog->isVisible())
                std::fprintf(stderr, "no progress window shows while the ports stop\n");
            else if (!screen.contains(dialog->frameGeometry()))
                std::fprintf(stderr, "the progress window lies off the screen\n");
            else
                ok = true;
        });
    });
    poll.start(100);
    QTimer::singleShot(60000, &app, [&] {
        std::fprintf(stderr, "the window did not close in time\n");
        ok = false;
        held.ReleaseAll();
        app.quit();
    });
    app.exec();
    if (!taken) std::fprintf(stderr, "no picture was taken\n");
    return ok && taken ? 0 : 1;
}
