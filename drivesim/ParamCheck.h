// What the simulated controller checks in the parameters the tool hands it: the diagnostic
// program's 768-byte parameter block (alone, or inside a program image) and the system firmware's
// parameter page. A real program would hang or run on nonsense; the simulated one refuses to boot
// and says why. Written from the byte layout alone, independent of the tool's own builders.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace drivesim {

struct ParamCheck {
    bool ok = true;
    std::string reason;  // the first fault found
};

ParamCheck CheckGdpParamBlock(std::span<const uint8_t> block);
// A program image as loaded into RAM: its tag ("GDP_" or "RDT_") at byte 768, its layout header at
// 0x1000, and the parameter block where the header says.
ParamCheck CheckProgramImage(std::span<const uint8_t> image, const char* tag);
// A system parameter page (at least 1504 bytes).
ParamCheck CheckSysParamPage(std::span<const uint8_t> page);

}  // namespace drivesim
