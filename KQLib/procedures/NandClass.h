// The NAND class of the chosen flash type (the number the firmware parameter block and the NAND
// table generator take), and the per-port log of a DQS delay sweep.
#pragma once

#include <filesystem>

#include "KQLib/procedures/V_ProcSweep.h"
#include "KQLib/records/KQTypes.h"

// The class every flash type without a row of its own gets (in Fenmora-rewrite, whose table has
// no "B36R" row, the class 26).
inline constexpr u8 kNandClassOther = 27;
inline constexpr u8 kNandClassOtherRewrite = 26;

struct NandClassInput {
    const char* binType;  // FlashBINType: the first four characters of the flash type's name
    u8 cellType;          // 0 SLC, 1 MLC, 2 TLC, 3 QLC
    bool pureMlc;         // [FlashSetting] EnPureMLC
    bool eTlc;            // the part number ends in 'e'
    bool rewrite;         // the rewrite program's table
};
struct NandClassResult {
    u8 nandClass;
    bool opCmdType3;  // "BIC3" run as pure MLC: the microcode's command type becomes 3
};
NandClassResult NandClassOf(const NandClassInput& in);

// Sets [FlashSetting] NandClass, IseTLC and IsiTLC from the chosen flash type (and the command
// type of AP_Flash for a pure-MLC "BIC3").
void SetNandClass();

// "DDLY_<port+1>_<serial number>_<MMDDhhmm>.ms0" in the program folder's "log"; the serial number
// keeps only the characters a file name may hold.
std::filesystem::path DdlyFilePath(u8 port);
// Writes the sweep result of the port's channels 0 and 1 (those below the flash's channel count)
// into the port's DDLY file, replacing one of the same minute. Nothing is written when the file
// cannot be created.
void Dump_DDLY_File(u8 port, const _NandSweepResult& result);
