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

// The files the firmware knows it must find in the loader block; an empty one is not compared.
struct LoaderBootFiles {
    const std::vector<uint8_t>& systemFirmware;
    const std::vector<uint8_t>& sdrTable;
    const std::vector<uint8_t>& ddrTable;
};

// pages: logical loader-block pages 0 to the last code page, each one flash page. False, the
// reason in why, when a page is malformed.
bool CheckSystemLoaderPages(const std::vector<std::vector<uint8_t>>& pages, const LoaderInfo& info,
                            const LoaderBootFiles& files, std::string& why);

}  // namespace drivesim
