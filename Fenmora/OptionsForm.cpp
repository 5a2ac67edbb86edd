/*
 * Builds the options dialog: a tree on the left picks the page shown on the right, and a model
 * decides which page that is. Both selection signals end in TreeViewItemSelected, which passes the
 * node's level and position to model_, and ShowActivePage then shows the model's answer. Colour
 * clicks and Apply go straight to the model as well, so the form keeps no option logic of its own.
 * The pages must be added to the stack in the order of the model's page numbers.
 */
#include "Fenmora/OptionsForm.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include "Fenmora/Controls.h"
#include "Fenmora/FormBinder.h"

namespace {

// The colours a colour list box offers, with their names.
struct NamedColour {
    const char* name;
    QColor colour;
};
// The order here is the row order of both colour lists, and the name is the row's text, so
// reordering or renaming an entry changes what a row number or text refers to.
const NamedColour kColours[] = {
    {"clBlack", Qt::black},
    {"clMaroon", QColor(128, 0, 0)},
    {"clGreen", QColor(0, 128, 0)},
    {"clOlive", QColor(128, 128, 0)},
    {"clNavy", QColor(0, 0, 128)},
    {"clPurple", QColor(128, 0, 128)},
    {"clTeal", QColor(0, 128, 128)},
    {"clGray", QColor(128, 128, 128)},
    {"clSilver", QColor(192, 192, 192)},
    {"clRed", Qt::red},
    {"clLime", Qt::green},
    {"clYellow", Qt::yellow},
    {"clBlue", Qt::blue},
    {"clFuchsia", Qt::magenta},
    {"clAqua", Qt::cyan},
    {"clWhite", Qt::white},
};

QListWidget* ColourList(QWidget* parent, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    for (const NamedColour& c : kColours) {
        QPixmap swatch(14, 10);
        swatch.fill(c.colour);
        // The outline covers the pixmap's edge pixels, 0 to 13 by 0 to 9, so that a white swatch
        // still shows on a white list. The temporary painter ends with this statement, before the
        // pixmap is copied into the icon.
        QPainter(&swatch).drawRect(0, 0, 13, 9);
        new QListWidgetItem(QIcon(swatch), c.name, list);
    }
    return list;
}

}  // namespace

OptionsForm::OptionsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("OptionsForm");
    setWindowTitle("Options");
    QFont f("Tahoma");
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(594, 371);

    OptionsTreeView = new QTreeWidget(this);
    OptionsTreeView->setObjectName("OptionsTreeView");
    OptionsTreeView->setGeometry(8, 8, 200, 318);
    OptionsTreeView->setHeaderHidden(true);
    OptionsTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* root = new QTreeWidgetItem(OptionsTreeView, {OptionsModel::kRootNode});
    // The children keep the order of ChildNodes, because a child's position is later passed to the
    // model as its index.
    for (const std::string& child : OptionsModel::ChildNodes())
        new QTreeWidgetItem(root, {QString::fromStdString(child)});
    OptionsTreeView->expandAll();

    OptionsLabel = new QLabel(this);
    OptionsLabel->setObjectName("OptionsLabel");
    OptionsLabel->setGeometry(218, 8, 368, 20);
    QFont heading = OptionsLabel->font();
    heading.setBold(true);
    OptionsLabel->setFont(heading);

    OptionsPageControl = new QStackedWidget(this);
    OptionsPageControl->setObjectName("OptionsPageControl");
    OptionsPageControl->setGeometry(218, 32, 368, 294);
    blankPage_ = new QWidget;
    // The order of these calls sets the page numbers: 0 for the colours, 1 for the devices. The
    // blank page comes last so that it does not shift them.
    OptionsPageControl->addWidget(BuildColourPage());
    OptionsPageControl->addWidget(BuildDevicePage());
    OptionsPageControl->addWidget(blankPage_);

    ApplyButton = new QPushButton("Apply", this);
    ApplyButton->setObjectName("ApplyButton");
    ApplyButton->setGeometry(394, 336, 90, 26);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(496, 336, 90, 26);

    binder_ = new FormBinder(model_.model(), this, this);
    // A click (also on the node already selected) and every change of the selection, by keys or
    // from code. Not the current item: the tree makes its first node current, unselected, when it
    // gets the focus, and the heading keeps its first text until a node is selected.
    connect(OptionsTreeView, &QTreeWidget::itemClicked, this, &OptionsForm::TreeViewItemSelected);
    connect(OptionsTreeView, &QTreeWidget::itemSelectionChanged, this, &OptionsForm::TreeViewItemSelected);
    // The model learns only that a list was clicked, not which list or row. Moving through a list
    // by keys does not emit this signal.
    for (QListWidget* list : {BackgroundTextColorColorListBox, BackgroundColorListBox})
        connect(list, &QListWidget::itemClicked, this, [this] { model_.ColourListClick(); });
    // Apply only calls the model and leaves the dialog open as far as this connection goes; Cancel
    // closes it through reject.
    connect(ApplyButton, &QPushButton::clicked, this, [this] { model_.ApplyButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // No node is selected yet, so without this the stack would show its first page whatever the
    // model's active page is.
    ShowActivePage();

    CentreOnScreen(this);
}

QWidget* OptionsForm::BuildColourPage() {
    auto* page = new QWidget;
    page->setObjectName("BackgroundTextColorPage");
    BackgroundTextLabeledEdit =
        new LabeledEdit(page, "Background Text", 0, LabeledEdit::LabelPosition::Above);
    BackgroundTextLabeledEdit->setObjectName("BackgroundTextLabeledEdit");
    BackgroundTextLabeledEdit->setGeometry(8, 24, 350, 22);
    BackgroundTextLabeledEdit->setMaxLength(32);
    auto* textColour = new QLabel("Text Color", page);
    textColour->setGeometry(8, 56, 170, 16);
    BackgroundTextColorColorListBox = ColourList(page, "BackgroundTextColorColorListBox");
    BackgroundTextColorColorListBox->setGeometry(8, 74, 170, 212);
    auto* backColour = new QLabel("Background Color", page);
    backColour->setGeometry(188, 56, 170, 16);
    BackgroundColorListBox = ColourList(page, "BackgroundColorListBox");
    BackgroundColorListBox->setGeometry(188, 74, 170, 212);
    return page;
}

QWidget* OptionsForm::BuildDevicePage() {
    auto* page = new QWidget;
    page->setObjectName("DeviceMappingPage");
    for (int i = 0; i < kOptionsDeviceEdits; ++i) {
        // Eight rows to a column, filled downwards: index 7 is the last row of the first column
        // and index 8 starts the second, 180 pixels to the right. The last row ends at 6 + 7 * 24
        // + 20 = 194, just above the group box at 200.
        const int col = i / 8, row = i % 8;
        auto* edit = new LabeledEdit(page, QString("Device %1").arg(i + 1), 62);
        edit->setObjectName(QString("Device%1LabeledEdit").arg(i + 1));
        // The tag, caption and object name count devices from 1, while DeviceLabeledEdit counts
        // from 0.
        edit->setProperty("tag", i + 1);
        edit->setGeometry(70 + col * 180, 6 + row * 24, 40, 20);
        edit->setMaxLength(3);
        // Matches the three-character limit above. The validator is a child of the edit and is
        // deleted with it.
        edit->setValidator(new QIntValidator(0, 999, edit));
        auto* port = new QLabel("Port", page);
        port->setGeometry(114 + col * 180, 6 + row * 24, 40, 20);
        DeviceLabeledEdit[i] = edit;
    }
    auto* advanced = new QGroupBox("Advanced", page);
    advanced->setGeometry(8, 200, 350, 90);
    AutoCapturePortNumCheckBox = new QCheckBox("Auto capture port number", advanced);
    AutoCapturePortNumCheckBox->setObjectName("AutoCapturePortNumCheckBox");
    AutoCapturePortNumCheckBox->setGeometry(10, 18, 330, 20);
    AutoAlignmentCheckBox = new QCheckBox("Auto alignment by device mapping", advanced);
    AutoAlignmentCheckBox->setObjectName("AutoAlignmentCheckBox");
    AutoAlignmentCheckBox->setGeometry(10, 40, 330, 20);
    ShowBarcodeInDeviceNumSequencyCheckBox =
        new QCheckBox("Show barcode inputbox in device number sequency", advanced);
    ShowBarcodeInDeviceNumSequencyCheckBox->setObjectName("ShowBarcodeInDeviceNumSequencyCheckBox");
    ShowBarcodeInDeviceNumSequencyCheckBox->setGeometry(10, 62, 330, 20);
    return page;
}

// A click that changes the selection arrives through both signals, so this runs twice for it and
// has to stay harmless when repeated.
void OptionsForm::TreeViewItemSelected() {
    const QList<QTreeWidgetItem*> selected = OptionsTreeView->selectedItems();
    // With nothing selected the model is not told, and the current page stays.
    if (selected.isEmpty()) return;
    QTreeWidgetItem* item = selected.front();
    // The root is reported as level 0 with index -1, and its children as level 1 with their
    // position, so the second child gives (1, 1). A deeper node would leave the model as it was.
    if (!item->parent())
        model_.TreeViewItemSelected(0, -1);
    else if (!item->parent()->parent())
        model_.TreeViewItemSelected(1, item->parent()->indexOfChild(item));
    ShowActivePage();
}

void OptionsForm::ShowActivePage() {
    const int page = model_.activePage();
    // A negative page number means that the model has no page for the node, which shows the blank
    // one; other numbers are used as stack indexes unchanged.
    OptionsPageControl->setCurrentIndex(page < 0 ? OptionsPageControl->indexOf(blankPage_) : page);
}

// The tree keeps its selection while the dialog is hidden, so each showing reports it to the model
// again. On a first showing with nothing selected this changes nothing.
void OptionsForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    TreeViewItemSelected();
}
