// Named locks shared by every copy of the tool on the machine: a lock file of that name in the
// user's runtime folder, held with flock. Waits are bounded, so a copy that hangs, or any other
// process holding the file, can delay a device scan but never freeze it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// The folder for lock files and sockets: $XDG_RUNTIME_DIR when it is set and ours, else a
// private folder under the temporary folder (created with mode 0700).
std::filesystem::path RuntimeFolder();
// Tests: use another folder; an empty path goes back to the default.
void SetRuntimeFolder(const std::filesystem::path& folder);

class NamedLock {
public:
    explicit NamedLock(std::string name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Waits up to timeoutMs (platform clock) for the lock; false when it stayed taken, when the
    // lock file cannot be opened, or when the calling worker was asked to stop.
    bool Acquire(uint32_t timeoutMs);
    void Release();
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool held_ = false;
};

// Holds a lock for a scope.
class NamedLockGuard {
public:
    NamedLockGuard(NamedLock& lock, uint32_t timeoutMs) : lock_(lock), owned_(lock.Acquire(timeoutMs)) {}
    ~NamedLockGuard() {
        if (owned_) lock_.Release();
    }
    NamedLockGuard(const NamedLockGuard&) = delete;
    NamedLockGuard& operator=(const NamedLockGuard&) = delete;
    bool owned() const { return owned_; }

private:
    NamedLock& lock_;
    bool owned_;
};

}  // namespace platform
