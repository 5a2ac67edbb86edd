// The About window: title, version, the diagnostic program's and the flash list's versions, two
// pictures, and a hidden square that turns on God Mode (a caption suffix and two more lines).
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;

class About : public QDialog {
    Q_OBJECT
public:
    // The window whose caption God Mode extends.
    explicit About(QWidget* mainWindow);

    // Filled by the main window's About command before the window is shown.
    QString Title, Version, BuildDate, BuildTime, ReleaseTo, GDPVersion, FlashIniVersion;

    QWidget* GodModeShape = nullptr;
    QWidget* InfoPanel = nullptr;
    QLabel* LogoImage = nullptr;
    QLabel* BottomImage = nullptr;
    QPlainTextEdit* InfoMemo = nullptr;

    void FormShow();
    void GodModeShapeMouseDown(Qt::KeyboardModifiers modifiers);

protected:
    void showEvent(QShowEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QWidget* mainWindow_;
};
