// K1, K2 and K3: the settings text and the system firmware carried through a drive's loader block,
// with the checks, the staging folder and the operator's confirmation before anything of the
// station changes.
#include "KQLib/forms/EngineeringCarry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

#include "KQLib/access/SysParamParse.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/forms/EngineeringCommands.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcReadBack.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/SectionSetting.h"
#include "KQLib/settings/IniText.h"
#include "platform/Clock.h"
#include "platform/FileSave.h"
#include "platform/Prompt.h"

namespace {

using L = LoaderBlockLayout;

// PageBytes multiplies the flash table's sector count by this; 32 sectors a page give 32 * 512 =
// 16384 bytes.
constexpr u32 kSectorBytes = 512;
constexpr u32 kCarryWaitMs = 3000;
// K2 tries blocks 0 to 3 of each bank and goes no further.
constexpr u16 kCodeBlocks = 4;
constexpr u8 kScrambleOn = 0x01;
// K3's pages of the code block.
constexpr int kK3SizePage = L::kMpInfoPage;
constexpr int kK3SettingsPage = L::kSettingsPage;
constexpr int kK3HeadPage = L::kFwHeaderPage;
constexpr int kK3FirstCodePage = L::kFirstCodePage;
// The confirmation lists this many changed keys at most and gives the rest as a number, so that a
// quite different settings text still leaves a readable question.
constexpr size_t kMaxChangesShown = 20;

// Reads four bytes with the highest first: 00 01 86 A0 gives 100000. The casts come before the
// shifts, because a u8 would otherwise be promoted to a signed int and a first byte of 0x80 or
// more would be shifted into its sign bit.
u32 Be32(const u8* p) {
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

// The result is 0 as long as the flash table has no sector count. ReadK2 and ReadK3Block test for
// that before they size or read anything with it.
u32 PageBytes() {
    return static_cast<u32>(AP_Flash.ucSectorPerPage) * kSectorBytes;
}

// strnlen stops at n, so a text that fills its whole page without a zero byte is taken up to n and
// nothing behind it is read.
std::string TextUpToZero(const u8* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

// The cast to unsigned char is required: tolower is undefined for the negative values that a plain
// char can have for bytes from 0x80 on.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text and lives no longer than that text. A carriage
// return is dropped at the end, so lines ended by CR LF and by LF compare alike.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A key that names a file, a folder or a path.
bool IsPathKey(std::string_view key) {
    // The test is on the ending, whatever the case: "LogFolder" and "Profile" count as path keys,
    // "FileCount" does not.
    const std::string k = Lower(key);
    for (const char* end : {"file", "folder", "path", "dir"})
        if (k.size() >= std::strlen(end) &&
            k.compare(k.size() - std::strlen(end), std::string::npos, end) == 0)
            return true;
    return false;
}

// The settings text as (section, key) -> value; the first line of a key in a section wins, as the
// readers take it.
using SettingsMap = std::map<std::pair<std::string, std::string>, std::string>;
struct SettingsLine {
    std::string section, key, value;
};
// Splits the text into its key lines in text order and keeps repeated keys, so a caller that wants
// the first one must drop the later ones itself. Blanks around the key go, but those after '='
// stay: "Key = 5" gives the key "Key" and the value " 5". Keys ahead of the first section line get
// an empty section name.
std::vector<SettingsLine> SettingsLines(std::string_view text) {
    std::vector<SettingsLine> out;
    std::string section;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = Trim(text.substr(at, end - at));
        // For a last line without a newline this puts at one past the size, which ends the loop
        // before substr could be called with a position out of range.
        at = end + 1;
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        const size_t eq = line.find('=');
        // A line without '=' is passed over here; CarriedSettingsRefusal is the one that refuses
        // such a text.
        if (eq == std::string_view::npos) continue;
        out.push_back({section, std::string(Trim(line.substr(0, eq))), std::string(line.substr(eq + 1))});
    }
    return out;
}

// Replaces path's file with bytes through the atomic save (whole, synced, or the old file stays);
// false when it could not be written (the reason logged).
[[nodiscard]] bool ReplaceFile(const std::filesystem::path& path, std::span<const u8> bytes) {
    // The error code keeps create_directories from throwing. Its value is not looked at: the
    // result of the save below decides.
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::string why;
    if (platform::SaveFileAtomically(
            path.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &why))
        return true;
    DebugLogPrint("%s cannot be written: %s\n", path.c_str(), why.c_str());
    return false;
}

// A file that cannot be opened gives an empty vector, the same as an empty file, and StageAndApply
// shows both as "none".
std::vector<u8> FileBytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Both pieces of one loader or code block, checked; nothing when one of them is refused.
std::optional<CarriedSet> Checked(CarriedSet set, const char* name) {
    // A refusal is logged with its reason and returned as nothing, so the block loops of ReadK2
    // and ReadK3 simply go on to the next copy.
    const std::string settings = CarriedSettingsRefusal(set.settings);
    if (!settings.empty()) {
        DebugLogPrint("######### - %s Port(%d) block %d: settings text refused: %s\n", name, set.port + 1,
                      set.block, settings.c_str());
        return std::nullopt;
    }
    const std::string firmware = CarriedFirmwareRefusal(set.firmware);
    if (!firmware.empty()) {
        DebugLogPrint("######### - %s Port(%d) block %d: firmware refused: %s\n", name, set.port + 1,
                      set.block, firmware.c_str());
        return std::nullopt;
    }
    return set;
}

// Reads one page of a loader block on channel ch through the loader's page read: the page lands
// in the channel's slot of the buffer and is moved to its start.
bool ReadLoaderPage(u8 port, u8 ch, u8 bank, u16 block, int logical, u8 ecc, std::vector<u8>& buffer) {
    // The buffer must have one page slot for each channel, as ReadK2 sizes it. With pages of 16384
    // bytes, channel 2 lands at offset 32768 and is moved to 0, so callers can read from the start
    // whatever the channel.
    const u32 bytes = PageBytes();
    // Clearing the whole buffer keeps bytes of the page read before from being taken for content
    // of this one.
    std::fill(buffer.begin(), buffer.end(), 0);
    if (!VA_ReadPage(port, ch, bank, block, AP_FlashSet.wPageMap[logical], ecc, kScrambleOn, buffer.data(),
                     0))
        return false;
    if (ch) std::memmove(buffer.data(), buffer.data() + static_cast<size_t>(ch) * bytes, bytes);
    return true;
}

// K2 on one block: the loader page, the settings text, the size record and the code pages, as the
// SORT run's writer placed them (settings, size record and code at the logical pages after the
// pattern pages). Nothing when a piece is missing or does not fit.
std::optional<CarriedSet> ReadK2Block(u8 port, u8 ch, u8 bank, u16 block, std::vector<u8>& buffer) {
    const u32 bytes = PageBytes();
    // The loader page is tested first, so a block without a loader is given up after one read. It
    // is read with kLoaderNoLdpc, whereas the pages after it are read with kLoaderLdpc.
    if (!ReadLoaderPage(port, ch, bank, block, L::kInfoPage, kLoaderNoLdpc, buffer) ||
        !IsValidLoaderPage(std::span<const u8>(buffer.data(), bytes)))
        return std::nullopt;
    CarriedSet set{port, block, {}, {}};
    if (!ReadLoaderPage(port, ch, bank, block, L::kSortSettingsPage, kLoaderLdpc, buffer))
        return std::nullopt;
    // The settings are taken from a single page, so their length is bounded both by the page and
    // by the carry's own limit.
    set.settings = TextUpToZero(buffer.data(), std::min(bytes, kCarriedSettingsBytes));
    if (!ReadLoaderPage(port, ch, bank, block, L::kSortSizePage, kLoaderLdpc, buffer)) return std::nullopt;
    // The size record holds the image size in bytes 0 to 3, the first code page in byte 4 and the
    // number of code pages in byte 5. With 16384-byte pages a size of 100000 fits a count of 7
    // alone: 7 pages hold 114688 bytes, 6 hold just 98304, and with 8 the last page would have
    // nothing to carry.
    const u32 size = Be32(buffer.data());
    const int first = buffer[4], count = buffer[5];
    DebugLogPrint("bin file Size %d FWBinStartPageNo %d RemainPage %d\n", static_cast<int>(size), first,
                  count);
    // The code must follow the size record, fit the pages before the code block's own code and the
    // image, and its pages must hold the size the record gives.
    if (size == 0 || size > kCarriedImageBytes || first <= L::kSortSizePage || count == 0 ||
        first + count > L::kFirstCodePage || static_cast<u64>(count) * bytes < size ||
        static_cast<u64>(count - 1) * bytes >= size) {
        DebugLogPrint("######### - K2 Port(%d) CH%d BK%d BLK%d: size record refused\n", port + 1, ch, bank,
                      block);
        return std::nullopt;
    }
    // The size has passed the limit check by now, so a damaged record cannot ask for an unbounded
    // reservation.
    set.firmware.reserve(size);
    for (int k = 0; k < count; ++k) {
        if (!ReadLoaderPage(port, ch, bank, block, first + k, kLoaderLdpc, buffer)) {
            DebugLogPrint("######### - K2 Port(%d): code page %d not read\n", port + 1, first + k);
            return std::nullopt;
        }
        // The last page gives just what is still missing. For 100000 bytes in 16384-byte pages,
        // six full pages bring 98304 and the seventh adds 1696, so the image ends at exactly the
        // recorded size.
        const u32 n = std::min(bytes, size - static_cast<u32>(set.firmware.size()));
        set.firmware.insert(set.firmware.end(), buffer.begin(), buffer.begin() + n);
    }
    return Checked(std::move(set), "K2");
}

// Walks channel by channel, then bank by bank, then block by block, and returns the first block
// whose two pieces both pass. Settings and firmware therefore come from the same block and are
// never mixed from two copies.
std::optional<CarriedSet> ReadK2(u8 port) {
    const u32 bytes = PageBytes();
    const int channels = AP_FlashSet.ucChannel, banks = AP_FlashSet.ucBankNum;
    // Without a geometry there is no page slot to read into, so the drive counts as having given
    // nothing.
    if (!bytes || channels <= 0) return std::nullopt;
    // One page slot per channel: sized from the geometry.
    std::vector<u8> buffer(static_cast<size_t>(channels) * bytes);
    for (int ch = 0; ch < channels; ++ch)
        for (int bank = 0; bank < banks; ++bank)
            for (u16 block = 0; block < kCodeBlocks; ++block)
                if (auto set = ReadK2Block(port, static_cast<u8>(ch), static_cast<u8>(bank), block, buffer))
                    return set;
    return std::nullopt;
}

// K3 on one code block of a drive that runs its system firmware (after the code-block search):
// the settings page, the size record, the file's first 4 KB and the code parts. The download puts
// each code part on pages of its own from page 55 on, its last page filled up; the parts go back
// to their places in the file that the header of the first 4 KB gives.
std::optional<CarriedSet> ReadK3Block(u8 port, u16 block, std::vector<u8>& buffer) {
    const u32 bytes = PageBytes();
    // The first 4 KB of the file are copied out of one page further down, so a smaller page cannot
    // serve.
    if (bytes < kCarriedHeadBytes) return std::nullopt;
    CarriedSet set{port, block, {}, {}};
    if (!VP_ReadCodeBlockPage(port, block, kK3SettingsPage, buffer.data())) return std::nullopt;
    set.settings = TextUpToZero(buffer.data(), std::min(bytes, kCarriedSettingsBytes));
    if (!VP_ReadCodeBlockPage(port, block, kK3SizePage, buffer.data())) return std::nullopt;
    // The record lies at a fixed offset inside its page, with the size in its first four bytes and
    // the page count in the fifth. The count goes into log lines only; the pages to read are
    // worked out from the header.
    const u8* record = buffer.data() + kCarriedSizeRecordAt;
    const u32 size = Be32(record);
    const u32 count = record[4];
    DebugLogPrint("######### - K3 Port(%d) block %d: bin file Size %u, code pages %u\n", port + 1, block,
                  size, count);
    // A size no larger than the header leaves no room for code, and the upper limit bounds the
    // allocation made further down.
    if (size <= kSysBinHeaderBytes || size > kCarriedImageBytes) {
        DebugLogPrint("######### - K3 Port(%d) block %d: size record refused\n", port + 1, block);
        return std::nullopt;
    }
    // The buffer is shared by all reads, so size and count had to be taken out of it before this
    // page replaces the record.
    if (!VP_ReadCodeBlockPage(port, block, kK3HeadPage, buffer.data())) return std::nullopt;
    const SysBinParse parsed =
        ParseSysBinHeader(std::span<const u8>(buffer.data(), kSysBinHeaderBytes), size);
    if (!parsed.header) {
        DebugLogPrint("######### - K3 Port(%d) block %d: firmware refused: %s\n", port + 1, block,
                      parsed.refusal.c_str());
        return std::nullopt;
    }
    // The parts must fill the file the size record gives, and their pages must lie within the
    // code block. The record's page count is the file's size in pages; with the parts each
    // starting a page, the code can take more pages than that.
    u32 end = kSysBinCodeStart, pages = 0;
    for (const SysBinPart& part : parsed.header->parts) {
        end = part.filePos + part.length;
        pages += (part.length + bytes - 1) / bytes;
    }
    // The last page read is kK3FirstCodePage + pages - 1, so a sum equal to L::kPages still fits
    // the block.
    if (end != size || kK3FirstCodePage + static_cast<int>(pages) > L::kPages) {
        DebugLogPrint(
            "######### - K3 Port(%d) block %d: the size record (%u bytes, %u pages) does not match "
            "the header (%u bytes, %u pages)\n",
            port + 1, block, size, count, end, pages);
        return std::nullopt;
    }
    // The image starts out as zeros, so bytes that neither the first 4 KB nor a part covers are 0
    // in the rebuilt file.
    set.firmware.assign(size, 0);
    // The head goes in before the parts; where a part begins inside the first 4 KB, its own pages
    // overwrite these bytes.
    std::copy_n(buffer.begin(), std::min(size, kCarriedHeadBytes), set.firmware.begin());
    // The page number runs on across the parts and is never reset, because each part follows
    // directly on the pages of the one before it.
    int page = kK3FirstCodePage;
    for (const SysBinPart& part : parsed.header->parts) {
        // A part of 20000 bytes that starts at page 55 takes 16384 bytes from page 55 and 3616
        // from page 56, and the next part then starts at page 57. The filling behind the 3616
        // bytes is not copied.
        for (u32 done = 0; done < part.length; done += bytes, ++page) {
            if (!VP_ReadCodeBlockPage(port, block, page, buffer.data())) {
                DebugLogPrint("######### - K3 Port(%d): code page %d not read\n", port + 1, page);
                return std::nullopt;
            }
            std::copy_n(buffer.begin(), std::min(bytes, part.length - done),
                        set.firmware.begin() + part.filePos + done);
        }
    }
    return Checked(std::move(set), "K3");
}

std::optional<CarriedSet> ReadK3(u8 port) {
    // This one buffer serves the code-block search and then every page read of ReadK3Block.
    std::vector<u8> buffer(kSysReadPageBytes, 0);
    if (!VP_PROC_CheckVARodeIni(port, buffer.data())) return std::nullopt;
    const _AP_Instance& inst = AP_Instance[port];
    // At most two of the block numbers are tried. The second serves as a spare copy: it is read
    // only when the first gave nothing or was refused.
    for (int l = 0; l < inst.ucLoaderBlockCount && l < 2; ++l)
        if (auto set = ReadK3Block(port, inst.aLoaderBlockNo[l], buffer)) return set;
    return std::nullopt;
}

// K2's and K3's frame: every connected drive without a port question, the carry's settle wait, no
// refresh of the ports (the run that follows scans them).
FrameCommand CarryFrame(const char* name) {
    FrameCommand c;
    c.name = name;
    c.askPort = false;
    c.settleMs = kCarryWaitMs;
    c.refresh = FrameRefresh::None;
    return c;
}

// The run that a confirmed carry starts; otherwise how the carry ended.
CarryEnd StartRunIfApplied(const CarryHooks& carry, bool applied, CarryEnd end) {
    // With applied set, end is ignored and the result is RunStarted. Both callers come here after
    // the frame's Run has returned, so the run does not start from inside the command. The hook
    // gets true here and false from K1.
    if (!applied) return end;
    if (carry.startRun) carry.startRun(true);
    return CarryEnd::RunStarted;
}

}  // namespace

// ---- Checks -------------------------------------------------------------------------------------

std::string StationPathRefusal(std::string_view value) {
    // Returns the reason for a refusal, or an empty text when the value may be used; an empty
    // value is accepted. It looks at the text alone and asks nothing of the file system.
    const std::string_view v = Trim(value);
    if (v.empty()) return {};
    for (char c : v)
        if (static_cast<unsigned char>(c) < 0x20) return "it holds a control character";
    // Both kinds of slash count on every platform, here and in the split below.
    if (v.front() == '/' || v.front() == '\\') return "it starts at the root";
    if (v.size() >= 2 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':')
        return "it names a drive letter";
    if (v.front() == '~') return "it starts at a home folder";
    // Looks at each piece between slashes. "SYS/a..b" passes, since ".." must be the whole piece,
    // while "SYS\..\x" is refused even though it would end up inside the station folder again. The
    // loop runs to at == size, where substr still gives a valid empty piece after a closing slash.
    size_t at = 0;
    while (at <= v.size()) {
        size_t end = v.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = v.size();
        if (Trim(v.substr(at, end - at)) == "..") return "it leaves the station folder";
        at = end + 1;
    }
    return {};
}

// Works in two passes: first the form of every line, then the values of the path keys. The second
// pass can rely on SettingsLines, which drops odd lines silently, because the first has already
// refused them. An empty result means accepted.
std::string CarriedSettingsRefusal(std::string_view text) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "the text is empty";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // The comparison is made on an unsigned byte, so bytes from 0x80 on, as in text that is
        // not plain ASCII, are let through.
        if (b < 0x20 && c != '\r' && c != '\n' && c != '\t') return "the text holds binary bytes";
    }
    bool sectionSeen = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = Trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty()) continue;
        // A section line needs its closing bracket and at least one character between the two, so
        // "[]" is refused. Messages quote no more than 40 characters of a line.
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3)
                return "'" + std::string(line.substr(0, 40)) + "' is no section line";
            sectionSeen = true;
            continue;
        }
        // The key must not be blank but the value may be: "Key=" passes and "=5" does not. There
        // is no form for remarks, so a line such as "; note" is refused for its missing '='.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty())
            return "'" + std::string(line.substr(0, 40)) + "' is no key=value line";
        if (!sectionSeen) return "a key comes before the first section";
    }
    if (!sectionSeen) return "the text has no section";
    // Every line is checked, including repeats of a key that the readers would not take.
    for (const SettingsLine& l : SettingsLines(text)) {
        if (!IsPathKey(l.key)) continue;
        const std::string why = StationPathRefusal(l.value);
        if (!why.empty())
            return StrFormat("[%s] %s=%s: %s", l.section.c_str(), l.key.c_str(), l.value.c_str(),
                             why.c_str());
    }
    return {};
}

// StageAndApply builds on this check: it uses the parsed header of the same image without testing
// it again.
std::string CarriedFirmwareRefusal(std::span<const u8> image) {
    if (image.size() > kCarriedImageBytes) return "the image is larger than the firmware buffer";
    // The span is cut to the image's own length, since first() must not be asked for more than
    // there is; the parser gets the full size separately.
    const SysBinParse parsed =
        ParseSysBinHeader(image.first(std::min<size_t>(image.size(), kSysBinHeaderBytes)), image.size());
    if (!parsed.header) return parsed.refusal;
    if (parsed.header->parts.empty()) return "its header names no code part";
    return {};
}

// Compares the values that take effect, one line for each difference. From A=1, B=2 to A=3, C=4 it
// gives "A: 1 -> 3", "C: (none) -> 4" and "B: 2 -> (none)": first the new text's keys in their
// order, then the dropped ones in sorted order. Section and key names are compared with their
// case, values with their leading blanks.
std::vector<std::string> SettingsChanges(std::string_view oldText, std::string_view newText) {
    SettingsMap before, after;
    for (const SettingsLine& l : SettingsLines(oldText)) before.emplace(std::pair{l.section, l.key}, l.value);
    std::vector<std::string> out;
    for (const SettingsLine& l : SettingsLines(newText)) {
        const auto key = std::pair{l.section, l.key};
        // emplace refuses a key that is already there, so a repeated key is reported once, with
        // its first value.
        if (!after.emplace(key, l.value).second) continue;
        const auto old = before.find(key);
        if (old != before.end() && old->second == l.value) continue;
        out.push_back(StrFormat("[%s] %s: %s -> %s", l.section.c_str(), l.key.c_str(),
                                old == before.end() ? "(none)" : old->second.c_str(), l.value.c_str()));
    }
    for (const auto& [key, value] : before)
        if (!after.count(key))
            out.push_back(
                StrFormat("[%s] %s: %s -> (none)", key.first.c_str(), key.second.c_str(), value.c_str()));
    return out;
}

// ---- The commands -------------------------------------------------------------------------------

CarryEnd EngineeringCommands::K1_BtnClick() {
    // A hook that is not set counts as ready. Outside the sort tool mode the form is not asked at
    // all.
    if (AP_INIState.ToolMode != kToolSort || (carry.formReady && !carry.formReady()))
        return CarryEnd::NotOffered;
    // The settings are saved before the run starts, and a save that fails stops the command, so a
    // run never starts on settings that were not stored.
    if (carry.saveSettings && !carry.saveSettings()) return CarryEnd::NotApplied;
    if (carry.startRun) carry.startRun(false);
    return CarryEnd::RunStarted;
}

// Stages both pieces, asks the operator, then replaces the firmware file, stores its path and
// reloads the settings, in that order. A false return has set *end to the reason; on true *end is
// left alone, because StartRunIfApplied then does not use it.
bool EngineeringCommands::StageAndApply(const char* name, const CarriedSet& set,
                                        const std::filesystem::path& firmwareTarget, CarryEnd* end) {
    const std::filesystem::path stage = programFolder / "staging" / name;
    const std::filesystem::path stagedSettings = stage / "VARODE.ini";
    const std::filesystem::path stagedFirmware = stage / firmwareTarget.filename();
    const auto* text = reinterpret_cast<const u8*>(set.settings.data());
    // Both copies are written before the question, so the operator can look at them while it is
    // open. Up to the answer nothing but the staging folder has been written.
    if (!ReplaceFile(stagedSettings, std::span<const u8>(text, set.settings.size())) ||
        !ReplaceFile(stagedFirmware, set.firmware)) {
        frame_.Show(StrFormat("%s: the staging folder %s cannot be written. Nothing changed.", name,
                              stage.string().c_str()));
        *end = CarryEnd::NotApplied;
        return false;
    }
    // The hook's text is preferred for the comparison; without a hook the stored settings text
    // takes its place.
    const std::string current = carry.settingsText ? carry.settingsText() : IniText(IniTextId::Setting);
    const std::vector<std::string> changes = SettingsChanges(current, set.settings);
    // Read before anything is replaced, so that the question can give the old size and say when
    // the firmware is the same byte for byte.
    const std::vector<u8> oldFirmware = FileBytes(firmwareTarget);
    std::string q = StrFormat(
        "%s replaces the station's settings and system firmware with those of the drive on port %d.\n\n",
        name, set.port + 1);
    q += changes.empty() ? std::string("Settings: no key changes.\n")
                         : StrFormat("Settings: %zu key(s) change:\n", changes.size());
    for (size_t i = 0; i < changes.size() && i < kMaxChangesShown; ++i) q += "  " + changes[i] + "\n";
    if (changes.size() > kMaxChangesShown)
        q += StrFormat("  ... and %zu more\n", changes.size() - kMaxChangesShown);
    const SysBinParse parsed =
        ParseSysBinHeader(std::span<const u8>(set.firmware).first(kSysBinHeaderBytes), set.firmware.size());
    q += StrFormat("\nSystem firmware %s: %s -> %zu bytes (%s, %zu code parts)%s\n",
                   firmwareTarget.string().c_str(),
                   oldFirmware.empty() ? "none" : StrFormat("%zu bytes", oldFirmware.size()).c_str(),
                   set.firmware.size(), parsed.header->mark.c_str(), parsed.header->parts.size(),
                   oldFirmware == set.firmware ? ", unchanged" : "");
    q += StrFormat("\nBoth are staged in %s.\nReplace the station's files and start a production run?",
                   stage.string().c_str());
    platform::PromptQuestion question;
    question.caption = StrFormat("Confirm %s", name);
    question.text = q;
    question.buttons = platform::PromptButtons::YesNo;
    question.icon = platform::PromptIcon::Warning;
    // No is the preset answer, and any answer other than Yes leaves the station's files as they
    // are.
    question.defaultAnswer = platform::PromptAnswer::No;
    if (frame_.prompt().Ask(question) != platform::PromptAnswer::Yes) {
        DebugLogPrint("######### - %s: not confirmed, the station's files are unchanged\n", name);
        *end = CarryEnd::NotConfirmed;
        return false;
    }
    // The firmware goes ahead of the settings: if its file cannot be written, the settings have
    // not been touched yet.
    if (!ReplaceFile(firmwareTarget, set.firmware)) {
        frame_.Show(
            StrFormat("%s: %s cannot be written. Nothing changed.", name, firmwareTarget.string().c_str()));
        *end = CarryEnd::NotApplied;
        return false;
    }
    // The path is stored because the target need not be the file named here before: K2 always puts
    // it in the program folder's "SYS".
    std::snprintf(AP_Param.sSysFwBin, sizeof AP_Param.sSysFwBin, "%s", firmwareTarget.string().c_str());
    if (carry.reloadSettings && !carry.reloadSettings(set.settings)) {
        *end = CarryEnd::NotApplied;
        return false;
    }
    DebugLogPrint("######### - %s: settings and firmware of Port(%d) applied\n", name, set.port + 1);
    return true;
}

// The action runs for the ports and collects, finish then stages and applies, and the run starts
// after the frame is done. The lambdas write to these locals by reference, and the code after Run
// reads the outcome from them.
CarryEnd EngineeringCommands::K2_BtnClick() {
    std::optional<CarriedSet> found;
    bool taken = false;
    CarryEnd end = CarryEnd::NothingTaken;
    bool applied = false;
    FrameCommand c = CarryFrame("K2");
    c.action = [&](u8 port) {
        // Settings are taken only from the program known to hold them.
        if (const u8 mode = IsRDTMode(port); mode != kModeYes) {
            frame_.Show(mode == kModeIdentifyFailed ? ModeUnknownReason(port)
                                                    : "Please transform to RDT mode !!");
            return PortStep::Next;
        }
        // Tells "no drive in the right mode", which the operator has already been told, from
        // "drives were read but none passed", which is reported at the end.
        taken = true;
        VP_EnableVendorCmd(port, 1);
        // The first drive that passes supplies the set; later drives are not read, and a drive
        // that fails does not stop the command.
        if (!found) found = ReadK2(port);
        return PortStep::Next;
    };
    c.finish = [&] {
        if (!found) return;
        // Only the file name of the current path is kept. A path ending in "fw/A.bin" becomes
        // "SYS/A.bin" under the program folder, and an empty one "SYS/SYS.bin".
        const std::string current = AP_Param.sSysFwBin;
        const std::string file = std::filesystem::path(current).filename().string();
        applied =
            StageAndApply("K2", *found, programFolder / "SYS" / (file.empty() ? "SYS.bin" : file), &end);
    };
    const FrameOutcome out = frame_.Run(c);
    if (out.end == FrameOutcome::End::Busy) return CarryEnd::Busy;
    if (!found && taken)
        frame_.Show("K2: no drive gave settings and firmware that pass the checks. Nothing changed.");
    return StartRunIfApplied(carry, applied, end);
}

// Unlike K2, this reads every drive in system mode even after one has passed, because a single
// failure must stop the whole command. The set applied is that of the first drive that passed; the
// sets of the others are not compared with it.
CarryEnd EngineeringCommands::K3_BtnClick() {
    std::optional<CarriedSet> first;
    std::vector<u8> failed;
    bool taken = false;
    CarryEnd end = CarryEnd::NothingTaken;
    bool applied = false;
    FrameCommand c = CarryFrame("K3");
    c.action = [&](u8 port) {
        // Settings are taken only from the program known to hold them.
        if (const u8 mode = VP_IsSystemMode(port); mode != kModeYes) {
            frame_.Show(mode == kModeIdentifyFailed ? ModeUnknownReason(port)
                                                    : "Please transform to SYS mode !!");
            return PortStep::Next;
        }
        taken = true;
        VP_EnableVendorCmd(port, 1);
        std::optional<CarriedSet> set = ReadK3(port);
        if (!set)
            failed.push_back(port);
        else if (!first)
            first = std::move(set);
        return PortStep::Next;
    };
    // Every drive taken must have given both pieces: one that failed stops the command.
    c.finish = [&] {
        if (!first || !failed.empty()) return;
        // K3 replaces the very file the station uses now, wherever it lies, and falls back to the
        // program folder when no path is set.
        const std::filesystem::path target = AP_Param.sSysFwBin;
        applied =
            StageAndApply("K3", *first, target.empty() ? programFolder / "SYS" / "SYS.bin" : target, &end);
    };
    const FrameOutcome out = frame_.Run(c);
    if (out.end == FrameOutcome::End::Busy) return CarryEnd::Busy;
    // This comes before the general message, so the operator reads which ports failed; finish has
    // applied nothing in this case.
    if (!failed.empty()) {
        std::string ports;
        // Ports are counted from 0 inside and shown from 1: failures on 0 and 2 read "1, 3".
        for (u8 p : failed) ports += StrFormat("%s%d", ports.empty() ? "" : ", ", p + 1);
        frame_.Show(
            StrFormat("K3: no settings and firmware that pass the checks on port(s) %s. Nothing changed.",
                      ports.c_str()));
        return CarryEnd::NothingTaken;
    }
    if (!first && taken)
        frame_.Show("K3: no drive gave settings and firmware that pass the checks. Nothing changed.");
    return StartRunIfApplied(carry, applied, end);
}
