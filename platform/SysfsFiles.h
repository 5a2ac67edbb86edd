// The file access under the device tree: the few questions it asks of sysfs. The disk answers
// them for real use; a tree held in memory answers them where a tree is built many times a
// second (the fuzzers), with the same results for the same files and links.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

class SysfsFiles {
public:
    virtual ~SysfsFiles() = default;
    // The file's text up to its first line end; false when it cannot be read.
    // Paths are plain strings (a std::filesystem::path converts): a scan asks about thousands of
    // paths, and a path object splits its text into parts each time it is made.
    virtual bool ReadFirstLine(const std::string& p, std::string* line) const = 0;
    virtual bool Exists(const std::string& p) const = 0;
    // The path with every link followed and "." and ".." gone; empty when it does not exist.
    virtual std::string Canonical(const std::string& p) const = 0;
    // The names in a folder, in no set order; none when it is not a folder.
    virtual std::vector<std::string> List(const std::string& dir) const = 0;
    // The same into names, whose strings are reused: a scan lists every folder it walks.
    virtual void ListInto(const std::string& dir, std::vector<std::string>* names) const {
        *names = List(dir);
    }
    virtual bool IsSymlink(const std::string& p) const = 0;
    // Following links.
    virtual bool IsDirectory(const std::string& p) const = 0;
};

// The files on disk.
const SysfsFiles& DiskSysfsFiles();

// Files, folders and links held in memory under absolute paths.
class MemorySysfsFiles : public SysfsFiles {
public:
    // Copies the tree at from (files, folders and links as they stand) to the path as.
    bool CopyFromDisk(const std::filesystem::path& from, const std::filesystem::path& as);
    void AddFolder(const std::filesystem::path& p);
    void AddFile(const std::filesystem::path& p, std::string text);
    void AddLink(const std::filesystem::path& p, std::filesystem::path target);

    // Changes the text of a file already there (not through links); false when there is none.
    bool SetFile(const std::string& p, std::string_view text);

    bool ReadFirstLine(const std::string& p, std::string* line) const override;
    bool Exists(const std::string& p) const override;
    std::string Canonical(const std::string& p) const override;
    std::vector<std::string> List(const std::string& dir) const override;
    void ListInto(const std::string& dir, std::vector<std::string>* names) const override;
    bool IsSymlink(const std::string& p) const override;
    bool IsDirectory(const std::string& p) const override;

private:
    enum class Kind { Folder, File, Link };
    struct Entry {
        Kind kind = Kind::Folder;
        std::string text;                // a file's text
        std::filesystem::path target;    // a link's target, as written
        std::vector<std::string> names;  // a folder's entries
    };
    Entry* Add(const std::filesystem::path& p, Kind kind);
    const Entry* Find(std::string_view canonical) const;
    // A path as asked, resolved: its canonical form ("" when it does not exist) and its entry.
    struct Resolved {
        std::string canonical;
        const Entry* entry = nullptr;
        bool isLink = false;  // the last part itself is a link (not followed)
    };
    // Valid until the tree's shape changes (an Add); a file's new text keeps it.
    const Resolved& Resolve(const std::string& p) const;
    std::string Walk(const std::string& p) const;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;  // by absolute, normal path
    // The paths asked so far, resolved: a tree built many times over asks the same paths each time,
    // and a walk part by part hashes every folder above the path again. A copy of the files starts
    // with none (the entries it points at are the original's).
    struct ResolvedPaths {
        std::mutex mutex;
        std::unordered_map<std::string, Resolved, Hash, std::equal_to<>> byPath;
        ResolvedPaths() = default;
        ResolvedPaths(const ResolvedPaths&) {}
        ResolvedPaths& operator=(const ResolvedPaths&) {
            std::lock_guard lock(mutex);
            byPath.clear();
            return *this;
        }
    };
    mutable ResolvedPaths resolved_;
};

}  // namespace platform
