// The INI tree editor ("INI Setting") without its widgets: the sections of a settings file as the
// top level of a tree, each section's keys below it, the selected key's value, and the commands
// Apply, Add and Delete. Values are never held in the tree: each selection reads the file again.
//
// Every command writes the one file the tree shows, whole, through an atomic save (a failed save
// is shown, the old file stays whole and the command stops there), then has the main window read
// that file again. The re-read brings the file's values into the main window's controls, so an
// edit made here is what the next save of the settings writes back.
//
// A key name or value becomes part of one line of the file: a name that is empty, or a name or
// value holding "=", "[", "]", CR or LF, or a name starting with ";" (a comment line), is refused
// with a message. Add refuses a name the section already holds (writing it would empty that key's
// value), and a cancelled Add changes nothing.
// User-interface thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/forms/FormModel.h"

class MainSettings;
class ProfileIni;

// What the editor needs of the main window.
class IniEditorHost {
public:
    virtual ~IniEditorHost() = default;
    // Reads the settings file at path into the settings records again, the controls following
    // the file (ReReadSettingsFile below).
    virtual void ReReadSettings(const std::string& path) = 0;
    // After Apply: the flash choice of the records applied again, with what derives from it.
    virtual void FlashInfoChange() {}
    // True while ports run, a drive command works, sorting results are read or a device scan runs:
    // the settings must not change then.
    virtual bool SettingsInUse() { return false; }
};

// The main window's re-read for the editor: the settings file at path read with the window marked
// not ready, so that the read's closing refresh shows the file's values in the controls instead
// of first copying the controls over them (as the settings-file loads do).
void ReReadSettingsFile(MainSettings& settings, const std::string& path);

struct IniTreeSection {
    std::string name;
    std::vector<std::string> keys;  // sorted without regard to case; equal names stay adjacent
};

// The selected node: a section (key -1) or one of its keys.
struct IniTreeSelection {
    int section = -1;
    int key = -1;
};

class IniTreeEditor {
public:
    explicit IniTreeEditor(IniEditorHost& host);

    // The controls: "ItemLabel", "INIValueLabeledEdit", "INIValueMemo", "ApplyButton",
    // "CancelButton", and the pop-up menu's items "INISettingAdd" and "INISettingDelete".
    FormModel& model() { return model_; }

    // Rebuilds the tree from the file at path, which becomes the editor's file.
    void LoadINIToTreeView(const std::string& path);
    // At start-up: the settings file when it exists; otherwise an empty tree and a log line.
    void LoadAtStartup(const std::string& settingsFile);

    const std::string& path() const { return path_; }
    const std::vector<IniTreeSection>& sections() const { return sections_; }
    std::optional<IniTreeSelection> selection() const { return selection_; }

    // The tree's selection changed (a click, a key, the right button): shows the node.
    void Select(std::optional<IniTreeSelection> node);
    // TreeViewItemSelected: shows the selected node again (nothing when none is selected).
    void TreeViewItemSelected();
    // The window is shown: the selected key's value read again.
    void FormShow() { TreeViewItemSelected(); }

    // The commands; each does nothing unless a key is selected. False when refused or when the
    // file could not be written (a message has been shown).
    bool ApplyButtonClick();
    bool INISettingDeleteClick();
    // Asks for the name through the prompt ("Please Input the Parameter").
    bool INISettingAddClick();

    // Drawn red: a key whose name equals the node just above it (the previous key of its
    // section, or for a first key the section itself), or a section named as the previous one.
    bool IsRed(int section, int key) const;

    // The view rebuilds its tree when this is called (a load, a delete, an add).
    std::function<void()> treeChanged;

private:
    bool KeySelected() const;
    const std::string& SelectedSection() const;
    const std::string& SelectedKey() const;
    // Refuses an unusable name or value with a message.
    static bool Acceptable(const std::string& text, bool isName);
    bool Refused() const;
    // Writes edit into the editor's file and saves it; false (after the message) when it failed.
    [[nodiscard]] bool WriteFile(const std::function<bool(ProfileIni&)>& edit) const;
    void ShowKey();

    IniEditorHost& host_;
    FormModel model_;
    std::string path_;
    std::vector<IniTreeSection> sections_;
    std::optional<IniTreeSelection> selection_;
};
