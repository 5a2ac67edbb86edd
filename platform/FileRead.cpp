/*
 * Reads a regular file whole into memory under a size limit, or refuses it with a reason. The
 * public functions are thin wrappers around one template, which opens the file, checks its type
 * and size on the open descriptor, and only then allocates and reads. The two Into forms return
 * the kind of refusal, while the optional forms reduce it to nullopt and keep only the text.
 */
#include "platform/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Closes the descriptor on every path out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

template <typename Bytes>
BoundedRead ReadBounded(const std::filesystem::path& path, std::size_t maxBytes, Bytes& bytes,
                        std::string& why) {
    // Cleared before the first check, so that every refusal leaves the caller with an empty
    // buffer.
    bytes.clear();
    const std::string name = path.string();
    // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer that never comes.
    Descriptor d{::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (d.fd < 0) {
        why = name + " cannot be opened: " + std::strerror(errno);
        return BoundedRead::Unreadable;
    }
    struct stat st {};
    // Asks the descriptor, not the path, so the answer holds for the very file being read even if
    // the name is given to another meanwhile.
    if (::fstat(d.fd, &st) != 0) {
        why = name + " cannot be examined: " + std::strerror(errno);
        return BoundedRead::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        why = name + " is not a regular file";
        return BoundedRead::NotRegular;
    }
    // The sign is checked before the cast, which would turn a negative size into a huge one. A
    // file of exactly maxBytes passes.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        why = name + " is " + std::to_string(st.st_size) + " bytes, more than the " +
              std::to_string(maxBytes) + " such a file has";
        return BoundedRead::TooLarge;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // One byte more than the size tells a file that grew since fstat from a whole one.
    bytes.resize(size + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(d.fd, bytes.data() + got, bytes.size() - got);
        // A signal interrupted the read before it delivered anything; the same read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = name + " cannot be read: " + std::strerror(errno);
            bytes.clear();
            return BoundedRead::Unreadable;
        }
        // The normal end: for a 10-byte file the buffer holds 11, so a read returns 0 once got is
        // 10.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // For that file, 11 means it grew and 8 that it shrank.
    if (got != size) {
        why = name + " changed its size while it was read";
        bytes.clear();
        return BoundedRead::Unreadable;
    }
    // Drops the spare byte, which was never filled.
    bytes.resize(size);
    return BoundedRead::Whole;
}

template <typename Bytes>
std::optional<Bytes> ReadBoundedWhole(const std::filesystem::path& path, std::size_t maxBytes,
                                      std::string& why) {
    Bytes bytes;
    // On refusal why is already set by ReadBounded; on success it is left as the caller passed it.
    if (ReadBounded(path, maxBytes, bytes, why) != BoundedRead::Whole) return std::nullopt;
    return bytes;
}

}  // namespace

BoundedRead ReadBoundedInto(const std::filesystem::path& path, std::size_t maxBytes, std::string& out,
                            std::string& why) {
    return ReadBounded(path, maxBytes, out, why);
}

BoundedRead ReadBoundedInto(const std::filesystem::path& path, std::size_t maxBytes,
                            std::vector<unsigned char>& out, std::string& why) {
    return ReadBounded(path, maxBytes, out, why);
}

std::optional<std::vector<unsigned char>> ReadBoundedFile(const std::filesystem::path& path,
                                                          std::size_t maxBytes, std::string& why) {
    return ReadBoundedWhole<std::vector<unsigned char>>(path, maxBytes, why);
}

std::optional<std::string> ReadBoundedText(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string& why) {
    return ReadBoundedWhole<std::string>(path, maxBytes, why);
}

}  // namespace platform
