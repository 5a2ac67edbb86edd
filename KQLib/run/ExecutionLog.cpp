#include "KQLib/run/ExecutionLog.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "KQLib/access/GdpErrorLog.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/FailureReport.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/run/RunNumbers.h"
#include "KQLib/run/StationHandOut.h"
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
        why = "it cannot be read";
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

}  // namespace

int LastLoggedNumber(const fs::path& logFolder) {
    int last = 0;
    for (const char* kind : {"MPT_", "SORT_"}) {
        std::optional<std::pair<int, int>> newest;
        fs::path newestPath;
        std::error_code ec;
        for (fs::directory_iterator it(logFolder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            const auto place = LogFilePlace(it->path().filename().string(), kind);
            if (place && (!newest || *place > *newest)) {
                newest = place;
                newestPath = it->path();
            }
        }
        if (newest) last = std::max(last, LastNumberOfFile(newestPath));
    }
    return last;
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
    const std::string device = PrintableField(r.DevicePath);
    if (r.nExecuteStatus == kExecFail) {
        const ErrorItem& e = ErrorItemOf(r.nLogErrorCode);
        return device + StrFormat("=(%s) %s Fail\r\n", e.fourCharCode, e.stepName);
    }
    return device + "=" + ExecuteStatusName(r.nExecuteStatus) + "\t\r\n";
}

bool HasErrorReportFile(int code) {
    return code == kItemModuleTest || code == kItemPreformat || code == kItemDownload;
}

std::string ErrorReportFileName(const std::tm& t, u8 port, std::string_view sn) {
    const std::string safe = platform::SafeFileNamePart(sn.substr(0, std::min(sn.size(), kErrorFileSnMax)));
    return StrFormat("Error_%04d%02d%02d%02d%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, port + 1) +
           "_" + safe + ".txt";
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

RunFilesResult WriteRunFiles(const RunFilesInput& in, ExecutionLogName& log,
                             std::vector<PortLogRecord>& ports, const ErrorDetailStore& details) {
    RunFilesResult result;
    if (ports.empty()) return result;  // a run without a port writes nothing
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
    for (PortLogRecord& p : ports) CorrectLeftRunningItems(p.record, in.log.testItemList);

    const std::string header = ExecutionLogHeader(in.log);
    const LogTarget target = PrepareLogFile(log, header);
    const int first = std::max({0, static_cast<int>(in.totalTestCount) - static_cast<int>(ports.size()),
                                LastLoggedNumber(in.logFolder)});
    // The header of a new file and the run's lines go in together.
    std::string text = target.fresh ? header : std::string();
    int k = 0;
    for (const PortLogRecord& p : ports) {
        ExecutionLogLineFacts facts{first + ++k, in.startTimeText, in.endTime};
        text += ExecutionLogLine(in.log, facts, p.record, p.port);
    }
    std::string why;
    if (Append(log.fileName, text, why)) {
        result.logFileName = log.fileName;
    } else {
        result.message =
            target.rolled ? "[1]Fail to open/create log file!" : "[0]Fail to open/create log file!";
        Lost(result, log.fileName, why);
    }

    // The numbers given and not written: a file always kept, one line per port, so that every gap
    // in the counters is accounted for without the debug log.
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

    if (!in.resultIni.empty()) {
        const std::string path = in.resultIni.string();
        std::string text = FileSize(path) == 0 ? "[Result]\r\n" : "";
        for (const PortLogRecord& p : ports) text += ResultIniLine(p.record);
        if (!Append(path, text, why)) Lost(result, path, why);
    }

    // The error files and the reuse list do not depend on the log: a log that could not be
    // written loses neither a port's report nor its serial number.
    for (PortLogRecord& p : ports) {
        _PortDevInfo& r = p.record;
        // Only a number no drive can carry goes back: a download cut after a copy that boots leaves
        // the drive with it.
        if (in.snErrReuse && r.nItemResult[kItemDownload] == kItemFail && r.bSerialReusable) {
            const std::string sn = PrintableField(r.sSN);
            if (!sn.empty()) result.failedDownloadSns.push_back(sn);
        }
        if (!HasErrorReportFile(r.nErrorCode)) continue;
        int logCode = r.nLogErrorCode;
        const std::string text = ErrorReportText(r.nErrorCode, details.Read(p.port, r.nErrorCode), p.port,
                                                 in.sectorsPerPage, &logCode);
        r.nLogErrorCode = logCode;
        const std::string path =
            (in.logFolder / ErrorReportFileName(in.endTime, p.port, PrintableField(r.sSN))).string();
        // A report that cannot be made is named with the run's lost files; the others still go in.
        if (platform::SaveFileAtomically(path, text, &why))
            result.errorFiles.push_back(path);
        else
            Lost(result, path, why);
    }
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
