// The RDT detail window of a drive with failed dies (an ECC failure, a program failure, a die that
// did not finish), a block never signed, a block whose mark names a die past the drive's result
// bytes, and a lost result block (port 9 of the sorting station),
// or with --pass of a drive whose dies all passed (port 1), or with --disagree of a drive whose
// sorting program wrote its dies' records for one plane while a die's bad-block table holds three
// bad blocks on plane 1 (port 4: "record 0, table 3 bad blocks"), opened by its "SR" button after a
// scan, under a real X server: one PNG per page, named after the PNG on the command line
// ("rdt-detail.png" gives "rdt-detail-1-rdt-bad.png" and so on), and the die map with a die's
// sorting log over it. The drive's total verdict ("Total Status", "RDT Bad") shows on both, and each
// failed die's cell names its error.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "Fenmora/RdtDetailForm.h"
#include "Fenmora/RdtDieCell.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "RdtDetailFixture.h"
#include "windows/SortWindow.h"

namespace {

constexpr int kFailedPort = 8, kPassedPort = 0, kDisagreeingPort = 3;

QString Named(const QString& first, int index, const char* name) {
    QString base = first;
    if (base.endsWith(".png")) base.chop(4);
    return QString("%1-%2-%3.png").arg(base).arg(index).arg(name);
}

bool Save(QWidget& w, const QString& path) {
    QApplication::processEvents();
    const QPixmap shot = w.grab();
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::printf("%s: %dx%d\n", qPrintable(path), shot.width(), shot.height());
    return shot.save(path, "PNG");
}

bool HasColour(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString first = QString::fromLocal8Bit(argv[1]);
    const std::string mode = argc > 2 ? argv[2] : "";
    const bool passing = mode == "--pass", disagreeing = mode == "--disagree";
    const int port = passing ? kPassedPort : disagreeing ? kDisagreeingPort : kFailedPort;
    int result = 1;
    // The failed drive's second die also left error records, for the "RDT Bad" list; its third
    // failed its program test, its fourth did not finish, and its sixth's block was never signed.
    std::string station = sortstation::WithDieWord(kFailedPort, 1, " err=7:16:3,2:20:1,10:5:1");
    station = sortstation::WithDieWord(station, kFailedPort, 2, " result=4");
    station = sortstation::WithDieWord(station, kFailedPort, 3, " result=128");
    station = sortstation::WithDieWord(station, kFailedPort, 5, " nomark");
    // Its seventh's mark names die 70: the drive's 64 result bytes hold none, and the scan fails it.
    station = sortstation::WithDieWord(station, kFailedPort, 6, " tag=70");
    // Its die at channel 1, bank 0: record 0, table 3 bad blocks (plane 1), limit 3 a die.
    station = sortstation::WithDisagreeingDie(station, kDisagreeingPort, 1);
    sortstation::SortWindow s(8, {}, station);
    if (!s.sim || !s.Scan()) {
        std::fprintf(stderr, "the sorting station did not scan\n");
        return 1;
    }
    TRDTDetailForm& form = s.w.rdtDetail();
    // The drives' sorting firmware left one result block per die: its own reader reads them, with
    // the ECC sheets.
    AP_RDT_Param.ResultFilter = 1;
    AP_RDT_Param.EnECCInfo = 1;
    QSignalSpy shown(&form, &TRDTDetailForm::showEnded);
    s.w.tbl_PortCtrl.port[port].StyletSortResultBtn->click();
    if (!shown.wait(sortstation::kWaitMs)) {
        std::fprintf(stderr, "the detail window did not open\n");
        return 1;
    }
    form.move(0, 0);
    bool ok = true;
    const char* names[] = {"rdt-bad", "bad-block-info", "sorting-result", "ecc-info"};
    for (int page = 0; page < 4; ++page) {
        form.RDTResultPCtrl->setCurrentIndex(page);
        ok = Save(form, Named(first, page + 1, names[page])) && ok;
    }
    form.RDTResultPCtrl->setCurrentIndex(2);
    QApplication::processEvents();
    const QImage map = form.grab().toImage();
    if ((!passing && !HasColour(map, QColor(255, 0, 0))) || !HasColour(map, QColor(0, 128, 0))) {
        std::fprintf(stderr, "the die map lacks its red or green lamps\n");
        ok = false;
    }
    // Each cell's message label names its die's error (channel die % 4, bank die / 4).
    struct Label {
        int channel, bank;
        const char* text;
    };
    const Label failedLabels[] = {{0, 0, "Err:P07"}, {1, 0, "Err: NA."}, {2, 0, "Err:P22"},
                                  {3, 0, "Err:P35"}, {1, 1, "Err:Mark"}, {2, 1, "Err:Tag"},
                                  {3, 1, "Err: NA."}};
    const Label passedLabels[] = {{0, 0, "Err: NA."}, {3, 1, "Err: NA."}};
    const Label disagreeingLabels[] = {{0, 0, "Err: NA."}, {1, 0, "Err:BB"}, {3, 1, "Err: NA."}};
    for (const Label& l : passing       ? std::span<const Label>(passedLabels)
                          : disagreeing ? std::span<const Label>(disagreeingLabels)
                                        : std::span<const Label>(failedLabels))
        if (!form.Cell(l.channel, l.bank) || form.Cell(l.channel, l.bank)->MessageText() != l.text) {
            std::fprintf(stderr, "CH%d BK%d does not read %s\n", l.channel, l.bank, l.text);
            ok = false;
        }
    const QColor verdict = passing ? QColor(0, 128, 0) : QColor(255, 0, 0);
    for (const char* shape : {"SR_Total_Shape", "RDT_Bad_Shape"})
        if (!form.Shape(shape) || form.Shape(shape)->Colour() != verdict) {
            std::fprintf(stderr, "%s does not show the drive's verdict\n", shape);
            ok = false;
        }
    // A die's sorting log over the map.
    const auto& f = form.model().state.folders;
    std::ofstream(std::filesystem::path(f.sortingLogNG) / (form.model().state.driveSN + "_S_BK0(0)CH0.ms1"))
        << "CH0 BK0 LUN0: result 0x01 [P07]\r\nTBB:8 EF:1 PF:1 ECC:2 FBB:0\r\nP0:1 P1:1\r\n";
    form.Cell(0, 0)->InfoButton()->click();
    ok = Save(form, Named(first, 5, "sorting-detail")) && ok;
    form.SR_Return_Btn->click();
    QSignalSpy ids(&form, &TRDTDetailForm::flashIdsEnded);
    form.RDTResultPCtrl->setCurrentIndex(4);
    if (!ids.wait(sortstation::kWaitMs)) ok = false;
    ok = Save(form, Named(first, 6, "flash-id")) && ok;
    // The first picture under the name the build asked for.
    form.RDTResultPCtrl->setCurrentIndex(2);
    ok = Save(form, first) && ok;
    result = ok ? 0 : 1;
    form.reject();
    return result;
}
