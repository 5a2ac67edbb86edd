/*
 * Works out the file name of one die's log and loads that file whole, as a list of lines. The
 * writers take their names from SortingLogName too, so a change there moves both sides together.
 */
#include "KQLib/results/RdtSortingDetail.h"

#include <filesystem>
#include <fstream>

#include "KQLib/log/Messages.h"
#include "KQLib/results/RdtResultFolders.h"

namespace results {

std::string SortingLogName(const std::string& serial, int channel, int bank, int die) {
    return SafeNamePart(serial) + StrFormat("_S_BK%01d(%01d)CH%01d.ms1", bank, die, channel);
}

std::optional<SortingLog> LoadSortingLog(const RdtDetailState& s, int channel, int bank, int die) {
    const std::string name = SortingLogName(s.driveSN, channel, bank, die);
    for (const std::string& folder : {s.folders.sortingLogOK, s.folders.sortingLogNG}) {
        // With an empty folder the path would be relative and match a file in the working
        // directory.
        if (folder.empty()) continue;
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        std::ifstream in(path, std::ios::binary);
        // A log that exists but cannot be opened does not end the search.
        if (!in) continue;
        SortingLog log;
        log.path = path.string();
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            log.lines.push_back(std::move(line));
        }
        return log;
    }
    return std::nullopt;
}

}  // namespace results
