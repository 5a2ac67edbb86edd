// The barcode input box: one small modal dialog that takes a scanned or typed serial number, WWN,
// PPID, PSID or order number. The rules (texts per kind, automatic submit, the mask check, where a
// value is kept) are the library's; this is their window.
#pragma once

#include <QDialog>

class LabeledEdit;
class Panel;
class QPushButton;
class QTimer;

class BarcodeInputBox : public QDialog {
    Q_OBJECT
public:
    explicit BarcodeInputBox(QWidget* parent = nullptr);

    LabeledEdit* BarcodeInputBoxLabeledEdit1 = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    Panel* DeviceNumberPanel = nullptr;

    // Set by the caller before the box opens, with g_nBarcodeInputType: the 1-based port or device
    // slot, 0 for the order number.
    int number = 0;
    // 1 after a value failed its format check.
    int rejected = 0;

    void FormShow();
    void OKButtonClick();
    void CancelButtonClick();
    // Without a display nobody can scan or type: the box asks on standard error and is cancelled
    // at once, as every input box there is.
    int exec() override;

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;

private:
    void EditChanged(const QString& text);
    void ScannerQuiet();
    // A scanner that sends no Enter is done once it has been quiet this long.
    QTimer* quiet_ = nullptr;
};
