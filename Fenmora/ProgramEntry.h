// The entry both programs share: one copy of the tool per station, then the main window when
// there is a display, or the settings and device-scan printout when there is none.
#pragma once

#include <filesystem>
#include <string>

// Takes the station's single-instance lock ("KQMP" in the user's runtime folder, mode 0600) for
// the life of the process. False only when another copy holds it; a lock file that cannot be
// made does not stop the program.
bool TakeSingleInstanceLock(const std::filesystem::path& runtimeFolder);

// The lock file beside the station's settings file.
inline constexpr const char* kStationLockName = ".VARODE.ini.lock";

// Takes the station folder's lock (kStationLockName in the folder) for the life of the process, so
// that two copies run under different users or runtime folders never hand out the same numbers
// from one settings file. False only when another copy holds it; holder then says which copy, as
// that copy wrote it ("pid 123, user op"). The file is left readable by every user, so that each
// user's copy sees it held. A lock file that a read-only folder, or one without access, cannot
// hold does not stop the program (the counters cannot be saved there either); one that cannot be
// made for any other reason (a full or failing disk) does, error then naming it (holder empty);
// one that is there and cannot be opened, or is no plain file, does too (holder says why).
bool TakeStationFolderLock(const std::filesystem::path& folder, std::string* holder,
                           std::string* error = nullptr);

// True when a window can be shown (an X11 or Wayland display, or a Qt platform chosen).
bool HaveDisplay();

int RunProgram(int argc, char** argv, const char* programName);
