// Help > "Dump Logs" on the sample station under a real X server: the screen with the help menu
// open goes into the PNG named on the command line; then the dump runs, and the two pictures it
// wrote are kept beside it as PNGs (dump-logs-desktop.png, dump-logs-tool.png), with the message an
// operator gets when the dump cannot be written (dump-logs-failed.png).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "Fenmora/DumpLogsMenu.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/QtPrompt.h"
#include "KQLib/records/PortDevInfo.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    auto sim = LoadSimStation(station.folder() / "SimStation.txt");
    QtPrompt prompt;
    platform::SetPrompt(&prompt);
    Main window;
    if (!ShowAndScan(window)) return 1;
    const QString menuPng = QString::fromLocal8Bit(argv[1]);
    const QString folder = QFileInfo(menuPng).absolutePath();
    QDir().mkpath(folder);
    int shots = 0;

    QMenu* help = nullptr;
    for (QAction* a : window.menuBar()->actions())
        if (a->text() == "Help") help = a->menu();
    if (!help) return 1;
    QTimer::singleShot(300, [&] {
        help->popup(window.mapToGlobal(window.menuBar()->actionGeometry(help->menuAction()).bottomLeft()));
        help->setActiveAction(window.dumpLogs().DumpLogs);
        QTimer::singleShot(500, [&] {
            const QRect area = window.frameGeometry().united(help->geometry());
            if (window.screen()
                    ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .save(menuPng, "PNG"))
                ++shots;
            help->hide();
            QSignalSpy ended(&window.dumpLogs(), &DumpLogsMenu::dumpEnded);
            window.dumpLogs().DumpLogs->trigger();
            if (ended.isEmpty()) ended.wait(60000);
            const DumpOutcome& out = window.dumpLogs().lastOutcome();
            if (out.written.size() == 3) {
                const char* pngs[] = {"/dump-logs-desktop.png", "/dump-logs-tool.png"};
                for (int i = 0; i < 2; ++i)
                    if (QImage(QString::fromStdString(out.written[i].string()), "BMP")
                            .save(folder + pngs[i], "PNG"))
                        ++shots;
            }
            // The log folder's "Dump" taken by a file: the dump cannot be written, and says so.
            window.settings.m_sLogPath = (station.folder() / "blocked").string() + "/";
            fs::create_directories(station.folder() / "blocked");
            std::FILE* f = std::fopen((station.folder() / "blocked" / "Dump").c_str(), "w");
            if (f) std::fclose(f);
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    if (box->screen()->grabWindow(box->winId()).save(folder + "/dump-logs-failed.png", "PNG"))
                        ++shots;
                    box->accept();
                }
            });
            poll.start(200);
            QSignalSpy failed(&window.dumpLogs(), &DumpLogsMenu::dumpEnded);
            window.dumpLogs().DumpLogs->trigger();
            if (failed.isEmpty()) failed.wait(60000);
            app.quit();
        });
    });
    app.exec();
    window.close();
    return shots == 4 ? 0 : 1;
}
