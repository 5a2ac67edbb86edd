#include "platform/FileSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::mutex gHookMutex;
std::function<bool(size_t)> gHook;

bool HookAllows(size_t written) {
    std::lock_guard g(gHookMutex);
    return !gHook || gHook(written);
}

}  // namespace

void SetSaveFaultHook(std::function<bool(size_t written)> hook) {
    std::lock_guard g(gHookMutex);
    gHook = std::move(hook);
}

bool SaveFileAtomically(const std::string& path, std::string_view content, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::string tmpl = path + ".tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return fail(std::string("cannot create a temporary file: ") + std::strerror(errno));
    const std::string tmp(name.data());
    auto abandon = [&](const std::string& why) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(why);
    };
    constexpr size_t kChunk = 4096;
    size_t written = 0;
    while (written < content.size()) {
        if (!HookAllows(written)) return abandon("write failed: no space left on device");
        const size_t n = std::min(kChunk, content.size() - written);
        const ssize_t r = ::write(fd, content.data() + written, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return abandon(std::string("write failed: ") + std::strerror(errno));
        }
        written += static_cast<size_t>(r);
    }
    if (::fsync(fd) != 0) return abandon(std::string("fsync failed: ") + std::strerror(errno));
    // Keep the old file's permissions when there is one; a new file gets the usual 0644.
    struct stat st;
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return fail(std::string("close failed: ") + std::strerror(errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(std::string("rename failed: ") + std::strerror(e));
    }
    return true;
}

}  // namespace platform
