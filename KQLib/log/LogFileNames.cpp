#include "KQLib/log/LogFileNames.h"

#include <algorithm>
#include <initializer_list>

namespace {

bool IsLogNameDigit(char c) {
    return c >= '0' && c <= '9';
}

// A serial number's characters (and those of a report's last part): ASCII letters and digits, '.',
// '_' and '-', whatever the locale.
bool IsLogNamePartChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsLogNameDigit(c) || c == '.' || c == '_' ||
           c == '-';
}

bool AllLogNamePartChars(std::string_view s) {
    return std::all_of(s.begin(), s.end(), IsLogNamePartChar);
}

// Takes prefix off the front of s; false (s as it was) when s does not begin with it.
bool TakePrefix(std::string_view& s, std::string_view prefix) {
    if (!s.starts_with(prefix)) return false;
    s.remove_prefix(prefix.size());
    return true;
}

// Takes "<least..most digits>_" off the front of s. A digit cannot be '_', so the digits before the
// first '_' are the only candidates.
bool TakeDigitsAndUnderscore(std::string_view& s, size_t least, size_t most) {
    size_t n = 0;
    while (n < s.size() && IsLogNameDigit(s[n])) ++n;
    if (n < least || n > most || n == s.size() || s[n] != '_') return false;
    s.remove_prefix(n + 1);
    return true;
}

// The number of digits at the end of s.
size_t TrailingDigits(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && IsLogNameDigit(s[s.size() - 1 - n])) ++n;
    return n;
}

// What follows "Error_<12 digits>_<2-3 digits>_" in a report's name, without its ".txt"; none for
// a name of another shape.
std::optional<std::string_view> ErrorReportRest(std::string_view name) {
    if (!TakePrefix(name, "Error_") || !TakeDigitsAndUnderscore(name, 12, 12) ||
        !TakeDigitsAndUnderscore(name, 2, 3) || !name.ends_with(".txt"))
        return std::nullopt;
    if (!AllLogNamePartChars(name)) return std::nullopt;
    name.remove_suffix(4);
    return name;
}

}  // namespace

bool IsDumpFileName(std::string_view name) {
    struct Family {
        std::initializer_list<std::string_view> kinds;
        std::string_view extension;
    };
    static const Family kFamilies[] = {{{"FWDPD", "TMC", "DDLY"}, ".ms0"},
                                       {{"ERA", "RDT", "L2E", "FAC", "PFT"}, ".log"},
                                       {{"TBLBAK"}, ".bin"}};
    for (const Family& family : kFamilies) {
        for (std::string_view kind : family.kinds) {
            std::string_view rest = name;
            if (!TakePrefix(rest, kind) || !TakePrefix(rest, "_") || !TakeDigitsAndUnderscore(rest, 1, 3) ||
                !rest.ends_with(family.extension))
                continue;
            // "<serial number>_MMDDhhmm": the last nine characters are '_' and eight digits, all that
            // comes before them the serial number.
            rest.remove_suffix(family.extension.size());
            if (rest.size() < 9 || rest[rest.size() - 9] != '_' || TrailingDigits(rest) < 8) continue;
            if (AllLogNamePartChars(rest)) return true;
        }
    }
    return false;
}

bool IsErrorReportFileName(std::string_view name) {
    return ErrorReportRest(name).has_value();
}

std::optional<std::string_view> ErrorReportNumberText(std::string_view name) {
    std::optional<std::string_view> rest = ErrorReportRest(name);
    if (!rest) return std::nullopt;
    // From the end: "_<number>" or "_<number>-<step>". Neither '_' nor '-' is a digit, so each run
    // of digits is taken whole.
    std::string_view s = *rest;
    size_t digits = TrailingDigits(s);
    if (digits == 0 || digits == s.size()) return std::nullopt;
    if (s[s.size() - digits - 1] == '-') {
        s.remove_suffix(digits + 1);
        digits = TrailingDigits(s);
        if (digits == s.size()) return std::nullopt;
    }
    if (digits < 6 || digits > 10 || s[s.size() - digits - 1] != '_') return std::nullopt;
    return s.substr(s.size() - digits);
}

bool IsExecutionLogFileName(std::string_view name) {
    if (!TakePrefix(name, "MPT_") && !TakePrefix(name, "SORT_")) return false;
    return TakeDigitsAndUnderscore(name, 8, 8) && name.size() == 7 &&
           TrailingDigits(name.substr(0, 3)) == 3 && name.substr(3) == ".txt";
}
