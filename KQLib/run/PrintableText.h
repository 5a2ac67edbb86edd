// Texts that come from drives and barcode scanners reach panels and logs as plain text: control
// characters (a TAB or line break would shift a log's columns or lines) are replaced.
#pragma once

#include <string>
#include <string_view>

// The text with every control character (below 0x20, and 0x7F) replaced by '?'.
std::string PrintableText(std::string_view text);
// The same for a fixed-size character field, which ends at its first NUL or at its size.
template <size_t N>
std::string PrintableField(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return PrintableText(std::string_view(field, n));
}
