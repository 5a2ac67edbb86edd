// The rewrite program's worker for one port, in place of the production step list: the diagnostic
// program, the drive's previous information kept in the index file, the 128 code-block pages saved
// as page files, then the code block written back with the firmware of the settings or restored
// from a chosen backup. It runs inside the step frame (RunPortSteps) on the port's own thread.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "KQLib/records/KQTypes.h"

class PortSteps;

// The "Recovery Mode" switches, copied per run; each port's job carries its own.
struct CodeBlockJobSettings {
    bool loadFwFromFolder = false;  // restore from the backup whose index file is chosen
    bool backupOnly = false;        // stop after the backup
    bool keepFwBinDpd = false;      // the firmware file's parameter block instead of the drive's
    std::string indexFile;          // the chosen "CB_Index_P*.bin" (restore)
};

// Error codes of the rewrite.
inline constexpr i32 kErrCodeBlockKeep = 46;      // "Keep Info Fail"
inline constexpr i32 kErrCodeBlockDownload = 10;  // "Download FW Fail"

struct CodeBlockProcedures {
    // The diagnostic program, loaded whole into the controller.
    std::function<bool(u8 port, std::span<u8> buffer)> loadGdp;
};
CodeBlockProcedures DriveCodeBlockProcedures();

void RunCodeBlockWorker(PortSteps& steps, const CodeBlockJobSettings& job, const CodeBlockProcedures& procs);

// Removes the backup folders under "Raw_Data" that a backup left without its index file (a killed
// run, a refused drive, a failed save): a folder without one is no backup (it cannot be loaded)
// and only fills the disk. A folder that a try's record names stays, as does any folder holding a
// file this program does not write there. Call it while no rewrite or backup runs (at Execute,
// before the ports start). Returns how many folders were removed.
int RemoveUnfinishedCodeBlockBackups();
