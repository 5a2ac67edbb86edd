// The dies of a simulated drive as the diagnostic program's module and interface tests see them:
// which chip enables answer, their flash IDs and VID values, their program times and flash type,
// and which of them fail the flash-interface tests. The state lives in the drive
// (SimDrive::State<DieModel>()); a station description sets it with "die" statements.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "KQLib/records/KQTypes.h"
#include "drivesim/SimDrive.h"

namespace drivesim {

inline constexpr int kDieChannels = 4;
inline constexpr int kDieBanks = 8;

// Erase, program and read times the program-time test reports.
struct DieTimes {
    u16 erase = 2500;
    u16 program = 150;
    u16 read = 60;
};
inline constexpr u16 kSlowProgramTime = 420;

struct SimDie {
    bool absent = false;  // the chip enable does not answer (inside the flash geometry or not)
    std::optional<std::array<u8, 6>> flashId;  // unset: the flash type's ID
    std::array<u8, 5> vid = {4, 4, 16, 10, 2};
    u8 nandType = 0;       // the flash-type test's answer: 0 Micron, 1 Intel
    bool slow = false;     // programs take kSlowProgramTime
    bool failing = false;  // fails the data-path test and shows error bits in the cache test
};

struct DieModel {
    std::array<SimDie, kDieChannels * kDieBanks> dies;  // [channel x 8 + bank]
    SimDie& At(int channel, int bank) { return dies[static_cast<size_t>(channel * kDieBanks + bank)]; }

    std::set<u16> eccFailBlocks;  // blocks on which the block-ECC test fails
    bool sramFails = false;       // the control-SRAM test fails
    u32 cacheTestMs = 8000;       // how long the cache test keeps the drive busy
    u32 cacheErrorBits = 24;      // error bits and counts a failing die shows in the cache test
    u32 cacheErrorCount = 3;
    u32 cacheLoops = 0;  // loop count of the last cache test
    u16 cacheBlock = 0;
    u8 timeChannel = 0, timeBank = 0;  // die of the last program-time test
    u16 timeBlock = 0;
    u8 sortStatus = 8;         // status in the sorting program's status block: pattern pass
    u32 sortStandbyReads = 0;  // status blocks that answer standby (0) first
};

DieModel& Dies(SimDrive& drive);
// Whether a die answers: inside the drive's NAND geometry and not marked absent.
bool DiePresent(SimDrive& drive, int channel, int bank);
// A die as the NAND numbers it (bank: chip enable, those of further LUNs after the first's).
struct DieAt {
    int channel = 0, bank = 0;
};
// The die of the NAND behind the die slot (channel, bank) that the tool names to the running
// diagnostic or sorting program: the one its die table lists in that slot (nullopt: none), the
// slot's own die when the program was given no table.
std::optional<DieAt> ProgramDie(SimDrive& drive, int channel, int bank);
// The slot the program's die table gives a die of the NAND (nullopt: the table leaves it out).
std::optional<DieAt> ProgramSlot(SimDrive& drive, int channel, int bank);
// A die the running program may touch: present, and listed in the program's die table when it
// was given one. A die the operator left out is never probed, read, written or erased.
bool DieInUse(SimDrive& drive, int channel, int bank);
// The 6-byte flash ID a present die reports.
std::array<u8, 6> DieFlashId(SimDrive& drive, int channel, int bank);

// A "die" statement of the station description: ch= and bank= name the die; absent, slow and
// fail (words) and id=<12 hex digits>, vid=<five numbers, comma-separated>, type=<n> set it.
bool ApplyDieStatement(SimDrive& drive, const std::vector<std::string>& words,
                       const std::map<std::string, std::string>& keys, std::string& error);

// The commands of the module and interface tests (SimModuleCommands.cpp).
void InstallModuleCommands(SimDrive& drive);

}  // namespace drivesim
