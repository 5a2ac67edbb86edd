// The main window's settings pages as a headless form: every settings control, the one mapping
// table between the controls and the settings records, and the two copies along it.
//
// UpdateUI2Struct copies the controls into the records all or nothing: every row is parsed first
// (a number must fit its field, a text its capacity), and only when every row parsed are the
// records written. A row that does not parse names its control, and the records stay as they were.
// A row whose control the operator changed since the records were shown is a value entered: it
// lifts the refusal of its key (LiftRefusalsOfEnteredField); a control copied back as shown lifts
// nothing.
// UpdateStruct2UI shows the records in the controls with the handlers blocked, fills the lists
// that depend on the settings, applies the enable, visibility and colour rules once at its end,
// and prepares the 16-byte settings summary that a run writes into the drive.
// User-interface thread only, never while ports run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KQLib/forms/FormModel.h"
#include "KQLib/settings/IniKeys.h"

// How a row's control value becomes its field, and back.
enum class RowConv : std::uint8_t {
    Flag,        // check box or radio button: 1 checked, 0 not
    Int,         // decimal integer in the field's width, unsigned
    IntSigned,   // decimal integer in the field's width, may be negative (shown signed)
    IntOrEmpty,  // as Int, empty text gives 0
    Hex,         // hexadecimal digits typed without a prefix; shown in hexDigits digits ("%X" if 0)
    SmartAttr,   // "0x" and hexadecimal digits; other text gives 0; shown "0x%X"
    Text,        // 8-bit text, at most the field's capacity
    Index,       // item index of a combo box or radio group (-1: none, stored as all ones)
    LedSeconds,  // seconds as a real number, stored in 10 ms units; empty gives 0
    CapacityGB,  // real number of GB into a float field
};

struct SettingsRow {
    std::string control;
    RowConv conv;
    IniField field;
    int hexDigits = 0;
};

// The field of [section] key as the settings file's reader and writer use it; throws
// std::logic_error for a key no section table has.
IniField SettingsKeyField(const char* section, const char* key);

// What the copy to the records found.
struct SettingsCopyResult {
    bool ok = true;
    std::string control;  // the first control that did not parse
    std::string message;  // what to show the operator
    // Messages shown after a successful copy (the thermal limits above 100).
    std::vector<std::string> warnings;
};

// A box that opens other controls: they are enabled exactly while the box is checked (or, with
// openWhenChecked false, while it is not), from the first showing of the records on and after
// every change of the box, from code or from the operator, before the window is ready too.
struct EnablingSwitch {
    std::string box;
    bool openWhenChecked = true;
    std::vector<std::string> controls;
    // The copy to the records takes these controls only while they are open; a closed control
    // whose text differs from its field's is reported and shown back as the field holds it.
    bool copiedOnlyWhileOpen = false;
};

// What the refresh reads besides the records.
struct SettingsViewContext {
    std::string bestTmcFile;  // the best-timing file the timing-type list is read from
    bool deviceSequenceShown = false;
};

class SettingsForm {
public:
    explicit SettingsForm(bool rewrite);

    FormModel& model() { return model_; }
    const FormModel& model() const { return model_; }
    // The plain rows (every control whose value is a field as it stands, or a field in a simple
    // conversion); the rows whose value is spread over several controls or fields are in code.
    const std::vector<SettingsRow>& rows() const { return rows_; }
    bool rewrite() const { return rewrite_; }
    // The pages in the order they are shown, with their sub-pages ("Device Set/Test/QC").
    static std::vector<std::string> PageNames();
    // Every box of the pages that opens other controls, with the controls it opens.
    const std::vector<EnablingSwitch>& enablingSwitches() const { return switches_; }
    // Each switch's controls enabled by its box as it stands.
    void ApplyEnablingSwitches();

    SettingsCopyResult UpdateUI2Struct();
    void UpdateStruct2UI(const SettingsViewContext& ctx);
    // The timing type chosen: its note into "TMCNote_String" and its position into the feature
    // setting profile. Acts only once the window is ready (or while a flash auto-detect runs).
    void SelectTMCType_CBChange();

    // The serial-number preview: "#" takes the next character of serial, "%" the next of time;
    // a mask place past the end of either stays as it is in the mask.
    static std::string SerialPreview(const std::string& mask, const std::string& serial,
                                     const std::string& time);

private:
    void Declare();
    void DeclareSwitches();
    void ApplySwitch(const EnablingSwitch& sw);
    // The rows a closed switch keeps out of the copy; a closed control's text that is not its
    // field's goes into warnings (and into shownBack, to be shown as the field holds it).
    bool KeptOutOfCopy(const SettingsRow& row, std::vector<std::string>& warnings,
                       std::vector<const SettingsRow*>& shownBack) const;
    // What each row's control showed when the records were last shown in it (or copied from it),
    // and the fields of the rows whose control the operator has changed since: the values entered
    // in the window, which lift the refusals of their keys.
    void RememberShownValues();
    std::vector<const void*> EnteredFields() const;
    // By row, in the order of rows_; kept between calls, so that remembering again reuses the
    // texts' memory instead of building a map of every control anew.
    std::vector<std::string> shown_;
    FormModel model_;
    std::vector<SettingsRow> rows_;
    std::vector<EnablingSwitch> switches_;
    bool rewrite_;
    std::string bestTmcFile_;  // the best-timing file the last refresh listed the timing types of
};
