/*
 * Keeps an flock on a file while saves replace that file by renaming a new one over it. Take
 * resolves the name, locks the file it leads to and records the holder in gKept. A save asks
 * KeptLockSaveTarget where to write, calls KeptLockForSave before its rename and KeptLockReplaced
 * after it, which passes the new descriptor to the holder through Adopt. Renew catches up when
 * another writer has replaced the file. The list gKept, guarded by gKeptMutex, is how the save
 * functions find a holder.
 */
#include "platform/KeptFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// owner is a plain pointer: Release, which the destructor also runs, removes the entry before the
// object goes.
struct KeptEntry {
    KeptFileLock* owner;
    std::string name, target;
};

std::mutex gKeptMutex;
std::vector<KeptEntry> gKept;

std::string Normal(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    return p.lexically_normal().string();
}

KeptLockResult Refuse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return KeptLockResult::Refused;
}

// Opens and locks target; -1 with the result in *result when it cannot.
int OpenLocked(const std::string& target, KeptLockResult* result, std::string* why) {
    // The path is already resolved, so O_NOFOLLOW rejects a link put there since. O_NONBLOCK keeps
    // the open of a FIFO from waiting for a writer, and O_CLOEXEC keeps a started program from
    // inheriting the lock.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *result = Refuse(why, target + " cannot be opened: " + std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *result = Refuse(why, target + " is not a plain file");
        return -1;
    }
    if (st.st_nlink > 1) {
        ::close(fd);
        *result = Refuse(why, target +
                                  " has another name as well (a hard link): a save would leave that name "
                                  "with the old counters");
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may change errno.
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            *result = KeptLockResult::Held;
            if (why) *why = target + " is held by another copy of the program";
        } else {
            *result = Refuse(why, target + " cannot be locked: " + std::strerror(e));
        }
        return -1;
    }
    *result = KeptLockResult::Taken;
    return fd;
}

bool SameFile(int fd, const std::string& path) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

std::string FollowLinks(const std::string& name, std::string* why) {
    namespace fs = std::filesystem;
    // As the kernel follows them: a relative target from the folder the link really is in (its
    // folder may itself be reached through links), every link of the way resolved.
    std::error_code ec;
    const fs::path real = fs::canonical(name, ec);
    if (!ec) return real.string();
    if (ec == std::errc::too_many_symbolic_link_levels) {
        if (why) *why = name + " is a loop of links";
        return {};
    }
    std::error_code linkEc;
    // A name that is no link and cannot be resolved counts as a file still to be made; a link that
    // gets here dangles.
    if (!fs::is_symlink(fs::symlink_status(name, linkEc))) return Normal(name);  // not there yet
    const fs::path next = fs::read_symlink(name, linkEc);
    if (why) *why = name + " is a link to " + next.string() + ", which does not exist";
    return {};
}

KeptFileLock::~KeptFileLock() {
    Release();
}

void KeptFileLock::Release() {
    std::lock_guard g(gKeptMutex);
    gKept.erase(
        std::remove_if(gKept.begin(), gKept.end(), [this](const KeptEntry& e) { return e.owner == this; }),
        gKept.end());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Runs with gKeptMutex already held by KeptLockReplaced, so it must not lock that mutex again.
void KeptFileLock::Adopt(int lockFd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = lockFd;
}

KeptLockResult KeptFileLock::Take(const std::string& name, std::string* why) {
    // The old lock goes first, so a Take that fails leaves this object holding nothing.
    Release();
    const std::string target = FollowLinks(name, why);
    if (target.empty()) return KeptLockResult::Refused;
    KeptLockResult result;
    const int fd = OpenLocked(target, &result, why);
    if (fd < 0) return result;
    std::lock_guard g(gKeptMutex);
    name_ = Normal(name);
    target_ = target;
    fd_ = fd;
    gKept.push_back({this, name_, target_});
    return KeptLockResult::Taken;
}

KeptLockResult KeptFileLock::Renew(std::string* why) {
    if (fd_ < 0) return Refuse(why, "the file is not locked");
    const std::string target = FollowLinks(name_, why);
    if (target.empty()) return KeptLockResult::Refused;
    // The same path is not enough: a rename puts a new inode under it, so device and inode are
    // compared too.
    if (target == target_ && SameFile(fd_, target)) return KeptLockResult::Taken;
    KeptLockResult result;
    const int fd = OpenLocked(target, &result, why);
    if (fd < 0) return result;
    // The new file is locked before the old descriptor is closed; a failed OpenLocked above leaves
    // the old lock in place.
    std::lock_guard g(gKeptMutex);
    ::close(fd_);
    fd_ = fd;
    target_ = target;
    for (KeptEntry& e : gKept)
        if (e.owner == this) e.target = target;
    return KeptLockResult::Taken;
}

std::string KeptLockSaveTarget(const std::string& path) {
    std::lock_guard g(gKeptMutex);
    if (gKept.empty()) return path;
    const std::string p = Normal(path);
    for (const KeptEntry& e : gKept)
        if (e.name == p || e.target == p) return e.target;
    // Another link that leads to the locked file (a link of a chain): saved there too, never
    // replaced by a plain file that would leave the locked file behind.
    const std::string led = FollowLinks(p, nullptr);
    for (const KeptEntry& e : gKept)
        if (!led.empty() && e.target == led) return e.target;
    return path;
}

int KeptLockForSave(const std::string& target, int fd) {
    std::lock_guard g(gKeptMutex);
    const std::string p = Normal(target);
    if (std::none_of(gKept.begin(), gKept.end(), [&](const KeptEntry& e) { return e.target == p; }))
        return -1;
    // The duplicate shares its open file description with fd, and flock belongs to that
    // description, so the lock outlives the save's own close of fd.
    const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lockFd < 0) return -1;
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        return -1;
    }
    return lockFd;
}

void KeptLockReplaced(const std::string& target, int lockFd, bool renamed) {
    if (lockFd < 0) return;
    std::lock_guard g(gKeptMutex);
    const std::string p = Normal(target);
    const auto it =
        std::find_if(gKept.begin(), gKept.end(), [&](const KeptEntry& e) { return e.target == p; });
    // After a failed rename, or when the holder has released meanwhile, nobody takes the
    // descriptor over, so it is closed here.
    if (!renamed || it == gKept.end()) {
        ::close(lockFd);
        return;
    }
    it->owner->Adopt(lockFd);
}

}  // namespace platform
