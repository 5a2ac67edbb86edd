// "Set Current Threshold": the fixture's eight supply-current limits (mA), checked and sent to its
// current monitor in one 65-byte HID output report. The monitor is the one HID device whose
// vendor, product and manufacturer match the station's settings; none or several refuse.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "KQLib/records/KQTypes.h"
#include "platform/HidDevices.h"

inline constexpr size_t kThresholdCount = 8;
inline constexpr size_t kThresholdReportBytes = 65;

// The limits in the order they are read and sent, with their captions and texts at start.
struct ThresholdField {
    const char* name;     // the edit's name
    const char* caption;  // its label
    const char* group;    // "Stable Status" or "Storting Status"
    const char* initial;
};
extern const std::array<ThresholdField, kThresholdCount> kThresholdFields;

// Which device is the fixture, and the largest limit it may be given: [Fixture] of the settings
// text (VendorId and ProductId hexadecimal "0x....", Manufacturer, MaxCurrentmA).
struct FixtureSettings {
    u16 vendorId = 0x0483;
    u16 productId = 0x5750;
    std::string manufacturer;  // must be set: an empty one matches no device
    u32 maxCurrentmA = 5000;
};
FixtureSettings ReadFixtureSettings();

// The report: report number 0, 0xAA, 0xBB, the limits as little-endian single-precision numbers
// from byte 3, zeros to the end.
std::array<u8, kThresholdReportBytes> CurrentThresholdReport(
    const std::array<float, kThresholdCount>& limits);

// Reads the eight texts (decimal, "." as the separator, blanks around allowed) as limits: each
// must be a number above 0 and at most max. False with the message for the first that is not.
bool ParseThresholds(const std::array<std::string, kThresholdCount>& texts, u32 maxCurrentmA,
                     std::array<float, kThresholdCount>* limits, std::string* message);

struct ThresholdSendResult {
    bool sent = false;
    std::string message;  // for the operator
};
// The Set button: checks the texts, finds the fixture, writes the report. Nothing is written
// unless every limit is valid and exactly one device matches; a write is taken only when the
// whole report went out. Each step is logged.
ThresholdSendResult SendCurrentThresholds(const std::array<std::string, kThresholdCount>& texts,
                                          const FixtureSettings& settings, platform::HidDevices& hid);
