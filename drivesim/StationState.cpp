/*
 * Keeps the state of simulated drives on disk between runs. The state line is first cut out of the
 * description text, since the station's own parser does not know that word. The folder it names is
 * then used to load state into drives already on the ports, and later to save it. Files are found
 * by port number alone, so the order of the port lines decides which file a drive gets. Each
 * drive's lock is held while its state is copied out or put back.
 */
#include "drivesim/StationState.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "drivesim/DriveState.h"
#include "platform/FileSave.h"

namespace drivesim {

namespace {

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The folder of a state statement: the rest of the line, quoted or up to a comment.
bool FolderOf(const std::string& rest, std::string& folder) {
    const std::string text = Trim(rest);
    // A '#' inside the quotes belongs to the name: "a #1" # note gives a #1. After the closing
    // quote only blanks or a comment may follow.
    if (!text.empty() && text[0] == '"') {
        const size_t close = text.find('"', 1);
        if (close == std::string::npos) return false;
        const std::string after = Trim(text.substr(close + 1));
        if (!after.empty() && after[0] != '#') return false;
        folder = text.substr(1, close - 1);
    } else {
        folder = Trim(text.substr(0, text.find('#')));
    }
    // An empty name is refused, so callers can take an empty folder to mean that no state
    // statement has been seen.
    return !folder.empty();
}

}  // namespace

std::string StateFileName(int port) {
    return "port" + std::to_string(port) + ".state";
}

bool SplitStateStatement(std::string_view text, std::string* rest, std::string* folder, std::string* error) {
    rest->clear();
    folder->clear();
    std::istringstream in{std::string(text)};
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = Trim(raw);
        // The word must end after five characters: "stateful" is left for the station's parser,
        // while a bare "state" is taken here and then refused for lack of a folder.
        const bool isState =
            line.rfind("state", 0) == 0 && (line.size() == 5 || line[5] == ' ' || line[5] == '\t');
        if (!isState) {
            *rest += raw + "\n";
            continue;
        }
        *rest += "\n";
        std::string named;
        if (!folder->empty() || !FolderOf(line.substr(5), named)) {
            if (error)
                *error = "line " + std::to_string(number) +
                         (folder->empty() ? ": state needs a folder" : ": a second state statement");
            return false;
        }
        *folder = named;
    }
    return true;
}

std::vector<StateNote> LoadStationState(Station& station, const std::filesystem::path& folder) {
    std::vector<StateNote> notes;
    for (int port = 0; port < station.PortCount(); ++port) {
        const std::shared_ptr<SimDrive> drive = station.Port(port).Drive();
        if (!drive) continue;
        const std::filesystem::path file = folder / StateFileName(port);
        const std::string who = "port " + std::to_string(port) + " (" + drive->Config().serial + ")";
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            notes.push_back({port, false, who + " starts fresh: no saved state in " + folder.string()});
            continue;
        }
        // Read whole in one piece: a kept drive's state runs to tens of megabytes.
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        std::string bytes;
        if (in) {
            // The file was opened at its end, so the read position is its size.
            bytes.resize(static_cast<size_t>(in.tellg()));
            in.seekg(0);
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        std::string why;
        // Covers a failed open as well as a short read, so LoadDriveState is not handed part of a
        // file.
        if (!in) {
            why = "the state file cannot be read";
        } else {
            std::lock_guard lock(drive->Lock());
            if (LoadDriveState(*drive, bytes, why)) continue;
        }
        notes.push_back({port, true, who + " starts fresh: " + file.string() + ": " + why});
    }
    return notes;
}

bool SaveStationState(Station& station, const std::filesystem::path& folder, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string failed;
    for (int port = 0; port < station.PortCount(); ++port) {
        const std::shared_ptr<SimDrive> drive = station.Port(port).Drive();
        if (!drive) continue;
        std::string bytes;
        {
            // The lock covers only the copy into bytes, so the drive is not held up while the file
            // is written.
            std::lock_guard lock(drive->Lock());
            bytes = SaveDriveState(*drive);
        }
        std::string why;
        if (!platform::SaveFileAtomically((folder / StateFileName(port)).string(), bytes, &why))
            failed += (failed.empty() ? "" : "; ") + std::string("port ") + std::to_string(port) + ": " + why;
    }
    if (!failed.empty() && error)
        *error = "the drives' state was not saved in " + folder.string() + ": " + failed;
    return failed.empty();
}

}  // namespace drivesim
