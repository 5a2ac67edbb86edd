// The small modal window with one read-only text area that shows either the warning list of the
// checks made before a run (mode 1) or the failure report of one port (mode 2): the port's error
// code and the reply its failing step kept, decoded into lines by the library.
#pragma once

#include <QDialog>

#include "KQLib/records/KQTypes.h"

class QPlainTextEdit;

// The port of the report, counted from 1; set by the port's "?" button before the window shows.
extern i32 g_nSelectPort;

class ErrorMessageForm : public QDialog {
    Q_OBJECT
public:
    explicit ErrorMessageForm(QWidget* parent = nullptr);

    QPlainTextEdit* ErrorMessageMemo = nullptr;

    // Fills the window by g_nErrMsgMode: 1 the warning list the opener put in the memo, 2 the report
    // of port g_nSelectPort; any other value leaves caption and memo as they are.
    void FormShow();
    // Empties the memo, so that every showing starts empty.
    void FormClose();

protected:
    void showEvent(QShowEvent* e) override;
    void done(int result) override;
};
