// The loader's first step at boot: find the head of the loader block (logical pages 0-3) on every
// loader block of every die that has one, check that the copies agree, and parse it.
#pragma once

#include <optional>
#include <string>

#include "drivesim/LoaderInfo.h"
#include "drivesim/SimDrive.h"

namespace drivesim {

struct LoaderHead {
    bool present = false;  // false: no loader block carries an info page (nothing was written)
    std::optional<LoaderInfo> info;
};

// Reads and checks the head. present with no info: the head is malformed, the reason in why.
LoaderHead ReadLoaderHead(SimDrive& drive, std::string& why);

}  // namespace drivesim
