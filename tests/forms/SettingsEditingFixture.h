// The settings form on the sample station with the editing handlers bound to it and a window that
// records what they asked of it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/forms/SettingsEditing.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/settings/MainSettings.h"
#include "StationSetup.h"
#include "TestSupport.h"
#include "platform/Paths.h"

// Stands in for the settings window so that the editing handlers can run with no real UI, and
// builds the form they work on. The fixture reads the sample station, makes a form from the
// records and binds the handlers to that form and to the recording window. Requests from the
// handlers then end up in the window as a log of call names, as counters or as the last state
// applied, while its plain fields set the answers they get back. Copies between form and records
// are logged and also passed on to the real form when one is attached.
class RecordingWindow : public SettingsEditingWindow {
public:
    bool Running() const override { return running; }
    void ApplyWindowAccess(const WindowAccess& a) override {
        access = a;
        ++accessApplied;
    }
    // Changes one field of the last applied access and leaves accessApplied alone, so that counter
    // covers full applications only.
    void SetLockButtonDown(bool down) override { access.lockButtonDown = down; }
    void UpdateDrawPanel() override { ++redraws; }
    bool UpdateUI2Struct() override {
        calls.push_back("UpdateUI2Struct");
        // With copyOk false the form's own copy is skipped, yet the call is already logged. With
        // no form attached, copyOk alone decides the result.
        return copyOk && (!form || form->UpdateUI2Struct().ok);
    }
    void UpdateStruct2UI() override {
        calls.push_back("UpdateStruct2UI");
        if (form) form->UpdateStruct2UI({});
    }
    void BinFileChkClick() override { calls.push_back("BinFileChkClick"); }
    void CheckBeforeExecuteQuiet() override { calls.push_back("CheckBeforeExecute"); }
    void ApplyTestPages(const TestPageState& p) override { pages = p; }
    bool SerialFormatOk() override { return serialOk; }
    bool WwnFormatOk() override { return wwnOk; }
    void ShowSerialSettings() override { calls.push_back("ShowSerialSettings"); }
    void ApplyPanelStyle(bool blocks) override { calls.push_back(blocks ? "Blocks" : "List"); }
    void RestoreDefaultRatio() override { calls.push_back("RestoreDefaultRatio"); }
    void ReadDramProfile() override { calls.push_back("ReadDramProfile"); }
    void SetNandClass() override { calls.push_back("SetNandClass"); }
    std::optional<std::string> ChooseDpdFile(const std::string& dir) override {
        // The folder is part of the entry, so Count finds it only when given the same folder text.
        calls.push_back("ChooseDpdFile " + dir);
        return dpdChoice;
    }
    void ShowPatternDialog() override { calls.push_back("PatternDialog"); }
    void ShowDramTestDialog() override { calls.push_back("DramTestDialog"); }

    int Count(const std::string& call) const {
        int n = 0;
        // Each exact match adds 1: for the log List, Blocks, List, Count("List") gives 2.
        for (const auto& c : calls) n += c == call;
        return n;
    }

    SettingsForm* form = nullptr;
    bool running = false;
    bool copyOk = true;
    bool serialOk = true;
    bool wwnOk = true;
    std::optional<std::string> dpdChoice;
    WindowAccess access;
    TestPageState pages;
    int accessApplied = 0;
    int redraws = 0;
    std::vector<std::string> calls;
};

class SettingsEditingTest : public testsupport::SettingsTest {
protected:
    void SetUp() override { Open(false); }
    // The sample station read, then records changed by beforeShow, then the form built on them.
    void Open(bool rewrite, const std::function<void()>& beforeShow = {}) {
        // Qualified because this class's SetUp calls Open; an unqualified call would recurse
        // without end.
        SettingsTest::SetUp();
        g_bSettingLock = 1;
        g_bFormReady = 0;
        station_ = dir_->path() / "station";
        testsupport::ReadStation(station_);
        // Runs after the station is read, which could overwrite earlier changes, and before the
        // form is built on the records.
        if (beforeShow) beforeShow();
        form_ = std::make_unique<SettingsForm>(rewrite);
        window_.form = form_.get();
        editing_ = std::make_unique<SettingsEditing>(*form_, window_);
        // Called on the form directly, so this first fill leaves no entry in the window's log.
        form_->UpdateStruct2UI({});
        g_bFormReady = 1;
    }
    void TearDown() override {
        // The handlers were built on a reference to the form, so they go first.
        editing_.reset();
        form_.reset();
        g_bSettingLock = 1;
        g_bFormReady = 0;
        AP_OtSet.DBG = 0;
        platform::SetProgramFolder({});
        SettingsTest::TearDown();
    }
    FormModel& m() { return form_->model(); }
    SettingsLock& lock() { return editing_->lock; }
    ToolModeHandlers& toolMode() { return editing_->toolMode; }

    std::filesystem::path station_;
    RecordingWindow window_;
    std::unique_ptr<SettingsForm> form_;
    // Declared last, so it is also destroyed before the form and the window if TearDown has not
    // reset it.
    std::unique_ptr<SettingsEditing> editing_;
};
