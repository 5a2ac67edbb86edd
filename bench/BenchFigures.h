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

// The calling thread's CPU time (its own work and what the kernel does for it).
inline double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A figure of /proc/self/status in MB ("VmRSS:" the resident memory now, "VmHWM:" its peak).
inline double StatusMb(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    double kb = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) kb = std::atof(line + n);
    std::fclose(f);
    return kb / 1024.0;
}

// Resident memory of the process in MB, after handing freed memory back to the system.
inline double ResidentMb() {
    malloc_trim(0);
    return StatusMb("VmRSS:");
}

// The peak resident memory in MB since the last ResetPeakResident (or the start).
inline double PeakResidentMb() {
    return StatusMb("VmHWM:");
}
// Starts a new peak at what the process holds now; false when the kernel does not allow it. The
// heap is not trimmed first: what the process keeps of its freed heap counts in the peak, as it
// does in the program.
inline bool ResetPeakResident() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace benchfig
