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

// What a sorting status byte means at the two steps that start the sorting program ("Check RDT
// FW" and "Sorting SATA Link"): one table, from the status poll's (MeaningOfSortStatus).
//   status             Check RDT FW          Sorting SATA Link
//   8                  pass                  pass, finished
//   7                  fail                  fail
//   0 (starting)       read again in 1 s, the eleventh fails
//   1 (running)        read again in 1 s     pass, running
//   4, 5, 6            pass, finished        pass, finished
//   2 (finished fail)  fail                  pass, finished (the status poll reports the verdict)
//   3, 9-255           fail (no sorting result)
// A status read again is read after a pause, never at once; the port's watchdog bounds the wait.
enum class SortStepAction { Pass, PassRunning, PassFinished, Fail, WaitStarting, WaitRunning };
SortStepAction SortStatusAtStep(u8 status, bool linkStep);

// The sorting program's status poll after the jump to it, by that table. readStatus reads the
// 512-byte status block into the reply and says whether the read succeeded; a failed read or a
// reply without the mark "SORT" fails; a stop request ends the poll.
enum class SortPoll { Pass, PassRunning, PassFinished, Fail };
SortPoll PollSortStatus(PortSteps& steps, bool linkStep,
                        const std::function<bool(std::span<u8>)>& readStatus);
