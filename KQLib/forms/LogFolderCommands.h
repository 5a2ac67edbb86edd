// "Clear Log Files" and "Open Log Folder" of the File menu, without their windows: which folder
// they act on, which files "Clear Log Files" deletes, and what the operator is asked and told.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Prompt.h"

// The log folder with every link followed; empty when it does not exist or is no folder.
std::filesystem::path CanonicalLogFolder(const std::filesystem::path& folder);

// A name the tool gives its own text logs: execution logs ("MPT_", "SORT_"), error reports
// ("Error_"), device-information files ("_FwInfo", "_SSDSetting", "_FlashInfo") and dump summaries
// ("DumpLogs_"), each ending ".txt".
bool IsToolLogFileName(std::string_view name);

struct ClearLogResult {
    int deleted = 0;
    int failed = 0;  // the tool's files that could not be deleted
    int kept = 0;    // other files, links, read-only logs and folders left alone
};
// Deletes the tool's own ".txt" logs directly in the folder (which must be canonical): plain files
// only, never a link, never a read-only file (no write bit for its owner), no subfolder.
ClearLogResult ClearToolLogFiles(const std::filesystem::path& canonicalFolder);

// The whole command: the question names the folder; only Yes deletes, then the result is told.
// True when the operator answered Yes (the yield counters are then reset by the caller).
bool RunClearLogFiles(const std::filesystem::path& logFolder, platform::Prompt& prompt);

// The folder "Open Log Folder" opens: the canonical log folder; empty (with the message shown)
// when it does not exist.
std::filesystem::path LogFolderToOpen(const std::filesystem::path& logFolder, platform::Prompt& prompt);
