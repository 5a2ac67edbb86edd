// The sorting log of one die (ShowSortingDetail): the ".ms1" file the result readers write into
// the showing's "Sorting_OK/SortingLog_OK/" or "Sorting_NG/SortingLog_NG/" folder, named by the
// drive's serial number, the bank, the LUN the die map shows and the channel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KQLib/results/RdtDetailState.h"

namespace results {

// "<SN>_S_BK<bank>(<die>)CH<channel>.ms1"; the serial number made safe as in folder names. The
// result readers name the logs with it too.
std::string SortingLogName(const std::string& serial, int channel, int bank, int die);

struct SortingLog {
    std::string path;                // the file shown; empty when there is none
    std::vector<std::string> lines;  // its lines, without their line ends
};
// The OK log when it exists, else the NG log; nullopt when neither does.
std::optional<SortingLog> LoadSortingLog(const RdtDetailState& s, int channel, int bank, int die);

}  // namespace results
