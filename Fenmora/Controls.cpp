#include "Fenmora/Controls.h"

#include <QGuiApplication>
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
    // A repaint sets every port's colour, most of them to the colour they have: a palette set
    // again as it is changes nothing but costs the widget a palette resolve.
    const QPalette& now = palette();
    if (testAttribute(Qt::WA_SetPalette)) {
        bool same = true;
        for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            same = same && now.isBrushSet(g, QPalette::Window) && now.color(g, QPalette::Window) == color;
        if (same) return;
    }
    QPalette p = now;
    p.setColor(QPalette::Window, color);
    setPalette(p);
}

QColor Panel::color() const {
    return palette().color(QPalette::Window);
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
