// The controller's boot from what the tool downloads: the loader block of every die (both copies)
// or else the sorting firmware image in the SPI flash. The loader tries the first copy of the
// loader block, then the second (each where LoaderCopyBlocks finds it: by the loader-block heads
// written in blocks 0-3, so the copy 1 of a map that gives some dies one block is that of the dies
// that hold one), and starts the first that is complete and consistent: the same
// bytes on every die, a well-formed head, every page of the plan written and readable with the
// ECC mode it was written with, the tables (system firmware) or the pattern pages (sorting
// firmware), and code parts that hold a system parameter page the firmware accepts or a sorting
// program it can run. When no copy boots it tries the SPI image; when that is missing or bad too
// it stays in its loader and keeps the reason (of the first copy that was written). Only a drive
// whose loader blocks the tool never wrote boots the firmware it came with. The booted firmware
// answers IDENTIFY with the identity it found in what it booted (serial number and WWN; model and
// firmware revision too for the system firmware).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "drivesim/FwTables.h"
#include "drivesim/LoaderInfo.h"
#include "drivesim/SimDrive.h"

namespace drivesim {

enum class ToolBoot : uint8_t {
    NotWritten,  // the tool never wrote a loader block and left no SPI image: the drive boots as configured
    Refused,     // something was written but nothing boots; the reason is kept
    SystemFirmware,
    Rdt,
};

struct ToolBootState {
    std::optional<std::array<uint8_t, 512>> identify;  // of the firmware booted last
    int copy = -1;                                     // loader-block copy it came from (-1: none)
    uint16_t block = 0xFFFF;                           // that copy's block on its first die
    bool fromSpi = false;
    std::optional<LoaderInfo> info;
    std::optional<FwTables> tables;
    FwTableGeometry geometry;  // the one the tables were read by
};

// Runs the boot checks (jump event 0). On SystemFirmware or Rdt the drive's ToolBootState holds
// what was booted.
ToolBoot BootFromToolImages(SimDrive& drive, std::string& why);
// Forgets the identity of an earlier boot (a program started from RAM).
void ForgetToolBoot(SimDrive& drive);

// IDENTIFY answers with the booted identity (SimDriveHandlers.cpp adds it).
void InstallToolBootCommands(SimDrive& drive);

}  // namespace drivesim
