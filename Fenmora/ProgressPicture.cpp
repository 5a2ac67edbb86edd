/*
 * Paints a spinner frame by frame and shows it in a label. Start only sets frame 1 and makes the
 * label visible; a picture appears with the next DrawFrame. Advance moves the number alone, so
 * each step needs a DrawFrame to be seen, and Finish drops the pixmap.
 */
#include "Fenmora/ProgressPicture.h"

#include <QPainter>
#include <QPixmap>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

ProgressPicture::ProgressPicture(QWidget* parent) : QLabel(parent) {
    setObjectName("ProgressImage");
    setFixedSize(kSize, kSize);
    hide();
}

void ProgressPicture::Start() {
    frame_ = 1;
    show();
    raise();
}

void ProgressPicture::DrawFrame() {
    setPixmap(QPixmap::fromImage(Frame(frame_)));
}

void ProgressPicture::Advance() {
    frame_ = frame_ % kFrames + 1;
}

void ProgressPicture::Finish() {
    hide();
    clear();
}

QImage ProgressPicture::Frame(int n) {
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(kSize / 2.0, kSize / 2.0);
    QPen pen;
    pen.setWidthF(3.0);
    pen.setCapStyle(Qt::RoundCap);
    for (int spoke = 1; spoke <= kFrames; ++spoke) {
        // How many frames ago the dark spoke stood here: 0 is the current one.
        const int age = ((n - spoke) % kFrames + kFrames) % kFrames;
        // Age 0 gives alpha 255 and age 11 gives 55, so the oldest spoke still shows. In frame 1,
        // spoke 12 has age 1 and alpha 255 - 200 / 11 = 237.
        pen.setColor(QColor(0, 0, 128, 255 - age * 200 / (kFrames - 1)));
        p.setPen(pen);
        const double angle = 2 * kPi * (spoke - 1) / kFrames - kPi / 2;  // spoke 1 at twelve o'clock
        const double c = std::cos(angle), s = std::sin(angle);
        p.drawLine(QPointF(7 * c, 7 * s), QPointF(14 * c, 14 * s));
    }
    return image;
}
