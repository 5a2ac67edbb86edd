// The result folder of one showing of the detail window: "Sorting_Log/" beside the program, in it
// a folder named by the local time, the port and (as the settings ask) the drive's serial number
// and the NAND index texts, and in that the nine folders the readers write into.
//
// The serial number comes from the drive and the index texts from the operator: each keeps only
// [A-Za-z0-9._-] (others become '_'), so no name climbs out of "Sorting_Log/" or names a device.
#pragma once

#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "KQLib/results/RdtDetailState.h"

namespace results {

inline constexpr size_t kMaxResultFolderPath = 200;

// A name part from outside data: [A-Za-z0-9._-] kept, every other byte '_'; "", "." and ".."
// become "_" (an empty index text is "xx" before it gets here).
std::string SafeNamePart(const std::string& text);

struct ResultFolderNaming {
    bool enNandIndex = false;              // [RDT] EnNandIndex
    bool dirSkipSN = false;                // [RDT] DirSkipSN
    std::array<std::string, 4> nandIndex;  // No.0 .. No.3 as typed; "" shows as "xx"
};

// "MMDD_hhmmss_PortNN", then "_SN" unless DirSkipSN (and not EnNandIndex), then with EnNandIndex
// the index texts No.0, No.2, No.1, No.3. port is 1-based.
std::string PortFolderName(const std::tm& local, int port1, const std::string& serial,
                           const ResultFolderNaming& naming);

// Creates one folder; the window's is MakeFolderOnDisk (platform::MakeFolder, the reason logged).
// Tests give a failing one.
using MakeFolder = std::function<bool(const std::filesystem::path&)>;
[[nodiscard]] bool MakeFolderOnDisk(const std::filesystem::path& dir);

// Creates the tree under programFolder/"Sorting_Log" in the order of the show handler and fills
// s.folders. Each failure writes its line ("create dir Fail(NN) !!\n") to the log and the debug
// memo and ends the tree there; false then. The length of the port folder's path is checked
// before anything is made (a path over 200 characters gives "Path length too long!" in
// *message). The port folder is made as ".unfinished-<name>" (the unfinished folders a killed
// showing or save left are removed first) and takes its name at CompleteResultFolders.
[[nodiscard]] bool CreateResultFolders(RdtDetailState& s, const std::filesystem::path& programFolder,
                                       const std::string& portFolderName, const MakeFolder& make,
                                       std::string* message);
// Once the showing's files are written: the port folder takes its name (the next unused one when
// a folder of that name appeared since) and s.folders follow it. When it cannot be synced or
// renamed, or a file of it could not be written: false, the folder kept incomplete
// (KeepIncompleteFolder), s.folders following it, and *message naming it with the reason.
[[nodiscard]] bool CompleteResultFolders(RdtDetailState& s, std::string* message);

}  // namespace results
