#include "KQLib/run/RunEndFiles.h"

#include <algorithm>

#include "KQLib/log/DebugLog.h"
#include "KQLib/settings/ProfileIni.h"

namespace fs = std::filesystem;

namespace {

// The counters a run will leave once its lines are in the log, written before the log: a kill
// between the log and the counters leaves them here, and the next start takes them when the log
// holds the run (its last "No." went past the mark written with them).
constexpr const char* kPendingSection = "RunInLog";

}  // namespace

YieldCounters ReadYieldCounters(const fs::path& logFolder) {
    const ProfileIni ini((logFolder / kYieldFileName).string());
    YieldCounters c;
    c.total = static_cast<u32>(ini.ReadInteger("TestRecord", "TotalTestCount", 0));
    c.pass = static_cast<u32>(ini.ReadInteger("TestRecord", "NumberOfPass", 0));
    return c;
}

bool WriteYieldCounters(const fs::path& logFolder, const YieldCounters& c, std::string* error) {
    ProfileIni ini((logFolder / kYieldFileName).string());
    ini.WriteInteger("TestRecord", "TotalTestCount", static_cast<i32>(c.total));
    ini.WriteInteger("TestRecord", "NumberOfPass", static_cast<i32>(c.pass));
    ini.EraseSection(kPendingSection);
    return ini.Save(error);
}

bool WritePendingYieldCounters(const fs::path& logFolder, const YieldCounters& after, int lastLoggedNumber,
                               std::string* error) {
    ProfileIni ini((logFolder / kYieldFileName).string());
    ini.WriteInteger(kPendingSection, "LastNumber", lastLoggedNumber);
    ini.WriteInteger(kPendingSection, "TotalTestCount", static_cast<i32>(after.total));
    ini.WriteInteger(kPendingSection, "NumberOfPass", static_cast<i32>(after.pass));
    return ini.Save(error);
}

YieldCounters SettleYieldCounters(const fs::path& logFolder, std::string* error) {
    const ProfileIni ini((logFolder / kYieldFileName).string());
    YieldCounters c = ReadYieldCounters(logFolder);
    if (!ini.SectionExists(kPendingSection)) return c;
    const int mark = ini.ReadInteger(kPendingSection, "LastNumber", -1);
    const int last = LastLoggedNumber(logFolder);
    if (mark >= 0 && last > mark) {
        // The log holds the run the counters were not saved for: they are brought up to it.
        const auto pending = [&](const char* key) {
            return static_cast<u32>(std::max(0, ini.ReadInteger(kPendingSection, key, 0)));
        };
        c.total = std::max(c.total, pending("TotalTestCount"));
        c.pass = std::max(c.pass, pending("NumberOfPass"));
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
    std::string pendingError;
    if (!WritePendingYieldCounters(in.logFolder, counters, LastLoggedNumber(in.logFolder), &pendingError))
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
