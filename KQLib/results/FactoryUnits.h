// The factory-bad-block units of one (channel, chip enable) pair as the detail window reports them:
// a line of the pair's ".ms0" report and a row of "Factory_View" per plane unit with a factory-bad
// plane. The bitmap layout and its decoding are in ResultPages.h.
#pragma once

#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/ResultPages.h"

namespace results {

// A unit of a pair, placed on the die map: shown channel u, shown bank v, die d.
struct PlacedFactoryUnit {
    u8 u = 0, v = 0, d = 0, ce = 0;
    FactoryUnit unit;
    u8 planes = 1;  // the plane count the bitmap was read with
    u8 BadPlanes() const { return static_cast<u8>(unit.blocks.size()); }
    // Block of plane k, or -1 when that plane is good.
    int PlaneBlock(int k) const;
};

// "Bank:%d Ch:%d LUN:%d\tunit:0x%04x  block:0x%04x[,0x%04x...]\r\n".
std::string FactoryUnitLine(const PlacedFactoryUnit& p);
// "%d" running number, BK, CH, LUN, "0x%04x" unit, the four plane blocks ("" for a good plane).
std::vector<std::string> FactoryUnitRow(const PlacedFactoryUnit& p, u32 number);

}  // namespace results
