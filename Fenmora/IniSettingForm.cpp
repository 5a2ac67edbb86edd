/*
 * Lays out the INI settings dialog and shows the state held by its editor object. Clicks and menu
 * items are passed to editor_; changes in its model reach the widgets through the binder, and
 * treeChanged makes the form rebuild the tree. Tree items carry their section and key index, which
 * is how a choice in the tree is told to the editor. The binder handles widgets only, so the form
 * itself copies the enabled state of the menu actions.
 */
#include "Fenmora/IniSettingForm.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "Fenmora/Controls.h"
#include "Fenmora/FormBinder.h"

namespace {
// Where a node's indexes are kept on its item.
constexpr int kSectionRole = Qt::UserRole;
// Holds -1 on a section's own node, so one pair of indexes can name a section or a key.
constexpr int kKeyRole = Qt::UserRole + 1;
}  // namespace

IniSettingForm::IniSettingForm(IniEditorHost& host, QWidget* parent) : QDialog(parent), editor_(host) {
    setObjectName("INISettingForm");
    setWindowTitle("INI Setting");
    QFont f("Tahoma");
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(520, 400);

    INISettingTreeView = new QTreeWidget(this);
    INISettingTreeView->setObjectName("INISettingTreeView");
    INISettingTreeView->setGeometry(8, 8, 260, 384);
    INISettingTreeView->setHeaderHidden(true);
    INISettingTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    INISettingTreeView->setContextMenuPolicy(Qt::CustomContextMenu);

    ItemLabel = new QLabel("Setting", this);
    ItemLabel->setObjectName("ItemLabel");
    ItemLabel->setGeometry(280, 12, 232, 32);
    ItemLabel->setWordWrap(true);
    INIValueLabeledEdit = new LabeledEdit(this, "Value", 0, LabeledEdit::LabelPosition::Above);
    INIValueLabeledEdit->setObjectName("INIValueLabeledEdit");
    INIValueLabeledEdit->setGeometry(280, 70, 232, 22);
    INIValueMemo = new QPlainTextEdit(this);
    INIValueMemo->setObjectName("INIValueMemo");
    INIValueMemo->setGeometry(280, 100, 232, 200);
    INIValueMemo->setReadOnly(true);
    ApplyButton = new QPushButton("Apply", this);
    ApplyButton->setObjectName("ApplyButton");
    ApplyButton->setGeometry(280, 366, 110, 26);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(402, 366, 110, 26);

    INISettingTreeViewPopupMenu = new QMenu(this);
    INISettingTreeViewPopupMenu->setObjectName("INISettingTreeViewPopupMenu");
    INISettingAdd = INISettingTreeViewPopupMenu->addAction("Add");
    INISettingAdd->setObjectName("INISettingAdd");
    INISettingDelete = INISettingTreeViewPopupMenu->addAction("Delete");
    INISettingDelete->setObjectName("INISettingDelete");

    // Must follow the creation and naming of the widgets, because the binder looks them up by
    // object name at once and pushes the model's state into them.
    binder_ = new FormBinder(editor_.model(), this, this);
    // The memo is never shown and holds nothing: its state stays the model's.
    INIValueMemo->setVisible(false);
    INIValueMemo->setEnabled(false);

    // The callback holds this form's address, which is fine because editor_ is a member and goes
    // with the form.
    editor_.treeChanged = [this] { RebuildTree(); };
    connect(INISettingTreeView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { CurrentItemChanged(item); });
    // A click on the node that is already current emits no currentItemChanged, so the editor is
    // told of clicks separately.
    connect(INISettingTreeView, &QTreeWidget::itemClicked, this, [this] { editor_.TreeViewItemSelected(); });
    connect(INISettingTreeView, &QWidget::customContextMenuRequested, this,
            &IniSettingForm::INISettingTreeViewMouseDown);
    connect(ApplyButton, &QPushButton::clicked, this, [this] { editor_.ApplyButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(INISettingAdd, &QAction::triggered, this, [this] { editor_.INISettingAddClick(); });
    connect(INISettingDelete, &QAction::triggered, this, [this] { editor_.INISettingDeleteClick(); });

    CentreOnScreen(this);
}

// Relies on RebuildTree adding nodes in index order. Item(2, -1) is the third section and Item(2,
// 0) its first key; an index outside the tree gives nullptr.
QTreeWidgetItem* IniSettingForm::Item(int section, int key) const {
    QTreeWidgetItem* top = INISettingTreeView->topLevelItem(section);
    if (!top || key < 0) return top;
    return top->child(key);
}

void IniSettingForm::RebuildTree() {
    QTreeWidget* tree = INISettingTreeView;
    // Clearing the tree and setting the current item would otherwise call CurrentItemChanged and
    // overwrite the editor's selection, which is still needed below.
    const QSignalBlocker block(tree);
    tree->clear();
    const auto& sections = editor_.sections();
    for (int s = 0; s < static_cast<int>(sections.size()); ++s) {
        auto* top = new QTreeWidgetItem(tree, {QString::fromStdString(sections[s].name)});
        top->setData(0, kSectionRole, s);
        top->setData(0, kKeyRole, -1);
        if (editor_.IsRed(s, -1)) top->setForeground(0, Qt::red);
        for (int k = 0; k < static_cast<int>(sections[s].keys.size()); ++k) {
            auto* item = new QTreeWidgetItem(top, {QString::fromStdString(sections[s].keys[k])});
            item->setData(0, kSectionRole, s);
            item->setData(0, kKeyRole, k);
            if (editor_.IsRed(s, k)) item->setForeground(0, Qt::red);
        }
    }
    // The old items are gone, so the choice is found again by its indexes. If that node no longer
    // exists, nothing is current.
    if (const auto sel = editor_.selection()) {
        if (QTreeWidgetItem* item = Item(sel->section, sel->key)) {
            // Rebuilt sections start collapsed, so the one holding the chosen key is opened.
            if (item->parent()) item->parent()->setExpanded(true);
            tree->setCurrentItem(item);
        }
    }
    // With the signals blocked, CurrentItemChanged has not run, so the menu must be brought up to
    // date here.
    SyncMenu();
}

void IniSettingForm::CurrentItemChanged(QTreeWidgetItem* item) {
    // A null item means that nothing is current any more, and the editor's selection is emptied to
    // match.
    if (!item) {
        editor_.Select(std::nullopt);
    } else {
        editor_.Select(
            IniTreeSelection{item->data(0, kSectionRole).toInt(), item->data(0, kKeyRole).toInt()});
    }
    SyncMenu();
}

// The actions are not widgets, so the binder cannot reach them. Call this after each step that may
// change what the model enables.
void IniSettingForm::SyncMenu() {
    INISettingAdd->setEnabled(editor_.model()["INISettingAdd"].enabled);
    INISettingDelete->setEnabled(editor_.model()["INISettingDelete"].enabled);
}

void IniSettingForm::INISettingTreeViewMouseDown(const QPoint& pos) {
    QTreeWidgetItem* item = INISettingTreeView->itemAt(pos);
    if (item) {
        // A right click makes the node under it current first, so that Add and Delete act on the
        // node the operator pointed at.
        INISettingTreeView->setCurrentItem(item);
    } else {
        // On the empty area the choice is dropped. Blocking the signal and calling the handler
        // directly makes it run exactly once, even when nothing was current before.
        const QSignalBlocker block(INISettingTreeView);
        INISettingTreeView->setCurrentItem(nullptr);
        CurrentItemChanged(nullptr);
    }
    editor_.TreeViewItemSelected();
    // Repeated after TreeViewItemSelected, so the menu opens with the state that this call has
    // left in the model.
    SyncMenu();
    // The position is relative to the tree's viewport, not to its frame, so the viewport must do
    // the conversion.
    INISettingTreeViewPopupMenu->popup(INISettingTreeView->viewport()->mapToGlobal(pos));
}

void IniSettingForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Runs at each show event and not just the first, so a dialog that is opened again goes
    // through FormShow again.
    editor_.FormShow();
}
