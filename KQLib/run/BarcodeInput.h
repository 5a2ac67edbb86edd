// The barcode input box's rules: what it asks for (a port's or a device slot's serial number, WWN,
// PPID or PSID, or the batch's order number), when a scan submits itself, the check of a scanned
// SN or WWN against its mask, and where an accepted value is kept. The window's dialog is a thin
// shell over these; everything here runs on the window's thread. In Fenmora-rewrite the box has no
// order number, submits only on Enter or OK, checks no mask, and its Cancel changes nothing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"

// g_nBarcodeInputType values.
inline constexpr int kBarcodeSN = 1;
inline constexpr int kBarcodeWWN = 2;
inline constexpr int kBarcodePPID = 3;
inline constexpr int kBarcodePSID = 4;
inline constexpr int kBarcodeOrderNumber = 5;

// The per-port values a run writes into each drive in place of the composed ones (window thread).
struct PortBarcodeBuffers {
    std::array<std::string, kMaxPorts> sPortBarcodeSN, sPortBarcodeWWN, sPortBarcodePPID, sPortBarcodePSID;
};
PortBarcodeBuffers& PortBarcodes();

struct BarcodeBoxTexts {
    std::string caption;
    std::string label;
    int maxLength = 0;
};
// The box's caption, edit label and maximum length for a type; nullopt for another type value.
std::optional<BarcodeBoxTexts> BarcodeBoxTextsFor(int type, int number);

// Whether the box submits by itself after this change of its text (a scanner that sends no Enter).
bool BarcodeAutoSubmit(int type, std::string_view text);

// The scanned text against a mask: exactly the mask's length; a '#' takes a decimal digit
// (decimal) or a digit or 'A'-'F'; a '%' takes what a date code holds, a digit or 'A'-'F'; every
// other character stands for itself. kind ("SN" or "WWN") names the log lines.
bool BarcodeMatchesMask(std::string_view scanned, std::string_view mask, bool decimal, const char* kind);

struct BarcodeSubmitResult {
    bool rejected = false;
    std::string message;  // shown when rejected
};
// OK: checks and stores the value of type for number (1-based port or slot, 0 the order number)
// by [Setting] BarCodeInputMode. A rejected value is not kept: the place it was meant for is empty.
BarcodeSubmitResult SubmitBarcode(int type, int number, std::string_view text);
// Cancel: the value the box asked for is emptied, so the panels ask for it again.
void CancelBarcode(int type, int number);

// Whether a port's box of this kind is to be shown: its switch is on and the record has no value.
bool BarcodeNeeded(int type, const _PortDevInfo& record);
// Whether boxes are asked per port at all: per-port mode and BarCodeInputMaxCnt 0 or the number of
// connected ports.
bool BarcodesAskedPerPort(int connectedPorts);
