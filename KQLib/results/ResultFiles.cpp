#include "KQLib/results/ResultFiles.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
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

// A file of a folder that is still being filled: nobody reads it before the folder takes its name.
bool InUnfinishedFolder(const fs::path& path) {
    for (const fs::path& part : path.parent_path())
        if (part.native().starts_with(kUnfinishedPrefix)) return true;
    return false;
}

}  // namespace

bool WriteResultText(const fs::path& path, std::string_view text) {
    // Whole or not at all: a save stopped half-way leaves the old file (or none), never a cut one.
    // A folder still being filled is synced whole, once, when it takes its name.
    const platform::SaveSync sync =
        InUnfinishedFolder(path) ? platform::SaveSync::Deferred : platform::SaveSync::FileAndFolder;
    std::string error;
    const bool saved = platform::SaveFileAtomically(path.string(), text, &error, sync);
    if (!saved) DebugLogPrint("%s cannot be written: %s\n", path.c_str(), error.c_str());
    return saved;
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
    }
}

fs::path CompleteFolder(const fs::path& unfinished, const fs::path& final, std::string* error) {
    // Its files were saved without a sync: one sync of the file system makes all of them and their
    // names durable, so that the folder never has its name on disk without all of its files.
    std::string why;
    if (!platform::SyncFileSystemOf(unfinished.string(), &why)) {
        DebugLogPrint("%s cannot be named %s: %s\n", unfinished.c_str(), final.c_str(), why.c_str());
        if (error) *error = why;
        return {};
    }
    fs::path to = final;
    std::error_code ec;
    if (fs::exists(to, ec) || fs::is_symlink(to, ec))
        to = UnusedPath(to.parent_path(), to.filename().string());
    if (::renameat2(AT_FDCWD, unfinished.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        why = std::strerror(errno);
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
    if (::renameat2(AT_FDCWD, unfinished.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        DebugLogPrint("%s kept as %s: %s\n", unfinished.c_str(), to.c_str(), why.c_str());
        return to;
    }
    DebugLogPrint("%s cannot be named %s either (%s): kept under its name\n", unfinished.c_str(), to.c_str(),
                  std::strerror(errno));
    {
        std::lock_guard lock(gKeptMutex);
        KeptFolders().insert(unfinished.lexically_normal());
    }
    WriteResultText(unfinished / kIncompleteMarker,
                    StrFormat("The results in this folder could not be completed (%s); some files may be "
                              "missing or not yet on disk.\n",
                              why.c_str()));
    return unfinished;
}

}  // namespace results
