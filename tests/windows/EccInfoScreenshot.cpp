// The "ECC Info." page of the detail window under a real X server, grabbed into the PNG named on the
// command line: a sheet of a 2,048-block die with its grid, histogram and chart, or with --compare
// the compare tables of two ECC-info files that differ in places.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Fenmora/EccInfoPage.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "windows/WindowTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--compare]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TestStation station;
    const bool compare = argc > 2 && std::strcmp(argv[2], "--compare") == 0;
    AP_RDT_Param.ErrorBit_TH = 60;
    AP_Flash.wTotalBlock = 2048;
    AP_FlashSet.ucLunNum = 1;
    AP_Flash.wCEExtendBlock = 0;

    // Worst error bits of a die: mostly 10-40, a tail of weak blocks past the threshold.
    auto state = std::make_unique<results::RdtDetailState>();
    results::EccSheet& e = state->eccSheets[2];
    e.visible = true;
    e.caption = "C2/ B0(0)";
    e.values.resize(2048);
    u32 seed = 12345;
    for (u8& v : e.values) {
        seed = seed * 1103515245 + 12345;
        const u32 r = seed >> 16;
        v = static_cast<u8>(r % 1000 < 980 ? 10 + (r % 31) : 61 + (r % 60));
        ++state->wErrorBitBlkCnt[2][v];
        e.maxErrorBit = std::max(e.maxErrorBit, v);
    }
    e.maxErrorBitCount = 25;
    EccInfoPage page;
    page.resize(1190, 700);
    page.Show(*state, 2048);
    if (compare) {
        std::vector<char> a(e.values.begin(), e.values.end()), b = a;
        for (size_t k = 0; k < b.size(); k += 37) b[k] = static_cast<char>(b[k] + 9);
        std::ofstream(station.folder() / "ECCInfo_CH2_BK0(L0).raw", std::ios::binary)
            .write(a.data(), a.size());
        std::ofstream(station.folder() / "ECCInfo_CH2_BK0(L0)_rerun.raw", std::ios::binary)
            .write(b.data(), b.size());
        std::string next = (station.folder() / "ECCInfo_CH2_BK0(L0).raw").string();
        page.chooseCompareFile = [&] { return next; };
        page.loadButtons[0]->click();
        next = (station.folder() / "ECCInfo_CH2_BK0(L0)_rerun.raw").string();
        page.loadButtons[1]->click();
        page.setCurrentWidget(page.compareSheet);
    } else {
        page.setCurrentIndex(2);
        page.sheets[2].greater->setText("60");
        page.sheets[2].buttons[0]->click();
    }
    page.show();
    int result = 1;
    QTimer::singleShot(700, &app, [&] {
        const QPixmap shot = page.grab();
        const QString out = QString::fromLocal8Bit(argv[1]);
        QDir().mkpath(QFileInfo(out).absolutePath());
        if (shot.save(out, "PNG")) result = 0;
        std::printf("%s: %dx%d\n", argv[1], shot.width(), shot.height());
        app.quit();
    });
    app.exec();
    return result;
}
