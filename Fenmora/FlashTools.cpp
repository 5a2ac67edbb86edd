/*
 * Ties the main window's flash button, menu items and type list to the detection and sweep
 * commands, and lets those commands reach the window. A click goes through the engineering runner;
 * the running command then calls the hooks set here, and each hook crosses over with
 * OnWindowThread before it touches widgets or shared records. The detection hooks share
 * g_bFormReady and the detect button's enabled state: begin switches both off and end switches
 * them on again. The dialogs are made on first use and kept for later calls.
 */
#include "Fenmora/FlashTools.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <cstring>

#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/FlashChoiceView.h"
#include "Fenmora/FlashDetectInfoForm.h"
#include "Fenmora/FlashListViewer.h"
#include "Fenmora/Main.h"
#include "Fenmora/NandSweepResultForm.h"
#include "Fenmora/SettingsPages.h"
#include "Fenmora/WindowThread.h"
#include "KQLib/forms/DieRemap.h"
#include "KQLib/forms/TimingChoice.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/MainFormHooks.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

namespace {

// Reads a fixed-size record field that may fill its whole array without a terminator. strnlen
// stops at size, so a 4-byte field holding ABCD gives "ABCD", and one holding AB and a zero gives
// "AB".
std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

// Shared by the detection's prepareGdp hook and the sweep's prepareGdpImage hook, so both commands
// work from an image prepared by the same steps.
void FlashTools::PrepareGdpImage() {
    // The image carries the die tables, as a run's does: they are built from the settings first.
    SetDieReMapPara(AP_INIState, AP_FlashSet);
    ReadInitTMCIni(w_.settings.m_sInitTmcFile);
    ReadBestTMCIni(w_.settings.m_sBestTmcFile);
    CheckCmdOpBin();
    // Comes last, because the steps above must have brought the die tables, the timing settings
    // and the command file up to date.
    CheckGDPBin(true);
}

FlashTools::FlashTools(Main& window) : QObject(&window), w_(window) {
    EngineeringMenu& eng = w_.engineering();
    detect_ = std::make_unique<FlashAutoDetect>(eng.host(), platform::prompt());
    sweep_ = std::make_unique<NandSweepCommand>(eng.frame());
    // The hooks are written straight into the objects made above, so both commands must exist
    // first. They are in place before the click signals are connected below.
    HookDetect();
    HookSweep();

    connect(w_.commandBar.FlashAutoDetectButton, &QPushButton::clicked, this,
            &FlashTools::FlashAutoDetectButtonClick);

    // Tools > "Select TMC folder", "Nand Sweep".
    SelectTMCfolder = w_.ui.Tools->addAction("Select TMC folder");
    SelectTMCfolder->setObjectName("SelectTMCfolder");
    connect(SelectTMCfolder, &QAction::triggered, this, &FlashTools::SelectTMCfolderClick);
    NandSweep = w_.ui.Tools->addAction("Nand Sweep");
    NandSweep->setObjectName("NandSweep");
    connect(NandSweep, &QAction::triggered, this, &FlashTools::NandSweepClick);
    const auto& folders = w_.m_tmcFolders;
    // Button k belongs to folder k, and the loop stops at the shorter list: 5 buttons with 3
    // folders connects the first 3. The handler keeps the folder's name by value, so it does not
    // depend on k or on the list at click time.
    for (size_t k = 0; k < w_.tbl_PortCtrl.tmcButtons.size() && k < folders.size(); ++k)
        connect(w_.tbl_PortCtrl.tmcButtons[k], &QRadioButton::clicked, this,
                [name = folders[k]] { TMCFolderRadioButtonClick(name); });

    // The flash-type choice's context menu.
    PopupMenu1 = new QMenu(&w_);
    PopupMenu1->setObjectName("PopupMenu1");
    Goto = PopupMenu1->addAction("Go to");
    Goto->setObjectName("Goto");
    connect(Goto, &QAction::triggered, this, &FlashTools::GotoClick);
    if (auto* type = w_.findChild<QComboBox*>("FlashTypeComboBox")) {
        // With the custom policy Qt emits customContextMenuRequested instead of handling the menu
        // itself. The list is looked up by object name, and without it the menu is simply never
        // attached.
        type->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(type, &QComboBox::customContextMenuRequested, this,
                [this](const QPoint&) { PopupMenu1->popup(QCursor::pos()); });
    }

    // The interface and timing-type handlers, and the timing type's note.
    AttachTimingChoice(w_.settingsPages->form().model(), [this] { return w_.settings.m_sBestTmcFile; });
    if (auto* note = w_.findChild<QLineEdit*>("TMCNote_String")) note->setReadOnly(true);
}

FlashTools::~FlashTools() = default;

// Call on the window's thread, since the first call builds a dialog. The same form is returned
// afterwards and so keeps its state between detections. The window is passed as its parent, and
// nothing here deletes it.
FlashDetectInfoForm& FlashTools::FlashDetectInfo() {
    if (!flashDetectInfo_) flashDetectInfo_ = new FlashDetectInfoForm(&w_);
    return *flashDetectInfo_;
}

NandSweepResultForm& FlashTools::NandSweepResult() {
    if (!nandSweepResult_) nandSweepResult_ = new NandSweepResultForm(&w_);
    return *nandSweepResult_;
}

FlashListViewer& FlashTools::FlashListView() {
    if (!flashListView_) flashListView_ = new FlashListViewer(&w_);
    return *flashListView_;
}

void FlashTools::FlashAutoDetectButtonClick() {
    // Only the start of the command happens here. The window is updated later by the hooks from
    // HookDetect.
    w_.engineering().Run([this] { detect_->FlashAutoDetectButtonClick(); });
}

void FlashTools::NandSweepClick() {
    w_.engineering().Run([this] { sweep_->NandSweepClick(); });
}

void FlashTools::SelectTMCfolderClick() {
    // exec returns only when the chooser is closed. The chooseFiles hook depends on that, as it
    // loads the parameters directly after this call.
    if (w_.tbl_PortCtrl.tmcChooser) w_.tbl_PortCtrl.tmcChooser->exec();
}

void FlashTools::GotoClick() {
    const std::filesystem::path list = platform::JoinUnder(
        platform::ProgramFolder(), Text(AP_INIState.ExtFlashFile, sizeof AP_INIState.ExtFlashFile));
    FlashListViewer& view = FlashListView();
    // The result of Open is not needed: for an unreadable file the viewer tells the operator in
    // its own text, so it is shown either way.
    view.Open(list, Text(AP_FlashSet.sPartNumber, sizeof AP_FlashSet.sPartNumber));
    view.show();
    view.raise();
}

void FlashTools::ShowDieMap() {
    // The die boxes as the detection left the records: one box per LUN of each found chip enable.
    const u32 sets[4] = {AP_INIState.LunSetC0, AP_INIState.LunSetC1, AP_INIState.LunSetC2,
                         AP_INIState.LunSetC3};
    for (int c = 0; c < 4; ++c)
        for (int b = 0; b < 8; ++b)
            for (int l = 0; l < 4; ++l)
                if (QCheckBox* box = w_.m_LunCheckBox[c][b][l]) {
                    // Four bits per b, one for each l: b = 3, l = 2 tests bit 14, and b = 7, l = 3
                    // tests bit 31. The 32 boxes of one c therefore use up a 32-bit set exactly.
                    const bool on = (sets[c] >> (b * 4 + l)) & 1;
                    // A box whose bit is clear is both unchecked and locked, so the operator
                    // cannot choose a die that was not found.
                    box->setEnabled(on);
                    box->setChecked(on);
                }
    w_.UpdateStruct2UI();
}

void FlashTools::HookDetect() {
    AutoDetectHooks& h = detect_->hooks;
    h.begin = [this] {
        return OnWindowThread([this] {
            // If the window's values cannot be taken into the records, begin answers false before
            // the ready flag or the button is touched.
            if (!w_.UpdateUI2Struct()) return false;
            g_bFormReady = 0;
            w_.commandBar.FlashAutoDetectButton->setEnabled(false);
            return true;
        });
    };
    h.prepareGdp = [this] { OnWindowThread([this] { PrepareGdpImage(); }); };
    h.showDieMap = [this] { OnWindowThread([this] { ShowDieMap(); }); };
    h.choose = [this](const ChooserInput& in) {
        // in is captured by reference, which holds only because the caller waits here for the
        // answer.
        return OnWindowThread([this, &in] {
            // Tested on the window's thread just before a dialog would open, so a close that came
            // while the detection was working is still noticed. The command then gets a
            // default-made answer.
            if (closing) return ChooserAnswer{};
            return chooseOverride ? chooseOverride(in) : FlashDetectInfo().Choose(in);
        });
    };
    h.applyFlash = [this](int record) {
        // The detected type chosen in the vendor and type lists, then the choice chain.
        OnWindowThread([this, record] { w_.flashChoice->choice().ChooseRecord(record); });
    };
    h.chooseFiles = [this] {
        OnWindowThread([this] {
            // Either the operator picks the folder and the parameters are loaded as if by the
            // button, or the parameter file already named in the records is read without asking.
            if (AP_INIState.ForceSelectFile) {
                SelectTMCfolderClick();
                w_.settings.LoadPara_BtnClick();
            } else {
                ReadParaIni(AP_Param.sParaIni);
            }
        });
    };
    h.profileCode = [this] {
        return OnWindowThread([this] {
            // Starts zeroed, so a read that writes nothing gives an empty string. The conversion
            // below needs a terminator, which leaves room for nine characters.
            char code[10] = {};
            ReadBestTMCProfileIni(w_.settings.m_sBestTmcFile, code);
            return std::string(code);
        });
    };
    h.showTiming = [this] {
        OnWindowThread([this] {
            w_.UpdateStruct2UI();
            ReadBestTMCIni(w_.settings.m_sBestTmcFile);
        });
    };
    h.checkFiles = [this] {
        OnWindowThread([this] {
            CheckCmdOpBin();
            w_.UpdateStruct2UI();
            // The rewrite program reads its sorting settings again for the flash type chosen.
            if (CurrentProgramVariant() == ProgramVariant::Rewrite) ReadSORTIni(AP_Param.sSortIni);
            // Runs after the command file check and the sorting settings, so the file check sees
            // what they left in the records.
            w_.formHooks().BinFileChkClick();
        });
    };
    h.end = [this] {
        OnWindowThread([this] {
            // Undoes what begin switched off, then checks the image again for the settings that
            // the detection has left and redraws the panel.
            g_bFormReady = 1;
            w_.commandBar.FlashAutoDetectButton->setEnabled(true);
            CheckGDPBin(true);
            w_.UpdateDrawPanel();
        });
    };
}

void FlashTools::HookSweep() {
    SweepHooks& h = sweep_->hooks;
    h.loopText = [this] {
        // The text comes from the form model and not from the widget, and is copied on the
        // window's thread before the command uses it.
        return OnWindowThread([this] { return w_.settingsPages->form().model()["Sweep_Loop_LE"].text; });
    };
    h.prepareGdpImage = [this] { OnWindowThread([this] { PrepareGdpImage(); }); };
    // A result window not made yet has nothing to clear.
    h.resetResult = [this] {
        OnWindowThread([this] {
            if (nandSweepResult_) nandSweepResult_->ResetSweepResult();
        });
    };
    h.showResult = [this](u8 port, const SweepReport& rep) {
        OnWindowThread([this, port, &rep] {
            if (closing) return;
            // This return leaves the hook, so under a test the result form is not even built.
            if (showSweepOverride) return showSweepOverride(port, rep);
            NandSweepResultForm& result = NandSweepResult();
            result.SetResult(port, rep, AP_INIState.DQSIORange);
            // Holds the hook until the operator closes the window. rep is only a reference to the
            // command's report and must stay valid until then.
            result.exec();
        });
    };
}
