// The flash tools on the sample station under a real X server, with two of its drives changed: the
// first carries a second flash type on channel 1 (so the auto-detect offers two), the second has a
// slow die on channel 1 (so the sweep finds that channel's windows too narrow). "Flash Auto Detect"
// is pressed and its chooser grabbed into the PNG named on the command line; then Tools > "Nand
// Sweep" on port 2, whose result window goes to nand-sweep.png beside it, and the flash list at the
// chosen part number ("Go to") to flash-list-goto.png. Fails when a window did not come.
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
#include <fstream>
#include <sstream>

#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/FlashDetectInfoForm.h"
#include "Fenmora/FlashListViewer.h"
#include "Fenmora/FlashTools.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/NandSweepResultForm.h"
#include "Fenmora/QtPrompt.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace {

// Adds a line after the line that holds anchor.
void AddAfter(const std::filesystem::path& file, const std::string& anchor, const std::string& line) {
    std::ifstream in(file);
    std::stringstream out;
    std::string l;
    while (std::getline(in, l)) {
        out << l << "\n";
        if (l.find(anchor) != std::string::npos) out << line << "\n";
    }
    in.close();
    std::ofstream(file) << out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    const auto simFile = station.folder() / "SimStation.txt";
    AddAfter(simFile, "serial=FNM26A0000001", "die ch=1 bank=0 id=98DE949376D1");
    AddAfter(simFile, "serial=FNM26A0000002", "die ch=1 bank=1 slow");
    auto sim = LoadSimStation(simFile);
    if (!sim) return 1;
    QtPrompt prompt;
    platform::SetPrompt(&prompt);
    Main window;
    window.show();
    const QString chooserPng = QString::fromLocal8Bit(argv[1]);
    const QString folder = QFileInfo(chooserPng).absolutePath();
    bool chooserShot = false, sweepShot = false, gotoShot = false;
    int commands = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            input->setTextValue("2");
            input->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::printf("message: %s\n", box->text().toLocal8Bit().constData());
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        } else if (auto* chooser = qobject_cast<FlashDetectInfoForm*>(modal)) {
            chooserShot = SaveWindowPicture(chooser, chooserPng);
            chooser->CloseButton->click();
        } else if (auto* result = qobject_cast<NandSweepResultForm*>(modal)) {
            sweepShot = SaveWindowPicture(result, folder + "/nand-sweep.png");
            result->accept();
        }
    });
    poll.start(150);
    QObject::connect(&window.scan(), &MainScan::scanApplied, &window, [&] {
        static bool started = false;
        if (started) return;
        started = true;
        window.flashTools->FlashAutoDetectButtonClick();
    });
    QObject::connect(&window.engineering(), &EngineeringMenu::commandEnded, &app, [&] {
        if (++commands == 1) {
            // Wait for the rescan the detection leaves behind, then sweep.
            QTimer::singleShot(500, &window, [&] { window.flashTools->NandSweepClick(); });
            return;
        }
        window.flashTools->GotoClick();
        QTimer::singleShot(300, &window, [&] {
            gotoShot =
                SaveWindowPicture(&window.flashTools->FlashListView(), folder + "/flash-list-goto.png");
            app.quit();
        });
    });
    QTimer::singleShot(90000, &app, [&] {
        std::fprintf(stderr, "the flash tools did not finish within 90 s\n");
        app.quit();
    });
    app.exec();
    platform::SetPrompt(&station.prompt);
    std::printf("chooser %d, sweep %d, goto %d\n", chooserShot, sweepShot, gotoShot);
    return chooserShot && sweepShot && gotoShot ? 0 : 1;
}
