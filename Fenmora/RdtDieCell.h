// The die-map cell of the RDT detail window and its parts: the status circle, the LUN panel, and
// the cell itself with its nineteen controls named after the cell's place.
#pragma once

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <array>
#include <functional>
#include <string>

#include "KQLib/forms/RdtDieMap.h"

namespace rdtview {

inline QColor Vcl(std::uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>(bgr >> 8 & 0xFF),
                  static_cast<int>(bgr >> 16 & 0xFF));
}

inline QString Q(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

inline void SetBackground(QWidget* w, std::uint32_t bgr) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Vcl(bgr));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

inline void SetTextColour(QWidget* w, std::uint32_t bgr) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, Vcl(bgr));
    w->setPalette(p);
}

}  // namespace rdtview

// The status circle of a die cell (a shape with a brush).
class RdtLamp : public QWidget {
public:
    explicit RdtLamp(QWidget* parent) : QWidget(parent) {}
    void SetColour(std::uint32_t bgr) {
        colour_ = rdtview::Vcl(bgr);
        update();
    }
    QColor Colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::black);
        p.setBrush(colour_);
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }

private:
    QColor colour_ = rdtview::Vcl(forms::clSilver);
};

// A LUN panel of "Multi LUN": a coloured panel that acts on a click.
class RdtLunPanel : public QLabel {
public:
    RdtLunPanel(const QString& text, QWidget* parent, std::function<void()> click)
        : QLabel(text, parent), click_(std::move(click)) {
        setAlignment(Qt::AlignCenter);
        setFrameShape(QFrame::Panel);
        setFrameShadow(QFrame::Raised);
        setMinimumSize(44, 22);
    }
    QColor Colour() const { return palette().color(QPalette::Window); }

protected:
    void mousePressEvent(QMouseEvent*) override { click_(); }

private:
    std::function<void()> click_;
};

// One die-map cell: the frame, its status panel with the circle and the location label, the Info
// button, the message label and the nine count labels, named after the cell's place.
class RdtDieCellWidget : public QGroupBox {
public:
    using Action = std::function<void(const std::string& name)>;
    struct MouseHooks {
        std::function<void(int tag, QPoint global)> down, move;
        std::function<void(int tag)> up;
    };

    RdtDieCellWidget(const forms::DieCell& c, QWidget* parent, Action open, MouseHooks mouse)
        : QGroupBox(parent), open_(std::move(open)), mouse_(std::move(mouse)) {
        const char* kNames[9] = {"SR_Sample_TBB_C", "SR_Sample_EF_C",  "SR_Sample_PF_C",
                                 "SR_Sample_ECC_C", "SR_Sample_FBB_C", "SR_Sample_P0_C",
                                 "SR_Sample_P1_C",  "SR_Sample_P2_C",  "SR_Sample_P3_C"};
        // Left, top of TBB, EF, PF, ECC, FBB, P0 .. P3 inside the 140 x 102 frame.
        const int kAt[9][2] = {{58, 30}, {4, 58},  {50, 58}, {94, 58}, {58, 43},
                               {4, 72},  {70, 72}, {4, 86},  {70, 86}};
        setObjectName(rdtview::Q(c.Name("SR_Die_GB_C")));
        setGeometry(c.left, c.top, 140, 102);
        QFont f = font();
        f.setPixelSize(10);
        setFont(f);
        panel_ = new QFrame(this);
        panel_->setObjectName(rdtview::Q(c.Name("SR_Die_Panel_C")));
        panel_->setFrameShape(QFrame::Panel);
        panel_->setFrameShadow(QFrame::Sunken);
        panel_->setGeometry(4, 16, 50, 38);
        panel_->installEventFilter(this);
        lamp_ = new RdtLamp(panel_);
        lamp_->setObjectName(rdtview::Q(c.Name("SR_Die_Shape_C")));
        lamp_->setGeometry(15, 3, 20, 20);
        lamp_->setAttribute(Qt::WA_TransparentForMouseEvents);
        location_ = new QLabel(panel_);
        location_->setObjectName(rdtview::Q(c.Name("SR_Die_RemapRatio_Label_C")));
        location_->setGeometry(0, 22, 50, 14);
        location_->setAlignment(Qt::AlignCenter);
        location_->setAttribute(Qt::WA_TransparentForMouseEvents);
        message_ = new QLabel(this);
        message_->setObjectName(rdtview::Q(c.Name("SR_Die_Msg_Label_C")));
        message_->setGeometry(58, 17, 48, 13);
        message_->setAttribute(Qt::WA_TransparentForMouseEvents);
        info_ = new QPushButton(this);
        info_->setObjectName(rdtview::Q(c.Name("SR_Die_info_btn_C")));
        info_->setGeometry(106, 16, 30, 18);
        connect(info_, &QPushButton::clicked, this, [this] { open_(info_->objectName().toStdString()); });
        for (size_t i = 0; i < labels_.size(); ++i) {
            labels_[i] = new QLabel(this);
            labels_[i]->setObjectName(rdtview::Q(c.Name(kNames[i])));
            labels_[i]->move(kAt[i][0], kAt[i][1]);
            labels_[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // The cell's hidden labels, kept for their names.
        for (const char* hidden :
             {"SR_Die_CH_Label_C", "SR_Die_BK_Label_C", "SR_Die_LD_Label_C", "SR_Die_PlanBB_Label_C"}) {
            auto* l = new QLabel(this);
            l->setObjectName(rdtview::Q(c.Name(hidden)));
            l->hide();
        }
        Show(c);
    }

    void Show(const forms::DieCell& c) {
        tag_ = c.tag;
        setTitle(rdtview::Q(c.frameCaption));
        setGeometry(c.left, c.top, 140, 102);
        lamp_->SetColour(c.lamp);
        location_->setText(rdtview::Q(c.location));
        message_->setText(rdtview::Q(c.message));
        info_->setText(rdtview::Q(c.infoCaption));
        for (size_t i = 0; i < labels_.size(); ++i) {
            labels_[i]->setText(rdtview::Q(c.labels[i].text));
            labels_[i]->adjustSize();
            rdtview::SetTextColour(labels_[i], c.labels[i].colour);
        }
    }
    QColor LampColour() const { return lamp_->Colour(); }
    QPoint LampCentre(QWidget* to) const { return lamp_->mapTo(to, lamp_->rect().center()); }
    QString LabelText(int i) const { return labels_[static_cast<size_t>(i)]->text(); }
    QString MessageText() const { return message_->text(); }
    QColor LabelColour(int i) const {
        return labels_[static_cast<size_t>(i)]->palette().color(QPalette::WindowText);
    }
    QPushButton* InfoButton() const { return info_; }

protected:
    // A double click on the frame or the status panel opens the die's log; a single click does
    // nothing. Press, move and release drag the cell (when the layout lock is off).
    void mouseDoubleClickEvent(QMouseEvent*) override { open_(objectName().toStdString()); }
    void mousePressEvent(QMouseEvent* e) override { mouse_.down(tag_, e->globalPosition().toPoint()); }
    void mouseMoveEvent(QMouseEvent* e) override { mouse_.move(tag_, e->globalPosition().toPoint()); }
    void mouseReleaseEvent(QMouseEvent*) override { mouse_.up(tag_); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == panel_ && e->type() == QEvent::MouseButtonDblClick) {
            open_(panel_->objectName().toStdString());
            return true;
        }
        return QGroupBox::eventFilter(o, e);
    }

private:
    Action open_;
    MouseHooks mouse_;
    int tag_ = 0;
    QFrame* panel_;
    RdtLamp* lamp_;
    QLabel* location_;
    QLabel* message_;
    QPushButton* info_;
    std::array<QLabel*, 9> labels_{};
};
