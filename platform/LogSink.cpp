#include "platform/LogSink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

std::mutex& Mutex() {
    static std::mutex m;
    return m;
}

std::map<int, std::function<void(std::string_view)>>& Listeners() {
    static std::map<int, std::function<void(std::string_view)>> l;
    return l;
}

int gNextId = 1;

bool StderrFromEnvironment() {
    const char* v = std::getenv("FENMORA_LOG_STDERR");
    return v && std::strcmp(v, "0") != 0 && *v;
}

bool gToStderr = StderrFromEnvironment();

}  // namespace

void DebugOutput(std::string_view text) {
    std::lock_guard g(Mutex());
    if (gToStderr) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
    for (auto& [id, fn] : Listeners()) fn(text);
}

void SetLogToStderr(bool on) {
    std::lock_guard g(Mutex());
    gToStderr = on;
}

int AddLogListener(std::function<void(std::string_view)> listener) {
    std::lock_guard g(Mutex());
    int id = gNextId++;
    Listeners()[id] = std::move(listener);
    return id;
}

void RemoveLogListener(int id) {
    std::lock_guard g(Mutex());
    Listeners().erase(id);
}

}  // namespace platform
