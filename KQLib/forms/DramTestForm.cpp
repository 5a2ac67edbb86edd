/*
 * Runs the pattern dialog as plain state: a folder is listed into files_, the files become check
 * boxes, and checked boxes fill the slots whose names the labels show. SetFolder drives that chain
 * by reading the files, marking the volume and rebuilding the boxes, where stored names are
 * checked again. The operator's clicks arrive through SetBoxChecked and the change handlers, and
 * Changed then tells the view. Stored settings are read through StoredDramChoice and replaced as a
 * whole by DreamTestDonebtnClick, while a missing stored folder resets just the stored mode.
 */
#include "KQLib/forms/DramTestForm.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "platform/Prompt.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCaption = "Test Sequence Setting";
constexpr const char* kModeGroup = "DramTestMode";

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// Hidden entries (a leading dot) are left out of both lists, as the file lists leave out hidden
// files.
bool Hidden(const fs::path& p) {
    const std::string name = p.filename().string();
    return name.empty() || name[0] == '.';
}

// The clean-up is textual and resolves no links: "/a/b/../c/" becomes "/a/c", and "/" stays
// because the loop keeps the last character.
std::string Normalised(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

ControlState Radio(const char* name, const char* caption, bool checked) {
    ControlState c = Control(name, ControlKind::RadioButton, caption);
    c.exclusiveGroup = kModeGroup;
    c.checked = checked;
    return c;
}

}  // namespace

// Box 5 is odd, so it stands at left 176 in row 5 / 2 = 2, with top 16 + 80 = 96.
PatternPlace PatternBoxPlace(size_t i) {
    return {i % 2 == 0 ? 16 : 176, 16 + 40 * static_cast<int>(i / 2), 113, 24};
}

PatternPlace SlotLabelPlace(size_t j) {
    return {24, 17 + 40 * static_cast<int>(j), 63, 23};
}

std::string PatternBoxName(size_t i) {
    return StrFormat("TCBX%d_PatFiles", static_cast<int>(i));
}

std::string SlotLabelName(size_t j) {
    return StrFormat("TLBL%d_SelectPatFiles", static_cast<int>(j));
}

// The controls have to exist before the handlers and SetFolder, which look them up by name. With
// the stored folder gone and startFolder no folder either, SetFolder returns false and the lists
// stay empty.
DramTestFormModel::DramTestFormModel(std::string startFolder) {
    model_.Add(Control("DriveComboBox1", ControlKind::ComboBox));
    model_.Add(Control("GroupBox1", ControlKind::Group, "Setting"));
    model_.Add(Radio("SetMinBtn", "Set Minute :", false));
    model_.Add(Radio("SetCirdeBtn", "Set Cirde :", false));
    model_.Add(Radio("NormalBtn", "Normal", true));
    for (const char* edit : {"SetMinEdit", "SetCirdeEdit"}) {
        ControlState c = Control(edit, ControlKind::Edit);
        c.text = "0";
        model_.Add(std::move(c));
    }
    model_.Add(Control("Lab02", ControlKind::Label, "Check .pat File"));
    model_.Add(Control("Check_ScrollBox", ControlKind::Group));
    model_.Add(Control("Lab01", ControlKind::Label, "Select .pat File"));
    model_.Add(Control("Select_ScrollBox", ControlKind::Group));
    for (size_t j = 0; j < kMaxSelectedPatterns; ++j)
        model_.Add(Control(SlotLabelName(j), ControlKind::Label));
    model_.Add(Control("DreamTestCancelbtn", ControlKind::Button, "Cancel"));
    model_.Add(Control("DreamTestDonebtn", ControlKind::Button, "Done"));

    for (const char* radio : {"SetMinBtn", "SetCirdeBtn", "NormalBtn"})
        model_.OnChange(radio, [this] {
            ModeEnabling();
            Changed();
        });
    model_.OnChange("DriveComboBox1", [this] {
        const int i = model_["DriveComboBox1"].itemIndex;
        // A volume that cannot be read leaves the list, and the choice, where they were.
        if (i < 0 || i >= static_cast<int>(drives_.size()) || !SetFolder(drives_[static_cast<size_t>(i)]))
            SetDrives(drives_);
    });

    const std::string stored = StoredDramChoice().folder;
    if (IsFolder(stored)) {
        SetFolder(stored);
    } else {
        StoreDramModeNormal();
        SetFolder(startFolder);
    }
}

std::vector<FolderEntry> DramTestFormModel::FolderEntries() const {
    std::vector<FolderEntry> out;
    if (folder_.empty()) return out;
    fs::path walked;
    int depth = 0;
    // For "/home/x" the parts "/", "home" and "x" get depths 0, 1 and 2, and the subfolders follow
    // at depth 3.
    for (const fs::path& part : fs::path(folder_)) {
        walked /= part;
        if (part.empty()) continue;
        out.push_back({part.string(), walked.string(), depth++, false});
    }
    if (!out.empty()) out.back().current = true;
    std::vector<FolderEntry> subs;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps one unreadable entry from ending the loop, which stops on
        // ec.
        std::error_code ignored;
        if (!Hidden(it->path()) && it->is_directory(ignored))
            subs.push_back({it->path().filename().string(), it->path().string(), depth, false});
    }
    std::sort(subs.begin(), subs.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.caption < b.caption; });
    out.insert(out.end(), subs.begin(), subs.end());
    return out;
}

// path may refer to an element of drives_, which SetDrives replaces, so it must not be read after
// that call. The files have to be read before FileListBox1Change, since the boxes are made from
// files_.
bool DramTestFormModel::SetFolder(const std::string& path) {
    if (!IsFolder(path)) return false;
    folder_ = Normalised(path);
    ReadFiles();
    SetDrives(drives_);
    FileListBox1Change();
    return true;
}

void DramTestFormModel::ReadFiles() {
    files_.clear();
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (!Hidden(it->path()) && it->is_regular_file(ignored))
            files_.push_back(it->path().filename().string());
    }
    if (ec)
        DebugLogPrint("Test Sequence Setting: the folder %s cannot be read (%s)\n", folder_.c_str(),
                      ec.message().c_str());
    // Directory order is unspecified, so sorting fixes which files get a box when there are more
    // than kMaxPatternBoxes: the first ones in byte order.
    std::sort(files_.begin(), files_.end());
    if (files_.size() > kMaxPatternBoxes)
        DebugLogPrint("Test Sequence Setting: %zu files in %s; boxes for the first %zu only\n", files_.size(),
                      folder_.c_str(), kMaxPatternBoxes);
}

void DramTestFormModel::SetDrives(std::vector<std::string> mountPoints) {
    drives_ = std::move(mountPoints);
    // The volume that holds the folder: the longest mount point the folder lies under.
    int best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < drives_.size(); ++i) {
        // For the folder /media/usb/pat the mount / gives "media/usb/pat" and /media/usb gives
        // "pat", so both hold it and the longer one wins. /home gives "../media/usb/pat" and is
        // passed over.
        const fs::path rel = fs::path(folder_).lexically_relative(drives_[i]);
        const bool under = !rel.empty() && *rel.begin() != "..";
        if (under && (best < 0 || drives_[i].size() > bestLength)) {
            best = static_cast<int>(i);
            bestLength = drives_[i].size();
        }
    }
    const FormModel::Refresh quiet(model_);
    if (model_["DriveComboBox1"].items != drives_) model_.SetItems("DriveComboBox1", drives_);
    model_.SetItemIndex("DriveComboBox1", best);
}

// ClearUI has to come first, because UpdateUIBox adds boxes only past those already there and
// would keep the old folder's names. New boxes start enabled, so ModeEnabling follows to disable
// them in Normal mode.
void DramTestFormModel::FileListBox1Change() {
    ClearUI();
    UpdateUIBox();
    ModeEnabling();
    Changed();
}

void DramTestFormModel::UpdateUIBox() {
    const size_t count = std::min(files_.size(), kMaxPatternBoxes);
    if (boxes_.size() < count) {
        for (size_t i = boxes_.size(); i < count; ++i) boxes_.push_back({files_[i], false, true});
        ++boxGeneration_;
    }
    // Stored names are matched against the boxes and not files_, so a file past the box limit
    // can't take a slot with no box to uncheck it.
    std::vector<std::string> names;
    names.reserve(boxes_.size());
    for (const PatternBox& b : boxes_) names.push_back(b.name);
    const int before = slots_.count();
    slots_.Keep(StoredDramChoice().patterns, names);
    for (PatternBox& b : boxes_) b.checked = slots_.Holds(b.name);
    // Keep only adds names, so an equal count means unchanged slots, and the plain caption set by
    // ClearUI stays when nothing is chosen.
    if (slots_.count() != before) ShowSlots();
}

void DramTestFormModel::ClearUI() {
    model_.SetCaption("Lab01", "Selected File:");
    slots_.Clear();
    if (!boxes_.empty()) {
        boxes_.clear();
        ++boxGeneration_;
    }
    for (size_t j = 0; j < kMaxSelectedPatterns; ++j) model_.SetCaption(SlotLabelName(j), "");
}

void DramTestFormModel::ShowSlots() {
    for (size_t j = 0; j < kMaxSelectedPatterns; ++j) model_.SetCaption(SlotLabelName(j), slots_.chosen()[j]);
    model_.SetCaption("Lab01", StrFormat("Selected File:(%d)", slots_.count()));
}

// Normal mode disables the boxes and labels but leaves the checks and slots as they are, so Done
// still stores the names.
void DramTestFormModel::ModeEnabling() {
    const bool on = !model_["NormalBtn"].checked;
    for (PatternBox& b : boxes_) b.enabled = on;
    for (size_t j = 0; j < kMaxSelectedPatterns; ++j) model_.SetEnabled(SlotLabelName(j), on);
    model_.SetEnabled("Check_ScrollBox", on);
    model_.SetEnabled("Select_ScrollBox", on);
}

void DramTestFormModel::SetBoxChecked(size_t i, bool checked) {
    if (i >= boxes_.size() || boxes_[i].checked == checked) return;
    PatternBox& box = boxes_[i];
    if (checked) {
        std::string message;
        box.checked = slots_.Check(box.name, &message);
        if (!box.checked) {
            Changed();  // the box shows unchecked again before the message waits
            platform::prompt().Message(message, kCaption, platform::PromptButtons::Ok,
                                       platform::PromptIcon::Warning);
        }
    } else {
        slots_.Uncheck(box.name);
        box.checked = false;
    }
    ShowSlots();
    Changed();
}

DramMode DramTestFormModel::CheckedMode() const {
    if (model_["SetMinBtn"].checked) return DramMode::Minute;
    if (model_["SetCirdeBtn"].checked) return DramMode::Circle;
    if (model_["NormalBtn"].checked) return DramMode::Normal;
    return DramMode::None;
}

void DramTestFormModel::FormShow() {
    const DramChoice stored = StoredDramChoice();
    if (IsFolder(stored.folder))
        SetFolder(stored.folder);
    else
        StoreDramModeNormal();
    model_.SetText("SetMinEdit", stored.minutes);
    model_.SetText("SetCirdeEdit", stored.cycles);
    // After Cancel the boxes are gone, and with the stored folder missing SetFolder has not
    // rebuilt them, so they are made here from files_. After a successful SetFolder the call
    // changes nothing.
    UpdateUIBox();
    const char* radio = "NormalBtn";
    // The mode is read anew because StoreDramModeNormal above may have changed it after stored was
    // copied.
    switch (StoredDramChoice().mode) {
        case DramMode::Minute:
            radio = "SetMinBtn";
            break;
        case DramMode::Circle:
            radio = "SetCirdeBtn";
            break;
        default:
            break;
    }
    model_.SetChecked(radio, true);
    ModeEnabling();
    Changed();
}

// On false nothing was stored and the form keeps its texts and checks, so the operator can correct
// them and try again.
bool DramTestFormModel::DreamTestDonebtnClick() {
    DramChoice c;
    c.folder = folder_;
    c.patterns = slots_.chosen();
    c.mode = CheckedMode();
    c.minutes = model_["SetMinEdit"].text;
    c.cycles = model_["SetCirdeEdit"].text;
    std::string message;
    if (StoreDramChoice(c, &message)) {
        DebugLogPrint("Test Sequence Setting: %d patterns of %s stored\n", slots_.count(), folder_.c_str());
        return true;
    }
    platform::prompt().Message(message, kCaption, platform::PromptButtons::Ok, platform::PromptIcon::Warning);
    return false;
}
