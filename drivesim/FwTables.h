// The simulated firmware's reading of its NAND system tables from the loader block at boot:
// defect, early, remap, virtual-remap and system pages, one per channel, at logical loader-block
// pages 4-23. It is written from the on-drive byte layout alone, apart from the tool's parsers, so
// that the two can check each other: a drive whose tables are malformed refuses to boot, and a
// test can ask a booted drive which physical plane block serves a block unit.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace drivesim {

struct FwTableGeometry {
    int channels = 0;
    int banksPerLun = 0;
    int luns = 1;
    int planes = 1;
    int blocksPerCe = 0;
    int extBlocks = 0;   // extended blocks per CE
    int lun1Offset = 0;  // block-unit offset of LUN 1 on super-die pages
    int pageBytes = 0;
    bool superDie = false;
    std::array<uint8_t, 64> ceMap{};  // bank x 4 + channel, 0xFF = no die

    int Banks() const { return banksPerLun * luns; }
    int NormalUnits() const { return blocksPerCe / planes / luns; }          // S
    int Units() const { return (blocksPerCe / luns + extBlocks) / planes; }  // N
    bool Present(int ch, int bank) const { return ceMap[bank * 4 + ch] != 0xFF; }
};

// One die's tables as the firmware keeps them. Blocks are plane blocks (unit x planes + plane).
struct FwDieTables {
    std::map<uint32_t, uint8_t> badPlanes;   // unit -> bad-plane bits
    std::map<uint32_t, uint32_t> remap;      // defect plane block -> replacement plane block
    std::map<uint32_t, uint32_t> virtRemap;  // defect plane block -> replacement plane block
    std::vector<uint32_t> reserve;           // spare plane blocks of the reserve entries
    std::vector<uint16_t> early;             // early list of the bank (as written)
};

struct FwTables {
    FwDieTables die[4][16];
    bool remapOff = false;          // the remap pages hold the fill of a drive without remapping
    std::vector<uint16_t> allGood;  // system page list of channel 0
    uint16_t hspdCount = 0;

    bool IsBad(int ch, int bank, uint32_t planeBlock, int planes) const;
};

// Reads logical loader-block page i through page(i) (empty span: the page could not be read).
// nullopt and the reason in why when a page is missing or malformed: the drive does not boot.
std::optional<FwTables> FwLoadTables(const FwTableGeometry& geo,
                                     const std::function<std::span<const uint8_t>(int)>& page,
                                     std::string& why);

// The physical plane block that serves block unit `unit`, plane `plane` of a die: the block itself
// when the defect table keeps it good, else its remap or virtual remap; -1 when the firmware does
// not use that block.
int64_t FwResolveBlock(const FwTables& t, const FwTableGeometry& geo, int ch, int bank, uint32_t unit,
                       int plane);

// True when the firmware may store data in that physical plane block: not bad in its tables.
bool FwBlockUsable(const FwTables& t, const FwTableGeometry& geo, int ch, int bank, uint32_t planeBlock);

// One remap page (remapPage) or virtual-remap page of channel ch into t's die tables, as the
// diagnostic program's table test reads a table on its own. False, the reason in why, when the
// page is malformed.
bool FwParsePairPage(const FwTableGeometry& geo, int ch, std::span<const uint8_t> page, bool remapPage,
                     FwTables& t, std::string& why);

// The geometry the firmware keeps its tables by once it has read its system parameter page: g
// kept to the dies the page's die map lists (slot bank x 4 + channel, each a packed die LUN << 5 |
// CE << 2 | channel), and its channels up to the last slot listed. A die left out of the map gets
// no tables and is never addressed. A page whose map lists no die leaves g as it is. False, the
// reason in why, when the map lists a die in a slot the flash lacks, or one outside the page's
// channel and chip-enable orders (the dies the controller may address), or when the firmware's
// die order names a die the map leaves out.
bool NarrowToListedDies(FwTableGeometry& g, std::span<const uint8_t> page, std::string& why);

}  // namespace drivesim
