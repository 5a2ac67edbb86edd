// Killing a save half-way, as an operator's kill or a power cut would stop it, and looking at what
// it left: the tests of every command that writes result files use these.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileSave.h"

namespace testsupport {

// Runs save() in a child process that is killed (SIGKILL) before the n-th chunk that a file save
// writes. True when the child died so.
inline bool KilledDuring(int n, const std::function<void()>& save) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int chunks = 0;
        platform::SetSaveFaultHook([&chunks, n](size_t) {
            if (++chunks == n) ::raise(SIGKILL);
            return true;
        });
        save();
        ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Every name under folder that a save left unfinished: temporaries and unfinished folders.
inline std::vector<std::string> Leftovers(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.starts_with(".unfinished-"))
            out.push_back(std::filesystem::relative(e.path(), folder).string());
    }
    return out;
}

}  // namespace testsupport
