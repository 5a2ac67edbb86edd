// Fuzzes the command line: any arguments (NUL-separated in the input) through both programs'
// option reader and the test-item keywords. Nothing may crash or throw; a keyword counts only as a
// whole argument, items are checked in list order within the list, each at most once, and
// "AutoExecuteQuit" also presses Execute.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "KQLib/run/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The help and complaints a real start would print are kept off the fuzzer's output.
    static std::FILE* const quiet = std::fopen("/dev/null", "w");
    if (size < 1) return 0;
    const int itemCount = data[0] % 40;
    std::vector<std::string> args;
    std::string arg;
    for (size_t i = 1; i < size && args.size() < 32; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    if (args.size() < 32) args.push_back(arg);

    const CmdLineKeywords k = PaserCmdLine(args, itemCount);
    const std::set<std::string> whole(args.begin(), args.end());
    if (k.clearInitFunc != whole.count("ClearInitFunc") ||
        k.autoExecuteQuit != whole.count("AutoExecuteQuit") ||
        k.autoExecute != (whole.count("AutoExecute") || k.autoExecuteQuit))
        __builtin_trap();
    int last = -1;
    for (int item : k.initFunc) {
        if (item <= last || item >= itemCount || !whole.count("InitFunc" + std::to_string(item)))
            __builtin_trap();
        last = item;
    }

    std::vector<char*> argv{const_cast<char*>("Fenmora")};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int exitCode = -1;
    const auto options = ParseProgramOptions(static_cast<int>(argv.size() - 1), argv.data(), "Fenmora",
                                             &exitCode, quiet, quiet);
    if (options) {
        for (const std::string& w : options->keywords)
            if (!IsCmdLineKeyword(w)) __builtin_trap();
    } else if (exitCode != 0 && exitCode != 2) {
        __builtin_trap();
    }
    return 0;
}
