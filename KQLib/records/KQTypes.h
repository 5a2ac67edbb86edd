// Fixed-width names used across the library, as the records and drive layouts spell them.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;

// Number of ports the tool drives at once.
inline constexpr int kMaxPorts = 128;

// Which of the two programs this process is: a few settings keys and log writers differ.
enum class ProgramVariant { Fenmora, Rewrite };
ProgramVariant CurrentProgramVariant();
void SetProgramVariant(ProgramVariant v);
