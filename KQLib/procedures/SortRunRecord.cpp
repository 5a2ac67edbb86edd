#include "KQLib/procedures/SortRunRecord.h"

#include <mutex>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/SortResults.h"

namespace {

// Written by the window (START, the device scan) and the port's worker, read by every reader.
std::mutex g_sortRunMutex;
std::array<std::optional<SortRunRecord>, kMaxPorts> g_sortRuns;  // by g_sortRunMutex

}  // namespace

void BeginSortRunRecord(u8 port) {
    if (port >= kMaxPorts) return;
    std::lock_guard lock(g_sortRunMutex);
    g_sortRuns[port] = SortRunRecord{};
}

void ForgetSortRunRecord(u8 port) {
    if (port >= kMaxPorts) return;
    std::lock_guard lock(g_sortRunMutex);
    g_sortRuns[port].reset();
}

void NoteEarlierResultBlocks(u8 port, const std::array<std::array<EarlierResultBlock, 16>, 4>& blocks) {
    if (port >= kMaxPorts) return;
    std::lock_guard lock(g_sortRunMutex);
    if (!g_sortRuns[port]) return;  // the run's record went (the drive changed): nothing to note
    g_sortRuns[port]->earlier = blocks;
    g_sortRuns[port]->earlierNoted = true;
}

void NoteSortingProgramRan(u8 port) {
    if (port >= kMaxPorts) return;
    std::lock_guard lock(g_sortRunMutex);
    if (g_sortRuns[port]) g_sortRuns[port]->sortingProgramRan = true;
}

void NoteSortRunDrive(u8 port, const std::string& drive) {
    if (port >= kMaxPorts || drive.empty()) return;
    std::lock_guard lock(g_sortRunMutex);
    if (!g_sortRuns[port] || g_sortRuns[port]->IsDrive(drive)) return;
    g_sortRuns[port]->drive.push_back(drive);
    DebugLogPrint("[%d] the SORT run's drive: SN %s\n", port + 1, drive.c_str());
}

void NoteSortRunFailed(u8 port, const char* why) {
    if (port >= kMaxPorts) return;
    std::lock_guard lock(g_sortRunMutex);
    if (!g_sortRuns[port] || !g_sortRuns[port]->sortingProgramRan) return;
    g_sortRuns[port]->failed = true;
    DebugLogPrint("[%d] the SORT run failed after its sorting program ran (%s): no reader passes the drive\n",
                  port + 1, why);
}

void NoteSortRunStopped(u8 port, const char* why) {
    if (port >= kMaxPorts) return;
    std::lock_guard lock(g_sortRunMutex);
    if (!g_sortRuns[port] || !g_sortRuns[port]->sortingProgramRan) return;
    g_sortRuns[port]->stopped = true;
    DebugLogPrint(
        "[%d] the SORT run was stopped after its sorting program ran (%s): it has no verdict of its own, "
        "no reader passes the drive\n",
        port + 1, why);
}

std::optional<SortRunRecord> PortSortRunRecord(u8 port) {
    if (port >= kMaxPorts) return std::nullopt;
    std::lock_guard lock(g_sortRunMutex);
    return g_sortRuns[port];
}

bool SortRunLeftNoResult(u8 port) {
    const std::optional<SortRunRecord> run = PortSortRunRecord(port);
    return run && !run->Leaves();
}

u8 SortRunResultFlags(u8 port) {
    const std::optional<SortRunRecord> run = PortSortRunRecord(port);
    return run && run->PassesNowhere() ? kSortFlagNotFinished : u8{0};
}

SortStatusMeaning SortRunStatusMeaning(u8 port, u8 status) {
    const SortStatusMeaning m = MeaningOfSortStatus(status);
    if (m.phase != SortPhase::Pass || SortRunResultFlags(port) == 0) return m;
    DebugLogPrint("[%d] the sorting program reports status %d, but its SORT run passes nowhere: fail\n",
                  port + 1, status);
    return MeaningOfSortStatus(kSortStatusFinishedFail);
}

u64 PagesFingerprint(u64 h, const u8* page, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        h ^= page[i];
        h *= 1099511628211ull;
    }
    return h;
}
