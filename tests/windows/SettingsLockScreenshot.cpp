// Shows the main window on the sample station under a real X server and grabs it unlocked,
// locked, and in engineering mode: "settings-lock.png" gives "settings-lock-unlocked.png",
// "settings-lock-locked.png" (the "Device Set/Test" page, the lock button down) and
// "settings-lock-engineering.png" (the hidden pages' tabs and the "Test" menu shown).
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "Fenmora/FormBinder.h"
#include "Fenmora/Main.h"
#include "Fenmora/SettingsEditingView.h"
#include "Fenmora/SettingsPages.h"
#include "windows/WindowTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    Main window;
    window.show();
    const QFileInfo out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.absolutePath());
    int failures = 0;
    auto grab = [&](const QString& name) {
        failures += !SaveWindowPicture(
            &window, out.absolutePath() + "/" + out.completeBaseName() + "-" + name + ".png");
    };
    QTimer::singleShot(1500, &app, [&] {
        QTabWidget* pages = window.ui.SettingPageControl;
        pages->setCurrentIndex(0);
        grab("unlocked");
        window.settingsEditing->LockSpeedButton->click();
        pages->setCurrentIndex(2);
        grab("locked");
        station.prompt.QueueInput("relbo");
        window.settingsEditing->LockSpeedButton->click();
        station.prompt.QueueInput("2606");
        window.settingsEditing->editing().lock.ProdModalPanelDblClick();
        pages->setCurrentIndex(1);
        grab("engineering");
        window.close();
        app.quit();
    });
    app.exec();
    return failures == 0 ? 0 : 1;
}
