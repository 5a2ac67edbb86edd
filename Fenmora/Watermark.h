// The watermark: a borderless window whose background is see-through, so only its red text shows,
// beside the main window (260 pixels right of its left edge, level with its top) or in the
// screen's top-left corner. It reads its three settings from the settings file once, when it is
// made; beside the main window it follows the window as that moves.
#pragma once

#include <QWidget>

class QLabel;

class WatermarkForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOffsetX = 260;
    // mainLeft, mainTop: where the main window stands.
    WatermarkForm(int mainLeft, int mainTop);

    // The main window moved to left, top: [Setting] WatermarkLocation (of the settings in use)
    // 0 keeps the watermark beside it.
    void OnMoving(int left, int top);

    QLabel* WatermarkLabel = nullptr;
    bool enabled() const { return enabled_; }
    int location() const { return location_; }

private:
    bool enabled_ = false;
    int location_ = 0;
};
