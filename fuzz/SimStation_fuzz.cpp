// Fuzzes the simulated station: any request block with any data on a SATA port and on a USB bridge
// (ATA pass-through decoding, the vendor frame, the bridge's SCSI commands), and any station
// description text. Nothing may crash, read out of bounds or loop.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivesim/Station.h"

namespace {

drivesim::Station& FuzzStation() {
    static std::unique_ptr<drivesim::Station> station = [] {
        auto s = std::make_unique<drivesim::Station>("fuzz:");
        drivesim::DriveConfig config;
        config.sectors = 4096;
        s->PutDrive(s->AddSataPort(), config);
        s->PutDrive(s->AddUsbBridgePort(), config);
        s->AddUsbBridgePort();  // a bridge without a drive
        return s;
    }();
    return *station;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t selector = data[0];
    if (selector & 0x80) {
        std::string error;
        drivesim::Station::FromDescription(std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                                           &error, "fuzzdesc:");
        return 0;
    }
    drivesim::Station& station = FuzzStation();
    const int port = selector % 3;
    const uint8_t cdbLength = static_cast<uint8_t>(1 + data[1] % 16);
    const auto direction = static_cast<platform::DataDirection>(data[2] % 3);
    size_t at = 3;
    uint8_t cdb[16] = {};
    for (uint8_t i = 0; i < cdbLength && at < size; ++i) cdb[i] = data[at++];
    // The rest is the data buffer (data out), or its size (data in).
    std::vector<uint8_t> buffer(data + at, data + size);
    if (direction == platform::DataDirection::In) buffer.resize((size - at) * 16);
    platform::ScsiRequest request;
    request.cdb = cdb;
    request.cdbLength = cdbLength;
    request.direction = direction;
    request.data = buffer.data();
    request.dataLength = static_cast<uint32_t>(buffer.size());
    station.Port(port).Handle(request);
    return 0;
}
