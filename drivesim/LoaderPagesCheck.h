// The system firmware's reading, at boot, of the loader-block pages that travel with its tables:
// the MP information page, the erase counts, the later-bad pages, the partial-good pages, the
// firmware header page and the code parts. Written from the on-drive byte layout alone, apart
// from the tool's page builders: a page the firmware would act on wrongly refuses the boot, and
// the reason names the page and the field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivesim/LoaderInfo.h"

namespace drivesim {

// pages: logical loader-block pages 0 to the last code page, each one flash page. firmwareFile:
// the system firmware file the code must come from (empty: the code is not compared). False, the
// reason in why, when a page is malformed.
bool CheckSystemLoaderPages(const std::vector<std::vector<uint8_t>>& pages, const LoaderInfo& info,
                            const std::vector<uint8_t>& firmwareFile, std::string& why);

}  // namespace drivesim
