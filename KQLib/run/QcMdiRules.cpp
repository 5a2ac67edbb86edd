/*
 * Turns the identity texts and station settings into the byte layouts a drive uses, and judges
 * what a drive reports against those settings. IDENTIFY data becomes plain strings, which the
 * serial number and WWN checks compare through one shared text matcher. In the other direction,
 * serial, firmware, model and WWN are packed into one device information block, with a companion
 * mode byte built from the same enable settings. The SMART and partition rules work on raw values
 * alone. Nothing is kept between calls: results come back as return values or, for SMART, also in
 * the caller's list buffer.
 */
#include "KQLib/run/QcMdiRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/LoaderCopyCheck.h"
#include "KQLib/settings/LibUtil.h"

namespace {

// The table ends at byte 2 + 30 * 12 = 362, inside the 512 bytes of SMART data.
constexpr size_t kSmartEntries = 30;
constexpr size_t kSmartEntryBytes = 12;
constexpr size_t kSmartTableAt = 2;
constexpr size_t kSmartRawAt = 5;
constexpr u8 kListMark = 0xAA;
// Start of the second list. The first holds at most 8 ids behind its 2 header bytes, so it ends
// well before byte 32.
constexpr size_t kOverListAt = 32;

// IDENTIFY string of `words` words from firstWord, with the two characters of each word swapped.
std::string IdentifyText(std::span<const u8, 512> id, size_t firstWord, size_t words) {
    std::string text(words * 2, ' ');
    // i ^ 1 picks the other byte of the same word: from word 27, text[0] is byte 55 and text[1] is
    // byte 54.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(id[firstWord * 2 + (i ^ 1)]);
    return text;
}

std::optional<u8> HexDigit(char c) {
    // The cast matters: a negative char passed to isxdigit is undefined behaviour.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return HexCharToValue(c);
}

// `length` bytes of text (up to its end) into out, the rest left zero.
void PutText(u8* out, size_t length, const std::string& text) {
    // Text longer than its field is cut, and no terminator is written.
    std::memcpy(out, text.data(), std::min(length, text.size()));
}

std::string Bounded(const char* field, size_t capacity) {
    // A field filled to its last byte has no NUL, so the scan is bounded by the capacity.
    return std::string(field, strnlen(field, capacity));
}

}  // namespace

// The texts keep the blanks that pad their fields; comparisons and length checks have to allow for
// them.
DriveIdentity IdentityFromIdentify(std::span<const u8, 512> identify) {
    DriveIdentity d;
    d.model = IdentifyText(identify, 27, 20);
    d.firmware = IdentifyText(identify, 23, 4);
    d.serial = IdentifyText(identify, 10, 10);
    d.wwn = IdentifyWwn(identify);
    return d;
}

// Each 16-bit word is stored low byte first. OUI "ABCDEF" and UID "123456789" with naa form
// 5ABCDEF123456789, returned as BC 5A F1 DE 45 23 89 67; without naa the second byte is 0A.
std::optional<std::array<u8, 8>> PackWwn(const std::string& oui, const std::string& uid, bool naa) {
    // An OUI of another length is no OUI: its first six would make a WWN nobody chose.
    if (oui.size() != 6 || uid.size() != 9) return std::nullopt;
    u8 o[6];
    u8 u[9];
    for (size_t i = 0; i < 6; ++i) {
        const auto v = HexDigit(oui[i]);
        if (!v) return std::nullopt;
        o[i] = *v;
    }
    for (size_t i = 0; i < 9; ++i) {
        const auto v = HexDigit(uid[i]);
        if (!v) return std::nullopt;
        u[i] = *v;
    }
    const auto pair = [](u8 high, u8 low) { return static_cast<u8>(high << 4 | low); };
    return std::array<u8, 8>{pair(o[1], o[2]), static_cast<u8>((naa ? 0x50 : 0x00) + o[0]),
                             pair(o[5], u[0]), pair(o[3], o[4]),
                             pair(u[3], u[4]), pair(u[1], u[2]),
                             pair(u[7], u[8]), pair(u[5], u[6])};
}

// Gives the same byte order as PackWwn, but the leading digit comes from the text itself: "5ABC"
// becomes BC 5A. One non-hex digit rejects the whole name.
std::optional<std::array<u8, 8>> PackWholeWwn(const std::string& wwn) {
    if (wwn.size() != 16) return std::nullopt;
    std::array<u8, 8> out{};
    for (size_t w = 0; w < 4; ++w) {
        unsigned word = 0;
        for (size_t i = 0; i < 4; ++i) {
            const auto v = HexDigit(wwn[4 * w + i]);
            if (!v) return std::nullopt;
            word = word << 4 | *v;
        }
        out[2 * w] = static_cast<u8>(word & 0xFF);
        out[2 * w + 1] = static_cast<u8>(word >> 8);
    }
    return out;
}

std::optional<std::string> WwnUid(const std::string& wwn) {
    if (wwn.size() == 9) return wwn;
    // Skips the leading digit and the six OUI digits. The digits are not checked here; that
    // happens when they are packed.
    if (wwn.size() == 16) return wwn.substr(7);
    return std::nullopt;
}

std::optional<std::array<u8, kDeviceInfoBlockBytes>> BuildDeviceInfoBlock(const std::string& serial,
                                                                          const std::string& wwn,
                                                                          const _AP_INIState& settings,
                                                                          bool forceNaa) {
    std::array<u8, kDeviceInfoBlockBytes> block{};
    PutText(block.data() + kDevInfoSerial.blockAt, kDevInfoSerial.length, serial);
    PutText(block.data() + kDevInfoFirmware.blockAt, kDevInfoFirmware.length,
            Bounded(settings.FirmwareVer, sizeof settings.FirmwareVer));
    PutText(block.data() + kDevInfoModel.blockAt, kDevInfoModel.length,
            Bounded(settings.ModelNum, sizeof settings.ModelNum));
    const size_t texts = kDevInfoWwn.blockAt;
    // Unused text bytes become blanks before the pairs are swapped. Both steps stop at the WWN,
    // whose bytes the packers already deliver in swapped order and where a zero is a real value.
    std::replace(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(texts), u8{0}, u8{' '});
    SwapBytePairs(block.data(), texts);

    // A whole name of 16 digits (a drive's own, or a scanned one) is written as it stands; nine UID
    // digits go behind the station's OUI.
    const auto uid = WwnUid(wwn);
    // The length alone decides the route: a 16-digit name with a bad digit yields nothing and does
    // not fall back to the station's OUI.
    const auto words = wwn.size() == 16 ? PackWholeWwn(wwn)
                       : uid            ? PackWwn(Bounded(settings.OUI, sizeof settings.OUI), *uid,
                                                  forceNaa || settings.EnWWN != 0 || settings.EnModifyWWN != 0)
                                        : std::nullopt;
    if (words) {
        std::copy(words->begin(), words->end(), block.begin() + kDevInfoWwn.blockAt);
    } else if (settings.EnModifyWWN) {
        // Only a run that is to modify the WWN fails here. Otherwise the block is still returned,
        // with its WWN bytes left zero.
        DebugLogPrint("######### - WWN [%s] or OUI [%s] is not hexadecimal\n", wwn.c_str(),
                      Bounded(settings.OUI, sizeof settings.OUI).c_str());
        return std::nullopt;
    }
    return block;
}

u8 DeviceInfoMode(const _AP_INIState& s) {
    // One bit per field to modify: serial number and WWN together give 1 + 8 = 9.
    return static_cast<u8>((s.EnModifySN ? 1 : 0) | (s.EnModifyFWV ? 2 : 0) | (s.EnModifyMN ? 4 : 0) |
                           (s.EnModifyWWN ? 8 : 0));
}

u64 IdemaLbaCount(float gb) {
    // The field holds tenths of a GB; taking them back whole keeps 0.1 GB steps exact.
    const double tenths = std::round(static_cast<double>(gb) * 10.0);
    // Written as a negated comparison so that NaN lands here too, along with zero and negative
    // sizes.
    if (!(tenths > 0.0)) return 21168;
    // Multiplying before dividing keeps the tenths: 120.0 GB is 1200 tenths, so 1953504 * 1200 /
    // 10 + 21168 = 234441648 sectors.
    return 1953504ull * static_cast<u64>(tenths) / 10 + 21168;
}

// Only the end is trimmed; leading blanks count towards the length. Without the unsigned cast,
// bytes from 0x80 up could compare as negative and be trimmed as well.
size_t TrimmedLength(const std::string& text) {
    size_t n = text.size();
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
    return n;
}

// Mode 1 compares with the pattern only, mode 2 with barcode and pattern, and any other value with
// the barcode only.
bool QcTextMatches(const std::string& drive, size_t width, u8 mode, const std::string& barcode,
                   const char* pattern, const char* mask) {
    const auto at = [](const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; };
    const bool byBarcode = mode != 1;
    const bool byPattern = mode == 1 || mode == 2;
    if (byBarcode) {
        // Both sides are cut or padded to the same width, so a barcode without trailing blanks
        // still equals the padded drive text.
        std::string padded = barcode.substr(0, width);
        padded.resize(width, ' ');
        std::string mine = drive.substr(0, width);
        mine.resize(width, ' ');
        if (mine != padded) return false;
    }
    if (byPattern) {
        const size_t length = std::strlen(pattern);
        const size_t maskLength = std::strlen(mask);
        for (size_t i = 0; i < length; ++i) {
            // Only positions marked '#' must match: pattern "AB12" with mask "##--" accepts
            // "AB99". Positions beyond the end of the mask are free.
            if (i >= maskLength || mask[i] != '#') continue;
            // Past the end of the drive's text, at() gives NUL, which no pattern character equals,
            // so a text that is too short fails.
            if (at(drive, i) != pattern[i]) return false;
        }
    }
    return true;
}

bool QcSerialNumberPasses(const std::string& driveSerial, const std::string& barcode, const _AP_INIState& s) {
    // The length must be exact in every mode, and is checked before any text is compared. Padding
    // blanks do not count.
    if (TrimmedLength(driveSerial) != s.SnCheckLength) {
        DebugLogPrint("######### - SN length %d, SnCheckLength %d\n",
                      static_cast<int>(TrimmedLength(driveSerial)), s.SnCheckLength);
        return false;
    }
    // The temporary strings behind the c_str() pointers live until this full expression ends, so
    // the call can use them.
    return QcTextMatches(driveSerial, 20, s.SnCheckMode, barcode,
                         Bounded(s.SnCheckPattern, sizeof s.SnCheckPattern).c_str(),
                         Bounded(s.SnCheckMask, sizeof s.SnCheckMask).c_str());
}

bool QcWwnPasses(const std::string& driveWwn, const std::string& barcode, const _AP_INIState& s) {
    DebugLogPrint("######### - CheckWWN - %s\n", driveWwn.c_str());
    return QcTextMatches(driveWwn, 16, s.WWNCheckMode, barcode,
                         Bounded(s.WWNCheckPattern, sizeof s.WWNCheckPattern).c_str(),
                         Bounded(s.WWNCheckMask, sizeof s.WWNCheckMask).c_str());
}

// Fills two lists, each with a mark byte, a count and then attribute ids: at byte 0 the enabled
// attributes the drive does not report, at byte 32 those that reached their threshold. Passes only
// when neither list is marked.
bool CheckSmartAttributes(std::span<const u8, 512> smart, const _CheckItemsKeys& k,
                          std::span<u8, kSmartListsBytes> lists) {
    struct Slot {
        u8 id;
        size_t rawBytes;
        u8 enabled;
        u64 threshold;
    };
    const Slot slots[8] = {
        {5, 4, k.EnCheckSmartAttr1, k.SmartAttrValue1},   {177, 4, k.EnCheckSmartAttr2, k.SmartAttrValue2},
        {199, 4, k.EnCheckSmartAttr3, k.SmartAttrValue3}, {9, 4, k.EnCheckSmartAttr4, k.SmartAttrValue4},
        {12, 4, k.EnCheckSmartAttr5, k.SmartAttrValue5},  {241, 5, k.EnCheckSmartAttr6, k.SmartAttrValue6},
        {242, 5, k.EnCheckSmartAttr7, k.SmartAttrValue7}, {187, 4, k.EnCheckSmartAttr8, k.SmartAttrValue8}};
    // An empty optional means the attribute was not found, which differs from a reported raw value
    // of 0.
    std::array<std::optional<u64>, 8> values;
    for (size_t e = 0; e < kSmartEntries; ++e) {
        const u8* entry = smart.data() + kSmartTableAt + e * kSmartEntryBytes;
        for (size_t s = 0; s < 8; ++s) {
            if (entry[0] != slots[s].id) continue;
            u64 raw = 0;
            // Raw values are little-endian, so the loop runs from the highest byte down: 10 27 00
            // 00 gives 0x2710, or 10000. If an id occurs twice, the later entry wins.
            for (size_t b = slots[s].rawBytes; b-- > 0;) raw = raw << 8 | entry[kSmartRawAt + b];
            values[s] = raw;
            DebugLogPrint("######### - dwAttr%d is %llu\n", static_cast<int>(s + 1),
                          static_cast<unsigned long long>(raw));
        }
    }
    // Must come before add(), which relies on the count byte starting at zero.
    std::fill(lists.begin(), lists.end(), u8{0});
    const auto add = [&](size_t at, u8 id) {
        u8* list = lists.data() + at;
        list[0] = kListMark;
        list[2 + list[1]] = id;
        ++list[1];
    };
    for (size_t s = 0; s < 8; ++s)
        if (slots[s].enabled && !values[s]) add(0, slots[s].id);
    // A threshold of 0 switches the limit off, and a value equal to the threshold already fails.
    // The enable flag plays no part here; it only governs the missing list.
    for (size_t s = 0; s < 8; ++s)
        if (slots[s].threshold != 0 && values[s] && *values[s] >= slots[s].threshold)
            add(kOverListAt, slots[s].id);
    return lists[0] != kListMark && lists[kOverListAt] != kListMark;
}

bool PartitionPasses(u8 type, u8 count, u8 expectedCount) {
    if (count != expectedCount) return false;
    // A partition type without any partition fails even when zero partitions are expected.
    return !(type != 0 && count == 0);
}

u8 PartitionInfo(u8 type, u8 count) {
    // A count that does not fit its nibble must not spill into the type.
    return static_cast<u8>((type & 0x0F) << 4 | std::min<u8>(count, 0x0F));
}
