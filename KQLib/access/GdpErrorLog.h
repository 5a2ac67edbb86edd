// The diagnostic program's error records and their decoding into the operator's failure report.
#pragma once

#include <cstddef>
#include <string>

#include "KQLib/records/KQTypes.h"

// One error record as the diagnostic program returns it in its error log and as the production
// steps append it to a port's error list. Multi-byte fields are little-endian on the wire.
struct _GDP_ERROR_LOG {
    u8 bId;    // record kind
    u8 bCh;    // channel (kinds 3 and 4: number of channels)
    u8 bBank;  // bank (kinds 3 and 4: number of banks)
    u8 bPort;  // port index (kind 137), GPIO value (kind 142)
    u16 wParam1;
    u16 wParam2;
    u8 bData[24];
};
static_assert(sizeof(_GDP_ERROR_LOG) == 32);

inline constexpr size_t kGdpRecordBytes = 32;
// The error list of the production steps and the diagnostic program's log: a count byte, then
// the records.
inline constexpr size_t kErrorInfoListBytes = 2048;

// Record kinds with a name of their own in the logs.
inline constexpr u8 EID_FLASH_ID_SCAN_RESULT = 131;
inline constexpr u8 EID_FLASH_CEMAP = 135;

// Rows of the built-in error table that the decoder reports.
inline constexpr int kErrOverDefectRatio = 60;
inline constexpr int kErrFlashReset = 66;
inline constexpr int kErrFlashId = 67;
inline constexpr int kErrSramTest = 75;
inline constexpr int kErrPairPage = 99;
inline constexpr int kErrFlashInterface = 101;

// What ParseGDPErrorLog found about the log itself.
enum GdpLogResult : int {
    GDP_LOG_OK = 0,
    GDP_LOG_TRUNCATED = 1,  // a record (or a part a record points at) lies past the end of the log
    GDP_LOG_BAD_INDEX = 2,  // a record names a port, channel, bank or sample past the tables
};

// Decodes count records starting at `log` (logBytes bytes are readable from there) and appends
// the report lines to `report`. `port` selects the die check list of the module test. When
// errorCode is given, each record kind that has an error-table row writes it there, so the last
// such record decides. Decoding stops at the first record that does not fit in the log or names
// an index past a table, and the result says which.
GdpLogResult ParseGDPErrorLog(int count, const u8* log, size_t logBytes, u8 port, std::string& report,
                              int* errorCode);
