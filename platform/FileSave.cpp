#include "platform/FileSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/KeptFileLock.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempMark = ".tmp-";  // "<file>.tmp-XXXXXX", as mkstemp fills it in
constexpr size_t kTempLetters = 6;

std::mutex gHookMutex;
std::function<bool(size_t)> gHook;
std::function<bool(std::string_view)> gStepHook;
std::function<bool(std::string_view)> gWriteHook;

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
std::atomic<bool> gSyncs{true};
bool Syncs() {
    return gSyncs.load();
}
#else
constexpr bool Syncs() {
    return true;
}
#endif

thread_local long long tSyncWaitNs = 0;
thread_local long long tFolderEntryNs = 0;

// Runs call() and adds its wall time to counter, keeping the errno it left.
template <typename Call>
auto Timed(long long& counter, Call&& call) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto rc = call();
    const int e = errno;
    counter += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    errno = e;
    return rc;
}

// Every sync of this layer goes through here, so that its wait on the disk is counted.
int TimedSync(int (*sync)(int), int fd) {
    return Timed(tSyncWaitNs, [&] { return sync(fd); });
}

// A hook is called outside the lock: a test's hook may hold one save while others go on.
template <typename Hook>
Hook HookNow(const Hook& hook) {
    std::lock_guard g(gHookMutex);
    return hook;
}

bool HookAllows(size_t written) {
    const auto hook = HookNow(gHook);
    return !hook || hook(written);
}

// The test seam of every write: false as a full disk would refuse it.
bool WriteAllowed(std::string_view path) {
    const auto hook = HookNow(gWriteHook);
    return !hook || hook(path);
}

bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

constexpr const char* kRefusedWrite = "no space left on device";
constexpr std::string_view kWrittenBut = "the file is written, but ";

bool StepAllowed(std::string_view step) {
    const auto hook = HookNow(gStepHook);
    return !hook || hook(step);
}

fs::path FolderOf(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The file a temporary's name belongs to ("<file>.tmp-XXXXXX"), or nothing.
std::optional<std::string_view> FileOfTemporary(std::string_view name) {
    if (name.size() <= kTempMark.size() + kTempLetters) return std::nullopt;
    const size_t file = name.size() - kTempMark.size() - kTempLetters;
    if (name.compare(file, kTempMark.size(), kTempMark) != 0) return std::nullopt;
    for (size_t i = name.size() - kTempLetters; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return std::nullopt;
    return name.substr(0, file);
}

bool IsTemporaryOf(std::string_view name, const std::string& file) {
    const std::optional<std::string_view> of = FileOfTemporary(name);
    return of && *of == file;
}

// Removes the temporary files that earlier saves of path left behind when they were stopped
// between creating and renaming them (a killed program): nothing else ever removes them.
// Calls fn with each name in the folder. The names are read into a buffer of this thread kept
// between saves (a folder stream would take its 32 KB afresh at every save).
template <typename Fn>
void ForEachNameIn(const std::string& folder, Fn fn) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(struct dirent64) thread_local char buffer[8192];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t pos = 0; pos < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + pos);
            fn(e->d_name);
            pos += e->d_reclen;
        }
    }
    ::close(fd);
}

// A temporary of ours: a plain file, never a link or what one points at.
void RemovePlainFile(const std::string& folder, const char* name) {
    const std::string stale = (fs::path(folder) / name).string();
    struct stat st;
    if (::lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(stale.c_str());
}

// Runs on every save: the names are checked as the folder lists them, and only a name of ours is
// looked at further.
void RemoveStaleTemporaries(const std::string& path) {
    const std::string file = fs::path(path).filename().string();
    const std::string folder = FolderOf(path).string();
    ForEachNameIn(folder, [&](const char* name) {
        if (IsTemporaryOf(name, file)) RemovePlainFile(folder, name);
    });
}

// Syncs the folder (fsync) or the whole file system that holds it (syncfs), as `step` names it.
bool SyncThrough(const std::string& folder, std::string_view step, int (*sync)(int), std::string& why) {
    const std::string what = step == "sync folder" ? "folder sync" : "file system sync";
    if (!StepAllowed(step)) {
        why = what + " failed: refused";
        return false;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot open the folder to sync it: ") + std::strerror(errno);
        return false;
    }
    const bool ok = TimedSync(sync, fd) == 0;
    if (!ok) why = what + " failed: " + std::strerror(errno);
    ::close(fd);
    return ok;
}

// The folder syncs of every save, batched per folder. A folder sync holds the folder's lock in the
// kernel while it writes the folder to the disk, and every create and rename in that folder waits
// for it: with many ports saving into one folder, a sync per save queued each save behind all the
// others'. Now one sync of a folder runs at a time, and it covers every rename made there before it
// began: the saves that renamed while it ran join the next batch, which one of them syncs for all.
// A save still returns only once a sync begun after its rename has ended, and a failed sync fails
// every save of its batch, as its own sync would have.
struct FolderSyncBatch {
    bool done = false;
    bool ok = false;
    std::string why;
};

struct FolderSyncs {
    std::shared_ptr<FolderSyncBatch> open;  // the batch the next rename joins; not begun
    bool syncing = false;                   // a batch of this folder is being synced
    int users = 0;                          // saves waiting on this folder
};

std::mutex gFolderSyncMutex;
std::condition_variable gFolderSynced;
std::map<std::string, FolderSyncs> gFolderSyncs;  // by folder, while saves wait on it

bool SyncFolderNamed(const std::string& folder, std::string& why) {
    std::unique_lock lock(gFolderSyncMutex);
    const auto at = gFolderSyncs.try_emplace(folder).first;
    FolderSyncs& f = at->second;
    if (!f.open) f.open = std::make_shared<FolderSyncBatch>();
    const std::shared_ptr<FolderSyncBatch> mine = f.open;
    ++f.users;
    // The whole wait is the save's sync wait, the batch's own sync (counted by SyncThrough) in it.
    const long long counted = tSyncWaitNs;
    const auto start = std::chrono::steady_clock::now();
    while (!mine->done) {
        if (f.syncing) {
            gFolderSynced.wait(lock);
            continue;
        }
        // Not begun, and no sync runs: this save syncs its batch for every save in it.
        f.syncing = true;
        f.open.reset();
        lock.unlock();
        std::string failed;
        const bool ok = SyncThrough(folder, "sync folder", ::fsync, failed);
        lock.lock();
        mine->ok = ok;
        mine->why = std::move(failed);
        mine->done = true;
        f.syncing = false;
        gFolderSynced.notify_all();
    }
    tSyncWaitNs = counted + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    if (--f.users == 0 && !f.syncing && !f.open) gFolderSyncs.erase(at);
    if (!mine->ok) why = mine->why;
    return mine->ok;
}

bool SyncFile(int fd, std::string& why) {
    if (!StepAllowed("sync file")) {
        why = "fsync failed: refused";
        return false;
    }
    if (TimedSync(::fsync, fd) == 0) return true;
    why = std::string("fsync failed: ") + std::strerror(errno);
    return false;
}

}  // namespace

bool SyncFolder(const std::string& folder, std::string* error) {
    std::string why;
    if (!Syncs() || SyncFolderNamed(folder, why)) return true;
    if (error) *error = why;
    return false;
}

bool SyncFileSystemOf(const std::string& folder, std::string* error) {
    std::string why;
    if (!Syncs() || SyncThrough(folder, "sync file system", ::syncfs, why)) return true;
    if (error) *error = why;
    return false;
}

long long ThreadSyncWaitNs() {
    return tSyncWaitNs;
}

long long ThreadFolderEntryNs() {
    return tFolderEntryNs;
}

void RemoveStaleTemporariesIn(const std::string& folder,
                              const std::function<bool(std::string_view file)>& ours) {
    ForEachNameIn(folder, [&](const char* name) {
        const std::optional<std::string_view> file = FileOfTemporary(name);
        if (file && ours(*file)) RemovePlainFile(folder, name);
    });
}

void SetSaveStepHook(std::function<bool(std::string_view step)> hook) {
    std::lock_guard g(gHookMutex);
    gStepHook = std::move(hook);
}

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
void SetSaveSyncsForFuzzing(bool sync) {
    gSyncs = sync;
}
#endif

void SetFileWriteHook(std::function<bool(std::string_view path)> hook) {
    std::lock_guard g(gHookMutex);
    gWriteHook = std::move(hook);
}

bool MakeFolder(const std::string& folder, std::string* error) {
    if (!WriteAllowed(folder)) return Fail(error, std::string("cannot make the folder: ") + kRefusedWrite);
    if (::mkdir(folder.c_str(), 0755) == 0) return true;
    const int e = errno;
    struct stat st;
    if (e == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    return Fail(error, std::string("cannot make the folder: ") + std::strerror(e));
}

bool RenameNoReplace(const std::string& from, const std::string& to, std::string* error) {
    if (!WriteAllowed(to)) return Fail(error, std::string("rename failed: ") + kRefusedWrite);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    return Fail(error, std::string("rename failed: ") + std::strerror(errno));
}

bool FolderWritable(const std::string& folder, std::string* error) {
    const std::string probe = (fs::path(folder) / ".write-check").string();
    RemoveStaleTemporaries(probe);  // a check that a kill stopped half-way
    if (!WriteAllowed(probe)) return Fail(error, kRefusedWrite);
    std::string tmpl = probe + std::string(kTempMark) + std::string(kTempLetters, 'X');
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return Fail(error, std::strerror(errno));
    // One byte, so that a file system with no block left says so now rather than at a run's end.
    const bool written = ::write(fd, "\n", 1) == 1;
    const int e = errno;
    ::close(fd);
    ::unlink(name.data());
    return written || Fail(error, std::strerror(e));
}

bool RemoveFileDurably(const std::string& path, std::string* error) {
    if (!WriteAllowed(path)) return Fail(error, std::string("cannot remove the file: ") + kRefusedWrite);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Fail(error, std::string("cannot remove the file: ") + std::strerror(errno));
    return SyncFolder(FolderOf(path).string(), error);
}

void SetSaveFaultHook(std::function<bool(size_t written)> hook) {
    std::lock_guard g(gHookMutex);
    gHook = std::move(hook);
}

namespace {

// Whether errno says the file system has no such call, rather than that the call failed.
bool NotSupported(int e) {
    return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EPERM;
}

// Gives tmp the name path only while nothing has that name. A file system that cannot rename so
// (NFS and some FUSE mounts answer EINVAL) gets a hard link instead, which a taken name refuses
// the same way (EEXIST), and the temporary's name goes. A share that has neither (SMB without the
// Unix extensions, FAT) takes the name with an exclusive create, which only a free name allows:
// the empty file made so is this save's own, and the synced temporary is renamed over it, so the
// name holds nothing or the whole content, never a cut one. False with errno set when it did not.
bool PlaceWithoutReplacing(const std::string& tmp, const std::string& path) {
    const bool renames = StepAllowed("rename without replacing");
    if (renames && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (!renames) errno = EINVAL;
    if (errno != EINVAL && errno != ENOSYS) return false;
    const bool links = StepAllowed("hard link");
    if (links && ::link(tmp.c_str(), path.c_str()) == 0) {
        ::unlink(tmp.c_str());
        return true;
    }
    if (!links) errno = EPERM;
    if (!NotSupported(errno)) return false;
    const int held = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (held < 0) return false;
    ::close(held);
    const bool replaces = StepAllowed("rename over the name held");
    if (replaces && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    const int e = replaces ? errno : EIO;
    ::unlink(path.c_str());  // the empty file this save made, no other's
    errno = e;
    return false;
}

// Makes a temporary beside path ("<file>.tmp-XXXXXX") and writes content into it: its descriptor,
// open, with tmp set; -1 (the temporary gone, why set) when it could not be made or written.
int WriteTemporary(const std::string& named, const std::string& path, std::string_view content,
                   std::string& tmp, std::string& why) {
    if (!WriteAllowed(named)) {
        why = std::string("write failed: ") + kRefusedWrite;
        return -1;
    }
    std::string tmpl = path + std::string(kTempMark) + std::string(kTempLetters, 'X');
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = Timed(tFolderEntryNs, [&] { return ::mkstemp(name.data()); });
    if (fd < 0) {
        why = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return -1;
    }
    tmp = name.data();
    constexpr size_t kChunk = 4096;
    size_t written = 0;
    while (written < content.size()) {
        if (!HookAllows(written)) {
            why = "write failed: no space left on device";
            break;
        }
        const size_t n = std::min(kChunk, content.size() - written);
        const ssize_t r = ::write(fd, content.data() + written, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            why = std::string("write failed: ") + std::strerror(errno);
            break;
        }
        written += static_cast<size_t>(r);
    }
    if (written == content.size()) return fd;
    ::close(fd);
    ::unlink(tmp.c_str());
    return -1;
}

// The save itself: replace says whether an existing file of that name is replaced (rename) or the
// save fails with EEXIST (PlaceWithoutReplacing), *exists then set.
bool Save(const std::string& named, std::string_view content, std::string* error, SaveSync sync,
          StaleTemporaries stale, bool replace, bool* exists) {
    // A file locked by itself is saved where its name leads (a link stays a link), and keeps its lock.
    const std::string path = KeptLockSaveTarget(named);
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (stale == StaleTemporaries::RemovedBySave) RemoveStaleTemporaries(path);
    std::string tmp, why;
    const int fd = WriteTemporary(named, path, content, tmp, why);
    if (fd < 0) return fail(why);
    auto abandon = [&](const std::string& why) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(why);
    };
    std::string syncError;
    if (sync == SaveSync::FileAndFolder && Syncs() && !SyncFile(fd, syncError)) return abandon(syncError);
    // Keep the old file's permissions when there is one; a new file gets the usual 0644.
    struct stat st;
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    const int lockFd = KeptLockForSave(path, fd);
    if (::close(fd) != 0) {
        KeptLockReplaced(path, lockFd, false);
        ::unlink(tmp.c_str());
        return fail(std::string("close failed: ") + std::strerror(errno));
    }
    const bool renamed = Timed(tFolderEntryNs, [&] {
        return replace ? ::rename(tmp.c_str(), path.c_str()) == 0 : PlaceWithoutReplacing(tmp, path);
    });
    if (!renamed) {
        const int e = errno;
        KeptLockReplaced(path, lockFd, false);
        ::unlink(tmp.c_str());
        if (exists) *exists = e == EEXIST;
        // A file that is itself a mount point (a container's volume of one file) is never replaced.
        if (e == EBUSY)
            return fail(std::string("rename failed: ") + std::strerror(e) + ": " + path +
                        " is mounted over (a single file mounted as a volume) and cannot be replaced by "
                        "a new file; mount the folder that holds it instead");
        return fail(std::string("rename failed: ") + std::strerror(e));
    }
    KeptLockReplaced(path, lockFd, true);
    // Makes the rename itself durable: until the folder is synced, a power cut may bring back the
    // old file, or neither.
    if (sync == SaveSync::FileAndFolder && Syncs() && !SyncFolderNamed(FolderOf(path).string(), syncError))
        return fail(std::string(kWrittenBut) + syncError);
    return true;
}

}  // namespace

bool WrittenButNotSynced(std::string_view error) {
    return error.starts_with(kWrittenBut);
}

bool SaveFileAtomically(const std::string& path, std::string_view content, std::string* error, SaveSync sync,
                        StaleTemporaries stale) {
    return Save(path, content, error, sync, stale, true, nullptr);
}

bool SaveNewFile(const std::string& path, std::string_view content, std::string* error, bool* exists) {
    if (exists) *exists = false;
    return Save(path, content, error, SaveSync::FileAndFolder, StaleTemporaries::RemovedBySave, false,
                exists);
}

namespace {

// The saver of the queued saves: one thread of the process, which takes what was queued since its
// last batch, saves each file whole (its content synced before its rename) and then syncs each
// folder of the batch once. Nothing but it makes or renames names for the queued saves, so the
// ports that queue them never wait on a folder's lock.
struct QueuedSave {
    std::string path;
    std::string content;
    StaleTemporaries stale;
    std::function<void(bool saved, const std::string& error)> done;
};

struct Saver {
    std::mutex mutex;
    std::condition_variable queuedOne, doneSome;
    std::deque<QueuedSave> queue;
    unsigned long long queued = 0, done = 0;  // saves handed over and saves done, since the start
    bool started = false;
};

// Never destroyed: a save still queued at exit is done by the exit handler, and the saver's thread
// may still hold it. A child process (fork) starts with a saver of its own, without a thread.
Saver* gSaver = new Saver;
thread_local unsigned long long tLastQueued = 0;
thread_local int tQueueScopes = 0;

// A batch: every file written to its temporary, the content of them all synced at once (a sync of
// their file system, which takes one flush of the disk instead of one per file), then each renamed
// to its name, and each folder of the batch synced once. A failed sync fails every save it covers:
// before the renames, no file takes its name; after them, each is told its file is written, but not
// synced.
void SaveBatch(std::deque<QueuedSave>& batch) {
    struct Written {
        std::string path, tmp, folder;
        bool ok = false;
        std::string why;
    };
    std::vector<Written> w(batch.size());
    std::vector<std::string> folders;
    // The stopped saves' temporaries go before this batch writes any of its own: a later save of a
    // file in the batch would take an earlier one's temporary, still to be renamed, for a stale one.
    std::vector<std::string> cleared;
    for (const QueuedSave& q : batch)
        if (q.stale == StaleTemporaries::RemovedBySave &&
            std::find(cleared.begin(), cleared.end(), q.path) == cleared.end()) {
            RemoveStaleTemporaries(q.path);
            cleared.push_back(q.path);
        }
    for (size_t i = 0; i < batch.size(); ++i) {
        const QueuedSave& q = batch[i];
        w[i].path = q.path;
        w[i].folder = FolderOf(q.path).string();
        const int fd = WriteTemporary(q.path, q.path, q.content, w[i].tmp, w[i].why);
        if (fd < 0) continue;
        struct stat st;
        ::fchmod(fd, ::stat(q.path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
        if (::close(fd) != 0) {
            w[i].why = std::string("close failed: ") + std::strerror(errno);
            ::unlink(w[i].tmp.c_str());
            continue;
        }
        w[i].ok = true;
        if (std::find(folders.begin(), folders.end(), w[i].folder) == folders.end())
            folders.push_back(w[i].folder);
    }
    const auto failFolder = [&](const std::string& folder, const std::string& why, bool renamed) {
        for (Written& f : w)
            if (f.ok && f.folder == folder) {
                if (!renamed) ::unlink(f.tmp.c_str());
                f.ok = false;
                f.why = renamed ? std::string(kWrittenBut) + why : why;
            }
    };
    for (const std::string& folder : folders) {
        std::string why;
        if (!StepAllowed("sync file")) {
            failFolder(folder, "fsync failed: refused", false);
            continue;
        }
        if (!SyncFileSystemOf(folder, &why)) failFolder(folder, why, false);
    }
    for (Written& f : w) {
        if (!f.ok) continue;
        if (!Timed(tFolderEntryNs, [&] { return ::rename(f.tmp.c_str(), f.path.c_str()) == 0; })) {
            f.why = std::string("rename failed: ") + std::strerror(errno);
            ::unlink(f.tmp.c_str());
            f.ok = false;
        }
    }
    for (const std::string& folder : folders) {
        std::string why;
        if (!SyncFolder(folder, &why)) failFolder(folder, why, true);
    }
    for (size_t i = 0; i < batch.size(); ++i)
        if (batch[i].done) batch[i].done(w[i].ok, w[i].why);
}

void SaverLoop(Saver* saver) {
    for (;;) {
        std::deque<QueuedSave> batch;
        {
            std::unique_lock lock(saver->mutex);
            saver->queuedOne.wait(lock, [saver] { return !saver->queue.empty(); });
            batch.swap(saver->queue);
        }
        SaveBatch(batch);
        std::lock_guard lock(saver->mutex);
        saver->done += batch.size();
        saver->doneSome.notify_all();
    }
}

void WaitUntilDone(unsigned long long ticket) {
    Saver* saver = gSaver;
    const long long counted = tSyncWaitNs;
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock lock(saver->mutex);
        saver->doneSome.wait(lock, [&] { return saver->done >= ticket; });
    }
    tSyncWaitNs = counted + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
}

}  // namespace

void SaveFileQueued(std::string path, std::string content, StaleTemporaries stale,
                    std::function<void(bool saved, const std::string& error)> done) {
    static const bool registered = [] {
        // A child process's saver is its own: the parent's thread and lock are not there.
        ::pthread_atfork(nullptr, nullptr, [] {
            gSaver = new Saver;
            tLastQueued = 0;
        });
        std::atexit(WaitForQueuedSaves);
        return true;
    }();
    (void)registered;
    Saver* saver = gSaver;
    std::lock_guard lock(saver->mutex);
    if (!saver->started) {
        std::thread(SaverLoop, saver).detach();
        saver->started = true;
    }
    saver->queue.push_back({std::move(path), std::move(content), stale, std::move(done)});
    tLastQueued = ++saver->queued;
    saver->queuedOne.notify_one();
}

void WaitForThreadsQueuedSaves() {
    WaitUntilDone(tLastQueued);
}

void WaitForQueuedSaves() {
    unsigned long long all = 0;
    {
        std::lock_guard lock(gSaver->mutex);
        all = gSaver->queued;
    }
    WaitUntilDone(all);
}

QueuedSavesOfThisThread::QueuedSavesOfThisThread() {
    ++tQueueScopes;
}

QueuedSavesOfThisThread::~QueuedSavesOfThisThread() {
    WaitForThreadsQueuedSaves();
    --tQueueScopes;
}

bool ThreadQueuesSaves() {
    return tQueueScopes > 0;
}

}  // namespace platform
