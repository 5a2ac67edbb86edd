// TPatternForm, "Please input Nand index ": the Qt view of PatternFormModel (KQLib/forms), with the
// geometry of its window definition (client 368 x 108, edits at 15/105/195/285, buttons below).
#pragma once

#include <QDialog>
#include <array>

#include "KQLib/forms/PatternForm.h"

class QLineEdit;
class QPushButton;

class PatternForm : public QDialog {
    Q_OBJECT
public:
    explicit PatternForm(QWidget* parent);

    struct Controls {
        std::array<QLineEdit*, 4> NandIndex_LabEdit{};  // NandIndex0_LabEdit .. NandIndex3_LabEdit
        QPushButton* OK_Button = nullptr;
        QPushButton* Clear_Button = nullptr;
        QPushButton* Cancel_Button = nullptr;
    } ui;
    PatternFormModel& model() { return model_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Push();
    PatternFormModel model_;
};
