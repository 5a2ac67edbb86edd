// The watermark: a borderless window shaped by its red text (a window mask, so that nothing but
// the text shows, with or without a compositor), beside the main window (260 pixels right of its
// left edge, level with its top) or in the screen's top-left corner. It reads its three settings
// from the settings file once, when it is made; beside the main window it follows the window as
// that moves. With the watermark off there is no such window on the screen.
#pragma once

#include <QWidget>

class QLabel;

class WatermarkForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOffsetX = 260;
    // mainLeft, mainTop: where the main window stands.
    WatermarkForm(int mainLeft, int mainTop);

    // Shows the window when [Setting] EnWatermark is on; otherwise it stays hidden.
    void ShowIfEnabled();
    // The main window moved to left, top: [Setting] WatermarkLocation (of the settings in use)
    // 0 keeps the watermark beside it.
    void OnMoving(int left, int top);

    QLabel* WatermarkLabel = nullptr;
    bool enabled() const { return enabled_; }
    int location() const { return location_; }

private:
    // The window's shape: the pixels the label's text covers.
    void ShapeByText();

    bool enabled_ = false;
    int location_ = 0;
};
