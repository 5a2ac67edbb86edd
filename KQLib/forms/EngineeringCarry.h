// K1, K2 and K3 carry the station's settings text and system firmware file through a drive's loader
// block: K1 saves the settings and starts a SORT run (which stores both in the loader block when
// [Setting] EnQUORBENK1K2K3 is on); K2 reads them back from a drive that runs the sorting program,
// K3 from the code block of a drive that runs its system firmware.
//
// What a drive gives is never taken as it stands: the settings text must read as a settings file
// whose file and folder values stay inside the station folder, and the firmware must carry a
// header whose parts lie within the file. Both are written to a staging folder first and replace
// the station's files only after the operator has seen what changes and agreed; the production
// run starts only after that.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/records/KQTypes.h"

// The firmware image K2 and K3 assemble: nothing larger is taken from a drive.
inline constexpr u32 kCarriedImageBytes = 0x78000;
// The settings text image on the drive.
inline constexpr u32 kCarriedSettingsBytes = 16384;
// K3: the size record on page 24 and the first 4 KB of the firmware on page 54.
inline constexpr u32 kCarriedSizeRecordAt = 880;
inline constexpr u32 kCarriedHeadBytes = 4096;

// The settings and firmware one drive gave.
struct CarriedSet {
    u8 port = 0;
    u16 block = 0;
    std::string settings;  // the text up to its first zero byte
    std::vector<u8> firmware;
};

// Why a settings text read from a drive is refused; empty when it is accepted. The text must read
// as a settings file (section lines and key=value lines, printable), and every key that names a
// file, a folder or a path must name one inside the station folder: relative, without "..".
std::string CarriedSettingsRefusal(std::string_view text);
// Why a path value of the settings text is refused; empty when it stays inside the station folder.
std::string StationPathRefusal(std::string_view value);
// Why a firmware image read from a drive is refused; empty when its header names at least one code
// part and every part lies within the image.
std::string CarriedFirmwareRefusal(std::span<const u8> image);

// The settings lines that differ between two settings texts, as "[section] key: old -> new"
// (with "(none)" for a missing key), in the order of the new text, then the removed keys.
std::vector<std::string> SettingsChanges(std::string_view oldText, std::string_view newText);
