/*
 * Turns the raw bytes a drive returns into step outcomes. The sweep and table-check judgements
 * work only on what the caller passes in, writing their findings to the port record or back into
 * the reply. For the sorting program, PollSortStatus reads a status block, hands its status byte
 * to SortStatusAtStep, and then returns or sleeps and reads again. The block behind the final
 * outcome stays in the steps' reply, where StartSorting reads the status byte again after
 * PassFinished.
 */
#include "KQLib/run/MptStepRules.h"

#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/SortStatusTable.h"
#include "KQLib/run/PortSteps.h"

bool ApplyNandSweepResult(std::span<const u8, kNandSweepResultBytes> result, u8 minRange,
                          _PortDevInfo& record) {
    const u8* bestI = &result[0];
    const u8* bestO = &result[2];
    const u8* safeI = &result[4];  // [channel][first, last]
    const u8* safeO = &result[8];
    for (int i = 0; i < 2; ++i) {
        DebugLogPrint("######### - bBestDQSI[%d] : %d\n", i, bestI[i]);
        DebugLogPrint("######### - bBestDQSO[%d] : %d\n", i, bestO[i]);
    }
    // Index 0 fills the low four bits and index 1 starts at bit 4, so 5 and 7 give 0x75. The two
    // stay separable only while the first is below 16.
    record.dwNandSweep_DQSI = static_cast<u32>(bestI[0] | bestI[1] << 4);
    record.dwNandSweep_DQSO = static_cast<u32>(bestO[0] | bestO[1] << 4);
    // The safe ranges are stored before they are judged, so the record holds them even when the
    // sweep fails.
    std::memcpy(record.bSafeDQSI, safeI, 4);
    std::memcpy(record.bSafeDQSO, safeO, 4);
    bool inRange = true;
    for (int i = 0; i < 2; ++i) {
        // Both ends belong to the range: first 10 and last 14 give 5, which passes a minRange of 5
        // and fails one of 6.
        const u8 rangeI = static_cast<u8>(safeI[i * 2 + 1] - safeI[i * 2] + 1);
        const u8 rangeO = static_cast<u8>(safeO[i * 2 + 1] - safeO[i * 2] + 1);
        DebugLogPrint("######### - DQSI Safe Range : %d\n", rangeI);
        DebugLogPrint("######### - DQSO Safe Range : %d\n", rangeO);
        if (rangeI < minRange) {
            DebugLogPrint("######### - pNandSweepResult->bBestDQSI[%d] is out of range!\n", i);
            inRange = false;
        }
        if (rangeO < minRange) {
            DebugLogPrint("######### - pNandSweepResult->bBestDQSO[%d] is out of range!\n", i);
            inRange = false;
        }
    }
    return inRange;
}

int CheckTablesCode(bool tablesPassed, bool functionPassed, const std::array<u32, 5>& counters,
                    std::span<u8> reply) {
    bool passed = tablesPassed && functionPassed;
    // The 21 bytes are the mark plus five counters of four bytes. Counter 0 is copied along but
    // cannot cause the failure.
    if (passed && (counters[1] | counters[2] | counters[3] | counters[4]) != 0 && reply.size() >= 21) {
        reply[0] = 0xBB;
        // Counter c starts at byte 1 + 4c: a counters[1] of 0x0102 puts 02 in reply[5] and 01 in
        // reply[6].
        for (size_t c = 0; c < counters.size(); ++c)
            for (size_t b = 0; b < 4; ++b) reply[1 + c * 4 + b] = static_cast<u8>(counters[c] >> (8 * b));
        passed = false;
    }
    if (passed) return 0;
    // The mark alone selects 55, so a failed procedure whose reply already begins with 0xBB gets
    // 55 too.
    return !reply.empty() && reply[0] == 0xBB ? 55 : 13;
}

SortStepAction SortStatusAtStep(u8 status, bool linkStep) {
    // "Pattern loaded and passed": the RDT check's pass; at the link step a finished drive whose
    // verdict the status poll reports. "Pattern failed" fails both.
    if (status == 8) return linkStep ? SortStepAction::PassFinished : SortStepAction::Pass;
    if (status == 7) return SortStepAction::Fail;
    if (status == 0) return SortStepAction::WaitStarting;
    switch (MeaningOfSortStatus(status).phase) {
        case SortPhase::Running:
            // The link step hands a running program to the status poll; the RDT check waits for
            // the program's verdict, one read a second, until the watchdog ends the run.
            return linkStep ? SortStepAction::PassRunning : SortStepAction::WaitRunning;
        case SortPhase::Pass:
            // StartSorting updates the link and sort states for PassRunning and PassFinished but
            // not for Pass, so the RDT check also needs this value here.
            return SortStepAction::PassFinished;
        case SortPhase::Fail:
            // The link step passes it on to the poll that reports the verdict; the RDT check ends
            // on it: its program failed the drive.
            return linkStep ? SortStepAction::PassFinished : SortStepAction::Fail;
        case SortPhase::NoResult:
            return SortStepAction::Fail;
    }
    // A phase without a case above fails the step instead of being polled again.
    return SortStepAction::Fail;
}

SortPoll PollSortStatus(PortSteps& steps, bool linkStep,
                        const std::function<bool(std::span<u8>)>& readStatus) {
    const int port = steps.Port();
    int initReplies = 0;
    for (;;) {
        if (steps.CheckStop()) return SortPoll::Fail;
        std::span<u8> reply = steps.Reply();
        if (!readStatus(reply)) return SortPoll::Fail;
        // The mark fills bytes 0 to 3, so byte 4 counts as a status only once it matches.
        if (std::memcmp(reply.data(), "SORT", 4) != 0) {
            DebugLogPrint("VP PROC_SORT_STATUS return no log \n");
            return SortPoll::Fail;
        }
        const u8 status = reply[4];
        switch (SortStatusAtStep(status, linkStep)) {
            case SortStepAction::Pass:
                if (!linkStep) DebugLogPrint("Port(%d)-Load pattern Pass!\n", port);
                return SortPoll::Pass;
            case SortStepAction::PassRunning:
                DebugLogPrint("Port(%d)-Load pattern Pass or RDT Running !\n", port);
                return SortPoll::PassRunning;
            case SortStepAction::PassFinished:
                DebugLogPrint("Port(%d) the sorting program has already finished (status %d)\n", port,
                              status);
                return SortPoll::PassFinished;
            case SortStepAction::Fail:
                if (status == 7)
                    DebugLogPrint("Port(%d)-Load pattern Fail!\n", port);
                else
                    DebugLogPrint("Port(%d) the sorting program reports status %d: %s\n", port, status,
                                  MeaningOfSortStatus(status).phase == SortPhase::Fail ? "finished, fail"
                                                                                       : "no sorting result");
                return SortPoll::Fail;
            case SortStepAction::WaitStarting:
                DebugLogPrint("RDT FW Init! %d\n", initReplies);
                ++initReplies;
                // The first ten starting replies lead to another read; the eleventh makes the
                // count 11 and fails, after its own sleep. Running replies in between do not reset
                // the count.
                if (!steps.Sleep(1000) || initReplies > 10) return SortPoll::Fail;
                break;
            case SortStepAction::WaitRunning:
                if (!steps.Sleep(1000)) return SortPoll::Fail;
                break;
        }
    }
}
