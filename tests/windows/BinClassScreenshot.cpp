// The bin-class viewer of a port whose drive has a failed die on the last of its four channels and
// a die whose result block was never signed ("nomark") on channel 2, bank 1, over sixteen simulated
// drives left by a SORT run, under a real X server, grabbed into the PNG named on the command line.
// Both show "Fail": the unsigned block is no bin.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <cstdio>

#include "Fenmora/BinClassForm.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "windows/SortWindow.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    sortstation::SortWindow s(
        8, {}, sortstation::WithDieWord(sortstation::WithDieWord(1, 3, " result=1"), 1, 6, " nomark"));
    if (!s.sim) return 1;
    AP_RDT_Param.RDT_Bin = 1;
    AP_INIState.EnBinClassUI = 1;
    AP_RDT_Param.Bin1ClassType = 1;
    AP_RDT_Param.Level1_Value = 2;
    AP_RDT_Param.Bin2ClassType = 1;
    AP_RDT_Param.Level2_Value = 50;
    BinClassForm* form = s.w.binClassForm;
    QSignalSpy shown(form, &BinClassForm::shown);
    s.w.tbl_PortCtrl.port[1].StyleRECBtn->click();
    if (shown.isEmpty() && !shown.wait(sortstation::kWaitMs)) {
        std::fprintf(stderr, "the bin-class viewer did not open\n");
        return 1;
    }
    int result = 1;
    QTimer::singleShot(500, &app, [&] {
        const QPixmap shot = form->screen()->grabWindow(form->winId());
        const QString out = QString::fromLocal8Bit(argv[1]);
        QDir().mkpath(QFileInfo(out).absolutePath());
        const QString memo = form->Memo1->toPlainText();
        const bool filled = memo.contains("CH3") &&
                            memo.contains("##### CE0  -\tBin(1)\tBin(1)\tBin(1)\tFail") &&
                            memo.contains("##### CE1  -\tBin(1)\tBin(1)\tFail\tBin(1)");
        if (!shot.save(out, "PNG"))
            std::fprintf(stderr, "could not write %s\n", argv[1]);
        else if (!filled)
            std::fprintf(stderr, "the bin classes are missing\n");
        else
            result = 0;
        std::printf("%s: %dx%d\n", argv[1], shot.width(), shot.height());
        form->close();
        s.w.close();
        app.quit();
    });
    app.exec();
    return result;
}
