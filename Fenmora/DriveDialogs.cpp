/*
 * Turns a click on a port row into a drive command followed by a dialog. The two click handlers
 * pass their work to RunLocked, which runs it on the engineering commands' thread while the run
 * lock is held. The work ends by emitting a ready signal, and the handler connected to it in the
 * constructor opens the modal dialog. Each dialog is built by its accessor on first use and gets a
 * runCommand hook, so commands started inside it take the same lock.
 */
#include "Fenmora/DriveDialogs.h"

#include <vector>

#include "Fenmora/AccessFlashForm.h"
#include "Fenmora/DeviceInfoForm.h"
#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/FlashTools.h"
#include "Fenmora/Main.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/WindowThread.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

DriveDialogs::DriveDialogs(Main& window) : QObject(&window), w_(window) {
    connect(w_.portPanels, &PortPanels::deviceInfoWanted, this, &DriveDialogs::StyleBitBtnClick);
    // The signal is emitted on the commands' thread, and with this as the context the handler is
    // queued to the window thread. The command therefore ends and gives up the lock without
    // waiting for exec(), and closing is tested when the handler runs, not when the command ended.
    connect(this, &DriveDialogs::deviceInfoReady, this, [this](int port) {
        if (closing) return;
        if (showDeviceInfo) return showDeviceInfo(port);
        DeviceInfo().exec();
    });
    connect(w_.portPanels, &PortPanels::nandAccessWanted, this, &DriveDialogs::StyleCFTBtnClick);
    connect(this, &DriveDialogs::accessFlashReady, this, [this](int port, bool loaded) {
        if (closing) return;
        if (!loaded) {
            platform::prompt().Message(
                "The diagnostic program could not be loaded on port " + std::to_string(port + 1) + ".",
                "Read/Write/Erase Flash");
            return;
        }
        if (showAccessFlash) return showAccessFlash(port);
        AccessFlashForm& form = AccessFlash();
        form.bInstanceAccessFlash = static_cast<u8>(port);
        form.sortSettingsFile = AP_Param.sSortIni;
        form.FormShow();
        form.exec();
    });
}

AccessFlashForm& DriveDialogs::AccessFlash() {
    if (!accessFlash_) {
        accessFlash_ = new AccessFlashForm(&w_);
        // A refused command never runs its work, so the dialog's busy state is cleared here. The
        // refusal arrives on the commands' thread, hence the hop to the dialog's own thread.
        accessFlash_->runCommand = [this](std::function<void()> work) {
            RunLocked(std::move(work), [this] {
                QMetaObject::invokeMethod(accessFlash_, [this] { accessFlash_->Busy(false); });
            });
        };
        accessFlash_->confirmEraseAll = [](u8 port) {
            const FrameDrive d = DescribeDriveByIdentify(port);
            const std::string text = EngineeringFrame::ConfirmationText("Erase All Block", {d});
            return platform::prompt().Message(text, "Confirm Erase All Block", platform::PromptButtons::YesNo,
                                              platform::PromptIcon::Warning) == platform::PromptAnswer::Yes;
        };
    }
    return *accessFlash_;
}

DeviceInfoForm& DriveDialogs::DeviceInfo() {
    if (!deviceInfo_) {
        deviceInfo_ = new DeviceInfoForm(&w_);
        deviceInfo_->runCommand = [this](std::function<void()> work) { RunLocked(std::move(work)); };
    }
    return *deviceInfo_;
}

void DriveDialogs::RunLocked(std::function<void()> work, std::function<void()> refused) {
    w_.engineering().Run([this, work = std::move(work), refused = std::move(refused)] {
        EngineeringHost& host = w_.engineering().host();
        if (!host.TakeRunLock()) {
            platform::prompt().Message(kBusyMessage, "Fenmora");
            if (refused) refused();
            return;
        }
        // A return inside work leaves just that lambda, so the lock is still released after an
        // early exit such as the unknown-program case.
        work();
        host.ReleaseRunLock();
    });
}

void DriveDialogs::StyleCFTBtnClick(int port) {
    if (port < 0 || port >= kMaxPorts) return;
    RunLocked([this, port] {
        // The load jumps the drive: a drive that does not tell which program it runs is left alone.
        if (VP_DriveProgram(static_cast<u8>(port)) == DriveProgram::Unknown) {
            platform::prompt().Message(ModeUnknownReason(static_cast<u8>(port)), "Read/Write/Erase Flash");
            return;
        }
        OnWindowThread([this] { w_.flashTools->PrepareGdpImage(); });
        std::vector<u8> scratch(0x20000, 0);
        const bool loaded = VP_LoadGDP(static_cast<u8>(port), scratch.data(), nullptr, 0, GdpLoad::Full);
        if (!loaded) DebugLogPrint("LoadGDP Fail (Port %d)\n", port + 1);
        emit accessFlashReady(port, loaded);
    });
}

void DriveDialogs::StyleBitBtnClick(int port1) {
    // The rows count this port from 1: port1 = 1 becomes 0, and port1 = 0 becomes -1 and is
    // dropped.
    const int port = port1 - 1;
    if (port < 0 || port >= kMaxPorts) return;
    const bool qc = AP_INIState.ToolMode == kToolQc;
    const std::filesystem::path log = platform::ProgramFolder() / "log";
    RunLocked([this, port, qc, log] {
        const DeviceInfoView v = OpenDeviceInfo(static_cast<u8>(port), qc, log);
        // v is a local captured by reference, so this relies on OnWindowThread returning after the
        // lambda has run. The form is filled before the signal that opens it.
        OnWindowThread([this, port, &v] {
            DeviceInfoForm& form = DeviceInfo();
            form.port = port;
            form.ShowView(v);
        });
        emit deviceInfoReady(port);
    });
}
