#include "Fenmora/MainCommandBar.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

namespace {

QPushButton* Button(QWidget* page, const char* name, const char* caption, int x, int top, int width) {
    auto* b = new QPushButton(caption, page);
    b->setObjectName(name);
    b->setGeometry(x, top, width, 24);
    return b;
}

QTimer* Timer(QObject* owner, const char* name, int ms) {
    auto* t = new QTimer(owner);
    t->setObjectName(name);
    t->setInterval(ms);
    return t;
}

}  // namespace

void MainCommandBar::Build(QWidget* page, QObject* owner, int x, int top) {
    ExecuteButton = Button(page, "ExecuteButton", "Execute", x, top, 70);
    StopSpeedButton = Button(page, "StopSpeedButton", "Stop", x + 74, top, 50);
    RefreshButton = Button(page, "RefreshButton", "Refresh", x + 128, top, 60);
    FlashAutoDetectButton = Button(page, "FlashAutoDetectButton", "Flash Auto Detect", x + 192, top, 110);
    Get_EasySR_Btn = Button(page, "Get_EasySR_Btn", "Scan Sort Result  ", x + 306, top, 110);
    ResetYieldButton = Button(page, "ResetYieldButton", "Reset", x + 420, top, 46);
    SN_BarCode_CB = new QCheckBox("SN Barcode", page);
    SN_BarCode_CB->setObjectName("SN_BarCode_CB");
    SN_BarCode_CB->setGeometry(x + 470, top, 88, 24);
    WWN_BarCode_CB = new QCheckBox("WWN Barcode", page);
    WWN_BarCode_CB->setObjectName("WWN_BarCode_CB");
    WWN_BarCode_CB->setGeometry(x + 560, top, 100, 24);
    AutoTestTimer = Timer(owner, "AutoTestTimer", kAutoTestMs);
    SortStatusTimer = Timer(owner, "SortStatusTimer", kSortStatusMs);
    // Nothing to run before the first scan has found drives.
    SetRunButtonsEnabled(false);
}

void MainCommandBar::SetRunButtonsEnabled(bool enabled) {
    ExecuteButton->setEnabled(enabled);
    FlashAutoDetectButton->setEnabled(enabled);
    Get_EasySR_Btn->setEnabled(enabled);
}
