#include "KQLib/run/ExecutionLog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "KQLib/access/GdpErrorLog.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/LogFileNames.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/FailureReport.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/run/RunEndFiles.h"
#include "KQLib/run/RunNumbers.h"
#include "KQLib/run/StationHandOut.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/ProfileIni.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kErrorFileSnMax = 40;
// A preformat's error-log records follow its count byte.
constexpr size_t kPreformatRecordsAt = 1;

std::string TimeText(const std::tm& t) {
    return StrFormat("%04d/%02d/%02d %02d:%02d:%02d\t", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

u32 Nibble(u32 v, int at) {
    return (v >> at) & 0xF;
}

// The two delay columns (channel 1 first, then channel 0).
std::string DelayColumns(const ExecutionLogSettings& s, const _PortDevInfo& r) {
    if (s.toolMode == kToolSort && s.nandSweepFirst)
        return StrFormat("%X,%X\t%X,%X\t", Nibble(r.dwNandSweep_DQSI, 4), Nibble(r.dwNandSweep_DQSI, 0),
                         Nibble(r.dwNandSweep_DQSO, 4), Nibble(r.dwNandSweep_DQSO, 0));
    if (s.toolMode == kToolMpt && s.enKeepTMC) {
        const u32* d = r.PreTMC.dwnphy_io_delay;
        return StrFormat("%X,%X\t%X,%X\t", Nibble(d[1], 0), Nibble(d[0], 0), Nibble(d[1], 24),
                         Nibble(d[0], 24));
    }
    return "----\t----\t";
}

std::string RangeColumn(const ExecutionLogSettings& s, const u8 (&range)[2][2]) {
    const bool shown =
        (s.toolMode == kToolSort && s.nandSweepFirst) || (s.toolMode == kToolMpt && s.enCheckDlyRange);
    if (!shown) return "----\t";
    return StrFormat("%X-%X,%X-%X\t", range[1][0], range[1][1], range[0][0], range[0][1]);
}

// Appends text to the file: the file is written whole again, a temporary beside it renamed over it,
// so a program killed during the append leaves the file as it was, never a cut line. A file that
// does not end with a line's end (one cut by a power loss) gets one first, so the new lines never
// run on from the cut one. False (why says why) when it could not be written. Never through a
// symbolic link: a link planted in the log folder would have the run write wherever it points.
[[nodiscard]] bool Append(const std::string& path, const std::string& text, std::string& why) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    std::string content;
    if (fs::exists(status)) {
        why = "it is not a plain file";
        if (!fs::is_regular_file(status)) return false;
        std::ifstream in(path, std::ios::binary);
        why = "it cannot be read: " + std::string(std::strerror(errno));
        if (!in) return false;
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return false;
    }
    if (!content.empty() && content.back() != '\n') content += "\r\n";
    content += text;
    why.clear();
    return platform::SaveFileAtomically(path, content, &why);
}

// Notes a file of the run's record that could not be written, once, where it happened.
void Lost(RunFilesResult& result, const std::string& path, const std::string& why) {
    DebugLogPrint("The run's record is not kept: %s could not be written: %s\n", path.c_str(), why.c_str());
    result.lostFiles.push_back(path + ": " + why);
}

std::uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Whether the file at path begins with header: a file's lines stand under the header of its own
// columns. An empty or missing file begins with nothing.
bool BeginsWith(const std::string& path, const std::string& header) {
    std::ifstream in(path, std::ios::binary);
    std::string head(header.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return static_cast<size_t>(in.gcount()) == head.size() && head == header;
}

// The family's current file for this run's lines: a file that has reached the roll size, or that
// another header begins (the other program's rows or other columns), hands over to the next index,
// which then stays current. rolled: it handed over.
struct LogTarget {
    bool fresh = false;  // missing or empty: the lines follow the header
    bool rolled = false;
};
LogTarget PrepareLogFile(ExecutionLogName& log, const std::string& header) {
    log.fileName = ExecutionLogFile(log.pattern, log.index);
    LogTarget target;
    // Only a regular file hands over for its header: a link or a folder in its place is reported.
    auto unusable = [&](const std::string& file) {
        std::error_code ec;
        const bool regular = fs::is_regular_file(fs::symlink_status(file, ec));
        const std::uintmax_t size = FileSize(file);
        // A file that cannot be read is not passed over: the next one would number its lines
        // anew. The run's lines then fail on it, naming it and why.
        if (regular && size > 0 && !std::ifstream(file, std::ios::binary)) return false;
        return size >= kExecutionLogRollSize || (regular && size > 0 && !BeginsWith(file, header));
    };
    // Bounded: the next index is normally new; a full file left there is passed over too.
    for (int n = 0; n < 1000 && unusable(log.fileName); ++n) {
        ++log.index;
        log.fileName = ExecutionLogFile(log.pattern, log.index);
        DebugLogPrint("m_logFileName  %s\n", log.fileName.c_str());
        target.rolled = true;
    }
    target.fresh = FileSize(log.fileName) == 0;
    return target;
}

}  // namespace

std::string ExecutionLogFile(const std::string& pattern, int index) {
    return pattern + StrFormat("_%03d.txt", index);
}

ExecutionLogName FindExecutionLog(const fs::path& logFolder, const std::string& kind, const std::tm& date) {
    ExecutionLogName log;
    log.pattern = (logFolder / StrFormat("%s%04d%02d%02d", kind.c_str(), date.tm_year + 1900, date.tm_mon + 1,
                                         date.tm_mday))
                      .string();
    std::error_code ec;
    int n = 0;
    while (n < 100000 && fs::exists(ExecutionLogFile(log.pattern, n), ec)) ++n;
    log.index = n > 0 ? n - 1 : 0;
    const std::string last = ExecutionLogFile(log.pattern, log.index);
    if (fs::is_regular_file(last, ec) && FileSize(last) >= kExecutionLogRollSize) ++log.index;
    log.fileName = ExecutionLogFile(log.pattern, log.index);
    return log;
}

namespace {

// The file's place in its family, for "<kind>yyyymmdd_nnn.txt": date and index; none for any other name.
std::optional<std::pair<int, int>> LogFilePlace(const std::string& name, const std::string& kind) {
    constexpr size_t kDate = 8;
    const std::string ext = ".txt";
    if (name.size() < kind.size() + kDate + 2 + ext.size() || name.compare(0, kind.size(), kind) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0 || name[kind.size() + kDate] != '_')
        return std::nullopt;
    const std::string date = name.substr(kind.size(), kDate);
    const std::string index =
        name.substr(kind.size() + kDate + 1, name.size() - ext.size() - kind.size() - kDate - 1);
    auto digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 9 &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(date) || !digits(index)) return std::nullopt;
    return std::make_pair(std::stoi(date), std::stoi(index));
}

// The "No." of the file's last line that has one (a header or a cut line has none); 0 when none.
int LastNumberOfFile(const fs::path& path) {
    constexpr std::streamoff kTail = 4096;  // several whole lines
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = std::max<std::streamoff>(0, size - kTail);
    in.seekg(from);
    std::string tail(static_cast<size_t>(size - from), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    size_t end = tail.size();
    while (end > 0) {
        const size_t begin = tail.rfind('\n', end - 1);
        const size_t start = begin == std::string::npos ? 0 : begin + 1;
        // A line the tail cut in front is not read.
        if (begin == std::string::npos && from > 0) break;
        const std::string line = tail.substr(start, end - start);
        const size_t tab = line.find('\t');
        const std::string no = line.substr(0, tab);
        if (tab != std::string::npos && !no.empty() && no.size() <= 9 &&
            std::all_of(no.begin(), no.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::stoi(no);
        if (begin == std::string::npos) break;
        end = begin;
    }
    return 0;
}

// The "No." an error report's name carries (ErrorReportFileName: "_<No.>" last, a step "-n" after
// it); none for any other name, an earlier version's report without a number included.
std::optional<long long> ReportNumberOf(const std::string& name) {
    const std::optional<std::string_view> number = ErrorReportNumberText(name);
    if (!number) return std::nullopt;
    return std::stoll(std::string(*number));
}

// What the log folder says of the numbers handed out: the last "No." of the newest execution log of
// each family, and the largest "No." an error report saved there carries. ec is set when the folder
// could not be listed whole.
struct FolderNumbers {
    int lastLogged = 0;
    long long lastReported = 0;
};
FolderNumbers NumbersInFolder(const fs::path& logFolder, std::error_code& ec) {
    FolderNumbers out;
    std::optional<std::pair<int, int>> newest[2];
    fs::path newestPath[2];
    static constexpr const char* kKinds[2] = {"MPT_", "SORT_"};
    for (fs::directory_iterator it(logFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = it->path().filename().string();
        if (const std::optional<long long> n = ReportNumberOf(name))
            out.lastReported = std::max(out.lastReported, *n);
        for (int k = 0; k < 2; ++k)
            if (const auto place = LogFilePlace(name, kKinds[k]);
                place && (!newest[k] || *place > *newest[k])) {
                newest[k] = place;
                newestPath[k] = it->path();
            }
    }
    for (int k = 0; k < 2; ++k)
        if (newest[k]) out.lastLogged = std::max(out.lastLogged, LastNumberOfFile(newestPath[k]));
    return out;
}

}  // namespace

std::optional<int> LastLoggedNumber(const fs::path& logFolder, std::string* why) {
    std::error_code ec;
    const FolderNumbers seen = NumbersInFolder(logFolder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        if (why) *why = "the log folder cannot be listed: " + ec.message();
        return std::nullopt;
    }
    return seen.lastLogged;
}

std::optional<int> RunNumbersAfter(const fs::path& logFolder, u32 totalTestCount, size_t lines,
                                   std::string& why) {
    std::error_code ec;
    const FolderNumbers seen = NumbersInFolder(logFolder, ec);
    if (ec) {
        why = "the log folder cannot be listed for the numbers handed out: " + ec.message();
        return std::nullopt;
    }
    const long long after =
        std::max({0LL, static_cast<long long>(totalTestCount) - static_cast<long long>(lines),
                  static_cast<long long>(seen.lastLogged), seen.lastReported});
    if (after + static_cast<long long>(lines) > kLastRunNumber) {
        why = StrFormat("the numbers handed out have reached %d", kLastRunNumber);
        return std::nullopt;
    }
    return static_cast<int>(after);
}

const char* ExecutionLogKind(u8 toolMode) {
    return toolMode == kToolSort ? "SORT_" : "MPT_";
}

ExecutionLogSettings ExecutionLogSettingsOf(const _AP_INIState& s, std::vector<std::string> testItemList,
                                            bool rewrite) {
    ExecutionLogSettings out;
    out.rewrite = rewrite;
    out.toolMode = s.ToolMode;
    out.enPPID = s.EnPPID != 0;
    out.nandSweepFirst = s.NandSweepFirst != 0;
    out.enKeepTMC = s.EnKeepTMC != 0;
    out.enCheckDlyRange = s.EnCheckDlyRange != 0;
    out.testItemList = std::move(testItemList);
    if (s.EnWWN) out.oui = PrintableField(s.OUI);
    return out;
}

std::vector<int> ExecutionLogItems(const ExecutionLogSettings& s) {
    if (!s.rewrite && s.toolMode == kToolMpt) return {1, 9, 10, 12, 13};
    if (!s.rewrite && s.toolMode == kToolSort) return {1, 8, 10, 15};
    std::vector<int> items;
    for (const std::string& line : s.testItemList) {
        const int item = FindTestItemByStepName(line);
        if (item != 0 && ErrorItemOf(item).logColumn[0] != '\0') items.push_back(item);
    }
    return items;
}

std::string ExecutionLogHeader(const ExecutionLogSettings& s) {
    if (s.rewrite) {
        std::string h = "  No.\t Port.\t     StartTime \t     EndTime \t SerialNumber\t";
        if (s.enPPID) h += " PPID\t";
        h += " WWN\t";
        for (int item : ExecutionLogItems(s)) h += ErrorItemOf(item).logColumn;
        return h + "Result\tFree\t\r\n";
    }
    std::string h = " No.\t Port.\t StartTime \t EndTime \t SerialNumber\t WWN\t";
    if (s.enPPID) h += " PPID\t";
    for (int item : ExecutionLogItems(s)) h += ErrorItemOf(item).logColumn;
    h += "Result\tError Code\tI_DLY(C1,C0)\tO_DLY(C1,C0)\tI_RAG(C1,C0)\tO_RAG(C1,C0)\t\r\n";
    return h;
}

std::string ExecutionLogLine(const ExecutionLogSettings& s, const ExecutionLogLineFacts& facts,
                             const _PortDevInfo& r, u8 port) {
    std::string line = StrFormat("%06d\t%06d\t", facts.number, port + 1);
    line += facts.startTimeText;
    line += TimeText(facts.endTime);
    line += PrintableField(r.sSN) + "\t";
    if (s.rewrite) {
        if (s.enPPID) line += PrintableField(r.sPPID) + "\t";
        line += PrintableField(r.sWWN) + "\t";
    } else {
        // One form for every WWN, the UID the counter gave as well as a scanned one: 16 digits.
        const std::string wwn = PrintableField(r.sWWN);
        line += (s.oui.size() == kOuiDigits ? WholeWwn(wwn, s.oui) : wwn) + "\t";
        if (s.enPPID) line += PrintableField(r.sPPID) + "\t";
    }
    for (int item : ExecutionLogItems(s)) line += std::string(TestItemResultName(r.nItemResult[item])) + "\t";
    if (s.rewrite) {
        if (r.nExecuteStatus == kExecFail)
            return line + StrFormat("-1\t%s\t\r\n", ErrorItemOf(r.nLogErrorCode).fourCharCode);
        return line + ExecuteStatusName(r.nExecuteStatus) + "\t\r\n";
    }
    line +=
        StrFormat("%s\t%s\t", ExecuteStatusName(r.nExecuteStatus), ErrorItemOf(r.nLogErrorCode).fourCharCode);
    line += DelayColumns(s, r);
    line += RangeColumn(s, r.bSafeDQSI);
    line += RangeColumn(s, r.bSafeDQSO);
    line += "\r\n";
    return line;
}

std::string ResultIniLine(const _PortDevInfo& r) {
    const auto [key, value] = ResultIniEntry(r);
    return key + "=" + value + "\r\n";
}

std::pair<std::string, std::string> ResultIniEntry(const _PortDevInfo& r) {
    std::string device = PrintableField(r.DevicePath);
    if (r.nExecuteStatus == kExecFail) {
        const ErrorItem& e = ErrorItemOf(r.nLogErrorCode);
        return {std::move(device), StrFormat("(%s) %s Fail", e.fourCharCode, e.stepName)};
    }
    return {std::move(device), std::string(ExecuteStatusName(r.nExecuteStatus)) + "\t"};
}

std::pair<std::string, std::string> ResultIniEntry(const NotTestedDrive& drive) {
    const std::string why = PrintableText(drive.reason);
    return {PrintableText(drive.devicePath), why.empty() ? "Not tested" : "Not tested: " + why};
}

namespace {

constexpr const char* kResultSection = "Result";
// Largest result file folded: one that earlier versions appended to for years of runs.
constexpr size_t kMaxAppendedResultBytes = 64u << 20;

std::string Trimmed(std::string_view t) {
    const size_t b = t.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return std::string(t.substr(b, t.find_last_not_of(" \t") - b + 1));
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

using ResultEntries = std::vector<std::pair<std::string, std::string>>;

// Sets key's value: in its place when the section has it (names compared as every INI reader
// compares them, without regard to case), else after the last.
void SetEntry(ResultEntries& entries, std::string key, std::string value) {
    for (auto& [k, v] : entries)
        if (SameName(k, key)) {
            v = std::move(value);
            return;
        }
    entries.emplace_back(std::move(key), std::move(value));
}

// The [Result] section's keys with the latest value of each (a file that earlier runs appended
// to holds a key once per run, the latest last). A file edited elsewhere may hold the section
// twice: readers differ on which answers (the first, or the later merged over it), so every one
// is folded in file order and the file is written back with one.
ResultEntries LatestResults(const std::string& text) {
    ResultEntries entries;
    bool inSection = false;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = Trimmed(std::string_view(text).substr(at, end - at));
        at = end + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            inSection = SameName(Trimmed(std::string_view(line).substr(1, line.size() - 2)), kResultSection);
            continue;
        }
        const size_t eq = line.find('=');
        if (!inSection || line.empty() || line[0] == ';' || line[0] == '#' || eq == std::string::npos)
            continue;
        const std::string key = Trimmed(std::string_view(line).substr(0, eq));
        if (!key.empty()) SetEntry(entries, key, Trimmed(std::string_view(line).substr(eq + 1)));
    }
    return entries;
}

// Fenmora-rewrite's result file, written whole each run: one line per device with its latest
// result, this run's ports replacing their earlier lines, the other devices' lines kept; other
// sections stay as they stand after it.
// A result file the tool cannot read is its own output, not an operator's record: it goes aside
// under a name of its own ("result.ini.unreadable-yyyymmddhhmmss", "-2"... when that is taken), so
// that this run's verdicts are written and no earlier one stands for a drive that just failed.
// The name it was moved to; empty (why says why) when it could not be moved.
std::string MoveUnreadableAside(const std::string& path, const std::tm& t, std::string& why) {
    const std::string stem = path + StrFormat(".unreadable-%04d%02d%02d%02d%02d%02d", t.tm_year + 1900,
                                              t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    constexpr int kNamesTried = 100;
    for (int n = 1; n <= kNamesTried; ++n) {
        const std::string to = n == 1 ? stem : stem + StrFormat("-%d", n);
        std::error_code ec;
        if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
        if (platform::RenameNoReplace(path, to, &why)) return to;
        if (fs::symlink_status(to, ec).type() == fs::file_type::not_found) return {};
    }
    why = StrFormat("%d files of that name are there already", kNamesTried);
    return {};
}

[[nodiscard]] bool SaveResultIni(const std::string& path, const std::vector<PortLogRecord>& ports,
                                 const std::vector<NotTestedDrive>& notTested, const std::tm& endTime,
                                 std::string& why, std::string& movedAside) {
    ProfileIni ini(path);
    if (ini.tooLarge()) {
        // Earlier versions appended each run's lines: months of runs pass any profile file's size.
        // Such a file is folded too, or its first run's results would answer for ever.
        std::string content;
        if (ReadStationFile(path, kMaxAppendedResultBytes, content) == StationFileRead::Whole) {
            ini = ProfileIni();
            ini.SetText(content);
        }
    }
    if (!ini.notRead().empty()) {
        const std::string notRead = ini.notRead();
        movedAside = MoveUnreadableAside(path, endTime, why);
        if (movedAside.empty()) {
            why = "it cannot be read (" + notRead + ") nor moved aside: " + why;
            return false;
        }
        DebugLogPrint("%s cannot be read (%s): moved aside to %s\n", path.c_str(), notRead.c_str(),
                      movedAside.c_str());
        ini = ProfileIni();
    }
    // A byte-order mark an editor put there is not written back: readers that do not expect it
    // would take it for part of the first section's name.
    auto withoutMark = [](std::string t) {
        if (t.starts_with(kUtf8ByteOrderMark)) t.erase(0, kUtf8ByteOrderMark.size());
        return t;
    };
    ResultEntries entries = LatestResults(WithLfLineEnds(withoutMark(ini.Text())));
    for (const PortLogRecord& p : ports) {
        auto [key, value] = ResultIniEntry(p.record);
        SetEntry(entries, std::move(key), std::move(value));
    }
    for (const NotTestedDrive& d : notTested) {
        auto [key, value] = ResultIniEntry(d);
        if (!key.empty()) SetEntry(entries, std::move(key), std::move(value));
    }
    while (ini.SectionExists(kResultSection)) ini.EraseSection(kResultSection);
    const std::string kept = withoutMark(ini.Text());
    const auto holdsText = [](std::string_view t) { return t.find_first_not_of(" \t\r\n") != t.npos; };
    const auto ended = [](std::string t) { return t.ends_with('\n') ? t : t + "\r\n"; };
    // Lines above every header (keys or remarks an editor put there) stay above the section: below
    // its header they would be read as its keys, an earlier drive's verdict among them.
    size_t firstSection = 0;
    while (firstSection < kept.size()) {
        const size_t end = std::min(kept.find('\n', firstSection), kept.size());
        if (IniLineEndsSection(std::string_view(kept).substr(firstSection, end - firstSection))) break;
        firstSection = end + 1;
    }
    firstSection = std::min(firstSection, kept.size());
    const std::string_view above = std::string_view(kept).substr(0, firstSection);
    std::string text = holdsText(above) ? ended(std::string(above)) : std::string();
    text += std::string("[") + kResultSection + "]\r\n";
    for (const auto& [key, value] : entries) text += key + "=" + value + "\r\n";
    if (const std::string rest = kept.substr(firstSection); holdsText(rest)) text += ended(rest);
    return platform::SaveFileAtomically(path, text, &why);
}

}  // namespace

bool HasErrorReportFile(int code) {
    return code == kItemModuleTest || code == kItemPreformat || code == kItemDownload;
}

std::string ErrorReportFileName(const std::tm& t, u8 port, std::string_view sn, int number) {
    const std::string safe = platform::SafeFileNamePart(sn.substr(0, std::min(sn.size(), kErrorFileSnMax)));
    return StrFormat("Error_%04d%02d%02d%02d%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, port + 1) +
           "_" + safe + StrFormat("_%06d", number) + ".txt";
}

std::string ErrorReportText(int code, std::span<const u8> detail, u8 port, int sectorsPerPage,
                            int* logErrorCode) {
    if (code == kItemDownload) {
        std::string text;
        const u8 kind = detail.empty() ? 0 : detail[0];
        const u8 channel = detail.size() > 1 ? detail[1] : 0;
        const std::string heading = DownloadCompareHeading(kind, channel);
        if (!heading.empty()) text += heading + "\r\n";
        for (const std::string& row : DetailPageRows(detail, sectorsPerPage)) text += row + "\r\n";
        return text;
    }
    if (code != kItemModuleTest && code != kItemPreformat) return {};
    const size_t at = code == kItemModuleTest ? kModuleRecordsAt : kPreformatRecordsAt;
    const int count = detail.empty() ? 0 : detail[0];
    std::string text;
    if (detail.size() > at) {
        const std::span<const u8> log = detail.subspan(at);
        ParseGDPErrorLog(count, log.data(), log.size(), port, text, logErrorCode);
    }
    return text;
}

namespace {

// Saves a port's error report under its name, never over another report: a name taken already (a
// report of an earlier run whose line a kill kept out of the log) steps to "-2", "-3" and so on.
// The path saved; empty (why says why) when the report could not be saved.
std::string SaveErrorReport(const fs::path& folder, const std::string& name, const std::string& text,
                            std::string& why) {
    constexpr std::string_view kExt = ".txt";
    const std::string stem = name.substr(0, name.size() - kExt.size());
    constexpr int kNamesTried = 1000;
    for (int n = 1; n <= kNamesTried; ++n) {
        const std::string path =
            (folder / (n == 1 ? name : stem + StrFormat("-%d", n) + std::string(kExt))).string();
        bool exists = false;
        if (platform::SaveNewFile(path, text, &why, &exists)) return path;
        if (!exists) return {};
    }
    why = StrFormat("%d reports of that name are there already", kNamesTried);
    return {};
}

}  // namespace

void RemoveStaleErrorReportTemporaries(const fs::path& logFolder) {
    // The log folder's own files too: a kill while one of them was saved leaves a temporary that a
    // run which does not save that file again (no number left unwritten) would never meet. The
    // copy of the tool that holds the log folder is the only one saving into it.
    platform::RemoveStaleTemporariesIn(logFolder.string(), [](std::string_view name) {
        return IsErrorReportFileName(name) || name == kNumbersNotWrittenFile || name == kYieldFileName ||
               IsExecutionLogFileName(name);
    });
}

RunFilesResult WriteRunFiles(const RunFilesInput& in, ExecutionLogName& log,
                             std::vector<PortLogRecord>& ports, const ErrorDetailStore& details) {
    RunFilesResult result;
    if (ports.empty()) return result;  // a run without a port writes nothing
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
    for (PortLogRecord& p : ports) CorrectLeftRunningItems(p.record, in.log.testItemList);

    const std::string header = ExecutionLogHeader(in.log);
    const LogTarget target = PrepareLogFile(log, header);
    std::string why, notNumbered;
    const std::optional<int> first =
        RunNumbersAfter(in.logFolder, in.totalTestCount, ports.size(), notNumbered);

    // Each drive's report goes in before the line that points at it, so that a kill between the two
    // leaves a report without its line (the next run numbers its lines past it), never a failed line
    // without its report. The report is named by its line's "No.". The error files and the reuse list do not
    // depend on the log: a log that could not be written loses neither a port's report nor its serial number.
    std::vector<int> decodedCodes(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        PortLogRecord& p = ports[i];
        _PortDevInfo& r = p.record;
        decodedCodes[i] = r.nLogErrorCode;
        // Only a number no drive can carry goes back: a download cut after a copy that boots leaves
        // the drive with it.
        if (in.snErrReuse && r.nItemResult[kItemDownload] == kItemFail && r.bSerialReusable) {
            const std::string sn = PrintableField(r.sSN);
            if (!sn.empty()) result.failedDownloadSns.push_back(sn);
        }
        if (!HasErrorReportFile(r.nErrorCode)) continue;
        // The line carries the code the port ended with; the decoder's code is the record's after it.
        const std::string text = ErrorReportText(r.nErrorCode, details.Read(p.port, r.nErrorCode), p.port,
                                                 in.sectorsPerPage, &decodedCodes[i]);
        // A report without a number of its own would take a row another drive's line has.
        if (!first) {
            Lost(result,
                 (in.logFolder / ErrorReportFileName(in.endTime, p.port, PrintableField(r.sSN), 0)).string(),
                 notNumbered);
            continue;
        }
        const std::string name =
            ErrorReportFileName(in.endTime, p.port, PrintableField(r.sSN), *first + static_cast<int>(i) + 1);
        // A report that cannot be made is named with the run's lost files; the others still go in.
        if (std::string path = SaveErrorReport(in.logFolder, name, text, why); !path.empty()) {
            DebugLogPrint("Port(%d): error report %s\n", p.port + 1, path.c_str());
            result.errorFiles.push_back(std::move(path));
        } else {
            Lost(result, (in.logFolder / name).string(), why);
        }
    }

    // The numbers given and not written: a file always kept, one line per port, so that every gap
    // in the counters is accounted for without the debug log. Before the log's lines, as the
    // reports: a kill between the two never loses the line of a number that no drive carries.
    std::string notWritten;
    for (const PortLogRecord& p : ports)
        if (const std::string& said = PortRun(p.port).numbersNotWritten; !said.empty())
            notWritten +=
                in.startTimeText + StrFormat("Port(%d)\t", p.port + 1) + PrintableText(said) + "\r\n";
    if (const std::string path = (in.logFolder / kNumbersNotWrittenFile).string();
        !notWritten.empty() && !Append(path, notWritten, why)) {
        DebugLogPrint("%s cannot be written\n", kNumbersNotWrittenFile);
        if (result.message.empty()) result.message = StrFormat("Fail to write %s!", kNumbersNotWrittenFile);
        Lost(result, path, why);
    }

    // The header of a new file and the run's lines go in together.
    std::string text = target.fresh ? header : std::string();
    int k = 0;
    for (const PortLogRecord& p : ports) {
        ExecutionLogLineFacts facts{first.value_or(0) + ++k, in.startTimeText, in.endTime};
        text += ExecutionLogLine(in.log, facts, p.record, p.port);
    }
    if (!first) {
        result.message = "The run's lines are not written: " + notNumbered + ".";
        Lost(result, log.fileName, notNumbered);
    } else if (Append(log.fileName, text, why)) {
        result.logFileName = log.fileName;
    } else if (platform::WrittenButNotSynced(why)) {
        // The lines are in the file; only its folder's sync failed, so a power cut may still lose
        // them: the file is named, and what failed is said as it is.
        result.logFileName = log.fileName;
        result.message = "The execution log " + log.fileName + " is written, but " +
                         why.substr(why.find(", but ") + 6) + ": a power cut may lose this run's lines.";
        Lost(result, log.fileName, why);
    } else {
        result.message =
            target.rolled ? "[1]Fail to open/create log file!" : "[0]Fail to open/create log file!";
        Lost(result, log.fileName, why);
    }

    if (!in.resultIni.empty()) {
        const std::string path = in.resultIni.string();
        std::string movedAside;
        if (!SaveResultIni(path, ports, in.notTested, in.endTime, why, movedAside)) Lost(result, path, why);
        if (!movedAside.empty()) {
            const std::string said = path + " could not be read; it was moved aside to " + movedAside +
                                     " and this run's results were written.";
            result.message += (result.message.empty() ? "" : "\n") + said;
        }
    }
    for (size_t i = 0; i < ports.size(); ++i) ports[i].record.nLogErrorCode = decodedCodes[i];
    return result;
}

RunFilesResult WriteRunFiles(const RunFilesInput& in, ExecutionLogName& log,
                             std::vector<PortLogRecord>& ports) {
    return WriteRunFiles(in, log, ports, ErrorDetailBuffers());
}

RunFilesResult WriteRunFilesForPorts(const RunFilesInput& in, ExecutionLogName& log,
                                     std::span<const u8> runPorts) {
    std::vector<PortLogRecord> ports;
    std::array<bool, kMaxPorts> taken{};
    for (u8 p : runPorts) {
        if (p >= kMaxPorts || taken[p]) continue;
        taken[p] = true;
        const _PortDevInfo r = PortRecordSnapshot(p);
        if (r.nPortChipConnect) ports.push_back({p, r});
    }
    RunFilesResult result = WriteRunFiles(in, log, ports);
    for (const PortLogRecord& p : ports) WritePortRecord(p.port, [&](_PortDevInfo& r) { r = p.record; });
    return result;
}
