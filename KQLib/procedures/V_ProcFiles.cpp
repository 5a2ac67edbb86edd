#include "KQLib/procedures/V_ProcFiles.h"

#include <fstream>
#include <system_error>

#include "platform/Paths.h"

InputFile ReadInputFile(const std::filesystem::path& path, size_t maxBytes, std::vector<u8>& out) {
    out.clear();
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return InputFile::Missing;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return InputFile::Missing;
    if (size > maxBytes) return InputFile::TooLarge;
    std::ifstream in(path, std::ios::binary);
    if (!in) return InputFile::Missing;
    out.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (static_cast<size_t>(in.gcount()) != out.size()) {
        out.clear();
        return InputFile::Missing;
    }
    return InputFile::Ok;
}

std::filesystem::path ProgramFile(const char* relative) {
    return platform::JoinUnder(platform::ProgramFolder(), relative);
}
