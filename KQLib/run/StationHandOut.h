// A run's hand-out against the station's counters (KQLib/settings/StationCounters.h), between
// working the hand-out out and starting the ports:
//   why = StationHandOutRefusal(handOut, before, config, oui);  -- refuse when set
//   KeepStationHandOut(handOut, before, oui, startTime, [&] { return SaveRunStart(...); }, &why)
//                                                  -- false: refuse; no drive may get these numbers
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/run/PortHandOut.h"

// The WWN as a drive carries it and every line names it: 16 hexadecimal digits, "5", the OUI and
// a 9-digit UID, or a whole one (scanned) as it stands.
std::string WholeWwn(std::string_view wwn, std::string_view oui);

// Why the run cannot hand out its numbers, or empty; the one check START makes, whatever moved
// the counters (a backup put back, a Load INI, a value typed on a page, "Don't Auto Increase", a
// scanned label, another writer): the counters file is held by another copy, cannot be read, or
// was changed by another writer since the program read it; the counters the run leaves would set
// those on disk back; or a serial number or WWN the run would give (counted, typed, kept or
// scanned, in every tool mode) is one the record of hand-outs names as given, naming its line. A
// record that cannot be read whole refuses. A serial number the hand-out took from the reuse list
// (a failed download's, PortHandOut::snReused) is given again by design and not looked up.
std::string StationHandOutRefusal(const RunHandOut& handOut, const SerialCounters& before,
                                  const SerialRunConfig& config, std::string_view oui);

// Keeps the run's hand-out: appends it to the record beside the counters file (synced), saves the
// counters (saveCounters), then confirms it in the record, so that a hand-out counts as given from
// the moment the counters moved past it. A save that failed is recorded as taken back. False (why)
// when any of it could not be done: the run must not start. Nothing is recorded when the run gives
// nothing and moves nothing.
[[nodiscard]] bool KeepStationHandOut(const RunHandOut& handOut, const SerialCounters& before,
                                      std::string_view oui, std::string_view startTime,
                                      const std::function<bool()>& saveCounters, std::string* why);
