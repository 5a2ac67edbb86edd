// "Read/Write/Erase Flash" on the sample station under a real X server: the first port's "CFT"
// loads the diagnostic program and opens the dialog; a page is written with 0x5A and read back
// (the "Write page" tab goes to the PNG named on the command line), then the flash IDs are listed
// (nand-access-id.png beside it). Then port 2's "?" opens "Device Info" (device-info.png) and its
// "Flash ID" page (device-info-flash-id.png), and port 3's "?" (a drive behind a ZB10 bridge, which
// passes no IDENTIFY) opens it again (device-info-zb10.png). Fails when a dialog did not come or the
// ZB10 drive is not named.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "Fenmora/AccessFlashForm.h"
#include "Fenmora/Controls.h"
#include "Fenmora/DeviceInfoForm.h"
#include "Fenmora/DriveDialogs.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/QtPrompt.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    auto sim = LoadSimStation(station.folder() / "SimStation.txt");
    if (!sim) return 1;
    QtPrompt prompt;
    platform::SetPrompt(&prompt);
    Main window;
    window.show();
    const QString writePng = QString::fromLocal8Bit(argv[1]);
    const QString folder = QFileInfo(writePng).absolutePath();
    bool writeShot = false, idShot = false, started = false, infoShot = false, infoIdShot = false,
         infoStarted = false, zb10Shot = false, zb10Started = false, zb10Named = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::printf("message: %s\n", box->text().toLocal8Bit().constData());
            box->accept();
            return;
        }
        if (auto* d = qobject_cast<DeviceInfoForm*>(modal); d && !infoStarted) {
            infoStarted = true;
            infoShot = SaveWindowPicture(d, folder + "/device-info.png");
            d->DeviceInfoPageControl->setCurrentIndex(1);
            QTimer::singleShot(3000, d, [&, d] {
                infoIdShot = SaveWindowPicture(d, folder + "/device-info-flash-id.png");
                d->accept();
                QTimer::singleShot(500, &window, [&] { window.driveDialogs->StyleBitBtnClick(3); });
            });
            return;
        }
        if (auto* d = qobject_cast<DeviceInfoForm*>(modal);
            d && infoStarted && !zb10Started && d->port == 2) {
            zb10Started = true;
            zb10Shot = SaveWindowPicture(d, folder + "/device-info-zb10.png");
            zb10Named = d->SerialNumLabeledEdit->text().startsWith("FNM26A0000003");
            d->accept();
            app.quit();
            return;
        }
        auto* f = qobject_cast<AccessFlashForm*>(modal);
        if (!f || started) return;
        started = true;
        f->AccessFlash_PageControl->setCurrentIndex(1);
        f->WriteChannel_LabEdit->setText("0");
        f->WriteBank_LabEdit->setText("0");
        f->WriteBlock_LabEdit->setText("20");
        f->WritePage_LabEdit->setText("0x0");
        f->Writepattern_LabEdit->setText("0x5A");
        f->Write_BtnClick();
        QTimer::singleShot(2000, f, [&, f] {
            writeShot = SaveWindowPicture(f, writePng);
            f->AccessFlash_PageControl->setCurrentIndex(3);
            f->GetID_btnClick();
            QTimer::singleShot(2000, f, [&, f] {
                idShot = SaveWindowPicture(f, folder + "/nand-access-id.png");
                f->accept();
                QTimer::singleShot(500, &window, [&] { window.driveDialogs->StyleBitBtnClick(2); });
            });
        });
    });
    poll.start(150);
    QObject::connect(&window.scan(), &MainScan::scanApplied, &window, [&] {
        static bool once = false;
        if (once) return;
        once = true;
        window.driveDialogs->StyleCFTBtnClick(0);
    });
    QTimer::singleShot(90000, &app, [&] {
        std::fprintf(stderr, "the NAND access dialog did not finish within 90 s\n");
        app.quit();
    });
    app.exec();
    platform::SetPrompt(&station.prompt);
    std::printf("write %d, id %d, info %d, info ids %d, ZB10 info %d (named %d)\n", writeShot, idShot,
                infoShot, infoIdShot, zb10Shot, zb10Named);
    return writeShot && idShot && infoShot && infoIdShot && zb10Shot && zb10Named ? 0 : 1;
}
