// The INI tree editor and the Options dialog on the sample station under a real X server: "INI
// Setting" with a key selected (the station's settings file given one key twice, so that its
// repeat shows red) into the PNG named on the command line, and "Options" with its page shown into
// "options-dialog.png" beside it.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "Fenmora/IniSettingForm.h"
#include "Fenmora/Main.h"
#include "Fenmora/OptionsForm.h"
#include "Fenmora/SettingsFileCommands.h"
#include "windows/WindowTestSupport.h"

namespace {

// Writes "TimeOut" a second time into [Setting], as a hand edit might.
void RepeatTimeOut(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("TimeOut=");
    if (at != std::string::npos) text.insert(at, "TimeOut=200\r\n");
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    RepeatTimeOut(station.settingsFile());
    Main window;
    window.show();
    const QFileInfo out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.absolutePath());
    int failures = 0;
    QTimer::singleShot(1500, &app, [&] {
        window.scanTimer129->stop();
        window.settingsFile->ui.INISetting->trigger();
        IniSettingForm& f = window.settingsFile->iniSettingForm();
        QTreeWidget* tree = f.INISettingTreeView;
        for (int s = 0; s < tree->topLevelItemCount(); ++s) {
            QTreeWidgetItem* top = tree->topLevelItem(s);
            if (top->text(0) != "Setting") continue;
            tree->expandItem(top);
            for (int k = 0; k < top->childCount(); ++k)
                if (top->child(k)->text(0) == "LogPath") tree->setCurrentItem(top->child(k));
        }
        QTimer::singleShot(500, &app, [&] {
            failures += !SaveWindowPicture(&f, out.absoluteFilePath());
            f.CancelButton->click();
            window.settingsFile->ui.Options->trigger();
            OptionsForm& o = window.settingsFile->optionsForm();
            o.OptionsTreeView->setCurrentItem(o.OptionsTreeView->topLevelItem(0)->child(0));
            QTimer::singleShot(500, &app, [&] {
                failures += !SaveWindowPicture(&o, out.absolutePath() + "/options-dialog.png");
                o.CancelButton->click();
                app.quit();
            });
        });
    });
    app.exec();
    return failures == 0 ? 0 : 1;
}
