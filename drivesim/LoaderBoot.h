// The loader's first step at boot: find the head of the loader block (logical pages 0-3) on every
// loader block of every die that has one, check that the copies agree, and parse it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "drivesim/LoaderInfo.h"
#include "drivesim/SimDrive.h"

namespace drivesim {

// Where the loader finds its loader block. A die keeps it in some of its blocks 0-3 (those its
// code-block map names as usable); the loader knows them by what was written there: a block whose
// first page (the info page, where the configuration puts it) begins with the loader-block tag.
// Copy `copy` (0 or 1) is, on each die that has one, the copy-th lowest such block: a die the tool
// gave one code block has no part in copy 1, and a die whose first block was erased gives the
// next one as its copy 0. Dies channel by channel, chip enable by chip enable within a channel.
struct LoaderBlockAt {
    u8 channel, bank;
    u16 block;
};
std::vector<LoaderBlockAt> LoaderCopyBlocks(SimDrive& drive, int copy);

struct LoaderHead {
    bool present = false;  // false: no loader block carries an info page (nothing was written)
    std::optional<LoaderInfo> info;
};

// Reads and checks the head. present with no info: the head is malformed, the reason in why.
LoaderHead ReadLoaderHead(SimDrive& drive, std::string& why);

}  // namespace drivesim
