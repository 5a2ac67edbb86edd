// The per-port buffer pools, the error-detail blocks and the two aligned program-image buffers:
// allocated once when the main window is built, freed when it is destroyed.
#pragma once

#include <cstddef>

#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/KQTypes.h"

inline constexpr size_t kTableBufSize = 0x20000;  // defect, early, remap, virtual remap, later, erase count
inline constexpr size_t kKeptInfoBufSize = 512;
inline constexpr size_t kSysTableImageSize = 0xDC000;
inline constexpr size_t kDefRatioBufSize = 512;
inline constexpr size_t kVectorCopyBufSize = 2048;
inline constexpr size_t kErrorDetailSize = 2048;
inline constexpr size_t kAlignedWorkBufSize = 0x40000;
inline constexpr size_t kAlignedWorkBufAlign = 64;

// Per port and error code the drive's reply of the failing step ([0]) and, for two codes, a second
// block ([1]).
extern u8* ErrorDetailBuffers[2][kMaxPorts][kErrorItemCount];

// Allocates every port's buffers, the error-detail blocks and the aligned buffers of AP_OtSet.
// Returns false (with everything released again and a log line) when memory runs out, so that no
// later step meets a missing buffer: the caller ends start-up. Called again before they are freed,
// it keeps every buffer where it is.
bool AllocPortBuffers();
// Releases everything AllocPortBuffers allocated and clears the pointers; safe to call twice.
void FreePortBuffers();
