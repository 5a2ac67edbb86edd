/*
 * Builds the settings pages: it adds the controls to the form's model and, in the same pass, fills
 * the row table that ties many of them to fields of the settings records. A small builder
 * remembers the current page and group box, so a control lands wherever the latest Page, Group or
 * EndGroup call left it, and the order of calls is the layout. A control added without a row is
 * left to code outside the table. Rows hold the addresses of record fields, so the records must
 * stay where they are. The rewrite flag selects between two sets of controls.
 */
#include <cctype>
#include <cstdio>
#include <cstring>

#include "KQLib/forms/SettingsForm.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"

namespace {

// Shorthand for the key lookup. A section or key that no table has is not skipped: the lookup
// throws std::logic_error and Declare ends there, so a wrong name shows up as soon as the form is
// declared, also when a loop has put the key together.
IniField K(const char* section, const char* key) {
    return SettingsKeyField(section, key);
}

// A caption for a control the layout gives none: its name without the kind suffix, in words.
std::string CaptionFromName(const std::string& name) {
    // The first suffix in list order that matches is cut, and only that one, so a longer form
    // stands before the shorter one it ends in. With "CBox" ahead of "_CBox", a name ending in
    // "_CBox" would keep its underscore, which then becomes a trailing blank in the caption. The
    // comparison is case-sensitive, hence pairs such as "_labE" and "_LabE".
    static const char* const kSuffixes[] = {"LabeledEdit", "_LabEdit", "_LabEd", "_labE", "_LabE", "_Lbed",
                                            "_LbEdit",     "LabE",     "_LE",    "_CBox", "CBox",  "CheckBox",
                                            "ComboBox",    "_ChB",     "Chkbox", "_CB",   "_RB",   "_RG",
                                            "_Edit",       "_edit",    "Edit",   "_TH",   "_Btn",  "_btn"};
    std::string base = name;
    for (const char* s : kSuffixes) {
        const size_t n = std::strlen(s);
        // The name must be longer than the suffix, so a name that is nothing but a suffix stays
        // whole and the caption does not come out empty.
        if (base.size() > n && base.compare(base.size() - n, n, s) == 0) {
            base.resize(base.size() - n);
            break;
        }
    }
    std::string out;
    for (size_t i = 0; i < base.size(); ++i) {
        const char c = base[i];
        if (c == '_') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        // The cast is needed because isupper and islower are undefined for negative values other
        // than EOF, which a byte of 128 or more becomes where char is signed.
        const bool upper = std::isupper(static_cast<unsigned char>(c));
        if (upper && i > 0 && std::islower(static_cast<unsigned char>(base[i - 1])) && !out.empty() &&
            out.back() != ' ')
            out += ' ';
        out += c;
    }
    return out;
}

// Builds the controls and the plain rows, page by page.
class Decl {
public:
    // Keeps references to the model and the row table and writes to both as the calls are made, so
    // a Decl must not outlive them. Declare uses one as a local over the form's own members.
    Decl(FormModel& m, std::vector<SettingsRow>& rows) : m_(m), rows_(rows) {}

    // Starts a page and forgets the open groups, so controls added before the next Group stand
    // directly on the page. Only the name is kept here: calling it again with an earlier name
    // gives later controls that same page, which the end of Declare relies on.
    Decl& Page(const std::string& page) {
        page_ = page;
        group_.clear();
        outer_.clear();
        return *this;
    }
    // A group box on the page (or, with nested, inside the current group).
    void Group(const std::string& name, const std::string& caption, bool nested = false) {
        // Grouping is two levels deep. The first nested group remembers the open group as its
        // parent, and further nested groups find outer_ already set and become siblings under the
        // same parent: GroupBox2, GroupBox3 and GroupBox4 all get LED_Setting_GB. A group that is
        // not nested drops the remembered parent and stands on the page itself.
        if (!nested)
            outer_.clear();
        else if (outer_.empty())
            outer_ = group_;
        ControlState c;
        c.name = name;
        c.kind = ControlKind::Group;
        c.caption = caption;
        c.page = page_;
        c.group = nested ? outer_ : std::string();
        m_.Add(std::move(c));
        group_ = name;
    }
    // Steps back one level: from a nested group to its parent, from an outer group to the page,
    // since outer_ is empty then. The parent has to be copied before outer_ is cleared, or it
    // would be lost.
    void EndGroup() { group_ = outer_, outer_.clear(); }

    // Adds a control on the current page and in the current group, without a row. Used directly,
    // it declares a control whose value the mapping table does not carry, such as one of several
    // radio buttons that share a field, a button, or a list that code handles.
    void Add(const std::string& name, ControlKind kind, std::string caption = {},
             std::vector<std::string> items = {}, std::string exclusive = {}) {
        ControlState c;
        c.name = name;
        c.kind = kind;
        // An empty caption is replaced by one derived from the name, except for a label, which
        // stays blank until a text is set. Callers that want no visible caption on another kind
        // pass a single blank, " ", because that is not empty and is kept as it stands.
        c.caption =
            caption.empty() && kind != ControlKind::Label ? CaptionFromName(name) : std::move(caption);
        c.items = std::move(items);
        c.page = page_;
        c.group = group_;
        c.exclusiveGroup = std::move(exclusive);
        m_.Add(std::move(c));
    }
    // Appends to the table in declaration order. The form remembers the shown values by position
    // in this table (shown_), so rows must not be inserted or moved once values have been
    // remembered. The name must be that of a declared control, since it is the only link between a
    // row and its control.
    void Row(const std::string& name, RowConv conv, IniField f, int hex = 0) {
        rows_.push_back({name, conv, f, hex});
    }
    void Check(const std::string& name, IniField f, const std::string& caption = {}) {
        Add(name, ControlKind::CheckBox, caption);
        Row(name, RowConv::Flag, f);
    }
    // The conversion stands before the caption here, while Check and Text take the caption right
    // after the field. A caption therefore needs the conversion spelled out, even where it is the
    // default Int.
    void Edit(const std::string& name, IniField f, RowConv conv = RowConv::Int,
              const std::string& caption = {}, int hex = 0) {
        Add(name, ControlKind::Edit, caption);
        Row(name, conv, f, hex);
    }
    void Text(const std::string& name, IniField f, const std::string& caption = {}) {
        Edit(name, f, RowConv::Text, caption);
    }
    // The digits are the width in which the value is shown: with 4, the value 16 appears as 0010,
    // and with 0 it appears as 10. What is typed is read as hexadecimal either way, so typing 10
    // means 16.
    void Hex(const std::string& name, IniField f, int digits, const std::string& caption = {}) {
        Edit(name, f, RowConv::Hex, caption, digits);
    }
    // The position of the chosen item is what the field holds, not its text. The order of the
    // items is therefore part of the meaning of saved settings: inserting an item or sorting the
    // list would give existing values another meaning, so new items belong at the end.
    void Combo(const std::string& name, IniField f, std::vector<std::string> items,
               const std::string& caption = {}) {
        Add(name, ControlKind::ComboBox, caption, std::move(items));
        Row(name, RowConv::Index, f);
    }
    // One control with several choices, stored as an index like a combo box, so the order of its
    // items is just as binding. Radio below is the other form: single buttons, each a control of
    // its own and without a row.
    void Radios(const std::string& name, IniField f, std::vector<std::string> items,
                const std::string& caption = {}) {
        Add(name, ControlKind::RadioGroup, caption, std::move(items));
        Row(name, RowConv::Index, f);
    }
    // The exclusive name, not the surrounding group box, says which buttons release each other.
    // Buttons that form one choice must be given the same name, and separate choices different
    // names, even on the same page.
    void Radio(const std::string& name, const std::string& caption, const std::string& exclusive) {
        Add(name, ControlKind::RadioButton, caption, {}, exclusive);
    }
    void Label(const std::string& name, const std::string& caption = {}) {
        Add(name, ControlKind::Label, caption);
    }

private:
    FormModel& m_;
    std::vector<SettingsRow>& rows_;
    // outer_ is set only while a nested group is open; Group and EndGroup both depend on that to
    // tell the two levels apart.
    std::string page_, group_, outer_;
};

// Beside the controls whose changes Save INI does not write.
constexpr const char* kUsedNotSaved = "Used for this session, not saved";
// Goes further than the text above it: the controls it stands beside only display what the file
// holds, and a change made in them does not take effect in the session either.
constexpr const char* kShownNotSaved = "Shown from the file; not used or saved";

// Both ends are included, and the list is empty if last is below first. Where the list starts at
// 0, the item index equals the number shown; where it starts at 1, the index is one less, so item
// 0 of Numbers(1, 4) reads "1".
std::vector<std::string> Numbers(int first, int last) {
    std::vector<std::string> v;
    for (int i = first; i <= last; ++i) v.push_back(std::to_string(i));
    return v;
}

// The DRAM types of the DRAM type list; the index is [DeviceSetting] DramProfile.
std::vector<std::string> DramTypes() {
    // "Non" takes index 0, so the real types start at 1.
    std::vector<std::string> v = {"Non"};
    // The nesting fixes the index: 1 + 8 * kind + 4 * pair + size, each counted from 0, which
    // makes 25 entries with "Non". For example "256M16*2 (DDR3L)" is 1 + 8 + 4 + 2 = 15. Adding a
    // size or swapping the loops would shift the index of types already stored, while a further
    // kind at the end of its list would not.
    for (const char* kind : {"DDR3", "DDR3L", "DDRLP"})
        for (const char* pair : {"", "*2"})
            for (const char* size : {"64M16", "128M16", "256M16", "512M16"})
                v.push_back(std::string(size) + pair + " (" + kind + ")");
    return v;
}

}  // namespace

// Fills the model and the table from the first page to the last. The order of the statements
// matters in three ways: it places controls in pages and groups, it sets the order of the rows,
// and a control is added before its visibility is changed.
void SettingsForm::Declare() {
    Decl d(model_, rows_);
    // References to the record objects themselves, not copies: the rows built from them point at
    // the live fields, which is how the later copies reach the records.
    auto& s = AP_INIState;
    auto& r = AP_RDT_Param;
    using C = ControlKind;
    using R = RowConv;
    // True outside the rewrite program. Names that differ between the two programs are declared
    // under this flag, so code that addresses a control by name has to allow for its absence in
    // one of them.
    const bool fen = !rewrite_;

    d.Page("Device List");
    d.Check("SaveSortResult_CB", K("Setting", "SaveAllSortResult"), "Save Sort Result");
    d.Radios("PanelStyle_RG", K("Setting", "EnPanelStyle"), {"List", "Block "}, "Display Style ");
    // The control name pads the number to two digits and the key does not: the first port is
    // Device01PortNum with key DevicePortNum_1, the last Device16PortNum with DevicePortNum_16.
    // The longest name has 15 characters, well within the 24-byte buffers.
    for (int i = 0; i < 16; ++i) {
        char name[24], key[24];
        std::snprintf(name, sizeof name, "Device%02dPortNum", i + 1);
        std::snprintf(key, sizeof key, "DevicePortNum_%d", i + 1);
        d.Edit(name, K("Setting", key), R::Int, std::to_string(i + 1));
    }
    d.Add("SeqSpeedButton", C::Button, "Seq.");
    d.Add("PortMappingButton", C::Button, "Map");
    d.Add("SaveSeq_Btn", C::Button, "Save");
    d.Add("ResetSeq_Btn", C::Button, "Reset");
    d.Add("Seq_Wizard_btn", C::Button, "Seq. Wizard");
    d.Add("OffLineMode_CB", C::CheckBox, "Off Line Mode");
    model_.SetVisible("OffLineMode_CB", false);

    d.Page("Information");
    d.Add("ProdModalPanel", C::Label, "MPT");
    d.Add("StatusBarPanel0", C::Label);
    d.Check("ForceSelectFile_CB", K("Setting", "ForceSelectFile"), "Force Select File");
    d.Group("FlashInfo_GB", "Flash Infornation");
    // These lists start without items because their content depends on the settings, and they have
    // no rows. Only the plane list below is fixed; its item 0 stands for one plane.
    d.Add("FlashVendorComboBox", C::ComboBox, "Vendor");
    d.Add("FlashTypeComboBox", C::ComboBox, "Type");
    d.Add("SelectTMCType_CB", C::ComboBox, "Timing Type");
    d.Add("TMCNote_String", C::Edit, "Note");  // the row's label; the caption becomes the note's hint
    d.Add("PlaneComboBox", C::ComboBox, "Plane", Numbers(1, 4));
    // No caption is given, and a label gets none derived from its name, so these stay blank until
    // a text is set.
    for (const char* l : {"Flashinfo_Label1", "Flashinfo_Label2", "Flashinfo_Label3", "Flashinfo_Label4"})
        d.Label(l);
    d.Group("CurrentSetting_GB", "Current Settimg");
    for (const char* l :
         {"FW", "RDT", "CEN", "ID", "MN", "SN", "WWN", "IEMA", "Preformat", "Verdor", "type", "TMCFolder"}) {
        // The rewrite program has no WWN line, so CurrentSetting_WWN does not exist there.
        if (!fen && std::strcmp(l, "WWN") == 0) continue;
        d.Label(std::string("CurrentSetting_") + l);
    }
    d.Add("TargetSN_LabE", C::Edit, "Target SN");
    if (fen) d.Label("OrderNum_Lab");

    // The tool mode and its test items stay beside the test pages whatever the mode shows.
    d.Page("Device Set/Test");
    d.Add("ToolType_RG", C::RadioGroup, "Tool", {"MPT", "SORT", "QC", "MDI", "Updater"});
    d.Group("GroupBox1", "Check Test Item");
    d.Add("FunCheckListBox", C::CheckListBox, "Test Items");
    d.Add("SelectAllCheckBox", C::CheckBox, "Select/Unselect All");
    // Closes the test item box, so that the channel, bank and interface lists that follow stand on
    // the page itself.
    d.EndGroup();
    d.Add("FlashChannelComboBox", C::ComboBox, "Channel", Numbers(1, 4));
    d.Add("FlashBankComboBox", C::ComboBox, "Bank", Numbers(1, 8));
    d.Add("FIComboBox", C::ComboBox, "IF",
          {"Legacy", "Toggle 2.0", "Legacy to Toggle 1.0", "ONFI 3.0", "Legacy to Toggle 2.0", "ONFI 4.0",
           "Toggle 1.0"});

    d.Page("Device Set/Test/MP/SORT");
    d.Group("FlashModule_GB", "SSD Module Test");
    // Most rows in this group pass no caption, so the text on the page comes from the control's
    // name. Renaming such a control also changes what the operator reads.
    d.Check("CheckFlashID_CB", K("TestItems", "EnCheckFlashID"));
    d.Check("CheckCHCEComp_CB", K("TestItems", "EnCheckModuleCHCE"));
    d.Check("Check_BusIF_CB", K("TestItems", "CheckBusIF"));
    d.Check("CheckGPIO_CB", K("TestItems", "CheckGPIO"));
    d.Check("FIT_SecBuf_CB", K("TestItems", "EnCheckSectorBuf"));
    d.Check("FIT_ECC_CB", K("TestItems", "EnCheckLDPCEngine"));
    d.Check("CheckVID_CB", K("TestItems", "EnCheckVID"));
    d.Check("CheckUNIC_CB", K("TestItems", "EnCheckUNIC"));
    d.Check("FIT_DataPath_CB", K("TestItems", "EnCheckDataPath"));
    d.Edit("LabeledEditECCThreshold", K("TestItems", "FlashTestDataPathThreshold"), R::Int, "ECC Threshold");
    // Signed, unlike the other plain numbers on these pages: a negative entry such as -1 is
    // accepted and shown again as -1 instead of as a large unsigned value.
    d.Edit("Sweep_Loop_LE", K("TestItems", "CacheTestLoop"), R::IntSigned);
    d.Edit("Sweep_blk_LE", K("TestItems", "CacheTestBLK"), R::IntSigned);
    d.Check("ChecktPro_CB", K("TestItems", "ChecktProg"));
    d.Hex("LabE_tprogThreshold", K("TestItems", "AssignBLK"), 4, "tProg Block (hex)");
    d.Check("Check_Intel_M26N28_CB", K("TestItems", "ChecktM26N28"));
    d.Radios("Select_M26N28_RG", K("TestItems", "SelectM26N28"), {"M26", "N28"});
    d.Hex("Check_M26N28_BLK_LabE", K("TestItems", "AssignBLKChecktM26N28"), 4, "M26/N28 Block (hex)");
    d.Check("CheckNandSweep_CB", K("TestItems", "NandSweepFirst"));
    if (fen) d.Check("CheckDlyRange_CB", K("TestItems", "EnCheckDlyRange"));
    d.Check("EraseAllCheckBad_CB", IniField::Of(r.bEraseAllCheckBad));
    d.EndGroup();
    d.Add("PFormatRadioGroup", C::RadioGroup, "Preformat Mode",
          {"Factory Defect BB", "Inherit FW BB", "Erase Search", "Inherit RDT BB", "Inherit Sorting BB",
           "Auto Inherit"});
    // The die options beside the die map. Only the rewrite program keeps " Unbalance " and the
    // hidden "  Die Remap" (in flags without keys); "  Full Capacity" has a handler of its own.
    if (fen) {
        // The same two names exist in both programs, so hiding DieRemap_CB below works in either.
        // Here they have no rows, and the table copies copy nothing for them.
        d.Add("Unbalance_CB", C::CheckBox, " Unbalance ");
        d.Add("DieRemap_CB", C::CheckBox, "  Die Remap");
    } else {
        d.Check("Unbalance_CB", IniField::Of(s.bUnbalance), " Unbalance ");
        d.Check("DieRemap_CB", IniField::Of(s.bDieRemap), "  Die Remap");
    }
    model_.SetVisible("DieRemap_CB", false);
    d.Add("HybridLUN_CB", C::CheckBox, "  Hybrid LUN");
    d.Add("FullCapacity_CB", C::CheckBox, "  Full Capacity");
    d.Group("GroupBox30", "SMART Info");
    d.Check("Reset_smart_CB", K("TestItems", "EnResetSmart"));
    d.Check("Set_smart_CB", K("TestItems", "EnSetSmart"));
    // The id is part of both control names and of the key, so it must be spelled as the key table
    // has it: "0C" gives Smart_0C_CB, Smart_0C_edit and key Smart_0C_Value. Only the value has a
    // row; the check box has none. Its edit gets a blank caption because the box beside it already
    // names the attribute.
    for (const char* a : {"0C", "C0", "09", "E9", "EA", "F1", "F2", "A8", "B1", "05"}) {
        const std::string id = a;
        d.Add("Smart_" + id + "_CB", C::CheckBox, "SMART " + id);
        d.Edit("Smart_" + id + "_edit", K("TestItems", ("Smart_" + id + "_Value").c_str()), R::Int, " ");
    }

    // One group per QC test item: selecting the item highlights its group, the lock closes most.
    d.Page("Device Set/Test/QC");
    d.Group("CheckModelNumberGroupBox", "Model Number");
    d.Text("ModelNumberLabeledEdit", K("CheckItems", "CheckModelNumberValue"), "Model Number");
    d.Group("CheckFirmwareVersionGroupBox", "Firmware Version");
    d.Text("FirmwareVersionLabeledEdit", K("CheckItems", "CheckFirmwareVersionValue"), "Firmware Version");
    d.Group("IDEMACapacityGroupBox", "IDEMA Capacity");
    d.Add("IDEMACapacityEdit", C::Edit, "Capacity(GB)");
    // The field is a float, so the row uses the real-number conversion: an entry with a fraction
    // such as 111.8 is accepted, where the integer conversions take whole numbers only.
    d.Row("IDEMACapacityEdit", R::CapacityGB, IniField{&s.IDEMACapacityGB, 4, false, false});
    d.Group("CheckSNGroupBox", "Serial Number");
    // The three buttons together express one choice, which is why none has a row of its own.
    // SNCheck and the WWNCheck of the next group are separate names, so choosing a serial number
    // check does not release the WWN check.
    d.Radio("SNBarcodeRadioButton", "Barcode", "SNCheck");
    d.Radio("SNPatternRadioButton", "Pattern", "SNCheck");
    d.Radio("SNBarcodeAndPatternRadioButton", "Barcode and Pattern", "SNCheck");
    d.Text("SNPatternLabeledEdit", K("CheckItems", "SnCheckPattern"), "Pattern");
    d.Text("SNMaskLabeledEdit", K("CheckItems", "SnCheckMask"), "Mask");
    d.Edit("SNLengthLabeledEdit", K("CheckItems", "SnCheckLength"), R::Int, "Length");
    d.Group("CheckWWNGroupBox", "WWN");
    d.Radio("WWNBarcodeRadioButton", "Barcode", "WWNCheck");
    d.Radio("WWNPatternRadioButton", "Pattern", "WWNCheck");
    d.Radio("WWNBarcodeAndPatternRadioButton", "Barcode and Pattern", "WWNCheck");
    d.Text("WWNPatternLabeledEdit", K("CheckItems", "WWNCheckPattern"), "Pattern");
    d.Text("WWNMaskLabeledEdit", K("CheckItems", "WWNCheckMask"), "Mask");
    d.Group("RWTestPercentageGroupBox", "RWTest Percentage");
    d.Edit("RWTestPercentageEdit", K("CheckItems", "RWTestPercentageValue"), R::Int, "Percentage");
    d.Edit("RWTestPercentageCycleEdit", K("CheckItems", "RWTestPercentageCycleValue"), R::Int, "Cycle");
    d.Group("WriteTestFullGroupBox", "WriteTest Full");
    d.Edit("WTestFullCycleEdit", K("CheckItems", "WTestFullCycleValue"), R::Int, "Cycle");
    d.Group("RWTestFullGroupBox", "RWTest Full");
    d.Edit("RWTestFullCycleEdit", K("CheckItems", "RWTestFullCycleValue"), R::Int, "Cycle");
    d.Group("CheckTemperatureGroupBox", "Check Temperature");
    d.Edit("CheckTemperatureValueLabeledEdit", K("CheckItems", "CheckMaxTemperatureValue"), R::Int,
           "Max Temperature");
    d.Group("CheckSATAGroupBox", "Check SATA Speed");
    d.Radio("Gen1RadioButton", "Gen1", "SATASpeed");
    d.Radio("Gen2RadioButton", "Gen2", "SATASpeed");
    d.Radio("Gen3RadioButton", "Gen3", "SATASpeed");
    d.Group("CheckMPSettingGroupBox", "Check MP Setting");
    // Bound to a field of AP_OtSet, the only row here that reaches into that record. A path longer
    // than the field's capacity does not parse, and the copy is then refused as a whole.
    d.Text("MPDpdEdit", IniField::Of(AP_OtSet.DPDFile), "MP DPD");
    d.Add("LoadMPDpdButton", C::Button, "Load");
    d.Group("CheckSMARTGroupBox", "Check SMART");
    // These values need the "0x" prefix, unlike the Hex rows: "0x1F" gives 31, while "1F" counts
    // as other text and gives 0. A wrong entry therefore does not stop the copy; it shows as 0x0
    // once the records are displayed again.
    for (int i = 1; i <= 8; ++i) {
        const std::string n = std::to_string(i);
        d.Check("Attr" + n + "CheckBox", K("CheckItems", ("EnCheckSmartAttr" + n).c_str()), "Attribute " + n);
        d.Edit("Attr" + n + "LabeledEdit", K("CheckItems", ("SmartAttrValue" + n).c_str()), R::SmartAttr,
               " ");
    }
    d.Group("CheckPartitionGroupBox", "Check Partition");
    d.Edit("PartitionCountLabeledEdit", K("CheckItems", "PartitionCount"), R::Int, "Partition Count");

    d.Page("Device Set/Test/MDI");
    d.Group("MDIItems_GB", "Modify");
    // Item 0 leaves the capacity to be found automatically and the sizes follow from 1, so "
    // 240GB" is stored as 5. The rewrite program has neither the control nor the row.
    if (fen)
        d.Combo("Capacity_ComboBox", K("DeviceSetting", "CapacityIndex"),
                {" Auto", " 60GB", " 64GB", " 120GB", " 128GB", " 240GB", " 250GB", " 256GB", " 480GB",
                 " 500GB", " 512GB", " 960GB", " 1000GB", " 1024GB", " 1920GB", " 2000GB", " 2048GB"},
                "Capacity(GB)");
    d.Check("MDI_MN_CB", K("TestItems", "EnModifyMN"), "  Modify Model Number");
    d.Check("MDI_FWV_CB", K("TestItems", "EnModifyFWV"), "  Modify FW Version");
    d.Check("MDI_SN_CB", K("TestItems", "EnModifySN"), "  Modify Serial Namber");
    d.Check("MDI_WWN_CB", K("TestItems", "EnModifyWWN"), "  Modify World Wide Name ");
    d.Check("Del_Partition_CB", K("Setting", "EnDeleteVolumeBeforeMP"), "  Delete Partition");
    d.Text("ModelNumLabeledEdit", K("DeviceSetting", "ModelNum"), "Model Number");
    d.Text("FirmwareVerLabeledEdit", K("DeviceSetting", "FirmwareVer"), "Firmware Version");
    d.Group("WWNGroupBox", "World Wide Name");
    d.Check("WWN_BarCode_CB", K("Setting", "EnWWNBarCode"), "WWN Barcode");
    d.Text("OUILabeledEdit", K("DeviceSetting", "OUI"), "OUI");
    d.Text("UIDLabeledEdit", K("DeviceSetting", "UID"), "UID");
    d.Add("UIDInputComboBox", C::ComboBox, "UID Input",
          {"Don't Auto Increase", "Auto Increase in Decimal", "Auto Increase in Hexadecimal", "Inherit WWN"});
    if (fen) {
        d.Text("WWN_maskEdit", K("DeviceSetting", "WWWNMask"), "WWN Mask");
        d.Check("WWNMask_CB", K("DeviceSetting", "EnCheckWWN"), "Check WWN Mask");
        d.Add("Check_WWN_Format_Btn", C::Button, "Check Format");
    }
    d.Group("SNGroupBox", "Serial Number");
    d.Check("SN_BarCode_CB", K("Setting", "EnSNBarCode"), "SN Barcode");
    // Two controls carry the serial number length, but only SNLengthEdit below has a row. The
    // table reads the length from that one, whatever the spin control shows.
    d.Add("SNLengthSpinEdit", C::Edit, "SN Length");
    d.Edit("SNLengthEdit", K("DeviceSetting", "SNLength"), R::Int, "SN Length");
    d.Check("En_EndSN_CB", K("DeviceSetting", "EnEndSN"), "End SN");
    d.Text("SerialNumLabeledEdit", K("DeviceSetting", "SerialNum"), "Start SN");
    d.Label("startSN_count_lab");
    d.Text("SerialNum_StringEdit", K("DeviceSetting", "SerialString"), "SN Mask");
    d.Label("mask_count_lab");
    // Explains the mask to the operator. With mask "AB%%##", serial "01" and time "25", the
    // preview reads "AB2501"; with serial "0" the last place has nothing left to take and it reads
    // "AB250#".
    d.Label("Label6", "#: Number Mask");
    d.Label("Label7", "%: Date Mask");
    d.Text("End_SerialNumLabeledEdit", K("DeviceSetting", "EndSerialNum"), "End SN");
    d.Label("endSN_count_lab");
    d.Add("Mount_Time_CB", C::CheckBox, "  Mount time");
    d.Text("Mount_Time_LE", K("DeviceSetting", "SNTime"), "Mount Time");
    d.Add("SNInputComboBox", C::ComboBox, "SN Input",
          {"Don't Auto Increase", "Auto Increase in Decimal", "Auto Increase in Hexadecimal", "Inherit SN"});
    if (fen) d.Check("EnableCountDec_CB", K("Setting", "EnCountDec"), "Count Decimal");
    d.Add("Check_SN_Format_Btn", C::Button, "Check Format");
    // The die map: the die boxes of each channel inside it, so that what disables the map
    // disables them too (the boxes themselves are the die map page's).
    d.Group("Unbalance_GB", "Die Map");
    for (int ch = 0; ch < 4; ++ch) {
        d.Group("DieRemap_CB_CH" + std::to_string(ch) + "_GB", "CH " + std::to_string(ch), true);
        // Returns to Unbalance_GB, so the next pass nests in the die map again, and a control
        // added after the loop would stand in the map rather than in the box of the last channel.
        d.EndGroup();
    }

    d.Page("Device Set/Test/Updater");
    d.Label("Updater_Lab",
            "Updater runs no steps of its own: START refuses a run in this mode,\n"
            "since it would test nothing. The firmware of finished drives is\n"
            "rewritten by Fenmora-rewrite.");

    d.Page("SYS Setting");
    d.Group("FeatureSetting_GB", "Feature Setting");
    d.Check("PureSLC_CB", K("FwSetting", "PureSLC"), " Pure SLC");
    d.Check("PureTLC_CB", K("FwSetting", "PureTLC"), " Pure TLC");
    d.Check("TurboMode_CB", IniField::Of(s.FullTurboMode), " Full Turbo Mode");
    d.Check("En_VD_CB", K("FwSetting", "EnVD"), " Enable RAID");
    // Despite its name, a checked box stores 1 in EnableHIPM, as its caption says. The same holds
    // for DisableDIPM_CB and for DisableC2_CheckBox further down: the field decides the sense, so
    // code must not invert it because of the control's name.
    d.Check("DisableHIPM_CB", K("FwSetting", "EnableHIPM"), " Enable HIPM");
    d.Check("DisableDIPM_CB", K("FwSetting", "EnableDIPM"), " Enable DIPM");
    d.Check("EnablePLD_ChB", K("FwSetting", "EnPLD"), " Enable PLD");
    d.Check("EnablePLP_ChB", K("FwSetting", "EnPLP"), " Enable PLP");
    d.Check("EnableWP_ChB", K("FwSetting", "EnWriteProtect"), " Enable Write Protect");
    d.Check("EnableQE_ChB", K("FwSetting", "EnQuickErase"), " Enable Quick Erase");
    d.Check("Enable_DS_ChB", K("FwSetting", "EnDeviceSleep"), " Enable Device Sleep");
    d.Check("KeepEraseCount_CB", K("FwSetting", "EnKeepEraseCount"), " Keep Erase Count");
    d.Check("KeepSMARTInfo_CB", IniField::Of(s.bKeepSMARTInfo), " Keep SMART Info");
    d.Check("EnKeepTMC_CB", K("FwSetting", "EnKeepTMC"), " Keep TMC");
    d.Check("RefineLDPC_TH_CB", IniField::Of(r.EnRefineLDPCTh), " Refine LDPC Threshold");
    d.Edit("AssignLDPCTH_LE", IniField::Of(r.SetRefineLDPCTh), R::Int, "LDPC Threshold");
    d.Group("SmartSetting_GB", "SMART Setting");
    d.Check("DisableC2_CheckBox", K("FwSetting", "EnableSmartC2"), " Enable SMART 0xC2");
    // Each id yields two boxes and two keys of different shape: "05" gives EnSMART05Chkbox with
    // key EnSmart05Enable, and Display_05_CB with key EnSmart05_Display. The capitals differ
    // between the control names and the keys.
    for (const char* a : {"01", "05", "A9", "B1", "C4", "C5", "C7"}) {
        const std::string id = a;
        d.Check("EnSMART" + id + "Chkbox", K("FwSetting", ("EnSmart" + id + "Enable").c_str()),
                "Enable " + id);
        d.Check("Display_" + id + "_CB", K("FwSetting", ("EnSmart" + id + "_Display").c_str()),
                "Display " + id);
    }
    d.Group("ThermalGroupBox", "Thermal Sensor");
    // The three Thermal buttons are one choice over internal sensor, external sensor and constant
    // value. Neither they nor the sensor list between them have rows.
    d.Radio("Internal_thermal_RB", "Internal Thermal Sensor", "Thermal");
    d.Radio("External_thermal_RB", "External Thermal Sensor", "Thermal");
    d.Add("External_type_CB", C::ComboBox, "Sensor",
          {"LM75B", "G781", "TMP102", "S5851", "GT34TS02", "GT34TS04", "LM73", "NAND"});
    d.Radio("Default_thermal_RB", "Constant Value (ex:0~99)", "Thermal");
    // Unsigned rows: a negative temperature does not parse, and then nothing of the whole form is
    // copied.
    d.Edit("MaxThermal_LabEdit", K("FwSetting", "CusMaxThermal"), R::Int, "Max ");
    d.Edit("CurThermal_LabEdit", K("FwSetting", "CusCurThermal"), R::Int, "Cur  ");
    d.Edit("MinThermal_LabEdit", K("FwSetting", "CusMinThermal"), R::Int, "Min  ");
    d.Edit("Internal_thermal_Scale_edit", K("FwSetting", "InternalThermalScale"), R::Int, "Scale ");
    d.Edit("Internal_thermal_value_edit", K("FwSetting", "InternalThermal"), R::Int, "Base");
    d.Edit("Internal_thermal_Minvalue_edit", K("FwSetting", "InternalMinThermal"), R::Int, "Min ");
    d.Edit("Internal_thermal_Maxvalue_edit", K("FwSetting", "InternalMaxThermal"), R::Int, "Max ");
    d.Edit("throttle_high_LabE", K("FwSetting", "throttle_lv_high"), R::Int, "Throttle High LV  ");
    d.Edit("throttle_mid_LabE", K("FwSetting", "throttle_lv_mid"), R::Int, " Mid LV  ");
    d.Group("IDEMACapacitySetting_GB", "IDEMA Capacity Setting");
    // An aid for working out the ratio: neither this capacity nor its two buttons have a row. What
    // reaches the records from this group is the defect ratio below.
    d.Add("IDEMALabeledEdit", C::Edit, "Capacity(GB)");
    d.Add("CalcIDEMAtoRatioButton", C::Button, "Set");
    d.Add("RestoreDefaultRatioButton", C::Button, "Restore");
    // The unit is a thousandth, as the label beside it says, so 70 means 7 percent although the
    // key speaks of a percentage. The key def_percentage on the RD Setting page is a different one
    // with its own control.
    d.Edit("DefectBlockRatioLabeledEdit", K("FwSetting", "DefPercentage"), R::Int, "Defect Ratio");
    d.Label("DefectRatioUnit_Lab", "(1/1000)");
    d.Group("SysFwSetting_GB", "FW Setting");
    d.Edit("HSPDCapacity_LabEd", K("FwSetting", "HSPDCapacity"), R::Int, "HSPD Capacity (GB) ");
    d.Edit("HSPD_BLK_Qnty_LabEd", K("FwSetting", "HSPDblkQnty"), R::Int, "Fix SLC BU ");
    d.Edit("DCO_LabEd", K("FwSetting", "DCO"), R::Int, "DCO");
    d.Check("SW_THR_Auto_CB", K("FwSetting", "EnSwThrAuto"), "  Auto");
    d.Edit("FW_SWL_LabEd", K("FwSetting", "SWLThreshold"), R::Int, "SWL Threshold ");
    d.Edit("FW_SWECThreshold_LabEd", K("FwSetting", "SwitchEcThreshold"), R::Int, "Switch EC THR");
    d.Edit("Read_disturb_LE", K("FwSetting", "ReadDisturb"), R::Int, "Read Disturb");
    d.Edit("FW_BLK_Qnty_LabEd", K("FwSetting", "FWblkQnty"), R::Int, "FW Block Qnty");
    d.Edit("limit_SATA_Speed", K("FwSetting", "LimitSATASpeed"), R::Int, "Limit SATA Speed");
    d.Group("GroupBox32", "SATA Setting");
    d.Radios("ConnectorType_RG", K("FwSetting", "ConnectorType"), {"2.5in", "M.2", "mSATA"},
             "SATA Connector Type");
    d.Check("SATA_Para_CB", K("FwSetting", "SATAParaCus"), " Customized Parameter");
    // The captions end in "0x" because the digits are typed without a prefix and shown in eight
    // places. The same text serves as control stem, key and caption, so G1_Emphasis becomes
    // control G1_Emphasis_LabE with key G1_Emphasis.
    for (const char* g :
         {"G1_Emphasis", "G1_Amplitude", "G2_Emphasis", "G2_Amplitude", "G3_Emphasis", "G3_Amplitude"})
        d.Hex(std::string(g) + "_LabE", K("FwSetting", g), 8, std::string(g) + " 0x");
    d.Edit("EQ_Step_LE", K("FwSetting", "EQ_Step"), R::Int, "EQ_Step");
    if (fen) {
        // The DRAM type: its profile is read from the DRAM-profile file when it changes.
        d.Group("Dram_GB", "Dram");
        d.Combo("DramTypeComboBox", K("DeviceSetting", "DramProfile"), DramTypes(), "Type");
        // The settings writer leaves DramProfile as the file holds it.
        d.Label("DramNotSaved_Lab", kUsedNotSaved);
    }
    // Joins whichever group was opened last: Dram_GB outside the rewrite program and GroupBox32 in
    // it.
    d.Add("DramOnBoard_CB", C::CheckBox, "  Dram on board");
    model_.SetVisible("DramOnBoard_CB", false);

    d.Page("SORT Setting");
    d.Group("SortMode_GB", "Sorting");
    d.Add("SortingMode_RG", C::RadioGroup, "Sorting Mode", {"Classic", "Connect", "SPI"});
    d.Check("Download_OBJ_FastSortCBox", K("RDT", "FastRDTSort"), "Fast Sort");
    d.Check("SuperDie_CB", K("RDT", "RDTStop"), "Enable Link Mode Stop FW");
    // The values the sorting program takes (any other leaves its default).
    d.Radios("Block_RW_RG", K("RDT", "Block_RW"), {"0", "1", "2"}, "Block R/W");
    d.Edit("RunningDelay_LE", K("RDT", "DelaySectoRun"), R::Int, "Running Delay");
    d.Check("bLED_OP_CB", K("RDT", "bLED_OP"), "LED OP");
    d.Check("RDT_Bin_CB", K("RDT", "RDT_Bin"), " Enable Sorting Result Bin Class");
    d.Group("GroupBox17", "Page Level");
    // The list starts at 0, so the stored index is the level itself. A list starting at 1 would
    // store one less than the number shown.
    d.Combo("SLCPageLevel_CB", K("RDT", "SLC_CustomPageLevel"), Numbers(0, 7), "SLC Page Level");
    d.Combo("TLCPageLevel_CB", K("RDT", "TLC_CustomPageLevel"), Numbers(0, 7), "TLC Page Level");
    d.Edit("FullBU_S_LE", K("RDT", "CustomFullBlockUStar"), R::Int, "Full BU Start");
    d.Edit("FullBU_E_LE", K("RDT", "CustomFullBlockUEnd"), R::Int, "Full BU End");
    d.Edit("RDTLDPC1LabE", K("RDT", "LDPCTLCThreshold"), R::Int, "LDPC TLC");
    d.Edit("RDTLDPC2LabE", K("RDT", "LDPCSLCThreshold"), R::Int, "LDPC SLC");
    d.Edit("RDTLDPC3LabE", K("RDT", "LDPCMLCThreshold"), R::Int, "LDPC MLC");
    d.Edit("RDTLDPC4LabE", K("RDT", "LDPCSLC_MThreshold"), R::Int, "LDPC SLC-M");
    d.Group("RetryTable_GB", "Retry Table");
    d.Combo("Retry_CB", K("RDT", "Retrytype"), Numbers(0, 7), "Retry Type");
    d.Combo("RetryTable_index_CB", K("RDT", "RetryTableIndex"), Numbers(0, 15), "Table Index");
    d.Check("FullincludeEasy_CB", K("RDT", "RTbySize"), "WD BiC3 by Size");
    d.Group("GroupBox12", "FW Setting");
    d.Check("Download_ScanFactoryBadCB", K("RDT", "EnScanFactoryBad"), "Scan Factory Bad");
    d.Check("Download_EraseAlCB", K("RDT", "EnEraseAll"), "Erase All");
    d.Check("SkipErase_CB", K("RDT", "SkipEraseStatus"), "Skip Erase Status");
    d.Check("SkipPro_CB", K("RDT", "SkipProgStatus"), "Skip Program Status");
    d.Check("Download_OBJ_NANDTestLoopCBox", K("RDT", "EnNANDTest"), "Set NAND Test Loops:");
    // The loop counts of this group have no rows, only the check box above does, so the table does
    // not carry them.
    d.Add("Download_OBJ_NANDTestLoopTEdit", C::Edit, " ");
    d.Add("SLCLoop_LabE", C::Edit, "SLC Test Loop :");
    d.Add("TLCLoop_LabE", C::Edit, "Non-SLC Test Loop :");
    d.Edit("RDT_Read_Loop_LabE", K("RDT", "ReadLoop"), R::Int, "Read Loop");
    d.Edit("RDT_SLCRead_Loop_LabE", K("RDT", "SLCReadLoop"), R::Int, "SLC Read Loop");
    d.Check("EntProgTh_CB", K("RDT", "EntProgTh"), "tProg Threshold");
    d.Edit("SLCtProgTh_LE", K("RDT", "tProgThreshold"), R::Int, "SLC : ");
    d.Edit("TLCtProgTh_LE", K("RDT", "TLCtProgThreshold"), R::Int, "Non-SLC : ");
    d.Group("GroupBox31", "Auto Sorting Bin Level");
    if (fen) {
        d.Edit("Max_Plane_LE", K("RDT", "MaxPlane"), R::Int, "Max Plane");
        d.Radios("ClassBy_RG", K("RDT", "BinClassBy"), {"Die", "Plane"}, "Class By");
        const char* bins[] = {"Bin1", "Bin2A", "Bin2B", "Bin2C", "Bin3",
                              "Bin4", "Bin7",  "Bin8",  "Bin9",  "Bin10"};
        // Position links a bin to its keys, not the number in its name: "Bin2A" is second and uses
        // Level2_Value and Bin2ClassType, and "Bin4" is sixth and uses Level6_Value and
        // Bin6ClassType. The name list must keep ten entries in this order, or limits move to
        // other bins.
        for (int i = 0; i < 10; ++i) {
            const std::string n = std::to_string(i + 1);
            d.Edit(std::string(bins[i]) + "_LbEdit", K("RDT", ("Level" + n + "_Value").c_str()), R::Int,
                   bins[i]);
            d.Combo("ClassType" + n + "_CB", K("RDT", ("Bin" + n + "ClassType").c_str()), Numbers(0, 3), " ");
        }
    } else {
        // Here the bin number and the key number agree, and there are five bins. The Level value
        // keys are shared with the other layout, so Level2_Value is "Bin 2" here and "Bin2A"
        // there.
        for (int i = 1; i <= 5; ++i) {
            const std::string n = std::to_string(i);
            d.Check("Bin" + n + "_CB", K("RDT", ("Level" + n + "_Bin").c_str()), "Bin " + n);
            d.Edit("Bin" + n + "_Edit", K("RDT", ("Level" + n + "_Value").c_str()), R::Int, " ");
        }
    }
    d.Group("LED_Setting_GB", "LED Setting");
    d.Add("Enable_LED_CBox", C::CheckBox, "Enable LED Setting");
    const char* leds[] = {"Light", "Dark", "Blinking"};
    const char* ledGroups[][2] = {{"GroupBox2", "LED Running Feature"},
                                  {"GroupBox3", "LED Pass Feature"},
                                  {"GroupBox4", "LED Fail Feature"}};
    // The numbers in the names are computed: group g holds RadioButton g*3+1 to g*3+3 and
    // LabeledEdit g*2+1 and g*2+2. For the fail group, g = 2, these are RadioButton7 to 9 and
    // LabeledEdit5 and 6. The box name doubles as exclusive name, so each LED state keeps a choice
    // of its own.
    for (int g = 0; g < 3; ++g) {
        d.Group(ledGroups[g][0], ledGroups[g][1], true);
        for (int k = 0; k < 3; ++k)
            d.Radio("RadioButton" + std::to_string(g * 3 + k + 1), leds[k], ledGroups[g][0]);
        // Entered in seconds and stored in units of 10 ms: 1.5 becomes 150, and an empty box gives
        // 0. The key is put together in a temporary string that lives until the end of the
        // statement, so it is still valid during the lookup.
        d.Edit("LabeledEdit" + std::to_string(g * 2 + 1),
               K("RDT", (std::string(g == 0   ? "Run"
                                     : g == 1 ? "Pass"
                                              : "Fail") +
                         "LightOn_10MilliSec")
                            .c_str()),
               R::LedSeconds, "Light On (sec)");
        d.Edit("LabeledEdit" + std::to_string(g * 2 + 2),
               K("RDT", (std::string(g == 0   ? "Run"
                                     : g == 1 ? "Pass"
                                              : "Fail") +
                         "LightOff_10MilliSec")
                            .c_str()),
               R::LedSeconds, "Light Off (sec)");
    }
    d.Group("TestPattern_GB", "Test Pattern");
    d.Add("Enable_Pattern_CBox", C::CheckBox, "Enable Test Pattern");
    // The pattern keys are shown as the settings file holds them; nothing copies the controls back.
    d.Label("TestPatternNotSaved_Lab", kShownNotSaved);
    d.Group("Pattern_GroupBox", "Test Pattern Setting", true);
    d.Radio("RadioButton10", "Random Pattern", "Pattern");
    d.Radio("RadioButton11", "Sequential Pattern (Word)", "Pattern");
    // The numbering starts after controls declared earlier: LabeledEdit7 to 11 follow the six LED
    // times, as RadioButton10 and 11 follow the nine LED buttons. Another LED state in the loop
    // above would run into these names.
    for (int i = 0; i < 5; ++i) {
        d.Add("CheckBox" + std::to_string(i + 3), C::CheckBox, "Pattern " + std::to_string(i + 1));
        d.Add("LabeledEdit" + std::to_string(i + 7), C::Edit, " ");
    }
    d.Group("ResultFilter_GB", "Detail Result Filter ");
    d.Radio("RDT_RB", "RDT", "ResultFilter");
    d.Radio("Tool_RB", "Sorting", "ResultFilter");
    d.Group("SortThreshold_GB", "Sorting Threshold");
    d.Check("AdjustBBThreshold_CB", K("RDT", "AdjustBBThreshold"), " Adjust Bad Block Threshod ");
    d.Group("GroupBox7", "Threshold Per Drive", true);
    d.Edit("BadDriveLabE", K("RDT", "AllBadperDrive"), R::Int, "Bad Block");
    d.Edit("PgDriveMaxLabE", K("RDT", "ProgramBadperDrive"), R::Int, "Program Fail");
    d.Edit("ErDriveMaxLabE", K("RDT", "EraseBadperDrive"), R::Int, "Erase Fail");
    // A sibling of GroupBox7, not a box inside it: the parent is still remembered, so both stand
    // in SortThreshold_GB.
    d.Group("GroupBox8", "Bad Block Per Plane / Per Die", true);
    d.Edit("ReadPlaneMaxLabE", K("RDT", "SortMaxReadFailBlock"), R::Int, "Read Fail / Plane");
    d.Edit("BadPlaneLabE", K("RDT", "SortMaxBadBlockPerPlane"), R::Int, "Bad Block / Plane");
    d.Edit("FBadDieLabE", IniField::Of(r.wFactoryBadBlockPerDie), R::Int, "Fail Die");
    d.Edit("PgPlaneMaxLabE", K("RDT", "SortPgFailPerPlane"), R::Int, "Program Fail / Plane");
    d.Edit("ErPlaneMaxLabE", K("RDT", "SortEraseFailPerPlane"), R::Int, "Erase Fail / Plane");
    d.Edit("BadDieLabE", K("RDT", "SortMaxBadBlockPerDie"), R::Int, "Bad Block / Die");
    d.Group("Advance_GB", "Advance Threshold");
    d.Check("Advance_TH_CB", K("RDT", "Advance_TH"), "Advance Threshold");
    // The advanced limits may be left blank: an empty box counts as 0 and does not stop the copy.
    d.Edit("Advance_PG_TH", K("RDT", "Advance_PF"), R::IntOrEmpty, "Program Fail");
    d.Edit("Advance_ES_TH", K("RDT", "Advance_ES"), R::IntOrEmpty, "Erase Fail");
    d.Edit("Advance_ECC_TH", K("RDT", "Advance_ECC"), R::IntOrEmpty, "ECC");
    d.Edit("Advance_BBP_TH", K("RDT", "Advance_BBP"), R::IntOrEmpty, "Bad Block / Plane");
    d.Edit("Advance_BBD_TH", K("RDT", "Advance_BBD"), R::IntOrEmpty, "Bad Block / Die");
    d.Edit("Advance_BBDr_TH", K("RDT", "Advance_BBDr"), R::IntOrEmpty, "Bad Block / Drive");
    d.Edit("Advance_Threm_TH", K("RDT", "Advance_Thremal"), R::IntOrEmpty, "Thermal");

    d.Page("RD Setting");
    d.Group("RDLdpc_GB", "LDPC");
    // These keys count from 1 to 4, while the ecnt_thrshd keys of the next loop count from 0 to 3.
    // The captions follow the keys, so the two sets do not line up by number.
    for (int i = 1; i <= 4; ++i) {
        d.Edit("LDPC_RETH_" + std::to_string(i) + "_Lbed",
               K("FwSetting", ("LDPCRate" + std::to_string(i) + "ReadEmptyThreshold").c_str()), R::Int,
               "Read Empty TH " + std::to_string(i));
    }
    for (int i = 0; i < 4; ++i)
        d.Edit("ECNT_TH_" + std::to_string(i) + "_Lbed",
               K("FwSetting", ("ecnt_thrshd" + std::to_string(i)).c_str()), R::Int,
               "ECNT TH " + std::to_string(i));
    d.Group("RDFw_GB", "Firmware");
    d.Hex("ManufactureID_LabEd", K("FwSetting", "ManufactureID"), 4, "Manufacture ID (hex)");
    d.Hex("ProductionID_LabEd", K("FwSetting", "ProductionID"), 4, "Production ID (hex)");
    d.Edit("RefreshFreq_LabEd", K("FwSetting", "RefreshFreq"), R::Int, "Refresh Freq");
    d.Edit("def_percentage_LabEd", K("FwSetting", "def_percentage"), R::Int, "Def Percentage");
    d.Edit("CloseBlockRefreshThreshold_LabEd", K("FwSetting", "CloseBlockRefreshThreshold"), R::Int,
           "Close Block Refresh");
    d.Edit("HeaderBlockRefreshThreshold_LabEd", K("FwSetting", "HeaderBlockRefreshThreshold"), R::Int,
           "Header Block Refresh");
    d.Edit("GoodSuperBlocknum_LabEd", K("FwSetting", "GoodSuperBlocknum"), R::Int, "Good Super Blocks");
    d.Edit("CodeBlockThreshold_LabEd", K("FwSetting", "CodeBlockThreshold"), R::Int, "Code Block Threshold");
    d.Edit("QBT_Qnty_LabEd", K("FwSetting", "QBT_Qnty"), R::Int, "QBT Qnty");
    d.Group("FwDpd_GB", "FW DPD");
    d.Edit("RmpPartialTHR_LabE", K("FwSetting", "RmpPartialTHR"), R::Int, "RmpPartialTHR");
    d.Group("RDFw2_GB", "Firmware");
    d.Edit("FW_Cuttype_LabEd", K("FwSetting", "cut_type"), R::Int, "Cut Type");
    d.Edit("LPS_LabEd", K("FwSetting", "LPS_Disable"), R::Int, "LPS Disable");
    // With a digit count of 0 the value is shown without leading zeros, unlike the four-digit ids
    // above.
    d.Hex("Read_disturb_pc_LE", K("FwSetting", "Read_Disturb_pc"), 0, "Read Disturb PC (hex)");
    d.Edit("NormalFactor_LE", K("FwSetting", "NormalFactor"), R::Int, "Normal Factor");
    d.Edit("wEnter_PLD_time_LE", K("FwSetting", "Enter_PLD_time"), R::Int, "Enter PLD Time");
    d.Check("EnSSC_CB", K("FwSetting", "EnSSC"), "SSC");
    d.Edit("throttle_hyst_LabE", K("FwSetting", "throttle_HYST"), R::Int, "Throttle Hyst");
    d.Edit("throttle_dies_LabE", K("FwSetting", "throttle_max_dies"), R::Int, "Throttle Max Dies");

    d.Page("Disable");
    d.Group("MapCH_GB", "CH Map");
    // Each box is bound to its own array element, with the box number as index: CHMAP2_CB writes
    // CHMapEn[2]. A checked box stores 1.
    for (int i = 0; i < 4; ++i)
        d.Check("CHMAP" + std::to_string(i) + "_CB", IniField::Of(s.CHMapEn[i]), "CH" + std::to_string(i));
    d.Group("MapCE_GB", "CE Map");
    for (int i = 0; i < 8; ++i)
        d.Check("CEMAP" + std::to_string(i) + "_CB", IniField::Of(s.CEMapEn[i]), "CE" + std::to_string(i));
    d.Group("DisableMisc_GB", "Other");
    d.Edit("DeviceConut_LabE", K("DeviceSetting", "CheckDeviceCount"), R::Int, "Device Count");
    d.Group("ChangeID_GB", "Change ID");
    d.Check("EnableSDML_CB", IniField::Of(s.EnSDML), "  Enable Change ID");
    d.Check("ChangeID_CB", IniField::Of(s.ChangeIDList), "Change ID List");
    d.Group("DisableTest_GB", "Test");
    d.Check("EnPagetProgTh_CB", K("RDT", "EnPagetProgTh"), "Page tProg Threshold");
    d.Edit("PagetProgTh_LabEdit", K("RDT", "TLCtProgThAssigmPage"), R::Int, "Assigned Page");
    d.Edit("StartPagetProg_labE", K("RDT", "TLCtProgPageStart"), R::Int, "Start Page");
    d.Edit("EndPagetProg_labE", K("RDT", "TLCtProgPageEnd"), R::Int, "End Page");
    d.Check("PECycle_CB", K("RDT", "EnPECycle"), "PE Cycle");
    d.Edit("PECycle_S_LE", K("RDT", "PEBlockUStart"), R::Int, "Start BU: ");
    d.Edit("PECycle_E_LE", K("RDT", "PEBlockUEnd"), R::Int, "End BU");
    d.Check("EnFastBLKCheck_CB", K("RDT", "EnFastBlockCheck"), "Fast Block Check");
    d.Edit("FastBLKLoop_LE", K("RDT", "FastBlockCheckLoop"), R::Int, "Fast Block Loop");
    d.Edit("FastBLKCSBits_LE", K("RDT", "FastBlock_CSBits"), R::Int, "Fast Block CS Bits");

    // The rows of this page are in the table like those of the others, so their values take part
    // in the copies, and an entry here that does not parse can hold back the whole copy.
    d.Page("Unused UI");
    d.Group("Unused_GB", "Unused");
    d.Check("SortDA_CB", K("TestItems", "TestDA"), "Test DA");
    d.Check("CheckFP_CB", K("TestItems", "CheckFlashParam"), "Check Flash Param");
    d.Check("FIT_Reset_CB", K("TestItems", "EnCheckNandReset"), "NAND Reset");
    d.Check("FIT_NandSweep_CB", K("TestItems", "EnCheckCacheTest"), "Cache Test");
    d.Radios("Intel_NandType_RG", K("TestItems", "IntelN28Type"), {"Micron", "Intel"},
             "Intel N28A Nand Type");
    d.Edit("Sweep_TH_LE", K("TestItems", "CacheTestThreshold"), R::Int, "Cache Test Threshold");
    d.Group("UnusedPower_GB", "Power Check");
    d.Hex("CheckPower_BLK_labE", K("TestItems", "CheckPowerBLK"), 4, "Power Block (hex)");
    d.Hex("CheckPower_End_BLK_labE", K("TestItems", "CheckPowerEndBLK"), 4, "Power End Block (hex)");
    d.Edit("CheckPower_Erase_labE", K("TestItems", "CheckPowerEraseTH"), R::Int, "Power Erase TH");
    d.Edit("CheckPower_Pro_labE", K("TestItems", "CheckPowerProTH"), R::Int, "Power Program TH");
    d.Edit("CheckPower_Read_labE", K("TestItems", "CheckPowerReadTH"), R::Int, "Power Read TH");
    d.Group("UnusedFw_GB", "Firmware");
    d.Check("RemapCheckBox", K("FwSetting", "RemapEnable"), "Remap");
    d.Check("ExtendBlockCheckBox", K("FwSetting", "EnExtendBlock"), "Extend Block");
    d.Check("Intel_B0KB_CB", IniField::Of(s.EnB0KB), " Intel L06B to B0KB");
    d.Check("Intel_M26_CB", IniField::Of(s.EnM26), "  Intel M26 to N28A");
    d.Check("EnableAES_ChB", K("FwSetting", "EnAES"), " Enable AES");
    d.Check("EnableTCG_ChB", K("FwSetting", "EnOPAL"), " Enable TCG");
    d.Check("PureMLC_CB", IniField{&s.EnPureMLC, 1, true, false}, " Pseudo MLC");
    d.Check("TestFactoryBBCheckBox", IniField::Of(r.bTestFactoryBB), "Test Factory BB");
    d.Check("SkipTestBBCheckBox", IniField::Of(r.bSkipTestBB), "Skip Test BB");
    d.Check("Download_cbSetRunTime", K("RDT", "EnRDTSetRunTime"), "Set Run Time");
    d.Edit("Download_ePatternRunTime", K("RDT", "NANDTestTime"), R::Int, "NAND Test Time");
    d.Group("UnusedAssign_GB", "Assigned Die and Limits");
    // Declared without items, with the row added by hand. While nothing is selected the index is
    // -1 and is stored as all ones, which would be 255 in an 8-bit field, so that value means no
    // choice and not a channel or bank number.
    d.Add("OBJ_ChannelCBox", C::ComboBox, "CH");
    d.Row("OBJ_ChannelCBox", R::Index, IniField::Of(r.ucAssignChannel));
    d.Add("OBJ_BankCBox", C::ComboBox, "CE");
    d.Row("OBJ_BankCBox", R::Index, IniField::Of(r.ucAssignBank));
    const std::pair<const char*, u16*> adv[] = {{"Adv_LB1_LabE", &r.wAdvBadBlockPerDieS},
                                                {"Adv_LB2_LabE", &r.wAdvBadBlockPerDieL},
                                                {"Adv_PF_LabE", &r.wAdvProgramFailPerDie},
                                                {"Adv_TP1_LabE", &r.wAdvTProgramPerDieS},
                                                {"Adv_TP2_LabE", &r.wAdvTProgramPerDieL}};
    // The pointer is followed here so that the row refers to the record's field and not to a local
    // copy, which would be gone when Declare returns. The fields are 16 bits wide, so 65535 is the
    // largest number that parses. The captions come from the names: "Adv_LB1_LabE" reads "Adv
    // LB1".
    for (const auto& [name, field] : adv) d.Edit(name, IniField::Of(*field), R::Int);

    // The rewrite program's additions come last, so they follow the common rows in the table and
    // do not shift their positions.
    if (fen) return;
    // The rewrite program's own switches; none of them is kept in the settings file.
    d.Page("Information");
    // Back on a page declared earlier. Naming it again cleared the group, so these boxes stand on
    // the Information page itself and not in one of its groups.
    d.Check("KeepFWBinDPD_CB", IniField::Of(s.bKeepFwBinDpd), " Keep FW bin DPD (Erase Build)");
    d.Check("BackupCBInfo_CB", IniField::Of(s.bBackupCBOnly), " Backup Code Block Info");
    d.Check("LoadFWPath_CB", IniField::Of(s.bLoadFwFromFolder), " Load FW From ");
    d.Page("Device Set/Test/QC");
    d.Group("SetMaxLba_GB", "Set Max LBA");
    d.Edit("MaxLBAValue", IniField::Of(s.MaxLBAValue), R::Int, "Max LBA");
}
