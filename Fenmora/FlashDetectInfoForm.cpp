/*
 * Lets the operator pick among detected flash types in a modal window. Choose fills the widgets,
 * blocks until the window closes and then reads the selection back from the same widgets. The
 * vendor names are kept beside the list, so that a click on a line can show the vendor belonging
 * to it.
 */
#include "Fenmora/FlashDetectInfoForm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "Fenmora/Controls.h"
#include "KQLib/log/DebugLog.h"

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

FlashDetectInfoForm::FlashDetectInfoForm(QWidget* parent) : QDialog(parent) {
    setObjectName("FlashDetectInfoForm");
    setWindowTitle("Flash Auto Detect Result");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(541, 289);
    VendorLabeledEdit = new LabeledEdit(this, "Vendor", 80, LabeledEdit::LabelPosition::Above);
    VendorLabeledEdit->setObjectName("VendorLabeledEdit");
    VendorLabeledEdit->setReadOnly(true);
    VendorLabeledEdit->setGeometry(12, 24, 160, 22);
    ChannelBankLabeledEdit = new LabeledEdit(this, "Channel / Bank", 120, LabeledEdit::LabelPosition::Above);
    ChannelBankLabeledEdit->setObjectName("ChannelBankLabeledEdit");
    ChannelBankLabeledEdit->setReadOnly(true);
    ChannelBankLabeledEdit->setGeometry(186, 24, 110, 22);
    FlashPartNumberLabel = new QLabel(this);
    FlashPartNumberLabel->setObjectName("FlashPartNumberLabel");
    FlashPartNumberLabel->setGeometry(310, 26, 220, 18);
    FlashPartNumberLabel->hide();
    FlashTypeLabel = new QLabel("Type", this);
    FlashTypeLabel->setObjectName("FlashTypeLabel");
    FlashTypeLabel->setGeometry(12, 54, 60, 16);
    Label1 = new QLabel("UniName / Full Name (CE)(PairPage)(FlashInterface)(Plane)(Lun)(ID)", this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(12, 72, 517, 16);
    FlashTypeListBox = new QListWidget(this);
    FlashTypeListBox->setObjectName("FlashTypeListBox");
    FlashTypeListBox->setGeometry(12, 90, 517, 150);
    FlashTypeListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A line holds some ninety characters: the list's font is small enough to show them whole.
    QFont small = FlashTypeListBox->font();
    small.setPixelSize(11);
    FlashTypeListBox->setFont(small);
    Hybrid_Lab = new QLabel("[Note] Multi select : Shift + one click", this);
    Hybrid_Lab->setObjectName("Hybrid_Lab");
    Hybrid_Lab->setGeometry(12, 252, 300, 18);
    CloseButton = new QPushButton("Close", this);
    CloseButton->setObjectName("CloseButton");
    CloseButton->setGeometry(444, 250, 85, 26);
    // Choose ignores the dialog's result code, so this button and the close box give the same
    // answer; there is no way to cancel here.
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(FlashTypeListBox, &QListWidget::itemClicked, this, [this] { FlashTypeListBoxClick(); });
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect g = s->availableGeometry();
        // The available area may not start at 0,0, for instance with a taskbar on the left, so its
        // own offset is added. An area 1920 wide starting at 60 puts the 541 wide window at 60 +
        // 689 = 749.
        move(g.left() + (g.width() - width()) / 2, g.top() + (g.height() - height()) / 2);
    }
}

void FlashDetectInfoForm::Fill(const ChooserInput& in) {
    // Copied because later clicks need the names; entry i belongs to line i of the list.
    vendorNames_ = in.vendorNames;
    VendorLabeledEdit->setText(Q(in.vendor));
    ChannelBankLabeledEdit->setText(Q(in.channelBank));
    FlashPartNumberLabel->setText(Q(in.partNumber));
    FlashPartNumberLabel->setVisible(!in.partNumber.empty());
    FlashTypeListBox->clear();
    Hybrid_Lab->show();
    for (const std::string& line : in.lines) FlashTypeListBox->addItem(Q(line));
    // With no lines there is no item to select. Otherwise preselected must be a valid row of
    // in.lines, since item() returns null outside the list and its result is used at once.
    if (!in.lines.empty()) {
        FlashTypeListBox->setCurrentRow(in.preselected);
        FlashTypeListBox->item(in.preselected)->setSelected(true);
    }
    DebugLogPrint("FlashTypeListBox->ItemIndex = %d\n", in.lines.empty() ? 0 : 1);
    FlashTypeListBox->setFocus();
}

// Gives one flag per line in list order, plus the focused row: with the first and third of three
// lines selected, the flags are true, false, true. The focused row is -1 when no line is current.
// Reading it after closing works because the dialog is only hidden and its widgets keep their
// state.
ChooserAnswer FlashDetectInfoForm::Answer() const {
    ChooserAnswer a;
    for (int i = 0; i < FlashTypeListBox->count(); ++i)
        a.selected.push_back(FlashTypeListBox->item(i)->isSelected());
    a.focused = FlashTypeListBox->currentRow();
    return a;
}

ChooserAnswer FlashDetectInfoForm::Choose(const ChooserInput& in) {
    Fill(in);
    exec();  // "Close" and the close box both end here
    return Answer();
}

void FlashDetectInfoForm::FlashTypeListBoxClick() {
    DebugLogPrint("FlashTypeListBoxClick\n");
    const int row = FlashTypeListBox->currentRow();
    // The row is checked against the names rather than the list, so a line without a name, or no
    // current line, leaves the vendor shown as it is.
    if (row >= 0 && row < static_cast<int>(vendorNames_.size()))
        VendorLabeledEdit->setText(Q(vendorNames_[static_cast<size_t>(row)]));
}
