// How the one-opcode vendor command wrappers build and send their block: clear it, store the
// parameters most significant byte first, fill the header (signature, path byte of the port's
// path, opcode), send it once and turn the frame's answer into a VcResult.
#pragma once

#include <cstddef>

#include "KQLib/records/KQTypes.h"
#include "KQLib/transport/V_Access.h"

class VcBlock {
public:
    void Set8(size_t at, u8 v) { b_[at] = v; }
    void Set16(size_t at, u16 v) {
        b_[at] = static_cast<u8>(v >> 8);
        b_[at + 1] = static_cast<u8>(v);
    }
    void Set32(size_t at, u32 v) {
        for (size_t i = 0; i < 4; ++i) b_[at + i] = static_cast<u8>(v >> (24 - 8 * i));
    }
    void SetBytes(size_t at, const u8* src, size_t n);
    const u8* data() const { return b_; }
    u8* data() { return b_; }

private:
    u8 b_[kVendorCmdBlockMax] = {};
};

// Fills the header and sends the block; 1 when the frame reported done, else 2.
[[nodiscard]] VcResult VcSend(u8 port, u8 opcode, VcBlock& block, u8 direction, void* buffer, u32 sectors);
