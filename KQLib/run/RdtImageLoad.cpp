#include "KQLib/run/RdtImageLoad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "KQLib/images/ProgramImage.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/FwFileChecks.h"

namespace {

constexpr u8 kImageFill = 0x66;

}  // namespace

RdtImageFacts LoadRdtImage(const std::string& path, std::span<u8> buffer) {
    RdtImageFacts f;
    f.path = path;
    std::error_code ec;
    std::FILE* file = nullptr;
    // A folder opens for reading but is no program image.
    if (!path.empty() && !buffer.empty() && std::filesystem::is_regular_file(path, ec))
        file = std::fopen(path.c_str(), "rb");
    if (!file) {
        f.opened = false;
        return f;
    }
    DebugLogPrint("open bin file '%s' success", path.c_str());
    std::fill(buffer.begin(), buffer.end(), kImageFill);
    f.size = std::filesystem::file_size(path, ec);
    if (ec) f.opened = false;
    if (!ec && f.size <= buffer.size()) {
        DebugLogPrint("RDT size is %x \n", static_cast<unsigned>(f.size));
        const size_t got = std::fread(buffer.data(), 1, static_cast<size_t>(f.size), file);
        if (got != f.size || !Write_RDT_FW_Bin_Data(buffer)) {
            // A half-read or refused image must never reach a drive as a sorting program.
            std::fill(buffer.begin(), buffer.end(), kImageFill);
        }
    }
    std::fclose(file);
    f.tagged = buffer.size() >= kProgramTagPos + 4 && std::memcmp(&buffer[kProgramTagPos], "RDT_", 4) == 0;
    return f;
}
