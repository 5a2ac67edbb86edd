/*
 * Moves the production settings between the controls of a form model and the global settings
 * records, in both directions. UpdateStruct2UI shows the records, and UpdateUI2Struct reads the
 * controls back through a scratch record that is committed only when every control has parsed, so
 * a refused value leaves the records untouched. Controls that match one field go through the row
 * table with ParseRow and ShowRow, while values spread over several controls are handled in
 * separate steps around that table. Each showing ends by remembering what the row controls hold,
 * and the next copy compares against that to tell which fields the operator entered.
 */
#include "KQLib/forms/SettingsForm.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>

#include "KQLib/forms/FlashChoice.h"
#include "KQLib/forms/TimingChoice.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/BuiltinTables.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/V_ProcKeyTables.h"

// Finds a settings key by section and name and returns the field description behind it. An unknown
// pair is a programming error in the caller, not bad operator input, so it throws logic_error
// instead of joining the refusals that the copy reports.
IniField SettingsKeyField(const char* section, const char* key) {
    // The key tables differ by program (the rewrite's [RDT] has its own bin keys): one set for
    // each, built the first time a form of that program asks (user-interface thread only).
    using Tables = std::map<std::string, std::vector<IniKeyDef>>;
    static std::optional<Tables> byProgram[2];
    // The variant is asked on every call, so the slot follows the running program: slot 1 for the
    // rewrite, slot 0 otherwise. Each slot stays empty until it is first asked for and is never
    // rebuilt afterwards.
    std::optional<Tables>& tablesOf = byProgram[CurrentProgramVariant() == ProgramVariant::Rewrite ? 1 : 0];
    if (!tablesOf)
        tablesOf = Tables{
            {"Setting", SettingSectionKeys()},
            {"TestItems", TestItemsSectionKeys()},
            {"DeviceSetting", DeviceSettingSectionKeys()},
            {"CheckItems", CheckItemsSectionKeys()},
            {"FwSetting", FwSettingSectionKeys()},
            {"RDT", RDTSectionKeys()},
        };
    const Tables& tables = *tablesOf;
    auto t = tables.find(section);
    // An unknown section gives a null key just as an unknown key does, so one test covers both.
    const IniKeyDef* k = t == tables.end() ? nullptr : FindIniKey(t->second, key);
    if (!k) throw std::logic_error(std::string("settings form: no key [") + section + "] " + key);
    return k->field;
}

std::vector<std::string> SettingsForm::PageNames() {
    std::vector<std::string> pages = {"Device List",
                                      "Information",
                                      "Device Set/Test/MP/SORT",
                                      "Device Set/Test/QC",
                                      "Device Set/Test/MDI",
                                      "Device Set/Test/Updater",
                                      "SYS Setting",
                                      "SORT Setting",
                                      "RD Setting",
                                      "Disable",
                                      "Unused UI"};
    return pages;
}

SettingsForm::SettingsForm(bool rewrite) : rewrite_(rewrite) {
    // The handlers registered below capture this, so the form has to stay at the same address for
    // as long as its model can call them.
    Declare();
    DeclareSwitches();
    model_.OnChange("SelectTMCType_CB", [this] { SelectTMCType_CBChange(); });
    if (rewrite_)
        model_.OnChange("DieRemap_CB", [this] {
            // This box takes effect in the record at once, without waiting for UpdateUI2Struct,
            // and so is not undone when a later copy is refused.
            AP_INIState.bDieRemap = model_["DieRemap_CB"].checked ? 1 : 0;
            DebugLogPrint("bDieRemap = %d \n ", AP_INIState.bDieRemap);
        });
}

namespace {

constexpr std::uint32_t kClInfoBk = 0x00E1FFFF;
constexpr std::uint32_t kClBtnFace = 0x00F0F0F0;

// Record texts are 8-bit (Latin-1); the form's texts are UTF-8.
std::string Latin1ToUtf8(const char* text, size_t capacity) {
    std::string out;
    // Stops at the zero or at the capacity, whichever comes first, so a field filled to its last
    // byte without a terminator is not read past its end.
    for (size_t i = 0; i < capacity && text[i]; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Characters from 0x80 up become two bytes, the top two bits in the first and the low
            // six in the second: 0xE9 gives 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Trim(const std::string& t) {
    // Text of nothing but white space ends with b equal to e and gives an empty string. The casts
    // to unsigned char matter because isspace is undefined for negative char values.
    size_t b = 0, e = t.size();
    while (b < e && std::isspace(static_cast<unsigned char>(t[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(t[e - 1]))) --e;
    return t.substr(b, e - b);
}

// A whole integer: optional sign, then decimal digits or "0x"/"$" and hexadecimal digits.
bool ParseInteger(const std::string& text, i64& value) {
    // The sign is taken off first, so "-0x10" reads as -16. White space or a second sign after it
    // is refused, because from_chars skips no spaces and takes no minus for an unsigned type.
    std::string t = Trim(text);
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) negative = t[0] == '-', t.erase(0, 1);
    int base = 10;
    // The size tests keep a bare "0x" or "$" from counting as a prefix. Such a text stays in base
    // 10, where from_chars cannot consume it whole, and is refused.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        base = 16, t.erase(0, 2);
    else if (t.size() > 1 && t[0] == '$')
        base = 16, t.erase(0, 1);
    if (t.empty()) return false;
    u64 v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    if (ec != std::errc() || end != t.data() + t.size()) return false;
    // Capping the magnitude at INT64_MAX keeps the negation below from overflowing. The price is
    // that the most negative 64-bit number cannot be entered.
    if (v > static_cast<u64>(INT64_MAX)) return false;
    value = negative ? -static_cast<i64>(v) : static_cast<i64>(v);
    return true;
}

// A decimal real number in hundredths, cut toward zero after the second decimal; exact (no
// binary fraction, so 0.29 gives 29).
bool ParseHundredths(const std::string& text, i64& value) {
    const std::string t = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    i64 whole = 0, frac = 0;
    int digits = 0, fracDigits = 0;
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, ++digits) {
        if (whole > INT64_MAX / 1000) return false;
        whole = whole * 10 + (t[i] - '0');
    }
    // Point and comma both count as the decimal separator. Digits after the second are still
    // checked and counted but add nothing: "1.239" leaves whole 1 and frac 23, which gives 123.
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, ++fracDigits)
            if (fracDigits < 2) frac = frac * 10 + (t[i] - '0');
    }
    // One digit on either side of the separator is enough, so ".5" and "5." are numbers while "."
    // alone is not. Anything left over after the digits refuses the text.
    if (i != t.size() || digits + fracDigits == 0) return false;
    // A single decimal is tenths and has to be scaled up: "0.5" has frac 5, which becomes 50
    // hundredths.
    if (fracDigits == 1) frac *= 10;
    value = whole * 100 + frac;
    if (negative) value = -value;
    return true;
}

// Largest unsigned value the field's bytes hold: 255 for one byte, 65535 for two. Eight bytes are
// handled apart, because shifting by 64 bits is undefined and i64 holds no more than INT64_MAX.
// ShowRow also uses the result as a bit mask.
i64 FieldMax(const IniField& f) {
    return f.size >= 8 ? INT64_MAX : (i64{1} << (8 * f.size)) - 1;
}

// Names a control for a message by its caption, with the internal name in brackets. A control with
// an empty or single-space caption shows its internal name in both places, so the quotes are not
// left blank.
std::string Quote(const ControlState& c) {
    return "\"" + (c.caption.empty() || c.caption == " " ? c.name : Trim(c.caption)) + "\" (" + c.name + ")";
}

// The copy's scratch record: what each row would store, read back by the rows after it, written
// into the records only once every row has parsed.
class Scratch {
public:
    // Writes are appended and an earlier one for the same field is not replaced. Commit stores
    // them in order and Get searches from the back, so the last write wins in both;
    // ParseSpecialsBefore relies on this to let a later row override it.
    void Set(const IniField& f, i64 v) { Put(f).number = v; }
    void SetText(const IniField& f, std::string t) { Put(f).text = std::move(t); }
    // The capacity is a float in its record and cannot travel as an integer write, so it waits in
    // a list of its own. Get does not look in that list.
    void SetFloat(float* f, float v) { floats_.emplace_back(f, v); }
    // Fields are matched by their address. When nothing was written to the field in this copy, for
    // instance because its control is closed, the answer is the value the record holds now.
    i64 Get(const IniField& f) const {
        for (auto it = writes_.rbegin(); it != writes_.rend(); ++it)
            if (it->field.ptr == f.ptr) return it->number;
        return f.Load();
    }
    void Commit() const {
        for (const W& w : writes_) {
            if (w.field.isText) {
                // Clearing the whole field first removes the tail of a longer earlier text. At
                // most size - 1 bytes are then copied, so the last byte stays zero as terminator.
                std::memset(w.field.ptr, 0, w.field.size);
                std::memcpy(w.field.ptr, w.text.data(), std::min<size_t>(w.text.size(), w.field.size - 1));
            } else {
                w.field.Store(w.number);
            }
        }
        for (const auto& [f, v] : floats_) *f = v;
    }

private:
    struct W {
        IniField field;
        i64 number = 0;
        std::string text;
    };
    // The reference returned points into the vector and is good only until the next Put, which may
    // move the elements.
    W& Put(const IniField& f) {
        writes_.push_back({f, 0, {}});
        return writes_.back();
    }
    std::vector<W> writes_;
    std::vector<std::pair<float*, float>> floats_;
};

// Thrown by a row that does not parse; caught once by the copy.
struct RowError {
    // The internal control name goes out in SettingsCopyResult beside the message, so the caller
    // can find the control without reading the text.
    std::string control;
    std::string message;
};

// The reason is appended straight after the control's name, so it has to begin with a verb: "holds
// ...", "is longer than ...". Callers count on this function not returning and go on without an
// else.
[[noreturn]] void Refuse(const ControlState& c, const std::string& why) {
    throw RowError{c.name, "The setting " + Quote(c) + " " + why};
}

// Reads one control by its row's conversion and puts the result into the scratch record. A value
// that does not parse or fit leaves by the RowError that Refuse throws; no record is touched here.
void ParseRow(const FormModel& m, const SettingsRow& row, Scratch& out) {
    const ControlState& c = m[row.control];
    const IniField& f = row.field;
    // Checks the range before the value is put down, so an unsigned one-byte field refuses 256
    // with the limits "0 to 255" and does not quietly keep the low byte.
    auto fit = [&](i64 v, i64 lo, i64 hi) {
        if (v < lo || v > hi)
            Refuse(c, "holds " + std::to_string(v) + ", which does not fit (" + std::to_string(lo) + " to " +
                          std::to_string(hi) + ").");
        out.Set(f, v);
    };
    i64 v = 0;
    switch (row.conv) {
        case RowConv::Flag:
            out.Set(f, c.checked ? 1 : 0);
            return;
        case RowConv::Index:
            // -1 (nothing chosen) keeps the all-ones value the field has always received.
            if (c.itemIndex > FieldMax(f)) Refuse(c, "has an item the setting cannot hold.");
            out.Set(f, c.itemIndex);
            return;
        case RowConv::Int:
        case RowConv::IntSigned:
        case RowConv::IntOrEmpty: {
            // Only IntOrEmpty takes an empty edit as 0. For the other two integer conversions
            // ParseInteger fails on empty text and the row is refused.
            if (row.conv == RowConv::IntOrEmpty && Trim(c.text).empty()) return out.Set(f, 0);
            if (!ParseInteger(c.text, v)) Refuse(c, "holds \"" + c.text + "\", which is not a whole number.");
            if (row.conv == RowConv::IntSigned) {
                // Half of the field's range lies below zero: one byte gives half 128 and the
                // limits -128 to 127.
                const i64 half = i64{1} << (8 * f.size - 1);
                return fit(v, -half, half - 1);
            }
            return fit(v, 0, FieldMax(f));
        }
        case RowConv::Hex: {
            const std::string t = Trim(c.text);
            // The operator types bare digits and the prefix is added here, so "1F" reads as 31. A
            // text that brings its own "0x" is refused, because ParseInteger strips only one
            // prefix and then stops at the second x.
            if (t.empty() || t[0] == '-' || t[0] == '+' || !ParseInteger("0x" + t, v))
                Refuse(c, "holds \"" + c.text + "\", which is not a hexadecimal number.");
            return fit(v, 0, FieldMax(f));
        }
        case RowConv::SmartAttr: {
            // "0x" and hexadecimal digits; anything else reads as 0, as the check has always done.
            const std::string t = Trim(c.text);
            // The prefix has to be a lower-case "0x". "0X1F" and "12" both store 0, without a
            // message.
            if (t.size() < 2 || t[0] != '0' || t[1] != 'x') return out.Set(f, 0);
            size_t n = 2;
            while (n < t.size() && std::isxdigit(static_cast<unsigned char>(t[n]))) ++n;
            // Counts digits, two for each byte of the field, and not the value: in a two-byte
            // field "0x00001" has five digits and is refused although the number is small.
            // Characters after the digits are ignored, so "0x1Fzz" reads as 31.
            if (n - 2 > 2u * f.size) Refuse(c, "holds \"" + c.text + "\", which does not fit the attribute.");
            u64 u = 0;
            // With a bare "0x" there are no digits to convert and the value stays 0.
            if (n > 2) std::from_chars(t.data() + 2, t.data() + n, u, 16);
            out.Set(f, static_cast<i64>(u));
            return;
        }
        case RowConv::Text: {
            // The texts go into drives (model number, serial number, WWN) and into the settings
            // file, whose reader refuses anything else: ASCII only.
            if (HasNonAscii(c.text))
                Refuse(
                    c,
                    "holds a character outside ASCII, which the drives and the settings file do not take.");
            // The extra one is the terminating zero, so a 20-byte field takes 19 characters.
            // Refusing here means Commit does not have to cut the text.
            if (c.text.size() + 1 > f.size)
                Refuse(c, "is longer than " + std::to_string(f.size - 1) + " characters.");
            out.SetText(f, c.text);
            return;
        }
        case RowConv::LedSeconds:
            if (Trim(c.text).empty()) return out.Set(f, 0);
            // The field counts hundredths of a second: "1.25" is stored as 125. The range check
            // and its message work in hundredths too, and a negative time is refused there.
            if (!ParseHundredths(c.text, v))
                Refuse(c, "holds \"" + c.text + "\", which is not a number of seconds.");
            return fit(v, 0, FieldMax(f));
        case RowConv::CapacityGB: {
            const std::string t = Trim(c.text);
            // v is in hundredths of a GB while the check below works in tenths. "6553.5" gives
            // 655350 and then 65535, which passes; "6553.6" gives 65536 and is refused.
            if (!ParseHundredths(t, v) || v < 0)
                Refuse(c, "holds \"" + c.text + "\", which is not a capacity.");
            // The settings file keeps the capacity in tenths of a GB, 16 bits.
            if (v / 10 > 0xFFFF) Refuse(c, "holds a capacity above 6553.5 GB.");
            // The record holds GB as a float, so hundredths are divided back: "480" becomes 48000
            // and is stored as 480.0.
            out.SetFloat(static_cast<float*>(f.ptr), static_cast<float>(v) / 100.0f);
            return;
        }
    }
}

// The counterpart of ParseRow: the text an edit shows for the field's present value. What it
// writes for a row has to be readable by the same conversion in ParseRow, or showing the settings
// and copying them back would change or refuse them.
std::string ShowRow(const SettingsRow& row) {
    const IniField& f = row.field;
    char buf[64];
    switch (row.conv) {
        case RowConv::Flag:
        case RowConv::Index:
            // These two are shown by a check mark or a chosen item, which UpdateStruct2UI sets
            // itself, so there is no text to give.
            return {};
        case RowConv::Int:
        case RowConv::IntOrEmpty:
            // The mask keeps only the field's own bytes, so an unsigned field is not shown with
            // sign bits above its width.
            return std::to_string(static_cast<u64>(f.Load()) & static_cast<u64>(FieldMax(f)));
        case RowConv::IntSigned: {
            // Masks first and then restores the sign from the field's own top bit: one byte 0xFE
            // is 254, which is not below 128, so 256 is taken off and -2 is shown.
            i64 v = static_cast<i64>(static_cast<u64>(f.Load()) & static_cast<u64>(FieldMax(f)));
            const i64 half = i64{1} << (8 * f.size - 1);
            if (v >= half) v -= 2 * half;
            return std::to_string(v);
        }
        case RowConv::Hex:
            // Zeros fill up to the row's digit count, so 0x1F with four digits shows as "001F". No
            // prefix is written, as ParseRow refuses one for this conversion.
            std::snprintf(
                buf, sizeof buf, "%0*llX", row.hexDigits,
                static_cast<unsigned long long>(static_cast<u64>(f.Load()) & static_cast<u64>(FieldMax(f))));
            return buf;
        case RowConv::SmartAttr:
            // The lower-case "0x" has to be there: without it ParseRow would read the shown text
            // back as 0.
            std::snprintf(
                buf, sizeof buf, "0x%llX",
                static_cast<unsigned long long>(static_cast<u64>(f.Load()) & static_cast<u64>(FieldMax(f))));
            return buf;
        case RowConv::Text:
            return Latin1ToUtf8(f.Text(), f.size);
        case RowConv::LedSeconds: {
            // Hundredths back to seconds with no needless zero: 200 shows "2", 150 is formatted
            // "1.50" and cut to "1.5", 105 stays "1.05". One zero at most can be cut, because
            // whole seconds have already returned.
            const u64 v = static_cast<u64>(f.Load());
            if (v % 100 == 0) return std::to_string(v / 100);
            std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(v / 100),
                          static_cast<unsigned long long>(v % 100));
            std::string t = buf;
            if (t.back() == '0') t.pop_back();
            return t;
        }
        case RowConv::CapacityGB: {
            // Tenths are kept: the file holds tenths, and a whole-GB display would drop them.
            const float gb = *static_cast<const float*>(f.ptr);
            // The small addition makes up for floats lying just under their decimal value. 0.7 is
            // held as 0.69999999 and would be cut to 6 tenths; with 0.001 added it gives 7.
            const long tenths = static_cast<long>((static_cast<double>(gb) + 0.001) * 10.0);
            if (tenths % 10 == 0) return std::to_string(tenths / 10);
            std::snprintf(buf, sizeof buf, "%ld.%ld", tenths / 10, tenths % 10);
            return buf;
        }
    }
    return {};
}

}  // namespace

namespace {

IniField KF(const char* section, const char* key) {
    return SettingsKeyField(section, key);
}

// The seven SATA PHY edits, shown again after the connector's preset is stored.
bool IsSataPhyEdit(const std::string& name) {
    static const std::set<std::string> kNames = {
        "G1_Emphasis_LabE", "G1_Amplitude_LabE", "G2_Emphasis_LabE", "G2_Amplitude_LabE",
        "G3_Emphasis_LabE", "G3_Amplitude_LabE", "EQ_Step_LE"};
    return kNames.count(name) != 0;
}

// Device01PortNum ... Device16PortNum.
bool IsDevicePortEdit(const std::string& name) {
    // Fifteen characters: "Device", two that are not tested, then "PortNum" from position 8.
    return name.size() == 15 && name.rfind("Device", 0) == 0 && name.compare(8, 7, "PortNum") == 0;
}

// With the port mapping on, two device slots on one port are refused as the sequence's Save refuses
// them: a run would leave a drive out, and the settings file would keep a sequence Save never took.
void RefuseDuplicateSlots(const FormModel& m, const std::vector<SettingsRow>& rows, const Scratch& out) {
    // Runs on the scratch values, after all rows have parsed and before Commit, so a refused
    // sequence does not reach the records. The mapping switch itself is read from the record.
    if (!AP_INIState.EnAutoAlignmentByPortMapping) return;
    std::vector<i64> slots;
    for (const SettingsRow& row : rows) {
        if (!IsDevicePortEdit(row.control)) continue;
        const i64 port = out.Get(row.field);
        // The position in slots is the device number less one, which holds only while the rows
        // stand in device order. Port 0 may repeat but is still added below to keep the numbering:
        // with ports 3, 0, 3 the third edit is refused as a repeat of device 1.
        for (size_t k = 0; k < slots.size(); ++k)
            if (port != 0 && slots[k] == port)
                Refuse(m[row.control], "names port " + std::to_string(port) + ", as device " +
                                           std::to_string(k + 1) + " does. Please Check duplicate value!");
        slots.push_back(port);
    }
}

// The position in this list is the bit number in Smartbitmap, for the copy as well as for the
// showing. Reordering it would give saved bitmaps another meaning.
const char* const kSmartBoxes[] = {"Smart_0C_CB", "Smart_C0_CB", "Smart_09_CB", "Smart_E9_CB", "Smart_EA_CB",
                                   "Smart_F1_CB", "Smart_F2_CB", "Smart_A8_CB", "Smart_B1_CB", "Smart_05_CB"};
// The position is the item number of PFormatRadioGroup. UpdateStruct2UI spells out the same
// numbers when it chooses the item, so the two have to change together.
const char* const kPFormatFlags[] = {"EnFactoryBad", "EnInheritFW",      "EnEraseSearch",
                                     "EnInheritRDT", "EnInheritSORTING", "EnAutoInherit"};
// ThermalSensorType of each external sensor of External_type_CB ("NAND", the last, has none).
constexpr int kExternalSensorType[] = {3, 2, 4, 5, 6, 7, 8};

// For edits that are read outside the row table, with the same wording as a refused row.
// ParseInteger does the reading, so hexadecimal with a prefix is taken here as well.
i64 ParseEditOrRefuse(const ControlState& c, i64 max) {
    i64 v = 0;
    if (!ParseInteger(c.text, v)) Refuse(c, "holds \"" + c.text + "\", which is not a whole number.");
    if (v < 0 || v > max)
        Refuse(c, "holds " + std::to_string(v) + ", which does not fit (0 to " + std::to_string(max) + ").");
    return v;
}

// The rows whose value spreads over several controls or fields, before the plain rows.
void ParseSpecialsBefore(const FormModel& m, Scratch& out) {
    // The hidden spin edit goes first; SNLengthEdit's row, later, decides.
    out.Set(KF("DeviceSetting", "SNLength"), ParseEditOrRefuse(m["SNLengthSpinEdit"], 0xFF));
}

// The rows that spread over several controls or fields, and the fields derived from earlier ones.
void ParseSpecialsAfter(const FormModel& m, Scratch& out, std::vector<std::string>& warnings) {
    // Preformat: one of six flags.
    const int pf = m["PFormatRadioGroup"].itemIndex;
    // All six flags are written, so choosing one clears the others. With no item chosen all become
    // 0, which UpdateStruct2UI shows as item 1.
    for (int k = 0; k < 6; ++k) out.Set(KF("TestItems", kPFormatFlags[k]), pf == k ? 1 : 0);

    // Serial-number and WWN check modes: the last checked button wins; none keeps the field.
    auto mode = [&](const char* a, const char* b, const char* c, IniField f) {
        int v = -1;
        if (m[a].checked) v = 0;
        if (m[b].checked) v = 1;
        if (m[c].checked) v = 2;
        if (v >= 0) out.Set(f, v);
    };
    mode("SNBarcodeRadioButton", "SNPatternRadioButton", "SNBarcodeAndPatternRadioButton",
         KF("CheckItems", "SnCheckMode"));
    mode("WWNBarcodeRadioButton", "WWNPatternRadioButton", "WWNBarcodeAndPatternRadioButton",
         KF("CheckItems", "WWNCheckMode"));
    // Anything but the first two buttons stores 3, even when no button of the group is checked.
    out.Set(KF("CheckItems", "CheckSATASpeedMode"), m["Gen1RadioButton"].checked   ? 1
                                                    : m["Gen2RadioButton"].checked ? 2
                                                                                   : 3);

    // Increment choices: none, decimal, hexadecimal, inherit.
    auto increment = [&](const char* box, const char* autoInc, const char* decimal, const char* inherit) {
        // Item 1 sets the increment and decimal flags, item 2 the increment flag alone, item 3 the
        // inherit flag alone. Item 0 and an empty choice clear all three, so no flag of an earlier
        // choice stays behind.
        const int i = m[box].itemIndex;
        out.Set(KF("DeviceSetting", autoInc), i == 1 || i == 2 ? 1 : 0);
        out.Set(KF("DeviceSetting", decimal), i == 1 ? 1 : 0);
        out.Set(KF("DeviceSetting", inherit), i == 3 ? 1 : 0);
    };
    increment("UIDInputComboBox", "UIDAutoInc", "UIDDecimal", "UIDInherit");
    increment("SNInputComboBox", "SNAutoInc", "SNDecimal", "SNInherit");

    // The OUI is also the WWN prefix of the drive-access layer.
    out.SetText(IniField::Of(AP_DevSet.OUI), m["OUILabeledEdit"].text);

    // Thermal: the external sensor's index first, then the sensor type from the buttons.
    const int ext = m["External_type_CB"].itemIndex;
    out.Set(IniField::Of(AP_FwSet.ExThermalSensorType), ext);
    const IniField sensor = IniField::Of(AP_FwSet.ThermalSensorType);
    if (m["External_thermal_RB"].checked) {
        // The list order is not the record's numbering: item 0 stores type 3 and item 1 stores
        // type 2. With "NAND" or no item chosen the type stays as it was, and the bound also keeps
        // the index inside the seven entries.
        if (ext >= 0 && ext < 7) out.Set(sensor, kExternalSensorType[ext]);
    } else if (m["Internal_thermal_RB"].checked) {
        out.Set(sensor, 1);
    } else if (m["Default_thermal_RB"].checked) {
        out.Set(sensor, 0);
    }
    static const char* const kLimits[][2] = {{"CusMaxThermal", "MaxThermal value Over Spec."},
                                             {"CusCurThermal", "CurThermal value Over Spec."},
                                             {"CusMinThermal", "MinThermal value Over Spec."}};
    // A limit above 100 is stored all the same and only adds a warning. Get reads the value just
    // parsed, or the record's own if that row was kept out of the copy.
    for (const auto& [key, text] : kLimits)
        if (out.Get(KF("FwSetting", key)) > 100) warnings.push_back(text);

    // The HSPD block quantity in use follows PureTLC, stored earlier in the same copy.
    out.Set(IniField::Of(AP_INIState.wHSPDCFixRation),
            out.Get(KF("FwSetting", "PureTLC")) ? 0 : out.Get(KF("FwSetting", "HSPDblkQnty")));

    // Boxes 0 and 2 checked give 1 + 4 = 5. The map is built from zero, so an unchecked box clears
    // its bit.
    u32 bitmap = 0;
    for (int k = 0; k < 10; ++k)
        if (m[kSmartBoxes[k]].checked) bitmap |= 1u << k;
    out.Set(KF("TestItems", "Smartbitmap"), bitmap);

    const int sorting = m["SortingMode_RG"].itemIndex;
    // The third item stands for mode 6, the other two for their own number. Without a chosen item
    // the mode in the record stays.
    if (sorting >= 0 && sorting <= 2) out.Set(KF("RDT", "RunSortingMode"), sorting == 2 ? 6 : sorting);

    // NAND test loops: the total and the SLC share.
    const i64 tlc = ParseEditOrRefuse(m["TLCLoop_LabE"], 0xFFFF);
    const i64 slc = ParseEditOrRefuse(m["SLCLoop_LabE"], 0xFFFF);
    // Each edit may hold up to 65535, but it is the sum that gets stored. Entries of 300 and 50
    // store a total of 350 and an SLC share of 50, and the showing subtracts to get 300 back.
    if (tlc + slc > 0xFFFF) Refuse(m["TLCLoop_LabE"], "and the SLC loops add up to more than 65535 loops.");
    out.Set(KF("RDT", "NANDTestLoops"), tlc + slc);
    out.Set(KF("RDT", "NANDSLCTestLoops"), slc);

    // LED feature: two bits per group (1 light, 2 dark, 3 blinking), bit 7 enables.
    int led = m["Enable_LED_CBox"].checked ? 0x80 : 0;
    // Group g uses RadioButton(3g+1) to RadioButton(3g+3). With the enable box, RadioButton2 and
    // RadioButton6 checked this gives 0x80 + 2 + (3 << 2) = 0x8E. A group without a checked button
    // leaves its two bits 0.
    for (int g = 0; g < 3; ++g)
        for (int k = 0; k < 3; ++k)
            if (m["RadioButton" + std::to_string(g * 3 + k + 1)].checked) {
                led += (k + 1) << (2 * g);
                break;
            }
    out.Set(KF("RDT", "LED_Feature"), led);

    out.Set(IniField::Of(AP_RDT_Param.wSpecialTestCase),
            out.Get(KF("RDT", "EntProgTh")) + 2 * out.Get(KF("RDT", "EnPagetProgTh")));

    // The flash type by vendor and type index.
    const int v = m["FlashVendorComboBox"].itemIndex, t = m["FlashTypeComboBox"].itemIndex;
    // A vendor's types lie together in the flash table, from its start entry up to the next
    // vendor's. With starts 10 and 14, type 3 is record 13 and type 4 would belong to the next
    // vendor. An index outside this leaves the flash name in the record unchanged.
    if (v >= 0 && v < tbl_FlashVendorNum && t >= 0 &&
        tbl_FlashVendorStart[v] + t < tbl_FlashVendorStart[v + 1]) {
        const char* name = tbl_Flash[tbl_FlashVendorStart[v] + t].sFlashName;
        // Commit would cut a longer name to fit, and the cut name could no longer be found in the
        // flash list.
        if (std::strlen(name) >= kFlashUniNameSize)
            Refuse(m["FlashTypeComboBox"], "names a flash type longer than the setting holds.");
        out.SetText(IniField::Of(AP_INIState.FlashUniName), name);
    }
    // PlaneComboBox only shows the flash type's plane count (PatchPlane changes it): what it shows
    // is never copied back, so a count it cannot show is not turned into another.
    out.Set(IniField::Of(AP_RDT_Param.wTestBBReserved), 0);
    // With neither button checked the filter keeps its value.
    if (m["RDT_RB"].checked)
        out.Set(KF("RDT", "ResultFilter"), 0);
    else if (m["Tool_RB"].checked)
        out.Set(KF("RDT", "ResultFilter"), 1);
}

}  // namespace

// Copies the controls into the records, all or nothing. Everything is parsed into the scratch
// record inside the try block, and the records change only at Commit. The result carries either
// the refusal with its control, or the warnings of a copy that was made.
SettingsCopyResult SettingsForm::UpdateUI2Struct() {
    DebugLogPrint("################ UpdateUI2Struct \n");
    if (!(AP_INIState.DisableMptLog & 0x40)) DebugLogPrint("################ UpdateUI2Struct \n");
    SettingsCopyResult result;
    Scratch scratch;
    std::vector<std::string> closedWarnings;
    std::vector<const SettingsRow*> shownBack;
    try {
        ParseSpecialsBefore(model_, scratch);
        for (const SettingsRow& row : rows_) {
            // A row skipped here writes nothing to the scratch record, so later steps that ask for
            // its field get the record's value.
            if (KeptOutOfCopy(row, closedWarnings, shownBack)) continue;
            ParseRow(model_, row, scratch);
        }
        // Has to follow the rows: several of its fields are worked out from values that the rows
        // have just put into the scratch record.
        ParseSpecialsAfter(model_, scratch, result.warnings);
        if (!rewrite_) RefuseDuplicateSlots(model_, rows_, scratch);
    } catch (const RowError& e) {
        DebugLogPrint("UpdateUI2Struct: %s; the settings are left as they were\n", e.message.c_str());
        result.ok = false;
        result.control = e.control;
        result.message = e.message + " The settings are left as they were.";
        // These warnings speak of values that were not stored after all. Those about closed
        // controls have not been added yet and are dropped with their list.
        result.warnings.clear();
        return result;
    }
    // A value the operator entered replaces a refused one: its refusal goes with it. A control
    // showing what it was given lifts nothing, whatever the tool did to its field meanwhile.
    const std::vector<const void*> entered = EnteredFields();
    // The entered fields were collected above because RememberShownValues, below, overwrites what
    // they are compared with.
    scratch.Commit();
    for (const void* field : entered) LiftRefusalsOfEnteredField(field);
    RememberShownValues();
    // What a closed control held is not kept: said, and the control shows what is.
    result.warnings.insert(result.warnings.begin(), closedWarnings.begin(), closedWarnings.end());
    FormModel::Refresh quiet(model_);
    for (const SettingsRow* row : shownBack) model_.SetText(row->control, ShowRow(*row));
    return result;
}

// Tells whether a closed switch covers the row's control, in which case its field stays as it is.
// An edit whose text differs from the record also adds a warning and a place in shownBack, while
// other kinds of control are passed over without a word. The first switch that applies decides, so
// there is at most one warning for a row.
bool SettingsForm::KeptOutOfCopy(const SettingsRow& row, std::vector<std::string>& warnings,
                                 std::vector<const SettingsRow*>& shownBack) const {
    for (const EnablingSwitch& sw : switches_) {
        if (!sw.copiedOnlyWhileOpen || model_[sw.box].checked == sw.openWhenChecked) continue;
        if (std::find(sw.controls.begin(), sw.controls.end(), row.control) == sw.controls.end()) continue;
        const ControlState& c = model_[row.control];
        const std::string kept = ShowRow(row);
        if (c.kind == ControlKind::Edit && c.text != kept) {
            DebugLogPrint("UpdateUI2Struct: %s is closed by %s; its text is not kept\n", c.name.c_str(),
                          sw.box.c_str());
            warnings.push_back("The setting " + Quote(c) + " holds \"" + c.text +
                               "\", which is not kept while " + Quote(model_[sw.box]) + " is " +
                               (sw.openWhenChecked ? "unchecked" : "checked") + "; it stays " + kept + ".");
            // Keeps a pointer into the row table, so the table may not change until the caller has
            // shown these rows again.
            shownBack.push_back(&row);
        }
        return true;
    }
    return false;
}

// Fills the serial mask for display: each '#' takes the next character of the serial and each '%'
// the next of the time text, both from the left. Mask "AB%%##" with serial "0042" and time "24"
// gives "AB2400". When a source runs out, its remaining marks stay visible.
std::string SettingsForm::SerialPreview(const std::string& mask, const std::string& serial,
                                        const std::string& time) {
    std::string out = mask.substr(0, 39);  // the preview's buffer holds 40 bytes with its zero
    size_t s = 0, t = 0;
    for (char& c : out) {
        if (c == '#' && s < serial.size())
            c = serial[s++];
        else if (c == '%' && t < time.size())
            c = time[t++];
    }
    return out;
}

namespace {

std::string Text(const char* field, size_t size) {
    return Latin1ToUtf8(field, size);
}

// Test-item list of a tool mode and sorting mode (step names of the error item table).
std::vector<std::string> TestItemNames(bool rewrite, int tool, int sorting, bool smartCheck, bool rdtStop,
                                       bool ppid, bool& sataLinkItemOn) {
    // UpdateStruct2UI looks these texts up in the error item table to find each row's enable flag,
    // so a name has to match the table's step name to the letter. A row whose name is not found
    // gets no check mark from its flag.
    std::vector<std::string> items;
    sataLinkItemOn = false;
    // Mode 6 has a list of its own only outside the rewrite program. In the rewrite it falls
    // through to the ordinary sorting list, which then ends in "Check RDT FW".
    const bool spi = !rewrite && sorting == 6;
    if ((tool == kToolMpt || tool == kToolSort) && !(tool == kToolSort && spi)) {
        items.push_back("SSD Module Test");
        items.push_back(tool == kToolMpt ? "Preformat" : "Erase All Blocks");
        items.push_back("Download");
        if (tool == kToolMpt) {
            items.push_back("R/W Test");
            items.push_back("Check Tables");
            if (smartCheck) items.push_back("Clear/Set SMART");
        } else if (sorting == 1 && !rdtStop) {
            // The rewrite gets a row of its own for the link test. The other program shows no such
            // row and reports the item through the output flag instead, so the caller can enable
            // it without the operator seeing it in the list.
            if (rewrite)
                items.push_back("Sorting SATA Link");
            else
                sataLinkItemOn = true;
        } else {
            items.push_back("Check RDT FW");
        }
    } else if (tool == kToolSort) {
        items = {"SSD Module Test", "Download"};
    } else if (tool == kToolQc) {
        items = {"Model Number",
                 "Firmware Version",
                 "IDEMA Capacity",
                 "Serial Number",
                 "WWN",
                 "R/W Test (Partial)",
                 "R/W Test (Percentage)",
                 "Write Test (Full)",
                 "R/W Test (Full)",
                 "Check Temperature",
                 "Check SATA Speed"};
        // Added between the two fixed parts so that the optional row keeps its place in the middle
        // of the list.
        if (ppid) items.push_back("Check PPID");
        for (const char* t :
             {"Check MP Setting", "Check SMART", "Erase All Data", "Clear/Set SMART", "Check Partition"})
            items.push_back(t);
    } else if (tool == kToolMdi) {
        items = {"Clear SMART Info", "Modify Device Info", "Check Device Info"};
    }
    // A tool mode none of the branches names gives an empty list.
    return items;
}

}  // namespace

// Shows the records in the controls, but it is not read-only. It also writes the enable flag of
// test item 14, an unknown flash interface, the special test case, the connector's SATA PHY
// defaults, the rewrite's sorting mode and the run summary. Calling it therefore changes what a
// later save or run sees. Some controls are set more than once, and the later value is meant to
// stand.
void SettingsForm::UpdateStruct2UI(const SettingsViewContext& ctx) {
    FormModel& m = model_;
    FormModel::Refresh refresh(m);  // no handler copies half-shown controls back
    auto& s = AP_INIState;
    auto& r = AP_RDT_Param;
    DebugLogPrint("################ UpdateStruct2UI \n");
    char buf[128];
    // The record counts tenths of a GB: 4800 shows "480.0". Small values are padded to four
    // characters, as in " 0.5".
    std::snprintf(buf, sizeof buf, "%4.1f", static_cast<double>(s.IDEMACapacity) / 10.0);
    const std::string idema = buf;
    const int tool = s.ToolMode;

    // Tool buttons and the test-item list.
    for (int k = 0; k < 5; ++k) m.SetItemVisible("ToolType_RG", k, (s.EnToolType >> k) & 1);
    m.SetItemIndex("ToolType_RG", tool <= kToolUpdater ? tool : -1);
    bool sataLinkOn = false;
    m.SetItems("FunCheckListBox", TestItemNames(rewrite_, tool, r.RunSortingMode, s.EnSMARTCheck != 0,
                                                r.RDTStop != 0, s.EnPPID != 0, sataLinkOn));
    // In this program item 14 has no row in the list, so the sorting mode decides it here: mode 1
    // takes the flag from TestItemNames, other modes clear it, and mode 6 leaves it alone.
    if (tool == kToolSort && r.RunSortingMode == 1 && !rewrite_)
        s.TestItemEnable[14] = sataLinkOn ? 1 : 0;
    else if (tool == kToolSort && r.RunSortingMode != 6 && !rewrite_)
        s.TestItemEnable[14] = 0;
    const auto& items = m["FunCheckListBox"].items;
    for (size_t i = 0; i < items.size(); ++i) {
        const int k = FindTestItemByStepName(items[i]);
        if (k > 0) m.SetItemChecked("FunCheckListBox", static_cast<int>(i), s.TestItemEnable[k] != 0);
    }
    // Filled in QC mode only; in other modes these edits keep whatever text they had.
    if (tool == kToolQc) {
        m.SetText("ModelNumberLabeledEdit", Text(s.CheckModelNumberValue, sizeof s.CheckModelNumberValue));
        m.SetText("FirmwareVersionLabeledEdit",
                  Text(s.CheckFirmwareVersionValue, sizeof s.CheckFirmwareVersionValue));
        m.SetText("MPDpdEdit", Text(AP_OtSet.DPDFile, sizeof AP_OtSet.DPDFile));
    }

    // Flash vendor and type from the flash name.
    ShowFlashChoice(m, s);

    // Geometry: a count the list does not hold shows no item (and is not copied back).
    auto position = [](int value, int count) { return value >= 1 && value <= count ? value - 1 : -1; };
    m.SetItemIndex("FlashChannelComboBox", position(AP_FlashSet.ucChannel, 4));
    m.SetItemIndex("FlashBankComboBox", position(AP_FlashSet.ucBankNum, 8));
    m.SetItemIndex("PlaneComboBox", position(AP_FlashSet.ucPlanes, 4));
    const int fi = FlashInterfaceItem(AP_Flash.ucFlashIF);
    // An interface code without a list item is turned into 0 in the record itself. This has to
    // come before the timing names below, which are built from that code.
    if (fi < 0) AP_Flash.ucFlashIF = 0;
    m.SetItemIndex("FIComboBox", fi < 0 ? 0 : fi);

    // Timing types with a note in the best-timing file.
    std::vector<std::string> timings;
    const ProfileIni best(ctx.bestTmcFile);
    for (int l = 0; l < 100; ++l) {
        // Builds the section name from interface, clock and a running number: 1, 200 and 5 give
        // "TIMING_SETTING_TYPE_0120005". "N/A" is the answer for a section without a note, and
        // such a number is not listed.
        std::snprintf(buf, sizeof buf, "TIMING_SETTING_TYPE_%02d%03d%02d", AP_Flash.ucFlashIF, s.Clock, l);
        if (best.ReadString(buf, "Note", "N/A") != "N/A") timings.emplace_back(buf);
    }
    m.SetItems("SelectTMCType_CB", timings);
    DebugLogPrint("4AP_FwSet.bSetFeatureSettingProfile %d \n", AP_FwSet.bSetFeatureSettingProfile);
    // A profile past the list's end selects nothing.
    const int profile = AP_FwSet.bSetFeatureSettingProfile;
    m.SetItemIndex("SelectTMCType_CB", profile < static_cast<int>(timings.size()) ? profile : -1);
    // Stored before the call, because SelectTMCType_CBChange reads the file name from this member.
    // The call is made by hand since the Refresh above keeps change handlers from running.
    bestTmcFile_ = ctx.bestTmcFile;
    SelectTMCType_CBChange();

    // "Current Settimg".
    const std::string mask = Text(s.SerialString, sizeof s.SerialString);
    DebugLogPrint("######### - SerialNum Mask = %s \n", mask.c_str());
    const std::string preview =
        SerialPreview(mask, Text(s.SerialNum, sizeof s.SerialNum), Text(s.SNTime, sizeof s.SNTime));
    DebugLogPrint("######### - SN_temp = %s \n", preview.c_str());
    m.SetCaption("CurrentSetting_FW", Text(s.FirmwareVer, sizeof s.FirmwareVer));
    m.SetCaption("CurrentSetting_RDT", g_FwFileInfo.sCurrentSettingRdt);
    m.SetCaption("CurrentSetting_CEN", std::to_string(s.LunNumCount));
    m.SetCaption("CurrentSetting_ID", [&] {
        std::snprintf(buf, sizeof buf, "%02X,%02X,%02X,%02X,%02X,%02X", AP_FwSet.ucFlashID[0],
                      AP_FwSet.ucFlashID[1], AP_FwSet.ucFlashID[2], AP_FwSet.ucFlashID[3],
                      AP_FwSet.ucFlashID[4], AP_FwSet.ucFlashID[5]);
        return std::string(buf);
    }());
    m.SetCaption("CurrentSetting_MN", Text(s.ModelNum, sizeof s.ModelNum));
    m.SetCaption("CurrentSetting_SN", preview);
    if (!rewrite_) {
        m.SetText("TargetSN_LabE", preview);
        m.SetCaption("CurrentSetting_WWN", "5" + Text(s.OUI, sizeof s.OUI) + Text(s.UID, sizeof s.UID));
        m.SetCaption("OrderNum_Lab", Text(s.OrderNum, sizeof s.OrderNum));
    }
    m.SetCaption("CurrentSetting_IEMA", idema);
    // The first flag set in this order wins should several be set, and with none of the five the
    // text falls back to "Inherit FW BB". The radio group further down follows the same order, so
    // caption and choice agree.
    m.SetCaption("CurrentSetting_Preformat", s.EnFactoryBad       ? "Factory Defect BB"
                                             : s.EnEraseSearch    ? "Erase Search"
                                             : s.EnInheritRDT     ? "Inherit RDT BB"
                                             : s.EnInheritSORTING ? "Inherit Sorting BB"
                                             : s.EnAutoInherit    ? "Auto Inherit BB"
                                                                  : "Inherit FW BB");
    // A vendor number past the name table is shown as a number, so the table is not read beyond
    // its end.
    m.SetCaption("CurrentSetting_Verdor", AP_FlashSet.ucVendor < FlashInfoNameTables.vendorCount
                                              ? FlashInfoNameTables.vendor[AP_FlashSet.ucVendor]
                                              : "Unknown (" + std::to_string(AP_FlashSet.ucVendor) + ")");
    m.SetCaption("CurrentSetting_type", Text(AP_FlashSet.sPartNumber, sizeof AP_FlashSet.sPartNumber));
    m.SetCaption("CurrentSetting_TMCFolder", Text(s.TMCFolder, sizeof s.TMCFolder));

    // Port sequence.
    m.SetChecked("SeqSpeedButton", ctx.deviceSequenceShown);
    m.SetChecked("PortMappingButton", s.EnAutoAlignmentByPortMapping != 0);
    for (const char* b : {"ResetSeq_Btn", "SaveSeq_Btn", "Seq_Wizard_btn"})
        m.SetEnabled(b, s.EnAutoAlignmentByPortMapping != 0);

    // The plain rows.
    for (const SettingsRow& row : rows_) {
        switch (row.conv) {
            case RowConv::Flag:
                m.SetChecked(row.control, row.field.Load() != 0);
                break;
            case RowConv::Index: {
                // A one-byte field of 255 is the stored form of "nothing chosen" and becomes -1
                // again. Wider fields are not treated so, and their all-ones value is passed on as
                // a number.
                const i64 v = static_cast<i64>(static_cast<u64>(row.field.Load()) &
                                               static_cast<u64>(FieldMax(row.field)));
                m.SetItemIndex(row.control,
                               v == FieldMax(row.field) && row.field.size == 1 ? -1 : static_cast<int>(v));
                break;
            }
            default:
                m.SetText(row.control, ShowRow(row));
                break;
        }
        if (IsDevicePortEdit(row.control)) m.SetEnabled(row.control, s.EnAutoAlignmentByPortMapping != 0);
    }
    // This edit is hidden, yet the next copy parses it before anything else. It must hold a valid
    // number, or every copy would be refused over a control the operator cannot see.
    m.SetText("SNLengthSpinEdit", std::to_string(s.SNLength));
    m.SetText("IDEMALabeledEdit", idema);
    // The record keeps the total, so the first edit shows what remains: 350 loops with 50 for SLC
    // show as 300 and 50.
    m.SetText("TLCLoop_LabE", std::to_string(r.NANDTestLoops - r.NANDSLCTestLoops));
    m.SetText("SLCLoop_LabE", std::to_string(r.NANDSLCTestLoops));
    m.SetText("Download_OBJ_NANDTestLoopTEdit", std::to_string(r.NANDTestLoops));
    m.SetItemIndex("PFormatRadioGroup", s.EnFactoryBad       ? 0
                                        : s.EnEraseSearch    ? 2
                                        : s.EnInheritRDT     ? 3
                                        : s.EnInheritSORTING ? 4
                                        : s.EnAutoInherit    ? 5
                                                             : 1);
    auto three = [&](int mode, const char* a, const char* b, const char* c) {
        // A mode other than 1 or 2 checks the first button, which the next copy stores as 0.
        m.SetChecked(mode == 1 ? b : mode == 2 ? c : a, true);
    };
    three(s.SnCheckMode, "SNBarcodeRadioButton", "SNPatternRadioButton", "SNBarcodeAndPatternRadioButton");
    three(s.WWNCheckMode, "WWNBarcodeRadioButton", "WWNPatternRadioButton",
          "WWNBarcodeAndPatternRadioButton");
    m.SetChecked(s.CheckSATASpeedMode == 1   ? "Gen1RadioButton"
                 : s.CheckSATASpeedMode == 2 ? "Gen2RadioButton"
                                             : "Gen3RadioButton",
                 true);
    auto increment = [](u8 autoInc, u8 decimal, u8 inherit) {
        // Undoes the split made when copying: increment with decimal is item 1, increment alone
        // item 2, inherit item 3. The decimal flag counts only together with the increment flag,
        // and increment goes before inherit.
        return autoInc && decimal ? 1 : autoInc ? 2 : inherit ? 3 : 0;
    };
    m.SetItemIndex("SNInputComboBox", increment(s.SNAutoInc, s.SNDecimal, s.SNInherit));
    m.SetItemIndex("UIDInputComboBox", increment(s.UIDAutoInc, s.UIDDecimal, s.UIDInherit));
    if (r.RunSortingMode == 0 || r.RunSortingMode == 1 || r.RunSortingMode == 6)
        m.SetItemIndex("SortingMode_RG", r.RunSortingMode == 6 ? 2 : r.RunSortingMode);
    for (int g = 0; g < 3; ++g) {
        // Takes the group's two bits apart again: 0x8E gives 2 for the first group (RadioButton2),
        // 3 for the second (RadioButton6) and 0 for the third, where no button is touched.
        const int bits = (r.LED_Feature >> (2 * g)) & 3;
        if (bits) m.SetChecked("RadioButton" + std::to_string(g * 3 + bits), true);
    }
    m.SetChecked("Enable_LED_CBox", (r.LED_Feature & 0x80) != 0);
    for (int k = 0; k < 10; ++k) m.SetChecked(kSmartBoxes[k], (s.Smartbitmap >> k) & 1);
    if (r.Pattern_Feature & 0x80) m.SetChecked("Enable_Pattern_CBox", true);
    if (r.Pattern_Feature & 0x20) m.SetChecked("RadioButton10", true);
    if (r.Pattern_Feature & 0x10) m.SetChecked("RadioButton11", true);
    const u16 patterns[] = {r.Test_Pattern_Value1, r.Test_Pattern_Value2, r.Test_Pattern_Value3,
                            r.Test_Pattern_Value4, r.Test_Pattern_Value5};
    // Pattern i belongs to bit i of the index, to CheckBox(i+3) and to LabeledEdit(i+7): the first
    // uses CheckBox3 and LabeledEdit7, the last CheckBox7 and LabeledEdit11.
    for (int i = 0; i < 5; ++i) {
        if ((r.bPattern_Index4UI >> i) & 1) m.SetChecked("CheckBox" + std::to_string(i + 3), true);
        std::snprintf(buf, sizeof buf, "%04X", patterns[i]);
        m.SetText("LabeledEdit" + std::to_string(i + 7), buf);
    }
    if (r.ResultFilter == 0)
        m.SetChecked("RDT_RB", true);
    else if (r.ResultFilter == 1)
        m.SetChecked("Tool_RB", true);
    // The same sum the copy stores, made here too so that the field agrees with its two flags even
    // when the records were changed without a copy from the controls.
    r.wSpecialTestCase = static_cast<u16>(r.EntProgTh + 2 * r.EnPagetProgTh);

    // Serial-number group counts.
    m.SetCaption("startSN_count_lab", "(" + std::to_string(strnlen(s.SerialNum, sizeof s.SerialNum)) + ")");
    m.SetCaption("mask_count_lab",
                 "(" + std::to_string(strnlen(s.SerialString, sizeof s.SerialString)) + ")");
    m.SetCaption("Label6",
                 "#: Number Mask(" + std::to_string(std::count(mask.begin(), mask.end(), '#')) + ")");
    m.SetCaption("Label7", "%: Date Mask(" + std::to_string(std::count(mask.begin(), mask.end(), '%')) + ")");
    m.SetCaption("endSN_count_lab",
                 "(" + std::to_string(strnlen(s.EndSerialNum, sizeof s.EndSerialNum)) + ")");
    if (!s.EnWWN) m.SetEnabled("WWNGroupBox", false);

    // Enabling, visibility and colour.
    for (const char* h :
         {"Smart_B1_CB", "Smart_05_CB", "Smart_B1_edit", "Smart_05_edit", "Intel_B0KB_CB", "PureMLC_CB",
          "EnableAES_ChB", "EnableTCG_ChB", "KeepSMARTInfo_CB", "FullincludeEasy_CB", "Intel_NandType_RG"})
        m.SetVisible(h, false);
    // The capacity list is the customer layout's: without it the list would choose nothing.
    if (m.Has("Capacity_ComboBox"))
        m.SetVisible("Capacity_ComboBox", (s.wMptCusFunBitMap & 1) != 0 && tool != kToolMdi);
    // The two groups exclude each other. The one in use is enabled and takes the highlight colour,
    // the other is closed and takes the plain one, and the threshold edits follow the same switch.
    const bool partial = s.EnPartialGood != 0;
    m.SetEnabled("GroupBox7", partial);
    m.SetColour("GroupBox7", partial ? kClInfoBk : kClBtnFace);
    m.SetEnabled("GroupBox8", !partial);
    m.SetColour("GroupBox8", partial ? kClBtnFace : kClInfoBk);
    m.SetEnabled("Advance_BBP_TH", !partial);
    m.SetEnabled("Advance_BBD_TH", !partial);
    m.SetEnabled("Advance_BBDr_TH", partial);
    m.SetVisible("GroupBox31", s.EnOutputAutoSORTResult != 0);
    if (s.EnOutputAutoSORTResult) m.SetColour("GroupBox31", kClInfoBk);
    m.SetVisible("GroupBox30", s.EnSMARTCheck != 0);
    // Compares only the first four characters, so each type whose name begins with "B17A" counts
    // as that family. A shorter name matches none.
    const std::string family(s.FlashUniName, strnlen(s.FlashUniName, 4));
    m.SetVisible("CheckVID_CB", family == "B17A" || family == "B27B" || family == "B16A");
    m.SetVisible("CheckUNIC_CB", family == "B17A");
    for (const char* n : {"Check_Intel_M26N28_CB", "Select_M26N28_RG", "Check_M26N28_BLK_LabE"})
        m.SetVisible(n, family == "N28A");
    m.SetVisible("CheckNandSweep_CB", tool == kToolSort);
    if (!rewrite_) m.SetVisible("CheckDlyRange_CB", tool != kToolSort);
    m.SetVisible("SNLengthSpinEdit", false);

    // Thermal: the sensor buttons, then the limits once more.
    m.SetItemIndex("External_type_CB", AP_FwSet.ExThermalSensorType);
    const int sensor = AP_FwSet.ThermalSensorType;
    // Types 2 to 8 are the ones kExternalSensorType can store, so they check the external button.
    // 1 is the internal sensor, and 0 or any unknown number shows the default.
    m.SetChecked(sensor == 1                  ? "Internal_thermal_RB"
                 : sensor >= 2 && sensor <= 8 ? "External_thermal_RB"
                                              : "Default_thermal_RB",
                 true);
    m.SetText("MaxThermal_LabEdit", std::to_string(s.CusMaxThermal));
    m.SetText("CurThermal_LabEdit", std::to_string(s.CusCurThermal));
    m.SetText("MinThermal_LabEdit", std::to_string(s.CusMinThermal));

    // SATA PHY: the connector's defaults while no custom values are set.
    if (s.SATAParaCus == 0 && s.ConnectorType <= 2) {
        // These lines change the records, not just the display, which is why the seven edits are
        // written a second time below: the pass over the rows has already shown the values from
        // before.
        s.EQ_Step = 0;
        s.G1_Emphasis = 0, s.G1_Amplitude = 0x536006;
        s.G2_Emphasis = 0, s.G2_Amplitude = 0x536006;
        s.G3_Emphasis = 0xF000, s.G3_Amplitude = 0x536006;
        // A refused value the connector's default now replaces keeps its line too: what is saved
        // is then neither the refused value nor a number nobody chose.
        const std::span<const IniKeyDef> keys = KeyTableOf<FwSettingSectionKeys>();
        for (const char* key : {"EQ_Step", "G1_Emphasis", "G1_Amplitude", "G2_Emphasis", "G2_Amplitude",
                                "G3_Emphasis", "G3_Amplitude"})
            if (const IniKeyDef* k = FindIniKey(keys, key))
                MoveKeptIniLine("FwSetting", key, IniKeyValueText(*k));
    }
    for (const SettingsRow& row : rows_)
        if (IsSataPhyEdit(row.control)) m.SetText(row.control, ShowRow(row));

    // Every box that opens other controls, as it now stands (Enable_DS_ChB exactly when
    // EnOPAL is 0, the LED groups by Enable_LED_CBox, the SATA PHY edits by SATA_Para_CB, ...).
    ApplyEnablingSwitches();

    // Status bar and mode panel.
    const int ch = m["FlashChannelComboBox"].itemIndex, bank = m["FlashBankComboBox"].itemIndex;
    // A flash name the list does not hold shows no part number (never the list's first).
    const int shown =
        FindFlashRecord(std::string(s.FlashUniName, strnlen(s.FlashUniName, sizeof s.FlashUniName)));
    m.SetCaption("StatusBarPanel0",
                 "Flash: " + std::string(shown >= 0 ? tbl_Flash[shown].sPartNumber : "") +
                     ", Channel: " + (ch >= 0 ? std::to_string(ch + 1) : std::string("-")) +
                     ", Bank: " + (bank >= 0 ? std::to_string(bank + 1) : std::string("-")));
    if (!rewrite_) DebugLogPrint("1. RunSortingMode  %d\n", r.RunSortingMode);
    static const char* const kModes[] = {"MPT", "SORT", "QC", "MDI", "Updater"};
    if (tool == kToolSort) {
        if (rewrite_) {
            // The rewrite knows only two sorting modes, so any other than 0 is set to 1 in the
            // record as well as shown as such.
            if (r.RunSortingMode != 0) {
                m.SetCaption("ProdModalPanel", "SORT-Link");
                r.RunSortingMode = 1;
            } else {
                m.SetCaption("ProdModalPanel", "SORT");
            }
        } else if (r.RunSortingMode == 0 || r.RunSortingMode == 1 || r.RunSortingMode == 6) {
            m.SetCaption("ProdModalPanel", r.RunSortingMode == 0   ? "SORT"
                                           : r.RunSortingMode == 1 ? "SORT-Link"
                                                                   : "SORT-SPI");
        }
    } else if (tool <= kToolUpdater) {
        // Reached only for tool modes the list above names; a larger number would read past its
        // five entries, and leaves the caption alone.
        m.SetCaption("ProdModalPanel", kModes[tool]);
    }

    // The settings summary the run writes into the drive.
    u8* sum = AP_OtSet.ucRunOption;
    // Byte 0 is the interface code, bytes 2 to 7 the preformat flags and 8 to 12 five single
    // settings; byte 1 and the last three stay zero. The contents are taken from the records at
    // this moment, so a later change to them is not in the summary until the next call.
    std::memset(sum, 0, 16);
    sum[0] = AP_FwSet.ucFlashIFCode;
    // In the order of kPFormatFlags, so that byte 2 + k stands for item k of the preformat choice.
    const u8 pf[] = {s.EnFactoryBad, s.EnInheritFW,      s.EnEraseSearch,
                     s.EnInheritRDT, s.EnInheritSORTING, s.EnAutoInherit};
    std::memcpy(sum + 2, pf, 6);
    sum[8] = s.EnVD;
    sum[9] = s.PureTLC;
    sum[10] = s.PureSLC;
    sum[11] = s.FullTurboMode;
    sum[12] = AP_Flash.bOPCmdType;
    if (rewrite_) {
        // Stands after the mode panel's own captions on purpose: it replaces whatever the tool
        // mode has put there.
        m.SetCaption("ProdModalPanel", "Recovery");
        m.SetVisible("SetMaxLba_GB", s.bShowSetMaxLba != 0);
        // The rewrite program offers no sorting-result or device-sequence controls, and hands out
        // no serial number: each drive keeps its own.
        for (const char* name : {"SaveSortResult_CB", "PanelStyle_RG", "SeqSpeedButton", "TargetSN_LabE"})
            m.SetVisible(name, false);
    }
    // Has to stay behind the last change to a row's control. A value set after it would look to
    // the next copy like something the operator typed.
    RememberShownValues();
}

namespace {

// A control's value as one text, to tell whether the operator changed it since it was shown;
// written into `out`, whose memory it reuses.
void ValueOf(const ControlState& c, std::string& out) {
    // Lists are compared by the chosen position and not by their text, so a list refilled with
    // other words counts as unchanged while its index is the same.
    switch (c.kind) {
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            out.assign(c.checked ? "1" : "0");
            return;
        case ControlKind::ComboBox:
        case ControlKind::RadioGroup:
            out = std::to_string(c.itemIndex);
            return;
        default:
            out.assign(c.text);
            return;
    }
}

}  // namespace

void SettingsForm::RememberShownValues() {
    // The texts run parallel to the row table by position. Rows added or reordered after this call
    // would be compared with another row's value.
    shown_.resize(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) ValueOf(model_[rows_[i].control], shown_[i]);
}

std::vector<const void*> SettingsForm::EnteredFields() const {
    std::vector<const void*> fields;
    std::string now;
    // Nothing shown yet, nothing entered.
    for (size_t i = 0; i < rows_.size() && i < shown_.size(); ++i) {
        ValueOf(model_[rows_[i].control], now);
        // Hands out the field's address, the same identity Scratch uses, so two controls on one
        // field may put it in the list twice.
        if (now != shown_[i]) fields.push_back(rows_[i].field.ptr);
    }
    return fields;
}

// Runs when the operator picks a timing type and once at each showing. The leading :: in the body
// is needed: without it the name would mean this member, which hides the free function.
void SettingsForm::SelectTMCType_CBChange() {
    ::SelectTMCType_CBChange(model_, bestTmcFile_);
}
