/*
 * Plays the monitor's side of the HID link in memory: a set of fixtures that can be listed by ID
 * and written to by path. Write finds the fixture whose path matches and hands the report to its
 * Take, which checks the layout, keeps the limits and answers as the test chose.
 */
#include "drivesim/SimHidFixture.h"

#include <cstring>

namespace drivesim {

namespace {

// The report as the monitor's firmware reads it: report number 0, the marks 0xAA 0xBB, eight
// little-endian single-precision limits from byte 3, and zeros to byte 64.
constexpr size_t kReportBytes = 65;

// Builds the bits by shifts, so the result does not depend on the host's byte order: 00 00 80 3F
// gives 0x3F800000, which is 1.0.
float LittleEndianFloat(const uint8_t* p) {
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

int SimHidFixture::Take(std::span<const uint8_t> report) {
    // Counted before the checks, so refused and malformed reports count too.
    ++writes;
    if (answer == Answer::Refuse) return -1;
    if (report.size() != kReportBytes || report[0] != 0 || report[1] != 0xAA || report[2] != 0xBB) return -1;
    // The limits end at 3 + 8 * 4 = 35.
    for (size_t i = 35; i < kReportBytes; ++i)
        if (report[i] != 0) return -1;
    std::array<float, 8> got{};
    for (size_t k = 0; k < got.size(); ++k) got[k] = LittleEndianFloat(report.data() + 3 + 4 * k);
    limits = got;
    // A short write has already stored the limits; just the returned count, 64, differs.
    return answer == Answer::ShortWrite ? static_cast<int>(kReportBytes) - 1 : static_cast<int>(kReportBytes);
}

SimHidFixture& SimHidDevices::Add(uint16_t vendorId, uint16_t productId, std::string manufacturer,
                                  std::string product, std::string serial) {
    SimHidFixture& f = fixtures_.emplace_back();
    // The new fixture is already counted, so the first gets /dev/hidraw0.
    f.info.path = "/dev/hidraw" + std::to_string(fixtures_.size() - 1);
    f.info.vendorId = vendorId;
    f.info.productId = productId;
    f.info.manufacturer = std::move(manufacturer);
    f.info.product = std::move(product);
    f.info.serial = std::move(serial);
    return f;
}

std::vector<platform::HidDeviceInfo> SimHidDevices::Enumerate(uint16_t vendorId, uint16_t productId) {
    std::vector<platform::HidDeviceInfo> out;
    // An ID of 0 matches every device.
    for (const SimHidFixture& f : fixtures_)
        if ((vendorId == 0 || f.info.vendorId == vendorId) &&
            (productId == 0 || f.info.productId == productId))
            out.push_back(f.info);
    return out;
}

int SimHidDevices::Write(const std::string& path, std::span<const uint8_t> report) {
    for (SimHidFixture& f : fixtures_)
        if (f.info.path == path) return f.Take(report);
    return -1;
}

}  // namespace drivesim
