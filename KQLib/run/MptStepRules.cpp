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
    record.dwNandSweep_DQSI = static_cast<u32>(bestI[0] | bestI[1] << 4);
    record.dwNandSweep_DQSO = static_cast<u32>(bestO[0] | bestO[1] << 4);
    std::memcpy(record.bSafeDQSI, safeI, 4);
    std::memcpy(record.bSafeDQSO, safeO, 4);
    bool inRange = true;
    for (int i = 0; i < 2; ++i) {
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
    if (passed && (counters[1] | counters[2] | counters[3] | counters[4]) != 0 && reply.size() >= 21) {
        reply[0] = 0xBB;
        for (size_t c = 0; c < counters.size(); ++c)
            for (size_t b = 0; b < 4; ++b) reply[1 + c * 4 + b] = static_cast<u8>(counters[c] >> (8 * b));
        passed = false;
    }
    if (passed) return 0;
    return !reply.empty() && reply[0] == 0xBB ? 55 : 13;
}

SortPoll PollSortStatus(PortSteps& steps, bool linkStep,
                        const std::function<bool(std::span<u8>)>& readStatus) {
    const int port = steps.Port();
    int initReplies = 0;
    for (;;) {
        if (steps.CheckStop()) return SortPoll::Fail;
        std::span<u8> reply = steps.Reply();
        if (!readStatus(reply)) return SortPoll::Fail;
        if (std::memcmp(reply.data(), "SORT", 4) != 0) {
            DebugLogPrint("VP PROC_SORT_STATUS return no log \n");
            return SortPoll::Fail;
        }
        if (linkStep && reply[4] != 0 && reply[4] != 7) {
            const SortStatusMeaning m = MeaningOfSortStatus(reply[4]);
            switch (m.phase) {
                case SortPhase::Running:
                    DebugLogPrint("Port(%d)-Load pattern Pass or RDT Running !\n", port);
                    return SortPoll::PassRunning;
                case SortPhase::Pass:
                case SortPhase::Fail:
                    DebugLogPrint("Port(%d) the sorting program has already finished (status %d)\n", port,
                                  reply[4]);
                    return SortPoll::PassFinished;
                case SortPhase::NoResult:
                    DebugLogPrint("Port(%d) the sorting program reports status %d: no sorting result\n", port,
                                  reply[4]);
                    return SortPoll::Fail;
            }
        }
        switch (reply[4]) {
            case 7:
                DebugLogPrint("Port(%d)-Load pattern Fail!\n", port);
                return SortPoll::Fail;
            case 8:
                if (!linkStep) DebugLogPrint("Port(%d)-Load pattern Pass!\n", port);
                return SortPoll::Pass;
            case 1:
                if (!linkStep) break;
                DebugLogPrint("Port(%d)-Load pattern Pass or RDT Running !\n", port);
                return SortPoll::PassRunning;
            case 0:
                DebugLogPrint("RDT FW Init! %d\n", initReplies);
                ++initReplies;
                if (!steps.Sleep(1000) || initReplies > 10) return SortPoll::Fail;
                break;
            default:
                break;
        }
    }
}
