// The main window's side of the settings editing handlers (KQLib/forms/SettingsEditing.h): the
// lock button, the mode panel's double click, the settings page change, and what the handlers
// ask of the window (menus, pages, tabs, per-port buttons, test pages, block panels).
#pragma once

#include <QObject>
#include <memory>

#include "KQLib/forms/SettingsEditing.h"
#include "KQLib/run/CommandLine.h"

class Main;
class QToolButton;

class SettingsEditingView : public QObject, public SettingsEditingWindow {
    Q_OBJECT
public:
    explicit SettingsEditingView(Main& window);
    ~SettingsEditingView() override;

    SettingsEditing& editing() { return *editing_; }
    // The window's show: the command line's test items (first show only, and only while the
    // settings are unlocked), the list into the enable bytes, the lock state onto the controls.
    void FormShown(const CmdLineKeywords& cmdLine);
    QToolButton* LockSpeedButton = nullptr;

    // SettingsEditingWindow
    bool Running() const override;
    void ApplyWindowAccess(const WindowAccess& access) override;
    void SetLockButtonDown(bool down) override;
    void UpdateDrawPanel() override;
    bool UpdateUI2Struct() override;
    void UpdateStruct2UI() override;
    void BinFileChkClick() override;
    void ApplyTestPages(const TestPageState& pages) override;
    void ShowSerialSettings() override;
    bool SerialFormatOk() override;
    bool WwnFormatOk() override;
    void ApplyPanelStyle(bool blocks) override;
    void RestoreDefaultRatio() override;
    void ReadDramProfile() override;
    std::optional<std::string> ChooseDpdFile(const std::string& initialDir) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Main& w_;
    std::unique_ptr<SettingsEditing> editing_;
    QObject* modePanel_ = nullptr;
    bool cmdLineApplied_ = false;
};
