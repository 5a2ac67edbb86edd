// Page reads of one die for the steps that look at what a drive holds: a buffer with a page slot per
// channel, the read through the vendor access layer, the status poll, and bounded field access to
// the die's channel part.
#pragma once

#include <span>
#include <vector>

#include "KQLib/records/KQTypes.h"

enum class PageRead { Good, CommandFail, StatusCommandFail, StatusFail };

class DiePages {
public:
    explicit DiePages(u8 port);
    ~DiePages();
    DiePages(const DiePages&) = default;
    DiePages& operator=(const DiePages&) = default;

    size_t PageBytes() const { return pageBytes_; }
    bool Usable() const { return pageBytes_ > 0; }
    // Reads physical page `page` of the die with the ECC mode; with poll the status poll must
    // succeed and report data. The channel's part is cleared first.
    PageRead ReadPhysical(u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, bool poll);
    // The same for a logical page of the flash type's page map.
    PageRead Read(u8 channel, u8 bank, u16 block, int slot, u8 eccMode, bool poll);
    // The channel's part of the buffer.
    std::span<const u8> Of(u8 channel) const;

    // Little-endian fields of a page part; 0 past its end.
    static u8 U8(std::span<const u8> p, size_t at) { return at < p.size() ? p[at] : 0; }
    static u16 U16(std::span<const u8> p, size_t at) {
        return static_cast<u16>(U8(p, at) | U8(p, at + 1) << 8);
    }
    static u32 U32(std::span<const u8> p, size_t at) {
        return static_cast<u32>(U16(p, at)) | static_cast<u32>(U16(p, at + 2)) << 16;
    }

private:
    u8 port_;
    size_t pageBytes_;
    std::vector<u8> buf_;
};

// Dies visited: channels below the flash's channel count (at most 4), chip enables below banks x
// LUNs (at most 16).
u8 DieChannels();
u8 DieChipEnables();
// Whether the CE map has a die at the position.
bool DieInCeMap(u8 channel, u8 ce);
