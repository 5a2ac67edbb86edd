// Putting a program into the controller's RAM and starting it: the diagnostic program (GDP) of
// every MPT and SORT run, its parameter block alone for a program that already runs, and the RDT
// or SORT test programs of the engineering commands.
#pragma once

#include "KQLib/records/KQTypes.h"

// What a GDP load does. The mode travels with each call: ports load at the same time, and one
// port's choice must not change what another port's load does.
enum class GdpLoad : u8 {
    ParametersOnly = 0,  // rebuild the parameter block and send it to the running program
    Full = 1,            // the loader, the program image and the jump into it
};

inline constexpr u32 kProgramRamBytes = 256 * 1024;

// buffer: the caller's cleared working buffer of at least 128 KB. status is not used.
bool VP_LoadGDP(u8 port, u8* buffer, u8* status, u32 ramAddress, GdpLoad load);
// Writes the GDP image (AP_OtSet.pGdpImageBuf) into RAM in chunks of the port's bus mode.
[[nodiscard]] bool WriteGDPToMem(u8 port, u8* unusedBuffer, u32 ramAddress);
// Writes the program file at path into RAM, followed by 0x66 up to 256 KB. With patch 1 an image
// tagged "RDT_" first gets the port's parameter block. The first 64 KB of what went to RAM land in
// outImage (at least 128 KB). False when the file cannot be read, is larger than the RAM area, or a
// chunk fails.
[[nodiscard]] bool VP_WriteCodeToMem(u8 port, u8* outImage, const char* path, u32 ramAddress, u8 patch);
// The test program of AP_Param.sTestBin, started from the loader; *status is set to 0.
bool VP_LoadSORTBin(u8 port, u8* outImage, u8* status, u32 ramAddress);
bool VP_LoadRDT(u8 port, u8* outImage, u8* status, u32 ramAddress);
