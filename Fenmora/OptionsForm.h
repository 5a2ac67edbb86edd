// The Options dialog ("Options"): a tree of option pages beside the pages of controls, with Apply
// and Cancel. It stores nothing; the rules are the headless model's (KQLib/forms/OptionsModel.h).
#pragma once

#include <QDialog>
#include <array>

#include "KQLib/forms/OptionsModel.h"

class FormBinder;
class LabeledEdit;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

class OptionsForm : public QDialog {
    Q_OBJECT
public:
    explicit OptionsForm(QWidget* parent);

    OptionsModel& model() { return model_; }

    QTreeWidget* OptionsTreeView = nullptr;
    QLabel* OptionsLabel = nullptr;
    QStackedWidget* OptionsPageControl = nullptr;
    LabeledEdit* BackgroundTextLabeledEdit = nullptr;
    QListWidget* BackgroundTextColorColorListBox = nullptr;
    QListWidget* BackgroundColorListBox = nullptr;
    std::array<LabeledEdit*, kOptionsDeviceEdits> DeviceLabeledEdit{};
    QCheckBox* AutoCapturePortNumCheckBox = nullptr;
    QCheckBox* AutoAlignmentCheckBox = nullptr;
    QCheckBox* ShowBarcodeInDeviceNumSequencyCheckBox = nullptr;
    QPushButton* ApplyButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* BuildColourPage();
    QWidget* BuildDevicePage();
    void TreeViewItemSelected();
    void ShowActivePage();

    OptionsModel model_;
    QWidget* blankPage_ = nullptr;  // shown while no page is active
    FormBinder* binder_ = nullptr;
};
