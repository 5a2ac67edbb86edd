/*
 * Turns the library's prompt requests into modal Qt boxes and their results back into the
 * library's answers. Each request runs through OnWindowThread, because widgets may be used only on
 * the window's thread, and its result is handed back to the asking thread. Small tables translate
 * buttons, icons and answers in both directions, and SetDefaultButton picks what Enter presses
 * before a box is run.
 */
#include "Fenmora/QtPrompt.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include "Fenmora/WindowThread.h"

namespace {

using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

// Ok leaves the switch instead of returning, so a value outside the enum also gets a box with an
// Ok button and can be closed.
QMessageBox::StandardButtons ButtonsOf(PromptButtons b) {
    switch (b) {
        case PromptButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case PromptButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case PromptButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case PromptButtons::RetryCancel:
            return QMessageBox::Retry | QMessageBox::Cancel;
        case PromptButtons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(PromptIcon i) {
    switch (i) {
        case PromptIcon::Information:
            return QMessageBox::Information;
        case PromptIcon::Warning:
            return QMessageBox::Warning;
        case PromptIcon::Error:
            return QMessageBox::Critical;
        case PromptIcon::Question:
            return QMessageBox::Question;
        case PromptIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton ButtonOf(PromptAnswer a) {
    switch (a) {
        case PromptAnswer::Ok:
            return QMessageBox::Ok;
        case PromptAnswer::Cancel:
            return QMessageBox::Cancel;
        case PromptAnswer::Yes:
            return QMessageBox::Yes;
        case PromptAnswer::No:
            return QMessageBox::No;
        case PromptAnswer::Retry:
            return QMessageBox::Retry;
    }
    return QMessageBox::NoButton;
}

// The button Enter presses is the answer the question gives without anyone there: a question's
// own default answer, a message's MessageDefault (No for a Yes/No message). So one Enter (a
// barcode scanner sends one after every scan) never says Yes to a question whose Yes writes an
// identity, erases or overwrites.
void SetDefaultButton(QMessageBox& box, PromptButtons buttons, PromptAnswer answer) {
    const QMessageBox::StandardButton b = ButtonOf(answer);
    // An answer whose button is not in the box is skipped, and so is NoButton; Qt then chooses the
    // default button itself.
    if (ButtonsOf(buttons).testFlag(b)) box.setDefaultButton(b);
}

// The reverse of ButtonOf, except that every code not listed becomes Ok, NoButton included. Ask
// must therefore notice a timeout before it calls this.
PromptAnswer AnswerOf(int button) {
    switch (button) {
        case QMessageBox::Cancel:
            return PromptAnswer::Cancel;
        case QMessageBox::Yes:
            return PromptAnswer::Yes;
        case QMessageBox::No:
            return PromptAnswer::No;
        case QMessageBox::Retry:
            return PromptAnswer::Retry;
        default:
            return PromptAnswer::Ok;
    }
}

}  // namespace

PromptAnswer QtPrompt::Message(const std::string& text, const std::string& caption, PromptButtons buttons,
                               PromptIcon icon) {
    // The lambda can hold the arguments by reference because this thread stays in the call until
    // the answer is back.
    return OnWindowThread([&] {
        QMessageBox box(IconOf(icon), QString::fromStdString(caption), QString::fromStdString(text),
                        ButtonsOf(buttons), QApplication::activeWindow());
        SetDefaultButton(box, buttons, platform::MessageDefault(buttons));
        return AnswerOf(box.exec());
    });
}

// The box closes itself when its time runs out, so a worker never waits on an operator who is
// not there.
PromptAnswer QtPrompt::Ask(const platform::PromptQuestion& q) {
    return OnWindowThread([&] {
        QMessageBox box(IconOf(q.icon), QString::fromStdString(q.caption), QString::fromStdString(q.text),
                        ButtonsOf(q.buttons), QApplication::activeWindow());
        SetDefaultButton(box, q.buttons, q.defaultAnswer);
        bool timedOut = false;
        // The box is the timer's context object: if the operator answers first, the box is
        // destroyed and the timer's call, which refers to locals of this lambda, never runs.
        QTimer::singleShot(static_cast<int>(q.timeoutMs), &box, [&] {
            timedOut = true;
            box.done(QMessageBox::NoButton);
        });
        const int button = box.exec();
        // A timeout ends the box with NoButton, which AnswerOf would turn into Ok; the flag makes
        // it the question's default answer instead.
        return timedOut ? q.defaultAnswer : AnswerOf(button);
    });
}

std::optional<std::string> QtPrompt::Input(const std::string& caption, const std::string& label,
                                           const std::string& initial, bool secret) {
    return OnWindowThread([&]() -> std::optional<std::string> {
        bool ok = false;
        const QString text = QInputDialog::getText(
            QApplication::activeWindow(), QString::fromStdString(caption), QString::fromStdString(label),
            secret ? QLineEdit::Password : QLineEdit::Normal, QString::fromStdString(initial), &ok);
        // Cancel gives no value, while Ok on an empty field gives an empty string, so callers can
        // tell the two apart.
        if (!ok) return std::nullopt;
        return text.toStdString();
    });
}
