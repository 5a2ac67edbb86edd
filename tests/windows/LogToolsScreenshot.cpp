// The fixture's "Set Current Threshold" dialog and the question of "Clear Log Files", on the sample
// station under a real X server: the dialog is grabbed into the PNG named on the command line,
// the question (answered No) into clear-log-files.png beside it.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "Fenmora/LogFolderMenu.h"
#include "Fenmora/Main.h"
#include "Fenmora/QtPrompt.h"
#include "Fenmora/SetCurrentThreshold.h"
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
    const QString dialogPng = QString::fromLocal8Bit(argv[1]);
    const QString questionPng = QFileInfo(dialogPng).absolutePath() + "/clear-log-files.png";
    QDir().mkpath(QFileInfo(dialogPng).absolutePath());
    int shots = 0;
    SetCurrentThresholdForm& form = *window.logFolderMenu().thresholdForm;
    QTimer::singleShot(500, [&] {
        form.show();
        QTimer::singleShot(500, [&] {
            if (form.screen()->grabWindow(form.winId()).save(dialogPng, "PNG")) ++shots;
            form.hide();
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    if (box->screen()->grabWindow(box->winId()).save(questionPng, "PNG")) ++shots;
                    box->button(QMessageBox::No)->click();
                }
            });
            poll.start(200);
            window.logFolderMenu().ClearLogFiles->trigger();
            app.quit();
        });
    });
    app.exec();
    window.close();
    return shots == 2 ? 0 : 1;
}
