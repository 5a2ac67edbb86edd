// Text to integer with the rules the settings and flash-list files were written for: optional
// leading blanks, an optional sign, then decimal digits, or hexadecimal digits after "0x", "x"
// or "$" (either case). Nothing may follow the digits.
#pragma once

#include <optional>
#include <string_view>

#include "KQLib/records/KQTypes.h"

// The value, or nothing when the text is not such a number or does not fit: decimal values must
// fit a signed 32-bit integer; hexadecimal ones may use all 32 bits (0xFFFFFFFF is -1).
std::optional<i32> StrToIntChecked(std::string_view text);
