// The "Analysis Result " page after "Save All Device Die Info" and "Create RDT Analysis Fail" over
// sixteen simulated drives left by a SORT run, under a real X server, grabbed into the PNG named on
// the command line: the "File Path" list of the workbook's files (with --die-info, the tab of the
// commands).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>

#include "Fenmora/AnalysisPage.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "KQLib/records/AP_INIState.h"
#include "drivesim/StationTopology.h"
#include "windows/SortWindow.h"
#include "windows/WindowTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    sortstation::SortWindow s;
    if (!s.sim) return 1;
    Main& window = s.w;
    const TestStation& station = s.station;
    int result = 1;
    QTimer::singleShot(300, &app, [&] {
        AnalysisPage& page = *window.analysisPage;
        // The page shows in engineering mode.
        window.ui.SettingPageControl->setTabVisible(8, true);
        page.ui.En_AnalysisSort_CB->click();
        QSignalSpy dieInfo(&page, &AnalysisPage::dieInfoEnded);
        page.ui.Get_SaveAllDieInfo_Btn->click();
        if (dieInfo.isEmpty()) dieInfo.wait(60000);
        const QString folder =
            QString::fromStdString((station.folder() / "Sorting_Log" / "AnalysisData").string());
        const QStringList bins = QDir(folder).entryList({"*.bin"}, QDir::Files, QDir::Name);
        if (bins.isEmpty()) {
            std::fprintf(stderr, "no die-information files were written\n");
            app.quit();
            return;
        }
        page.chooseBinFile = [folder, bins] { return folder + "/" + bins.front(); };
        page.ui.CreateAnalysisFile_Btn->click();
        // The "File Path" list, or with --die-info the tab of the commands.
        page.ui.Analysis_PageControl->setCurrentIndex(argc > 2 && QString(argv[2]) == "--die-info" ? 0 : 2);
        window.ui.SettingPageControl->setTabEnabled(8, true);
        window.ui.SettingPageControl->setCurrentWidget(window.ui.pages[8]);
        if (auto* scroll = window.ui.pages[8]->findChild<QScrollArea*>("AnalysisScrollBox"))
            scroll->ensureWidgetVisible(page.ui.Analysis_PageControl);
        QTimer::singleShot(700, &app, [&] {
            const QPixmap shot = window.screen()->grabWindow(window.winId());
            const QString out = QString::fromLocal8Bit(argv[1]);
            QDir().mkpath(QFileInfo(out).absolutePath());
            if (page.ui.Path_View->topLevelItemCount() == 0)
                std::fprintf(stderr, "the File Path list is empty\n");
            else if (!shot.save(out, "PNG"))
                std::fprintf(stderr, "could not write %s\n", argv[1]);
            else
                result = 0;
            std::printf("%s: %dx%d\n", argv[1], shot.width(), shot.height());
            window.close();
            app.quit();
        });
    });
    app.exec();
    return result;
}
