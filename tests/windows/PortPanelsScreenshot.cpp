// The port rows of a station with passed, failed, running, idle and stopped ports, and a drive
// found without vendor commands, under a real X server, grabbed into the PNG named on the command
// line. The rows are painted from port snapshots given to the painter, as a run would leave them.
// Options after the PNG: "--ports N" connects N ports (the first eight as above, the others in
// turn passed, failed, running and idle, without the stopped port), "--block" shows
// the block style, and "--scroll-end" scrolls the rows to their end, where the last row (or, in
// block style, the last block) must show whole.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Fenmora/Main.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/PortPanels.h"
#include "KQLib/records/AP_INIState.h"
#include "PortSnapshotSupport.h"
#include "windows/WindowTestSupport.h"

namespace {

std::array<PortSnapshot, kMaxPorts> StationPorts(int count) {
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
    temp.record.bTemperatureRead = 1;
    connect(5, kExecIdle, "", "");
    PortSnapshot& partitioned = connect(6, kExecIdle, "", "");
    partitioned.idle.diskInitialized = true;
    connect(7, kExecIdle, "", "").idle.mode = IdleDriveMode::Loader;
    if (count <= 8) {
        // A port Stop ended, and a drive found without vendor commands (its row below the others).
        connect(8, kExecStopped, "FM2612140009", "100000009");
        ports[9].record.nPortFound = 1;
    }
    static constexpr i32 kStates[] = {kExecPass, kExecFail, STATUS_RUNNING, kExecIdle};
    for (int p = 8; p < count && p < kMaxPorts; ++p) {
        char sn[16], wwn[16];
        std::snprintf(sn, sizeof sn, "FM261214%04d", p + 1);
        std::snprintf(wwn, sizeof wwn, "1%08d", p + 1);
        const i32 state = kStates[p % 4];
        PortSnapshot& s = connect(p, state, state == kExecIdle ? "" : sn, state == kExecIdle ? "" : wwn);
        if (state == kExecFail) {
            s.record.nLogErrorCode = 12;
            s.record.nItemResult[12] = kItemFail;
        }
    }
    return ports;
}

struct Options {
    int ports = 8;
    bool block = false;
    bool scrollEnd = false;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ports") == 0 && i + 1 < argc)
            o.ports = std::clamp(std::atoi(argv[++i]), 8, int{kMaxPorts});
        else if (std::strcmp(argv[i], "--block") == 0)
            o.block = true;
        else if (std::strcmp(argv[i], "--scroll-end") == 0)
            o.scrollEnd = true;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--ports N] [--block] [--scroll-end]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    Main window;
    const Options options = ParseOptions(argc, argv);
    const std::array<PortSnapshot, kMaxPorts> ports = StationPorts(options.ports);
    window.portPanels->snapshotSource = [&ports](u8 port, int row) {
        PortSnapshot s = ports[port];
        s.row = row;
        return s;
    };
    window.show();
    int result = 1;
    // What must show whole once the rows are scrolled to their end.
    QWidget* last = options.block
                        ? static_cast<QWidget*>(window.tbl_PortCtrl.block[kBlockPanels - 1].BlockPanel)
                        : window.tbl_PortCtrl.port[options.ports - 1].PortPanel;
    QTimer::singleShot(500, &app, [&] {
        window.scanTimer129->stop();
        AP_INIState.EnWWN = 1;
        AP_INIState.TestItemEnable[9] = 1;
        AP_INIState.EnPanelStyle = options.block ? 1 : 0;
        for (BlockRow& b : window.tbl_PortCtrl.block) b.BlockPanel->setVisible(options.block);
        window.tbl_PortCtrl.BlockPanelMask->setVisible(options.block);
        window.UpdateDrawPanel();
        // What the progress display shows on the running rows.
        for (int p = 0; p < options.ports; ++p) {
            if (ports[p].record.nExecuteStatus != STATUS_RUNNING) continue;
            window.tbl_PortCtrl.port[p].PortCGuage->setValue(62);
            window.tbl_PortCtrl.port[p].StyleLabel1->setText(" Preformat");
        }
        window.ui.SettingPageControl->setCurrentIndex(1);
        if (options.scrollEnd) {
            QScrollBar* bar = window.ui.StyleScrollBox->verticalScrollBar();
            bar->setValue(bar->maximum());
        }
    });
    QTimer::singleShot(1500, &app, [&] {
        if (options.scrollEnd) {
            QWidget* viewport = window.ui.StyleScrollBox->viewport();
            const QRect shown(last->mapTo(viewport, QPoint(0, 0)), last->size());
            if (!viewport->rect().contains(shown)) {
                std::fprintf(stderr, "%s does not show whole at the rows' end\n",
                             qPrintable(last->objectName()));
                window.close();
                app.quit();
                return;
            }
        }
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
