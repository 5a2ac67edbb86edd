#include "KQLib/run/RunEndFiles.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/ProfileIni.h"

namespace fs = std::filesystem;

namespace {

// The counters a run will leave once its lines are in the log, written before the log: a kill
// between the log and the counters leaves them here, and the next start takes them when the log
// holds the run (its last "No." went past the mark written with them).
constexpr const char* kPendingSection = "RunInLog";

constexpr const char* kCountersSection = "TestRecord";

// The value of key as a whole decimal number from min to max, or why it is not one.
std::optional<i64> WholeNumber(const ProfileIni& ini, const char* section, const char* key, i64 min, i64 max,
                               std::string* why) {
    if (!ini.ValueExists(section, key)) {
        *why = StrFormat("[%s] %s is missing", section, key);
        return std::nullopt;
    }
    const std::string text = ini.ReadString(section, key, "");
    const std::string_view digits = std::string_view(text).substr(text.starts_with('-') ? 1 : 0);
    i64 value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos ||
        ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        *why = StrFormat("[%s] %s=%s is not a count", section, key, text.c_str());
        return std::nullopt;
    }
    return value;
}

std::optional<u32> Count(const ProfileIni& ini, const char* section, const char* key, std::string* why) {
    const auto n = WholeNumber(ini, section, key, 0, std::numeric_limits<u32>::max(), why);
    return n ? std::optional<u32>(static_cast<u32>(*n)) : std::nullopt;
}

std::string_view TrimmedLine(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// Whether the file ends inside a line: every save ends its last line, so a file cut short (a
// count "12345" cut to "12") ends without one.
bool EndsInsideALine(const std::string& path) {
    std::string text;
    if (ReadStationFile(path, kMaxIniFileBytes, text) != StationFileRead::Whole) return false;
    return !text.empty() && text.back() != '\n' && text.back() != '\r';
}

// Why the counters of the file read into ini cannot be taken; empty when they can.
std::string Unreadable(const ProfileIni& ini, YieldCounters& c) {
    if (!ini.notRead().empty()) return ini.notRead();
    if (!ini.exists()) return {};
    if (EndsInsideALine(ini.path())) return "it ends inside a line: it was cut short";
    // Every line a save writes is a header or a key with its value: any other is a piece of one
    // (a count "12345" broken into "1" and "2345") that the profile reader would pass over.
    // The lines as read: an editor's byte-order mark, which the profile reader skips, is no part of one.
    std::string text = ini.Text();
    if (text.starts_with(kUtf8ByteOrderMark)) text.erase(0, kUtf8ByteOrderMark.size());
    for (size_t at = 0, n = 1; at < text.size(); ++n) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = TrimmedLine(std::string_view(text).substr(at, end - at));
        if (!line.empty() && !line.starts_with('[') && !line.starts_with(';') && line.find('=') == line.npos)
            return StrFormat("line %zu \"%s\" is no key with its value", n, std::string(line).c_str());
        at = end + 1;
    }
    if (const auto broken = ini.FirstBrokenHeader())
        return StrFormat("line %zu \"%s\" is a torn section header", broken->first, broken->second.c_str());
    if (!ini.SectionExists(kCountersSection)) {
        // A first run killed before its counters were saved leaves only what they were to be: a
        // file that is that section from its first line, and nothing else.
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (ini.SectionExists(kPendingSection) && ini.ReadSections().size() == 1 &&
            first != std::string::npos && text[first] == '[')
            return {};
        return StrFormat("it holds no [%s] counters", kCountersSection);
    }
    std::string why;
    const auto total = Count(ini, kCountersSection, "TotalTestCount", &why);
    const auto pass = total ? Count(ini, kCountersSection, "NumberOfPass", &why) : std::nullopt;
    if (!pass) return why;
    c = {*total, *pass};
    return {};
}

std::string Refusal(const fs::path& file, const std::string& why) {
    return StrFormat(
        "The yield counters in %s cannot be read (%s). Counting on from 0 would save over the station's "
        "totals: correct [%s] TotalTestCount and NumberOfPass in that file, or remove it to start the "
        "counters from 0.",
        file.c_str(), why.c_str(), kCountersSection);
}

// Writes each count as the unsigned number it is (a cast to the profile's 32-bit signed integer
// would write a count past 2^31 as a negative one, which no reader takes back).
bool WriteCount(ProfileIni& ini, const char* section, const char* key, u32 value) {
    return ini.WriteString(section, key, std::to_string(value));
}

}  // namespace

std::optional<YieldCounters> ReadYieldCounters(const fs::path& logFolder, std::string* refusal) {
    const fs::path file = logFolder / kYieldFileName;
    const ProfileIni ini(file.string());
    YieldCounters c;
    if (const std::string why = Unreadable(ini, c); !why.empty()) {
        if (refusal) *refusal = Refusal(file, why);
        DebugLogPrint("%s\n", Refusal(file, why).c_str());
        return std::nullopt;
    }
    return c;
}

bool WriteYieldCounters(const fs::path& logFolder, const YieldCounters& c, std::string* error) {
    ProfileIni ini((logFolder / kYieldFileName).string());
    (void)WriteCount(ini, kCountersSection, "TotalTestCount", c.total);
    (void)WriteCount(ini, kCountersSection, "NumberOfPass", c.pass);
    // Every copy of the record: one left behind would be taken at the next start, over a Reset too.
    while (ini.SectionExists(kPendingSection)) ini.EraseSection(kPendingSection);
    return ini.Save(error);
}

bool WritePendingYieldCounters(const fs::path& logFolder, const YieldCounters& after, int lastLoggedNumber,
                               std::string* error) {
    ProfileIni ini((logFolder / kYieldFileName).string());
    ini.WriteInteger(kPendingSection, "LastNumber", lastLoggedNumber);
    (void)WriteCount(ini, kPendingSection, "TotalTestCount", after.total);
    (void)WriteCount(ini, kPendingSection, "NumberOfPass", after.pass);
    return ini.Save(error);
}

std::optional<YieldCounters> SettleYieldCounters(const fs::path& logFolder, std::string* refusal,
                                                 std::string* error) {
    const fs::path file = logFolder / kYieldFileName;
    const ProfileIni ini(file.string());
    YieldCounters c;
    std::string why = Unreadable(ini, c);
    if (why.empty() && !ini.SectionExists(kPendingSection)) return c;
    // The pending record is read as whole as the counters: a torn one could hold a run the log has.
    std::optional<i64> mark;
    std::optional<u32> total, pass;
    if (why.empty()) mark = WholeNumber(ini, kPendingSection, "LastNumber", -1, INT32_MAX, &why);
    if (mark) total = Count(ini, kPendingSection, "TotalTestCount", &why);
    if (total) pass = Count(ini, kPendingSection, "NumberOfPass", &why);
    if (!pass) {
        if (refusal) *refusal = Refusal(file, why);
        DebugLogPrint("%s\n", Refusal(file, why).c_str());
        return std::nullopt;
    }
    // Whether the log holds the pending run decides what the counters are: a folder that cannot be
    // listed tells neither way.
    const std::optional<int> logged = LastLoggedNumber(logFolder, &why);
    if (!logged) {
        if (refusal) *refusal = Refusal(file, why);
        DebugLogPrint("%s\n", Refusal(file, why).c_str());
        return std::nullopt;
    }
    if (*mark >= 0 && *logged > *mark) {
        // The log holds the run the counters were not saved for: they are brought up to it.
        c.total = std::max(c.total, *total);
        c.pass = std::max(c.pass, *pass);
        DebugLogPrint("Yield counters brought up to the execution log: %u / %u\n", c.pass, c.total);
    }
    // A failed save is in *error for the caller; the counters returned hold all the same.
    if (!WriteYieldCounters(logFolder, c, error))
        DebugLogPrint("The settled yield counters were not saved\n");
    return c;
}

RunEndFiles WriteRunEndFiles(const RunFilesInput& in, ExecutionLogName& log, std::span<const u8> runPorts,
                             const YieldCounters& counters) {
    RunEndFiles end;
    // Before the log: what the counters will be once it holds the run. Nothing is lost without it:
    // it only covers a kill between the log and the counters, which are saved below all the same
    // (and reported when they are not).
    // A pending record marked with a number the folder did not give would be taken for a run the log
    // holds; without it only that kill's cover is lost.
    std::string pendingError;
    const std::optional<int> logged = LastLoggedNumber(in.logFolder, &pendingError);
    if (!logged || !WritePendingYieldCounters(in.logFolder, counters, *logged, &pendingError))
        DebugLogPrint("The pending yield counters could not be saved: %s\n", pendingError.c_str());
    end.files = WriteRunFilesForPorts(in, log, runPorts);
    // After the log: a kill before this line leaves the counters without the run, never with a
    // run the log does not hold. A log that could not be written is reported; its drives were
    // tested all the same and are counted.
    end.countersFile = (in.logFolder / kYieldFileName).string();
    end.countersSaved = WriteYieldCounters(in.logFolder, counters, &end.countersError);
    return end;
}

std::vector<std::string> RunEndFiles::LostFiles() const {
    std::vector<std::string> lost = files.lostFiles;
    if (!countersSaved) lost.push_back(countersFile + ": " + countersError);
    return lost;
}
