#include "KQLib/run/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "KQLib/log/DebugLog.h"
#include "platform/Paths.h"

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

void Usage(std::FILE* to, const char* name) {
    std::fprintf(
        to,
        "usage: %s [--station DIR] [--sim FILE] [KEYWORD...]\n"
        "  --station DIR   the station folder (settings file, flash list, DAT/, PARA/, TMC/, ...);\n"
        "                  default: the program's own folder\n"
        "  --sim FILE      run on the simulated station that FILE describes instead of the\n"
        "                  machine's own devices\n"
        "  KEYWORD         ClearInitFunc, InitFunc<n>, AutoExecute or AutoExecuteQuit, each a\n"
        "                  whole argument\n"
        "       %s [--station DIR] --set-code NAME\n"
        "                  asks twice for a new access code and keeps its hash in the station's\n"
        "                  Access.ini (NAME: Unlock, SettingsPages, Engineering, EngineeringRewrite)\n",
        name, name);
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

bool TakeStationFolder(const char* dir) {
    std::error_code ec;
    // An empty argument names no folder (and would make the absolute path throw).
    const std::filesystem::path folder = *dir ? std::filesystem::absolute(dir, ec) : std::filesystem::path();
    if (folder.empty() || ec) return false;
    platform::SetProgramFolder(folder);
    return true;
}

bool HasKeywordArgument(int argc, char** argv, std::string_view keyword) {
    for (int i = 1; i < argc; ++i) {
        if ((!std::strcmp(argv[i], "--station") || !std::strcmp(argv[i], "--sim")) && i + 1 < argc)
            ++i;
        else if (argv[i] == keyword)
            return true;
    }
    return false;
}

std::optional<ProgramOptions> ParseProgramOptions(int argc, char** argv, const char* programName,
                                                  int* exitCode, std::FILE* out, std::FILE* err) {
    ProgramOptions options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--station") && i + 1 < argc) {
            if (!TakeStationFolder(argv[++i])) {
                std::fprintf(err, "%s: --station needs a folder\n", programName);
                Usage(err, programName);
                *exitCode = 2;
                return std::nullopt;
            }
        } else if (!std::strcmp(argv[i], "--sim") && i + 1 < argc) {
            options.simFile = argv[++i];
        } else if (IsCmdLineKeyword(argv[i])) {
            options.keywords.emplace_back(argv[i]);
        } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(out, programName);
            *exitCode = 0;
            return std::nullopt;
        } else {
            std::fprintf(err, "%s: unknown argument '%s'\n", programName, argv[i]);
            Usage(err, programName);
            *exitCode = 2;
            return std::nullopt;
        }
    }
    return options;
}
