// The parts of a sorting program's result block beyond what the scan judges: the run's serial
// number, run time, versions and settings in the whole-information page, each die's times, flash
// ID and position in its record, and the error, factory-bad-block, ECC-information and end pages.
// WriteSortDie (SimSortResults.h) calls these while it composes a block.
#pragma once

#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "drivesim/SimDrive.h"

namespace drivesim {

struct SimSortRun;
struct SimSortDie;

// One error record the program logged (16 bytes in an error page).
struct SimErrorRecord {
    u8 ce = 0, channel = 0;  // the die the record is about
    u8 planes = 1;           // failing planes, bit k = plane k
    u8 type = 0;             // 0-10
    u16 page = 0, unit = 0;
    u8 errorBits = 0;
    u8 action = 0;
    bool slc = false;
    u8 readLoop = 0, thermal = 0;
    u16 errorLoop = 0;
    u32 time = 0;  // 1/400 s
};

// Whole-information page: serial number, run time, version and the echoed settings.
void PutRunDetail(std::vector<u8>& info, const SimSortRun& run);
// Mark page: the error and factory page counts this block holds.
void PutMarkDetail(std::vector<u8>& mark, const SimSortDie& die, u32 unitBytes);
// The die's record in the die-information page.
void PutDieDetail(std::vector<u8>& dies, u32 at, const SimSortDie& die);
// Error pages, factory-bad-block pages, the ECC-information page and the end page.
bool WriteDieDetailPages(SimDrive& drive, const SimSortDie& die, std::string& error);

}  // namespace drivesim
