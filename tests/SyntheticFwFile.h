// Synthetic system firmware files for the file checks: only the fields the checks read, at their
// offsets, the rest zero.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"

namespace testsupport {

class SyntheticFw {
public:
    explicit SyntheticFw(size_t size = 5200) : b_(size, 0) { Bytes(0, "DRV47_FWTAG_V01"); }

    std::vector<u8>& bytes() { return b_; }
    SyntheticFw& Bytes(size_t at, const std::string& s) {
        Grow(at + s.size());
        std::memcpy(&b_[at], s.data(), s.size());
        return *this;
    }
    SyntheticFw& U8(size_t at, u8 v) {
        Grow(at + 1);
        b_[at] = v;
        return *this;
    }
    SyntheticFw& U16(size_t at, u16 v) {
        return U8(at, static_cast<u8>(v)).U8(at + 1, static_cast<u8>(v >> 8));
    }
    SyntheticFw& U32(size_t at, u32 v) {
        return U16(at, static_cast<u16>(v)).U16(at + 2, static_cast<u16>(v >> 16));
    }

    SyntheticFw& Version(const std::string& text18) { return Bytes(4822, text18); }
    SyntheticFw& CustomerId(u32 id) { return U32(5136, id); }
    // Plain and old-key forms: the code count at 15 and (offset, length) pairs from 16.
    SyntheticFw& PlainCodeMap(const std::vector<std::pair<u32, u32>>& parts) {
        U8(15, static_cast<u8>(parts.size()));
        for (size_t i = 0; i < parts.size(); ++i)
            U32(16 + 8 * i, parts[i].first).U32(20 + 8 * i, parts[i].second);
        return *this;
    }
    // Old-key form: the count at 656 + 16 and the file positions from 656 + 60.
    SyntheticFw& OldKeyPositions(const std::vector<u32>& positions) {
        U8(656 + 16, static_cast<u8>(positions.size()));
        for (size_t i = 0; i < positions.size(); ++i) U32(656 + 60 + 16 * i, positions[i]);
        return *this;
    }
    // Key form: the count at 32 and per part (first unit, last unit, length, offset, file position).
    struct KeyPart {
        u16 first, last;
        u32 length, offset, filePos;
    };
    SyntheticFw& KeyCodeMap(const std::vector<KeyPart>& parts) {
        U8(32, static_cast<u8>(parts.size()));
        for (size_t i = 0; i < parts.size(); ++i) {
            const size_t e = 64 + 16 * i;
            U16(e, parts[i].first).U16(e + 2, parts[i].last).U32(e + 4, parts[i].length);
            U32(e + 8, parts[i].offset).U32(e + 12, parts[i].filePos);
        }
        return *this;
    }
    SyntheticFw& CodeBanks(const std::vector<std::pair<u16, u32>>& firstAndSize) {
        U8(1520, static_cast<u8>(firstAndSize.size()));
        for (size_t i = 0; i < firstAndSize.size(); ++i)
            U16(1536 + 16 * i, firstAndSize[i].first)
                .U16(1538 + 16 * i, 0xB0)
                .U32(1544 + 16 * i, firstAndSize[i].second);
        return *this;
    }

private:
    void Grow(size_t n) {
        if (b_.size() < n) b_.resize(n, 0);
    }
    std::vector<u8> b_;
};

}  // namespace testsupport
