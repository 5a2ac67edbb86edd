#include "KQLib/run/RunEndFiles.h"

#include "KQLib/settings/ProfileIni.h"

namespace fs = std::filesystem;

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
    return ini.Save(error);
}

RunEndFiles WriteRunEndFiles(const RunFilesInput& in, ExecutionLogName& log, std::span<const u8> runPorts,
                             const YieldCounters& counters) {
    RunEndFiles end;
    end.files = WriteRunFilesForPorts(in, log, runPorts);
    // After the log: a kill before this line leaves the counters without the run, never with a
    // run the log does not hold. A log that could not be written is reported; its drives were
    // tested all the same and are counted.
    end.countersSaved = WriteYieldCounters(in.logFolder, counters, &end.countersError);
    return end;
}
