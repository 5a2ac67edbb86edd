#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Clock.h"

namespace platform {

namespace {

std::mutex gFolderMutex;
std::filesystem::path gFolderOverride;

// A folder we own and nobody else may write: a lock file there cannot be replaced by another
// user's link.
bool IsPrivateFolder(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0022) == 0;
}

// Slices of a bounded wait: short enough that a lock freed by another copy is taken soon.
constexpr uint32_t kPollMs = 20;

}  // namespace

std::filesystem::path RuntimeFolder() {
    {
        std::lock_guard g(gFolderMutex);
        if (!gFolderOverride.empty()) return gFolderOverride;
    }
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && IsPrivateFolder(xdg)) return xdg;
    std::filesystem::path own =
        std::filesystem::temp_directory_path() / ("fenmora-" + std::to_string(::geteuid()));
    ::mkdir(own.c_str(), 0700);
    return own;
}

void SetRuntimeFolder(const std::filesystem::path& folder) {
    std::lock_guard g(gFolderMutex);
    gFolderOverride = folder;
}

NamedLock::NamedLock(std::string name) : name_(std::move(name)) {}

NamedLock::~NamedLock() {
    Release();
    if (fd_ >= 0) ::close(fd_);
}

namespace {
// Threads of one process share the lock's file, and flock does not tell them apart: this mutex
// does. It is per name, so two objects of one name exclude each other as two processes would.
std::timed_mutex& InProcessMutex(const std::string& name) {
    static std::mutex tableMutex;
    static std::vector<std::pair<std::string, std::unique_ptr<std::timed_mutex>>> table;
    std::lock_guard g(tableMutex);
    for (auto& [n, m] : table)
        if (n == name) return *m;
    table.emplace_back(name, std::make_unique<std::timed_mutex>());
    return *table.back().second;
}
}  // namespace

bool NamedLock::Acquire(uint32_t timeoutMs) {
    if (held_) return true;
    // The file stays open between waits, but follows the runtime folder if that was changed.
    const std::filesystem::path folder = RuntimeFolder();
    const std::filesystem::path file = folder / name_;
    if (fd_ >= 0 && file != path_) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        if (!IsPrivateFolder(folder)) return false;
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return false;
        path_ = file;
    }
    std::timed_mutex& local = InProcessMutex(name_);
    const uint64_t start = clock().NowMs();
    for (;;) {
        if (local.try_lock()) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return true;
            }
            local.unlock();
        }
        if (clock().NowMs() - start >= timeoutMs) return false;
        if (!clock().SleepMs(kPollMs)) return false;
    }
}

void NamedLock::Release() {
    if (!held_) return;
    ::flock(fd_, LOCK_UN);
    held_ = false;
    InProcessMutex(name_).unlock();
}

}  // namespace platform
