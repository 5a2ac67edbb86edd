/*
 * Reads a port's bin classes on a worker thread and shows them in a modal window. ShowPort starts
 * the read, and the worker queues its result to the window's thread, where Show fills the memo.
 */
#include "Fenmora/BinClassForm.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "KQLib/log/DebugLog.h"
#include "platform/Prompt.h"

QVBoxLayout* SetUpRecoveryWindow(QDialog* window, QPlainTextEdit** memo) {
    window->setObjectName("RDT_INISettingForm");
    window->setWindowTitle("Recovery");
    QFont f("Tahoma");
    f.setPixelSize(11);
    window->setFont(f);
    window->resize(426, 210);
    auto* layout = new QVBoxLayout(window);
    *memo = new QPlainTextEdit(window);
    (*memo)->setObjectName("Memo1");
    (*memo)->setReadOnly(true);
    (*memo)->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(*memo);
    QObject::connect(window, &QDialog::finished, window, [] { DebugLogPrint("FormClose \n"); });
    return layout;
}

BinClassForm::BinClassForm(QWidget* parent) : QDialog(parent) {
    SetUpRecoveryWindow(this, &Memo1);
    Memo1->setTabStopDistance(56);  // the columns of the bin table
}

BinClassForm::~BinClassForm() {
    // The worker uses this object, so destruction waits until its read has ended.
    if (work_.joinable()) work_.join();
}

void BinClassForm::ShowPort(int port) {
    // A joinable thread means a read whose result has not been taken over yet; a second request is
    // dropped, not queued.
    if (port < 0 || port >= kMaxPorts || work_.joinable() || isVisible()) return;
    port_ = port;
    const u8 p = static_cast<u8>(port);
    work_ = std::jthread([this, p](std::stop_token) {
        results::BinClassShow s = results::BinClassFormShow(p);
        QMetaObject::invokeMethod(
            this,
            [this, s] {
                // Joining makes work_ assignable again and ends Busy().
                work_.join();
                Show(s);
            },
            Qt::QueuedConnection);
    });
}

void BinClassForm::Show(const results::BinClassShow& s) {
    setWindowTitle(QString("Bin Class (Port: %1)").arg(port_ + 1));
    Memo1->clear();
    for (const std::string& l : s.memo) {
        // appendPlainText starts a new paragraph itself, so a kept newline would show as an empty
        // line.
        QString line = QString::fromStdString(l);
        while (line.endsWith('\n')) line.chop(1);
        Memo1->appendPlainText(line);
    }
    open();
    emit shown();
    if (!s.message.empty()) platform::prompt().Message(s.message, "Bin Class");
}
