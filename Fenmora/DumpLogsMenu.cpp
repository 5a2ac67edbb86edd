/*
 * Writes a dump of the tool's state: pictures, summary facts and, when the ports are free, what
 * the drives answer. DumpLogsClick has Gather copy what the window holds into a DumpRequest, then
 * either writes the dump at once without the ports or hands the request to the engineering
 * commands' thread. Both ways end in Finish on the window thread, which stores the outcome,
 * enables the menu item again and emits dumpEnded. busy_ spans that whole path and keeps a second
 * dump from starting.
 */
#include "Fenmora/DumpLogsMenu.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSysInfo>
#include <exception>

#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainFiles.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/settings/FlashList.h"
#include "platform/Clock.h"
#include "platform/Prompt.h"

namespace {

// Converting to RGB32 first makes each pixel one QRgb, whatever format the picture came in. Rows
// are then copied one by one from the top, so pixels holds exactly width times height values
// without any row padding.
DumpPicture PictureOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    DumpPicture p{rgb.width(), rgb.height(), {}};
    p.pixels.reserve(static_cast<size_t>(rgb.width()) * static_cast<size_t>(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        p.pixels.insert(p.pixels.end(), line, line + rgb.width());
    }
    return p;
}

// The start time as the system shows a short date and a long time.
std::string DateText(const std::tm& t) {
    // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is January
    // 2024.
    const QDateTime when(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
                         QTime(t.tm_hour, t.tm_min, t.tm_sec));
    const QLocale locale = QLocale::system();
    return locale
        .toString(when,
                  locale.dateFormat(QLocale::ShortFormat) + " " + locale.timeFormat(QLocale::LongFormat))
        .toStdString();
}

// The run lock of an engineering command, released on every way out.
class HeldPorts {
public:
    explicit HeldPorts(EngineeringHost& host) : host_(host), held_(host.TakeRunLock()) {
        if (held_) host_.LockControls();
    }
    ~HeldPorts() { Release(); }
    HeldPorts(const HeldPorts&) = delete;
    HeldPorts& operator=(const HeldPorts&) = delete;
    bool held() const { return held_; }
    // Clearing held_ first makes a second call do nothing, so the explicit release in
    // DumpLogsClick and the destructor can both run. The controls are restored while the lock is
    // still held.
    void Release() {
        if (!held_) return;
        held_ = false;
        host_.RestoreControls();
        host_.ReleaseRunLock();
    }

private:
    EngineeringHost& host_;
    bool held_;
};

}  // namespace

DumpLogsMenu::DumpLogsMenu(Main& window, QMenu* help, QAction* before) : QObject(&window), w_(window) {
    DumpLogs = new QAction("Dump Logs", help);
    DumpLogs->setObjectName("DumpLogs");
    help->insertAction(before, DumpLogs);
    connect(DumpLogs, &QAction::triggered, this, &DumpLogsMenu::DumpLogsClick);
}

QImage DumpLogsMenu::ToolPicture() const {
    return w_.grab().toImage();
}

QImage DumpLogsMenu::DesktopPicture() const {
    const QScreen* screen = w_.screen();
    const QRect area = screen ? screen->geometry() : w_.geometry();
    QImage canvas(area.size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    auto paint = [&](QWidget* top) {
        // Window positions are desktop coordinates, the canvas starts at the screen's corner: on a
        // screen beginning at x = 1920, a window at x = 2000 is painted at x = 80.
        painter.drawPixmap(top->geometry().topLeft() - area.topLeft(), top->grab());
    };
    // The main window first, the tool's other windows (dialogs, the detail window) over it; menus
    // and tool tips are not windows of their own here.
    paint(&w_);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = top->windowType();
        if (top == &w_ || !top->isVisible() || (type != Qt::Window && type != Qt::Dialog)) continue;
        paint(top);
    }
    return canvas;
}

// Has to run on the window thread, as it grabs widgets and reads controls. The request carries
// copies, so the commands' thread needs no widget to write the dump.
DumpRequest DumpLogsMenu::Gather() const {
    DumpRequest r;
    r.logFolder = mainfiles::LogFolder(w_.settings.m_sLogPath);
    const std::tm now = platform::clock().LocalTime();
    r.stamp = DumpStampOf(now);
    r.desktop = PictureOf(DesktopPicture());
    r.tool = PictureOf(ToolPicture());
    DumpSummaryFacts& f = r.facts;
    f.dateText = DateText(now);
    f.osProductName = QSysInfo::prettyProductName().toStdString();
    f.rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    f.flashIniVersion = g_sFlashIniVer;
    f.gdpVersionText = g_FwFileInfo.sGdpVersion;
    f.sysFwVersionText = g_FwFileInfo.sSysFwVersion;
    const ControlState& list = w_.settingsPages->form().model()["FunCheckListBox"];
    f.testItems = DumpTestItems(list.items, list.itemChecked);
    for (const QString& e : w_.portPanels->checkErrList) f.checkErrors.push_back(e.toStdString());
    return r;
}

void DumpLogsMenu::DumpLogsClick() {
    if (busy_) return;
    DumpRequest request = Gather();
    busy_ = true;
    DumpLogs->setEnabled(false);
    EngineeringMenu& engineering = w_.engineering();
    if (engineering.Busy()) {
        // A command is talking to the drives: the dump is written without asking any port.
        request.askPorts = false;
        // This branch stays on the window thread, so dumpEnded is emitted before DumpLogsClick
        // returns.
        AskDumpPorts(request);
        Finish(WriteDumpLogs(request, platform::prompt()));
        return;
    }
    engineering.Run([this, &engineering, request = std::move(request)]() mutable {
        DumpOutcome out;
        try {
            HeldPorts ports(engineering.host());
            // The lock can still be refused although Busy() was false at the click. The dump then
            // goes on with askPorts false and an empty port list.
            request.askPorts = ports.held();
            if (ports.held()) request.ports = engineering.host().Ports();
            AskDumpPorts(request);
            // The ports are given back before the files are written, so other commands need not
            // wait for the disk.
            ports.Release();
            out = WriteDumpLogs(request, platform::prompt());
        } catch (const std::exception& e) {
            out.error = e.what();
            DebugLogPrint("Dump Logs failed: %s\n", e.what());
        }
        // Finish touches the menu action and so belongs on the window thread. It is queued after
        // an exception too, otherwise the item would stay disabled.
        QMetaObject::invokeMethod(
            this, [this, out] { Finish(out); }, Qt::QueuedConnection);
    });
}

void DumpLogsMenu::Finish(const DumpOutcome& outcome) {
    // The outcome is stored and busy_ cleared before the signal, so a receiver can read
    // lastOutcome or start the next dump.
    last_ = outcome;
    busy_ = false;
    DumpLogs->setEnabled(true);
    emit dumpEnded();
}
