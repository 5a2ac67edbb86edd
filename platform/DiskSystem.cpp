/*
 * Turns the kernel's mount and swap listings into records and moves whole sectors to and from a
 * block device node. The two parsers work on text alone and share the line and field splitters,
 * while the LinuxDiskSystem methods only fetch that text from the configured paths. OpenDisk hands
 * out a handle that owns its descriptor, and its reads and writes meet in one transfer loop
 * bounded by the device's current geometry. Callers reach all this through diskSystem(), which
 * prefers an installed replacement over the built-in Linux one.
 */
#include "platform/DiskSystem.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as octal (\040).
std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte (\377 is 255). A backslash
        // without three such digits after it is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The fields are views into line, so the text behind it must outlive them. Runs of blanks yield no
// empty fields.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> f;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) f.push_back(line.substr(i, j - i));
        i = j;
    }
    return f;
}

bool ReadWhole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    // Reads to the end of the stream instead of asking for a size first, since files under /proc
    // report a size of 0.
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

template <typename F>
void ForEachLine(std::string_view text, F f) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline is still passed on; a newline at the very end adds no
        // empty line.
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

class LinuxDisk : public DiskHandle {
public:
    explicit LinuxDisk(int fd) : fd_(fd) {}
    ~LinuxDisk() override { ::close(fd_); }

    int Geometry(uint32_t* sectorSize, uint64_t* sectorCount) override {
        int ss = 0;
        uint64_t bytes = 0;
        // The sector size divides the byte count below, so zero must not get through.
        if (::ioctl(fd_, BLKSSZGET, &ss) != 0 || ss <= 0) return errno ? errno : EIO;
        if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return errno;
        *sectorSize = static_cast<uint32_t>(ss);
        *sectorCount = bytes / static_cast<uint32_t>(ss);
        return 0;
    }
    int Read(uint64_t lba, uint32_t sectors, void* buffer) override {
        return Transfer(lba, sectors, buffer, false);
    }
    int Write(uint64_t lba, uint32_t sectors, const void* buffer) override {
        const int rc = Transfer(lba, sectors, const_cast<void*>(buffer), true);
        // Success is reported only after fsync, so an error that shows up while cached data is
        // flushed still reaches the caller.
        if (rc == 0 && ::fsync(fd_) != 0) return errno;
        return rc;
    }
    int RereadPartitions() override { return ::ioctl(fd_, BLKRRPART) == 0 ? 0 : errno; }

private:
    int Transfer(uint64_t lba, uint32_t sectors, void* buffer, bool write) {
        uint32_t ss = 0;
        uint64_t count = 0;
        // The geometry is asked for on every transfer, because both the bounds check and the byte
        // offset depend on it.
        if (int rc = Geometry(&ss, &count)) return rc;
        if (lba + sectors > count) return EINVAL;
        size_t left = static_cast<size_t>(sectors) * ss;
        // With 512-byte sectors, lba 34 starts at byte 34 * 512 = 17408.
        off_t off = static_cast<off_t>(lba * ss);
        auto* p = static_cast<char*>(buffer);
        while (left > 0) {
            const ssize_t n = write ? ::pwrite(fd_, p, left, off) : ::pread(fd_, p, left, off);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            // No progress, as at the end of the device; without this return the loop would never
            // finish.
            if (n == 0) return EIO;
            // A call may move fewer bytes than asked, so the next one continues where it stopped.
            left -= static_cast<size_t>(n);
            off += n;
            p += n;
        }
        return 0;
    }
    int fd_;
};

// Null means that the built-in Linux system is used.
std::atomic<DiskSystem*> gInstalled{nullptr};

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    ForEachLine(text, [&](std::string_view line) {
        const auto f = Fields(line);
        // id parent major:minor root mount-point options [optional...] - fstype source superopts
        size_t dash = 0;
        // The optional fields vary in number, so the separator is searched for after the six fixed
        // ones. With a single "shared:1" at index 6, the dash is at 7, the type at 8 and the
        // source at 9.
        for (size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        // A dash found at 6 or later also proves that f[2] and f[4] exist.
        if (dash == 0 || dash + 1 >= f.size()) return;
        const std::string_view dev = f[2];
        const size_t colon = dev.find(':');
        if (colon == std::string_view::npos) return;
        MountEntry e;
        // stoul throws on a missing or oversized number; that costs this one line, not the whole
        // table.
        try {
            e.major = static_cast<uint32_t>(std::stoul(std::string(dev.substr(0, colon))));
            e.minor = static_cast<uint32_t>(std::stoul(std::string(dev.substr(colon + 1))));
        } catch (...) {
            return;
        }
        e.mountPoint = Unescape(f[4]);
        e.fsType = std::string(f[dash + 1]);
        if (dash + 2 < f.size()) e.source = Unescape(f[dash + 2]);
        out.push_back(std::move(e));
    });
    return out;
}

std::vector<std::string> ParseSwaps(std::string_view text) {
    std::vector<std::string> out;
    bool header = true;
    ForEachLine(text, [&](std::string_view line) {
        // The first line is dropped whatever it holds.
        if (header) {
            header = false;
            return;
        }
        const auto f = Fields(line);
        if (!f.empty()) out.push_back(Unescape(f[0]));
    });
    return out;
}

LinuxDiskSystem::LinuxDiskSystem(std::string mountInfo, std::string swaps)
    : mountInfo_(std::move(mountInfo)), swaps_(std::move(swaps)) {}

bool LinuxDiskSystem::ReadMountTable(std::vector<MountEntry>* out) {
    std::string text;
    if (!ReadWhole(mountInfo_, &text)) return false;
    *out = ParseMountInfo(text);
    return true;
}

bool LinuxDiskSystem::ReadSwaps(std::vector<std::string>* out) {
    std::string text;
    if (!ReadWhole(swaps_, &text)) {
        // An unreadable list leaves out empty, whereas ReadMountTable leaves it untouched on
        // failure.
        out->clear();
        return false;
    }
    *out = ParseSwaps(text);
    return true;
}

int LinuxDiskSystem::Unmount(const std::string& mountPoint) {
    // UMOUNT_NOFOLLOW keeps a symbolic link at mountPoint from redirecting the unmount.
    return ::umount2(mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0 ? 0 : errno;
}

std::unique_ptr<DiskHandle> LinuxDiskSystem::OpenDisk(const std::string& node, bool write, int* error) {
    const int fd = ::open(node.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return nullptr;
    }
    if (error) *error = 0;
    // From here the handle owns fd and closes it when destroyed.
    return std::make_unique<LinuxDisk>(fd);
}

DiskSystem& diskSystem() {
    if (DiskSystem* d = gInstalled.load()) return *d;
    // Built on the first call that finds nothing installed.
    static LinuxDiskSystem linuxSystem;
    return linuxSystem;
}

// The installed object must outlive its use here; passing nullptr brings the Linux system back.
void SetDiskSystem(DiskSystem* system) {
    gInstalled.store(system);
}

}  // namespace platform
