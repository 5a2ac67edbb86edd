/*
 * Holds the text rules for serial numbers and WWNs: stepping a counter, filling a mask and
 * checking both against their formats. Counters are fixed-width texts changed in place, so a step
 * past the top value wraps around; callers ask StepWrapsAround first. ComposeSerialNumber builds
 * the number that CheckSnFormat shows as its target, so check and hand-out follow one rule.
 * CheckWwnFormat explains what is wrong with a whole WWN before use, while UidFitsWwnMask gives a
 * plain yes or no for the UID part as the counter moves.
 */
#include "KQLib/procedures/SerialRules.h"

#include <cctype>
#include <cstdio>

#include "KQLib/log/DebugLog.h"

namespace {

// A line feed ends the text as the terminator does, so a counter read with its line end is stepped
// before it and keeps it.
size_t TextLength(const char* text) {
    size_t n = 0;
    while (text[n] != '\0' && text[n] != '\n') ++n;
    return n;
}

// Runs step on each character from the last towards the first while it asks to go on.
template <typename Step>
void StepInPlace(char* text, Step step) {
    // The callback returns true to carry into the character on its left. Stepping "0199" up turns
    // both nines into '0' and the '1' into '2', which gives "0200". An empty text is left alone.
    if (!text) return;
    for (size_t i = TextLength(text); i-- > 0;) {
        if (!step(text[i])) return;
    }
}

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The format must hold one conversion that takes an int; the result is cut at 63 characters.
std::string Format(const char* format, int a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

std::string Format(const char* format, int a, int b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

// A counter written in lower case (letters a-f, none in upper case) keeps its case when stepped:
// the steps work in upper case, and the text goes back to lower case when they are done.
class CaseKept {
public:
    // The case has to be read before the step changes any letter. Digits alone count as upper
    // case, so "09" steps to "0A"; "0a" steps to "0b". Mixed case does not count as lower.
    explicit CaseKept(char* text) : text_(text) {
        if (!text) return;
        bool upper = false;
        for (size_t i = 0, n = TextLength(text); i < n; ++i) {
            lower_ = lower_ || (text[i] >= 'a' && text[i] <= 'f');
            upper = upper || (text[i] >= 'A' && text[i] <= 'F');
        }
        lower_ = lower_ && !upper;
    }
    // Runs when the stepping function ends, after the last character was changed. A null text
    // leaves lower_ false, so the pointer is not used then.
    ~CaseKept() {
        if (!lower_) return;
        for (size_t i = 0, n = TextLength(text_); i < n; ++i)
            text_[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[i])));
    }
    CaseKept(const CaseKept&) = delete;
    CaseKept& operator=(const CaseKept&) = delete;

private:
    char* text_;
    bool lower_ = false;
};

}  // namespace

void IncreaseDecString(char* text) {
    StepInPlace(text, [](char& c) {
        if (c == '9') {
            c = '0';
            return true;
        }
        // A character that is no digit becomes '0' and ends the step, so "1x" becomes "10".
        c = (c >= '0' && c <= '8') ? static_cast<char>(c + 1) : '0';
        return false;
    });
}

void DecreaseDecString(char* text) {
    StepInPlace(text, [](char& c) {
        // A zero borrows from the character on its left: "0100" becomes "0099".
        if (c == '0') {
            c = '9';
            return true;
        }
        c = (c >= '1' && c <= '9') ? static_cast<char>(c - 1) : '0';
        return false;
    });
}

void IncreaseHexString(char* text) {
    // It must be a named object declared before the step, so that its destructor runs after it.
    const CaseKept kept(text);
    StepInPlace(text, [](char& c) {
        // Only characters the step reaches are raised to upper case here.
        c = Upper(c);
        if (c == 'F') {
            c = '0';
            return true;
        }
        if (c >= '0' && c <= '8')
            c = static_cast<char>(c + 1);
        else if (c == '9')
            c = 'A';
        else if (c >= 'A' && c <= 'E')
            c = static_cast<char>(c + 1);
        else
            c = '0';
        return false;
    });
}

void DecreaseHexString(char* text) {
    const CaseKept kept(text);
    StepInPlace(text, [](char& c) {
        c = Upper(c);
        if (c == '0') {
            c = 'F';
            return true;
        }
        // The order of the digits is 0-9 and then A-F, so 'A' goes down to '9': "1A0" becomes
        // "19F".
        if (c >= '1' && c <= '9')
            c = static_cast<char>(c - 1);
        else if (c == 'A')
            c = '9';
        else if (c >= 'B' && c <= 'F')
            c = static_cast<char>(c - 1);
        else
            c = '0';
        return false;
    });
}

bool StepWrapsAround(std::string_view text, bool decimal, bool decreasing) {
    // The length 2 is needed because the first character searched for is the terminator itself,
    // which would otherwise end the literal. The text is cut where TextLength stops, so both see
    // the same counter.
    const size_t end = text.find_first_of(std::string_view("\0\n", 2));
    text = text.substr(0, end);
    if (text.empty()) return false;
    const char carry = decreasing ? '0' : (decimal ? '9' : 'F');
    for (char c : text) {
        // A single character that does not carry stops the step inside the text: "F9FF" does not
        // wrap when counting up, "FFFF" does. An empty text never wraps.
        if ((decimal ? c : Upper(c)) != carry) return false;
    }
    return true;
}

// Both sources are used from their left end. The mask "AB%%##-X" with date code "0CAE1C9" and
// number "07" gives "AB0C07-X". With the number "7" the second '#' finds nothing, and the result
// ends as "AB0C7", without the fixed tail.
std::string ComposeSerialNumber(std::string_view mask, std::string_view startSn, std::string_view dateCode) {
    std::string out;
    size_t i = 0, j = 0;
    for (char m : mask) {
        if (m == '#') {
            if (i >= startSn.size()) break;
            out += startSn[i++];
        } else if (m == '%') {
            if (j >= dateCode.size()) break;
            out += dateCode[j++];
        } else {
            out += m;
        }
    }
    return out;
}

std::string MakeSnDateCode(int month, int day, int hour, int minute, int second) {
    // Day and hour take 5 bits each, minute and second 6 each, and the month sits above them, so
    // valid values fit in 7 hexadecimal digits. March 5, 14:07:09 gives "0CAE1C9". The fields are
    // not checked, and a value too large would run into its neighbour.
    const unsigned value = (static_cast<unsigned>(month) << 22) | (static_cast<unsigned>(day) << 17) |
                           (static_cast<unsigned>(hour) << 12) | (static_cast<unsigned>(minute) << 6) |
                           static_cast<unsigned>(second);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%07X", value);
    return buf;
}

SnFormatCheck CheckSnFormat(std::string_view mask, std::string_view startSn, std::string_view dateCode,
                            bool enEndSn, std::string_view endSnRecord, bool startMayBeShorter) {
    // Faults are collected and not returned at the first one, so a single call reports them all.
    SnFormatCheck r;
    const std::string maskText(mask);
    DebugLogPrint("######### - SerialNum Mask = %s \n", maskText.c_str());
    r.maskLength = static_cast<int>(mask.size());
    if (mask.size() > kSnMaskMax) {
        r.messages.push_back(Format("SN length(%d) > 20", r.maskLength));
        r.error = true;
    }
    for (char c : mask) {
        if (c == '#') ++r.numberPlaces;
        if (c == '%') ++r.datePlaces;
    }
    if (r.datePlaces > kSnDateMax) {
        r.messages.push_back(Format("Timestamp(%d) > 7", r.datePlaces));
        r.error = true;
    }
    for (size_t i = 0; i < mask.size(); ++i) {
        // As an unsigned value, a byte above 0x7F prints as two hexadecimal digits in the message.
        // Only the first unprintable character is reported.
        const auto c = static_cast<unsigned char>(mask[i]);
        if (c >= 0x20 && c < 0x7F) continue;
        r.messages.push_back(
            Format("SN mask character %d (0x%02X) is not printable", static_cast<int>(i + 1), c));
        r.error = true;
        break;
    }
    const std::string start(startSn);
    DebugLogPrint("######### - SerialNum = %s \n", start.c_str());
    const int s = static_cast<int>(startSn.size());
    // Too many characters are always an error; too few are one only when startMayBeShorter is off.
    if (startMayBeShorter ? s > r.numberPlaces : s != r.numberPlaces) {
        r.messages.push_back(
            Format(startMayBeShorter ? "SN length(%d) > %d" : "SN length(%d) != %d", s, r.numberPlaces));
        r.error = true;
    }
    if (enEndSn) {
        const std::string end(endSnRecord);
        DebugLogPrint("######### - EndSerialNum = %s \n", end.c_str());
        const int e = static_cast<int>(endSnRecord.size());
        // A shorter end number is allowed, as the comparison in the allocation pads it with zeros.
        if (e > r.numberPlaces) {
            r.messages.push_back(Format("End SN length(%d) > %d", e, r.numberPlaces));
            r.error = true;
        }
    }
    DebugLogPrint("######### - SerialNum Mask = %s \n", maskText.c_str());
    // The target is built even after an error, so the caller can show what the input would give.
    r.target = ComposeSerialNumber(mask, startSn, dateCode);
    if (r.error) r.messages.emplace_back("Format error");
    DebugLogPrint("######### - SN_temp = %s \n", r.target.c_str());
    return r;
}

WwnFormatCheck CheckWwnFormat(std::string_view mask, std::string_view oui, std::string_view uid,
                              bool uidDecimal) {
    WwnFormatCheck r;
    const std::string maskText(mask);
    DebugLogPrint("######### - WWN Mask_String Mask = %s \n", maskText.c_str());
    if (mask.size() != kWwnMaskLength) {
        r.error = true;
        r.message = Format("WWN Mask length(%d) != 15", static_cast<int>(mask.size()));
        return r;
    }
    // Gives a terminator beyond the end of a text, so a short OUI or UID is compared without
    // reading outside it and fails at any fixed mask place.
    auto at = [](std::string_view t, size_t i) { return i < t.size() ? t[i] : '\0'; };
    for (size_t p = 0; p <= kWwnMaskLength; ++p)
        DebugLogPrint("######### - WWN Mask_String Mask[%zu] = %d \n", p, at(mask, p));
    for (size_t p = 0; p < 6; ++p)
        DebugLogPrint("######### - WWN Mask_String OUI[%zu] = %d \n", p, at(oui, p));
    for (size_t p = 0; p < 9; ++p)
        DebugLogPrint("######### - WWN Mask_String UID[%zu] = %d \n", p, at(uid, p));

    for (size_t p = 0; p < kWwnMaskLength; ++p) {
        const char m = mask[p];
        // The WWN is the OUI at places 0 to 5 followed by the UID from place 6, so place 8 is the
        // UID's third character.
        const char c = p < 6 ? at(oui, p) : at(uid, p - 6);
        if (m != '#') {
            // Hexadecimal digits in either case: the counters may be written in lower case.
            if (Upper(m) == Upper(c)) continue;
            r.error = true;
            r.message = p < 6   ? "Check WWN OUI Fail!"
                        : p < 8 ? "Check WWN Factory / PCC code Fail!"
                                : "Check WWN UID Fail!";
            return r;
        }
        // A '#' in the first eight places accepts any character; the digit check starts with the
        // ninth.
        if (p < 8) continue;
        const bool digit = c >= '0' && c <= '9';
        if (uidDecimal) {
            if (digit) {
                DebugLogPrint("WWN Dec Num\n");
                continue;
            }
            DebugLogPrint("format fail 3 \n");
            r.error = true;
            r.message = Format("Check WWN UID Fail! ('%c' at place %d: the UID is decimal)", c,
                               static_cast<int>(p) + 1);
            return r;
        }
        DebugLogPrint("SN_taget[%zu] 0x%x \n", p, static_cast<unsigned char>(c));
        if (digit) {
            DebugLogPrint("WWN Hex0-9 Num\n");
        } else if (Upper(c) >= 'A' && Upper(c) <= 'F') {
            DebugLogPrint("WWN HexA-F Num\n");
        } else {
            DebugLogPrint("format fail 4 \n");
            r.error = true;
            r.message = Format("Check WWN UID Fail! ('%c' at place %d: no hexadecimal digit)", c,
                               static_cast<int>(p) + 1);
            return r;
        }
    }
    return r;
}

bool UidFitsWwnMask(std::string_view mask, std::string_view uid, bool uidDecimal) {
    // The UID must fill its 9 places exactly. The OUI places are not looked at, since the counter
    // does not change them.
    if (mask.size() < kWwnMaskLength || uid.size() != kWwnMaskLength - 6) return false;
    for (size_t p = 6; p < kWwnMaskLength; ++p) {
        const char m = mask[p], c = uid[p - 6];
        if (m != '#') {
            // With the mask "########0######" the UID "000FFFFFF" fits. Its next step,
            // "001000000", puts a '1' on the fixed '0' and is refused.
            if (Upper(m) != Upper(c)) return false;
            continue;
        }
        if (p < 8) continue;
        const bool digit = c >= '0' && c <= '9';
        const bool letter = Upper(c) >= 'A' && Upper(c) <= 'F';
        if (!(digit || (!uidDecimal && letter))) return false;
    }
    return true;
}
