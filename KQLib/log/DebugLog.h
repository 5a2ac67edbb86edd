// The log writers. Every line goes to the debugger output (platform log sink) and, while the DBG
// switch is on, is appended to "DebugViewLog.txt" in the station (program) folder. A line that nobody reads
// (no sink listens and DBG is off) is not even formatted.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "KQLib/records/KQTypes.h"
#include "platform/FileSave.h"

inline constexpr size_t kLogMessageMax = 1024;
inline constexpr const char* kDebugViewLogName = "DebugViewLog.txt";

// "\n[MPT][MMDD-hh:mm:ss] " followed by the message (at most 1,024 characters). No line end is
// added: formats carry their own.
void DebugLogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The message alone (table dumps).
void DebugLogPrintRaw(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The message alone, also written into file (a per-port log the caller holds open) while
// DumpPftFile is set.
void DebugLogPrintFile(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// True when a log line would reach a sink or the debug file; callers may skip building costly
// log text otherwise.
bool DebugLogWanted();
// The same for DebugLogPrintFile with that file.
bool DebugLogFileWanted(std::FILE* file);
// Appends bytes to "DebugViewLog.txt" when DBG is set. The file is opened at the first line (not
// through a symbolic link) and kept open; each call is one append, so lines stay whole.
void AppendDebugViewLog(const char* text, size_t length);
// Closes "DebugViewLog.txt"; the next line opens it again in the station folder of that time. Only
// while no port logs (the settings are read anew, or a test ends).
void CloseDebugViewLog();
// Saves a dump for the engineer (a parameter block, a status page, a list) at path, whole: a full
// or read-only disk leaves no empty or cut dump under that name, and one that cannot be saved is
// logged. What a dump holds went to or came from a drive, so nothing of a run is lost with it.
// A dump whose name carries the minute it was made, of a kind the run's start clears the stopped
// saves' temporaries of (RemoveStaleDumpTemporaries), says so with `stale`. On a port's worker
// during a run (platform::ThreadQueuesSaves) the dump is handed to the process's saver, and the
// port's end waits for it.
void SaveDumpFile(const std::string& path, std::string_view content,
                  platform::StaleTemporaries stale = platform::StaleTemporaries::RemovedBySave);
// A text dump written line by line through file() (fprintf, DebugLogPrintFile), gathered in memory
// and saved with SaveDumpFile when it goes.
class TextDump {
public:
    explicit TextDump(std::string path,
                      platform::StaleTemporaries stale = platform::StaleTemporaries::RemovedBySave);
    ~TextDump();
    TextDump(const TextDump&) = delete;
    TextDump& operator=(const TextDump&) = delete;
    // Null when no memory was left for the lines (the dump is then skipped).
    std::FILE* file() const { return file_; }

private:
    std::string path_;
    platform::StaleTemporaries stale_;
    char* text_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_ = nullptr;
};
// Writes a raw dump file (replacing one of that name, never through a symbolic link) when
// DumpDebugFile is set.
void DumpRawFile(const char* name, const void* buffer, size_t length);
// The same, appending to the file instead of replacing it.
void AppendRawFile(const char* name, const void* buffer, size_t length);
// The number of the next code-to-memory dump ("W_C2M_%2.2d.raw", "11_WCM_%2.2d.raw"): every port's
// loads count up the one station-wide counter, which wraps from 255 to 0. It is an atomic of its
// own, not a field of a settings record that other ports read or copy.
u8 NextCodeDumpIndex();
u8 CodeDumpIndex();
void SetCodeDumpIndex(u8 index);
