// The handlers of "Device Set/Test" and its neighbours: the tool mode, the test-item check list
// with "Select/Unselect All", the preformat mode, the sorting mode and its stop switch, the
// settings page change and the port display style.
//
// The test-item list shows the step names of the error item table; every check change (and
// "Select/Unselect All") writes the enable bytes AP_INIState.TestItemEnable at once, so that a run
// executes exactly the items the list shows checked. In MPT "Download" is never enabled without
// "Preformat". User-interface thread only; the handlers are bound to the settings form's controls.
#pragma once

#include <string>
#include <vector>

#include "KQLib/forms/FormModel.h"
#include "KQLib/forms/SettingsEditingWindow.h"

class ToolModeHandlers {
public:
    ToolModeHandlers(FormModel& model, bool rewrite, SettingsEditingWindow& window);

    void ToolType_RGClick();
    // After a settings load: the tool mode of the records put into effect (ToolType_RGClick with
    // the records' mode chosen, without copying the controls back or checking the files, which
    // the window's show that follows does).
    void ShowToolModeOfRecords();
    void SelectAllCheckBoxClick();
    // An item of the list selected: its settings group is highlighted.
    void SubPageControl();
    // The list's check marks into the enable bytes (with the MPT download rule).
    void FunCheckListBoxClickCheck();
    void PFormatRadioGroupClick();
    void SortingMode_RGClick();
    void SuperDie_CBClick();
    // pageIndex: the settings page now shown (2 is "Device Set/Test").
    void SettingPageControlChange(int pageIndex);
    void PanelStyle_RGClick();

    const TestPageState& testPages() const { return pages_; }
    bool pageChanging() const { return pageChanging_; }

private:
    void ToolTypeChosen(bool fromRecords);
    void OnListChange();
    void SelectFirstItem();
    void CheckMarksFromEnableBytes();

    FormModel& m_;
    bool rewrite_;
    SettingsEditingWindow& w_;
    TestPageState pages_;
    bool pageChanging_ = false;
    int lastIndex_ = -1;
    std::vector<bool> lastChecks_;
};
