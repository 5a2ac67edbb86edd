// "Flash Auto Detect Result": the flash types whose IDs the auto-detect found, for the operator to
// choose from. Several lines may be selected (Shift + click); closing applies the selected one
// with the most LUNs, or the focused line when none is selected (KQLib/forms/FlashDetect.h).
#pragma once

#include <QDialog>

#include "KQLib/forms/FlashAutoDetect.h"

class LabeledEdit;
class QLabel;
class QListWidget;
class QPushButton;

class FlashDetectInfoForm : public QDialog {
    Q_OBJECT
public:
    explicit FlashDetectInfoForm(QWidget* parent);

    // Fills the window (FormShow), shows it modally and hands back what was selected.
    ChooserAnswer Choose(const ChooserInput& in);
    // Fills the window as FormShow does, without showing it (screenshots, tests).
    void Fill(const ChooserInput& in);
    ChooserAnswer Answer() const;

    LabeledEdit* VendorLabeledEdit = nullptr;
    QLabel* FlashTypeLabel = nullptr;
    QListWidget* FlashTypeListBox = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Hybrid_Lab = nullptr;
    QLabel* FlashPartNumberLabel = nullptr;
    LabeledEdit* ChannelBankLabeledEdit = nullptr;
    QPushButton* CloseButton = nullptr;

private:
    void FlashTypeListBoxClick();
    std::vector<std::string> vendorNames_;
};
