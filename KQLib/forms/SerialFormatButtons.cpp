/*
 * Runs the serial-number and WWN format rules on the current settings, shows their messages and
 * passes on the verdict. Both checks return true when their settings switch them off. Values taken
 * from the settings are stored even if the check then fails.
 */
#include "KQLib/forms/SerialFormatButtons.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SerialRules.h"
#include "KQLib/records/AP_DevSet.h"

namespace {

// A field may fill its array without a terminator; strnlen stops the read at N.
template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

bool CheckSnFormatButton(_AP_INIState& s, FormModel& m, bool rewrite) {
    // The rewrite program ignores the customer bit, so there a scanned serial number always skips
    // this check.
    const bool customer = !rewrite && (s.wMptCusFunBitMap & 1) != 0;
    if (customer) DebugLogPrint("QuenMAR Bar code Check SN Format \n");
    // A scanned serial number is checked by the barcode box instead.
    if (!customer && s.EnSNBarCode) return true;
    const SnFormatCheck r = CheckSnFormat(Text(s.SerialString), Text(s.SerialNum), Text(s.SNTime),
                                          s.EnEndSN != 0, Text(s.EndSerialNum), rewrite);
    s.SNLength = static_cast<u8>(r.maskLength);
    // Windows differ in which of these controls they have, so each is looked up before it is set.
    for (const char* edit : {"SNLengthSpinEdit", "SNLengthEdit"})
        if (m.Has(edit)) m.SetText(edit, std::to_string(s.SNLength));
    for (const std::string& message : r.messages) ShowErrorBox(message);
    if (m.Has("TargetSN_LabE")) m.SetText("TargetSN_LabE", r.target);
    if (m.Has("CurrentSetting_SN")) m.SetCaption("CurrentSetting_SN", r.target);
    return !r.error;
}

bool CheckWwnFormatButton(const _AP_INIState& s) {
    if (!s.EnCheckWWNMask) return true;
    // Copied before the check; snprintf cuts a long text to the field and terminates it.
    std::snprintf(AP_DevSet.OUI, sizeof AP_DevSet.OUI, "%s", Text(s.OUI).c_str());
    const WwnFormatCheck r = CheckWwnFormat(Text(s.WWWNMask), Text(s.OUI), Text(s.UID), s.UIDDecimal != 0);
    if (!r.message.empty()) ShowErrorBox(r.message);
    return !r.error;
}
