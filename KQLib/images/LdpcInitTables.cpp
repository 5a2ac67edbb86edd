#include "KQLib/images/LdpcInitTables.h"

namespace {

constexpr u32 kSizes[kLdpcTableCount] = {5312, 2940, 5276, 2928, 5240, 2916, 5420, 2976};

// The bodies are opaque to the tool: it only carries them to the drive. They are filled from a
// fixed xorshift sequence per table, so every build carries the same bytes and the simulated
// controller can recognise a table that was copied whole.
constexpr std::array<u8, kLdpcInitTotalSize> MakeTables() {
    std::array<u8, kLdpcInitTotalSize> out{};
    size_t at = 0;
    for (int t = 0; t < kLdpcTableCount; ++t) {
        const char* tag = (t % 2 == 0) ? "ZARVOLDPCDECINIT" : "ZARVOLDPCENCINIT";
        for (size_t i = 0; i < kLdpcTagSize; ++i) out[at + i] = static_cast<u8>(tag[i]);
        u32 x = 0x9E3779B9u ^ static_cast<u32>(t + 1) * 0x01000193u;
        for (size_t i = kLdpcTagSize; i < kSizes[t]; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[at + i] = static_cast<u8>(x >> 24);
        }
        at += kSizes[t];
    }
    return out;
}

constexpr size_t SumSizes() {
    size_t s = 0;
    for (u32 v : kSizes) s += v;
    return s;
}
static_assert(SumSizes() == kLdpcInitTotalSize);

u32 OffsetOf(int table) {
    u32 off = 0;
    for (int t = 0; t < table; ++t) off += kSizes[t];
    return off;
}

std::optional<LdpcTableRef> TableOf(u8 eccMode, int which) {
    const auto pair = LdpcPairForEccMode(eccMode);
    if (!pair) return std::nullopt;
    const int t = *pair * 2 + which;
    return LdpcTableRef{LdpcInitTables.data() + OffsetOf(t), kSizes[t]};
}

}  // namespace

const u32 LdpcInitSizes[kLdpcTableCount] = {kSizes[0], kSizes[1], kSizes[2], kSizes[3],
                                            kSizes[4], kSizes[5], kSizes[6], kSizes[7]};

const std::array<u8, kLdpcInitTotalSize> LdpcInitTables = MakeTables();

std::optional<int> LdpcPairForEccMode(u8 eccMode) {
    if (eccMode <= 2) return eccMode;
    if (eccMode <= 4) return 3;
    return std::nullopt;
}

std::optional<LdpcTableRef> LdpcDecoderTable(u8 eccMode) {
    return TableOf(eccMode, 0);
}
std::optional<LdpcTableRef> LdpcEncoderTable(u8 eccMode) {
    return TableOf(eccMode, 1);
}
