// The fixture's current monitor as its firmware sees the host: HID devices with their strings,
// each taking the 65-byte threshold report when it is well formed. For the tests of the
// threshold dialog: a fixture that accepts, one that refuses, none, two.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/HidDevices.h"

namespace drivesim {

class SimHidFixture {
public:
    enum class Answer { Accept, Refuse, ShortWrite };
    platform::HidDeviceInfo info;
    Answer answer = Answer::Accept;
    int writes = 0;
    // The eight limits of the last report taken, in mA.
    std::optional<std::array<float, 8>> limits;

    // The monitor's side of one output report: the bytes taken, or -1.
    int Take(std::span<const uint8_t> report);
};

class SimHidDevices : public platform::HidDevices {
public:
    // Adds a fixture; the returned one stays valid while this set lives.
    SimHidFixture& Add(uint16_t vendorId, uint16_t productId, std::string manufacturer, std::string product,
                       std::string serial = {});

    std::vector<platform::HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override;
    int Write(const std::string& path, std::span<const uint8_t> report) override;

private:
    std::deque<SimHidFixture> fixtures_;
};

}  // namespace drivesim
