// Fuzzes station descriptions with USB topology statements, and the device scan over whatever
// topology they build: the walk and the disk enumeration must neither crash nor loop.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KQLib/transport/DeviceAccessEnum.h"
#include "KQLib/transport/DisplayUSB.h"
#include "drivesim/StationTopology.h"
#include "platform/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static platform::VirtualClock clock;  // the walk's retry waits take no time
    platform::SetClock(&clock);
    std::string error;
    auto sim = drivesim::SimulatedStation::FromDescription(std::string(reinterpret_cast<const char*>(data), size),
                                                           &error, "fuzztopo:");
    if (!sim) return 0;
    g_ucUSBWalkState = 0;
    fn_SetupDi_DisplayUSB();
    static _DevIfaceInfo records[kMaxDevInfo];
    int count = kMaxDevInfo;
    EnumDiskDevices(records, &count);
    return 0;
}
