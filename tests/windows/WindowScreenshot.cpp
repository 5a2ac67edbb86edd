// Starts the main window on the sample station (with its simulated drives) under a real X
// server, grabs it from the screen into the PNG named on the command line once the first device
// scan has ended (with "--after-run": once Execute has run every port to its end; with
// "--rewrite": the rewrite program's window), and checks
// that the picture is the window: its size, and more than a blank area.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "KQLib/records/KQTypes.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--after-run | --rewrite]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[2], "--rewrite") == 0) SetProgramVariant(ProgramVariant::Rewrite);
    TestStation station;
    std::string error;
    auto sim = drivesim::SimulatedStation::Load(station.folder() / "SimStation.txt", &error);
    if (!sim) {
        std::fprintf(stderr, "simulated station: %s\n", error.c_str());
        return 1;
    }
    Main window;
    window.show();
    int result = 1;
    // The picture is taken once the first device scan has put the simulated drives on their rows
    // (or after 20 s without one, which the picture then shows).
    bool taken = false;
    auto take = [&] {
        if (taken) return;
        taken = true;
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
            else
                result = 0;
        }
        window.close();
        app.quit();
    };
    const bool afterRun = argc > 2 && std::strcmp(argv[2], "--after-run") == 0;
    QObject::connect(&window.scan(), &MainScan::scanApplied, &app, [&] {
        if (afterRun)
            window.commandBar.ExecuteButton->click();
        else
            QTimer::singleShot(300, &app, take);
    });
    QObject::connect(&window.run(), &MainRun::runEnded, &app, [&] { QTimer::singleShot(300, &app, take); });
    QTimer::singleShot(afterRun ? 60000 : 20000, &app, take);
    app.exec();
    return result;
}
