// The configuration of one run, fixed when Execute starts: a copy of the settings record, the
// checked entries of the test-item list and each port's serial number, WWN and PSID. Workers read
// only this value, never the window's controls or the settings record the window may be editing,
// so that a change made while ports run reaches the next run and no port sees half of it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/KQTypes.h"

// What a port burns into its drive, allocated before the run.
struct PortIdentity {
    std::string sn;
    std::string wwn;
    std::string psid;
    // The labels scanned for the port, which the QC checks compare the drive's own texts with.
    std::string barcodeSn;
    std::string barcodeWwn;
    // Why the port was given no serial number and fails at once (state 6); empty otherwise.
    std::string noNumberReason;
};

struct RunConfig {
    _AP_INIState settings{};
    _AP_RDT_Param rdt{};
    std::vector<std::string> checkedItems;  // checked entries of the test-item list, in list order
    std::array<PortIdentity, kMaxPorts> ports;
    // The sector count QC's "LBA Capacity" expects: the drive's capacity in sectors as the
    // capacity settings give it to the firmware ([FwSetting] CapacitySectorHigh:CapacitySectorLow).
    u64 expectedLbaCount = 0;
    // Whether this run writes a serial number and a WWN into its drives (RunWritesNumbers): where it
    // writes none, a port shows the drive's own, read from it, or nothing.
    NumbersWritten written;

    // Whether test item 1..50 is enabled for this run; false outside that range.
    bool ItemEnabled(int item) const;
    // The number of progress steps: the checked list entries, plus 2 when the module test is one of
    // them (the bus and flash interface tests ride on it). Never 0, so that a step's share is defined.
    u8 StepCount() const;
    const PortIdentity& Port(u8 port) const { return ports[port < kMaxPorts ? port : kMaxPorts - 1]; }
};

static_assert(std::is_trivially_copyable_v<_AP_INIState>, "the settings record is copied whole");
static_assert(std::is_trivially_copyable_v<_AP_RDT_Param>, "the RDT record is copied whole");

// Takes the run's configuration from the settings as they stand now.
std::shared_ptr<const RunConfig> MakeRunConfig(const _AP_INIState& settings, const _AP_RDT_Param& rdt,
                                               std::vector<std::string> checkedItems,
                                               const std::array<PortIdentity, kMaxPorts>& ports);
