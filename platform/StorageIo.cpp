/*
 * Chooses who serves a device path and opens it there. Backends sit in a map keyed by path prefix,
 * guarded by a shared mutex: opens read it together, registration takes it alone. A path that
 * matches no prefix goes to the Linux backend.
 */
#include "platform/StorageIo.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace platform {

namespace {

// Every request looks up its backend; registrations are rare.
std::shared_mutex& RegistryMutex() {
    static std::shared_mutex m;
    return m;
}

std::map<std::string, std::shared_ptr<StorageBackend>>& Registry() {
    static std::map<std::string, std::shared_ptr<StorageBackend>> r;
    return r;
}

}  // namespace

uint32_t TimeoutMs(uint64_t seconds) {
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    // The limit is 4294967 seconds; 4294968 would overflow once multiplied, so it yields the
    // largest 32-bit value.
    if (seconds > kMax / 1000) return static_cast<uint32_t>(kMax);
    return static_cast<uint32_t>(seconds * 1000);
}

void RegisterStorageBackend(const std::string& prefix, std::shared_ptr<StorageBackend> backend) {
    std::lock_guard g(RegistryMutex());
    if (backend)
        Registry()[prefix] = std::move(backend);
    else
        Registry().erase(prefix);
}

std::unique_ptr<StorageDevice> OpenStorage(const std::string& path, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    *error = 0;
    std::shared_ptr<StorageBackend> backend;
    {
        std::shared_lock g(RegistryMutex());
        // Longest matching prefix wins, so a station may register finer paths.
        size_t best = 0;
        for (auto& [prefix, b] : Registry()) {
            // With "sim:" and "sim:a" registered, "sim:a1" goes to the second whatever the map
            // order. The >= lets an empty prefix match while best is still 0.
            if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
                best = prefix.size();
                backend = b;
            }
        }
    }
    // Open runs after the lock is released, so a slow device does not hold up registration; the
    // shared_ptr copy keeps the backend alive if it is removed meanwhile.
    if (backend) return backend->Open(path, error);
    static LinuxStorageBackend linuxBackend;
    return linuxBackend.Open(path, error);
}

}  // namespace platform
