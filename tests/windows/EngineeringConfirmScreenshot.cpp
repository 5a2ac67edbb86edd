// The confirmation that Erase All Data shows before it touches a drive, on the sample station
// under a real X server: the window's first device scan, then "EraseAllData" for all ports; the
// box that names each drive is grabbed into the PNG named on the command line and answered No
// (the window itself, with "Erase CB" shown, goes to engineering-window.png beside it). Fails
// when no confirmation came. With --spi: Program SPI with an empty file instead, and the box that
// refuses it before any port question is grabbed.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/QtPrompt.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--spi]\n", argv[0]);
        return 2;
    }
    const bool spi = argc > 2 && std::string(argv[2]) == "--spi";
    QApplication app(argc, argv);
    TestStation station;
    auto sim = LoadSimStation(station.folder() / "SimStation.txt");
    if (!sim) return 1;
    QtPrompt prompt;  // real boxes, so that the picture shows what an operator sees
    platform::SetPrompt(&prompt);
    Main window;
    window.show();
    int result = 1;
    bool shot = false;
    // Answers the port question with 0, grabs the confirmation and answers it No.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            input->setTextValue("0");
            input->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && !shot) {
            if (!box->text().contains(spi ? "The SPI flash was not touched" : "Port ")) return;
            shot = true;
            const QPixmap pixmap = box->screen()->grabWindow(box->winId());
            QDir().mkpath(QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath());
            if (pixmap.save(QString::fromLocal8Bit(argv[1]), "PNG")) result = 0;
            std::printf("%s\n", box->text().toLocal8Bit().constData());
            if (QAbstractButton* no = box->button(QMessageBox::No))
                no->click();
            else
                box->accept();
        }
    });
    poll.start(100);
    QObject::connect(&window.scan(), &MainScan::scanApplied, &window, [&] {
        static bool started = false;
        if (started) return;
        started = true;
        if (spi) {
            const std::filesystem::path empty = station.folder() / "empty.bin";
            std::ofstream(empty, std::ios::trunc).close();
            window.engineering().chooseFile = [empty] { return std::optional<std::string>(empty.string()); };
            window.engineering().ui.ProgramSPI->trigger();
            return;
        }
        // The window with "Erase CB" shown, beside the confirmation's picture.
        window.engineering().ui.EraseAllCB1->trigger();
        QApplication::processEvents();
        const QString beside =
            QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath() + "/engineering-window.png";
        QDir().mkpath(QFileInfo(beside).absolutePath());
        window.screen()->grabWindow(window.winId()).save(beside, "PNG");
        window.engineering().ui.EraseAllData_Btn->click();
    });
    QObject::connect(&window.engineering(), &EngineeringMenu::commandEnded, &app, [&] { app.quit(); });
    QTimer::singleShot(60000, &app, [&] {
        std::fprintf(stderr, spi ? "no refusal within 60 s\n" : "no confirmation within 60 s\n");
        app.quit();
    });
    app.exec();
    platform::SetPrompt(&station.prompt);
    return shot ? result : 1;
}
