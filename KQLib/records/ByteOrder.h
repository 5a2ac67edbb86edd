// Little-endian fields of the byte layouts that cross to a drive or a file.
#pragma once

#include "KQLib/records/KQTypes.h"

inline u16 GetLe16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}
inline u32 GetLe32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}
inline void PutLe16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
inline void PutLe32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
