#include "KQLib/results/ResultFiles.h"

#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "platform/FileSave.h"

namespace fs = std::filesystem;

namespace results {

bool fn_WriteDataFile(const fs::path& path, std::span<const u8> data) {
    return WriteResultText(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

namespace {

// The folder being filled (".unfinished-<name>") that path lies in, or empty.
fs::path UnfinishedFolderOf(const fs::path& path) {
    fs::path folder;
    for (const fs::path& part : path.parent_path()) {
        folder /= part;
        if (part.native().starts_with(kUnfinishedPrefix)) return folder.lexically_normal();
    }
    return {};
}

// The files of folders being filled that could not be written: such a folder never takes its
// final name (CompleteFolder), whichever writer lost the file, so no caller has to remember it.
struct LostFiles {
    int count = 0;
    std::string first;  // the first lost file and why
};
std::mutex gLostMutex;
std::map<fs::path, LostFiles>& Lost() {
    static std::map<fs::path, LostFiles> lost;
    return lost;
}

void NoteLostFile(const fs::path& folder, const fs::path& file, const std::string& why) {
    std::lock_guard lock(gLostMutex);
    LostFiles& l = Lost()[folder];
    if (l.count++ == 0) l.first = file.filename().string() + ": " + why;
}

// Forgets what was lost in folder; what it says when something was ("" when nothing was).
std::string TakeLostFiles(const fs::path& folder) {
    std::lock_guard lock(gLostMutex);
    const auto it = Lost().find(folder.lexically_normal());
    if (it == Lost().end()) return {};
    const LostFiles l = it->second;
    Lost().erase(it);
    return l.count == 1
               ? "a file could not be written (" + l.first + ")"
               : StrFormat("%d files could not be written (the first: %s)", l.count, l.first.c_str());
}

}  // namespace

bool WriteResultText(const fs::path& path, std::string_view text) {
    // Whole or not at all: a save stopped half-way leaves the old file (or none), never a cut one.
    // A folder still being filled is synced whole, once, when it takes its name.
    const fs::path unfinished = UnfinishedFolderOf(path);
    const platform::SaveSync sync =
        unfinished.empty() ? platform::SaveSync::FileAndFolder : platform::SaveSync::Deferred;
    std::string error;
    if (platform::SaveFileAtomically(path.string(), text, &error, sync)) return true;
    DebugLogPrint("%s cannot be written: %s\n", path.c_str(), error.c_str());
    // The folder it belongs to is not named complete without it.
    NoteUnwritten(path, error);
    return false;
}

void NoteUnwritten(const fs::path& path, const std::string& why) {
    const fs::path unfinished = UnfinishedFolderOf(path);
    if (!unfinished.empty()) NoteLostFile(unfinished, path, why);
}

fs::path UnusedPath(const fs::path& folder, const std::string& base, const std::string& extension) {
    fs::path p = folder / (base + extension);
    std::error_code ec;
    for (int n = 2; fs::exists(p, ec) || fs::is_symlink(p, ec); ++n)
        p = folder / (base + StrFormat("_%d", n) + extension);
    return p;
}

fs::path UnfinishedFolder(const fs::path& final) {
    return final.parent_path() / (std::string(kUnfinishedPrefix) + final.filename().string());
}

namespace {

// The unfinished folders this process kept under their unfinished name (KeepIncompleteFolder).
std::mutex gKeptMutex;
std::set<fs::path>& KeptFolders() {
    static std::set<fs::path> kept;
    return kept;
}

bool KeptIncomplete(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder / kIncompleteMarker, ec)) return true;
    std::lock_guard lock(gKeptMutex);
    return KeptFolders().contains(folder.lexically_normal());
}

}  // namespace

void RemoveUnfinishedFolders(const fs::path& root) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with(kUnfinishedPrefix) || e.is_symlink(ec) || !e.is_directory(ec)) continue;
        // A folder the tool reported to the operator is not a leftover.
        if (KeptIncomplete(e.path())) {
            DebugLogPrint("Keeping %s: its results were reported incomplete\n", e.path().c_str());
            continue;
        }
        DebugLogPrint("Removing %s, left by a save that did not end\n", e.path().c_str());
        fs::remove_all(e.path(), ec);
        (void)TakeLostFiles(e.path());  // gone with its folder
    }
}

fs::path CompleteFolder(const fs::path& unfinished, const fs::path& final, std::string* error) {
    // Its files were saved without a sync: one sync of the file system makes all of them and their
    // names durable, so that the folder never has its name on disk without all of its files.
    std::string why = TakeLostFiles(unfinished);
    if (!why.empty()) {
        DebugLogPrint("%s is not named %s: %s\n", unfinished.c_str(), final.c_str(), why.c_str());
        if (error) *error = why;
        return {};
    }
    if (!platform::SyncFileSystemOf(unfinished.string(), &why)) {
        DebugLogPrint("%s cannot be named %s: %s\n", unfinished.c_str(), final.c_str(), why.c_str());
        if (error) *error = why;
        return {};
    }
    fs::path to = final;
    std::error_code ec;
    if (fs::exists(to, ec) || fs::is_symlink(to, ec))
        to = UnusedPath(to.parent_path(), to.filename().string());
    if (!platform::RenameNoReplace(unfinished.string(), to.string(), &why)) {
        DebugLogPrint("%s cannot be named %s: %s\n", unfinished.c_str(), to.c_str(), why.c_str());
        if (error) *error = why;
        return {};
    }
    // The folder is whole under its name; only a power cut could still bring back the old name.
    if (!platform::SyncFolder(to.parent_path().string(), &why))
        DebugLogPrint("%s is named, but its folder could not be synced: %s\n", to.c_str(), why.c_str());
    return to;
}

fs::path KeepIncompleteFolder(const fs::path& unfinished, const fs::path& final, const std::string& why) {
    const fs::path to =
        UnusedPath(final.parent_path(), final.filename().string() + std::string(kIncompleteSuffix));
    std::string renameError;
    if (platform::RenameNoReplace(unfinished.string(), to.string(), &renameError)) {
        DebugLogPrint("%s kept as %s: %s\n", unfinished.c_str(), to.c_str(), why.c_str());
        (void)TakeLostFiles(unfinished);  // reported by the caller, with why
        return to;
    }
    DebugLogPrint("%s cannot be named %s either (%s): kept under its name\n", unfinished.c_str(), to.c_str(),
                  renameError.c_str());
    {
        std::lock_guard lock(gKeptMutex);
        KeptFolders().insert(unfinished.lexically_normal());
    }
    // Without the marker the folder is still kept while this process runs, and the operator has been
    // given its name; a later start may take it for a leftover (the failure is logged).
    if (!WriteResultText(
            unfinished / kIncompleteMarker,
            StrFormat("The results in this folder could not be completed (%s); some files may be "
                      "missing or not yet on disk.\n",
                      why.c_str())))
        DebugLogPrint("%s: its marker could not be written; it is kept until the program ends\n",
                      unfinished.c_str());
    (void)TakeLostFiles(unfinished);
    return unfinished;
}

}  // namespace results
