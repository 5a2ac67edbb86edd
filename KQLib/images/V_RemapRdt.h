// Bad blocks from an earlier reliability test (RDT): the result block of a die carries either a
// bad-block page ("BB") or an ECC information page ("SORT_ECC"); the parsers here turn one such
// page into bad-block entries of that die, all flagged as defects, and always report the result
// block itself as bad (the RDT program wrote its results there).
//
// Nothing on a page is trusted: entry counts are cut at the page's end, and the output never
// grows past the room the caller gives.
#pragma once

#include <span>

#include "KQLib/images/V_RemapModel.h"

// The die of a page and where its result lies.
struct RdtPageSource {
    u8 ch = 0;
    u8 bank = 0;
    u16 resultBlock = 0;                    // plane block number (unit x P + plane) of the result block
    u16 loaderBlock[2] = {0xFFFF, 0xFFFF};  // the port's loader blocks, 0xFFFF = none
};

// Rewrites a two-unit bad-block page (pair number m and a status with the plane bits of units 2m
// and 2m + 1) into one entry per unit, in place and within the page.
void vRM_SplitRdtPlaneEntries(std::span<u8> page);

// Parses an RDT bad-block page into out (from its start) and sets count to the entries written.
// planeFormat is the plane count of the page's format (4 on a two-plane flash means the two-unit
// form, which is split first). False, with nothing written and count unchanged, when the page does
// not carry the "BB" tag.
bool vRM_ParseRdtBadBlockPage(const _VectorInfo& m, const RdtPageSource& src, std::span<u8> page,
                              std::span<u32> out, u16& count, u8 planeFormat);

// Parses an ECC information page: a plane block whose ECC level is above [FwSetting]
// SetRefineLDPCTh is bad. False when the page does not carry the "SORT_ECC" tag or is shorter than
// its head (the tag, the channel and the bank byte).
bool vRM_ParseRdtEccInfoPage(const _VectorInfo& m, const RdtPageSource& src, std::span<const u8> page,
                             std::span<u32> out, u16& count);
