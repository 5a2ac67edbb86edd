// The error item table: every outcome of a production run is an error code, and codes 1 to 50
// are also the selectable test items. Each record gives the code's four-character code (shown on
// the port panel), its error text, the step name (the status text while the step runs and the
// text of its entry in the test-item list) and its execution-log column.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/KQTypes.h"

struct ErrorItem {
    u16 code;              // equals the record's index
    char fourCharCode[4];  // three characters and a zero; empty for code 0
    char errorText[32];
    char stepName[32];
    char logColumn[16];  // ends with a TAB; empty where the item has no column
};

inline constexpr int kFirstTestItem = 1;
inline constexpr int kLastTestItem = 50;

// Codes the run engine sets itself.
inline constexpr int kErrNoError = 0;
inline constexpr int kErrDownload = 10;
inline constexpr int kErrTimeout = 53;
// A port whose serial number reached the end serial number: it gets no number ("Set Serial Fail").
inline constexpr int kErrSetSerial = 85;

extern const std::array<ErrorItem, kErrorItemCount> ErrorItemTable;

// The record of a code. A code outside the table (a corrupt or future value) gets a record of its
// own, "Unknown Error" with the code "???", so that it is never shown as another code's failure
// and never as no error.
const ErrorItem& ErrorItemOf(int code);
// The test item (1 to 50) whose step name is exactly name; 0 when there is none.
int FindTestItemByStepName(std::string_view name);

// Result names of a test item, indexed by result + 1: "Fail" (-1), "----" (0, not run), "Pass" (1).
extern const char* const tbl_ResultName[3];
// The name of any result value: a result outside -1 to 1 (2 is "running", left by a worker that
// was stopped) is never reported as a pass; it shows "Fail".
const char* TestItemResultName(int result);
