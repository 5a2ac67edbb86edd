/*
 * Keeps one optional record per port behind one mutex, from which readers of result blocks learn
 * what a SORT run left. NewSortRunStart must come before BeginSortRunRecord, which stamps the
 * current START number into the port's record. The worker then adds the earlier blocks, the
 * drive's identities, the sorting program's start and a failure or stop; a note for a port without
 * a record is dropped. Readers get a copy through PortSortRunRecord and judge it without holding
 * the lock.
 */
#include "KQLib/procedures/SortRunRecord.h"

#include <algorithm>
#include <mutex>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/SortResults.h"

namespace {

// Written by the window (START, the device scan) and the port's worker, read by every reader.
std::mutex g_sortRunMutex;
std::array<std::optional<SortRunRecord>, kMaxPorts> g_sortRuns;  // by g_sortRunMutex
u64 g_start = 0;                                                 // by g_sortRunMutex

}  // namespace

// One differing field ends the comparison with No, even after the other agreed. Serial A1 without
// a WWN against A1 with W1 gives Yes on the serial alone; A1 with W1 against A1 with W2 gives No.
SameDrive CompareDrives(const SortDriveIdentity& a, const SortDriveIdentity& b) {
    bool common = false;
    for (const auto field : {&SortDriveIdentity::serial, &SortDriveIdentity::wwn}) {
        if ((a.*field).empty() || (b.*field).empty()) continue;
        if (a.*field != b.*field) return SameDrive::No;
        common = true;
    }
    return common ? SameDrive::Yes : SameDrive::CannotTell;
}

std::string SortDriveIdentityText(const SortDriveIdentity& id) {
    return "SN " + (id.serial.empty() ? std::string("-") : id.serial) + ", WWN " +
           (id.wwn.empty() ? std::string("-") : id.wwn);
}

SameDrive SortRunRecord::Names(const SortDriveIdentity& now) const {
    // A WWN the run's drive never gave, where it gave one, names another drive: an identity the
    // drive gave without its WWN (the serial number its program recorded) never outweighs it.
    bool wwnSaid = false;
    for (const SortDriveIdentity& id : drive) {
        if (id.wwn.empty() || now.wwn.empty()) continue;
        if (id.wwn == now.wwn) {
            // Takes back a mismatch an earlier identity may have set: with W1 and W2 recorded and
            // W2 asked for, the first turn sets the flag and the second clears it.
            wwnSaid = false;
            break;
        }
        wwnSaid = true;
    }
    if (wwnSaid) return SameDrive::No;
    SameDrive named = SameDrive::CannotTell;
    for (const SortDriveIdentity& id : drive) {
        const SameDrive same = CompareDrives(id, now);
        // One match outweighs mismatches already seen, since the drive may have given several
        // serial numbers during the run. An empty list stays at CannotTell.
        if (same == SameDrive::Yes) return same;
        if (same == SameDrive::No) named = same;
    }
    return named;
}

void BeginSortRunRecord(u8 port) {
    if (port >= kMaxPorts) return;
    std::lock_guard lock(g_sortRunMutex);
    // Replaces the whole record, so no note of an earlier run on the port survives.
    g_sortRuns[port] = SortRunRecord{};
    g_sortRuns[port]->start = g_start;
}

void NewSortRunStart() {
    std::lock_guard lock(g_sortRunMutex);
    ++g_start;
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
    // Set under the same lock as the blocks, so that no reader sees the flag without the list it
    // vouches for.
    g_sortRuns[port]->earlierNoted = true;
}

void NoteSortingProgramRan(u8 port) {
    if (port >= kMaxPorts) return;
    std::lock_guard lock(g_sortRunMutex);
    if (g_sortRuns[port]) g_sortRuns[port]->sortingProgramRan = true;
}

void NoteSortRunDrive(u8 port, const SortDriveIdentity& drive) {
    if (port >= kMaxPorts || drive.SaysNothing()) return;
    std::lock_guard lock(g_sortRunMutex);
    if (!g_sortRuns[port]) return;
    std::vector<SortDriveIdentity>& ids = g_sortRuns[port]->drive;
    // Drops exact repeats only: S1 without a WWN and S1 with W1 both stay, and Names weighs them
    // together.
    if (std::find(ids.begin(), ids.end(), drive) != ids.end()) return;
    ids.push_back(drive);
    DebugLogPrint("[%d] the SORT run's drive: %s\n", port + 1, SortDriveIdentityText(drive).c_str());
}

std::vector<SortRunRecord> TwinSortRuns(u8 port, const SortRunRecord& run, const SortDriveIdentity& now) {
    std::vector<SortRunRecord> twins;
    std::lock_guard lock(g_sortRunMutex);
    for (u8 p = 0; p < kMaxPorts; ++p) {
        const std::optional<SortRunRecord>& other = g_sortRuns[p];
        // A port whose sorting program never ran is one too: its drive keeps the blocks it held.
        if (p == port || !other || other->start != run.start) continue;
        // Names takes no lock, so it can run here; PortSortRunRecord would lock the held mutex a
        // second time.
        if (other->Names(now) == SameDrive::Yes) twins.push_back(*other);
    }
    return twins;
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
    // Only a pass can be turned into a fail; any other phase goes through unchanged.
    if (m.phase != SortPhase::Pass || SortRunResultFlags(port) == 0) return m;
    DebugLogPrint("[%d] the sorting program reports status %d, but its SORT run passes nowhere: fail\n",
                  port + 1, status);
    return MeaningOfSortStatus(kSortStatusFinishedFail);
}

// XORs each byte in before multiplying; the u64 product wraps on overflow. The caller starts from
// kFingerprintStart and hands each result in as h for the next page, so page order counts. Zero
// bytes return h unchanged.
u64 PagesFingerprint(u64 h, const u8* page, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        h ^= page[i];
        h *= 1099511628211ull;
    }
    return h;
}
