// Fuzzes the comma-list splitting of the settings readers (die lists, die locations) with the
// conversion of each piece. Pieces are never empty and never hold a comma, they come in order,
// and at most the asked number are given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/StrToInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int maxPieces = data[0] % 40;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    int count = 0;
    ForEachIniListPiece(text, maxPieces, [&](int n, std::string_view piece) {
        if (n != count++ || piece.empty() || piece.find(',') != std::string_view::npos) __builtin_trap();
        StrToIntChecked(piece);
        StrToIntChecked("0x" + std::string(piece));
    });
    if (count > maxPieces) __builtin_trap();
    return 0;
}
