#include "platform/LogSink.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace platform {

namespace {

// Listeners change rarely (a capture comes and goes); lines come from every port at once, and
// take the lock shared, so that no port waits for another on its way to a listener.
std::shared_mutex& Mutex() {
    static std::shared_mutex m;
    return m;
}

std::map<int, std::function<void(std::string_view)>>& Listeners() {
    static std::map<int, std::function<void(std::string_view)>> l;
    return l;
}

int gNextId = 1;
std::atomic<int> gListenerCount{0};

bool StderrFromEnvironment() {
    const char* v = std::getenv("FENMORA_LOG_STDERR");
    return v && std::strcmp(v, "0") != 0 && *v;
}

std::atomic<bool> gToStderr{StderrFromEnvironment()};

// One write per line: the kernel keeps the line whole, so no lock is needed here.
void WriteStderr(std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

bool LogWanted() {
    return gToStderr.load(std::memory_order_relaxed) || gListenerCount.load(std::memory_order_relaxed) > 0;
}

void DebugOutput(std::string_view text) {
    if (gToStderr.load(std::memory_order_relaxed)) WriteStderr(text);
    if (gListenerCount.load(std::memory_order_acquire) == 0) return;
    std::shared_lock g(Mutex());
    for (auto& [id, fn] : Listeners()) fn(text);
}

void SetLogToStderr(bool on) {
    gToStderr.store(on);
}

int AddLogListener(std::function<void(std::string_view)> listener) {
    std::lock_guard g(Mutex());
    int id = gNextId++;
    Listeners()[id] = std::move(listener);
    gListenerCount.store(static_cast<int>(Listeners().size()), std::memory_order_release);
    return id;
}

void RemoveLogListener(int id) {
    std::lock_guard g(Mutex());
    Listeners().erase(id);
    gListenerCount.store(static_cast<int>(Listeners().size()), std::memory_order_release);
}

}  // namespace platform
