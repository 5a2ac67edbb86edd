// The four NAND index texts (g_szNandIndex): what the operator typed in "Please input Nand index "
// to name the NAND packages of the drive about to be looked at, one per channel ("No.0" .. "No.3").
// With [RDT] EnNandIndex the RDT detail window puts them into its result folder's name, in the
// order No.0, No.2, No.1, No.3.
//
// Each text is at most four letters or digits ("xx" for a channel the operator left empty), so it
// can go into a folder name as it is. All four are empty until the dialog's first OK. Any thread
// may read them; only the dialog writes them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace results {

inline constexpr int kNandIndexSlots = 4;
inline constexpr size_t kNandIndexChars = 4;
using NandIndexTexts = std::array<std::string, kNandIndexSlots>;

// A copy of the four texts, slot 0 ("No.0") first.
NandIndexTexts g_szNandIndex();
// Stores the four texts; an empty one becomes "xx". Refused (false, nothing stored) when a text is
// not a NAND index text.
bool SetNandIndexTexts(const NandIndexTexts& texts);
// At most four ASCII letters or digits (empty allowed).
bool IsNandIndexText(std::string_view text);

}  // namespace results
