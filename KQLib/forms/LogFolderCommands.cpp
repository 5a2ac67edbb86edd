/*
 * Resolves the log folder, asks the operator, and deletes the log files recognised by name,
 * counting each entry as deleted, failed or kept. Both menu commands resolve the folder first and
 * treat an empty path as a missing folder. Deletion works on the resolved path, the same one the
 * question has shown.
 */
#include "KQLib/forms/LogFolderCommands.h"

#include <system_error>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"

namespace fs = std::filesystem;

fs::path CanonicalLogFolder(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty()) return {};
    const fs::path c = fs::canonical(folder, ec);
    // The directory test can fail by itself, so ec is looked at again after it; a path that cannot
    // be examined is treated like a missing one.
    if (ec || !fs::is_directory(c, ec) || ec) return {};
    return c;
}

// Case matters, and the fixed part alone is not enough: "MPT_1.txt" has the stem "MPT_1", longer
// than its prefix, and is accepted, while "MPT_.txt" and "MPT_1.TXT" are not.
bool IsToolLogFileName(std::string_view name) {
    if (!name.ends_with(".txt")) return false;
    const std::string_view stem = name.substr(0, name.size() - 4);
    for (std::string_view prefix : {"MPT_", "SORT_", "Error_", "DumpLogs_"})
        if (stem.starts_with(prefix) && stem.size() > prefix.size()) return true;
    for (std::string_view suffix : {"_FwInfo", "_SSDSetting", "_FlashInfo"})
        if (stem.ends_with(suffix) && stem.size() > suffix.size()) return true;
    return false;
}

ClearLogResult ClearToolLogFiles(const fs::path& canonicalFolder) {
    ClearLogResult r;
    std::error_code ec;
    // Advancing with ec keeps a listing error from throwing; the loop then ends and the counts
    // reached so far are returned.
    for (fs::directory_iterator it(canonicalFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        // symlink_status looks at the entry itself. With status() a link to a regular file would
        // pass for a plain file.
        const fs::file_status st = fs::symlink_status(it->path(), sec);
        const bool ownFile = !sec && fs::is_regular_file(st) && IsToolLogFileName(name);
        const bool writable = (st.permissions() & fs::perms::owner_write) != fs::perms::none;
        if (!ownFile || !writable) {
            ++r.kept;
            continue;
        }
        std::error_code rec;
        // remove also returns false, without an error, when the file has vanished in the meantime;
        // that counts as failed too.
        if (fs::remove(it->path(), rec) && !rec) {
            ++r.deleted;
        } else {
            ++r.failed;
            DebugLogPrint("Clear Log Files: %s could not be deleted: %s\n", it->path().c_str(),
                          rec.message().c_str());
        }
    }
    return r;
}

bool RunClearLogFiles(const fs::path& logFolder, platform::Prompt& prompt) {
    const fs::path folder = CanonicalLogFolder(logFolder);
    // A folder that cannot be resolved is shown as configured, so the question still names a path.
    const std::string shown = folder.empty() ? logFolder.string() : folder.string();
    const platform::PromptAnswer a =
        prompt.Message("Are you sure you want to delete all log files?\n\nThe tool's log files (.txt) in " +
                           shown + " are deleted.",
                       "Warning", platform::PromptButtons::YesNo, platform::PromptIcon::Warning);
    if (a != platform::PromptAnswer::Yes) return false;
    if (folder.empty()) {
        DebugLogPrint("Clear Log Files: the log folder %s does not exist\n", shown.c_str());
        prompt.Message("The log folder " + shown + " does not exist; no file was deleted.",
                       "Clear Log Files");
        // True although nothing was deleted: the result tells that the operator agreed, not that
        // files went.
        return true;
    }
    const ClearLogResult r = ClearToolLogFiles(folder);
    DebugLogPrint("Clear Log Files: %d deleted, %d failed, %d left in %s\n", r.deleted, r.failed, r.kept,
                  shown.c_str());
    std::string text = StrFormat("%d log file(s) deleted from %s.", r.deleted, shown.c_str());
    if (r.failed) text += StrFormat("\n%d could not be deleted.", r.failed);
    prompt.Message(text, "Clear Log Files", platform::PromptButtons::Ok,
                   r.failed ? platform::PromptIcon::Warning : platform::PromptIcon::Information);
    return true;
}

fs::path LogFolderToOpen(const fs::path& logFolder, platform::Prompt& prompt) {
    const fs::path folder = CanonicalLogFolder(logFolder);
    if (folder.empty())
        prompt.Message("The log folder " + logFolder.string() + " does not exist.", "Open Log Folder",
                       platform::PromptButtons::Ok, platform::PromptIcon::Warning);
    return folder;
}
