// Patches the IDENTIFY DEVICE image carried inside a firmware image, so that the drive reports the
// identity chosen for it.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "KQLib/access/V_AccessVerify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/LibUtil.h"

namespace {

constexpr int kWordSerial = 10, kSerialChars = 20;
constexpr int kWordFirmware = 23, kFirmwareChars = 8;
constexpr int kWordModel = 27, kModelChars = 40;
constexpr int kWordVendorText = 129, kVendorTextChars = 62;
constexpr int kWordWwn = 108, kWwnDigits = 16;
constexpr int kWwnSerialDigits = 9, kWwnPrefixDigits = 6;
constexpr char kWwnNaa = '5';
// Word 255: low byte the checksum signature, high byte the checksum that makes the 512 bytes sum
// to 0.
constexpr u8 kChecksumSignature = 0xA5;

class IdentifyImage {
public:
    explicit IdentifyImage(u8* image) : b_(image) {}

    // ATA string order: the two characters of each word swapped, blank-padded.
    void Text(int firstWord, int chars, const char* text, size_t length) {
        const size_t n = std::min<size_t>(length, static_cast<size_t>(chars));
        for (int i = 0; i < chars; ++i) {
            const char c = static_cast<size_t>(i) < n ? text[i] : ' ';
            b_[firstWord * 2 + (i ^ 1)] = static_cast<u8>(c);
        }
    }
    void Text(int firstWord, int chars, const char* text) { Text(firstWord, chars, text, std::strlen(text)); }

    void Word(int word, u16 value) {
        b_[word * 2] = static_cast<u8>(value);
        b_[word * 2 + 1] = static_cast<u8>(value >> 8);
    }
    void Bit(int word, int bit, bool on) {
        u8& byte = b_[word * 2 + bit / 8];
        const u8 mask = static_cast<u8>(1u << (bit % 8));
        byte = static_cast<u8>(on ? byte | mask : byte & ~mask);
    }
    void HighByte(int word, u8 value) { b_[word * 2 + 1] = value; }

    void FixChecksum() {
        if (b_[510] != kChecksumSignature) return;
        u8 sum = 0;
        for (size_t i = 0; i + 1 < kIdentifyBytes; ++i) sum = static_cast<u8>(sum + b_[i]);
        b_[511] = static_cast<u8>(-sum);
    }

private:
    u8* b_;
};

bool AllHexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The 16 WWN digits: a 9-digit text is the serial part behind the NAA digit and the 6-digit prefix
// of the settings; a 16-digit text is the whole WWN. Anything else (another length, a character
// that is not a hexadecimal digit, a prefix that is not 6 of them) gives no WWN: it would be
// written into the drive for good as digits nobody chose.
std::optional<std::string> WwnDigits(const std::string& wwn) {
    const bool hex = AllHexDigits(wwn);
    if (hex && wwn.size() == kWwnDigits) return wwn;
    if (!hex || wwn.size() != kWwnSerialDigits) {
        DebugLogPrint("FAILED(VA_WriteIdentify): WWN \"%s\" is not %d or %d hexadecimal digits\r\n",
                      wwn.c_str(), kWwnSerialDigits, kWwnDigits);
        return std::nullopt;
    }
    const std::string_view prefix(AP_DevSet.OUI, strnlen(AP_DevSet.OUI, sizeof AP_DevSet.OUI));
    if (prefix.size() != kWwnPrefixDigits || !AllHexDigits(prefix)) {
        DebugLogPrint("FAILED(VA_WriteIdentify): WWN prefix \"%.*s\" is not %d hexadecimal digits\r\n",
                      static_cast<int>(prefix.size()), prefix.data(), kWwnPrefixDigits);
        return std::nullopt;
    }
    return (AP_INIState.EnWWN ? kWwnNaa : '0') + std::string(prefix) + wwn;
}

void WriteWwn(IdentifyImage& id, const std::string& digits) {
    for (int w = 0; w < 4; ++w) {
        u16 value = 0;
        for (int d = 0; d < 4; ++d)
            value = static_cast<u16>(value << 4 | (HexCharToValue(digits[w * 4 + d]) & 0x0F));
        id.Word(kWordWwn + w, value);
    }
    id.Bit(84, 8, AP_INIState.EnWWN);
    id.Bit(87, 8, AP_INIState.EnWWN);
}

void WriteMptFields(IdentifyImage& id) {
    id.Text(kWordFirmware, kFirmwareChars, AP_DevSet.FirmwareVer,
            strnlen(AP_DevSet.FirmwareVer, kFirmwareChars));
    id.Text(kWordModel, kModelChars, AP_DevSet.ModelNum, strnlen(AP_DevSet.ModelNum, kModelChars));
    if (AP_INIState.IDE_UDMA5) id.HighByte(93, 0x20);
    id.Bit(76, 9, AP_INIState.EnableHIPM);
    if (!AP_INIState.EnableHIPM) DebugLogPrint("######### - Disable HIPM!\n");
    id.Bit(78, 3, AP_INIState.EnableDIPM);
    if (!AP_INIState.EnableDIPM) DebugLogPrint("######### - Disable DIPM!\n");
    id.Bit(78, 8, AP_INIState.EnDeviceSleep);
    if (AP_INIState.EnVendorSpecific)
        id.Text(kWordVendorText, kVendorTextChars, AP_INIState.VendorSpecific,
                strnlen(AP_INIState.VendorSpecific, sizeof AP_INIState.VendorSpecific));
}

}  // namespace

std::optional<std::string> IdentifyWwnDigits(const std::string& wwn) {
    return WwnDigits(AP_INIState.EnWWN ? wwn : std::string(kWwnDigits, '0'));
}

bool VA_WriteIdentify(u8 port, u8* image, size_t imageBytes, u8 enable, const std::string& serial,
                      std::string& wwn, size_t offset) {
    if (!AP_INIState.EnWWN) wwn.assign(kWwnDigits, '0');
    DebugLogPrint("Write Identify ######### - Port %d, SN = %s , WWN = %s \n", port + 1, serial.c_str(),
                  wwn.c_str());
    DebugLogPrint("Identify_offset  0x%zx\n", offset);
    if (!enable) return true;
    const u8 mode = AP_INIState.ToolMode;
    if (mode != kToolMpt && mode != kToolSort) return true;
    if (!image || offset > imageBytes || imageBytes - offset < kIdentifyBytes) {
        DebugLogPrint("FAILED(VA_WriteIdentify): no IDENTIFY image at 0x%zx of 0x%zx bytes\r\n", offset,
                      imageBytes);
        return false;
    }
    const std::optional<std::string> digits = IdentifyWwnDigits(wwn);
    if (!digits) return false;
    IdentifyImage id(image + offset);
    id.Text(kWordSerial, kSerialChars, serial.c_str(), serial.size());
    WriteWwn(id, *digits);
    if (mode == kToolMpt) WriteMptFields(id);
    id.FixChecksum();
    return true;
}
