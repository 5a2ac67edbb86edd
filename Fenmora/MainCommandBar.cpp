/*
 * Lays out one row of run buttons and barcode checkboxes and creates the two timers that go with
 * them. Build must run first, since TimeTimers and SetRunButtonsEnabled use pointers that are null
 * until it has. The timers get names and intervals here but are neither started nor connected.
 */
#include "Fenmora/MainCommandBar.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include "platform/Clock.h"

namespace {

QPushButton* Button(QWidget* page, const char* name, const char* caption, int x, int top, int width) {
    auto* b = new QPushButton(caption, page);
    b->setObjectName(name);
    b->setGeometry(x, top, width, 24);
    return b;
}

QTimer* Timer(QObject* owner, const char* name) {
    auto* t = new QTimer(owner);
    t->setObjectName(name);
    return t;
}

}  // namespace

// Zero and negative waits come back unchanged; the cast to uint32_t would turn -1 into
// 4,294,967,295 ms.
int WindowWaitMs(int ms) {
    return ms <= 0 ? ms : static_cast<int>(platform::clock().RealMs(static_cast<uint32_t>(ms)));
}

void MainCommandBar::Build(QWidget* page, QObject* owner, int x, int top) {
    // Left to right, 4 pixels apart, each as wide as its caption needs.
    int at = x;
    // Returns a control's left edge, then advances past it: from x = 0, widths 60, 46 and 60 land
    // at 0, 64 and 114. The width passed here must match the control's own, or neighbours overlap.
    auto next = [&at](int width) {
        const int left = at;
        at += width + 4;
        return left;
    };
    ExecuteButton = Button(page, "ExecuteButton", "START", next(60), top, 60);
    StopSpeedButton = Button(page, "StopSpeedButton", "Stop", next(46), top, 46);
    RefreshButton = Button(page, "RefreshButton", "Refresh", next(60), top, 60);
    FlashAutoDetectButton = Button(page, "FlashAutoDetectButton", "Flash Auto Detect", next(122), top, 122);
    Get_EasySR_Btn = Button(page, "Get_EasySR_Btn", "Scan Sort Result  ", next(118), top, 118);
    ResetYieldButton = Button(page, "ResetYieldButton", "Reset", next(48), top, 48);
    SN_BarCode_CB = new QCheckBox("SN Barcode", page);
    SN_BarCode_CB->setObjectName("SN_BarCode_CB");
    SN_BarCode_CB->setGeometry(next(92), top, 92, 24);
    WWN_BarCode_CB = new QCheckBox("WWN Barcode", page);
    WWN_BarCode_CB->setObjectName("WWN_BarCode_CB");
    WWN_BarCode_CB->setGeometry(next(104), top, 104, 24);
    AutoTestTimer = Timer(owner, "AutoTestTimer");
    SortStatusTimer = Timer(owner, "SortStatusTimer");
    TimeTimers();
    // Nothing to run before the first scan has found drives.
    SetRunButtonsEnabled(false);
}

void MainCommandBar::TimeTimers() {
    AutoTestTimer->setInterval(WindowWaitMs(kAutoTestMs));
    SortStatusTimer->setInterval(WindowWaitMs(kSortStatusMs));
}

// Stop, Refresh and Reset keep their state, so they stay usable before any scan.
void MainCommandBar::SetRunButtonsEnabled(bool enabled) {
    ExecuteButton->setEnabled(enabled);
    FlashAutoDetectButton->setEnabled(enabled);
    Get_EasySR_Btn->setEnabled(enabled);
}
