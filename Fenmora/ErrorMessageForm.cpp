/*
 * Shows a read-only text whose source depends on g_nErrMsgMode when the window appears. For
 * warnings the opener has filled the memo beforehand; for a port report the text is decoded here
 * from a snapshot of the port's record. Both kinds are cleared on closing, so the memo never has
 * to be emptied on opening.
 */
#include "Fenmora/ErrorMessageForm.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>

#include "Fenmora/MainState.h"
#include "KQLib/run/FailureReport.h"
#include "KQLib/run/PortRunState.h"

i32 g_nSelectPort = 0;

ErrorMessageForm::ErrorMessageForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ErrorMessageForm");
    setWindowTitle("Error Message");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(474, 571);
    QFont formFont("Tahoma");
    formFont.setPixelSize(11);
    setFont(formFont);

    ErrorMessageMemo = new QPlainTextEdit(this);
    ErrorMessageMemo->setObjectName("ErrorMessageMemo");
    ErrorMessageMemo->setGeometry(8, 8, 458, 473);
    ErrorMessageMemo->setReadOnly(true);
    ErrorMessageMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont memoFont("Arial");
    memoFont.setPixelSize(13);
    ErrorMessageMemo->setFont(memoFont);

    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect r = s->geometry();
        move((r.width() - width()) / 2, (r.height() - height()) / 2);
    }
}

void ErrorMessageForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void ErrorMessageForm::done(int result) {
    // Accepting, rejecting and the close box all pass through done, which makes it the one place
    // to clear the memo. Clearing in FormShow instead would wipe the warnings put there before the
    // window is shown.
    FormClose();
    QDialog::done(result);
}

void ErrorMessageForm::FormShow() {
    if (g_nErrMsgMode == 1) {
        setWindowTitle("Warning Message");
        return;
    }
    if (g_nErrMsgMode != 2) return;
    setWindowTitle("Error Message");
    // The selection counts from 1 and the records from 0: port 1 reads record 0, and an unset
    // selection of 0 gives -1 and shows no report.
    const int port = g_nSelectPort - 1;
    if (port < 0 || port >= kMaxPorts) return;
    // The port's work has ended (the "?" button belongs to a finished panel); a copy is read all the same.
    const _PortDevInfo record = PortRecordSnapshot(static_cast<u8>(port));
    for (const std::string& entry :
         DecodeFailureReport(FailureReportInputOf(static_cast<u8>(port), record))) {
        // An entry is added as the memo adds a text: its line breaks split it, and a final one
        // ends its last line.
        QString text = QString::fromLatin1(entry.data(), static_cast<qsizetype>(entry.size()));
        text.replace("\r\n", "\n");
        // appendPlainText starts a new paragraph itself, so "a\nb\n" must lose its final break to
        // give two lines and no blank third.
        if (text.endsWith('\n')) text.chop(1);
        ErrorMessageMemo->appendPlainText(text);
    }
}

void ErrorMessageForm::FormClose() {
    ErrorMessageMemo->clear();
}
