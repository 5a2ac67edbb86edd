/*
 * Loads input files into byte vectors under a size limit: one reader refuses a file over the
 * limit, the other takes just its first bytes, and both end in the same sized read.
 */
#include "KQLib/procedures/V_ProcFiles.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/Paths.h"

namespace {
// The file's size, or nothing when it is not a regular file that can be read.
std::optional<std::uintmax_t> InputFileSize(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}
}  // namespace

InputFile ReadInputFile(const std::filesystem::path& path, size_t maxBytes, std::vector<u8>& out) {
    out.clear();
    const std::optional<std::uintmax_t> size = InputFileSize(path);
    // A file without a size falls through here, so that the head reader reports it as Missing; an
    // empty file passes and ends as Ok with out empty.
    if (size && *size > maxBytes) return InputFile::TooLarge;
    return ReadInputFileHead(path, maxBytes, out);
}

InputFile ReadInputFileHead(const std::filesystem::path& path, size_t maxBytes, std::vector<u8>& out) {
    out.clear();
    const std::optional<std::uintmax_t> size = InputFileSize(path);
    if (!size) return InputFile::Missing;
    std::ifstream in(path, std::ios::binary);
    if (!in) return InputFile::Missing;
    out.resize(static_cast<size_t>(std::min<std::uintmax_t>(*size, maxBytes)));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A short read, say of a file that shrank after its size was taken, leaves out empty rather
    // than partly filled.
    if (static_cast<size_t>(in.gcount()) != out.size()) {
        out.clear();
        return InputFile::Missing;
    }
    return InputFile::Ok;
}

std::filesystem::path ProgramFile(const char* relative) {
    return platform::JoinUnder(platform::ProgramFolder(), relative);
}
