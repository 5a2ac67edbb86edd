// IDENTIFY DEVICE as the mode checks use it.
#pragma once

#include "KQLib/records/KQTypes.h"

// True when IDENTIFY DEVICE returned done; always false on a USB-bridge port (nothing is sent).
bool VA_Identify(u8 port, void* buffer, u32 sectors);
bool VP_IdentifyDevice(u8 port, void* buffer, u32 sectors);

inline constexpr size_t kModelTextSize = 80;
// The model text of an IDENTIFY image (words 27-46, each byte pair swapped), zero-terminated.
void IdentifyModelText(const u8* identify512, char (&text)[kModelTextSize]);
