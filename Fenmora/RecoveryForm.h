// The rewrite program's recovery window (class TRDT_INISettingForm there), opened by a port row's
// "REC" button once the diagnostic program is loaded: where the drive's system code page lies,
// and the backup or rewrite of that one drive's code block. The drive work runs on a thread of
// its own; the window shows its lines and messages when it ends, and keeps its buttons disabled
// while it runs.
#pragma once

#include <QDialog>
#include <functional>
#include <thread>

#include "KQLib/forms/RecoveryModel.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

class RecoveryForm : public QDialog {
    Q_OBJECT
public:
    explicit RecoveryForm(QWidget* parent);
    ~RecoveryForm() override;

    // "REC" on port (0-based): loads the diagnostic program, then shows the window for the port.
    void StyleRECBtnClick(int port);
    bool Busy() const { return work_.joinable(); }
    // Takes the settings from the main window's controls into the records, as Execute does
    // before the diagnostic program is composed; false when a control's value was refused (the
    // window named it), and nothing is loaded.
    std::function<bool()> takeSettings;

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* BackUP_CB = nullptr;
    QCheckBox* ChangeFW_CB = nullptr;
    QPushButton* ChangeBin_CB = nullptr;

signals:
    void workEnded();

private:
    void FormShow();
    void BackUP_CBClick();
    void ChangeBin_CBClick();
    // Runs work off the window's thread; then(result) follows on the window's thread.
    template <typename Work, typename Then>
    void RunOff(Work work, Then then);
    void ShowLines(const std::vector<std::string>& lines, const std::string& message);
    void SetButtons();

    u8 port_ = 0;
    RecoveryShow shown_;
    std::jthread work_;
};
