// The INI tree editor's window ("INI Setting"): the tree of the settings file's sections and keys,
// the selected key's value, Apply and Cancel, and the tree's pop-up menu with Add and Delete. The
// rules are the headless editor's (KQLib/forms/IniTreeEditor.h); this class binds the widgets.
#pragma once

#include <QDialog>

#include "KQLib/forms/IniTreeEditor.h"

class FormBinder;
class LabeledEdit;
class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class IniSettingForm : public QDialog {
    Q_OBJECT
public:
    IniSettingForm(IniEditorHost& host, QWidget* parent);

    IniTreeEditor& editor() { return editor_; }

    QTreeWidget* INISettingTreeView = nullptr;
    QLabel* ItemLabel = nullptr;
    LabeledEdit* INIValueLabeledEdit = nullptr;
    QPlainTextEdit* INIValueMemo = nullptr;
    QPushButton* ApplyButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QMenu* INISettingTreeViewPopupMenu = nullptr;
    QAction* INISettingAdd = nullptr;
    QAction* INISettingDelete = nullptr;

    // The tree item of a section (key -1) or of one of its keys; nullptr when there is none.
    QTreeWidgetItem* Item(int section, int key) const;
    // The right mouse button at pos (tree viewport coordinates): selects the node there, or
    // nothing, and opens the pop-up menu.
    void INISettingTreeViewMouseDown(const QPoint& pos);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void RebuildTree();
    void CurrentItemChanged(QTreeWidgetItem* item);
    void SyncMenu();

    IniTreeEditor editor_;
    FormBinder* binder_ = nullptr;
};
