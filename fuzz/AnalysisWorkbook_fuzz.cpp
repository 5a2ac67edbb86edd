// Fuzzes the RDT analysis workbook's reading of die-information files: a folder of files of any
// names and content (and a few that are no file), listed as the workbook lists them, then the
// workbook written from them, and the typed workbook name. Nothing may crash or read out of
// bounds; every listed file is a regular "*.bin" of at least one record, in name order, and each
// gives one row; a typed name is refused or stays a name in the folder.
//
// Input: a byte whose low bit asks for the workbook (its zip parts cost far more than the listing and
// the 80-byte records: the listing and the name are checked for every input), then records
// separated by "\n--\n", each starting with a line naming its file. The last line of the input
// (after the last separator's record) is the typed workbook name.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "FuzzSupport.h"
#include "KQLib/results/AnalysisWorkbook.h"
#include "KQLib/results/DieInfoFiles.h"

namespace fs = std::filesystem;

namespace {

// A name as the folder can hold it: no separator, no NUL, not "." or "..".
std::string FileName(std::string_view line) {
    std::string n;
    for (char c : line.substr(0, 40))
        if (c != '/' && c != '\0') n += c;
    if (n.empty() || n == "." || n == "..") n = "x.bin";
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path folder = fs::path(fuzzsupport::TempFolder()) / "AnalysisData";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);

    if (size < 1) return 0;
    const bool writeWorkbook = data[0] & 1;
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t at = 0;
    int made = 0;
    std::string typed;
    while (at <= all.size() && made < 8) {
        const size_t sep = all.find("\n--\n", at);
        const std::string_view part =
            all.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at);
        if (sep == std::string_view::npos) {
            typed = std::string(part.substr(0, 80));
            break;
        }
        at = sep + 4;
        const size_t nl = part.find('\n');
        const std::string name = FileName(part.substr(0, nl));
        const std::string_view body = nl == std::string_view::npos ? std::string_view() : part.substr(nl + 1);
        const fs::path p = folder / name;
        if (!body.empty() && body[0] == 'D') {
            fs::create_directory(p, ec);  // a folder named like a file
        } else if (!body.empty() && body[0] == 'L') {
            ::symlink("elsewhere.bin", p.c_str());  // a link to nothing
        } else {
            fuzzsupport::WriteTempFile(("AnalysisData/" + name).c_str(),
                                       reinterpret_cast<const uint8_t*>(body.data()), body.size());
        }
        ++made;
    }

    const results::AnalysisFileList list = results::LoadAnalysisFile(folder);
    if (!std::is_sorted(list.files.begin(), list.files.end())) __builtin_trap();
    for (const fs::path& f : list.files) {
        struct stat st {};
        if (::lstat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<size_t>(st.st_size) < results::kDieTestInfoBytes)
            __builtin_trap();
    }

    std::tm t{};
    t.tm_mon = 11;
    t.tm_mday = 15;
    const results::WorkbookPath where = results::AnalysisWorkbookPath(folder, typed, t);
    if (where.error.empty()) {
        if (where.path.parent_path() != folder || where.path.extension() != ".xlsx") __builtin_trap();
        if (!writeWorkbook) return 0;
        const results::WorkbookOutcome out = results::ParsingAnalysisRawFile(list.files, where.path);
        if (out.error.empty() && out.rows != static_cast<int>(list.files.size())) __builtin_trap();
    } else if (!where.path.empty()) {
        __builtin_trap();
    }
    return 0;
}
