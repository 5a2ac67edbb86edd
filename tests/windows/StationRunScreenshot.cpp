// A station of 128 simulated drives under a real X server, in list style or (with "--block") in
// block style: the main window before a run (after the first device scan), during it (the 16
// drives a run takes held in their first step) and after it; each time once at the rows' top and
// once scrolled to port 17's row, and after the run also at the rows' end. Each time the window is
// checked as an operator would look at it: every connected port's row or block can be scrolled to
// (no row lies under the block grid, beside another row or past the scroll range), and once the
// run has started the rows of the 112 drives it left out say "Not tested" in their own colour, and
// the status line says how many they are.
// The pictures are named after the PNG on the command line: NAME-before.png,
// NAME-before-port17.png, NAME-during.png, ..., NAME-after-end.png.
// With "--mapping": a station of 20 drives and a bridge whose drive does not answer the
// vendor-command enable, with the port mapping on; the sequence names ports 6-20 and that drive.
// Before a run, after a START the sequence refuses (it names no connected drive) and after a run,
// every drive has its row with its port number, which can be scrolled to (NAME-before.png,
// NAME-refused.png, NAME-after.png, each also scrolled to the rows' end: NAME-before-end.png, ...).
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/PanelTemplates.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/DeviceSequence.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortHandOut.h"
#include "KQLib/run/PortRunState.h"
#include "drivesim/StationTopology.h"
#include "platform/Prompt.h"
#include "windows/WindowTestSupport.h"

namespace {

constexpr int kDrives = kMaxPorts;
constexpr int kMappingDrives = 20;

// Where an operator finds port p: a block that shows it, or its own row, which must lie inside
// the scroll range and under no block and no other row. Says on standard error what is wrong.
bool PortReachable(Main& w, int p) {
    const auto& ctl = w.tbl_PortCtrl;
    for (int j = 0; j < kBlockPanels; ++j) {
        const Panel* b = ctl.block[j].BlockPanel;
        if (b->isVisibleTo(w.ui.rowArea) && b->isEnabled() && AP_INIState.BlockDevice2PortNum[j] == p &&
            b->property("tag").toInt() == p)
            return true;
    }
    const Panel* row = ctl.port[p].PortPanel;
    if (!row->isVisibleTo(w.ui.rowArea)) {
        std::fprintf(stderr, "port %d: neither a block nor its row shows\n", p + 1);
        return false;
    }
    const QRect at = row->geometry();
    if (!w.ui.rowArea->rect().contains(at)) {
        std::fprintf(stderr, "port %d: its row lies past the scroll range\n", p + 1);
        return false;
    }
    for (const BlockRow& b : ctl.block)
        if (b.BlockPanel->isVisibleTo(w.ui.rowArea) && b.BlockPanel->geometry().intersects(at)) {
            std::fprintf(stderr, "port %d: its row lies under %s\n", p + 1,
                         qPrintable(b.BlockPanel->objectName()));
            return false;
        }
    for (int q = 0; q < kMaxPorts; ++q) {
        const Panel* other = ctl.port[q].PortPanel;
        if (q != p && other->isVisibleTo(w.ui.rowArea) && other->geometry().intersects(at)) {
            std::fprintf(stderr, "port %d: its row lies on port %d's\n", p + 1, q + 1);
            return false;
        }
    }
    return true;
}

// The status line counts the drives beyond the 16 (their rows lie far below the first screen).
bool StatusLineSays(Main& w, const QString& expected) {
    const QLabel* count = w.run().notTestedLabel();
    if (count->isVisible() && count->text() == expected) return true;
    std::fprintf(stderr, "the status line says \"%s\"%s, not \"%s\"\n", qPrintable(count->text()),
                 count->isVisible() ? "" : " (hidden)", qPrintable(expected));
    return false;
}

// The rows of the drives the run left out say so, in their colour, and the status line counts them.
bool LeftOutRowsMarked(Main& w) {
    bool ok = StatusLineSays(
        w, QString("%1 connected drives not tested (a run takes 16 drives)").arg(kDrives - kMaxRunWorkers));
    for (int p = kMaxRunWorkers; p < kDrives; ++p) {
        const PortRow& row = w.tbl_PortCtrl.port[p];
        if (!row.StyleLabel1->text().contains("Not tested") || row.PortPanel->color() != panels::clAqua) {
            std::fprintf(stderr, "port %d is not marked as not tested: \"%s\"\n", p + 1,
                         qPrintable(row.StyleLabel1->text()));
            ok = false;
        }
    }
    return ok;
}

bool AllRunPortsHeldInTheirStep() {
    for (int p = 0; p < kMaxRunWorkers; ++p)
        if (PortRecordSnapshot(static_cast<u8>(p)).nExecuteStatus != STATUS_RUNNING ||
            PortDisplaySnapshot(static_cast<u8>(p)).status != ErrorItemOf(HeldPortWork::kHeldItem).stepName)
            return false;
    return true;
}

// Every drive the scan found has its row, captioned with its port number, that can be scrolled to.
bool EveryDriveHasANumberedRow(Main& w, const char* stage) {
    bool ok = true;
    int found = 0;
    for (int p = 0; p < kMaxPorts; ++p) {
        if (!PortRecordSnapshot(static_cast<u8>(p)).nPortFound) continue;
        ++found;
        ok = PortReachable(w, p) && ok;
        const QString caption = w.tbl_PortCtrl.port[p].PortPanel->caption();
        if (!caption.startsWith(QString(" P(%1)").arg(p + 1))) {
            std::fprintf(stderr, "%s: port %d's row is captioned \"%s\"\n", stage, p + 1,
                         qPrintable(caption));
            ok = false;
        }
    }
    if (found != kMappingDrives + 1) {
        std::fprintf(stderr, "%s: %d drives found, not %d\n", stage, found, kMappingDrives + 1);
        ok = false;
    }
    return ok;
}

// Slots 1-15 name ports first to first + 14, slot 16 the port `last`.
void SetSequence(Main& w, int first, int last) {
    for (int i = 0; i < kDeviceSlots; ++i)
        AP_INIState.DevicePortNum[i] = static_cast<u8>(i + 1 < kDeviceSlots ? first + i : last);
    w.UpdateStruct2UI();  // Execute copies the pages into the records first
    w.UpdateDrawPanel();
}

int MappingPictures(QApplication& app, const QString& base) {
    TestStation station;
    const std::filesystem::path file = station.folder() / "SimStation.txt";
    WriteManyDriveStation(file, kMappingDrives);
    {
        std::ofstream out(file, std::ios::app);
        out << "port usb token=ZB01 ata=0\ndrive serial=FNM26NOTZV01 sectors=2097152 mode=system\n";
    }
    station.SetSetting("Setting", "ConnectDevNum", "0");
    station.SetSetting("Setting", "EnAutoAlignmentByPortMapping", "1");
    // Slots 1-15 name ports 6-20 (ports 1-5 are left out), slot 16 the drive that cannot be run.
    const int notZv = kMappingDrives + 1;
    for (int i = 0; i < kDeviceSlots; ++i)
        station.SetSetting("Setting", "DevicePortNum_" + std::to_string(i + 1),
                           std::to_string(i + 1 < kDeviceSlots ? 6 + i : notZv));
    // That slot leaves a drive without one, and the repaints ask whether to reset the sequence:
    // No (each No is followed by a message, which takes an answer too).
    for (int i = 0; i < 40; ++i) station.prompt.QueueAnswer(platform::PromptAnswer::No);
    auto sim = LoadSimStation(file);
    if (!sim) return 1;
    HeldPortWork held(std::set<u8>{});
    Main window;
    window.resize(1022, 764);
    window.show();
    bool ok = true;
    int pictures = 0;
    auto stage = [&](const char* name) {
        window.ui.SettingPageControl->setCurrentWidget(window.ui.StyleScrollBox->parentWidget());
        QScrollBar* bar = window.ui.StyleScrollBox->verticalScrollBar();
        bar->setValue(0);
        ok = EveryDriveHasANumberedRow(window, name) && ok;
        ok = SaveWindowPicture(&window, base + "-" + name + ".png") && ok;
        // The rows' end: the sequence's last slots and the rows below them.
        bar->setValue(bar->maximum());
        ok = SaveWindowPicture(&window, base + "-" + name + "-end.png") && ok;
        pictures += 2;
    };
    int ends = 0;
    bool scanned = false;
    QObject::connect(&window.scan(), &MainScan::scanApplied, &app, [&] {
        if (scanned) return;
        scanned = true;
        stage("before");
        // A sequence that names no connected drive: START is refused.
        SetSequence(window, 40, notZv);
        window.run().portBody = held.Body();
        window.commandBar.ExecuteButton->click();
    });
    QObject::connect(&window.run(), &MainRun::runEnded, &app, [&] {
        QTimer::singleShot(300, &app, [&] {
            if (++ends == 1) {
                stage("refused");
                // Ports 5-20 in the slots: a run of 16 drives, asking nothing.
                SetSequence(window, 5, 20);
                station.prompt.clear();
                window.commandBar.ExecuteButton->click();
                return;
            }
            stage("after");
            window.close();
            app.quit();
        });
    });
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "the runs did not end in time (scanned %d, ends %d)\n", scanned, ends);
        ok = false;
        window.close();
        app.quit();
    });
    app.exec();
    if (pictures != 6) {
        std::fprintf(stderr, "%d of 6 pictures taken\n", pictures);
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--block]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const bool block = argc > 2 && std::strcmp(argv[2], "--block") == 0;
    QString base = QString::fromLocal8Bit(argv[1]);
    if (base.endsWith(".png")) base.chop(4);
    if (argc > 2 && std::strcmp(argv[2], "--mapping") == 0) return MappingPictures(app, base);
    TestStation station;
    WriteManyDriveStation(station.folder() / "SimStation.txt", kDrives);
    station.SetSetting("Setting", "ConnectDevNum", std::to_string(kDrives));
    station.SetSetting("Setting", "EnPanelStyle", block ? "1" : "0");
    auto sim = LoadSimStation(station.folder() / "SimStation.txt");
    if (!sim) return 1;
    std::set<u8> runPorts;
    for (int p = 0; p < kMaxRunWorkers; ++p) runPorts.insert(static_cast<u8>(p));
    // Before the window: the window's end waits for the work that reads it.
    HeldPortWork held(runPorts);
    Main window;
    window.resize(1022, 764);
    window.show();
    bool ok = true;
    int pictures = 0;
    QScrollBar* bar = window.ui.StyleScrollBox->verticalScrollBar();
    auto picture = [&](const QString& name) {
        ok = SaveWindowPicture(&window, base + "-" + name + ".png") && ok;
        ++pictures;
    };
    // One stage: the checks, then the pictures at the top, at port 17's row and (after) at the end.
    auto stage = [&](const char* name, bool marked, bool end) {
        window.ui.SettingPageControl->setCurrentWidget(window.ui.StyleScrollBox->parentWidget());
        int connected = 0;
        for (int p = 0; p < kMaxPorts; ++p) {
            if (!PortRecordSnapshot(static_cast<u8>(p)).nPortChipConnect) continue;
            ++connected;
            ok = PortReachable(window, p) && ok;
        }
        if (connected != kDrives) {
            std::fprintf(stderr, "%s: %d drives connected, not %d\n", name, connected, kDrives);
            ok = false;
        }
        if (marked)
            ok = LeftOutRowsMarked(window) && ok;
        else  // after the scan: what START will leave out
            ok = StatusLineSays(window, QString("START leaves out %1 drives (a run takes 16 drives)")
                                            .arg(kDrives - kMaxRunWorkers)) &&
                 ok;
        bar->setValue(0);
        picture(name);
        // Port 17's row with the two rows (or the grid's bottom) above it.
        const Panel* row17 = window.tbl_PortCtrl.port[kMaxRunWorkers].PortPanel;
        bar->setValue(row17->y() - 2 * row17->height());
        picture(QString(name) + "-port17");
        if (end) {
            bar->setValue(bar->maximum());
            picture(QString(name) + "-end");
        }
    };
    bool scanned = false;
    QObject::connect(&window.scan(), &MainScan::scanApplied, &app, [&] {
        if (scanned) return;
        scanned = true;
        stage("before", false, false);
        window.run().portBody = held.Body();
        window.commandBar.ExecuteButton->click();
    });
    QTimer poll;
    bool during = false;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (during || !window.run().Active() || !AllRunPortsHeldInTheirStep()) return;
        during = true;
        poll.stop();
        // One progress refresh after the last port reached its step.
        QTimer::singleShot(2 * MainRun::kProgressMs, &app, [&] {
            stage("during", true, false);
            held.ReleaseAll();
        });
    });
    poll.start(200);
    QObject::connect(&window.run(), &MainRun::runEnded, &app, [&] {
        QTimer::singleShot(300, &app, [&] {
            stage("after", true, true);
            window.close();
            app.quit();
        });
    });
    QTimer::singleShot(240000, &app, [&] {
        std::fprintf(stderr, "the run did not end in time (scanned %d, during %d)\n", scanned, during);
        ok = false;
        held.ReleaseAll();
        window.close();
        app.quit();
    });
    app.exec();
    if (pictures != 7) {
        std::fprintf(stderr, "%d of 7 pictures taken\n", pictures);
        ok = false;
    }
    return ok ? 0 : 1;
}
