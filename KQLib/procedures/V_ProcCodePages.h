// The code pages of the loader block (logical page 55 onward): the firmware the loader starts,
// then 0xDD filler up to page 127. In MPT mode the system firmware is read code part by code part
// from the run's firmware file, its system parameter page rebuilt for this drive; in SORT mode the
// sorting firmware image composed for the run is written with this drive's parameter block and
// IDENTIFY data.
#pragma once

#include <istream>
#include <vector>

#include "KQLib/records/KQTypes.h"

// Writes the code pages and the filler pages (per [FwSetting] CBwritedummy).
[[nodiscard]] bool DownloadCodeToFlash(u8 port, u8* work, const char* serial, const char* wwn);
// One page of code part `part` read from the open firmware file (positioned at the page), rebuilt
// as the system parameter page when it carries one (MPT mode).
[[nodiscard]] bool VP_WriteSysCodePages(u8 port, u8* work, std::istream& file, int logicalPage, bool lastPage,
                                        const char* serial, const char* wwn, u8 part);
// One page read from an open firmware file of `length` bytes.
[[nodiscard]] bool VP_WriteCodePageFromFile(u8 port, u8* work, std::istream& file, int logicalPage,
                                            bool lastPage, u32 length);
// One page as the caller filled the working buffer.
[[nodiscard]] bool VP_WriteCodePage(u8 port, u8* work, int logicalPage);

// This port's own copy of the composed test firmware image, with its parameter block and its
// IDENTIFY data (serial number, WWN) patched in. The shared image is never changed: two ports
// never ship each other's serial number or WWN. False (logged) when there is no image or the
// patches do not fit it.
bool PortTestImage(u8 port, const char* serial, const char* wwn, std::vector<u8>& out);
