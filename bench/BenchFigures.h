// Figures the station benchmarks report beside Google Benchmark's own: the CPU time of the whole
// process (every thread) and the memory it holds.
#pragma once

#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <cstring>

namespace benchfig {

inline double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Resident memory of the process in MB, after handing freed memory back to the system.
inline double ResidentMb() {
    malloc_trim(0);
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024.0;
}

}  // namespace benchfig
