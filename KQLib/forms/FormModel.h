// The headless model of a page or dialog: one state per named control, the handlers that run when
// a control's value changes, and a refresh mode in which they do not.
//
// How a window uses it:
// - The form is built once: Add() declares each control by its object name, with its kind, its
//   caption, its items and, for the view's layout, the page and group it sits in. Names are unique.
// - Code reads and writes a control's value through the setters (SetChecked, SetText,
//   SetItemIndex, SetItemChecked). As with the widgets this replaces, a setter that changes a
//   value runs the control's handler (OnChange), whether the change came from code or from the
//   operator; setting the value a control already holds runs nothing.
// - Enabled, visible, colour, caption and the items are looks: their setters never run a handler.
// - A radio button with an exclusive group name is unchecked when another button of the same
//   group is checked (without running its handler, as a click runs only the clicked button's).
// - While a Refresh object lives (refreshes nest), handlers do not run: a form that shows records
//   in its controls uses it, so that no handler copies half-shown controls back into the records.
// - A looks rule (OnValueLooks) follows a control's value with the looks of other controls (which
//   it enables or shows): it runs after every change of that value, also while refreshing, since
//   it changes no value and so cannot copy anything half-shown.
// - The view (Fenmora/FormBinder) binds a widget to each control of the same object name: the
//   model tells it every change through the observer, the widget tells the model what the
//   operator did through the same setters.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class ControlKind : std::uint8_t {
    CheckBox,      // checked
    RadioButton,   // checked; exclusive within its group
    Edit,          // text
    ComboBox,      // itemIndex among items (-1: none)
    RadioGroup,    // itemIndex among items (-1: none), shown as radio buttons in a box
    CheckListBox,  // items with a check mark each (itemChecked), itemIndex the current item
    Label,         // caption only
    Group,         // a box of other controls: caption, enabled, visible, colour
    Button,        // caption; "down" is kept in checked
};

// No colour of its own: the widget's default.
inline constexpr std::uint32_t kNoColour = 0xFFFFFFFF;

struct ControlState {
    std::string name;
    ControlKind kind = ControlKind::Edit;
    bool checked = false;
    std::string text;
    int itemIndex = -1;
    std::vector<std::string> items;
    std::vector<bool> itemChecked;  // CheckListBox: one per item
    std::vector<bool> itemVisible;  // RadioGroup: one per item; empty means all shown
    std::vector<bool> itemEnabled;  // CheckListBox: one per item; empty means all enabled
    bool enabled = true;
    bool visible = true;
    std::uint32_t colour = kNoColour;  // 0x00BBGGRR, as the stored colours of the tool's files
    std::string caption;
    // Layout hints for the view: the page and the group box the control sits in ("" for none),
    // and the radio-button group it is exclusive in.
    std::string page;
    std::string group;
    std::string exclusiveGroup;
};

// A control's state with the looks a dialog declares it with.
ControlState Control(std::string name, ControlKind kind, std::string caption = {}, bool enabled = true,
                     bool visible = true);

class FormModel {
public:
    // What changed, for the view.
    enum class Change : std::uint8_t { Value, Items, Looks };
    using Observer = std::function<void(const ControlState&, Change)>;

    // Declares a control; throws std::logic_error when the name is taken.
    ControlState& Add(ControlState state);
    bool Has(std::string_view name) const { return index_.find(name) != index_.end(); }
    // The control of that name; throws std::out_of_range when there is none.
    const ControlState& operator[](std::string_view name) const;
    const std::deque<ControlState>& Controls() const { return controls_; }

    // Values: each runs the control's handler when the value changes (unless refreshing).
    void SetChecked(std::string_view name, bool checked);
    void SetText(std::string_view name, std::string text);
    void SetItemIndex(std::string_view name, int index);
    void SetItemChecked(std::string_view name, int item, bool checked);
    // Replaces the items; the index becomes -1 and every check mark is cleared. No handler runs.
    void SetItems(std::string_view name, std::vector<std::string> items);
    void AddItem(std::string_view name, std::string item);

    // Looks: never run a handler.
    void SetEnabled(std::string_view name, bool enabled);
    void SetVisible(std::string_view name, bool visible);
    void SetColour(std::string_view name, std::uint32_t colour);
    void SetCaption(std::string_view name, std::string caption);
    // Shows or hides one button of a radio group.
    void SetItemVisible(std::string_view name, int item, bool visible);
    // Enables or disables one item of a check list (new items start enabled).
    void SetItemEnabled(std::string_view name, int item, bool enabled);

    // The handler run when the control's value changes; one per control, a later one replaces it.
    void OnChange(std::string_view name, std::function<void()> handler);
    // The looks rule run when the control's value changes, before its handler and also while
    // refreshing; one per control, a later one replaces it. It must set looks only.
    void OnValueLooks(std::string_view name, std::function<void()> rule);
    void SetObserver(Observer observer) { observer_ = std::move(observer); }

    // Handlers stay blocked while one of these lives.
    class Refresh {
    public:
        explicit Refresh(FormModel& m) : m_(m) { ++m_.refreshing_; }
        ~Refresh() { --m_.refreshing_; }
        Refresh(const Refresh&) = delete;
        Refresh& operator=(const Refresh&) = delete;

    private:
        FormModel& m_;
    };
    bool Refreshing() const { return refreshing_ != 0; }
    // How many values were set outside a refresh: what was entered, and what its handlers set.
    std::uint64_t ValueEdits() const { return valueEdits_; }

private:
    ControlState& At(std::string_view name);
    void Changed(ControlState& c, Change what, bool runHandler);

    // Looked up by a name's view: a lookup copies no name (a form is read and pushed control by
    // control, thousands of times while a window is built).
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    template <typename T>
    using ByName = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

    std::deque<ControlState> controls_;  // stable addresses
    ByName<std::size_t> index_;
    ByName<std::function<void()>> handlers_;
    ByName<std::function<void()>> looksRules_;
    Observer observer_;
    int refreshing_ = 0;
    std::uint64_t valueEdits_ = 0;
};
