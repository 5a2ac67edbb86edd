// Saving files that hold state: the new content goes to a temporary file beside the old one,
// which replaces the old file only once it is complete, so a failed save never leaves a cut file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// What a save makes durable before it returns.
enum class SaveSync {
    // The content, then, after the rename, the folder: the saved file is what a power cut leaves.
    FileAndFolder,
    // Nothing: for a file in a folder that nobody uses yet (a result folder filled under another
    // name, which takes its name once complete). Whoever completes the folder makes all of it
    // durable at once (SyncFileSystemOf) before it takes its name, instead of twice per file.
    Deferred,
};

// Who removes the temporary files that earlier saves of a file left behind when they were stopped
// half-way.
enum class StaleTemporaries {
    // The save, before it writes: it lists the folder for them.
    RemovedBySave,
    // The command that saves the file, once before it starts (RemoveStaleTemporariesIn): for a file
    // whose name carries the time it was made, which no later save meets, in a folder that many
    // ports save into at once. A listing of the whole folder per save would hold the folder's lock,
    // which every port's save takes, for as long as the folder grows over a shift.
    RemovedBeforeTheRun,
};

// True when the whole content reached path (synced as `sync` says). On failure the old file is
// unchanged (unless only the folder sync failed: error then says the file is written) and error
// (when given) says why. Temporary files that earlier saves of the same file left behind, when
// they were stopped half-way, are removed first (unless `stale` says the command did).
[[nodiscard]] bool SaveFileAtomically(const std::string& path, std::string_view content,
                                      std::string* error = nullptr, SaveSync sync = SaveSync::FileAndFolder,
                                      StaleTemporaries stale = StaleTemporaries::RemovedBySave);

// Whether a failed save's error says the file is in place and only the folder sync after it failed
// (the new content is there now, but a power cut may still lose it).
bool WrittenButNotSynced(std::string_view error);

// The same for a file that must not replace one of its name (a record no later one may take the
// place of): the temporary takes the name only while nothing has it (RENAME_NOREPLACE; a hard
// link on a file system that cannot rename so, as NFS; on a share with neither, an exclusive
// create of the name, which the temporary then replaces). False when
// the name is taken (*exists set, nothing changed) or the save failed (error says why).
[[nodiscard]] bool SaveNewFile(const std::string& path, std::string_view content,
                               std::string* error = nullptr, bool* exists = nullptr);

// Engineer's dumps saved while a port works: the save is handed to the process's one saver thread,
// which saves the files handed over in batches, in the order given: each file whole (its content
// synced before its rename, as SaveFileAtomically does), then each folder of the batch synced once.
// The caller goes on at once; done (when given) is called on the saver's thread with the save's
// answer. A kill loses a save still queued (its file is not made, nor cut) and leaves a temporary
// of one under way, which the next save's or the run start's clean-up removes (`stale`). Saves
// still queued at the process's exit are done first.
void SaveFileQueued(std::string path, std::string content, StaleTemporaries stale,
                    std::function<void(bool saved, const std::string& error)> done = nullptr);
// Waits until every save the calling thread queued is done (its answer given).
void WaitForThreadsQueuedSaves();
// Waits until every save queued so far is done.
void WaitForQueuedSaves();
// While one lives, the calling thread's dumps go to the saver (ThreadQueuesSaves); it waits for them
// when it goes, so that a port's end comes after its dumps are saved. The run core holds one around
// each port's work.
class QueuedSavesOfThisThread {
public:
    QueuedSavesOfThisThread();
    ~QueuedSavesOfThisThread();
    QueuedSavesOfThisThread(const QueuedSavesOfThisThread&) = delete;
    QueuedSavesOfThisThread& operator=(const QueuedSavesOfThisThread&) = delete;
};
bool ThreadQueuesSaves();

// Syncs the folder itself, so that the names made, renamed or removed in it are what a power cut
// leaves. False (error says why) when it cannot be opened or synced. The saves' folder syncs go
// through it too: one sync of a folder runs at a time, and the calls that come while it runs share
// the next one, which begins after each of them was called (a failed sync fails each of them).
[[nodiscard]] bool SyncFolder(const std::string& folder, std::string* error = nullptr);
// Syncs the whole file system that holds folder (syncfs): every file's content and every name
// written there so far, in one sync. False (error says why) when it cannot be opened or synced.
[[nodiscard]] bool SyncFileSystemOf(const std::string& folder, std::string* error = nullptr);

// Makes one folder (its parent must exist); true also when a folder of that name is there already.
// False (error says why) when it cannot be made, or the name is taken by something else.
[[nodiscard]] bool MakeFolder(const std::string& folder, std::string* error = nullptr);
// Renames a file or folder to a name that nothing has yet (never replacing what is there). False
// (error says why) when it cannot be renamed.
[[nodiscard]] bool RenameNoReplace(const std::string& from, const std::string& to,
                                   std::string* error = nullptr);
// Whether a file can be made in folder now: a temporary file is made there and removed again. False
// (error says why: a read-only or full file system, no access) when it cannot.
[[nodiscard]] bool FolderWritable(const std::string& folder, std::string* error = nullptr);
// Removes one plain file and syncs its folder, so that a power cut cannot bring the file back.
// True when the file is gone (or was never there) and its folder is synced.
[[nodiscard]] bool RemoveFileDurably(const std::string& path, std::string* error = nullptr);

// Removes, from folder, the temporary files that killed saves left of every file whose name `ours`
// accepts ("<file>.tmp-XXXXXX", plain files only). A save that names its files afresh each time (a
// time in the name) never saves the same file again, so SaveFileAtomically alone would not find
// them: such a command calls this before it saves, while no save of those files runs.
void RemoveStaleTemporariesIn(const std::string& folder,
                              const std::function<bool(std::string_view file)>& ours);

// Tests: a hook asked before each chunk is written, with the bytes written so far; returning
// false makes the write fail there, as a full disk would. nullptr removes it.
void SetSaveFaultHook(std::function<bool(size_t written)> hook);
// Tests and benchmarks: a hook asked before the steps of a save that no fault of the content shows
// ("sync file", "sync folder"; SyncFolder and SyncFileSystemOf ask "sync folder" and "sync file
// system"); returning false makes that step fail. SaveNewFile asks "rename without replacing" and
// "hard link" too (false there is a file system that has no such call), and, where it took the
// name with an exclusive create, "rename over the name held". nullptr removes it.
void SetSaveStepHook(std::function<bool(std::string_view step)> hook);

// Benchmarks: the wall time the calling thread has spent so far in the syncs of this file layer
// (a saved file, its folder, a whole file system), in nanoseconds. That is the disk's time, which
// a save must wait for to survive a power cut, not the processor's; a whole run counts it apart
// from the tool's own.
long long ThreadSyncWaitNs();
// Benchmarks: the same for the steps of a save that make and rename its temporary's name in the
// file's folder. Each takes the folder's lock in the kernel, which waits while another save's
// folder sync writes the folder to the disk: with many ports saving into one folder on a disk, that
// wait is the disk's time too, reached through the shared folder.
long long ThreadFolderEntryNs();

// Tests: a hook asked once before each write of this file layer (each save, folder made, rename
// and removal) with the path it writes; returning false makes that write fail before any of it is
// done, as a full or read-only disk would. The seam by which a test fails the n-th write of a
// command (tests/WriteFaults.h). nullptr removes it.
void SetFileWriteHook(std::function<bool(std::string_view path)> hook);

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzers only (the fuzz build has it, no other): saves that write and rename as ever but sync
// neither the file nor its folder, so that a fuzzer that saves per input is not bound by the disk.
// A program built for use always syncs.
void SetSaveSyncsForFuzzing(bool sync);
#endif

}  // namespace platform
