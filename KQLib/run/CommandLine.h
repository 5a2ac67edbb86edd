// The keywords of the command line: "ClearInitFunc" clears the test-item list, "InitFunc<n>" checks
// item n, "AutoExecute" presses Execute once the window is up, and "AutoExecuteQuit" also ends the
// program after that run. Each keyword is a whole argument of its own, so a folder or file name
// that contains one (the program's own path included) never starts a run.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct CmdLineKeywords {
    bool clearInitFunc = false;
    std::vector<int> initFunc;  // items to check, in the order of the list
    bool autoExecute = false;
    bool autoExecuteQuit = false;
};

// True for an argument that is one of the keywords (items counted without a bound).
bool IsCmdLineKeyword(const std::string& arg);

// The keywords among args (the arguments after the program's path); items at or beyond itemCount
// are left out. Logs the command line.
CmdLineKeywords PaserCmdLine(std::span<const std::string> args, int itemCount);

// The options both programs take.
struct ProgramOptions {
    const char* simFile = nullptr;      // --sim FILE: the simulated station to use
    std::vector<std::string> keywords;  // "AutoExecute", "InitFunc3", ... (above)
};

// Makes "--station DIR" the program folder; false, and nothing changes, for a DIR that names no
// path (an empty argument).
bool TakeStationFolder(const char* dir);

// Whether the arguments hold keyword as a whole argument (read as ParseProgramOptions reads them: the
// folder after --station and the file after --sim are no keywords), without acting on them.
bool HasKeywordArgument(int argc, char** argv, std::string_view keyword);

// Reads the arguments (--station DIR sets the program folder at once). nullopt when the program
// should end (help shown, or an unknown or unusable argument): exitCode then holds its code. The
// help goes to out, a complaint with the help to err.
std::optional<ProgramOptions> ParseProgramOptions(int argc, char** argv, const char* programName,
                                                  int* exitCode, std::FILE* out = stdout,
                                                  std::FILE* err = stderr);
