// Faults of the page writes and block erases of a download, counted from when a test arms them:
// the power goes at a chosen page write or block erase (that command and every later write or
// erase never reach the NAND, and the host sees them fail), a page write that the controller refuses, and a
// page write that lands with a flipped byte (the host's read-back finds it). Power back on resets the
// controller and boots it as jump event 0 would.
#pragma once

#include <cstdint>

#include "drivesim/SimDrive.h"

namespace drivesim {

struct PageWriteFaults {
    static constexpr int kNever = -1;
    int powerCutAt = kNever;  // index of the page write (from 0) at which the power goes
    int failAt = kNever;      // index of the page write the controller refuses
    int garbleAt = kNever;    // index of the page write that lands with byte 0 flipped
    int eraseCutAt = kNever;  // index of the block erase (from 0) at which the power goes
    int writes = 0;           // page writes seen since armed
    int erases = 0;           // block erases seen since armed
    bool poweredOff = false;
};

// Wraps the drive's page write and block erase (the drive must answer them in its current mode,
// as the loader and the diagnostic program do). Call once per drive; it starts unarmed.
PageWriteFaults& InstallPageWriteFaults(SimDrive& drive);
PageWriteFaults& PageFaults(SimDrive& drive);
// Power back: the faults are disarmed, the controller starts in its loader and boots what its NAND
// or SPI flash holds. False when no jump handler answered.
bool PowerCycle(SimDrive& drive);

}  // namespace drivesim
