// Faults of the page writes and block erases of a download, counted from when a test arms them:
// the power goes at a chosen page write or block erase (a write at the cut and every later write
// or erase never reach the NAND; an erase at the cut does, and leaves the block erased; the host
// sees them fail), a page write that the controller refuses, and a page write that lands with a
// flipped byte (the host's read-back finds it). The cuts may count only the commands of one block.
// Power back on resets the controller and boots it as jump event 0 would.
//
// The station file's `cut` is the same power cut counted from the program's start; it happens
// once, and a kept drive's state records that it did.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "drivesim/SimDrive.h"

namespace drivesim {

struct PageWriteFaults {
    static constexpr int kNever = -1;
    static constexpr int kAnyBlock = -1;
    int powerCutAt = kNever;   // index of the page write (from 0) at which the power goes
    int failAt = kNever;       // index of the page write the controller refuses
    int garbleAt = kNever;     // index of the page write that lands with byte 0 flipped
    int eraseCutAt = kNever;   // index of the block erase (from 0) at which the power goes
    int cutBlock = kAnyBlock;  // the power cuts count only the writes and erases of this block
    int writes = 0;            // page writes seen since armed
    int erases = 0;            // block erases seen since armed
    int cutWrites = 0;         // page writes the power cut counts (of cutBlock, or all)
    int cutErases = 0;         // block erases the power cut counts
    bool poweredOff = false;
    // Called with the index of each page write before it lands (a test changes the world mid-way
    // through a download with it: the file being written replaced, say).
    std::function<void(int)> beforeWrite;
};

// Wraps the drive's page write and block erase (the drive must answer them in its current mode,
// as the loader and the diagnostic program do). A second call only returns the faults.
PageWriteFaults& InstallPageWriteFaults(SimDrive& drive);
PageWriteFaults& PageFaults(SimDrive& drive);
// Power back: the faults are disarmed, the controller starts in its loader and boots what its NAND
// or SPI flash holds (a pending station cut is armed again). False when no jump handler answered.
bool PowerCycle(SimDrive& drive);

// The station file's cut of a drive: the power goes at its n-th page write (or block erase),
// counted from 1 since the program started.
struct StationCut {
    bool erase = false;
    int nth = 0;  // 0: none
    bool happened = false;
    std::string Text() const;  // "write=N" or "erase=N"; empty without a cut
};
// Gives the drive its cut and arms it.
void SetStationCut(SimDrive& drive, bool erase, int nth);
// The cut, when it has happened ("write=N"); empty otherwise. What a kept drive's state records.
std::string StationCutHappened(SimDrive& drive);
// A kept state says this cut already happened: it is disarmed for good.
void StationCutRecorded(SimDrive& drive, const std::string& text);

}  // namespace drivesim
