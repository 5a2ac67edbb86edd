// The sorting-result analysis on the "Analysis Result " page: the "Enable Sorting Result Analysis"
// switch and Analysis_PageControl with its tabs "Get Die info" (the die-information files and the
// RDT analysis workbook), "Analysis Data", "File Path" (the files of the workbooks made) and
// "TabSheet27". A thin view over AnalysisForm (KQLib/forms).
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "KQLib/forms/AnalysisForm.h"

class Main;
class LabeledEdit;
class QCheckBox;
class QGroupBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class PatternForm;

class AnalysisPage : public QObject {
    Q_OBJECT
public:
    explicit AnalysisPage(Main& window);

    struct Controls {
        QCheckBox* En_AnalysisSort_CB = nullptr;
        QTabWidget* Analysis_PageControl = nullptr;
        QGroupBox* MainBoardType__RG = nullptr;
        QRadioButton* mainBoardItems[2] = {};
        QGroupBox* DieInfoName__RG = nullptr;
        QRadioButton* dieInfoNameItems[3] = {};
        QPushButton* Get_SaveAllDieInfo_Btn = nullptr;
        LabeledEdit* ExcelFileName_LE = nullptr;
        QPushButton* CreateAnalysisFile_Btn = nullptr;
        QProgressBar* Get_easySR_CGauge = nullptr;
        QTreeWidget* Die_View = nullptr;
        QTreeWidget* Path_View = nullptr;
        QPushButton* RDTPatternBn = nullptr;  // "Die Remap" on "Unused UI": the NAND index dialog
        // "Die Group" with its "Save": the die map's Save (Fenmora only; unbound in the rewrite).
        QGroupBox* DieGroup_GB = nullptr;
        QPushButton* DieGroupSave_Btn = nullptr;
    } ui;
    PatternForm* patternForm = nullptr;

    AnalysisForm& model() { return model_; }
    // The file the operator picks in the folder of die-information files; a file dialog unless a
    // test puts its own answer here.
    std::function<QString()> chooseBinFile;

    void En_AnalysisSort_CBClick();
    void Get_SaveAllDieInfo_BtnClick();
    void CreateAnalysisFile_BtnClick();

signals:
    void dieInfoEnded(int files);
    void workbookEnded(bool written);

private:
    void ShowPathRows();
    Main& w_;
    AnalysisForm model_;
};
