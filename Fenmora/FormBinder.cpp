/*
 * Keeps a window's widgets and a form model in step, matched by control name. Construction finds
 * the widget of each control, connects its signals to the model's setters and pushes the first
 * state; from then on the model's observer calls Push for the changes it reports. Operator input
 * goes from the widget through a handler of Bind into the model, and may come back through Push.
 * Push blocks the widget's signals, which stops that circle from feeding itself. Both directions
 * go by name, and Push skips a control whose widget is not, or no longer, in widgets_.
 */
#include "Fenmora/FormBinder.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Fenmora/Controls.h"
#include "Fenmora/NamedWidgets.h"

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The lowest byte is red: 0x204080 gives red 0x80, green 0x40 and blue 0x20. The top byte is
// ignored.
QColor FromBgr(std::uint32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// Callers use a button's position in this list as the item index, which works because
// FillRadioGroup adds the buttons in item order. Buttons inside a nested box are not direct
// children and do not shift the count.
std::vector<QRadioButton*> GroupButtons(QWidget* box) {
    std::vector<QRadioButton*> out;
    for (QRadioButton* b : box->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly))
        out.push_back(b);
    return out;
}

// Calls f for each form layout among the layouts of `parent` itself (its layout, the layouts
// nested in it, a layout made with it as parent): a layout lays out only the children of the
// widget it is set on, so these are the only forms that can hold one of parent's children as a
// field. The layouts of the widgets below parent are not searched: on a settings page that is a
// walk over hundreds of widgets for every control pushed.
template <typename F>
void ForEachOwnFormLayout(QWidget* parent, F&& f) {
    for (QObject* child : parent->children()) {
        auto* layout = qobject_cast<QLayout*>(child);
        if (!layout) continue;
        // findChildren does not return the object it is called on, so a form is handed over here
        // first and the forms nested in it on the next line.
        if (auto* form = qobject_cast<QFormLayout*>(layout)) f(form);
        for (QFormLayout* form : layout->findChildren<QFormLayout*>()) f(form);
    }
}

// A check list's items that the model disables.
void ApplyItemsEnabled(QListWidget* l, const ControlState& c) {
    // A list shorter than the rows leaves the rest enabled: with {true, false} and three rows only
    // row 1 is disabled. Changing flags makes the list report itemChanged, so callers must have
    // its signals blocked, as Push does.
    for (int i = 0; i < l->count(); ++i) {
        const bool on =
            c.itemEnabled.empty() || i >= static_cast<int>(c.itemEnabled.size()) || c.itemEnabled[i];
        QListWidgetItem* it = l->item(i);
        // Only the enabled bit changes. The checkable flag set when the item was made must
        // survive.
        it->setFlags(on ? it->flags() | Qt::ItemIsEnabled : it->flags() & ~Qt::ItemIsEnabled);
    }
}

}  // namespace

// The index built from root is a temporary. The other constructor reads it only while binding and
// keeps just the widget pointers.
FormBinder::FormBinder(FormModel& model, QWidget* root, QObject* parent)
    : FormBinder(model, NamedWidgets(root), parent) {}

FormBinder::FormBinder(FormModel& model, const NamedWidgets& named, QObject* parent)
    : QObject(parent), model_(model) {
    for (const ControlState& c : model_.Controls()) {
        QWidget* w = named.Find(Q(c.name));
        if (!w) {
            unbound_.push_back(c.name);
            continue;
        }
        // Must be stored before the pushes below, because Push looks the widget up by name and
        // returns when it finds none.
        widgets_[c.name] = w;
        // A widget that goes before the binder (the window closing) is forgotten.
        connect(w, &QObject::destroyed, this, [this, name = c.name] { widgets_.erase(name); });
        Bind(c, w);
        // Items go first, since they create the rows and radio buttons whose visibility and
        // enabled state the Looks push then sets. The Items push also sets the control's value.
        Push(c, FormModel::Change::Items);
        Push(c, FormModel::Change::Looks);
    }
    model_.SetObserver([this](const ControlState& c, FormModel::Change what) { Push(c, what); });
}

FormBinder::~FormBinder() {
    // The observer holds this binder's address, so it must be removed before the binder is gone.
    model_.SetObserver(nullptr);
}

QWidget* FormBinder::widget(const std::string& name) const {
    auto it = widgets_.find(name);
    return it == widgets_.end() ? nullptr : it->second;
}

void FormBinder::FillRadioGroup(QWidget* box, const ControlState& c) {
    // The old buttons go first, so a second fill replaces them and does not add to them. Deleting
    // a button also takes it out of its layout.
    for (QRadioButton* b : GroupButtons(box)) delete b;
    auto* layout = qobject_cast<QVBoxLayout*>(box->layout());
    // A column layout from an earlier fill is used again, as a widget can hold only one layout.
    if (!layout) layout = new QVBoxLayout(box);
    for (size_t i = 0; i < c.items.size(); ++i) {
        auto* b = new QRadioButton(Q(c.items[i]), box);
        // For a box named Mode with three items the buttons are Mode_0, Mode_1 and Mode_2.
        b->setObjectName(Q(c.name) + "_" + QString::number(i));
        layout->addWidget(b);
    }
}

// Connects the signals that carry operator input, by kind of control. The handlers keep a copy of
// the name and not a reference to c, so they do not depend on how long c lives. A widget of
// another class than the kind expects gets no connection.
void FormBinder::Bind(const ControlState& c, QWidget* w) {
    const std::string name = c.name;
    switch (c.kind) {
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                connect(b, &QAbstractButton::toggled, this,
                        [this, name](bool on) { model_.SetChecked(name, on); });
            break;
        case ControlKind::Button:
            // A button that does not stay down has no state to store, so its clicks are left to
            // the window, as IniSettingForm does for Apply.
            if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable())
                connect(b, &QAbstractButton::toggled, this,
                        [this, name](bool on) { model_.SetChecked(name, on); });
            break;
        case ControlKind::Edit:
            // textEdited is emitted for the operator's typing but not for setText.
            if (auto* e = qobject_cast<QLineEdit*>(w))
                connect(e, &QLineEdit::textEdited, this,
                        [this, name](const QString& t) { model_.SetText(name, t.toStdString()); });
            break;
        case ControlKind::ComboBox:
            // This signal also fires when code changes the index, so here the blocker in Push is
            // what keeps shown values from counting as input.
            if (auto* cb = qobject_cast<QComboBox*>(w))
                connect(cb, &QComboBox::currentIndexChanged, this,
                        [this, name](int i) { model_.SetItemIndex(name, i); });
            break;
        case ControlKind::CheckListBox:
            if (auto* l = qobject_cast<QListWidget*>(w)) {
                // itemChanged does not say what changed about the item, so the check state is read
                // from it and passed on each time.
                connect(l, &QListWidget::itemChanged, this, [this, name, l](QListWidgetItem* item) {
                    model_.SetItemChecked(name, l->row(item), item->checkState() == Qt::Checked);
                });
                connect(l, &QListWidget::currentRowChanged, this,
                        [this, name](int row) { model_.SetItemIndex(name, row); });
            }
            break;
        // Radio groups are connected in Push, because their buttons are made anew with each new
        // set of items. Labels and group boxes take no input.
        case ControlKind::RadioGroup:
        case ControlKind::Label:
        case ControlKind::Group:
            break;
    }
}

// Looks sets the appearance and returns. Items rebuilds the content and goes on to the values,
// since a rebuild loses the choice. Other changes set only the value.
void FormBinder::Push(const ControlState& c, FormModel::Change what) {
    QWidget* w = widget(c.name);
    if (!w) return;
    // Covers w alone and ends at whichever return is taken. The buttons inside a radio group send
    // their own signals and need their own blockers.
    const QSignalBlocker block(w);
    if (what == FormModel::Change::Looks) {
        w->setEnabled(c.enabled);
        // A hidden control stays hidden; a shown one follows its parent's visibility.
        if (w->isHidden() == c.visible) w->setVisible(c.visible);
        // The title of a form row goes with its field (or with the row that holds the field).
        for (QWidget* field : {w, w->parentWidget()}) {
            // The first turn tries the control itself as the row's field, the second the widget
            // around it. A widget without a parent cannot be in a form and is passed over.
            QWidget* parent = field ? field->parentWidget() : nullptr;
            if (!parent) continue;
            ForEachOwnFormLayout(parent, [&](QFormLayout* form) {
                if (QWidget* title = form->labelForField(field)) {
                    title->setEnabled(c.enabled);
                    title->setVisible(c.visible);
                }
            });
        }
        if (c.colour != kNoColour) {
            // Without this a child widget does not paint its Window colour, and the palette set
            // below would not show.
            w->setAutoFillBackground(true);
            QPalette p = w->palette();
            p.setColor(QPalette::Window, FromBgr(c.colour));
            w->setPalette(p);
        }
        if (auto* box = qobject_cast<QGroupBox*>(w); box && c.kind == ControlKind::Group)
            box->setTitle(Q(c.caption));
        if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Q(c.caption));
        if (auto* p = qobject_cast<Panel*>(w)) p->setCaption(Q(c.caption));
        if (auto* l = qobject_cast<QListWidget*>(w)) ApplyItemsEnabled(l, c);
        if (c.kind == ControlKind::RadioGroup) {
            const auto buttons = GroupButtons(w);
            // An item beyond the end of itemVisible counts as shown, just as missing entries of
            // itemEnabled count as enabled.
            for (size_t i = 0; i < buttons.size(); ++i)
                buttons[i]->setVisible(c.itemVisible.empty() || i >= c.itemVisible.size() ||
                                       c.itemVisible[i]);
        }
        // An empty caption leaves the text that the window gave the button. The test on kind
        // matters because check boxes and radio buttons are QAbstractButtons too.
        if (auto* b = qobject_cast<QAbstractButton*>(w);
            b && c.kind == ControlKind::Button && !c.caption.empty())
            b->setText(Q(c.caption));
        return;
    }
    if (what == FormModel::Change::Items) {
        if (auto* cb = qobject_cast<QComboBox*>(w)) {
            // Clearing and refilling moves the current index, the first added item becoming
            // current. None of this reaches the model, and the right index is set further down.
            cb->clear();
            for (const std::string& item : c.items) cb->addItem(Q(item));
        } else if (auto* l = qobject_cast<QListWidget*>(w)) {
            l->clear();
            for (const std::string& item : c.items) {
                auto* it = new QListWidgetItem(Q(item), l);
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                // Qt draws a check box only for an item that has a check state, so one is set even
                // when the model has no value for the row.
                it->setCheckState(Qt::Unchecked);
            }
            ApplyItemsEnabled(l, c);
        } else if (c.kind == ControlKind::RadioGroup) {
            FillRadioGroup(w, c);
            const auto buttons = GroupButtons(w);
            for (size_t i = 0; i < buttons.size(); ++i) {
                const int index = static_cast<int>(i);
                const std::string name = c.name;
                // The connections went with the deleted buttons, so they are made again after each
                // fill. A move from item 1 to item 2 toggles both buttons; only the one going on
                // carries the new index.
                connect(buttons[i], &QRadioButton::toggled, this, [this, name, index](bool on) {
                    if (on) model_.SetItemIndex(name, index);
                });
            }
        }
    }
    // Values (and the value after new items).
    switch (c.kind) {
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
        case ControlKind::Button:
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                // An exclusive radio button refuses to be unchecked directly; the model has
                // already checked its partner, whose push unchecks this one.
                if (auto* r = qobject_cast<QRadioButton*>(b); r && !c.checked) {
                    r->setAutoExclusive(false);
                    r->setChecked(false);
                    r->setAutoExclusive(true);
                } else if (b->isCheckable()) {
                    b->setChecked(c.checked);
                }
            }
            break;
        case ControlKind::Edit:
            // Typed text comes back here through the model. Setting equal text again would move
            // the cursor to the end of the line while the operator edits in the middle.
            if (auto* e = qobject_cast<QLineEdit*>(w); e && e->text() != Q(c.text)) e->setText(Q(c.text));
            break;
        case ControlKind::ComboBox:
            // An index past the last item shows no choice: index 3 in a box of three items becomes
            // -1.
            if (auto* cb = qobject_cast<QComboBox*>(w))
                cb->setCurrentIndex(c.itemIndex < cb->count() ? c.itemIndex : -1);
            break;
        case ControlKind::CheckListBox:
            if (auto* l = qobject_cast<QListWidget*>(w)) {
                // Stops at the shorter of rows and stored checks, so rows without a stored value
                // keep the state they have.
                for (int i = 0; i < l->count() && i < static_cast<int>(c.itemChecked.size()); ++i)
                    l->item(i)->setCheckState(c.itemChecked[i] ? Qt::Checked : Qt::Unchecked);
                l->setCurrentRow(c.itemIndex);
            }
            break;
        case ControlKind::RadioGroup: {
            const auto buttons = GroupButtons(w);
            for (size_t i = 0; i < buttons.size(); ++i) {
                // The blocker on w does not cover its children. Unblocked, checking a button would
                // call SetItemIndex and look like a click.
                const QSignalBlocker b(buttons[i]);
                // Exclusiveness is lifted so that each button takes its value by itself; an index
                // of -1 can then leave the whole group unchecked.
                buttons[i]->setAutoExclusive(false);
                buttons[i]->setChecked(static_cast<int>(i) == c.itemIndex);
                buttons[i]->setAutoExclusive(true);
            }
            break;
        }
        case ControlKind::Label:
        case ControlKind::Group:
            break;
    }
}
