/*
 * Keeps a tree of a settings file's sections and keys in step with that file while single values
 * are applied, added or deleted. Loading fills the section list and drops the selection; selecting
 * stores a pair of indexes into that list and shows the node. Each command first checks that a key
 * is selected and that the settings are not in use, then hands a small edit to one shared writer,
 * which opens the file, applies the edit and saves. The tree and the host's settings follow only
 * after a successful save, so a failed write leaves both as they were.
 */
#include "KQLib/forms/IniTreeEditor.h"

#include <algorithm>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/StationCounters.h"
#include "platform/Prompt.h"

namespace {

constexpr const char* kValueEdit = "INIValueLabeledEdit";
constexpr const char* kApply = "ApplyButton";
constexpr const char* kAdd = "INISettingAdd";
constexpr const char* kDelete = "INISettingDelete";

// Folds ASCII letters only and ignores the locale, so the order of the tree is the same on every
// station; other bytes pass unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

// Two names are the same when neither sorts before the other. Using the sort's own comparison
// means that names found equal here are also neighbours after the sort in LoadINIToTreeView.
bool SameNoCase(const std::string& a, const std::string& b) {
    return !LessNoCase(a, b) && !LessNoCase(b, a);
}

std::string Trimmed(const std::string& s) {
    // For "  Foo " the first kept character is at 2 and the last at 4, so three characters are
    // taken from 2. Text of blanks alone has no first character and must return early, before npos
    // enters the arithmetic.
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void ReReadSettingsFile(MainSettings& settings, const std::string& path) {
    // The earlier state is put back rather than 1, so a read made before the window is ready does
    // not mark it ready.
    const u8 ready = g_bFormReady;
    g_bFormReady = 0;
    settings.ReadINI(path);
    g_bFormReady = ready;
}

// The change handler below captures this, so an editor must stay at its address once built; the
// host is held by reference and must outlive it.
IniTreeEditor::IniTreeEditor(IniEditorHost& host) : host_(host) {
    model_.Add(Control("ItemLabel", ControlKind::Label, "Setting"));
    model_.Add(Control(kValueEdit, ControlKind::Edit, "Value", true, false));
    model_.Add(Control("INIValueMemo", ControlKind::Edit, "", false, false));
    model_.Add(Control(kApply, ControlKind::Button, "Apply", false));
    model_.Add(Control("CancelButton", ControlKind::Button, "Cancel"));
    model_.Add(Control(kAdd, ControlKind::Button, "Add", false));
    model_.Add(Control(kDelete, ControlKind::Button, "Delete", false));
    // Only the operator's typing reaches here: a value shown from the file is set while refreshing.
    model_.OnChange(kValueEdit, [this] { model_.SetEnabled(kApply, true); });
}

void IniTreeEditor::LoadAtStartup(const std::string& settingsFile) {
    if (ProfileIni(settingsFile).exists()) {
        LoadINIToTreeView(settingsFile);
        return;
    }
    DebugLogPrint("Can't find default INI file, tool will not build INI setting TreeView!\n");
}

void IniTreeEditor::LoadINIToTreeView(const std::string& path) {
    sections_.clear();
    // The selection is only indexes into sections_, so it has to go together with the old list;
    // kept, it would point at some other node or past the end.
    selection_.reset();
    model_.SetCaption("ItemLabel", "Setting");
    model_.SetVisible(kValueEdit, false);
    model_.SetEnabled(kApply, false);
    model_.SetEnabled(kAdd, false);
    model_.SetEnabled(kDelete, false);
    path_ = path;
    const ProfileIni ini(path);
    for (const std::string& name : ini.ReadSections()) {
        IniTreeSection s{name, ini.ReadSectionKeyLines(name)};
        // Stable, so names that differ only in case keep the order they have in the file.
        std::stable_sort(s.keys.begin(), s.keys.end(), LessNoCase);
        sections_.push_back(std::move(s));
    }
    // Called last, when the list, the path and the empty selection already agree, because the view
    // may read them from inside the call.
    if (treeChanged) treeChanged();
}

void IniTreeEditor::Select(std::optional<IniTreeSelection> node) {
    // The section is tested first because the key test indexes with it. Sizes are cast to int so
    // that key -1, which means the section itself, compares as less than the size instead of
    // turning into a huge unsigned number. A node that fails becomes no selection.
    if (node && (node->section < 0 || node->section >= static_cast<int>(sections_.size()) ||
                 node->key >= static_cast<int>(sections_[node->section].keys.size())))
        node.reset();
    selection_ = node;
    if (!selection_) {
        // Nothing under the pointer: the menu's items act on nothing.
        model_.SetEnabled(kAdd, false);
        model_.SetEnabled(kDelete, false);
    }
    // With no selection this returns at once, so the label and value shown last stay on the form.
    TreeViewItemSelected();
}

void IniTreeEditor::TreeViewItemSelected() {
    if (!selection_) return;
    // The node is about to be shown afresh, so there is nothing typed to apply yet; the next
    // change by the operator enables the button again.
    model_.SetEnabled(kApply, false);
    if (selection_->key < 0) {
        model_.SetCaption("ItemLabel", SelectedSection());
        model_.SetVisible(kValueEdit, false);
        model_.SetVisible("INIValueMemo", false);
        model_.SetEnabled(kAdd, false);
        model_.SetEnabled(kDelete, false);
        return;
    }
    ShowKey();
}

void IniTreeEditor::ShowKey() {
    model_.SetCaption("ItemLabel", SelectedSection() + " - " + SelectedKey());
    model_.SetVisible(kValueEdit, true);
    {
        // The braces end the refresh as soon as the text is set. Without it, merely showing a
        // value would enable Apply.
        FormModel::Refresh refresh(model_);
        // As the run and the settings pages read it: a blank, quotes or a remark the engineer sees
        // here are part of the value there too.
        model_.SetText(kValueEdit,
                       ProfileIni(path_).ReadValueAsWritten(SelectedSection(), SelectedKey(), "N/A"));
    }
    model_.SetEnabled(kAdd, true);
    model_.SetEnabled(kDelete, true);
}

bool IniTreeEditor::KeySelected() const {
    return selection_ && selection_->key >= 0;
}

// Needs a selection; nothing is checked here. The reference points into sections_, which is why
// the commands copy the name before they change the list.
const std::string& IniTreeEditor::SelectedSection() const {
    return sections_[selection_->section].name;
}

// Needs KeySelected() to be true: a key of -1 would index before the start of the list.
const std::string& IniTreeEditor::SelectedKey() const {
    return sections_[selection_->section].keys[selection_->key];
}

bool IniTreeEditor::Acceptable(const std::string& text, bool isName) {
    // Must come before the test of the first character, since front() may not be called on an
    // empty string. An empty value is allowed; an empty name is not.
    if (isName && text.empty()) {
        ShowMessage("Please input a parameter name!");
        return false;
    }
    // A line starting with ";" is a comment: a key of that name would be written and never read.
    if (isName && text.front() == ';') {
        ShowMessage("A parameter name must not start with \";\"!");
        return false;
    }
    if (text.find_first_of("=[]\r\n") == std::string::npos) return true;
    ShowMessage(isName ? "A parameter name must not hold \"=\", \"[\", \"]\" or a line break!"
                       : "A value must not hold \"=\", \"[\", \"]\" or a line break!");
    return false;
}

bool IniTreeEditor::Refused() const {
    if (!host_.SettingsInUse()) return false;
    ShowMessage("The settings cannot be changed while the drives are being worked on!");
    return true;
}

bool IniTreeEditor::WriteFile(const std::function<bool(ProfileIni&)>& edit) const {
    ProfileIni ini(path_);
    // A file that cannot be read would be replaced by the one line written here.
    if (!ini.exists()) {
        DebugLogPrint("INI Setting: %s cannot be read; nothing written\n", path_.c_str());
        ShowErrorBox(StrFormat("Unable to read %s", path_.c_str()));
        return false;
    }
    std::string error;
    // The station's counters file: an edit never sets its counters back (numbers handed out would
    // be given again), and what it writes there is what the program knows of them.
    StationCounters& station = TheStationCounters();
    const bool counters = station.IsCountersFile(path_);
    // The edit goes into ini first, so that the counters check in the next branch judges the
    // values as they would be saved. A refused edit falls through to the common write error at the
    // end.
    if (!edit(ini)) {
        error = "the edit was not taken";
    } else if (const std::string back =
                   counters ? station.SaveRefusal({ini.ReadValueAsWritten("DeviceSetting", "SerialNum", ""),
                                                   ini.ReadValueAsWritten("DeviceSetting", "UID", "")})
                            : std::string();
               !back.empty()) {
        DebugLogPrint("INI Setting: %s not written: %s\n", path_.c_str(), back.c_str());
        ShowErrorBox(StrFormat("%s is not written: %s.", path_.c_str(), back.c_str()));
        return false;
    } else if (ini.Save(&error)) {
        // The file now holds what was typed, so the counters kept in memory are read from it
        // again; otherwise they would still be those from before the edit.
        if (counters) (void)station.Reread(nullptr);
        return true;
    }
    DebugLogPrint("INI Setting: %s could not be written: %s\n", path_.c_str(), error.c_str());
    ShowErrorBox(StrFormat("Unable to write to %s", path_.c_str()));
    return false;
}

bool IniTreeEditor::ApplyButtonClick() {
    if (!KeySelected() || Refused()) return false;
    const std::string value = model_[kValueEdit].text;
    if (!Acceptable(value, false)) return false;
    // Copies, because the references returned here belong to the tree and the names are still
    // needed after the write.
    const std::string section = SelectedSection(), key = SelectedKey();
    // On failure Apply stays enabled and the typed text stays in place, so the operator can try
    // again.
    if (!WriteFile([&](ProfileIni& ini) { return ini.WriteString(section, key, value); })) return false;
    DebugLogPrint("INI Setting: [%s] %s=%s\n", section.c_str(), key.c_str(), value.c_str());
    host_.ReReadSettings(path_);
    model_.SetEnabled(kApply, false);
    // Comes after the re-read because it works from the records, which must hold the new value by
    // then.
    host_.FlashInfoChange();
    return true;
}

bool IniTreeEditor::INISettingDeleteClick() {
    if (!KeySelected() || Refused()) return false;
    const std::string section = SelectedSection(), key = SelectedKey();
    if (!WriteFile([&](ProfileIni& ini) {
            // The deletion reports no result of its own, so the edit counts as taken and only the
            // save can fail.
            ini.DeleteKey(section, key);
            return true;
        }))
        return false;
    DebugLogPrint("INI Setting: [%s] %s deleted\n", section.c_str(), key.c_str());
    // Every line of the name has left the file; so does every node of it.
    auto& keys = sections_[selection_->section].keys;
    std::erase_if(keys, [&](const std::string& k) { return SameNoCase(k, key); });
    // The old index would now name the following key or lie past the end, so the selection moves
    // up to the section. Showing it below also disables Add and Delete.
    selection_->key = -1;
    if (treeChanged) treeChanged();
    TreeViewItemSelected();
    host_.ReReadSettings(path_);
    return true;
}

bool IniTreeEditor::INISettingAddClick() {
    if (!KeySelected() || Refused()) return false;
    const std::optional<std::string> answer =
        platform::prompt().Input("Please Input the Parameter", "Parameter", "");
    if (!answer) return false;
    // Trimmed before the checks, so an answer of blanks counts as empty and " Foo" is recognised
    // as a duplicate of "Foo".
    const std::string name = Trimmed(*answer);
    if (!Acceptable(name, true)) return false;
    const std::string section = SelectedSection();
    auto& keys = sections_[selection_->section].keys;
    if (std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return SameNoCase(k, name); })) {
        ShowMessage(StrFormat("The parameter %s is already in [%s]!", name.c_str(), section.c_str()));
        return false;
    }
    if (!WriteFile([&](ProfileIni& ini) { return ini.WriteString(section, name, ""); })) return false;
    DebugLogPrint("INI Setting: [%s] %s added\n", section.c_str(), name.c_str());
    // Appended rather than sorted in, so the index of the selected key still names the same key;
    // the next load puts the new one in its sorted place.
    keys.push_back(name);
    if (treeChanged) treeChanged();
    host_.ReReadSettings(path_);
    return true;
}

// Names are compared exactly here, unlike the duplicate check of Add. With keys A, A, B in a
// section S, only key 1 is red; key 0 would be red if the section were called A. Indexes outside
// the tree give false.
bool IniTreeEditor::IsRed(int section, int key) const {
    if (section < 0 || section >= static_cast<int>(sections_.size())) return false;
    const IniTreeSection& s = sections_[section];
    if (key < 0) return section > 0 && s.name == sections_[section - 1].name;
    if (key >= static_cast<int>(s.keys.size())) return false;
    return s.keys[key] == (key == 0 ? s.name : s.keys[key - 1]);
}
