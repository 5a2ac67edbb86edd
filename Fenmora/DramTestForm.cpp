/*
 * Lets the operator pick a drive and folder, tick pattern files and see the chosen ones in
 * numbered slots. The choices live in model_, and the widgets only mirror it: handlers call the
 * model, its changed hook calls Sync, and Sync brings lists, check boxes and slot labels in line.
 * ShowLists and RebuildBoxes remember what they last showed and skip work that would change
 * nothing. The dialog is built once and reused, so showEvent starts each opening afresh.
 */
#include "Fenmora/DramTestForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <algorithm>

#include "Fenmora/Controls.h"
#include "Fenmora/FormBinder.h"
#include "platform/Paths.h"

namespace {

// A box reaches at most this close to the next column (176 - 16 - 15).
constexpr int kWidestBox = 145;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The templates' font: Tahoma, 19 pixels.
QFont TemplateFont(const QFont& base) {
    // Only family and size are replaced; weight and style stay those of the base font.
    QFont f = base;
    f.setFamily("Tahoma");
    f.setPixelSize(19);
    return f;
}

std::vector<std::string> MountedVolumes() {
    std::vector<std::string> out;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes())
        if (v.isValid() && v.isReady()) out.push_back(v.rootPath().toStdString());
    // unique removes only neighbouring duplicates, so the paths must be sorted first. Volumes that
    // are not ready, such as a reader without a card, were left out above.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

DramTestForm::DramTestForm(QWidget* parent) : QDialog(parent), model_(platform::ProgramFolder().string()) {
    setObjectName("DRAMTestForm");
    setWindowTitle("Test Sequence Setting");
    QFont f("Tahoma");
    f.setPixelSize(12);
    setFont(f);
    setFixedSize(722, 570);

    BuildLists();
    BuildSetting();

    auto* lab02 = new QLabel("Check .pat File", this);
    lab02->setObjectName("Lab02");
    lab02->setGeometry(166, 96, 340, 18);
    ui.Check_ScrollBox = new QScrollArea(this);
    ui.Check_ScrollBox->setObjectName("Check_ScrollBox");
    ui.Check_ScrollBox->setGeometry(166, 116, 340, 410);
    // The scroll area shows this widget at its own size and it has no layout, so RebuildBoxes has
    // to resize it whenever the boxes change, or they would be cut off. The same holds for
    // selectContent_ and Sync.
    checkContent_ = new QWidget;
    checkContent_->setObjectName("Check_ScrollBoxContent");
    checkContent_->setStyleSheet("QCheckBox { background-color: rgb(192, 220, 192); }");  // clMoneyGreen
    ui.Check_ScrollBox->setWidget(checkContent_);

    ui.Lab01 = new QLabel("Select .pat File", this);
    ui.Lab01->setObjectName("Lab01");
    ui.Lab01->setGeometry(514, 96, 200, 18);
    ui.Select_ScrollBox = new QScrollArea(this);
    ui.Select_ScrollBox->setObjectName("Select_ScrollBox");
    ui.Select_ScrollBox->setGeometry(514, 116, 200, 410);
    selectContent_ = new QWidget;
    selectContent_->setObjectName("Select_ScrollBoxContent");
    for (size_t j = 0; j < ui.slotLabels.size(); ++j) {
        auto* l = new QLabel(selectContent_);
        l->setObjectName(Q(SlotLabelName(j)));
        const PatternPlace p = SlotLabelPlace(j);
        l->setGeometry(p.left, p.top, p.width, p.height);
        l->setFont(TemplateFont(font()));
        ui.slotLabels[j] = l;
    }
    ui.Select_ScrollBox->setWidget(selectContent_);

    ui.DreamTestCancelbtn = new QPushButton("Cancel", this);
    ui.DreamTestCancelbtn->setObjectName("DreamTestCancelbtn");
    ui.DreamTestCancelbtn->setGeometry(526, 536, 90, 26);
    ui.DreamTestDonebtn = new QPushButton("Done", this);
    ui.DreamTestDonebtn->setObjectName("DreamTestDonebtn");
    ui.DreamTestDonebtn->setGeometry(624, 536, 90, 26);
    // Enter in the folder list opens a folder; it must not press Done as well.
    for (QPushButton* b : {ui.DreamTestCancelbtn, ui.DreamTestDonebtn}) b->setAutoDefault(false);

    binder_ = new FormBinder(model_.model(), this, this);
    // Set before the first SetDrives, so changes the model reports from here on reach the widgets.
    model_.changed = [this] { Sync(); };
    model_.SetDrives(MountedVolumes());

    connect(ui.DirectoryListBox1, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The visible text is an indented caption; the full path is stored with the item under
        // UserRole.
        model_.SetFolder(item->data(Qt::UserRole).toString().toStdString());
    });
    connect(ui.FileListBox1, &QListWidget::currentRowChanged, this, [this] { model_.FileListBox1Change(); });
    connect(ui.DreamTestDonebtn, &QPushButton::clicked, this, [this] {
        // The dialog closes only when the model accepts the input; on false it stays open with the
        // choices kept.
        if (model_.DreamTestDonebtnClick()) accept();
    });
    // Cancel goes through the overridden reject, as do Escape and the window's close button, so
    // the model hears of each of these.
    connect(ui.DreamTestCancelbtn, &QPushButton::clicked, this, &DramTestForm::reject);
    Sync();
    CentreOnScreen(this);
}

void DramTestForm::BuildLists() {
    ui.DriveComboBox1 = new QComboBox(this);
    ui.DriveComboBox1->setObjectName("DriveComboBox1");
    ui.DriveComboBox1->setGeometry(8, 8, 150, 24);
    ui.DirectoryListBox1 = new QListWidget(this);
    ui.DirectoryListBox1->setObjectName("DirectoryListBox1");
    ui.DirectoryListBox1->setGeometry(8, 40, 150, 234);
    ui.FileListBox1 = new QListWidget(this);
    ui.FileListBox1->setObjectName("FileListBox1");
    ui.FileListBox1->setGeometry(8, 282, 150, 280);
}

void DramTestForm::BuildSetting() {
    auto* group = new QGroupBox("Setting", this);
    group->setObjectName("GroupBox1");
    group->setGeometry(166, 4, 548, 84);
    // The radio buttons share this group box as parent, which makes Qt keep them mutually
    // exclusive; one placed on another parent would drop out of that.
    auto radio = [group](const char* name, const char* caption, int left, int top) {
        auto* b = new QRadioButton(caption, group);
        b->setObjectName(name);
        b->setGeometry(left, top, 100, 22);
        return b;
    };
    auto edit = [group](const char* name, int left, int top) {
        auto* e = new QLineEdit(group);
        e->setObjectName(name);
        e->setGeometry(left, top, 90, 22);
        e->setMaxLength(10);
        return e;
    };
    ui.NormalBtn = radio("NormalBtn", "Normal", 12, 22);
    ui.SetMinBtn = radio("SetMinBtn", "Set Minute :", 12, 52);
    ui.SetMinEdit = edit("SetMinEdit", 114, 52);
    ui.SetCirdeBtn = radio("SetCirdeBtn", "Set Cirde :", 240, 52);
    ui.SetCirdeEdit = edit("SetCirdeEdit", 342, 52);
}

// The button belongs to the given page, while its handler belongs to this dialog. open() returns
// at once, so code after it could not count on a finished choice.
QPushButton* DramTestForm::AddOpenButton(QWidget* page) {
    ui.RDTDramTestBn = new QPushButton("Assign Pattern", page);
    ui.RDTDramTestBn->setObjectName("RDTDramTestBn");
    ui.RDTDramTestBn->setGeometry(116, 8, 110, 26);
    // Nothing is taken from the dialog here: what Done stores stays in the settings record.
    connect(ui.RDTDramTestBn, &QPushButton::clicked, this, [this] { open(); });
    return ui.RDTDramTestBn;
}

void DramTestForm::reject() {
    // The model is told before the dialog closes, while the widgets are still showing.
    model_.DreamTestCancelbtnClick();
    QDialog::reject();
}

void DramTestForm::showEvent(QShowEvent* e) {
    // An opening, not the window coming back from minimised (which would drop the operator's checks).
    if (!e->spontaneous()) {
        // Volumes may have come or gone since the last opening, so they are read again before the
        // model starts over. Qt already counts the dialog as visible here, so a Sync set off by
        // these calls passes its isVisible check.
        model_.SetDrives(MountedVolumes());
        model_.FormShow();
    }
    QDialog::showEvent(e);
}

void DramTestForm::Sync() {
    // A hidden dialog builds no boxes: the dialog lives from start-up, and its opening shows the
    // model whole.
    if (!isVisible()) return;
    // Lists and boxes come first: after RebuildBoxes, box i on the screen stands for box i in the
    // model, which the loop below relies on.
    ShowLists();
    RebuildBoxes();
    const std::vector<PatternBox>& boxes = model_.boxes();
    for (size_t i = 0; i < boxes.size() && i < ui.patternBoxes.size(); ++i) {
        QCheckBox* b = ui.patternBoxes[i];
        // Without the blocker, setting a mark would emit toggled, call SetBoxChecked and could
        // start another Sync inside this one.
        const QSignalBlocker block(b);
        b->setChecked(boxes[i].checked);
        b->setEnabled(boxes[i].enabled);
    }
    // The slot labels grow with their names.
    int width = 0;
    for (QLabel* l : ui.slotLabels) {
        l->adjustSize();
        // adjustSize may shrink a label with a short or empty name, so the template's width is the
        // lower limit, and the height stays fixed to keep the rows even.
        l->resize(std::max(l->width(), SlotLabelPlace(0).width), SlotLabelPlace(0).height);
        width = std::max(width, l->x() + l->width() + 8);
    }
    const PatternPlace last = SlotLabelPlace(kMaxSelectedPatterns - 1);
    selectContent_->resize(width, last.top + last.height + 16);
}

void DramTestForm::ShowLists() {
    // Sync also runs for changes that leave the folder alone; refilling the lists then would lose
    // the current row and the scroll position.
    if (model_.folder() == shownFolder_ && model_.files() == shownFiles_) return;
    shownFolder_ = model_.folder();
    shownFiles_ = model_.files();
    {
        const QSignalBlocker block(ui.DirectoryListBox1);
        ui.DirectoryListBox1->clear();
        for (const FolderEntry& e : model_.FolderEntries()) {
            // Two blanks per level show the nesting: an entry at depth 3 starts after six.
            auto* item = new QListWidgetItem(QString(e.depth * 2, ' ') + Q(e.caption), ui.DirectoryListBox1);
            item->setData(Qt::UserRole, Q(e.path));
            item->setToolTip(Q(e.path));
            if (e.current) ui.DirectoryListBox1->setCurrentItem(item);
        }
    }
    // Clearing and filling can move the current row, and that signal would call FileListBox1Change
    // although the operator chose nothing.
    const QSignalBlocker block(ui.FileListBox1);
    ui.FileListBox1->clear();
    for (const std::string& name : model_.files()) ui.FileListBox1->addItem(Q(name));
}

void DramTestForm::RebuildBoxes() {
    // A toggled box can lead here through the model's changed hook. Deleting the boxes then would
    // destroy the sender in the middle of its own signal, so a mere change of a check mark must
    // leave boxGeneration as it is.
    if (shownGeneration_ == model_.boxGeneration()) return;
    shownGeneration_ = model_.boxGeneration();
    for (QCheckBox* b : ui.patternBoxes) delete b;
    ui.patternBoxes.clear();
    const std::vector<PatternBox>& boxes = model_.boxes();
    for (size_t i = 0; i < boxes.size(); ++i) {
        auto* b = new QCheckBox(Q(boxes[i].name), checkContent_);
        b->setObjectName(Q(PatternBoxName(i)));
        b->setFont(TemplateFont(font()));
        b->setToolTip(Q(boxes[i].name));
        // The captured index stays right because the boxes are always replaced as a whole, in the
        // model's order.
        connect(b, &QCheckBox::toggled, this, [this, i](bool on) { model_.SetBoxChecked(i, on); });
        ui.patternBoxes.push_back(b);
    }
    // The templates' places, with the boxes as wide as their names need up to the next column; a
    // longer name is elided, its whole text in the tool tip (the file list and the slots show it).
    int width = PatternBoxPlace(0).width;
    for (QCheckBox* b : ui.patternBoxes) width = std::max(width, b->sizeHint().width());
    // All boxes share one width: that of the widest name, at least the template's and at most 145.
    // A name needing 180 pixels gives 145.
    width = std::min(width, kWidestBox);
    int bottom = 0;
    for (size_t i = 0; i < ui.patternBoxes.size(); ++i) {
        QCheckBox* b = ui.patternBoxes[i];
        const PatternPlace p = PatternBoxPlace(i);
        const QFontMetrics fm(b->font());
        // What the check mark and its spacing take besides the text. With a size hint of 180 and a
        // text of 155 that is 25, which leaves 145 - 25 = 120 pixels for the elided name.
        const int indicator = b->sizeHint().width() - fm.horizontalAdvance(b->text());
        b->setText(fm.elidedText(b->text(), Qt::ElideRight, width - indicator));
        b->setGeometry(p.left, p.top, width, p.height);
        // A child added to a parent that is already visible stays hidden until it is shown.
        b->show();
        bottom = p.top + p.height;
    }
    // The width is measured from the left edge of place 1 and the height from the last box; with
    // no boxes only the 16 pixel margin remains as height.
    checkContent_->resize(PatternBoxPlace(1).left + width + 16, bottom + 16);
}
