// The loader's reading of the head of a loader block: the info page (logical page 0) with its
// flash configuration, code-part table, page map, NAND interface tables and register patches, and
// the three LDPC table pages (logical pages 1-3). Written from the on-drive byte layout alone,
// apart from the tool's page builders, so that each checks the other: a loader block whose head is
// malformed does not boot, and the reason says which field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace drivesim {

// What the controller knows of its own flash before it reads anything from it.
struct LoaderFlash {
    uint32_t blocksPerLun = 0;
    uint32_t pagesPerBlock = 0;
    uint32_t pageBytes = 0;   // one page of the flash
    uint32_t spareBytes = 0;  // spare bytes of one page; 0 when the controller was not told
};

struct LoaderCodePart {
    uint16_t firstPage = 0;
    uint16_t lastPage = 0;
    uint32_t length = 0;
    uint32_t offset = 0;
};

struct LoaderInfo {
    uint8_t blkSft = 0;
    uint8_t pageSft = 0;
    uint8_t ldpcMode = 0;
    uint16_t codeword = 0;
    uint32_t decoderSize = 0;
    uint32_t encoderSize = 0;
    std::vector<LoaderCodePart> parts;
    std::array<uint16_t, 128> pageMap{};
    std::vector<uint8_t> nops;
    std::vector<uint8_t> nifc;
    std::vector<std::pair<uint32_t, uint32_t>> patches;  // register, value
};

// Parses the info page (at least 16 KB) that was read from physical page `readFrom`. nullopt and
// the reason in why when a field is malformed.
std::optional<LoaderInfo> ParseLoaderInfoPage(std::span<const uint8_t> page, const LoaderFlash& flash,
                                              uint16_t readFrom, std::string& why);
// Checks the LDPC pages against the sizes the info page announced and against the LDPC engine's
// own initialisation tables of the announced mode, decoder over pages 1 and 2, encoder on page 3.
bool CheckLoaderLdpcPages(std::span<const uint8_t> page1, std::span<const uint8_t> page2,
                          std::span<const uint8_t> page3, const LoaderInfo& info, std::string& why);

}  // namespace drivesim
