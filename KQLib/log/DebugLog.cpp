#include "KQLib/log/DebugLog.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_OtSet.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"

namespace {

std::mutex gAppendMutex;

std::string FormatMessage(const char* format, va_list ap) {
    char buf[kLogMessageMax + 1];
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    if (n < 0) return {};
    return std::string(buf, std::min(static_cast<size_t>(n), kLogMessageMax));
}

void Emit(const std::string& text) {
    platform::DebugOutput(text);
    AppendDebugViewLog(text.data(), text.size());
}

}  // namespace

void DebugLogPrint(const char* format, ...) {
    const std::tm t = platform::clock().LocalTime();
    char stamp[150] = {};
    std::snprintf(stamp, sizeof stamp, "[%02d%02d-%02d:%02d:%02d] ", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    va_list ap;
    va_start(ap, format);
    const std::string message = FormatMessage(format, ap);
    va_end(ap);
    Emit(std::string("\n[MPT]") + stamp + message);
}

void DebugLogPrintRaw(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string message = FormatMessage(format, ap);
    va_end(ap);
    Emit(message);
}

void DebugLogPrintFile(std::FILE* file, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string message = FormatMessage(format, ap);
    va_end(ap);
    Emit(message);
    if (file && AP_DevSet.DumpPftFile) {
        std::fwrite(message.data(), 1, message.size(), file);
        std::fflush(file);
    }
}

void AppendDebugViewLog(const char* text, size_t length) {
    if (!AP_OtSet.DBG) return;
    // One lock keeps each line whole when several ports log at once.
    std::lock_guard g(gAppendMutex);
    std::FILE* f = std::fopen(kDebugViewLogName, "a");
    if (!f) return;
    std::fwrite(text, 1, length, f);
    std::fclose(f);
}

void DumpRawFile(const char* name, const void* buffer, size_t length) {
    if (!AP_DevSet.DumpDebugFile || !name) return;
    std::FILE* f = std::fopen(name, "wb");
    if (!f) return;
    if (length && buffer) std::fwrite(buffer, 1, length, f);
    std::fclose(f);
}
