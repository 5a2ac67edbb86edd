// The names of the execution logs: one family per kind ("MPT_" or "SORT_") and day, numbered from
// 0, the next number taken once a file has reached the roll size. Kept apart from the writer so that
// the window can name the files without the run's records.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

inline constexpr std::uintmax_t kExecutionLogRollSize = 83000;

// The current file of one family: pattern is the log folder + kind + yyyymmdd; the file is the
// pattern followed by "_%03d.txt" of the index.
struct ExecutionLogName {
    std::string pattern;
    int index = 0;
    std::string fileName;
};
std::string ExecutionLogFile(const std::string& pattern, int index);
// The family's file at start-up: the last index from 0 without a gap (0 when none exists), or the
// next one when that file already holds kExecutionLogRollSize bytes or more.
ExecutionLogName FindExecutionLog(const std::filesystem::path& logFolder, const std::string& kind,
                                  const std::tm& date);
