// A start on a settings file with values the tool does not use, under a real X server: the one
// message that names them (a number out of range, a negative one, one that is no number, a choice
// the control does not offer, hexadecimal without its prefix, a text outside ASCII, a missing
// section) is grabbed into the PNG named on the command line, then the main window behind it into
// "settings-bad-values-window.png" beside it, on the "Device Set/Test" page that shows two of the
// defaults used instead (ECC threshold 0, tProg block FFFF). Fails when no such message came.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Fenmora/Main.h"
#include "Fenmora/QtPrompt.h"
#include "windows/WindowTestSupport.h"

namespace {

// Removes a whole section from the settings file, as a file cut short by hand would be.
void DropSection(const std::filesystem::path& file, const std::string& section) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t from = text.find("[" + section + "]");
    if (from == std::string::npos) return;
    const size_t to = text.find("\n[", from + 1);
    text.erase(from, to == std::string::npos ? std::string::npos : to + 1 - from);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    station.SetSetting("Setting", "ToolMode", "abc");
    station.SetSetting("TestItems", "FlashTestDataPathThreshold", "300");
    station.SetSetting("TestItems", "AssignBLK", "FFFF");
    station.SetSetting("DeviceSetting", "ModelNum", "Z\xC3\xA4rvo 2203 SSD");
    station.SetSetting("RDT", "NANDTestLoops", "-5");
    station.SetSetting("RDT", "DelaySectoRun", "99999");
    station.SetSetting("RDT", "RunSortingMode", "2");
    station.SetSetting("CheckItems", "SnCheckMode", "7");
    DropSection(station.settingsFile(), "RDSetting");
    QtPrompt prompt;  // real boxes, so that the picture shows what an operator sees
    platform::SetPrompt(&prompt);
    const QFileInfo out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.absolutePath());
    bool shot = false;
    int seen = 0;  // polls since the message came up: it is grabbed once the server has drawn it
    // The message comes while the window reads its settings, before it is shown.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || shot || !box->text().contains("not used as they stand") || ++seen < 5) return;
        shot = true;
        const QPixmap pixmap = box->screen()->grabWindow(box->winId());
        if (!pixmap.save(out.absoluteFilePath(), "PNG")) shot = false;
        std::printf("%s\n", box->text().toLocal8Bit().constData());
        box->accept();
    });
    poll.start(100);
    Main window;
    window.show();
    QTimer::singleShot(1500, &app, [&] {
        window.scanTimer129->stop();
        window.ui.SettingPageControl->setCurrentIndex(2);  // "Device Set/Test", its "MP/SORT" page
        QTimer::singleShot(300, &app, [&] {
            SaveWindowPicture(&window, out.absolutePath() + "/settings-bad-values-window.png");
            app.quit();
        });
    });
    QTimer::singleShot(60000, &app, [&] {
        std::fprintf(stderr, "no settings message within 60 s\n");
        app.quit();
    });
    app.exec();
    platform::SetPrompt(&station.prompt);
    return shot ? 0 : 1;
}
