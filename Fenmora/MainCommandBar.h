// The main window's run commands and the timers around them: Execute, Stop, Refresh, the flash
// auto-detect and the sorting-result buttons that a device scan enables, the yield Reset, the
// barcode switches that a scan disables, and the automatic-start and sorting-status timers.
#pragma once

#include <QObject>

class QCheckBox;
class QPushButton;
class QTimer;
class QWidget;

struct MainCommandBar {
    QPushButton* ExecuteButton = nullptr;
    QPushButton* StopSpeedButton = nullptr;
    QPushButton* RefreshButton = nullptr;
    QPushButton* FlashAutoDetectButton = nullptr;
    QPushButton* Get_EasySR_Btn = nullptr;
    QPushButton* ResetYieldButton = nullptr;
    QCheckBox* SN_BarCode_CB = nullptr;
    QCheckBox* WWN_BarCode_CB = nullptr;
    QTimer* AutoTestTimer = nullptr;    // 3,000 ms: presses Execute
    QTimer* SortStatusTimer = nullptr;  // 40,000 ms: polls the sorting drives

    // Builds the controls on page, left of x, at row top; the timers belong to owner.
    void Build(QWidget* page, QObject* owner, int x, int top);
    // The timers' intervals on the program's clock (a simulated station may run it faster).
    void TimeTimers();
    // Execute, flash auto-detect and the sorting-result read: enabled only with drives connected.
    void SetRunButtonsEnabled(bool enabled);
};

inline constexpr int kAutoTestMs = 3000;
// A wait of the window's timers as it lasts in real time: on a simulated station whose clock runs
// faster, shorter by the clock's factor, as the drives' timing and the program's other waits are.
int WindowWaitMs(int ms);
inline constexpr int kSortStatusMs = 40000;
