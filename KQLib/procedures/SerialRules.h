// Serial-number and WWN rules: the SN mask and its check, the WWN mask check, composing an SN from
// the mask, and the in-place stepping of serial and UID texts. Pure functions; the window shows the
// messages a check returns and keeps the error flag.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Longest SN mask (the settings field holds 22 characters with its terminator).
inline constexpr size_t kSnMaskMax = 20;
// Most '%' places: the date code has 7 characters.
inline constexpr int kSnDateMax = 7;
// A WWN mask covers the 6 OUI and the 9 UID characters.
inline constexpr size_t kWwnMaskLength = 15;

// Step a text in place from its last character towards the first. The text ends at its first NUL
// or newline; an empty text is left unchanged and the length never changes.
void IncreaseDecString(char* text);
void DecreaseDecString(char* text);
void IncreaseHexString(char* text);
void DecreaseHexString(char* text);

// True when stepping text the given way carries out of its first character (all '9' or all 'F'
// upwards, all '0' downwards): the counter starts over and would hand out its numbers again.
bool StepWrapsAround(std::string_view text, bool decimal, bool decreasing);

// Walks the mask from the left: each '#' takes the next start-SN character, each '%' the next
// date-code character, every other character stands for itself. A place whose source has run out
// ends the result there.
std::string ComposeSerialNumber(std::string_view mask, std::string_view startSn, std::string_view dateCode);

// The date code stamped at the first show: month << 22 | day << 17 | hour << 12 | minute << 6 |
// second as 7 upper-case hexadecimal digits.
std::string MakeSnDateCode(int month, int day, int hour, int minute, int second);

struct SnFormatCheck {
    bool error = false;
    std::vector<std::string> messages;  // in the order they are shown; "Format error" last on error
    int maskLength = 0;                 // becomes SNLength
    int numberPlaces = 0;               // '#' count
    int datePlaces = 0;                 // '%' count
    std::string target;                 // the composed SN
};

// The SN mask check. endSnRecord is the end SN held in the settings record, which the check
// measures before the edit's text is copied into it; it is measured only with enEndSn. A mask
// character that is not printable ASCII (a TAB, DEL, a byte of a pasted no-break space) is an
// error too: no drive's serial number can hold it. With startMayBeShorter (Fenmora-rewrite) only
// a start SN longer than the '#' places is an error ("SN length(%d) > %d").
SnFormatCheck CheckSnFormat(std::string_view mask, std::string_view startSn, std::string_view dateCode,
                            bool enEndSn, std::string_view endSnRecord, bool startMayBeShorter = false);

struct WwnFormatCheck {
    bool error = false;
    std::string message;  // shown in a message box; empty when the failure only logs
};

// The WWN mask check over OUI (mask positions 0-5) and UID (6-14): a character other than '#'
// must equal the one it covers; a '#' at 8-14 needs a decimal digit (uidDecimal) or an upper-case
// hexadecimal digit. Stops at the first failure. Logs as it goes.
WwnFormatCheck CheckWwnFormat(std::string_view mask, std::string_view oui, std::string_view uid,
                              bool uidDecimal);

// Whether a UID lies in the WWN mask's UID places (mask positions 6-14): a fixed character equal to
// the UID's (either case), a '#' at 8-14 a decimal digit (uidDecimal) or a hexadecimal one.
bool UidFitsWwnMask(std::string_view mask, std::string_view uid, bool uidDecimal);
