#include "Fenmora/BinClassForm.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "KQLib/log/DebugLog.h"
#include "platform/Prompt.h"

BinClassForm::BinClassForm(QWidget* parent) : QDialog(parent) {
    setObjectName("RDT_INISettingForm");
    setWindowTitle("Recovery");
    QFont f("Tahoma");
    f.setPixelSize(11);
    setFont(f);
    resize(426, 210);
    auto* layout = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabStopDistance(56);  // the columns of the bin table
    layout->addWidget(Memo1);
    connect(this, &QDialog::finished, this, [] { DebugLogPrint("FormClose \n"); });
}

BinClassForm::~BinClassForm() {
    if (work_.joinable()) work_.join();
}

void BinClassForm::ShowPort(int port) {
    if (port < 0 || port >= kMaxPorts || work_.joinable() || isVisible()) return;
    port_ = port;
    const u8 p = static_cast<u8>(port);
    work_ = std::jthread([this, p](std::stop_token) {
        results::BinClassShow s = results::BinClassFormShow(p);
        QMetaObject::invokeMethod(
            this,
            [this, s] {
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
        QString line = QString::fromStdString(l);
        while (line.endsWith('\n')) line.chop(1);
        Memo1->appendPlainText(line);
    }
    open();
    emit shown();
    if (!s.message.empty()) platform::prompt().Message(s.message, "Bin Class");
}
