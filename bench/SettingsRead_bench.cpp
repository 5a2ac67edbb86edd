// Reading the settings file at the largest size the loaders take (1 MB): every section reader
// looks several hundred keys up, each lookup one pass over the text, so a file of one long line
// must cost about what a file of many short lines does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"
#include "platform/Clock.h"

namespace {

std::string SettingsFile(bool oneLongLine) {
    std::string text = "[Setting]\nTimeOut=3\n";
    const size_t room = kMaxIniFileBytes - text.size() - 1;
    if (oneLongLine) {
        text += "Long=" + std::string(room - 5, 'x') + "\n";
    } else {
        while (text.size() + 20 < kMaxIniFileBytes) text += "UnknownKey=some text\n";
    }
    const std::string path = (std::filesystem::temp_directory_path() / "fenmora-bench-VARODE.ini").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void ReadOneMegabyte(benchmark::State& state) {
    platform::VirtualClock clock;  // the reader's pause takes no time
    platform::SetClock(&clock);
    const std::string path = SettingsFile(state.range(0) != 0);
    for (auto _ : state) ReadMPTIni(path);
    platform::SetClock(nullptr);
    std::remove(path.c_str());
}
BENCHMARK(ReadOneMegabyte)->ArgName("oneLongLine")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
