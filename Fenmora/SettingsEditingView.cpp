/*
 * Connects the settings editing handlers to the window in both directions. Clicks, edits, page
 * changes and the mode panel's double click go into editing_, and the handlers call back through
 * the SettingsEditingWindow overrides, which set widgets or pass the call on to Main. The window's
 * settings pages must be built before this view, because the constructor looks up their controls
 * by name. FormShown then brings the command line's test items and the lock state onto the
 * controls.
 */
#include "Fenmora/SettingsEditingView.h"

#include <QEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>

#include "Fenmora/FormBinder.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/forms/SerialFormatButtons.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"

namespace {

// The rewrite program has the first two pages swapped, so its device list is page 1 instead of 0;
// SettingsPages::PageWidget follows the same order.
bool IsRewriteProgram() {
    return CurrentProgramVariant() == ProgramVariant::Rewrite;
}

}  // namespace

SettingsEditingView::SettingsEditingView(Main& window) : QObject(&window), w_(window) {
    editing_ = std::make_unique<SettingsEditing>(w_.settingsPages->form(), *this);
    // The lock button sits beside "Seq." on the device list page; it is down while locked.
    QWidget* listPage = w_.ui.pages[IsRewriteProgram() ? 1 : 0];
    LockSpeedButton = new QToolButton(listPage);
    LockSpeedButton->setObjectName("LockSpeedButton");
    LockSpeedButton->setText("Lock");
    LockSpeedButton->setToolTip("Lock/Unlock tool settings");
    LockSpeedButton->setCheckable(true);
    LockSpeedButton->setGeometry(62, 8, 48, 22);
    // Bound to clicked, not toggled: SetLockButtonDown calls setChecked, which does not emit
    // clicked, so showing the state never starts the handler again.
    connect(LockSpeedButton, &QToolButton::clicked, this, [this] { editing_->lock.LockButtonClick(true); });

    // A name that is not found, or belongs to another kind of widget, gives null in the cast and
    // is simply not connected.
    for (const char* loop : {"TLCLoop_LabE", "SLCLoop_LabE"})
        if (auto* e = qobject_cast<QLineEdit*>(w_.settingsPages->binder().widget(loop)))
            connect(e, &QLineEdit::editingFinished, this, [this] { editing_->options.LoopEditExit(); });
    if (auto* load = qobject_cast<QPushButton*>(w_.settingsPages->binder().widget("LoadMPDpdButton")))
        connect(load, &QPushButton::clicked, this, [this] { editing_->options.LoadMPDpdButtonClick(); });
    // "Check Format" of the serial-number and WWN groups: the settings as the pages show them.
    if (auto* b = qobject_cast<QPushButton*>(w_.settingsPages->binder().widget("Check_SN_Format_Btn")))
        connect(b, &QPushButton::clicked, this, [this] {
            // The check reads AP_INIState, so the pages are copied into the records first. When
            // that copy is refused, the check is skipped, as it would judge old values.
            if (UpdateUI2Struct()) SerialFormatOk();
        });
    if (auto* b = qobject_cast<QPushButton*>(w_.settingsPages->binder().widget("Check_WWN_Format_Btn")))
        connect(b, &QPushButton::clicked, this, [this] {
            if (UpdateUI2Struct()) WwnFormatOk();
        });
    modePanel_ = w_.settingsPages->binder().widget("ProdModalPanel");
    // The double click is caught by an event filter, see eventFilter; without this call it would
    // not reach the lock handler.
    if (modePanel_) modePanel_->installEventFilter(this);
    connect(w_.ui.SettingPageControl, &QTabWidget::currentChanged, this,
            [this](int index) { editing_->toolMode.SettingPageControlChange(index); });
}

// The mode panel goes before this view when the window closes; a filter that goes is removed
// from its object by Qt itself.
SettingsEditingView::~SettingsEditingView() = default;

void SettingsEditingView::FormShown(const CmdLineKeywords& cmd) {
    FormModel& m = w_.settingsPages->form().model();
    // The first show alone may apply the items. The flag is set even when the settings are locked,
    // so unlocking and showing the window again does not apply them late.
    if (!cmdLineApplied_ && (cmd.clearInitFunc || !cmd.initFunc.empty())) {
        cmdLineApplied_ = true;
        // Zero means locked here, and any other value unlocked.
        if (g_bSettingLock == 0) {
            DebugLogPrint("Command line: the settings are locked; its test items are not applied\n");
        } else {
            FormModel::Refresh quiet(m);
            // Clearing comes before ticking, so the two options combine: with clearInitFunc and
            // initFunc {2, 5}, just items 2 and 5 end up ticked.
            const int n = static_cast<int>(m["FunCheckListBox"].items.size());
            if (cmd.clearInitFunc)
                for (int i = 0; i < n; ++i) m.SetItemChecked("FunCheckListBox", i, false);
            for (int j : cmd.initFunc) m.SetItemChecked("FunCheckListBox", j, true);
        }
    }
    cmdLineApplied_ = true;
    // Runs after the ticks are set, so that it works on the final list, and also when the command
    // line named no items.
    editing_->toolMode.FunCheckListBoxClickCheck();
    editing_->lock.LockButtonClick(false);
}

bool SettingsEditingView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == modePanel_ && event->type() == QEvent::MouseButtonDblClick) {
        editing_->lock.ProdModalPanelDblClick();
        // True ends the event here; other events of the panel take their normal way.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool SettingsEditingView::Running() const {
    return w_.m_bRunning != 0;
}

// The plain fields are applied on each call. The optional ones, tested with if below, leave their
// controls as they are when unset, so a caller can change part of the window without knowing the
// rest.
void SettingsEditingView::ApplyWindowAccess(const WindowAccess& a) {
    auto& ui = w_.ui;
    auto& bar = w_.commandBar;
    for (QAction* action : w_.menuBar()->actions()) action->setEnabled(a.menuEnabled);
    for (int i = 0; i < kSettingPages; ++i) {
        ui.pages[i]->setEnabled(a.pageEnabled[i]);
        ui.SettingPageControl->setTabVisible(i, a.tabVisible[i]);
    }
    // The tab widget is null until a test page has been built. The loop stops at the shorter of
    // the tabs present and the access array, so neither is overrun.
    if (QTabWidget* tests = w_.settingsPages->TestPageControl)
        for (int i = 0; i < tests->count() && i < kLockTestPages; ++i)
            tests->widget(i)->setEnabled(a.testPageEnabled[i]);
    SetLockButtonDown(a.lockButtonDown);
    // The sort-result read and the flash auto-detect also need a connected drive.
    const bool connected = g_nKQChipConnectedNum > 0;
    bar.StopSpeedButton->setEnabled(a.stopEnabled);
    // Access alone is not enough: with sortResultEnabled true and no drive connected, the button
    // stays disabled.
    bar.Get_EasySR_Btn->setEnabled(a.sortResultEnabled && connected);
    bar.FlashAutoDetectButton->setEnabled(a.autoDetectEnabled && connected);
    if (a.portButtonsEnabled) w_.SetPortButtonsEnabled(*a.portButtonsEnabled);
    if (a.testMenuVisible) ui.RDTest->setVisible(*a.testMenuVisible);
    if (a.rowsEnabled) ui.StyleScrollBox->setEnabled(*a.rowsEnabled);
    if (a.deviceSequenceEnabled)
        w_.portPanels->seq.DevicePortNumGroupBox->setEnabled(*a.deviceSequenceEnabled);
    if (a.seqButtonEnabled) w_.portPanels->seq.SeqSpeedButton->setEnabled(*a.seqButtonEnabled);
    if (a.resetRefreshEnabled) {
        bar.ResetYieldButton->setEnabled(*a.resetRefreshEnabled);
        bar.RefreshButton->setEnabled(*a.resetRefreshEnabled);
    }
}

void SettingsEditingView::SetLockButtonDown(bool down) {
    LockSpeedButton->setChecked(down);
    LockSpeedButton->setText(down ? "Locked" : "Lock");
}

void SettingsEditingView::UpdateDrawPanel() {
    w_.UpdateDrawPanel();
}

bool SettingsEditingView::UpdateUI2Struct() {
    return w_.UpdateUI2Struct();
}

void SettingsEditingView::UpdateStruct2UI() {
    w_.UpdateStruct2UI();
}

void SettingsEditingView::BinFileChkClick() {
    w_.formHooks().BinFileChkClick();
}

// Visibility is set before the active page, because hiding the current tab makes Qt choose another
// one; the last call then decides which page is shown.
void SettingsEditingView::ApplyTestPages(const TestPageState& p) {
    QTabWidget* tests = w_.settingsPages->TestPageControl;
    if (!tests) return;
    for (int i = 0; i < tests->count() && i < kLockTestPages; ++i) tests->setTabVisible(i, p.tabVisible[i]);
    if (tests->count() > 2) tests->setTabText(2, QString::fromStdString(p.page2Caption));
    if (p.active < tests->count()) tests->setCurrentIndex(p.active);
}

void SettingsEditingView::ShowSerialSettings() {
    // Page 2 holds the test pages. Coming from another page, this emits currentChanged, so
    // SettingPageControlChange runs inside this call.
    w_.ui.SettingPageControl->setCurrentWidget(w_.ui.pages[2]);
    if (QTabWidget* tests = w_.settingsPages->TestPageControl; tests && tests->count() > 2)
        tests->setCurrentIndex(2);
}

bool SettingsEditingView::SerialFormatOk() {
    const bool ok = CheckSnFormatButton(AP_INIState, w_.settingsPages->form().model(), IsRewriteProgram());
    // WwnFormatOk writes the same flag, so it holds the outcome of whichever check ran last.
    g_bSNFormatErr = ok ? 0 : 1;
    return ok;
}

bool SettingsEditingView::WwnFormatOk() {
    // Until the form is ready this reports success without checking and leaves g_bSNFormatErr
    // alone.
    if (!g_bFormReady) return true;
    const bool ok = CheckWwnFormatButton(AP_INIState);
    g_bSNFormatErr = ok ? 0 : 1;
    return ok;
}

// With blocks false the panels and the mask are only hidden. With blocks true each panel is also
// put back to its blank state, and the redraw follows once all of them are reset.
void SettingsEditingView::ApplyPanelStyle(bool blocks) {
    auto& ctl = w_.tbl_PortCtrl;
    for (int i = 0; i < kBlockPanels; ++i) {
        BlockRow& b = ctl.block[i];
        b.BlockPanel->setVisible(blocks);
        if (!blocks) continue;
        b.BlockPanel->setEnabled(false);
        b.BlockPanel->setColor(QColor(0xF0, 0xF0, 0xF0));
        b.BlockPanel->setProperty("tag", i);
        // The tag counts from 0 and the caption from 1: the panel with tag 0 reads "P(1)-Warning".
        b.BlockPanel->setCaption(QString("P(%1)-Warning").arg(i + 1));
        const char* labels[] = {"Tool Error code", "SSD Info1", "SSD Info2", "SSD Info3"};
        for (int k = 0; k < 4; ++k) b.BlockLabel[k]->setText(labels[k]);
        b.BlockSN->setText(" ");
        b.BlockWWN->clear();
        b.BlockPanelIndex->setColor(QColor(0xF0, 0xF0, 0xF0));
    }
    ctl.BlockPanelMask->setVisible(blocks);
    if (blocks) w_.UpdateDrawPanel();
}

void SettingsEditingView::ReadDramProfile() {
    ReadDramProfileIni(AP_Param.sDramProfileIni);
}

void SettingsEditingView::RestoreDefaultRatio() {
    w_.formHooks().RestoreDefaultRatioButtonClick();
}

std::optional<std::string> SettingsEditingView::ChooseDpdFile(const std::string& initialDir) {
    const QString path =
        QFileDialog::getOpenFileName(&w_, QString(), QString::fromStdString(initialDir), "RAW file(*.raw)");
    // A cancelled dialog returns an empty path; it becomes nullopt, so the handler never gets an
    // empty file name.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}
