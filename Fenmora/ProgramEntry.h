// The entry both programs share: one copy of the tool per station, then the main window when
// there is a display, or the settings and device-scan printout when there is none.
#pragma once

#include <filesystem>

// Takes the station's single-instance lock ("KQMP" in the user's runtime folder, mode 0600) for
// the life of the process. False only when another copy holds it; a lock file that cannot be
// made does not stop the program.
bool TakeSingleInstanceLock(const std::filesystem::path& runtimeFolder);

// True when a window can be shown (an X11 or Wayland display, or a Qt platform chosen).
bool HaveDisplay();

int RunProgram(int argc, char** argv, const char* programName);
