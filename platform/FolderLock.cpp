#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/LogSink.h"

namespace platform {

namespace {

std::string Said(const char* format, const std::string& path, const char* what) {
    char text[1024];
    std::snprintf(text, sizeof text, format, path.c_str(), what);
    return text;
}

}  // namespace

FolderLock::~FolderLock() {
    Release();
}

void FolderLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor lets the lock go
    fd_ = -1;
    folder_.clear();
}

FolderLockResult FolderLock::Take(const std::string& folder, const char* lockName, std::string* holder,
                                  std::string* error) {
    const std::string path = (std::filesystem::path(folder) / lockName).string();
    // The same folder again is kept while its lock file is still the one held (or it took none): one
    // removed since is taken afresh, or another copy that made a new one first refuses this one.
    if (!folder_.empty() && std::filesystem::path(folder).lexically_normal() ==
                                std::filesystem::path(folder_).lexically_normal()) {
        struct stat heldSt = {}, nowSt = {};
        if (fd_ < 0 || (::fstat(fd_, &heldSt) == 0 && ::lstat(path.c_str(), &nowSt) == 0 &&
                        heldSt.st_dev == nowSt.st_dev && heldSt.st_ino == nowSt.st_ino))
            return FolderLockResult::Taken;
    }
    // Another user's copy may have made the file: a read-only descriptor locks it as well. Never
    // opened in a way that could block (a FIFO of that name), never through a link.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
    const int createError = fd < 0 ? errno : 0;
    if (fd < 0) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | flags);
    }
    // A lock file that is there and cannot be opened, or is no plain file, could be another
    // copy's: nobody can tell, so this copy does not take the folder.
    const auto unknown = [&](const char* why) {
        if (holder) *holder = Said("unknown: the lock file %s %s", path, why);
        return FolderLockResult::HeldByOther;
    };
    struct stat st {};
    if (fd < 0) {
        if (::lstat(path.c_str(), &st) != 0) {
            // Only a folder that refuses the file (read-only, no access) goes on without it; any
            // other failure (a full or failing disk) may pass over a lock that is there.
            if (createError == EROFS || createError == EACCES || createError == EPERM) {
                Release();
                folder_ = folder;
                return FolderLockResult::Taken;
            }
            if (error) *error = Said("the lock file %s cannot be made: %s", path, std::strerror(createError));
            return FolderLockResult::Failed;
        }
        return unknown(S_ISREG(st.st_mode) ? "cannot be opened" : "is not a plain file");
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unknown("is not a plain file");
    }
    // The folder held, named another way (a trailing slash, a link to it): a second lock on it
    // would be refused by this copy's own.
    if (struct stat heldSt{};
        fd_ >= 0 && ::fstat(fd_, &heldSt) == 0 && heldSt.st_dev == st.st_dev && heldSt.st_ino == st.st_ino) {
        ::close(fd);
        folder_ = folder;
        return FolderLockResult::Taken;
    }
    // Whatever the umask, every user's copy can open the lock and so see it held.
    if (writable && st.st_uid == ::geteuid() && (st.st_mode & 0644) != 0644 && ::fchmod(fd, 0644) != 0)
        DebugOutput("The lock " + path + " cannot be opened by other users\n");
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (writable) {
            const char* user = std::getenv("USER");
            char text[160];
            const int n =
                std::snprintf(text, sizeof text, "pid %ld, user %s\n", static_cast<long>(::getpid()),
                              user && *user ? user : std::to_string(::getuid()).c_str());
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, static_cast<size_t>(std::max(n, 0)), 0) < 0)
                DebugOutput("The lock " + path + " does not say which copy holds it\n");
        }
        Release();
        fd_ = fd;
        folder_ = folder;
        return FolderLockResult::Taken;
    }
    const bool taken = errno == EWOULDBLOCK;
    if (taken && holder) {
        char text[160] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        std::string said(text, n > 0 ? static_cast<size_t>(n) : 0);
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        for (char& c : said)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
        *holder = said;
    }
    ::close(fd);
    if (taken) return FolderLockResult::HeldByOther;
    // A file system that cannot lock at all: as a folder that refuses the file.
    Release();
    folder_ = folder;
    return FolderLockResult::Taken;
}

}  // namespace platform
