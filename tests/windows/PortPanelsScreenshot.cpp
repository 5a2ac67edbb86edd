// The port rows of a station with passed, failed, running and idle ports under a real X server,
// grabbed into the PNG named on the command line. The rows are painted from port snapshots given
// to the painter, as a run would leave them.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <array>
#include <cstdio>

#include "Fenmora/Main.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/PortPanels.h"
#include "KQLib/records/AP_INIState.h"
#include "PortSnapshotSupport.h"
#include "windows/WindowTestSupport.h"

namespace {

std::array<PortSnapshot, kMaxPorts> StationPorts() {
    std::array<PortSnapshot, kMaxPorts> ports{};
    for (int p = 0; p < kMaxPorts; ++p) ports[p].port = p;
    auto connect = [&](int p, i32 state, const char* sn, const char* wwn) -> PortSnapshot& {
        return ports[p] = testsupport::ConnectedPort(
                   p, state, sn, wwn,
                   {.tbb = 41, .fbb = 37, .ecc = 1, .pf = 2, .ef = 1, .lbb = 4, .maxTemp = 58});
    };
    connect(0, kExecPass, "FM2612140001", "100000001");
    connect(1, kExecPass, "FM2612140002", "100000002");
    PortSnapshot& failed = connect(2, kExecFail, "FM2612140003", "100000003");
    failed.record.nLogErrorCode = 9;
    failed.record.nItemResult[9] = kItemFail;
    connect(3, STATUS_RUNNING, "FM2612140004", "");
    PortSnapshot& temp = connect(4, kExecFail, "FM2612140005", "100000005");
    temp.record.nLogErrorCode = 21;
    temp.record.nItemResult[21] = kItemFail;
    temp.record.bTemperature = 83;
    connect(5, kExecIdle, "", "");
    PortSnapshot& partitioned = connect(6, kExecIdle, "", "");
    partitioned.idle.diskInitialized = true;
    connect(7, kExecIdle, "", "").idle.mode = IdleDriveMode::Loader;
    return ports;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    Main window;
    const std::array<PortSnapshot, kMaxPorts> ports = StationPorts();
    window.portPanels->snapshotSource = [&ports](u8 port, int row) {
        PortSnapshot s = ports[port];
        s.row = row;
        return s;
    };
    window.show();
    int result = 1;
    QTimer::singleShot(500, &app, [&] {
        AP_INIState.EnWWN = 1;
        AP_INIState.TestItemEnable[9] = 1;
        window.UpdateDrawPanel();
        window.tbl_PortCtrl.port[3].PortCGuage->setValue(62);  // what the progress display shows
        window.tbl_PortCtrl.port[3].StyleLabel1->setText(" Preformat");
        window.ui.SettingPageControl->setCurrentIndex(1);
    });
    QTimer::singleShot(1500, &app, [&] {
        const QPixmap shot = window.screen()->grabWindow(window.winId());
        const QString out = QString::fromLocal8Bit(argv[1]);
        QDir().mkpath(QFileInfo(out).absolutePath());
        const QImage image = shot.toImage();
        // The rows' colours must be in the picture: lime, red and yellow.
        bool lime = false, red = false, yellow = false;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                lime = lime || c == panels::clLime;
                red = red || c == panels::clRed;
                yellow = yellow || c == panels::clYellow;
            }
        if (!shot.save(out, "PNG"))
            std::fprintf(stderr, "could not write %s\n", argv[1]);
        else if (!(lime && red && yellow))
            std::fprintf(stderr, "the rows' colours are missing (lime %d, red %d, yellow %d)\n", lime, red,
                         yellow);
        else
            result = 0;
        std::printf("%s: %dx%d\n", argv[1], image.width(), image.height());
        window.close();
        app.quit();
    });
    app.exec();
    return result;
}
