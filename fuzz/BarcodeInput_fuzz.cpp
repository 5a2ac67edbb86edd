// Fuzzes the barcode box: any scanned text (a scanner sends what it reads, control characters
// included) for any kind of value and any port, slot or order number, under any mask and switches
// of the settings, in both programs. Nothing may crash or write outside a record's field; what is
// stored is printable and ends within its field, a refused value leaves its place empty, and the
// auto-submit and box texts answer for every kind.
//
// Input: a settings byte (1 BarCodeInputMode, 2 the customer mask switch, 4 SNDecimal,
// 8 EnCheckWWNMask, 16 UIDDecimal, 32 EnIncludeEnter, 64 EnSNBarCode and EnWWNBarCode, 128 the
// rewrite program), the SN length, the SN mask line and the WWN mask line, then scans of a kind
// byte, a number byte and a text line each.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/run/PortRunState.h"

namespace {

std::string_view Line(std::string_view& rest) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
}

template <size_t N>
void PutField(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    if (!text.empty()) std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A field ends within its size and holds only printable characters.
template <size_t N>
size_t CheckedField(const char (&field)[N]) {
    const size_t n = strnlen(field, N);
    if (n == N) __builtin_trap();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const u8 flags = data[0];
    _AP_INIState& s = AP_INIState;
    s.BarCodeInputMode = flags & 1;
    s.wMptCusFunBitMap = (flags >> 1) & 1;
    s.SNDecimal = (flags >> 2) & 1;
    s.EnCheckWWNMask = (flags >> 3) & 1;
    s.UIDDecimal = (flags >> 4) & 1;
    s.EnIncludeEnter = (flags >> 5) & 1;
    s.EnSNBarCode = s.EnWWNBarCode = (flags >> 6) & 1;
    SetProgramVariant(flags & 128 ? ProgramVariant::Rewrite : ProgramVariant::Fenmora);
    s.SNLength = data[1];
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    PutField(s.SerialString, Line(rest));
    PutField(s.WWWNMask, Line(rest));

    for (int scan = 0; scan < 8 && rest.size() >= 2; ++scan) {
        const int type = static_cast<u8>(rest[0]) % 7;
        const int number = static_cast<u8>(rest[1]) % 20;
        rest.remove_prefix(2);
        const std::string_view text = Line(rest);
        BarcodeBoxTextsFor(type, number);
        BarcodeAutoSubmit(type, text);
        const BarcodeSubmitResult r = (text.size() % 5 == 4)
                                          ? (CancelBarcode(type, number), BarcodeSubmitResult{})
                                          : SubmitBarcode(type, number, text);
        if (r.rejected && r.message.empty()) __builtin_trap();
        if (number >= 1 && number <= kMaxPorts) {
            const _PortDevInfo rec = PortRecordSnapshot(static_cast<u8>(number - 1));
            const size_t lengths[] = {CheckedField(rec.sSN), CheckedField(rec.sWWN), CheckedField(rec.sPPID),
                                      CheckedField(rec.sPSID)};
            if (r.rejected && s.BarCodeInputMode == 0 && type >= kBarcodeSN && type <= kBarcodePSID &&
                lengths[type - 1] != 0)
                __builtin_trap();
        }
        if (number >= 1 && number <= 16) {
            CheckedField(s.sDeviceSerialNum[number - 1]);
            CheckedField(s.sDeviceWWN[number - 1]);
        }
        CheckedField(s.OrderNum);
    }
    return 0;
}
