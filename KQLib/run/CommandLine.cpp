#include "KQLib/run/CommandLine.h"

#include <algorithm>
#include <cctype>

#include "KQLib/log/DebugLog.h"

namespace {

constexpr const char* kInitFunc = "InitFunc";

// The item of an "InitFunc<n>" argument: decimal digits without a sign or leading zero; -1 otherwise.
int InitFuncItem(const std::string& arg) {
    const std::string prefix = kInitFunc;
    if (arg.size() <= prefix.size() || arg.compare(0, prefix.size(), prefix) != 0) return -1;
    const std::string digits = arg.substr(prefix.size());
    if (digits.size() > 6 || (digits.size() > 1 && digits[0] == '0')) return -1;
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return -1;
    return std::stoi(digits);
}

}  // namespace

bool IsCmdLineKeyword(const std::string& arg) {
    return arg == "ClearInitFunc" || arg == "AutoExecute" || arg == "AutoExecuteQuit" ||
           InitFuncItem(arg) >= 0;
}

CmdLineKeywords PaserCmdLine(std::span<const std::string> args, int itemCount) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    DebugLogPrint("######### - CmdLine is %s\n", line.c_str());
    CmdLineKeywords k;
    auto has = [&](const std::string& word) {
        return std::find(args.begin(), args.end(), word) != args.end();
    };
    k.clearInitFunc = has("ClearInitFunc");
    for (int j = 0; j < itemCount; ++j)
        if (has(kInitFunc + std::to_string(j))) k.initFunc.push_back(j);
    k.autoExecuteQuit = has("AutoExecuteQuit");
    k.autoExecute = k.autoExecuteQuit || has("AutoExecute");
    return k;
}
