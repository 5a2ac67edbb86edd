// The keywords of the command line: "ClearInitFunc" clears the test-item list, "InitFunc<n>" checks
// item n, "AutoExecute" presses Execute once the window is up, and "AutoExecuteQuit" also ends the
// program after that run. Each keyword is a whole argument of its own, so a folder or file name
// that contains one (the program's own path included) never starts a run.
#pragma once

#include <span>
#include <string>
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
