/*
 * Takes scanned or typed identity values, checks them and puts them where the input mode says.
 * Mode 0 stores by port, in the port's record and in a matching text buffer; mode 1 stores by
 * device slot in the shared settings. SubmitBarcode cleans or keeps the text, runs CheckValue and
 * stores the result, and CancelBarcode empties the same places. BarcodeNeeded then reads the port
 * record and sees an emptied field as still to be asked. The rewrite program skips the checks, the
 * order number and the emptying on cancel. Numbers passed in count from 1, indexes from 0.
 */
#include "KQLib/run/BarcodeInput.h"

#include <algorithm>
#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/run/RunNumbers.h"

namespace {

// Bounds the index into the settings' device serial number and WWN arrays, so it must not exceed
// their length.
constexpr int kSlots = 16;

template <size_t N>
void StoreField(char (&field)[N], std::string_view text) {
    // Clearing the whole field first removes the tail of a longer earlier value and supplies the
    // terminator. At most N - 1 characters are copied: "ABCDE" into a field of 4 becomes "ABC". An
    // empty text leaves the field empty, which is how values are deleted.
    std::memset(field, 0, N);
    if (!text.empty()) std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Room counts a terminator, as a character array would, so 40 keeps at most 39 characters. It must
// be at least 1, since 0 - 1 would wrap and cut nothing.
std::string Cut(std::string_view text, size_t room) {
    return std::string(text.substr(0, room - 1));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsUpperHex(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F');
}

bool Rewrite() {
    return CurrentProgramVariant() == ProgramVariant::Rewrite;
}

bool PortNumberValid(int number) {
    return number >= 1 && number <= kMaxPorts;
}
bool SlotNumberValid(int number) {
    return number >= 1 && number <= kSlots;
}

// Stores (or, with an empty text, empties) the port's value of a kind: its record and its buffer.
void StorePortValue(int type, int port, std::string_view text) {
    auto& b = PortBarcodes();
    // Record and buffer change in the same callback, so the two are always set from the same text,
    // though each cuts it to its own length. A type without a case leaves both as they were.
    WritePortRecord(static_cast<u8>(port), [&](_PortDevInfo& r) {
        switch (type) {
            case kBarcodeSN:
                StoreField(r.sSN, text);
                b.sPortBarcodeSN[port] = Cut(text, 40);
                break;
            case kBarcodeWWN:
                StoreField(r.sWWN, text);
                b.sPortBarcodeWWN[port] = Cut(text, 18);
                break;
            case kBarcodePPID:
                StoreField(r.sPPID, text);
                b.sPortBarcodePPID[port] = Cut(text, 25);
                break;
            case kBarcodePSID:
                StoreField(r.sPSID, text);
                b.sPortBarcodePSID[port] = Cut(text, 34);
                break;
            default:
                break;
        }
    });
}

// Slots hold only a serial number and a WWN; other types change nothing. The slot counts from 0
// and must be checked by the caller.
void StoreSlotValue(int type, int slot, std::string_view text) {
    if (type == kBarcodeSN) StoreField(AP_INIState.sDeviceSerialNum[slot], text);
    if (type == kBarcodeWWN) StoreField(AP_INIState.sDeviceWWN[slot], text);
}

// The customer switch's mask check of an SN or WWN; a WWN's first character (its NAA digit) is
// not examined.
BarcodeSubmitResult CheckValue(int type, const char* who, int number, const std::string& text) {
    const auto& s = AP_INIState;
    // The rewrite program accepts every value as it comes, before any form or mask check.
    if (Rewrite()) return {};
    // What the drive's field cannot carry as scanned (a blank at an end, a pasted no-break space,
    // a 15-digit WWN) is refused here, whatever the masks say, rather than at START.
    if (type == kBarcodeSN) {
        if (const std::string why = SerialFormProblem(text); !why.empty())
            return {true, "SN Format Fail, Please check it!\nThe serial number " + why + "."};
    }
    if (type == kBarcodeWWN) {
        if (const std::string why = WwnFormProblem(text); !why.empty())
            return {true, "WWN Format Fail, Please check it!\nThe WWN " + why + "."};
        // A label with this station's own OUI is a number its counter gave or will give.
        if (const std::string why = ScannedWwnInCounterRange(
                text, PrintableField(s.OUI), PrintableField(s.UID), s.UIDDecimal != 0, s.UIDAutoInc != 0);
            !why.empty())
            return {true, "WWN Fail, Please check it!\nThe WWN " + why + "."};
    }
    // Bit 0 switches the mask checks on. Without it a value that passed the form checks is
    // accepted, and a PPID or PSID is accepted either way.
    if (!(s.wMptCusFunBitMap & 1)) return {};
    if (type == kBarcodeSN) {
        if (BarcodeMatchesMask(text, PrintableField(s.SerialString), s.SNDecimal != 0, "SN")) return {};
        return {true, "SN Format Fail, Please check it!"};
    }
    if (type == kBarcodeWWN && s.EnCheckWWNMask) {
        // The mask describes the WWN without its first character, so a 16-character WWN needs a
        // mask of 15. The test for an empty text is needed because substr(1) on an empty string
        // throws.
        const std::string uid = text.empty() ? text : text.substr(1);
        DebugLogPrint("######### - %s %d SN_temp is %s\n", who, number, uid.c_str());
        DebugLogPrint("######### - %s %d SN_taget is %s\n", who, number, uid.c_str());
        if (BarcodeMatchesMask(uid, PrintableField(s.WWWNMask), s.UIDDecimal != 0, "WWN")) return {};
        return {true, "WWN Format Fail, Please check it!"};
    }
    return {};
}

}  // namespace

// One set of buffers for the whole process, built at the first call; the reference stays valid
// until the program ends.
PortBarcodeBuffers& PortBarcodes() {
    static PortBarcodeBuffers buffers;
    return buffers;
}

// No value means that there is no box for the type, which includes the order number in the rewrite
// program. The port number shows only in the WWN, PPID and PSID prompts, such as "Please Input the
// WWN(Port3)".
std::optional<BarcodeBoxTexts> BarcodeBoxTextsFor(int type, int number) {
    const std::string port = "(Port" + std::to_string(number) + ")";
    switch (type) {
        case kBarcodeSN:
            return BarcodeBoxTexts{"Please Input the SN", "Serial Number", 20};
        case kBarcodeWWN:
            return BarcodeBoxTexts{"Please Input the WWN" + port, "WWN", 16};
        case kBarcodePPID:
            return BarcodeBoxTexts{"Please Input the PPID" + port, "Customer P/N(PPID)", 23};
        case kBarcodePSID:
            return BarcodeBoxTexts{"Please Input the PSID" + port, "PSID", 32};
        case kBarcodeOrderNumber:
            if (Rewrite()) return std::nullopt;
            return BarcodeBoxTexts{"Please Input the Order Number", "Order Number", 11};
        default:
            return std::nullopt;
    }
}

// Says whether the text so far is complete and can be submitted without an Enter. The length must
// match exactly, so a text already too long does not trigger it, and an empty text never does,
// even with an SNLength of 0.
bool BarcodeAutoSubmit(int type, std::string_view text) {
    const auto& s = AP_INIState;
    if (s.EnIncludeEnter || text.empty() || Rewrite()) return false;
    if (s.EnSNBarCode && type == kBarcodeSN) {
        const std::string shown = PrintableText(text);
        DebugLogPrint("Input Barcode : %s LEN:%d\n", shown.c_str(), static_cast<int>(text.size()));
        if (text.size() == s.SNLength) return true;
    }
    return s.EnWWNBarCode && type == kBarcodeWWN && text.size() == 16;
}

// A "#" stands for a digit when decimal is set and otherwise for 0-9 or A-F; "%" stands for 0-9 or
// A-F in both cases; other mask characters must match exactly. "AB1F" fits "AB##" only with
// decimal off, and a lowercase f fits neither wildcard.
bool BarcodeMatchesMask(std::string_view scanned, std::string_view mask, bool decimal, const char* kind) {
    if (scanned.size() != mask.size()) {
        DebugLogPrint("format fail 1 \n");
        return false;
    }
    bool ok = true;
    // The loop goes on after a mismatch, so the debug log shows every position that fails and not
    // just the first.
    for (size_t i = 0; i < mask.size(); ++i) {
        const char m = mask[i], c = scanned[i];
        if (m == '#' && decimal) {
            if (IsDigit(c)) {
                DebugLogPrint("%s Dec Num\n", kind);
            } else {
                DebugLogPrint("format fail 3 \n");
                ok = false;
            }
        } else if (m == '#' || m == '%') {
            DebugLogPrint("%s_taget[%d] 0x%x \n", kind, static_cast<int>(i), static_cast<unsigned char>(c));
            if (IsDigit(c)) {
                DebugLogPrint("%s Hex0-9 Num\n", kind);
            } else if (IsUpperHex(c)) {
                DebugLogPrint("%s HexA-F Num\n", kind);
            } else {
                DebugLogPrint("format fail 4 \n");
                ok = false;
            }
        } else if (m != c) {
            DebugLogPrint("format fail 2 \n");
            ok = false;
        }
    }
    return ok;
}

// Returns an empty result both when a value was stored and when type, number and mode do not fit
// together, in which case nothing is changed.
BarcodeSubmitResult SubmitBarcode(int type, int number, std::string_view scanned) {
    const auto& s = AP_INIState;
    // A serial number or WWN is checked as scanned: a control character in it is refused, never
    // replaced by another. The other kinds are kept as plain text.
    const std::string text = (type == kBarcodeSN || type == kBarcodeWWN) && !Rewrite()
                                 ? std::string(scanned)
                                 : PrintableText(scanned);
    // Indexed by type, so its order has to follow the barcode constants; the range test below
    // keeps other types away from it.
    static constexpr const char* kKindName[] = {"", "SN", "WWN", "PPID", "PSID"};
    BarcodeSubmitResult result;
    if (type == kBarcodeOrderNumber && !Rewrite()) {
        DebugLogPrint("######### - Order Number is %s\n", text.c_str());
        // The order number belongs to no port or slot: it is stored unchecked, whatever the mode
        // and number.
        StoreField(AP_INIState.OrderNum, text);
        return result;
    }
    if (type < kBarcodeSN || type > kBarcodePSID) return result;
    if (s.BarCodeInputMode == 0 && PortNumberValid(number)) {
        const int port = number - 1;
        DebugLogPrint("######### - Port %d %s is %s\n", number, kKindName[type], PrintableText(text).c_str());
        result = CheckValue(type, "Port", number, text);
        // A rejected value also deletes the one stored before, so the port does not go on with an
        // old number after a failed scan, and BarcodeNeeded asks for it again.
        StorePortValue(type, port, result.rejected ? std::string_view{} : text);
    } else if (s.BarCodeInputMode == 1 && SlotNumberValid(number) &&
               (type == kBarcodeSN || type == kBarcodeWWN)) {
        DebugLogPrint("EnCheckWWNMask %d\n", s.EnCheckWWNMask);
        DebugLogPrint("######### - Device %d %s is %s\n", number, kKindName[type],
                      PrintableText(text).c_str());
        if (type == kBarcodeWWN) DebugLogPrint("wMptCusFunBitMap %d\n", s.wMptCusFunBitMap);
        result = CheckValue(type, "Port", number, text);
        StoreSlotValue(type, number - 1, result.rejected ? std::string_view{} : text);
    }
    return result;
}

// Empties the value the box was opened for, in the place SubmitBarcode would have filled. An order
// number is left alone, since neither store function has a case for it.
void CancelBarcode(int type, int number) {
    const auto& s = AP_INIState;
    if (Rewrite()) return;  // there Cancel only closes the box
    if (s.BarCodeInputMode == 0 && PortNumberValid(number))
        StorePortValue(type, number - 1, {});
    else if (s.BarCodeInputMode == 1 && SlotNumberValid(number))
        StoreSlotValue(type, number - 1, {});
}

// Asks for a kind only when its setting is on and the record's field starts with a terminator,
// which is the state that a rejected or cancelled port value leaves behind.
bool BarcodeNeeded(int type, const _PortDevInfo& r) {
    const auto& s = AP_INIState;
    switch (type) {
        case kBarcodeSN:
            return s.EnSNBarCode && r.sSN[0] == '\0';
        case kBarcodeWWN:
            return s.EnWWNBarCode && r.sWWN[0] == '\0';
        case kBarcodePPID:
            return s.EnPPID && r.sPPID[0] == '\0';
        case kBarcodePSID:
            return s.EnPSID && r.sPSID[0] == '\0';
        default:
            return false;
    }
}

// A maximum count of 0 sets no condition; otherwise it must equal the number of connected ports.
// With a count of 4 and 3 ports connected the answer is false.
bool BarcodesAskedPerPort(int connectedPorts) {
    const auto& s = AP_INIState;
    return s.BarCodeInputMode == 0 && (s.BarCodeInputMaxCnt == 0 || s.BarCodeInputMaxCnt == connectedPorts);
}
