// The bin-class viewer ("Bin" on a port row, when [RDT] RDT_Bin and [RDSetting] EnBinClassUI are
// both on): the worst bin class of each chip enable of the port's drive, from the results its
// sorting firmware left. The drive is read on a thread of its own; the window opens (modal) with
// the lines when the read ends.
#pragma once

#include <QDialog>
#include <thread>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/BinClassView.h"

class QPlainTextEdit;
class QVBoxLayout;

// The window both the bin-class viewer and the rewrite program's recovery window are made from
// ("Recovery", 426 x 210, Tahoma): its layout, with the read-only memo Memo1 made and placed.
QVBoxLayout* SetUpRecoveryWindow(QDialog* window, QPlainTextEdit** memo);

class BinClassForm : public QDialog {
    Q_OBJECT
public:
    explicit BinClassForm(QWidget* parent);
    ~BinClassForm() override;

    // Reads the port's (0-based) drive, then shows the window for it.
    void ShowPort(int port);
    bool Busy() const { return work_.joinable(); }

    QPlainTextEdit* Memo1 = nullptr;

signals:
    void shown();

private:
    void Show(const results::BinClassShow& s);

    int port_ = 0;
    std::jthread work_;
};
