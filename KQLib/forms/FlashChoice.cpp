/*
 * Keeps the flash vendor and type lists, the flash records and the interface choice in step. Each
 * vendor's records form one contiguous run in tbl_Flash, so an item's place in the type list plus
 * the start of that run gives its record. A choice goes through FlashInfoChange, which has
 * ChangeGlobalParameter look up the name in AP_INIState.FlashUniName and load the records, then
 * refreshes the controls and the dependent checks through the host. Selections made from code sit
 * inside a FormModel::Refresh, so they do not start that chain again.
 */
#include "KQLib/forms/FlashChoice.h"

#include <algorithm>
#include <cstring>

#include "KQLib/forms/FormModel.h"
#include "KQLib/forms/TimingChoice.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"

// A position within the chosen vendor's type list, not a record number. ChooseRecord sets it just
// before UpdateFlashList(false) reads it.
i32 g_nDetectFlashTypeIndex = 0;

namespace {

// The order must follow the items of PlaneComboBox, because the search result is used as its item
// index.
constexpr i32 kPlaneCounts[] = {1, 2, 3, 4};
constexpr const char* kInfoLabels[] = {"Flashinfo_Label1", "Flashinfo_Label2", "Flashinfo_Label3",
                                       "Flashinfo_Label4"};

template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

int ListedRecords() {
    // A count larger than the table is cut to its size, so loops over the records stay inside it.
    return std::min(tbl_FlashNum, kMaxFlashRecords);
}

// The first record of vendor v and the one just past its last, within the records listed.
std::pair<int, int> VendorRecords(int v) {
    // An unknown vendor, including -1, gives an empty range, so callers can loop without a test of
    // their own.
    if (v < 0 || v >= tbl_FlashVendorNum || v >= kMaxFlashVendors) return {0, 0};
    const int first = std::max(tbl_FlashVendorStart[v], 0);
    // The next vendor's start closes this run, so the start table needs an entry after the last
    // vendor too. With starts 0, 12, 30 and 25 records listed, vendor 1 gets 12 up to 25.
    const int end = std::min(tbl_FlashVendorStart[v + 1], ListedRecords());
    // Starts that are out of order give an empty range instead of a negative length.
    return {first, std::max(first, end)};
}

}  // namespace

std::string FlashTypeItemText(const _FlashRecord& r) {
    return Text(r.sFlashName) + "  /  " + Text(r.sPartNumber) + " (" + std::to_string(r.ucCENum) + "CE)";
}

std::vector<std::string> FlashTypeItems(int vendor) {
    std::vector<std::string> items;
    const auto [first, end] = VendorRecords(vendor);
    for (int i = first; i < end; ++i) items.push_back(FlashTypeItemText(tbl_Flash[i]));
    return items;
}

// Searches the vendor runs in turn. Their bounds are not negative, so a failed lookup passed in as
// -1 comes back as -1.
int FlashVendorOfRecord(int rec) {
    for (int v = 0; v < tbl_FlashVendorNum && v < kMaxFlashVendors; ++v) {
        const auto [first, end] = VendorRecords(v);
        if (rec >= first && rec < end) return v;
    }
    return -1;
}

std::array<std::string, 4> FlashInfoLabelTexts(const _AP_FlashSet& set, const _AP_Flash& flash) {
    static const char* const kCells[] = {"Type: SLC,", "Type: MLC,", "Type: TLC,", "Type: QLC,"};
    static const char* const kEcc[] = {"LDPC RATE1", "LDPC RATE2", "LDPC RATE3", "LDPC RATE4"};
    // A cell type of 0 or above 3 is shown with the first text.
    const char* cell = set.ucCellType >= 1 && set.ucCellType <= 3 ? kCells[set.ucCellType] : kCells[0];
    return {StrFormat("%s Die/CE: %d, TotalBlock: %d", cell, set.ucLunNum, set.wBlocks),
            StrFormat("BlockPage: %d, PageSize: %d", set.wPages, set.wPageSizeKB * 1024),
            set.ucEccMode <= 3 ? kEcc[set.ucEccMode] : "NO value", "GPIO:" + Text(flash.GPIO)};
}

int FlashInterfaceItem(u8 interfaceType) {
    // Tries the choices from 0 upwards until the code matches. The loop ends only because
    // InterfaceCodeOfChoice gives nothing past its last choice.
    for (int k = 0;; ++k) {
        const std::optional<u8> code = InterfaceCodeOfChoice(k);
        if (!code) return -1;
        if (*code == interfaceType) return k;
    }
}

void ShowFlashChoice(FormModel& m, const _AP_INIState& s) {
    FormModel::Refresh quiet(m);
    std::vector<std::string> vendors;
    for (int v = 0; v < tbl_FlashVendorNum && v < kMaxFlashVendors; ++v)
        vendors.push_back(Text(tbl_FlashVendorName[v]));
    m.SetItems("FlashVendorComboBox", std::move(vendors));
    // The selection comes from the stored name, not from the controls. An unknown name leads to
    // vendor -1, which empties the type list and leaves both lists without a selection.
    const int rec = FindFlashRecord(Text(s.FlashUniName));
    const int vendor = FlashVendorOfRecord(rec);
    m.SetItems("FlashTypeComboBox", FlashTypeItems(vendor));
    m.SetItemIndex("FlashVendorComboBox", vendor);
    // Record 14 of a vendor whose run starts at 12 is item 2.
    m.SetItemIndex("FlashTypeComboBox", vendor >= 0 ? rec - VendorRecords(vendor).first : -1);
}

// Gives the text to show, or nothing when the type is in the flash list and its interface has
// timing files.
std::optional<std::string> FlashChoiceRefusal(const _AP_INIState& s) {
    const std::string name = Text(s.FlashUniName);
    const int rec = FindFlashRecord(name);
    if (rec < 0)
        return name.empty()
                   ? std::string("No flash type is chosen! Please choose a flash type.")
                   : StrFormat("The flash type \"%s\" is not in the flash list! Please choose a flash type.",
                               name.c_str());
    if (!TmcChoiceForFlashIF(tbl_Flash[rec].ucFlashIF).change)
        return StrFormat(
            "The flash type \"%s\" has interface type %d, which has no timing files! Please choose another "
            "flash type.",
            name.c_str(), tbl_Flash[rec].ucFlashIF);
    return std::nullopt;
}

FlashChoice::FlashChoice(FormModel& model, MainSettings& settings, FlashChoiceHost& host)
    : m_(model), settings_(settings), host_(host) {}

void FlashChoice::Attach() {
    m_.OnChange("FlashVendorComboBox", [this] { UpdateFlashList(true); });
    m_.OnChange("FlashTypeComboBox", [this] { FlashInfoChange(); });
    // The geometry lists show what the flash type gives; nobody chooses in them.
    for (const char* shown : {"FlashChannelComboBox", "FlashBankComboBox", "PlaneComboBox"})
        m_.SetEnabled(shown, false);
}

// Logs each call but shows the same problem only once in a row. A successful ChangeGlobalParameter
// clears reported_, so the problem is shown again if it returns later.
void FlashChoice::Report(const std::string& problem) {
    DebugLogPrint("ChangeGlobalParameter: %s\n", problem.c_str());
    if (problem == reported_) return;
    reported_ = problem;
    ShowErrorBox(problem);
}

// Loads the records of the named flash type and then its timing files; true means both worked.
// applied_ changes only then, which is how FlashInfoChange recognises a new type.
bool FlashChoice::ChangeGlobalParameter() {
    _AP_INIState& s = AP_INIState;
    DebugLogPrint("=== Change GlobalParameter\n");
    const int rec = FindFlashRecord(Text(s.FlashUniName));
    if (rec < 0) {
        // The records keep the flash type applied before; the name stays as it is, so that a save
        // does not turn it into another type.
        DebugLogPrint("ChangeGlobalParameter: the flash records keep %s\n",
                      Text(AP_FlashSet.sPartNumber).c_str());
        Report(FlashChoiceRefusal(s).value_or(std::string()));
        return false;
    }
    VP_GetGlobalParameter(static_cast<u16>(rec), s);
    {
        FormModel::Refresh quiet(m_);
        m_.SetItemIndex("PlaneComboBox", fn_SearchTable(kPlaneCounts, 4, AP_FlashSet.ucPlanes));
    }
    const std::array<std::string, 4> labels = FlashInfoLabelTexts(AP_FlashSet, AP_Flash);
    for (int k = 0; k < 4; ++k) m_.SetCaption(kInfoLabels[k], labels[k]);
    // At this point the records already hold the new type, while applied_ still names the last one
    // that went through completely.
    if (!settings_.ReadFlashTimingFiles()) {
        Report(FlashChoiceRefusal(s).value_or(std::string()));
        return false;
    }
    reported_.clear();
    applied_ = Text(s.FlashUniName);
    return true;
}

void FlashChoice::FlashInfoChange(bool fromControls) {
    DebugLogPrint("FlashInfo Change\n");
    if (fromControls && !host_.UpdateUI2Struct()) return;
    // Taken before the call below, which may change applied_. After a refusal the two are equal,
    // so the default capacity is not restored.
    const std::string before = applied_;
    // The result is not needed here: after a refusal the controls are still refreshed from the
    // records.
    ChangeGlobalParameter();
    host_.UpdateStruct2UI();
    if (g_bFormReady) ReadParaIni(AP_Param.sParaIni);
    host_.FunCheckListBoxClickCheck();
    host_.BinFileChkClick();
    SetFIandTMC();
    // The default capacity is for a new geometry; choosing the same type again keeps what was set.
    if (g_bFormReady && applied_ != before) host_.RestoreDefaultRatioButtonClick();
    host_.CheckBeforeExecute();
}

// Refills the type list for the selected vendor. From the vendor list it takes the first type and
// runs the chain; otherwise it takes the stored position and leaves the chain to the caller.
void FlashChoice::UpdateFlashList(bool fromVendor) {
    {
        // Choosing an item from code runs no handler here: the callers decide about the chain.
        FormModel::Refresh quiet(m_);
        m_.SetItems("FlashTypeComboBox", {});
        const int vendor = m_["FlashVendorComboBox"].itemIndex;
        if (vendor < 0) {
            ShowMessage("Please select a valid Flash Vendor!");
        } else {
            m_.SetItems("FlashTypeComboBox", FlashTypeItems(vendor));
            const int type = fromVendor ? 0 : g_nDetectFlashTypeIndex;
            const int count = static_cast<int>(m_["FlashTypeComboBox"].items.size());
            // A position outside the new list, such as 7 among 5 items, leaves no type selected.
            m_.SetItemIndex("FlashTypeComboBox", type >= 0 && type < count ? type : -1);
        }
    }
    // Runs after the Refresh scope has closed, so the chain is not held under it.
    if (fromVendor) FlashInfoChange();
}

void FlashChoice::SetFIandTMC() {
    const int item = FlashInterfaceItem(AP_Flash.ucFlashIF);
    {
        FormModel::Refresh quiet(m_);
        // An interface type without a choice is replaced in the record as well, so that the record
        // and the first item shown do not stay apart.
        if (item < 0) AP_Flash.ucFlashIF = 0;
        m_.SetItemIndex("FIComboBox", item < 0 ? 0 : item);
    }
    host_.BinFileChkClick();
}

// True means the record belongs to a listed vendor. It does not tell whether the type could be
// applied, as FlashInfoChange reports nothing back.
bool FlashChoice::ChooseRecord(int rec) {
    const int vendor = FlashVendorOfRecord(rec);
    if (vendor < 0) return false;
    {
        FormModel::Refresh quiet(m_);
        // Must come before UpdateFlashList, which reads the vendor from this control.
        m_.SetItemIndex("FlashVendorComboBox", vendor);
    }
    g_nDetectFlashTypeIndex = rec - VendorRecords(vendor).first;
    UpdateFlashList(false);
    FlashInfoChange();
    return true;
}
