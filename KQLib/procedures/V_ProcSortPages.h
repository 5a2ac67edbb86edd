// Pages 4-54 of a SORT loader block: the RDT pattern page (the sorting firmware's settings record,
// the flash's read-retry table and the flash record) five times, then filler, or the settings text
// and the whole system firmware file.
#pragma once

#include <cstddef>

#include "KQLib/records/KQTypes.h"

inline constexpr size_t kRdtSettingBytes = 1020;
inline constexpr size_t kRdtPatternPageBytes = 3209;
inline constexpr size_t kRdtSettingAt = 4;  // after "SORT"
inline constexpr size_t kRdtRetryTableAt = 1024;
inline constexpr size_t kRdtNandInfoAt = 3072;

// "SORT" and the settings record at the start of a page buffer. It only reads the settings
// records, so any port's worker may fill its page while others run.
void VP_FillRdtSettingPage(u8* page, u8 port, const char* serial);
// Stores what the record corrects back into [RDT]: ReadLoop and SLCReadLoop 0 become 1, and
// BlockUnitStageWR becomes at most the block units of one LUN, as the record carries them. The
// window does it when a SORT run starts, before any port fills its record, so that no port's
// worker writes the settings the other ports read.
void StoreRdtSettingCorrections();
// The 2,048-byte retry table at its place in the page.
bool VP_FillRetryTablePage(u8* place);
[[nodiscard]] bool VP_WritePatternPages(u8 port, const char* serial, const char* wwn, u8* work);
