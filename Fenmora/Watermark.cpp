#include "Fenmora/Watermark.h"

#include <QLabel>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/ProfileIni.h"
#include "platform/Paths.h"

WatermarkForm::WatermarkForm(int mainLeft, int mainTop)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
    setObjectName("WatermarkForm");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(570, 60);
    WatermarkLabel = new QLabel(this);
    WatermarkLabel->setObjectName("WatermarkLabel");
    WatermarkLabel->setGeometry(0, 0, 570, 60);
    QFont f("Arial");
    f.setPixelSize(27);
    f.setBold(true);
    WatermarkLabel->setFont(f);
    WatermarkLabel->setStyleSheet("color: rgb(255, 0, 0); background: transparent;");

    // The settings file itself, not the settings in use: the watermark is read once, at start.
    const ProfileIni ini((platform::ProgramFolder() / "VARODE.ini").string());
    enabled_ = static_cast<u8>(ini.ReadInteger("Setting", "EnWatermark", 0)) != 0;
    WatermarkLabel->setVisible(enabled_);
    WatermarkLabel->setText(
        QString::fromStdString(ini.ReadString("Setting", "WatermarkString", "Watermark String")));
    location_ = ini.ReadInteger("Setting", "WatermarkLocation", 0);
    if (location_ != 0)
        move(0, 0);
    else
        move(mainLeft + kOffsetX, mainTop);
}

void WatermarkForm::OnMoving(int left, int top) {
    if (AP_INIState.WatermarkLocation == 0) move(left + kOffsetX, top);
}
