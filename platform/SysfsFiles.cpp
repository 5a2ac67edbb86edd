#include "platform/SysfsFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

namespace {

class DiskFiles : public SysfsFiles {
public:
    // Plain reads: a scan reads hundreds of attributes of a few bytes each, and a stream per
    // attribute costs more than the reading.
    bool ReadFirstLine(const std::string& p, std::string* line) const override {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        line->clear();
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const void* nl = std::memchr(buf, '\n', static_cast<size_t>(n));
            line->append(
                buf, nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf) : static_cast<size_t>(n));
            if (nl) break;
        }
        ::close(fd);
        return true;
    }
    bool Exists(const std::string& p) const override {
        std::error_code ec;
        return fs::exists(p, ec);
    }
    std::string Canonical(const std::string& p) const override {
        std::error_code ec;
        fs::path c = fs::canonical(p, ec);
        return ec ? std::string() : c.native();
    }
    std::vector<std::string> List(const std::string& dir) const override {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    }
    bool IsSymlink(const std::string& p) const override {
        std::error_code ec;
        return fs::is_symlink(p, ec);
    }
    bool IsDirectory(const std::string& p) const override {
        std::error_code ec;
        return fs::is_directory(p, ec);
    }
};

}  // namespace

const SysfsFiles& DiskSysfsFiles() {
    static const DiskFiles files;
    return files;
}

bool MemorySysfsFiles::CopyFromDisk(const fs::path& from, const fs::path& as) {
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return false;
    AddFolder(as);
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path to = as / it->path().lexically_relative(from);
        if (it->is_symlink(ec)) {
            AddLink(to, fs::read_symlink(it->path(), ec));
        } else if (it->is_directory(ec)) {
            AddFolder(to);
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            if (!in) return false;
            AddFile(to, std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    return !ec;
}

// Adds the entry and every folder above it; an entry already there keeps its kind unless a
// file or link is asked for.
MemorySysfsFiles::Entry* MemorySysfsFiles::Add(const fs::path& p, Kind kind) {
    {
        std::lock_guard lock(resolved_.mutex);
        resolved_.byPath.clear();
    }
    const fs::path n = p.lexically_normal();
    if (!n.is_absolute()) return nullptr;
    Entry* parent = nullptr;
    std::string at;
    for (const fs::path& part : n) {
        if (part == n.root_path() || part.empty()) {
            at = "/";
        } else {
            at += at == "/" ? part.string() : "/" + part.string();
        }
        auto [it, added] = entries_.try_emplace(at);
        if (added && parent) parent->names.push_back(part.string());
        parent = &it->second;
    }
    if (!parent) return nullptr;
    if (kind != Kind::Folder) parent->kind = kind;
    return parent;
}

void MemorySysfsFiles::AddFolder(const fs::path& p) {
    Add(p, Kind::Folder);
}

void MemorySysfsFiles::AddFile(const fs::path& p, std::string text) {
    if (Entry* e = Add(p, Kind::File)) e->text = std::move(text);
}

void MemorySysfsFiles::AddLink(const fs::path& p, fs::path target) {
    if (Entry* e = Add(p, Kind::Link)) e->target = std::move(target);
}

const MemorySysfsFiles::Entry* MemorySysfsFiles::Find(std::string_view canonical) const {
    const auto it = entries_.find(canonical);
    return it == entries_.end() ? nullptr : &it->second;
}

// Resolves one part at a time, as the kernel does: a link's target is read from the folder that
// holds the link. Too many links in a row (a loop) gives no path.
std::string MemorySysfsFiles::Walk(const std::string& whole) const {
    std::string at;
    if (whole.empty() || whole[0] != '/') return at;
    std::vector<std::string_view> pending{whole};  // texts of parts still to walk, last first
    at = "/";
    int links = 0;
    while (!pending.empty()) {
        std::string_view& rest = pending.back();
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (slash == std::string_view::npos)
            pending.pop_back();
        else
            rest.remove_prefix(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            const size_t up = at.rfind('/');
            at.resize(up == 0 ? 1 : up);
            continue;
        }
        const size_t before = at.size();
        if (at.size() > 1) at += '/';
        at += part;
        const Entry* e = Find(at);
        if (!e || (e->kind == Kind::File && !pending.empty())) return {};
        if (e->kind != Kind::Link) continue;
        if (++links > 40) return {};
        at.resize(before);  // the link's folder
        if (e->target.native().starts_with('/')) at = "/";
        pending.push_back(e->target.native());
    }
    return at;
}

// The device tree asks this for every attribute it looks at, the same paths on every build of the
// tree: each path is walked once, until the tree's shape changes.
const MemorySysfsFiles::Resolved& MemorySysfsFiles::Resolve(const std::string& p) const {
    std::lock_guard lock(resolved_.mutex);
    const auto known = resolved_.byPath.find(p);
    if (known != resolved_.byPath.end()) return known->second;
    Resolved r;
    r.canonical = Walk(p);
    if (!r.canonical.empty()) r.entry = Find(r.canonical);
    // A link itself: the folder the last part stands in, followed; the last part not.
    if (!p.empty() && p[0] == '/' && p.back() != '/') {
        const size_t slash = p.rfind('/');
        std::string at = Walk(slash == 0 ? std::string("/") : p.substr(0, slash));
        if (!at.empty()) {
            if (at.size() > 1) at += '/';
            at.append(p, slash + 1);
            const Entry* e = Find(at);
            r.isLink = e && e->kind == Kind::Link;
        }
    }
    return resolved_.byPath.emplace(p, std::move(r)).first->second;
}

std::string MemorySysfsFiles::Canonical(const std::string& p) const {
    return Resolve(p).canonical;
}

bool MemorySysfsFiles::ReadFirstLine(const std::string& p, std::string* line) const {
    const Entry* e = Resolve(p).entry;
    if (!e || e->kind != Kind::File) return false;
    line->assign(e->text, 0, e->text.find('\n'));
    return true;
}

bool MemorySysfsFiles::SetFile(const std::string& p, std::string_view text) {
    auto it = entries_.find(p);  // a path in normal form, as a fuzzer sets it per input
    if (it == entries_.end()) it = entries_.find(fs::path(p).lexically_normal().string());
    if (it == entries_.end() || it->second.kind != Kind::File) return false;
    it->second.text.assign(text);
    return true;
}

bool MemorySysfsFiles::Exists(const std::string& p) const {
    return Resolve(p).entry != nullptr;
}

std::vector<std::string> MemorySysfsFiles::List(const std::string& dir) const {
    const Entry* e = Resolve(dir).entry;
    if (!e || e->kind != Kind::Folder) return {};
    return e->names;
}

void MemorySysfsFiles::ListInto(const std::string& dir, std::vector<std::string>* names) const {
    const Entry* e = Resolve(dir).entry;
    if (!e || e->kind != Kind::Folder)
        names->clear();
    else
        names->assign(e->names.begin(), e->names.end());
}

bool MemorySysfsFiles::IsSymlink(const std::string& p) const {
    return Resolve(p).isLink;
}

bool MemorySysfsFiles::IsDirectory(const std::string& p) const {
    const Entry* e = Resolve(p).entry;
    return e && e->kind == Kind::Folder;
}

}  // namespace platform
