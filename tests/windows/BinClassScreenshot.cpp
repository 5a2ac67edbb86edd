// The bin-class viewer of a port whose drive has a failed die, over sixteen simulated drives left
// by a SORT run, under a real X server, grabbed into the PNG named on the command line.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "Fenmora/BinClassForm.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "drivesim/StationTopology.h"
#include "windows/SortStationSupport.h"
#include "windows/WindowTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    station.SetSetting("RDT", "RDT_Bin", "1");
    station.SetSetting("RDSetting", "EnBinClassUI", "1");
    station.SetSetting("RDT", "Bin1ClassType", "1");
    station.SetSetting("RDT", "Level1_Value", "2");
    station.SetSetting("RDT", "Bin2ClassType", "1");
    station.SetSetting("RDT", "Level2_Value", "50");
    std::ofstream(station.folder() / "SimStation.txt") << sortstation::Description();
    std::string error;
    auto sim = drivesim::SimulatedStation::Load(station.folder() / "SimStation.txt", &error);
    if (!sim) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Main window;
    window.show();
    window.scanTimer129->stop();
    int result = 1;
    QTimer::singleShot(300, &app, [&] {
        QSignalSpy applied(&window.scan(), &MainScan::scanApplied);
        window.scan().EnumUSBDevice();
        applied.wait(20000);
        BinClassForm* form = window.binClassForm;
        QSignalSpy shown(form, &BinClassForm::shown);
        window.tbl_PortCtrl.port[8].StyleRECBtn->click();
        if (shown.isEmpty()) shown.wait(60000);
        QTimer::singleShot(500, &app, [&, form] {
            const QPixmap shot = form->screen()->grabWindow(form->winId());
            const QString out = QString::fromLocal8Bit(argv[1]);
            QDir().mkpath(QFileInfo(out).absolutePath());
            const bool filled = form->Memo1->toPlainText().contains("Fail");
            if (!shot.save(out, "PNG"))
                std::fprintf(stderr, "could not write %s\n", argv[1]);
            else if (!filled)
                std::fprintf(stderr, "the bin classes are missing\n");
            else
                result = 0;
            std::printf("%s: %dx%d\n", argv[1], shot.width(), shot.height());
            form->close();
            window.close();
            app.quit();
        });
    });
    app.exec();
    return result;
}
