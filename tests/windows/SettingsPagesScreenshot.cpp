// Shows the main window on the sample station under a real X server and grabs each settings page
// (the sub-pages of "Device Set/Test" one by one) into PNGs beside the one named on the command
// line ("settings-pages.png" gives "settings-pages-SYS_Setting.png", ...). Pages the station's
// settings keep hidden are shown for the picture; a page longer than the window is grabbed again
// scrolled to its end ("-SYS_Setting-end"), "SYS Setting" also at its "SATA Setting". With
// --die-map: the "Device Set/Test" page with a die left out on the die map. With --qc or --mdi the
// tool mode is chosen first; with --locked the lock button is pressed (after the mode); with
// --engineering the engineering code is entered.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "Fenmora/Main.h"
#include "Fenmora/SettingsEditingView.h"
#include "Fenmora/SettingsPages.h"
#include "windows/WindowTestSupport.h"

namespace {

QString Slug(QString s) {
    for (QChar& c : s)
        if (!c.isLetterOrNumber()) c = '_';
    return s;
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
    window.show();
    const QFileInfo out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.absolutePath());
    int failures = 0;
    auto grab = [&](const QString& name) {
        QPixmap shot;
        failures += !SaveWindowPicture(
            &window, out.absolutePath() + "/" + out.completeBaseName() + "-" + Slug(name) + ".png", &shot);
        return shot;
    };
    QStringList options;
    for (int i = 2; i < argc; ++i) options << QString(argv[i]);
    const bool dieMap = options.contains("--die-map");
    const bool qc = options.contains("--qc"), mdi = options.contains("--mdi");
    QTimer::singleShot(1500, &app, [&] {
        QTabWidget* pages = window.ui.SettingPageControl;
        if (qc || mdi) {
            pages->setCurrentWidget(window.ui.pages[2]);
            const QString mode = QString("ToolType_RG_%1").arg(qc ? 2 : 3);
            if (auto* button = window.findChild<QRadioButton*>(mode)) button->click();
        }
        if (options.contains("--locked")) window.settingsEditing->LockSpeedButton->click();
        if (options.contains("--engineering")) {
            station.prompt.QueueInput(std::string("2606"));
            window.settingsEditing->editing().lock.ProdModalPanelDblClick();
        }
        // In a tool mode the test pages are those the mode shows; otherwise every one.
        const bool modePages = qc || mdi;
        if (dieMap) {
            // The die map with the die of channel 3, CE 1 left out and not yet saved.
            pages->setCurrentWidget(window.ui.pages[2]);
            window.settingsPages->TestPageControl->setCurrentIndex(2);  // "Device Setting"
            window.m_DieRemapCheckBox[3][1]->setChecked(false);
            for (QWidget* p = window.ui.Unbalance_GB; p; p = p->parentWidget())
                if (auto* scroll = qobject_cast<QScrollArea*>(p))
                    scroll->ensureWidgetVisible(window.ui.Unbalance_GB);
            const QPixmap shot = grab("die-map");
            if (!shot.save(out.absoluteFilePath(), "PNG")) ++failures;
            window.close();
            app.quit();
            return;
        }
        const QString skip[] = {"DebugView", "Analysis Result "};
        QPixmap first;
        for (int i = 0; i < pages->count(); ++i) {
            const QString caption = pages->tabText(i);
            if (caption == skip[0] || caption == skip[1]) continue;
            pages->setTabVisible(i, true);
            pages->setCurrentIndex(i);
            if (pages->widget(i) == window.ui.pages[2]) {
                QTabWidget* sub = window.settingsPages->TestPageControl;
                for (int k = 0; k < sub->count(); ++k) {
                    if (modePages && !sub->isTabVisible(k)) continue;
                    sub->setCurrentIndex(k);
                    grab(caption + "-" + sub->tabText(k));
                    // MDI hides the die map, locked or not.
                    if (mdi && window.ui.Unbalance_GB->isVisible()) {
                        std::fprintf(stderr, "the die map shows on the MDI page\n");
                        ++failures;
                    }
                }
                continue;
            }
            const QPixmap shot = grab(caption);
            if (first.isNull()) first = shot;
            // A page that scrolls: once more at its end, and "SYS Setting" at its SATA group.
            auto* content = window.findChild<QWidget*>("SettingsContent_" + caption);
            QScrollArea* scroll = nullptr;
            for (QWidget* p = content; p && !scroll; p = p->parentWidget())
                scroll = qobject_cast<QScrollArea*>(p);
            if (!scroll || scroll->verticalScrollBar()->maximum() == 0) continue;
            if (caption == "SYS Setting") {
                scroll->ensureWidgetVisible(window.findChild<QWidget*>("GroupBox32"), 0, 0);
                grab(caption + "-SATA");
            }
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            grab(caption + "-end");
            scroll->verticalScrollBar()->setValue(0);
        }
        if (first.isNull() || !first.save(out.absoluteFilePath(), "PNG")) ++failures;
        window.close();
        app.quit();
    });
    app.exec();
    return failures == 0 ? 0 : 1;
}
