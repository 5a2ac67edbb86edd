// The judgements of the MPT and SORT steps that do not depend on how a command is sent: the DQS
// sweep's range check, the Check Tables counters, and the sorting program's status poll.
#pragma once

#include <array>
#include <functional>
#include <span>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"

class PortSteps;

inline constexpr size_t kNandSweepResultBytes = 12;

// Takes the sweep's 12 result bytes (best DQSI[2], best DQSO[2], safe DQSI[2][2], safe DQSO[2][2])
// into the record, logs each safe range and returns whether all four ranges reach minRange.
bool ApplyNandSweepResult(std::span<const u8, kNandSweepResultBytes> result, u8 minRange,
                          _PortDevInfo& record);

// Check Tables: the code of the outcome (0 pass, 13 a failed procedure, 55 "Bad block is over").
// When both procedures passed but one of counters 1-4 is not zero, the reply starts with 0xBB and
// the five counters (least significant byte first), which the failure report reads.
int CheckTablesCode(bool tablesPassed, bool functionPassed, const std::array<u32, 5>& counters,
                    std::span<u8> reply);

// The sorting program's status poll after the jump to it. linkStep: the "Sorting SATA Link" step,
// which reads the status by the one table of the sorting status poll (MeaningOfSortStatus): 1 (the
// program running) passes as running; a finished status (4, 5, 6, 8 and 2) passes as finished, the
// drive's verdict then the poll's to report; 7 (its pattern failed) fails, and so does a status
// that means no sorting result (3, 9-255), named in the log. readStatus reads the 512-byte status
// block into the reply and says whether the read succeeded. Status 0 (the program still starting)
// is re-read once a second, at most ten times more; a stop request ends the poll.
enum class SortPoll { Pass, PassRunning, PassFinished, Fail };
SortPoll PollSortStatus(PortSteps& steps, bool linkStep,
                        const std::function<bool(std::span<u8>)>& readStatus);
