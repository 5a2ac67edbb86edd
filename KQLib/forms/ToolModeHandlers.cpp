/*
 * Keeps the tool mode, the test pages, the test-item list and the item enable bytes in step. The
 * constructor hangs the handlers on the form's controls; a chosen tool mode first saves the page
 * being left, then rearranges the tabs, refills the form from the records and selects the first
 * item. Check marks travel both ways between the list and TestItemEnable. lastIndex_ and
 * lastChecks_ hold the list state already handled, which is how a new selection is told from a
 * toggled mark. Changes made from code run under FormModel::Refresh, which blocks the handlers, so
 * the follow-up step is then called by hand.
 */
#include "KQLib/forms/ToolModeHandlers.h"

#include "KQLib/forms/SettingsForm.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/TestItemList.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/MainSettings.h"

namespace {

constexpr std::uint32_t kClInfoBk = 0x00E1FFFF;
constexpr std::uint32_t kClBtnFace = 0x00F0F0F0;
// Item numbers 1 to 50 have an enable byte that the list may write; a list entry that resolves to
// any other number is skipped.
constexpr int kLastEnabledItem = 50;

// The settings group of each test item, highlighted while the item is selected.
constexpr std::pair<const char*, const char*> kItemGroups[] = {
    {"SSD Module Test", "FlashModule_GB"},
    {"Preformat", "PFormatRadioGroup"},
    {"IDEMA Capacity", "IDEMACapacityGroupBox"},
    {"R/W Test (Percentage)", "RWTestPercentageGroupBox"},
    {"Check Temperature", "CheckTemperatureGroupBox"},
    {"Write Test (Full)", "WriteTestFullGroupBox"},
    {"Serial Number", "CheckSNGroupBox"},
    {"R/W Test (Full)", "RWTestFullGroupBox"},
    {"Model Number", "CheckModelNumberGroupBox"},
    {"Firmware Version", "CheckFirmwareVersionGroupBox"},
    {"Check MP Setting", "CheckMPSettingGroupBox"},
    {"Check SATA Speed", "CheckSATAGroupBox"},
    {"Check SMART", "CheckSMARTGroupBox"},
    {"WWN", "CheckWWNGroupBox"},
    {"Check Partition", "CheckPartitionGroupBox"},
};

// The order is that of the PFormatRadioGroup positions, since the handler pairs them by index.
const char* const kPFormatFlags[] = {"EnFactoryBad", "EnInheritFW",      "EnEraseSearch",
                                     "EnInheritRDT", "EnInheritSORTING", "EnAutoInherit"};
const char* const kMdiSwitches[] = {"MDI_MN_CB", "MDI_FWV_CB", "MDI_SN_CB", "MDI_WWN_CB"};
constexpr const char* kList = "FunCheckListBox";

}  // namespace

ToolModeHandlers::ToolModeHandlers(FormModel& model, bool rewrite, SettingsEditingWindow& window)
    : m_(model), rewrite_(rewrite), w_(window) {
    m_.OnChange("ToolType_RG", [this] { ToolType_RGClick(); });
    m_.OnChange("SelectAllCheckBox", [this] { SelectAllCheckBoxClick(); });
    m_.OnChange(kList, [this] { OnListChange(); });
    m_.OnChange("PFormatRadioGroup", [this] { PFormatRadioGroupClick(); });
    m_.OnChange("SortingMode_RG", [this] { SortingMode_RGClick(); });
    m_.OnChange("SuperDie_CB", [this] { SuperDie_CBClick(); });
    m_.OnChange("PanelStyle_RG", [this] { PanelStyle_RGClick(); });
}

void ToolModeHandlers::OnListChange() {
    // One handler for both of the list's events: a new current item, or a toggled check mark.
    const ControlState& l = m_[kList];
    if (l.itemIndex != lastIndex_) SubPageControl();
    if (m_[kList].itemChecked != lastChecks_) FunCheckListBoxClickCheck();
}

void ToolModeHandlers::ToolType_RGClick() {
    ToolTypeChosen(false);
}

// With fromRecords set, the controls are not copied into the records and the file check is left
// out; the page layout and the refill are the same for both callers.
void ToolModeHandlers::ToolTypeChosen(bool fromRecords) {
    DebugLogPrint("######### - ToolType_RGClick\n");
    auto& s = AP_INIState;
    const int tool = m_["ToolType_RG"].itemIndex;
    if (tool < 0 || tool > kToolUpdater) return;
    // What was typed on the page being left goes into the records first; a value that does not
    // fit keeps the old mode, so that nothing typed is lost.
    if (g_bFormReady && !fromRecords && !w_.UpdateUI2Struct()) {
        // Setting the radio group back would start this handler again, hence the guard. ToolMode
        // still holds the old mode here because it is written only after the save succeeds.
        FormModel::Refresh quiet(m_);
        m_.SetItemIndex("ToolType_RG", s.ToolMode);
        return;
    }
    s.ToolMode = static_cast<u8>(tool);

    TestPageState& p = pages_;
    const bool mptOrSort = tool == kToolMpt || tool == kToolSort;
    // Tabs 0 to 3 in order. MPT and sort show 0 and 2 and open on 0; QC shows only 1, MDI only 2
    // and the updater only 3. Page 2 serves several modes, so its caption is set with the mode.
    p.tabVisible = {mptOrSort, tool == kToolQc, mptOrSort || tool == kToolMdi, tool == kToolUpdater};
    p.active = mptOrSort ? 0 : tool == kToolQc ? 1 : tool == kToolMdi ? 2 : 3;
    if (mptOrSort) p.page2Caption = "Device Setting";
    if (tool == kToolMdi) p.page2Caption = "MDI";
    if (mptOrSort || tool == kToolMdi) {
        // Preformat can be chosen in MPT mode only: sort disables the group, and MDI leaves it as
        // it was.
        if (tool != kToolMdi) m_.SetEnabled("PFormatRadioGroup", tool == kToolMpt);
        m_.SetVisible("Del_Partition_CB", tool != kToolMdi);
        for (const char* c : kMdiSwitches) m_.SetVisible(c, tool == kToolMdi);
        // The die map is hidden as the model's, so that every later push of the box (the lock's
        // enable, a refresh) keeps it hidden.
        m_.SetVisible("Unbalance_GB", tool != kToolMdi);
        if (!rewrite_ && (s.wMptCusFunBitMap & 1) && m_.Has("Capacity_ComboBox"))
            m_.SetVisible("Capacity_ComboBox", tool != kToolMdi);
    }
    w_.ApplyTestPages(p);

    w_.UpdateStruct2UI();
    if (tool != kToolUpdater) SelectFirstItem();
    // A settings load checks the files once its window is shown again.
    if (g_bFormReady && !fromRecords) w_.BinFileChkClick();
    DebugLogPrint("ToolType = %d\n", tool);
}

void ToolModeHandlers::ShowToolModeOfRecords() {
    const int tool = AP_INIState.ToolMode;
    // A mode past the last known one has no page layout, so the form is refilled and the tabs stay
    // as they are.
    if (tool > kToolUpdater) {
        w_.UpdateStruct2UI();
        return;
    }
    {
        FormModel::Refresh quiet(m_);
        m_.SetItemIndex("ToolType_RG", tool);
    }
    // The records are newer than the controls here: nothing is copied back.
    ToolTypeChosen(true);
}

void ToolModeHandlers::SelectFirstItem() {
    {
        FormModel::Refresh quiet(m_);
        // An empty list gets -1, no selection.
        m_.SetItemIndex(kList, m_[kList].items.empty() ? -1 : 0);
    }
    SubPageControl();
}

void ToolModeHandlers::SubPageControl() {
    const ControlState& l = m_[kList];
    // Noted here so that OnListChange does not take the same index for a new selection again.
    lastIndex_ = l.itemIndex;
    const std::string selected =
        l.itemIndex >= 0 && l.itemIndex < static_cast<int>(l.items.size()) ? l.items[l.itemIndex] : "";
    for (const auto& [item, group] : kItemGroups)
        if (m_.Has(group)) m_.SetColour(group, selected == item ? kClInfoBk : kClBtnFace);
}

// Copies the check marks into the enable bytes. Items that are not in the list keep the byte they
// had.
void ToolModeHandlers::FunCheckListBoxClickCheck() {
    auto& s = AP_INIState;
    const bool mpt = s.ToolMode == kToolMpt;
    const ControlState& l = m_[kList];
    bool download = false;
    for (size_t i = 0; i < l.items.size(); ++i) {
        const int j = FindTestItemByStepName(l.items[i]);
        if (j <= 0 || j > kLastEnabledItem) continue;
        s.TestItemEnable[j] = l.itemChecked[i] ? 1 : 0;
        // A check the operator changed is a value entered for the item's switch key: its refusal goes.
        if (lastChecks_.size() == l.itemChecked.size() && lastChecks_[i] != l.itemChecked[i])
            LiftRefusalsOfEnteredField(&s.TestItemEnable[j]);
        if (j != kItemDownload) continue;
        download = true;
        // Items go in list order, so "Preformat" is stored before this rule looks at it.
        if (mpt && l.itemChecked[i] && s.TestItemEnable[kItemPreformat] == 0) {
            s.TestItemEnable[kItemDownload] = 0;
            FormModel::Refresh quiet(m_);
            m_.SetItemChecked(kList, static_cast<int>(i), false);
        }
    }
    // Taken after the loop, so a mark removed by the download rule counts as handled.
    lastChecks_ = m_[kList].itemChecked;
    if (download) w_.CheckBeforeExecuteQuiet();
}

void ToolModeHandlers::SelectAllCheckBoxClick() {
    const bool all = m_["SelectAllCheckBox"].checked;
    DebugLogPrint(all ? "######### - SelectAllCheckBoxClick - Select all!\n"
                      : "######### - SelectAllCheckBoxClick - Unselect all!\n");
    {
        // Blocked so that the list's handler does not run once for each item; the single call
        // below stores the whole list.
        FormModel::Refresh quiet(m_);
        for (size_t i = 0; i < m_[kList].items.size(); ++i)
            m_.SetItemChecked(kList, static_cast<int>(i), all);
    }
    // The enable bytes follow at once: the run executes what the list shows.
    FunCheckListBoxClickCheck();
}

void ToolModeHandlers::PFormatRadioGroupClick() {
    const int index = m_["PFormatRadioGroup"].itemIndex;
    // Exactly the chosen flag becomes 1: position 2 sets EnEraseSearch and clears the other five.
    // With no position chosen all six are cleared.
    for (int k = 0; k < 6; ++k) SettingsKeyField("TestItems", kPFormatFlags[k]).Store(index == k ? 1 : 0);
}

// The reverse of FunCheckListBoxClickCheck. Updating lastChecks_ at the end keeps these marks from
// being taken for the operator's toggles.
void ToolModeHandlers::CheckMarksFromEnableBytes() {
    const auto& s = AP_INIState;
    FormModel::Refresh quiet(m_);
    const auto& items = m_[kList].items;
    for (size_t i = 0; i < items.size(); ++i) {
        const int k = FindTestItemByStepName(items[i]);
        if (k > 0) m_.SetItemChecked(kList, static_cast<int>(i), s.TestItemEnable[k] != 0);
    }
    lastChecks_ = m_[kList].itemChecked;
}

// The sorting mode is stored whatever the tool mode, but the caption and the item list are rebuilt
// only in sort mode. Positions 0, 1 and 2 give 0, 1 and 6; the rewrite program knows only 0 and 1.
void ToolModeHandlers::SortingMode_RGClick() {
    if (!g_bFormReady) return;
    auto& s = AP_INIState;
    auto& r = AP_RDT_Param;
    const int index = m_["SortingMode_RG"].itemIndex;
    if (rewrite_)
        r.RunSortingMode = index == 1 ? 1 : 0;
    else
        r.RunSortingMode = index == 1 ? 1 : index == 2 ? 6 : 0;
    if (s.ToolMode != kToolSort) return;
    if (!rewrite_)
        m_.SetCaption("ProdModalPanel", r.RunSortingMode == 1   ? "SORT-Link"
                                        : r.RunSortingMode == 6 ? "SORT-SPI"
                                                                : "SORT");
    std::vector<std::string> names;
    // The item list is worked out from the records, so RunSortingMode and RDTStop must be stored
    // before this point.
    for (int item : ModeTestItems(s, r, rewrite_)) names.emplace_back(ErrorItemOf(item).stepName);
    {
        FormModel::Refresh quiet(m_);
        m_.SetItems(kList, names);
    }
    // The old index belonged to the replaced list; -1 makes the next item selected count as new.
    lastIndex_ = -1;
    // Connect without the stop switch runs the sorting-link step with no item of its own.
    if (!rewrite_ && r.RunSortingMode != 6)
        s.TestItemEnable[kItemSortLink] = r.RunSortingMode == 1 && r.RDTStop == 0 ? 1 : 0;
    CheckMarksFromEnableBytes();
}

void ToolModeHandlers::SuperDie_CBClick() {
    if (!g_bFormReady) return;
    // Stored first, because the sorting handler reads it to rebuild the items.
    AP_RDT_Param.RDTStop = m_["SuperDie_CB"].checked ? 1 : 0;
    SortingMode_RGClick();
}

void ToolModeHandlers::SettingPageControlChange(int pageIndex) {
    DebugLogPrint("SettingPageControlChange\n");
    // Set only for the length of this call, and not at all in the rewrite program.
    pageChanging_ = !rewrite_;
    // During a run the page may change, but nothing is copied into the records.
    if (g_bFormReady && !w_.Running()) {
        w_.UpdateUI2Struct();
        if (pageIndex == 2) SelectFirstItem();
        if (!rewrite_ && (AP_INIState.wMptCusFunBitMap & 1)) {
            if (!w_.SerialFormatOk()) w_.ShowSerialSettings();
            if (!w_.WwnFormatOk()) w_.ShowSerialSettings();
        }
    }
    pageChanging_ = false;
}

void ToolModeHandlers::PanelStyle_RGClick() {
    if (!g_bFormReady) return;
    const int index = m_["PanelStyle_RG"].itemIndex;
    AP_INIState.EnPanelStyle = index == 1 ? 1 : 0;
    w_.ApplyPanelStyle(index == 1);
}
