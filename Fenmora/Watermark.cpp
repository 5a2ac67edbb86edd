/*
 * Builds the watermark window, cuts it to the outline of its text and keeps it placed relative to
 * the main window. The constructor does the setup in a fixed order: font, geometry and text go
 * into the label first, because ShapeByText reads them back to make the mask. Showing is a
 * separate step, and later moves arrive through OnMoving.
 */
#include "Fenmora/Watermark.h"

#include <QBitmap>
#include <QLabel>
#include <QPainter>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/ProfileIni.h"
#include "platform/Paths.h"

namespace {

constexpr Qt::Alignment kTextAlignment = Qt::AlignLeft | Qt::AlignVCenter;

}  // namespace

WatermarkForm::WatermarkForm(int mainLeft, int mainTop)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
    setObjectName("WatermarkForm");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(570, 60);
    // The window is red wherever its mask lets it show: the text's anti-aliased edges blend into
    // red, not into a black background.
    QPalette red = palette();
    red.setColor(QPalette::Window, QColor(255, 0, 0));
    setPalette(red);
    setAutoFillBackground(true);
    WatermarkLabel = new QLabel(this);
    WatermarkLabel->setObjectName("WatermarkLabel");
    WatermarkLabel->setGeometry(0, 0, 570, 60);
    WatermarkLabel->setAlignment(kTextAlignment);
    WatermarkLabel->setTextFormat(Qt::PlainText);
    QFont f("Arial");
    f.setPixelSize(27);
    f.setBold(true);
    WatermarkLabel->setFont(f);
    WatermarkLabel->setStyleSheet("color: rgb(255, 0, 0); background: transparent;");

    // The settings file itself, not the settings in use: the watermark is read once, at start.
    const ProfileIni ini((platform::ProgramFolder() / "VARODE.ini").string());
    // Narrowed to one byte before the test, so 256 counts as off while 257 and -1 count as on.
    enabled_ = static_cast<u8>(ini.ReadInteger("Setting", "EnWatermark", 0)) != 0;
    WatermarkLabel->setVisible(enabled_);
    WatermarkLabel->setText(
        QString::fromStdString(ini.ReadString("Setting", "WatermarkString", "Watermark String")));
    ShapeByText();
    location_ = ini.ReadInteger("Setting", "WatermarkLocation", 0);
    if (location_ != 0)
        move(0, 0);
    else
        move(mainLeft + kOffsetX, mainTop);
}

// Draws the text with the label's own font, rectangle and alignment, so that the mask lines up
// with what the label paints. It must run again if any of these change.
void WatermarkForm::ShapeByText() {
    QBitmap shape(size());
    // A new bitmap has undefined contents; color0 hides every pixel until the text is drawn in
    // color1.
    shape.fill(Qt::color0);
    {
        // The inner block ends the painter before the bitmap is handed to setMask.
        QPainter p(&shape);
        p.setFont(WatermarkLabel->font());
        p.setPen(Qt::color1);
        p.drawText(WatermarkLabel->geometry(), static_cast<int>(kTextAlignment), WatermarkLabel->text());
    }
    setMask(shape);
}

void WatermarkForm::ShowIfEnabled() {
    if (enabled_) show();
}

// Tests the current settings record, not location_, so a changed setting counts from the next
// move; a main window at left 100 puts the watermark at 360.
void WatermarkForm::OnMoving(int left, int top) {
    if (AP_INIState.WatermarkLocation == 0) move(left + kOffsetX, top);
}
