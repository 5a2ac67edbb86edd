// The few control kinds of the tool's windows that Qt has no single widget for: a panel with a
// caption, and an edit with its label beside it.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

// A panel: a plain frame whose caption is drawn across it; controls placed on it lie above.
class Panel : public QFrame {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent, Qt::Alignment captionAlignment = Qt::AlignCenter);
    void setCaption(const QString& text) { caption_->setText(text); }
    QString caption() const { return caption_->text(); }
    // The panel's own colour, painted by the panel: its buttons, edits and gauge keep the
    // window's palette.
    void setColor(const QColor& color);
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* caption_;
    QColor color_;  // invalid: the palette's window colour
};

// An edit with a label left of it (or above it); the edit's bounds are the control's bounds and
// the label follows the edit's position and visibility.
class LabeledEdit : public QLineEdit {
    Q_OBJECT
public:
    enum class LabelPosition { Left, Above };
    LabeledEdit(QWidget* parent, const QString& labelText, int labelWidth,
                LabelPosition position = LabelPosition::Left);
    QLabel* label() const { return label_; }
    void setVisible(bool visible) override;

protected:
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void placeLabel();
    QLabel* label_;
    int labelWidth_;
    LabelPosition position_;
};

// Moves a window to the middle of the primary screen (left = (screen width - width) / 2, top
// likewise, truncating toward zero).
void CentreOnScreen(QWidget* w);
