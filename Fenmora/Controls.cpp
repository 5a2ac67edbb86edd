#include "Fenmora/Controls.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>

Panel::Panel(QWidget* parent, Qt::Alignment captionAlignment) : QFrame(parent), caption_(new QLabel(this)) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setAutoFillBackground(true);
    caption_->setAlignment(captionAlignment);
    caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption_->setContentsMargins(4, 2, 4, 2);
}

void Panel::setColor(const QColor& color) {
    // Not a palette: a palette set on a row becomes a palette of its own for every button, edit
    // and gauge on it, and the style keeps the pictures it draws for each palette it meets, so
    // each colour change of the rows (several per run) left a new set of pictures in its cache.
    // Painted here, the rows' colours change nothing their controls are drawn with.
    if (color_ == color) return;
    color_ = color;
    setAutoFillBackground(false);
    update();
}

QColor Panel::color() const {
    return color_.isValid() ? color_ : palette().color(QPalette::Window);
}

void Panel::paintEvent(QPaintEvent* e) {
    if (color_.isValid()) QPainter(this).fillRect(rect(), color_);
    QFrame::paintEvent(e);
}

void Panel::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    caption_->setGeometry(rect());
}

LabeledEdit::LabeledEdit(QWidget* parent, const QString& labelText, int labelWidth, LabelPosition position)
    : QLineEdit(parent), label_(new QLabel(labelText, parent)), labelWidth_(labelWidth), position_(position) {
    label_->setAlignment(position == LabelPosition::Left ? (Qt::AlignRight | Qt::AlignVCenter)
                                                         : (Qt::AlignLeft | Qt::AlignBottom));
    label_->setBuddy(this);
}

void LabeledEdit::setVisible(bool visible) {
    QLineEdit::setVisible(visible);
    label_->setVisible(visible);
}

void LabeledEdit::moveEvent(QMoveEvent* e) {
    QLineEdit::moveEvent(e);
    placeLabel();
}

void LabeledEdit::resizeEvent(QResizeEvent* e) {
    QLineEdit::resizeEvent(e);
    placeLabel();
}

void LabeledEdit::placeLabel() {
    if (position_ == LabelPosition::Left)
        label_->setGeometry(x() - labelWidth_, y(), labelWidth_ - 2, height());
    else
        label_->setGeometry(x(), y() - 15, width(), 14);
}

void CentreOnScreen(QWidget* w) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->availableGeometry();
        w->move(s.left() + (s.width() - w->width()) / 2, s.top() + (s.height() - w->height()) / 2);
    }
}
