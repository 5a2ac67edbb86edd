// The Options dialog ("Options") without its widgets: a tree of option pages, the two pages of
// controls, the Apply button's enabled state and the interlock between two check boxes. The
// dialog stores nothing: no setting is taken from it, and its Apply does nothing.
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "KQLib/forms/FormModel.h"

inline constexpr int kOptionsDeviceEdits = 16;

class OptionsModel {
public:
    OptionsModel();

    // The controls: "OptionsLabel", "BackgroundTextLabeledEdit", "Device1LabeledEdit" ...
    // "Device16LabeledEdit", "AutoCapturePortNumCheckBox", "AutoAlignmentCheckBox",
    // "ShowBarcodeInDeviceNumSequencyCheckBox", "ApplyButton", "CancelButton".
    FormModel& model() { return model_; }

    // The tree: one top-level node with its children.
    static constexpr const char* kRootNode = "Environment Options";
    static const std::vector<std::string>& ChildNodes();
    // The pages of OptionsPageControl, by caption, in order.
    static const std::vector<std::string>& Pages();

    // The tree's selection: level 0 the top-level node, level 1 its child of that index; -1 none.
    void TreeViewItemSelected(int level, int child);
    // The active page's index among Pages(), -1 when none.
    int activePage() const { return activePage_; }

    // Typing into the background text or a device edit, or a choice in a colour list: Apply on.
    void LabeledEditKeyPress() { model_.SetEnabled("ApplyButton", true); }
    void ColourListClick() { EnableApplyButton(""); }
    // Apply on, and for "ShowBarcodeInDeviceNumSequencyCheckBox" the interlock with
    // "AutoCapturePortNumCheckBox".
    void EnableApplyButton(const std::string& sender);
    // Does nothing: the dialog stores no setting.
    void ApplyButtonClick() {}

private:
    FormModel model_;
    int activePage_ = -1;
};
