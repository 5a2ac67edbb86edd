// The flash vendor and type choice of the settings page "Information" (group "Flash Infornation"):
// the vendor list, the type list of the chosen vendor, the flash name [FlashSetting] FlashUniName
// they choose, and what applying that name rebuilds: the flash records, the plane list, the timing
// kinds and timing files, and the four geometry labels.
//
// A name that the flash list does not hold is never replaced by another flash type: it is
// reported, the flash records keep the type applied before, the lists show no choice, and a run
// is refused (FlashChoiceRefusal) until a listed type is chosen. A type whose interface has no
// timing files (type 2) is applied, but no earlier flash's timing files are kept for it: the run
// is refused as well.
// User-interface thread only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"

class FormModel;
class MainSettings;
struct _AP_INIState;
struct _AP_FlashSet;
struct _AP_Flash;
struct _FlashRecord;

// The type index within its vendor that the flash auto-detect chose; the type list selects it
// when it is rebuilt without a sender.
extern i32 g_nDetectFlashTypeIndex;

// A type-list item: name + "  /  " + part number + " (" + CEs + "CE)".
std::string FlashTypeItemText(const _FlashRecord& r);
// The type-list items of vendor v of the flash list (none for a vendor outside the list).
std::vector<std::string> FlashTypeItems(int vendor);
// The vendor whose records hold record index rec; -1 when none does.
int FlashVendorOfRecord(int rec);
// The four geometry labels (Flashinfo_Label1 ... 4) of the applied flash type.
std::array<std::string, 4> FlashInfoLabelTexts(const _AP_FlashSet& set, const _AP_Flash& flash);
// The FIComboBox item of an interface type; -1 for a type the list has no item for.
int FlashInterfaceItem(u8 interfaceType);
// Shows the flash name of the settings in the vendor and type lists (7.102's part of the choice):
// both lists filled, a name the flash list does not hold shows no vendor and no type. No handler runs.
void ShowFlashChoice(FormModel& m, const _AP_INIState& s);

// Why a run cannot start with the flash name of the settings: the name is not in the flash list,
// or its flash type's interface has no timing files. Nothing when it can.
std::optional<std::string> FlashChoiceRefusal(const _AP_INIState& s);

// What the choice chain asks of the window, in the order the chain calls it.
class FlashChoiceHost {
public:
    virtual ~FlashChoiceHost() = default;
    // Every control into the records; false (records unchanged, message shown) when one does not parse.
    virtual bool UpdateUI2Struct() = 0;
    virtual void UpdateStruct2UI() = 0;
    // The test-item check marks into the enable bytes.
    virtual void FunCheckListBoxClickCheck() = 0;
    // Applies the flash name again and checks the firmware files it names.
    virtual void BinFileChkClick() = 0;
    // The default capacity and spare ratio for the new geometry.
    virtual void RestoreDefaultRatioButtonClick() = 0;
    // The pre-run check list refreshed, without a message.
    virtual void CheckBeforeExecute() = 0;
};

class FlashChoice {
public:
    FlashChoice(FormModel& model, MainSettings& settings, FlashChoiceHost& host);

    // Hangs the vendor and type lists' handlers on the form.
    void Attach();

    // Applies [FlashSetting] FlashUniName: the flash records, PlaneComboBox, the timing kinds and
    // files (read), and the four labels. False when the name is not in the list (nothing changes)
    // or its interface has no timing files; the problem is logged every time and shown once until
    // a flash type applies whole.
    bool ChangeGlobalParameter();
    // The whole chain after a new choice (the type list's handler): the controls into the records,
    // the name applied, the records back into the controls, the parameter file, the test items,
    // the firmware files, the interface list, the default capacity when the flash type changed,
    // the pre-run check list. After a file has put the name into the records (fromControls
    // false) the lists are not copied over it.
    void FlashInfoChange(bool fromControls = true);
    // Refills the type list from the chosen vendor. From the vendor list (fromVendor) it selects
    // the first type and runs the chain; otherwise it selects g_nDetectFlashTypeIndex and leaves
    // the chain to its caller.
    void UpdateFlashList(bool fromVendor);
    // The interface type in FIComboBox (a type without an item shows "Legacy" and is set to 0 in
    // AP_Flash until the flash name is applied again), then the firmware-file check.
    void SetFIandTMC();
    // Selects record rec of the flash list in the vendor and type lists and runs the chain (the
    // flash auto-detect's choice). False, changing nothing, for an index outside the list.
    bool ChooseRecord(int rec);

private:
    void Report(const std::string& problem);

    FormModel& m_;
    MainSettings& settings_;
    FlashChoiceHost& host_;
    std::string reported_;  // the problem last shown; a chain applies the name up to three times
    std::string applied_;   // the flash name last applied whole
};
