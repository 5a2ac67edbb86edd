// What the simulated controller checks in the parameters the tool hands it: the diagnostic
// program's 768-byte parameter block (alone, or inside a program image) and the system firmware's
// parameter page. A real program would hang or run on nonsense; the simulated one refuses to boot
// and says why. Written from the byte layout alone, independent of the tool's own builders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace drivesim {

struct ParamCheck {
    bool ok = true;
    std::string reason;  // the first fault found
};

ParamCheck CheckGdpParamBlock(std::span<const uint8_t> block);
// A program image as loaded into RAM: its tag ("GDP_" or "RDT_") at byte 768, its layout header at
// 0x1000, and the parameter block where the header says.
ParamCheck CheckProgramImage(std::span<const uint8_t> image, const char* tag);
// The dies a program image's die table lists (its layout header's Diemap area: 64 bytes, each
// a packed die LUN << 5 | CE << 2 | channel, 0xFF none), checked against the die mask of its
// parameter block (the dies the controller may address): an entry outside it, or one listed
// twice, is refused. A listed die the NAND lacks is no fault of the image: it does not answer,
// as the module test then finds. An image with an empty table lists no die.
struct ProgramDieList {
    ParamCheck check;
    std::vector<uint8_t> dies;  // packed, in table order
    uint32_t at = 0;            // where the table lies in the image
};
ProgramDieList ReadProgramDieTable(std::span<const uint8_t> image);

// A system parameter page (at least 1504 bytes).
ParamCheck CheckSysParamPage(std::span<const uint8_t> page);

}  // namespace drivesim
