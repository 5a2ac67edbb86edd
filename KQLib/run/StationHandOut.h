// A run's hand-out against the station's counters (KQLib/settings/StationCounters.h), between
// working the hand-out out and saving the counters:
//   why = StationHandOutRefusal(handOut, before, config, oui);  -- refuse START when not empty
//   RecordStationHandOut(handOut, before, oui, mode, &why)      -- before the counters move
//   SaveRunStart(...)                                           -- the counters, in their file
#pragma once

#include <string>
#include <string_view>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/run/PortHandOut.h"

// The WWN as a drive carries it and every line names it: 16 hexadecimal digits, "5", the OUI and
// a 9-digit UID, or a whole one (scanned) as it stands.
std::string WholeWwn(std::string_view wwn, std::string_view oui);

// Why the run cannot take its numbers from the station's counters, or empty: the counters file is
// held by another copy, cannot be read or was changed by another writer since the program read it;
// "Don't Auto Increase" would give a number the record names as given before.
std::string StationHandOutRefusal(const RunHandOut& handOut, const SerialCounters& before,
                                  const SerialRunConfig& config, std::string_view oui);

// Appends the planned hand-out to the record beside the counters file (synced): the counters'
// move and every number given, per port. Nothing when the run gives nothing and moves nothing.
[[nodiscard]] bool RecordStationHandOut(const RunHandOut& handOut, const SerialCounters& before,
                                        std::string_view oui, std::string_view startTime, std::string* why);
