// The number of error codes (0-106): the records of the error item table, and the error-detail
// blocks a port keeps, one per code.
#pragma once

inline constexpr int kErrorItemCount = 107;
