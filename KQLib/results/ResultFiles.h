// How the result commands write their files and folders, so that a killed command never leaves a
// file or folder that looks complete: every file through the atomic save (a temporary beside it,
// renamed over it once whole), and every dated result folder (save-all's per drive, the detail
// window's per showing) filled under ".unfinished-<name>" in "Sorting_Log" and renamed once its
// files are written. What a killed command left is removed by the next one: the atomic save's
// temporaries of the same file by that file's next save, unfinished folders (with every temporary
// in them) by the next command that makes one.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "KQLib/records/KQTypes.h"

namespace results {

// Writes a whole buffer to a file through the atomic save (a temporary beside it, renamed over it
// once complete; what a stopped save left is removed first); false when it cannot be written (the
// reason logged). The file and its folder are synced, unless the folder is one being filled under
// ".unfinished-", which CompleteFolder syncs once for all its files. A file of such a folder that
// cannot be written is noted against the folder, which CompleteFolder then refuses to name
// complete: whoever writes into it, the folder never takes its name without every file.
[[nodiscard]] bool fn_WriteDataFile(const std::filesystem::path& path, std::span<const u8> data);
[[nodiscard]] bool WriteResultText(const std::filesystem::path& path, std::string_view text);

// Notes that path, a file or folder of a folder being filled under ".unfinished-", could not be
// written (why): CompleteFolder then refuses to name that folder complete. Nothing for other paths.
void NoteUnwritten(const std::filesystem::path& path, const std::string& why);

// A folder or file path that does not exist yet: `base` itself, or `base` with "_2", "_3", ...
// added, so two saves in the same second never overwrite each other. `extension` (with its dot) is
// kept at the end.
std::filesystem::path UnusedPath(const std::filesystem::path& folder, const std::string& base,
                                 const std::string& extension = "");

// No folder of a result command starts with a dot (its name starts with the time), so the prefix
// names only what a command left unfinished.
inline constexpr std::string_view kUnfinishedPrefix = ".unfinished-";
// The name a folder is filled under: root / ".unfinished-<name of final>".
std::filesystem::path UnfinishedFolder(const std::filesystem::path& final);
// Removes the unfinished folders under root that killed commands left. A folder the tool kept
// (KeepIncompleteFolder) is not one of them, and stays.
void RemoveUnfinishedFolders(const std::filesystem::path& root);
// The name part and marker file of a folder kept incomplete.
inline constexpr std::string_view kIncompleteSuffix = "_incomplete";
inline constexpr std::string_view kIncompleteMarker = "INCOMPLETE.txt";
// A folder whose completion failed (CompleteFolder) after its files were written: the tool names it
// to the operator, so it is kept, never removed as a killed command's leftover. It is renamed to
// "<name of final>_incomplete" (the next unused such name); when even that rename is refused it
// keeps its unfinished name, holds an "INCOMPLETE.txt" saying why, and this process remembers it.
// Returns the path it now has.
std::filesystem::path KeepIncompleteFolder(const std::filesystem::path& unfinished,
                                           const std::filesystem::path& final, const std::string& why);
// Syncs the filled folder (its file system, once), then gives it its final name (the next unused
// one when a folder of that name appeared since, never replacing it) and syncs the folder it lies
// in. The path it now has, or empty when a file of it could not be written (how many and the
// first), or it cannot be synced or renamed (the reason in *error).
std::filesystem::path CompleteFolder(const std::filesystem::path& unfinished,
                                     const std::filesystem::path& final, std::string* error);

}  // namespace results
