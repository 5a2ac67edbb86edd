// The rewrite program's recovery window ("REC" on a port row), without its widgets: where the
// drive's system code page lies, the backup of the drive's 128 code-block pages into a new folder,
// and the rewrite of its code block with the firmware of the settings. Each operation sends drive
// commands and so runs off the window's thread; its result says what the window shows.
//
// The buttons work only on a place this showing found: a drive whose system code page cannot be
// read offers nothing to back up or rewrite from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/procedures/CodeBlockRewrite.h"
#include "KQLib/records/KQTypes.h"

struct RecoveryShow {
    int mode = 2;  // 0 loader or sorting firmware, 1 diagnostic program or system firmware, 2 unknown
    bool found = false;
    CodeBlockKeep keep;
    CodeBlockPlace place;
    std::vector<std::string> memo;  // lines for Memo1
    std::string message;            // a message box to show, or empty
};

struct RecoveryAction {
    bool ok = false;
    std::filesystem::path folder;  // the new backup folder
    std::vector<std::string> memo;
    std::string message;
};

// The drive's mode by its IDENTIFY model text (bytes 54-93, byte pairs swapped).
int RecoveryDriveMode(const u8* identify512, std::string* memoLine, u8 port);

// What the window finds when it is shown for the port (0-based).
RecoveryShow RecoveryFormShow(u8 port);
// "BackUp CB": the 128 pages into a new time-stamped folder.
RecoveryAction RecoveryBackUp(u8 port, const RecoveryShow& shown);
// "CB Change FW Bin": a new backup, then the code block written with the firmware of the settings,
// the drive's parameter block kept unless keepFwDpd (checked: the firmware file's). Refused, with
// nothing erased, for a drive the showing could not tell the program of (mode 2).
RecoveryAction RecoveryChangeBin(u8 port, const RecoveryShow& shown, bool keepFwDpd);
