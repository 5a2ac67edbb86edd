// The main window after "Scan Sort Result  " over sixteen simulated drives left by a SORT run,
// some with a fault, under a real X server, grabbed into the PNG named on the command line. With
// --blocks the block panels are shown instead of the rows. With --bins no scan is pressed: the
// rows after the device scan show each socket's bin class (a drive whose dies reached its own
// bad-block limit, one with a die never signed, one with a failed die: "Fail" where the row fails).
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainSortResult.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "drivesim/StationTopology.h"
#include "windows/SortWindow.h"
#include "windows/WindowTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--blocks]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const bool blocks = argc > 2 && std::strcmp(argv[2], "--blocks") == 0;
    const bool bins = argc > 2 && std::strcmp(argv[2], "--bins") == 0;
    const std::string station =
        bins ? sortstation::WithDieWord(
                   sortstation::WithRunWord(sortstation::Description(), 9, " maxbbdie=2"), 12, 1, " nomark")
             : std::string();
    sortstation::SortWindow s(
        8,
        [&](TestStation& st) {
            if (blocks) st.SetSetting("Setting", "EnPanelStyle", "1");
            if (!bins) return;
            st.SetSetting("Setting", "ToolMode", "1");
            st.SetSetting("RDT", "RDT_Bin", "1");
            st.SetSetting("RDSetting", "EnBinClassUI", "1");
            st.SetSetting("RDT", "Bin1ClassType", "1");
            st.SetSetting("RDT", "Level1_Value", "50");
            for (int k = 0; k < 4; ++k)
                st.SetSetting("FwSetting", "MPFwChannelSet" + std::to_string(k), std::to_string(k));
        },
        station);
    if (!s.sim) return 1;
    Main& window = s.w;
    int result = 1;
    QTimer::singleShot(300, &app, [&] {
        QSignalSpy ended(&window.sortResult(), &MainSortResult::scanEnded);
        if (!bins) window.commandBar.Get_EasySR_Btn->click();
        if (!bins && ended.isEmpty()) ended.wait(sortstation::kWaitMs);
        if (bins) {
            // Each row names its sockets' classes: "Fail" on the drives the scan fails.
            const auto line = [&](int p) {
                return window.tbl_PortCtrl.port[static_cast<size_t>(p)].StyleLabel2->text();
            };
            if (line(0) != " Socket1's [Bin1] , Socket2's [Bin1] " ||
                line(9) != " Socket1's Fail, Socket2's Fail" ||
                line(12) != " Socket1's [Bin1] , Socket2's Fail" ||
                line(8) != " Socket1's Fail, Socket2's [Bin1] ") {
                std::fprintf(stderr, "bin lines: %s | %s | %s | %s\n", qPrintable(line(0)),
                             qPrintable(line(9)), qPrintable(line(12)), qPrintable(line(8)));
                window.close();
                app.quit();
                return;
            }
        }
        window.ui.SettingPageControl->setCurrentWidget(window.ui.StyleScrollBox->parentWidget());
        // The rows from the first failed to the warning (port 15) in view, as an operator scrolls.
        window.ui.StyleScrollBox->verticalScrollBar()->setValue(
            window.ui.StyleScrollBox->verticalScrollBar()->maximum());
        QTimer::singleShot(700, &app, [&] {
            const QPixmap shot = window.screen()->grabWindow(window.winId());
            const QString out = QString::fromLocal8Bit(argv[1]);
            QDir().mkpath(QFileInfo(out).absolutePath());
            const QImage image = shot.toImage();
            // Pass, fail and warning rows must all be in the picture (the idle rows of --bins are
            // yellow only).
            bool lime = bins, red = bins, yellow = false;
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2) {
                    const QColor c = image.pixelColor(x, y);
                    lime = lime || c == panels::clLime;
                    red = red || c == panels::clRed;
                    yellow = yellow || c == panels::clYellow;
                }
            if (!shot.save(out, "PNG"))
                std::fprintf(stderr, "could not write %s\n", argv[1]);
            else if (!(lime && red && yellow))
                std::fprintf(stderr, "the verdict colours are missing (lime %d, red %d, yellow %d)\n", lime,
                             red, yellow);
            else
                result = 0;
            std::printf("%s: %dx%d\n", argv[1], image.width(), image.height());
            window.close();
            app.quit();
        });
    });
    app.exec();
    return result;
}
