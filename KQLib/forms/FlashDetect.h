// Flash auto-detect: what the diagnostic program's flash-module table says about a drive's NAND,
// the flash-list records that match its IDs, the die-map settings that follow from it, and the
// chooser's rules (its lines, its preselection, what closing it applies).
//
// Everything here is plain data in, data out: the drive commands and the windows are in
// FlashAutoDetect.h and the window layer.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"

struct _FlashRecord;
struct _AP_INIState;
struct _AP_FlashSet;

inline constexpr size_t kFlashModuleBytes = 512;
inline constexpr int kModuleChannels = 4;     // channel numbers 0-3
inline constexpr int kModuleChipEnables = 8;  // chip-enable numbers 0-7
inline constexpr int kDieMapLuns = 4;         // LUN boxes per chip enable
inline constexpr int kMaxFlashCandidates = 10;
inline constexpr int kMaxChooserSelection = 5;
inline constexpr u8 kNoLun = 0xFF;

// The flash-module table, checked: counts of at least one and within the die map, listed channel
// and chip-enable numbers within it, empty-position pairs within it. A table that fails a check is
// not used at all (its counts and numbers would index past the settings' tables).
struct FlashModuleTable {
    std::array<u8, 6> firstId{};      // bytes 0-5
    u8 chNum = 0;                     // byte 7: populated channels
    u8 bankNum = 0;                   // byte 8: populated chip enables per channel
    u8 ceCount = 0;                   // byte 9
    std::array<u8, 8> bankList{};     // bytes 10-17: chip-enable number of each bank
    std::array<u8, 4> channelList{};  // bytes 18-21: channel number of each channel
    u8 gpio = 0;                      // byte 54
    // Positions the module leaves empty, [channel][chip enable].
    std::array<std::array<bool, kModuleChipEnables>, kModuleChannels> empty{};
    // The 7-byte ID entry of a position; a first byte of 0: no flash answered there.
    std::array<std::array<std::array<u8, 7>, kModuleChipEnables>, kModuleChannels> ids{};
};

// The table of a 512-byte reply, or why it cannot be used.
std::optional<FlashModuleTable> ParseFlashModule(std::span<const u8> reply, std::string* why = nullptr);

struct FlashCandidate {
    std::array<u8, 6> id{};
    u8 luns = 0;
    std::string partNumber;  // the record's part number without its last character
    int record = 0;          // index in the flash list
    int vendor = 0;          // vendor index of the record
    int code = 0;            // position among the vendor's records
};

// What the flash list says about a table, and the die-map settings it leads to.
struct FlashDetection {
    bool found = false;  // some record matched some ID
    // Distinct matches, in the order found; at most kMaxFlashCandidates.
    std::vector<FlashCandidate> candidates;
    int candidatesLeftOut = 0;  // distinct matches beyond the limit
    // LUN count of the flash found at each position; kNoLun where none.
    std::array<std::array<u8, kModuleChipEnables>, kModuleChannels> lunMap{};
    // The die-map boxes checked, [channel][chip enable][LUN].
    std::array<std::array<std::array<bool, kDieMapLuns>, kModuleChipEnables>, kModuleChannels> lunBox{};
    u8 lunNumCount = 0;
    std::array<u32, kModuleChannels> lunSet{};  // bit (CE x 4 + LUN) per checked box
    u8 maxChNum = 0;
    u8 maxCENum = 0;
    std::array<u8, kModuleChipEnables> ceMap{};
    std::array<u8, kModuleChannels> chMap{};
    // 0xFF at the module's empty positions, 1 elsewhere; [channel][chip enable].
    std::array<std::array<u8, kModuleChipEnables>, kModuleChannels> dieReMap{};
};

// Looks every populated position's ID up in the first recordCount records of list. vendorStart
// holds each vendor's first record index (vendorCount of them).
FlashDetection DetectFlash(const FlashModuleTable& table, std::span<const _FlashRecord> list,
                           std::span<const i32> vendorStart);

// Writes a detection into the settings and flash records: LUN map, die boxes, channel and bank
// lists and counts, the CE and channel maps and the die remap tables.
void ApplyFlashDetection(const FlashModuleTable& table, const FlashDetection& d, _AP_INIState& s,
                         _AP_FlashSet& flash);

// The message shown when no record matched (the part number is the one detected, if any).
std::string FlashNotFoundText(const FlashModuleTable& table, const std::string& partNumber);

// One chooser line of a record: "UniName  /  full name (4CE) (1) (8) (2) (2) (0x2C,...)".
std::string FlashChooserLine(const _FlashRecord& r);
// The line preselected: the last candidate whose part number begins with the detected text over
// its length less one; 0 when none does (or the text is empty).
int ChooserPreselection(const std::vector<FlashCandidate>& candidates, const std::string& partNumber);

// What closing the chooser does.
struct ChooserClose {
    enum class End { NoCandidates, NoneFocused, TooMany, Apply } end = End::NoCandidates;
    int applied = -1;  // the candidate applied
    std::string message;
};
// With the lines selected (one flag per candidate) and the focused line (-1: none): at most 5
// selected; the selected line with the most LUNs wins (the first of them); none selected keeps the
// focused one.
ChooserClose CloseChooser(const std::vector<FlashCandidate>& candidates, const std::vector<bool>& selected,
                          int focused);

// The initial-timing choice of a GPIO strap: 1 toggle (7, 12), 2 ONFI (8, 9, 31), else unchanged.
std::optional<u8> DefaultTimingOfGpio(u8 gpio);
// The strap as five binary digits, most significant first (7 gives "00111").
std::string GpioBinaryText(u8 gpio);

// A 7-digit timing profile code: clock = digits 3-5, profile = the last two. Nothing when the code
// is "0000000" or not seven digits.
struct TimingProfile {
    u16 clock = 0;
    u8 profile = 0;
};
std::optional<TimingProfile> ParseTimingProfileCode(const std::string& code);
