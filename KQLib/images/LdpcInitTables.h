// Initialisation tables of the controller's LDPC engine: one decoder and one encoder table per
// code rate, each opening with a 16-byte tag. The image builders and the loader-block LDPC pages
// copy whole tables, tag included.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "KQLib/records/KQTypes.h"

inline constexpr int kLdpcTableCount = 8;  // decoder 0, encoder 0, decoder 1, ... encoder 3
inline constexpr size_t kLdpcInitTotalSize = 33008;
inline constexpr size_t kLdpcTagSize = 16;
inline constexpr const char* kLdpcDecoderTag = "ZARVOLDPCDECINIT";
inline constexpr const char* kLdpcEncoderTag = "ZARVOLDPCENCINIT";

// Sizes in bytes, tag included, in table order.
extern const u32 LdpcInitSizes[kLdpcTableCount];
// The eight tables back to back in table order.
extern const std::array<u8, kLdpcInitTotalSize> LdpcInitTables;

struct LdpcTableRef {
    const u8* data;
    u32 size;
};

// The pair an ECC mode selects: modes 0-2 their own, 3 and 4 the fourth; nothing for others.
std::optional<int> LdpcPairForEccMode(u8 eccMode);
std::optional<LdpcTableRef> LdpcDecoderTable(u8 eccMode);
std::optional<LdpcTableRef> LdpcEncoderTable(u8 eccMode);
