// Reading a file that comes from outside the program (a station's folders: settings, lists,
// records, backups). Such a file is read only when it is a regular file of at most the size its
// kind has: a device, a pipe or a file of another size is refused with a reason that names it,
// before anything is allocated for it. It is opened without blocking, so a FIFO put where a file
// was expected never holds up the thread that reads it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How a bounded read ended.
enum class BoundedRead { Whole, TooLarge, Unreadable, NotRegular };

// Reads `path` whole into out (cleared first). Whole, or the kind of refusal with the reason in `why`
// (naming the file): it cannot be opened or read, is no regular file, holds more than `maxBytes`
// (nothing of it is read), or changes size while read (Unreadable).
BoundedRead ReadBoundedInto(const std::filesystem::path& path, std::size_t maxBytes, std::string& out,
                            std::string& why);
BoundedRead ReadBoundedInto(const std::filesystem::path& path, std::size_t maxBytes,
                            std::vector<unsigned char>& out, std::string& why);

// The bytes of `path`, read whole. nullopt, with the reason in `why` (naming the file), when it
// cannot be opened, is not a regular file, holds more than `maxBytes`, or changes size while read.
std::optional<std::vector<unsigned char>> ReadBoundedFile(const std::filesystem::path& path,
                                                          std::size_t maxBytes, std::string& why);
// The same, as text.
std::optional<std::string> ReadBoundedText(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string& why);

}  // namespace platform
