// The "state" statement of a station description, and the state folder it names:
//
//   state kept                  # the drives' state lives in the folder "kept" beside the file
//   state "/var/lib/my station"
//
// A relative folder is taken from the folder of the description file. When the station opens,
// each drive whose state file ("port0.state", "port1.state", ... by station port) is there is put
// back as it was saved; a missing or malformed file leaves its drive as the description makes it,
// and says so. When the station closes, every drive's state is written there, each file whole or
// not at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "drivesim/Station.h"

namespace drivesim {

// Takes the state statement out of a description: it becomes a blank line, so the line numbers of
// the other statements stay. folder is empty when there is none. False with a message naming the
// line when the statement has no folder or comes twice.
bool SplitStateStatement(std::string_view text, std::string* rest, std::string* folder, std::string* error);

// What opening a state folder did to one drive.
struct StateNote {
    int port = 0;
    bool problem = false;  // the file was there but could not be used
    std::string text;
};

// Puts back the saved state of every drive of the station.
std::vector<StateNote> LoadStationState(Station& station, const std::filesystem::path& folder);
// Saves every drive's state (the folder is made when missing). False with the reasons of the
// drives whose state could not be written; the others are written all the same.
bool SaveStationState(Station& station, const std::filesystem::path& folder, std::string* error);

// The name of a port's state file in the folder.
std::string StateFileName(int port);

}  // namespace drivesim
