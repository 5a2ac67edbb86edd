// TDRAMTestForm, "Test Sequence Setting", without its widgets: the pattern folder and its files,
// one check box per file (two to a row), the 20 slot labels that show the chosen sequence, the run
// mode with its minutes and cycles, and Done and Cancel.
//
// - The static controls live in model(): "GroupBox1", the radio buttons "NormalBtn", "SetMinBtn"
//   and "SetCirdeBtn", the edits "SetMinEdit" and "SetCirdeEdit", the labels "Lab01" and "Lab02",
//   the scroll boxes "Check_ScrollBox" and "Select_ScrollBox", the slot labels
//   "TLBL0_SelectPatFiles" ... "TLBL19_SelectPatFiles", the buttons "DreamTestCancelbtn" and
//   "DreamTestDonebtn", and "DriveComboBox1" (the mounted volumes the view offers).
// - The pattern check boxes come and go with the folder's files, so they are a list of their own
//   (boxes()); the view builds a widget per box whenever boxGeneration() changes and shows
//   their states after every call (changed).
// - Checking or unchecking a box from code runs the same step as the operator's click.
// - Done checks the whole choice first and stores it in AP_INIState only when all of it is valid
//   (StoreDramChoice); the choice lives in memory only, no settings key holds it.
// User-interface thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/forms/DramPattern.h"
#include "KQLib/forms/FormModel.h"

// Pattern boxes: one per file, up to this many files of a folder.
inline constexpr size_t kMaxPatternBoxes = 1000;

struct PatternBox {
    std::string name;  // the file name, as the box's caption
    bool checked = false;
    bool enabled = true;
};

// Where a box or slot label stands in its scroll box, as the hidden templates give it.
struct PatternPlace {
    int left, top, width, height;
};
// Box i: "Sample_CkB_0" (even i) or "Sample_CkB_1" (odd i) moved down 40 pixels per row of two.
PatternPlace PatternBoxPlace(size_t i);
// Slot label j: "Selectpat_Lab" moved down 40 pixels per slot.
PatternPlace SlotLabelPlace(size_t j);
// "TCBX%d_PatFiles", "TLBL%d_SelectPatFiles".
std::string PatternBoxName(size_t i);
std::string SlotLabelName(size_t j);

// One line of the folder list: the folder's ancestors from the root down to it, then its
// subfolders; depth is the indent.
struct FolderEntry {
    std::string caption;
    std::string path;
    int depth = 0;
    bool current = false;
};

class DramTestFormModel {
public:
    // The constructor's steps: the folder list goes to the stored folder when it exists;
    // otherwise the stored mode becomes "Normal" and the list starts in startFolder.
    explicit DramTestFormModel(std::string startFolder);

    FormModel& model() { return model_; }
    const FormModel& model() const { return model_; }

    // The folder list and the file list.
    const std::string& folder() const { return folder_; }
    const std::vector<std::string>& files() const { return files_; }
    std::vector<FolderEntry> FolderEntries() const;
    // Sets the folder list (the operator's choice or code): the files are read anew, then
    // FileListBox1Change. False, and nothing changes, when path is not a folder.
    bool SetFolder(const std::string& path);
    // The drive choice: the volumes offered, and the one that holds the folder.
    void SetDrives(std::vector<std::string> mountPoints);
    // The file list read its files anew, or another file is selected in it: the boxes are built
    // again, with the stored names checked.
    void FileListBox1Change();

    // The pattern boxes.
    const std::vector<PatternBox>& boxes() const { return boxes_; }
    unsigned boxGeneration() const { return boxGeneration_; }
    // Sample_CkB_0Click: box i checked or unchecked, by the operator or by code.
    void SetBoxChecked(size_t i, bool checked);
    const PatternSlots& patternSlots() const { return slots_; }

    void FormShow();
    // Done: true when the choice is stored and the dialog closes; false with a message shown.
    bool DreamTestDonebtnClick();
    // Cancel: the boxes dropped; the stored choice stays as it was.
    void DreamTestCancelbtnClick() { ClearUI(); }

    // Called after every step that changed the boxes, the lists or the folder.
    std::function<void()> changed;

private:
    void UpdateUIBox();
    void ClearUI();
    void ModeEnabling();
    void ShowSlots();
    void ReadFiles();
    DramMode CheckedMode() const;
    void Changed() {
        if (changed) changed();
    }

    FormModel model_;
    std::string folder_;
    std::vector<std::string> files_;
    std::vector<std::string> drives_;
    std::vector<PatternBox> boxes_;
    unsigned boxGeneration_ = 0;
    PatternSlots slots_;
};
