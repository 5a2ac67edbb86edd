// "Test Sequence Setting" opened by "Assign Pattern" on the sample station under a real X server,
// with a stored Circle choice of a pattern folder: its boxes two to a row, the checked ones, the
// sequence by slot. The dialog is grabbed into the PNG named on the command line.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Fenmora/DramTestForm.h"
#include "Fenmora/Main.h"
#include "Fenmora/QtPrompt.h"
#include "KQLib/forms/DramPattern.h"
#include "windows/WindowTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    QtPrompt prompt;
    platform::SetPrompt(&prompt);
    Main window;
    window.show();

    const std::filesystem::path patterns = station.folder() / "DRAMPAT";
    std::filesystem::create_directories(patterns);
    const char* names[] = {"P01.pat",         "P02.pat",       "P03.pat",          "P04.pat",
                           "P05.pat",         "P06.pat",       "P07.pat",          "P08.pat",
                           "March_C-.pat",    "Walking1.pat",  "Checkerboard.pat", "Row_Hammer_4K.pat",
                           "Address_Bus.pat", "Butterfly.pat", "Random_Seed.pat"};
    for (const char* n : names) std::ofstream(patterns / n) << "pattern";
    DramChoice stored;
    stored.folder = patterns.string();
    stored.patterns[0] = "Walking1.pat";
    stored.patterns[1] = "P03.pat";
    stored.patterns[3] = "Row_Hammer_4K.pat";
    stored.patterns[4] = "March_C-.pat";
    stored.mode = DramMode::Circle;
    stored.cycles = "12";
    std::string message;
    if (!StoreDramChoice(stored, &message)) return 1;

    const QString png = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(QFileInfo(png).absolutePath());
    bool shot = false;
    DramTestForm& form = *window.dramTestForm;
    QTimer::singleShot(500, [&] {
        form.ui.RDTDramTestBn->click();
        QTimer::singleShot(500, [&] {
            shot = form.screen()->grabWindow(form.winId()).save(png, "PNG");
            form.reject();
            app.quit();
        });
    });
    app.exec();
    window.close();
    return shot ? 0 : 1;
}
