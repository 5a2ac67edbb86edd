#include "Fenmora/BarcodeInputBox.h"

#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "Fenmora/Controls.h"
#include "Fenmora/MainState.h"
#include "KQLib/log/Messages.h"
#include "KQLib/run/BarcodeInput.h"

namespace {

// How long a scanner that sends no Enter stays quiet once its label is whole.
constexpr int kScannerQuietMs = 150;
// Room of the edit for a scanned serial number or WWN: more than any field, so that a label too
// long is seen whole and refused.
constexpr int kScanRoom = 64;

}  // namespace

BarcodeInputBox::BarcodeInputBox(QWidget* parent) : QDialog(parent) {
    setObjectName("BarcodeInputBoxForm");
    setWindowTitle("Barcode Input Box");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint);
    setModal(true);
    setFixedSize(330, 130);
    DeviceNumberPanel = new Panel(this);
    DeviceNumberPanel->setObjectName("DeviceNumberPanel");
    DeviceNumberPanel->setGeometry(8, 8, 48, 48);
    BarcodeInputBoxLabeledEdit1 =
        new LabeledEdit(this, "Serial Number", 0, LabeledEdit::LabelPosition::Above);
    BarcodeInputBoxLabeledEdit1->setObjectName("BarcodeInputBoxLabeledEdit1");
    BarcodeInputBoxLabeledEdit1->setGeometry(66, 30, 254, 24);
    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(150, 92, 80, 28);
    OKButton->setAutoDefault(false);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(240, 92, 80, 28);
    CancelButton->setAutoDefault(false);
    connect(OKButton, &QPushButton::clicked, this, &BarcodeInputBox::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &BarcodeInputBox::CancelButtonClick);
    // A scanner that ends with Enter submits through it.
    connect(BarcodeInputBoxLabeledEdit1, &QLineEdit::returnPressed, this, &BarcodeInputBox::OKButtonClick);
    connect(BarcodeInputBoxLabeledEdit1, &QLineEdit::textEdited, this, &BarcodeInputBox::EditChanged);
    quiet_ = new QTimer(this);
    quiet_->setSingleShot(true);
    quiet_->setInterval(kScannerQuietMs);
    connect(quiet_, &QTimer::timeout, this, &BarcodeInputBox::ScannerQuiet);
}

void BarcodeInputBox::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (!e->spontaneous()) FormShow();
}

void BarcodeInputBox::FormShow() {
    BarcodeInputBoxLabeledEdit1->clear();
    BarcodeInputBoxLabeledEdit1->setFocus();
    DeviceNumberPanel->setCaption(QString::number(number));
    const auto texts = BarcodeBoxTextsFor(g_nBarcodeInputType, number);
    if (!texts) return;
    setWindowTitle(QString::fromStdString(texts->caption));
    BarcodeInputBoxLabeledEdit1->label()->setText(QString::fromStdString(texts->label));
    // A serial number or WWN longer than its field is taken whole, so that the check refuses it
    // rather than the edit cutting it without a word (and the rest of the label landing in the
    // next port's box).
    const bool identity = g_nBarcodeInputType == kBarcodeSN || g_nBarcodeInputType == kBarcodeWWN;
    BarcodeInputBoxLabeledEdit1->setMaxLength(identity ? kScanRoom : texts->maxLength);
}

void BarcodeInputBox::EditChanged(const QString& text) {
    // A scanner without Enter submits once it has sent the length it should and then nothing more:
    // a longer label is never cut at that length and split over two ports.
    if (BarcodeAutoSubmit(g_nBarcodeInputType, text.toStdString()))
        quiet_->start();
    else
        quiet_->stop();
}

void BarcodeInputBox::ScannerQuiet() {
    if (isVisible() &&
        BarcodeAutoSubmit(g_nBarcodeInputType, BarcodeInputBoxLabeledEdit1->text().toStdString()))
        OKButtonClick();
}

void BarcodeInputBox::OKButtonClick() {
    quiet_->stop();
    rejected = 0;
    const BarcodeSubmitResult r =
        SubmitBarcode(g_nBarcodeInputType, number, BarcodeInputBoxLabeledEdit1->text().toStdString());
    if (!r.rejected) {
        accept();
        return;
    }
    rejected = 1;
    ShowMessage(r.message);
    // The box stays for a new scan.
    BarcodeInputBoxLabeledEdit1->clear();
    BarcodeInputBoxLabeledEdit1->setFocus();
}

int BarcodeInputBox::exec() {
    if (!gMainGlobal.bUnattended) return QDialog::exec();
    FormShow();
    const QString label = BarcodeInputBoxLabeledEdit1->label()->text();
    platform::prompt().Input(windowTitle().toStdString(), label.toStdString(), std::string(), false);
    CancelButtonClick();
    return QDialog::Rejected;
}

void BarcodeInputBox::CancelButtonClick() {
    CancelBarcode(g_nBarcodeInputType, number);
    QDialog::reject();
}

void BarcodeInputBox::reject() {
    // Escape and the close box give up as Cancel does.
    CancelButtonClick();
}
