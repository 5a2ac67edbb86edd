#include "KQLib/log/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_OtSet.h"
#include "platform/Clock.h"
#include "platform/FileSave.h"
#include "platform/LogSink.h"
#include "platform/Paths.h"

namespace {

// "DebugViewLog.txt", opened once and appended to by every port through the one descriptor.
std::atomic<int> gViewLogFd{-1};
std::mutex gViewLogOpenMutex;  // taken only while the file is not open

// Files the log writes are never reached through a symbolic link: a link planted there
// would have the tool write wherever it points.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;

int ViewLogFd() {
    int fd = gViewLogFd.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    std::lock_guard g(gViewLogOpenMutex);
    fd = gViewLogFd.load(std::memory_order_acquire);
    if (fd < 0) {
        // Beside the station's settings, wherever the program was started from.
        const std::string path = (platform::ProgramFolder() / kDebugViewLogName).string();
        fd = ::open(path.c_str(), kCreateFlags | O_APPEND, 0644);
        if (fd >= 0) gViewLogFd.store(fd, std::memory_order_release);
    }
    return fd;
}

[[nodiscard]] bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool ViewLogWanted() {
    return AP_OtSet.DBG != 0;
}

// One line, built on the stack: "\n[MPT][MMDD-hh:mm:ss] " at most, then the message.
struct Line {
    static constexpr size_t kPrefixMax = 64;
    char text[kPrefixMax + kLogMessageMax + 1];
    size_t size = 0;

    void Stamp() {
        const std::tm t = platform::clock().LocalTime();
        const int n = std::snprintf(text, kPrefixMax, "\n[MPT][%02d%02d-%02d:%02d:%02d] ", t.tm_mon + 1,
                                    t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        size = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), kPrefixMax - 1);
    }
    void Format(const char* format, va_list ap) {
        const int n = std::vsnprintf(text + size, kLogMessageMax + 1, format, ap);
        if (n > 0) size += std::min(static_cast<size_t>(n), kLogMessageMax);
    }
    void Emit() const {
        if (platform::LogWanted()) platform::DebugOutput(std::string_view(text, size));
        AppendDebugViewLog(text, size);
    }
};

}  // namespace

bool DebugLogWanted() {
    return ViewLogWanted() || platform::LogWanted();
}

void DebugLogPrint(const char* format, ...) {
    if (!DebugLogWanted()) return;
    Line line;
    line.Stamp();
    va_list ap;
    va_start(ap, format);
    line.Format(format, ap);
    va_end(ap);
    line.Emit();
}

void DebugLogPrintRaw(const char* format, ...) {
    if (!DebugLogWanted()) return;
    Line line;
    va_list ap;
    va_start(ap, format);
    line.Format(format, ap);
    va_end(ap);
    line.Emit();
}

bool DebugLogFileWanted(std::FILE* file) {
    return (file && AP_DevSet.DumpPftFile) || DebugLogWanted();
}

void DebugLogPrintFile(std::FILE* file, const char* format, ...) {
    const bool toFile = file && AP_DevSet.DumpPftFile;
    if (!toFile && !DebugLogWanted()) return;
    Line line;
    va_list ap;
    va_start(ap, format);
    line.Format(format, ap);
    va_end(ap);
    line.Emit();
    if (toFile) {
        std::fwrite(line.text, 1, line.size, file);
        std::fflush(file);
    }
}

void AppendDebugViewLog(const char* text, size_t length) {
    if (!ViewLogWanted() || length == 0) return;
    const int fd = ViewLogFd();
    // One write per line with O_APPEND: lines of several ports never mix. A line the file cannot
    // take has reached the debugger output already; saying so here would be one more line for
    // the same full file.
    if (fd >= 0) (void)WriteAll(fd, text, length);
}

void CloseDebugViewLog() {
    std::lock_guard g(gViewLogOpenMutex);
    const int fd = gViewLogFd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void SaveDumpFile(const std::string& path, std::string_view content, platform::StaleTemporaries stale) {
    // A port's dump goes to the saver, which batches the folder's syncs: the ports never queue on
    // the log folder that they all save into. The port's end waits for it.
    if (platform::ThreadQueuesSaves()) {
        platform::SaveFileQueued(
            path, std::string(content), stale, [path](bool saved, const std::string& why) {
                if (!saved) DebugLogPrint("%s cannot be written: %s\n", path.c_str(), why.c_str());
            });
        return;
    }
    std::string why;
    if (!platform::SaveFileAtomically(path, content, &why, platform::SaveSync::FileAndFolder, stale))
        DebugLogPrint("%s cannot be written: %s\n", path.c_str(), why.c_str());
}

TextDump::TextDump(std::string path, platform::StaleTemporaries stale)
    : path_(std::move(path)), stale_(stale), file_(::open_memstream(&text_, &size_)) {}

TextDump::~TextDump() {
    if (file_ && std::fclose(file_) == 0) SaveDumpFile(path_, std::string_view(text_, size_), stale_);
    std::free(text_);
}

// The raw dumps are the engineer's, as SaveDumpFile says; an append that fails is cut back to
// where the file ended, so that it never ends in a cut block.
void DumpRawFile(const char* name, const void* buffer, size_t length) {
    if (!AP_DevSet.DumpDebugFile || !name) return;
    // Never through a symbolic link: the save would replace a link planted there, and the file it
    // points at stays as it was, but a dump is not worth even that.
    struct stat st {};
    if (::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        DebugLogPrint("%s cannot be written: it is a symbolic link\n", name);
        return;
    }
    SaveDumpFile(name, std::string_view(static_cast<const char*>(buffer), buffer ? length : 0));
}

void AppendRawFile(const char* name, const void* buffer, size_t length) {
    if (!AP_DevSet.DumpDebugFile || !name) return;
    const int fd = ::open(name, kCreateFlags | O_APPEND, 0644);
    if (fd < 0) {
        DebugLogPrint("%s cannot be written: %s\n", name, std::strerror(errno));
        return;
    }
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    if (length && buffer && !WriteAll(fd, static_cast<const char*>(buffer), length)) {
        const int e = errno;
        // What part of this block reached the file goes again, so the file ends at a whole block.
        if (sized && ::ftruncate(fd, before.st_size) != 0)
            DebugLogPrint("%s ends in a cut block: %s\n", name, std::strerror(errno));
        DebugLogPrint("%s cannot be written: %s\n", name, std::strerror(e));
    }
    ::close(fd);
}

namespace {
std::atomic<u8> gCodeDumpIndex{0};
}  // namespace

u8 NextCodeDumpIndex() {
    return gCodeDumpIndex.fetch_add(1, std::memory_order_relaxed);
}
u8 CodeDumpIndex() {
    return gCodeDumpIndex.load(std::memory_order_relaxed);
}
void SetCodeDumpIndex(u8 index) {
    gCodeDumpIndex.store(index, std::memory_order_relaxed);
}
