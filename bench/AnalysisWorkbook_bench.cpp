// The RDT analysis workbook of a station's die-information files: 16 and 128 drives of 32 dies
// each (4 channels x 8 chip enables), listed from their folder and written as one .xlsx. The
// operator waits for it with the window locked, so it must stay short at 128 drives (4,096 rows).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "KQLib/log/Messages.h"
#include "KQLib/results/AnalysisWorkbook.h"
#include "KQLib/results/DieInfoFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDiesPerDrive = 32;

fs::path Folder(int drives) {
    const fs::path folder = fs::temp_directory_path() / ("fenmora-bench-analysis-" + std::to_string(drives));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::tm t{};
    for (int port = 0; port < drives; ++port)
        for (int die = 0; die < kDiesPerDrive; ++die) {
            results::DieRecord d;
            d.badBlocks = static_cast<u16>(20 + die);
            d.planeBad = {static_cast<u16>(die), 4, 5, 6};
            d.result = die % 7 == 0 ? 0x02 : 0;
            d.tProg = 1650;
            const u8 map = static_cast<u8>(die % 4 | (die / 4) << 2);
            const std::string sn = StrFormat("FNM%05d", port);
            const results::DieTestInfoRecord r = results::MakeDieTestInfo(map, d, sn);
            std::ofstream(folder / (results::DieTestInfoName(map, t, static_cast<u8>(port), sn) + ".bin"),
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
        }
    return folder;
}

void Workbook(benchmark::State& state) {
    const int drives = static_cast<int>(state.range(0));
    const fs::path folder = Folder(drives);
    const fs::path book = folder / "bench.xlsx";
    int rows = 0;
    for (auto _ : state) {
        const results::AnalysisFileList list = results::LoadAnalysisFile(folder);
        rows = results::ParsingAnalysisRawFile(list.files, book).rows;
        fs::remove(book);
    }
    state.counters["rows"] = rows;
    state.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    fs::remove_all(folder);
}
BENCHMARK(Workbook)->ArgName("drives")->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace
