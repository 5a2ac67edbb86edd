/*
 * Holds the state of an options dialog as named controls in a FormModel, with change handlers that
 * tie them together. The constructor adds the controls first and then hooks edits and check boxes
 * to the methods that enable Apply. Selecting a tree node sets the heading and active page and
 * disables Apply again, so Apply reflects changes since the last valid selection.
 */
#include "KQLib/forms/OptionsModel.h"

namespace {
constexpr const char* kShowBarcode = "ShowBarcodeInDeviceNumSequencyCheckBox";
constexpr const char* kAutoCapture = "AutoCapturePortNumCheckBox";
}  // namespace

const std::vector<std::string>& OptionsModel::ChildNodes() {
    static const std::vector<std::string> nodes{"Background Text/Color"};
    return nodes;
}

const std::vector<std::string>& OptionsModel::Pages() {
    static const std::vector<std::string> pages{"Background Text/Color", "Device Mapping"};
    return pages;
}

// The handlers registered here capture this, so the object must stay at its address for as long as
// model_ can call them.
OptionsModel::OptionsModel() {
    model_.Add(Control("OptionsLabel", ControlKind::Label, "Ebvironment Options"));
    model_.Add(Control("BackgroundTextLabeledEdit", ControlKind::Edit, "Background Text"));
    for (int i = 1; i <= kOptionsDeviceEdits; ++i) {
        ControlState c = Control("Device" + std::to_string(i) + "LabeledEdit", ControlKind::Edit,
                                 "Device " + std::to_string(i));
        c.text = "0";
        model_.Add(std::move(c));
    }
    model_.Add(Control(kAutoCapture, ControlKind::CheckBox, "Auto capture port number"));
    model_.Add(Control("AutoAlignmentCheckBox", ControlKind::CheckBox, "Auto alignment by device mapping"));
    model_.Add(
        Control(kShowBarcode, ControlKind::CheckBox, "Show barcode inputbox in device number sequency"));
    model_.Add(Control("ApplyButton", ControlKind::Button, "Apply", false));
    model_.Add(Control("CancelButton", ControlKind::Button, "Cancel"));
    // Typing into an edit enables Apply; a click on two of the check boxes does too.
    model_.OnChange("BackgroundTextLabeledEdit", [this] { LabeledEditKeyPress(); });
    for (int i = 1; i <= kOptionsDeviceEdits; ++i)
        model_.OnChange("Device" + std::to_string(i) + "LabeledEdit", [this] { LabeledEditKeyPress(); });
    model_.OnChange("AutoAlignmentCheckBox", [this] { EnableApplyButton("AutoAlignmentCheckBox"); });
    model_.OnChange(kShowBarcode, [this] { EnableApplyButton(kShowBarcode); });
}

// Level 0 leaves no page active. Level 1 with child 0 gives the heading "Environment Options -
// Background Text/Color" and page 0. Any other pair returns early, leaving heading, page and Apply
// as they were.
void OptionsModel::TreeViewItemSelected(int level, int child) {
    if (level == 0) {
        model_.SetCaption("OptionsLabel", kRootNode);
        activePage_ = -1;
    } else if (level == 1 && child >= 0 && child < static_cast<int>(ChildNodes().size())) {
        const std::string& node = ChildNodes()[child];
        model_.SetCaption("OptionsLabel", std::string(kRootNode) + " - " + node);
        // Every page of that caption becomes the active one: the last match wins.
        for (size_t p = 0; p < Pages().size(); ++p)
            if (Pages()[p] == node) activePage_ = static_cast<int>(p);
    } else {
        return;
    }
    model_.SetEnabled("ApplyButton", false);
}

void OptionsModel::EnableApplyButton(const std::string& sender) {
    model_.SetEnabled("ApplyButton", true);
    // Other senders, the empty one of ColourListClick included, stop here and leave the interlock
    // alone.
    if (sender != kShowBarcode) return;
    if (model_[kShowBarcode].checked) {
        // Ticking the barcode box both locks and clears auto capture, so the two are not left
        // ticked together; unticking it unlocks auto capture but does not restore its tick.
        model_.SetEnabled(kAutoCapture, false);
        model_.SetChecked(kAutoCapture, false);
    } else {
        model_.SetEnabled(kAutoCapture, true);
    }
}
