/*
 * Runs the recovery window's drive work on a separate thread and shows what it returns. A REC
 * click loads the diagnostic program, then FormShow reads the drive into shown_, which both
 * buttons later hand to their own work. Each job goes through RunOff, one at a time, with a
 * joinable work_ as the busy mark. Results come back to the window's thread, the only place where
 * the code touches members and widgets.
 */
#include "Fenmora/RecoveryForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <span>
#include <vector>

#include "Fenmora/BinClassForm.h"
#include "Fenmora/ErrorMessageForm.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/settings/MainSettings.h"
#include "platform/Clock.h"
#include "platform/Prompt.h"

namespace {
constexpr u32 kAfterGdpMs = 2000;
}

RecoveryForm::RecoveryForm(QWidget* parent) : QDialog(parent) {
    QVBoxLayout* layout = SetUpRecoveryWindow(this, &Memo1);
    auto* row = new QHBoxLayout;
    BackUP_CB = new QPushButton("BackUp CB", this);
    BackUP_CB->setObjectName("BackUP_CB");
    ChangeFW_CB = new QCheckBox("  Keep FW DPD", this);
    ChangeFW_CB->setObjectName("ChangeFW_CB");
    ChangeFW_CB->setChecked(true);
    ChangeBin_CB = new QPushButton("CB Change FW Bin", this);
    ChangeBin_CB->setObjectName("ChangeBin_CB");
    row->addWidget(BackUP_CB);
    row->addWidget(ChangeFW_CB);
    row->addStretch(1);
    row->addWidget(ChangeBin_CB);
    layout->addLayout(row);
    connect(BackUP_CB, &QPushButton::clicked, this, &RecoveryForm::BackUP_CBClick);
    connect(ChangeBin_CB, &QPushButton::clicked, this, &RecoveryForm::ChangeBin_CBClick);
    SetButtons();
}

RecoveryForm::~RecoveryForm() {
    // The worker posts to this object, so it must end while the object is still whole; closing
    // during a long job blocks here until the job returns.
    if (work_.joinable()) work_.join();
}

template <typename Work, typename Then>
void RecoveryForm::RunOff(Work work, Then then) {
    // A request made during a job is dropped, not queued.
    if (work_.joinable()) return;
    BackUP_CB->setEnabled(false);
    ChangeBin_CB->setEnabled(false);
    work_ = std::jthread([this, work, then](std::stop_token) {
        auto result = work();
        QMetaObject::invokeMethod(
            this,
            [this, then, result] {
                // Joining first clears the busy mark, so then() may start the next job itself, as
                // the REC click does through FormShow. In that case SetButtons finds work_
                // joinable again and leaves the buttons disabled, and workEnded arrives while
                // Busy() is still true.
                work_.join();
                then(result);
                SetButtons();
                emit workEnded();
            },
            Qt::QueuedConnection);
    });
}

void RecoveryForm::SetButtons() {
    // The buttons act only on the place this showing found.
    const bool usable = shown_.found && !work_.joinable();
    BackUP_CB->setEnabled(usable);
    ChangeBin_CB->setEnabled(usable);
}

void RecoveryForm::ShowLines(const std::vector<std::string>& lines, const std::string& message) {
    for (const std::string& l : lines) Memo1->appendPlainText(QString::fromStdString(l).trimmed());
    if (!message.empty()) platform::prompt().Message(message, "Recovery");
}

void RecoveryForm::StyleRECBtnClick(int port) {
    if (port < 0 || port >= kMaxPorts || work_.joinable()) return;
    // An unset takeSettings counts as consent; a false return stops before anything is loaded.
    if (takeSettings && !takeSettings()) return;
    CheckGDPBin(g_bFormReady != 0);
    const u8 p = static_cast<u8>(port);
    RunOff(
        [p] {
            std::vector<u8> buffer(128 * 1024, 0);
            const bool loaded = VP_LoadGDP(p, buffer.data(), nullptr, 0, GdpLoad::Full);
            if (!loaded)
                DebugLogPrint("LoadGDP Fail 2\n");
            else
                platform::clock().SleepMs(kAfterGdpMs);
            return loaded;
        },
        [this, p](bool loaded) {
            // After a failed load port_ and g_nSelectPort keep their former values and the window
            // stays closed.
            if (!loaded) return;
            g_nSelectPort = p;
            port_ = p;
            FormShow();
            // open() returns at once, so the window appears with an empty memo while FormShow's
            // read is still going on.
            open();
        });
}

void RecoveryForm::FormShow() {
    setWindowTitle(QString("Recovery (Port: %1)").arg(port_ + 1));
    Memo1->clear();
    shown_ = {};
    const u8 p = port_;
    RunOff([p] { return RecoveryFormShow(p); },
           [this](const RecoveryShow& s) {
               // Must be stored here, since RunOff calls SetButtons right after and that reads
               // shown_.found.
               shown_ = s;
               ShowLines(s.memo, s.message);
           });
}

void RecoveryForm::BackUP_CBClick() {
    const u8 p = port_;
    const RecoveryShow shown = shown_;
    RunOff([p, shown] { return RecoveryBackUp(p, shown); },
           [this](const RecoveryAction& a) { ShowLines(a.memo, a.message); });
}

void RecoveryForm::ChangeBin_CBClick() {
    const u8 p = port_;
    const RecoveryShow shown = shown_;
    // Read before the job starts, because widgets may be used only on the window's thread.
    const bool keep = ChangeFW_CB->isChecked();
    RunOff([p, shown, keep] { return RecoveryChangeBin(p, shown, keep); },
           [this](const RecoveryAction& a) { ShowLines(a.memo, a.message); });
}
