// The die map on the "Device Set/Test" page: the die boxes of the four channel groups, the LUN
// boxes under each die, the select ("V") and unselect ("X") buttons of each CE column and Save,
// bound to the headless die map form. Save rebuilds the remap tables and then the capacity
// figures, which depend on the dies in use.
#pragma once

#include <QObject>

#include "KQLib/forms/DieMapForm.h"

class Main;
class QCheckBox;
class QPushButton;

class DieMapPage : public QObject {
    Q_OBJECT
public:
    explicit DieMapPage(Main& window);

    DieMapForm& form() { return form_; }
    // The window's first show: the boxes from the settings, the tables rebuilt without a message.
    void FormShow();
    // The LUN boxes into the settings record (part of copying the controls into the records).
    void CopyToRecords();

    void DieRemap_Save_BtnClick();
    void AllCEClick(int ce, bool select);

    QPushButton* AllCE_C[8] = {};
    QPushButton* AllCE_UC[8] = {};
    QPushButton* DieRemap_Save_Btn = nullptr;

private:
    void DieBoxChanged(int ch, int ce, bool checked);
    void Push();

    Main& w_;
    DieMapForm form_;
    bool shown_ = false;  // FormShow has put the records into the boxes
};
