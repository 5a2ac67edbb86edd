// TDRAMTestForm, "Test Sequence Setting": the DRAM test pattern dialog, a view over
// DramTestFormModel (KQLib/forms). On the left the volume, folder and file lists; on the right the
// mode, the pattern check boxes of the folder (two to a row) and the chosen sequence by slot.
// Opened modally by "Assign Pattern" on the settings page "Unused UI".
#pragma once

#include <QDialog>
#include <array>
#include <vector>

#include "KQLib/forms/DramTestForm.h"

class FormBinder;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollArea;

class DramTestForm : public QDialog {
    Q_OBJECT
public:
    explicit DramTestForm(QWidget* parent);

    // "Assign Pattern" (RDTDramTestBn) on page, which opens this dialog.
    QPushButton* AddOpenButton(QWidget* page);

    struct Controls {
        QComboBox* DriveComboBox1 = nullptr;
        QListWidget* DirectoryListBox1 = nullptr;
        QListWidget* FileListBox1 = nullptr;
        QRadioButton* SetMinBtn = nullptr;
        QRadioButton* SetCirdeBtn = nullptr;
        QRadioButton* NormalBtn = nullptr;
        QLineEdit* SetMinEdit = nullptr;
        QLineEdit* SetCirdeEdit = nullptr;
        QLabel* Lab01 = nullptr;
        QScrollArea* Check_ScrollBox = nullptr;
        QScrollArea* Select_ScrollBox = nullptr;
        std::array<QLabel*, kMaxSelectedPatterns> slotLabels{};  // TLBL%d_SelectPatFiles
        std::vector<QCheckBox*> patternBoxes;                    // TCBX%d_PatFiles
        QPushButton* DreamTestCancelbtn = nullptr;
        QPushButton* DreamTestDonebtn = nullptr;
        QPushButton* RDTDramTestBn = nullptr;
    } ui;
    DramTestFormModel& model() { return model_; }

public slots:
    // Esc and the window's close button drop the boxes as Cancel does.
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void BuildLists();
    void BuildSetting();
    void Sync();
    void ShowLists();
    void RebuildBoxes();

    DramTestFormModel model_;
    FormBinder* binder_ = nullptr;
    QWidget* checkContent_ = nullptr;
    QWidget* selectContent_ = nullptr;
    unsigned shownGeneration_ = ~0u;
    std::string shownFolder_;
    std::vector<std::string> shownFiles_;
};
