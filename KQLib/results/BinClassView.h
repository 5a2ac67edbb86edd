// The bin-class viewer of one port ("Bin" on a port row): the bin class of each chip enable of the
// drive, from the per-die results the sorting firmware left in the drive's result blocks. A CE's
// class is the worst of its dies': a failed die (or one without a readable record) makes it
// "Fail", a die that matched no bin comes next (bin 0 is worse than any bin), then the highest
// bin number. The table is indexed by the firmware's channel and bank ([FwSetting] MPFwChannelSet,
// MPFwBankSet), as the firmware numbers them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/KQTypes.h"

namespace results {

inline constexpr u8 kBinNone = 0;     // no bin matched
inline constexpr u8 kBinFailed = 98;  // a die failed or gave no result
inline constexpr u8 kBinUnset = 99;   // not available

// [firmware channel 0-3][firmware bank 0-7]
using BinClassTable = std::array<std::array<u8, 8>, 4>;

// How much worse class a is than class b: failed > no bin > bin 10 > ... > bin 1 > not available.
int BinClassRank(u8 cls);

// The geometry and channel order the table is built with (the records' values when called from the
// window; a test sets them directly).
struct BinClassGeometry {
    u8 channels = 0;  // AP_FlashSet.ucChannel (at most 4)
    u8 banks = 0;     // AP_FlashSet.ucBankNum
    u8 luns = 1;      // LUNs per CE
    std::array<u8, 4> fwChannel{0, 1, 2, 3};
    std::array<u8, 8> fwBank{0, 1, 2, 3, 4, 5, 6, 7};
};
BinClassGeometry CurrentBinClassGeometry();

// The worst class of each CE from the die classes (class[c][e], e = LUN x banks + bank), placed at
// the firmware's channel and bank. CEs the geometry does not reach, and CEs whose firmware channel
// or bank has no place in the table (logged), stay kBinUnset.
BinClassTable WorstBinClasses(const std::array<std::array<u8, 16>, 4>& dieClass, const BinClassGeometry& g);

// The memo lines of the table: a header, then CE0 to CE7, a column per firmware channel: every
// channel the flash has (channels, at least two columns), and any further one that holds a class,
// so no die's class is left out.
std::vector<std::string> BinClassLines(const BinClassTable& t, int channels);

// What the viewer shows for a port (0-based): reads IDENTIFY for the drive's mode and, with the
// diagnostic or sorting program running and both switches on ([RDT] RDT_Bin, [RDSetting]
// EnBinClassUI), the port's die results. Sends drive commands: not on the window's thread.
struct BinClassShow {
    int mode = 2;  // 1 diagnostic or sorting program, 0 loader or other, 2 IDENTIFY failed
    std::vector<std::string> memo;
    std::string message;  // a message box to show, or empty
};
BinClassShow BinClassFormShow(u8 port);

}  // namespace results
