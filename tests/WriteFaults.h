// Failing the n-th write of a command, as a full or read-only disk fails it: every save, folder
// made, rename and removal of the platform's file layer is one write (platform::SetFileWriteHook).
// The tests of every command that writes files sweep n over all of that command's writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "TestSupport.h"
#include "platform/FileSave.h"

namespace testsupport {

// While it lives, the n-th write (counting from 1) fails; 0 fails none and only counts.
class FailNthWrite {
public:
    explicit FailNthWrite(int n) : n_(n) {
        platform::SetFileWriteHook([this](std::string_view path) {
            std::lock_guard lock(mutex_);
            if (++writes_ != n_) return true;
            failed_ = path;
            return false;
        });
    }
    ~FailNthWrite() { platform::SetFileWriteHook(nullptr); }
    FailNthWrite(const FailNthWrite&) = delete;
    FailNthWrite& operator=(const FailNthWrite&) = delete;

    int Writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    // The path of the write that failed; empty while none has.
    std::string Failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    const int n_;
    mutable std::mutex mutex_;
    int writes_ = 0;
    std::string failed_;
};

// How many writes command makes when none fails.
inline int WritesOf(const std::function<void()>& command) {
    const FailNthWrite count(0);
    command();
    return count.Writes();
}

// Every plain file under folder (relative, with '/') and its content.
inline std::map<std::string, std::string> FilesUnder(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (!e.is_regular_file()) continue;
        out[std::filesystem::relative(e.path(), folder).generic_string()] = ReadFile(e.path());
    }
    return out;
}

}  // namespace testsupport
