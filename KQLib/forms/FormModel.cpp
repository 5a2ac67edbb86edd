/*
 * Keeps the state of a form's controls and announces each change in a fixed order. Every setter
 * looks its control up by name, returns early when a single value or look is already as asked,
 * stores the new state and then calls Changed, which tells the observer, runs the looks rule and
 * last the handler. Handlers run inside the setter call, so they see the new state and may call
 * setters themselves. An unknown name throws std::out_of_range.
 */
#include "KQLib/forms/FormModel.h"

ControlState& FormModel::Add(ControlState state) {
    if (index_.count(state.name)) throw std::logic_error("form control declared twice: " + state.name);
    if (state.kind == ControlKind::CheckListBox) state.itemChecked.assign(state.items.size(), false);
    // The index stores the position the control is about to take, so this line must stay before
    // push_back. Controls are never removed, which keeps the positions valid.
    index_.emplace(state.name, controls_.size());
    controls_.push_back(std::move(state));
    return controls_.back();
}

const ControlState& FormModel::operator[](std::string_view name) const {
    auto it = index_.find(name);
    if (it == index_.end()) throw std::out_of_range("no form control named " + std::string(name));
    return controls_[it->second];
}

ControlState& FormModel::At(std::string_view name) {
    // The cast is allowed because this object is not const here; it lets both lookups share one
    // search and one error.
    return const_cast<ControlState&>(static_cast<const FormModel&>(*this)[name]);
}

void FormModel::Changed(ControlState& c, Change what, bool runHandler) {
    if (observer_) observer_(c, what);
    // Radio buttons unchecked by their group count as well: a click that moves the mark from one
    // button to another adds two edits.
    if (what == Change::Value && !refreshing_) ++valueEdits_;
    if (what == Change::Value)
        if (auto rule = looksRules_.find(c.name); rule != looksRules_.end() && rule->second) rule->second();
    // A refresh blocks only the handler; the observer and the looks rule above have already run,
    // so the view stays in step with the records shown.
    if (!runHandler || refreshing_) return;
    auto it = handlers_.find(c.name);
    if (it != handlers_.end() && it->second) it->second();
}

void FormModel::SetChecked(std::string_view name, bool checked) {
    ControlState& c = At(name);
    if (c.checked == checked) return;
    c.checked = checked;
    // The others are unchecked before this button is announced, so its handler finds the group
    // settled with one button checked. Unchecking a button directly touches no other and can leave
    // the group without a choice.
    if (checked && c.kind == ControlKind::RadioButton && !c.exclusiveGroup.empty()) {
        for (ControlState& other : controls_) {
            if (&other == &c || other.kind != ControlKind::RadioButton) continue;
            if (other.exclusiveGroup != c.exclusiveGroup || !other.checked) continue;
            other.checked = false;
            Changed(other, Change::Value, false);
        }
    }
    Changed(c, Change::Value, true);
}

void FormModel::SetText(std::string_view name, std::string text) {
    ControlState& c = At(name);
    // This test also ends the echo between view and model: a widget that reports back the text it
    // was just given changes nothing.
    if (c.text == text) return;
    c.text = std::move(text);
    Changed(c, Change::Value, true);
}

void FormModel::SetItemIndex(std::string_view name, int index) {
    ControlState& c = At(name);
    // Anything below -1 means no selection. There is no upper limit here, so callers keep the
    // index within the items.
    if (index < -1) index = -1;
    if (c.itemIndex == index) return;
    c.itemIndex = index;
    Changed(c, Change::Value, true);
}

void FormModel::SetItemChecked(std::string_view name, int item, bool checked) {
    ControlState& c = At(name);
    // The limit is the number of check marks, so a control that has none ignores the call.
    if (item < 0 || static_cast<std::size_t>(item) >= c.itemChecked.size()) return;
    if (c.itemChecked[item] == checked) return;
    c.itemChecked[item] = checked;
    Changed(c, Change::Value, true);
}

// Announced even when the new items equal the old. As the index drops to -1 without a handler,
// choosing the same line again afterwards counts as a change and runs it. Emptying the visible and
// enabled lists makes every new item shown and enabled.
void FormModel::SetItems(std::string_view name, std::vector<std::string> items) {
    ControlState& c = At(name);
    c.items = std::move(items);
    c.itemChecked.assign(c.items.size(), false);
    c.itemVisible.clear();
    c.itemEnabled.clear();
    c.itemIndex = -1;
    Changed(c, Change::Items, false);
}

void FormModel::AddItem(std::string_view name, std::string item) {
    ControlState& c = At(name);
    c.items.push_back(std::move(item));
    c.itemChecked.push_back(false);
    // An empty list already means all enabled. One in use must grow with the items, or
    // SetItemEnabled would find the sizes unequal and enable everything again.
    if (!c.itemEnabled.empty()) c.itemEnabled.push_back(true);
    Changed(c, Change::Items, false);
}

void FormModel::SetEnabled(std::string_view name, bool enabled) {
    ControlState& c = At(name);
    if (c.enabled == enabled) return;
    c.enabled = enabled;
    Changed(c, Change::Looks, false);
}

void FormModel::SetVisible(std::string_view name, bool visible) {
    ControlState& c = At(name);
    if (c.visible == visible) return;
    c.visible = visible;
    Changed(c, Change::Looks, false);
}

void FormModel::SetColour(std::string_view name, std::uint32_t colour) {
    ControlState& c = At(name);
    if (c.colour == colour) return;
    c.colour = colour;
    Changed(c, Change::Looks, false);
}

void FormModel::SetCaption(std::string_view name, std::string caption) {
    ControlState& c = At(name);
    if (c.caption == caption) return;
    c.caption = std::move(caption);
    Changed(c, Change::Looks, false);
}

void FormModel::OnChange(std::string_view name, std::function<void()> handler) {
    At(name);  // the control must exist
    // A later handler replaces the earlier one, and an empty function switches it off, since
    // Changed tests it before the call.
    handlers_[std::string(name)] = std::move(handler);
}

void FormModel::OnValueLooks(std::string_view name, std::function<void()> rule) {
    At(name);  // the control must exist
    looksRules_[std::string(name)] = std::move(rule);
}

void FormModel::SetItemVisible(std::string_view name, int item, bool visible) {
    ControlState& c = At(name);
    if (item < 0 || static_cast<std::size_t>(item) >= c.items.size()) return;
    // The list is built on first use with every button shown, so hiding one button leaves the
    // others visible.
    if (c.itemVisible.size() != c.items.size()) c.itemVisible.assign(c.items.size(), true);
    if (c.itemVisible[item] == visible) return;
    c.itemVisible[item] = visible;
    Changed(c, Change::Looks, false);
}

ControlState Control(std::string name, ControlKind kind, std::string caption, bool enabled, bool visible) {
    ControlState c;
    c.name = std::move(name);
    c.kind = kind;
    c.caption = std::move(caption);
    c.enabled = enabled;
    c.visible = visible;
    return c;
}

void FormModel::SetItemEnabled(std::string_view name, int item, bool enabled) {
    ControlState& c = At(name);
    if (item < 0 || static_cast<std::size_t>(item) >= c.items.size()) return;
    // As with visibility, the list is created only when needed; enabling an item that was never
    // disabled fills it but announces nothing.
    if (c.itemEnabled.size() != c.items.size()) c.itemEnabled.assign(c.items.size(), true);
    if (c.itemEnabled[item] == enabled) return;
    c.itemEnabled[item] = enabled;
    Changed(c, Change::Looks, false);
}
