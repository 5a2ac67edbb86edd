// The script record: the settings a controlling program sends to the running tool (test-item
// enables, preformat mode, channel and bank counts, spare and defect ratios, the code-block
// switch and the die map). It arrives over the tool's local socket as one frame: a 32-bit
// little-endian length, then the record. A record is decoded and every field checked before
// anything changes; it is then applied whole, or not at all.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"

// The record's fixed part (24 bytes) and the longest die-map text with its terminating zero.
inline constexpr size_t kScriptFixedSize = 24;
inline constexpr size_t kScriptDieMapRoom = 256;
inline constexpr size_t kScriptMinSize = kScriptFixedSize + 1;
inline constexpr size_t kScriptMaxSize = kScriptFixedSize + kScriptDieMapRoom;
inline constexpr size_t kScriptFrameHeaderSize = 4;
inline constexpr int kScriptDieMapEntries = 32;  // entries of [RDSetting] DieMapLocation

inline constexpr u8 kScriptKeep8 = 255;
inline constexpr i32 kScriptKeepRatio = -1;

// The record as it travels, little-endian and packed:
//   0 FlashModule  1 BusInterface  2 FlashInterface  3 DramTest  4 Preformat  5 PreformatType
//   6 Download  7 RWTest  8 CheckTables  9 Channel  10 Bank  11 padding
//   12 ReservedRatio (i32)  16 DefectRatio (i32)  20 Enassign_CB  21-23 padding
//   24 DieMap: text up to its terminating zero
struct ScriptProfile {
    u8 FlashModule = kScriptKeep8;
    u8 BusInterface = kScriptKeep8;
    u8 FlashInterface = kScriptKeep8;
    u8 DramTest = kScriptKeep8;
    u8 Preformat = kScriptKeep8;
    u8 PreformatType = kScriptKeep8;
    u8 Download = kScriptKeep8;
    u8 RWTest = kScriptKeep8;
    u8 CheckTables = kScriptKeep8;
    u8 Channel = kScriptKeep8;
    u8 Bank = kScriptKeep8;
    i32 ReservedRatio = kScriptKeepRatio;
    i32 DefectRatio = kScriptKeepRatio;
    u8 Enassign_CB = kScriptKeep8;
    std::string DieMap = "N/A";
};

// The record's bytes (for senders and tests).
std::vector<u8> EncodeScriptProfile(const ScriptProfile& p);
// The length a frame header announces.
u32 ScriptFrameLength(const u8 header[kScriptFrameHeaderSize]);
// A frame of a record: header and bytes.
std::vector<u8> ScriptFrame(std::span<const u8> record);

// Decodes and checks a record: exactly the fixed part and a zero-terminated die map that ends the
// data; enables 0, 1 or keep; preformat type 0-4; channels 0-4; banks 0-8; ratios 0-1000 (tenths
// of a percent) or keep; a die map "N/A" or comma-separated hexadecimal bytes of one or two
// digits. False with the reason in *error.
bool DecodeScriptProfile(std::span<const u8> data, ScriptProfile* out, std::string* error);

// Logs every field, one line each, as it arrived.
void LogScriptProfile(const ScriptProfile& p);

// Applies a decoded record to the settings records: the test-item enables, the preformat mode,
// the channel and CE maps (the CE boxes of the firmware's bank set), the ratios, the code-block
// switch and the die map. Fields holding "keep" leave their settings alone.
void ApplyScriptProfile(const ScriptProfile& p);
