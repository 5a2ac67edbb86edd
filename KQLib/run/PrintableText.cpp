/*
 * Replaces control bytes one for one, so the text keeps its length.
 */
#include "KQLib/run/PrintableText.h"

std::string PrintableText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}
