/*
 * Finds the program's folder and turns stored relative names into real paths below a base folder.
 * The folder is a cached value shared by all threads under one mutex, worked out at first use
 * unless it was set before. JoinUnder does the main work: it normalises separators, then walks the
 * name part by part, consulting the disk for each. The other helpers work on text and touch no
 * files.
 */
#include "platform/Paths.h"

#include <unistd.h>

#include <cctype>
#include <mutex>
#include <system_error>

namespace platform {

namespace {

std::mutex gMutex;
std::filesystem::path gFolder;

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    // The link names the running binary wherever it was started from; if it cannot be read, the
    // current directory stands in.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::filesystem::path ProgramFolder() {
    std::lock_guard g(gMutex);
    // Empty means not yet known, so setting an empty folder brings the executable's folder back on
    // the next call.
    if (gFolder.empty()) gFolder = ExecutableFolder();
    return gFolder;
}

void SetProgramFolder(const std::filesystem::path& folder) {
    std::lock_guard g(gMutex);
    gFolder = folder;
}

std::string ToSlashes(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string SafeFileNamePart(std::string_view text) {
    std::string s;
    for (char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-';
        // Other characters are dropped, not replaced, so "A/1" and "A1" give the same part.
        if (keep) s += c;
    }
    // This runs after the filter, so "/.." has become ".." by now and ends as "__". An empty part
    // stays empty.
    if (s.find_first_not_of('.') == std::string::npos) s.assign(s.size(), '_');
    return s;
}

bool IsAbsolutePath(std::string_view name) {
    return !name.empty() && (name[0] == '/');
}

std::filesystem::path JoinUnder(const std::filesystem::path& base, std::string_view relative) {
    const std::string rel = ToSlashes(relative);
    std::filesystem::path out = base;
    size_t pos = 0;
    while (pos <= rel.size()) {
        size_t next = rel.find('/', pos);
        if (next == std::string::npos) next = rel.size();
        const std::string part = rel.substr(pos, next - pos);
        pos = next + 1;
        // Skipping empty parts also drops a leading slash, which would otherwise make operator/
        // discard base: "/a//b" gives base/a/b.
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        std::error_code ec;
        std::filesystem::path candidate = out / part;
        // An exact match wins without a scan. Otherwise the first entry listed that differs in
        // case only is taken, and with none the written name stays, so paths of files yet to be
        // created work too.
        if (!std::filesystem::exists(candidate, ec) && std::filesystem::is_directory(out, ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(out, ec)) {
                if (EqualNoCase(entry.path().filename().string(), part)) {
                    candidate = entry.path();
                    break;
                }
            }
        }
        out = candidate;
    }
    return out;
}

}  // namespace platform
