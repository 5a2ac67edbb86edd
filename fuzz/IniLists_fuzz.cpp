// Fuzzes the comma-list helpers of the settings readers (die lists, hex maps): any text split into
// pieces and converted. Pieces are never empty and never hold a comma, at most the asked number
// are given, and an accepted number fits 32 bits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "KQLib/IniKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int maxPieces = data[0] % 40;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    int count = 0;
    ForEachIniListPiece(text, maxPieces, [&](int n, std::string_view piece) {
        if (n != count++ || piece.empty() || piece.find(',') != std::string_view::npos) __builtin_trap();
        i64 v = 0;
        if (ParseIniListNumber(piece, v) && (v < -0x80000000LL || v > 0xFFFFFFFFLL)) __builtin_trap();
        if (ParseIniListHex(piece, v) && (v < 0 || v > 0xFFFFFFFFLL)) __builtin_trap();
    });
    if (count > maxPieces) __builtin_trap();
    return 0;
}
