/*
 * Checks eight current limits typed by the operator and sends them to one HID device in a single
 * report. ReadFixtureSettings supplies the device identity and the upper limit;
 * SendCurrentThresholds then parses the texts, looks for exactly one matching device, packs the
 * limits with CurrentThresholdReport and writes them. The position in kThresholdFields ties each
 * text to its error message and to its place in the report, so the order of the table must not
 * change on its own.
 */
#include "KQLib/forms/CurrentThreshold.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/settings/IniText.h"

const std::array<ThresholdField, kThresholdCount> kThresholdFields = {{
    {"Stable_UM1_NVCCLabeledEdit", "UM1_NVCC:", "Stable Status", "500.0"},
    {"Stable_UM2_NVCCLabeledEdit", "UM2_NVCC:", "Stable Status", "500.0"},
    {"Stable_UM1_NVCCQLabeledEdit", "UM1_NVCCQ:", "Stable Status", "200.0"},
    {"Stable_UM2_NVCCQLabeledEdit", "UM2_NVCCQ:", "Stable Status", "200.0"},
    {"Sorting_UM1_NVCCLabeledEdit", "UM1_NVCC:", "Storting Status", "500.0"},
    {"Sorting_UM2_NVCCLabeledEdit", "UM2_NVCC:", "Storting Status", "500.0"},
    {"Sorting_UM1_NVCCQLabeledEdit", "UM1_NVCCQ:", "Storting Status", "200.0"},
    {"Sorting_UM2_NVCCQLabeledEdit", "UM2_NVCCQ:", "Storting Status", "200.0"},
}};

FixtureSettings ReadFixtureSettings() {
    FixtureSettings s;
    // The struct's defaults serve as fallbacks, and the cast keeps the low 16 bits of the number
    // read.
    s.vendorId = static_cast<u16>(IniGetHex("Fixture", "VendorId", s.vendorId, IniTextId::Setting));
    s.productId = static_cast<u16>(IniGetHex("Fixture", "ProductId", s.productId, IniTextId::Setting));
    s.manufacturer = IniGetText("Fixture", "Manufacturer", "", IniTextId::Setting);
    const i32 max =
        IniGetInt("Fixture", "MaxCurrentmA", static_cast<i32>(s.maxCurrentmA), IniTextId::Setting);
    // A zero or negative setting becomes 0, and ParseThresholds then refuses every limit, because
    // none can be above 0 and at most 0.
    s.maxCurrentmA = max > 0 ? static_cast<u32>(max) : 0;
    return s;
}

std::array<u8, kThresholdReportBytes> CurrentThresholdReport(
    const std::array<float, kThresholdCount>& limits) {
    std::array<u8, kThresholdReportBytes> r{};
    r[1] = 0xAA;
    r[2] = 0xBB;
    for (size_t k = 0; k < kThresholdCount; ++k) {
        u32 bits;
        std::memcpy(&bits, &limits[k], sizeof bits);
        // Shifting fixes the byte order whatever the host uses. 500.0 has the bits 0x43FA0000, so
        // the first limit fills bytes 3 to 6 with 00 00 FA 43; the eighth ends at byte 34.
        for (size_t b = 0; b < 4; ++b) r[3 + 4 * k + b] = static_cast<u8>(bits >> (8 * b));
    }
    return r;
}

bool ParseThresholds(const std::array<std::string, kThresholdCount>& texts, u32 maxCurrentmA,
                     std::array<float, kThresholdCount>* limits, std::string* message) {
    for (size_t k = 0; k < kThresholdCount; ++k) {
        const std::string& t = texts[k];
        const size_t b = t.find_first_not_of(" \t");
        const size_t e = t.find_last_not_of(" \t");
        const std::string_view v =
            b == std::string::npos ? std::string_view() : std::string_view(t).substr(b, e - b + 1);
        const std::string where = std::string(kThresholdFields[k].group) + " " + kThresholdFields[k].caption;
        float f = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), f);
        // from_chars may stop early, so the end test is what refuses "500mA". It also reads "inf"
        // and "nan", hence the finite test. On failure, limits parsed earlier stay in the output
        // array.
        if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !std::isfinite(f)) {
            *message = "'" + t + "' is not a valid floating point value (" + where + ").";
            return false;
        }
        if (!(f > 0.0f) || f > static_cast<float>(maxCurrentmA)) {
            *message = StrFormat("%s must be above 0 and at most %u mA.", where.c_str(), maxCurrentmA);
            return false;
        }
        (*limits)[k] = f;
    }
    return true;
}

ThresholdSendResult SendCurrentThresholds(const std::array<std::string, kThresholdCount>& texts,
                                          const FixtureSettings& settings, platform::HidDevices& hid) {
    ThresholdSendResult r;
    std::array<float, kThresholdCount> limits{};
    if (!ParseThresholds(texts, settings.maxCurrentmA, &limits, &r.message)) return r;
    // An empty setting has to stop here, since the comparison below would match a device that
    // reports an empty manufacturer.
    if (settings.manufacturer.empty()) {
        r.message =
            "No fixture is configured: set [Fixture] Manufacturer in the settings file to the fixture's "
            "manufacturer text.";
        DebugLogPrint("Set Current Threshold: no [Fixture] Manufacturer in the settings\n");
        return r;
    }
    std::vector<platform::HidDeviceInfo> matches;
    // The ids are compared again here, so the match does not rest on how Enumerate filters.
    for (platform::HidDeviceInfo& d : hid.Enumerate(settings.vendorId, settings.productId))
        if (d.vendorId == settings.vendorId && d.productId == settings.productId &&
            d.manufacturer == settings.manufacturer)
            matches.push_back(std::move(d));
    if (matches.empty()) {
        DebugLogPrint("Can't find STM32!\n");
        r.message = "Can't find STM32!";
        return r;
    }
    if (matches.size() > 1) {
        DebugLogPrint("Set Current Threshold: %zu fixtures match; none is written\n", matches.size());
        r.message = StrFormat("%zu fixtures match the settings; unplug all but one.", matches.size());
        return r;
    }
    DebugLogPrint("Find STM32!\n");
    DebugLogPrint("Manufacturer String: %s\n", matches[0].manufacturer.c_str());
    const auto report = CurrentThresholdReport(limits);
    const int written = hid.Write(matches[0].path, report);
    // The comparison is signed, so a negative count fails as well as a short one.
    if (written != static_cast<int>(report.size())) {
        r.message = "Write data to STM32 fail!";
        DebugLogPrint("Write data to STM32 fail! (%d of %zu bytes)\n", written, report.size());
        return r;
    }
    r.sent = true;
    r.message = "Write data to STM32 success!";
    DebugLogPrint("Write data to STM32 success!\n");
    return r;
}
