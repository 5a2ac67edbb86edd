// Binds the widgets of a window to a headless form model (KQLib/forms/FormModel.h) by object
// name, once, when the window is built.
//
// - Model to widget: every change the model reports is pushed into the widget of the same name
//   with the widget's signals blocked, so that a value shown from the records never looks like
//   the operator's input.
// - Widget to model: what the operator does (a click, a choice, an edited text) goes into the
//   model through its setters, which run the control's handler.
// Kinds and widgets: CheckBox - QCheckBox; RadioButton - QRadioButton; Edit - QLineEdit (and
// LabeledEdit); ComboBox - QComboBox; RadioGroup - QGroupBox holding one QRadioButton per item;
// CheckListBox - QListWidget with checkable items; Label - QLabel or Panel (caption); Group -
// QGroupBox (caption, colour); Button - QAbstractButton (caption, "down" when checkable).
// Enabled and visible apply to every kind; a LabeledEdit's label follows its edit.
// User-interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <unordered_map>
#include <vector>

#include "KQLib/forms/FormModel.h"

class NamedWidgets;
class QWidget;

class FormBinder : public QObject {
    Q_OBJECT
public:
    // Binds every control of model that has a widget of its name under root; the widgets then
    // show the model's state. Names without a widget are left unbound.
    FormBinder(FormModel& model, QWidget* root, QObject* parent = nullptr);
    // The same, with the widgets by name that the window has already indexed while it built them
    // (what a walk under its root would find), so that the window is not walked a second time.
    FormBinder(FormModel& model, const NamedWidgets& named, QObject* parent = nullptr);
    // The model then reports to no one; it must still exist.
    ~FormBinder() override;

    // The widget bound to a control, or nullptr.
    QWidget* widget(const std::string& name) const;
    // Controls of the model that found no widget (for the window's tests).
    const std::vector<std::string>& unbound() const { return unbound_; }

    // Builds a radio group's buttons inside its box (one per item, in a column).
    static void FillRadioGroup(QWidget* box, const ControlState& c);

private:
    void Bind(const ControlState& c, QWidget* w);
    void Push(const ControlState& c, FormModel::Change what);

    FormModel& model_;
    std::unordered_map<std::string, QWidget*> widgets_;
    std::vector<std::string> unbound_;
};
