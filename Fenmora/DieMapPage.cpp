/*
 * Connects the die, LUN and CE column controls to the headless DieMapForm, which holds the state
 * and its rules. A click on a die or a CE button first saves the LUN marks with CopyToRecords,
 * lets form_ change the settings record, and then redraws the boxes with Push. FormShow has to run
 * first, since CopyToRecords does nothing until it has. Changes only set g_bDieRemapDirty; Save
 * builds the remap tables from them and refreshes the figures that follow.
 */
#include "Fenmora/DieMapPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "Fenmora/Main.h"
#include "Fenmora/MainState.h"
#include "KQLib/forms/DieRemap.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/MainSettings.h"

namespace {

// Inside the die map, top to bottom: the four channel groups of die boxes side by side, the LUN
// rows under them (one column per channel, one row per CE; their place is the panel templates'),
// then per CE a label and its two buttons, then Save.
constexpr int kChannelTop = 20, kChannelStep = 123, kChannelWidth = 118, kChannelHeight = 110;
// A CE column is 60 wide: a 26 pixel label and two 16 pixel buttons take 58 and leave a gap of 2.
constexpr int kCeStripTop = 320, kCeStep = 60, kSaveTop = 348;

}  // namespace

DieMapPage::DieMapPage(Main& window) : QObject(&window), w_(window) {
    QGroupBox* box = w_.ui.Unbalance_GB;
    // Gives 8 + 4 * 123 = 500 by 348 + 34 = 382 pixels, room for four channel groups and for the
    // Save button, which ends at 374.
    box->setMinimumSize(8 + 4 * kChannelStep, kSaveTop + 34);
    for (int ch = 0; ch < 4; ++ch) {
        w_.m_DieRemapGroupBox[ch]->setGeometry(8 + ch * kChannelStep, kChannelTop, kChannelWidth,
                                               kChannelHeight);
    }
    for (int ce = 0; ce < 8; ++ce) {
        const int x = 16 + ce * kCeStep;
        auto* label = new QLabel(QString("CE%1").arg(ce), box);
        label->setGeometry(x, kCeStripTop, 26, 22);
        AllCE_C[ce] = new QPushButton("V", box);
        AllCE_C[ce]->setObjectName(QString("AllCE%1_C").arg(ce));
        AllCE_C[ce]->setGeometry(x + 26, kCeStripTop, 16, 22);
        AllCE_C[ce]->setProperty("tag", ce);
        AllCE_C[ce]->setToolTip(QString("Select the dies of CE%1").arg(ce));
        AllCE_UC[ce] = new QPushButton("X", box);
        AllCE_UC[ce]->setObjectName(QString("AllCE%1_UC").arg(ce));
        AllCE_UC[ce]->setGeometry(x + 42, kCeStripTop, 16, 22);
        AllCE_UC[ce]->setProperty("tag", ce);
        AllCE_UC[ce]->setToolTip(QString("Leave out the dies of CE%1").arg(ce));
        connect(AllCE_C[ce], &QPushButton::clicked, this, [this, ce] { AllCEClick(ce, true); });
        connect(AllCE_UC[ce], &QPushButton::clicked, this, [this, ce] { AllCEClick(ce, false); });
    }
    DieRemap_Save_Btn = new QPushButton("Save", box);
    DieRemap_Save_Btn->setObjectName("DieRemap_Save_Btn");
    DieRemap_Save_Btn->setGeometry(16, kSaveTop, 80, 26);
    connect(DieRemap_Save_Btn, &QPushButton::clicked, this, &DieMapPage::DieRemap_Save_BtnClick);
    for (int ch = 0; ch < 4; ++ch) {
        for (int ce = 0; ce < 8; ++ce)
            connect(w_.m_DieRemapCheckBox[ch][ce], &QCheckBox::toggled, this,
                    [this, ch, ce](bool on) { DieBoxChanged(ch, ce, on); });
    }
}

void DieMapPage::Push() {
    for (int ch = 0; ch < 4; ++ch) {
        w_.m_DieRemapGroupBox[ch]->setEnabled(form_.channelEnabled[ch]);
        for (int ce = 0; ce < 8; ++ce) {
            QCheckBox* die = w_.m_DieRemapCheckBox[ch][ce];
            // setChecked would emit toggled and lead through DieBoxChanged back into Push while
            // the boxes are half updated; with the blocker only the operator's clicks reach the
            // handler.
            const QSignalBlocker block(die);
            die->setChecked(form_.dieChecked[ch][ce]);
            die->setEnabled(form_.dieEnabled[ch][ce]);
            for (int lun = 0; lun < 4; ++lun) {
                QCheckBox* box = w_.m_LunCheckBox[ch][ce][lun];
                const QSignalBlocker blockLun(box);
                box->setChecked(form_.lunChecked[ch][ce][lun]);
            }
        }
    }
}

void DieMapPage::FormShow() {
    // The tables first: they give the channel enables the channel groups follow.
    std::string refusal;
    // A refusal is only logged here, and the boxes are filled all the same; Save shows it in an
    // error box instead.
    if (!SetDieReMapPara(AP_INIState, AP_FlashSet, &refusal)) DebugLogPrint("%s\n", refusal.c_str());
    form_.ShowDieMapUI(AP_INIState);
    form_.ShowLunMapUI(AP_INIState);
    // Marks the state just loaded as the saved one, before the operator can change it.
    form_.MarkSaved(AP_INIState);
    Push();
    shown_ = true;
}

void DieMapPage::CopyToRecords() {
    // Boxes that have not shown the records yet would copy nothing but empty LUN masks.
    if (!shown_) return;
    // The LUN boxes have no handler of their own: their check marks are read here.
    for (int ch = 0; ch < 4; ++ch)
        for (int ce = 0; ce < 8; ++ce)
            for (int lun = 0; lun < 4; ++lun)
                form_.lunChecked[ch][ce][lun] = w_.m_LunCheckBox[ch][ce][lun]->isChecked();
    form_.CopyLunBoxes(AP_INIState);
}

void DieMapPage::DieBoxChanged(int ch, int ce, bool checked) {
    if (!g_bFormReady) return;
    // Must come before the redraw: LUN marks set since the last copy exist only in the check
    // boxes, and Push would overwrite them with the older values in form_.
    CopyToRecords();
    form_.DieChanged(AP_INIState, ch, ce, checked, AP_FlashSet.ucLunNum);
    g_bDieRemapDirty = form_.dirty ? 1 : 0;
    Push();
}

// Takes the same steps as a single die, but changes the whole CE column in form_ and redraws once
// at the end.
void DieMapPage::AllCEClick(int ce, bool select) {
    if (!g_bFormReady) return;
    CopyToRecords();
    form_.SelectCE(AP_INIState, ce, select, AP_FlashSet.ucLunNum);
    g_bDieRemapDirty = form_.dirty ? 1 : 0;
    Push();
}

void DieMapPage::DieRemap_Save_BtnClick() {
    if (!g_bFormReady) return;
    // When this fails nothing has been rebuilt yet, and the dirty flag keeps its value.
    if (!w_.UpdateUI2Struct()) return;
    std::string refusal, summary;
    if (!SetDieReMapPara(AP_INIState, AP_FlashSet, &refusal, &summary)) {
        ShowErrorBox(refusal);  // the map stays unsaved
        return;
    }
    // Cleared only after the tables were accepted, so a refused map still counts as changed.
    g_bDieRemapDirty = 0;
    form_.MarkSaved(AP_INIState);
    // No message box during a run, where it would wait for an operator.
    if (!w_.m_bRunning) ShowMessage(summary);
    // The steps from here on use the new tables, so they must stay behind the successful
    // SetDieReMapPara; the controls are refreshed last, when the records have their final values.
    w_.formHooks().RestoreDefaultRatioButtonClick();
    w_.settings.ReadFlashTimingFiles();
    DebugLogPrint("4 ucChannel %d  ucBankNum %d\n", AP_FlashSet.ucChannel, AP_FlashSet.ucBankNum);
    w_.formHooks().BinFileChkClick();
    w_.UpdateStruct2UI();
}
