// The flash tools of the main window: "Flash Auto Detect" with its chooser, the flash list's "Go
// to" on the flash-type choice, the flash interface and timing-type handlers, "Select TMC folder"
// and Tools > "Nand Sweep" with its result window. The drive work runs on the engineering
// commands' thread (one command at a time); the dialogs show on the window's thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "KQLib/forms/FlashAutoDetect.h"
#include "KQLib/forms/NandSweep.h"

class Main;
class FlashDetectInfoForm;
class FlashListViewer;
class NandSweepResultForm;
class QAction;
class QMenu;

class FlashTools : public QObject {
    Q_OBJECT
public:
    explicit FlashTools(Main& window);
    ~FlashTools() override;

    FlashAutoDetect& autoDetect() { return *detect_; }
    NandSweepCommand& sweep() { return *sweep_; }

    // "Flash Auto Detect" (FlashAutoDetectButton), on the engineering commands' thread.
    void FlashAutoDetectButtonClick();
    // Tools > "Nand Sweep".
    void NandSweepClick();
    // The flash-type choice's context menu item "Go to": the flash list at the current part number.
    void GotoClick();
    // Tools > "Select TMC folder": the chooser, modal.
    void SelectTMCfolderClick();
    // The timing files read and the GDP image composed for the settings as they stand (window's
    // thread).
    void PrepareGdpImage();

    // The chooser of a detection, the sweep's result and the flash list's viewer: each made when
    // first wanted, as none shows before a command or a menu item asks for it.
    FlashDetectInfoForm& FlashDetectInfo();
    NandSweepResultForm& NandSweepResult();
    FlashListViewer& FlashListView();
    QMenu* PopupMenu1 = nullptr;
    QAction* Goto = nullptr;
    QAction* SelectTMCfolder = nullptr;
    QAction* NandSweep = nullptr;
    // Tests: stands in for the modal chooser and the modal result window.
    std::function<ChooserAnswer(const ChooserInput&)> chooseOverride;
    std::function<void(u8, const SweepReport&)> showSweepOverride;
    // The window is going: a command that ends now shows no dialog.
    bool closing = false;

private:
    void HookDetect();
    void HookSweep();
    void ShowDieMap();

    Main& w_;
    FlashDetectInfoForm* flashDetectInfo_ = nullptr;
    NandSweepResultForm* nandSweepResult_ = nullptr;
    FlashListViewer* flashListView_ = nullptr;
    std::unique_ptr<FlashAutoDetect> detect_;
    std::unique_ptr<NandSweepCommand> sweep_;
};
