/*
 * Carries a script record between its byte form and the tool's settings. A sender encodes a
 * profile and frames it; the receiver reads the length from the frame header, decodes the record
 * and applies the result to the global AP_INIState. Decoding does all the checking and fills its
 * output only on success, while applying checks no ranges and cannot report a failure, so a
 * profile must have passed DecodeScriptProfile before ApplyScriptProfile gets it. The keep values,
 * 255 for bytes and -1 for ratios, pass through both steps and leave the setting as it was.
 */
#include "KQLib/run/ScriptProfile.h"

#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/ErrorCodes.h"

namespace {

// Test items the record's enables stand for.

constexpr i32 kMaxRatio = 1000;  // tenths of a percent

// Each byte is widened to u32 before its shift, because a u8 promotes to int and a top byte of
// 0x80 or more would not fit after a shift by 24. Four bytes of 0xFF come out as -1, the keep
// value of a ratio.
i32 Le32(const u8* p) {
    return static_cast<i32>(static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 |
                            static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[3]) << 24);
}

void PutLe32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// Returns false in every case so that a check can end with "return Fail(...)"; a caller that wants
// no reason may pass null.
bool Fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The die map's bytes; false when a token is not one or two hexadecimal digits.
bool ParseDieMap(const std::string& text, std::vector<u8>* out) {
    // Splits at each comma and ends at the token that has none after it: "0A,b" gives 10 and 11.
    // An empty text, a trailing comma or a blank gives a token that is refused. On false, out
    // still holds the bytes read before the bad token.
    out->clear();
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string token =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Two digits at most keep the value within 255, so the cast to u8 below loses nothing.
        if (token.empty() || token.size() > 2) return false;
        int value = 0;
        for (char c : token) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            value = value * 16 + d;
        }
        out->push_back(static_cast<u8>(value));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool EnableOk(u8 v) {
    return v == 0 || v == 1 || v == kScriptKeep8;
}

bool RatioOk(i32 v) {
    return v == kScriptKeepRatio || (v >= 0 && v <= kMaxRatio);
}

void SetItem(int item, u8 v) {
    if (v != kScriptKeep8) AP_INIState.TestItemEnable[item] = v;
}

}  // namespace

// Nothing is checked here: a die map with a zero inside or more than 255 characters is encoded,
// but DecodeScriptProfile refuses it. The zero fill also sets the padding bytes. A default profile
// takes 24 + 3 + 1 = 28 bytes.
std::vector<u8> EncodeScriptProfile(const ScriptProfile& p) {
    std::vector<u8> b(kScriptFixedSize, 0);
    // The order of this list is the record's layout for bytes 0 to 10, so it must match the
    // indexes DecodeScriptProfile reads.
    const u8 bytes[] = {p.FlashModule,   p.BusInterface, p.FlashInterface, p.DramTest,    p.Preformat,
                        p.PreformatType, p.Download,     p.RWTest,         p.CheckTables, p.Channel,
                        p.Bank};
    std::memcpy(b.data(), bytes, sizeof bytes);
    PutLe32(&b[12], static_cast<u32>(p.ReservedRatio));
    PutLe32(&b[16], static_cast<u32>(p.DefectRatio));
    b[20] = p.Enassign_CB;
    b.insert(b.end(), p.DieMap.begin(), p.DieMap.end());
    b.push_back(0);
    return b;
}

// The cast back to u32 restores the full unsigned range. The size limits are not applied here but
// by DecodeScriptProfile, on the data it is given.
u32 ScriptFrameLength(const u8 header[kScriptFrameHeaderSize]) {
    return static_cast<u32>(Le32(header));
}

std::vector<u8> ScriptFrame(std::span<const u8> record) {
    std::vector<u8> f(kScriptFrameHeaderSize);
    // The length counts the record without these four header bytes: 28 bytes of record make a
    // frame of 32 that starts with 1C 00 00 00.
    PutLe32(f.data(), static_cast<u32>(record.size()));
    f.insert(f.end(), record.begin(), record.end());
    return f;
}

bool DecodeScriptProfile(std::span<const u8> data, ScriptProfile* out, std::string* error) {
    if (data.size() < kScriptMinSize)
        return Fail(error, "record too short: " + std::to_string(data.size()) + " bytes");
    if (data.size() > kScriptMaxSize)
        return Fail(error, "record too long: " + std::to_string(data.size()) + " bytes");
    const u8* d = data.data();
    // The minimum size checked above keeps this subtraction from wrapping below zero. A record of
    // 28 bytes leaves 3 characters of text, one of 25 bytes leaves none and fails later as a die
    // map.
    const size_t textLength = data.size() - kScriptFixedSize - 1;
    if (d[data.size() - 1] != 0 || std::memchr(d + kScriptFixedSize, 0, textLength) != nullptr)
        return Fail(error, "the die map does not end the record with its terminating zero");
    // Fields are gathered in a local profile, so a record refused by a later check leaves *out
    // untouched.
    ScriptProfile p;
    p.FlashModule = d[0];
    p.BusInterface = d[1];
    p.FlashInterface = d[2];
    p.DramTest = d[3];
    p.Preformat = d[4];
    p.PreformatType = d[5];
    p.Download = d[6];
    p.RWTest = d[7];
    p.CheckTables = d[8];
    p.Channel = d[9];
    p.Bank = d[10];
    p.ReservedRatio = Le32(d + 12);
    p.DefectRatio = Le32(d + 16);
    p.Enassign_CB = d[20];
    p.DieMap.assign(reinterpret_cast<const char*>(d + kScriptFixedSize), textLength);

    const struct {
        const char* name;
        u8 value;
    } enables[] = {{"FlashModule", p.FlashModule},
                   {"BusInterface", p.BusInterface},
                   {"FlashInterface", p.FlashInterface},
                   {"DramTest", p.DramTest},
                   {"Preformat", p.Preformat},
                   {"Download", p.Download},
                   {"RWTest", p.RWTest},
                   {"CheckTables", p.CheckTables},
                   {"Enassign_CB", p.Enassign_CB}};
    for (const auto& e : enables)
        if (!EnableOk(e.value))
            return Fail(error, std::string(e.name) + " " + std::to_string(e.value) + " is not 0, 1 or 255");
    // The value is unsigned, so only the upper end needs a test; the same holds for Channel and
    // Bank.
    if (p.PreformatType > 4 && p.PreformatType != kScriptKeep8)
        return Fail(error, "PreformatType " + std::to_string(p.PreformatType) + " is not 0-4 or 255");
    if (p.Channel > 4 && p.Channel != kScriptKeep8)
        return Fail(error, "Channel " + std::to_string(p.Channel) + " is not 0-4 or 255");
    if (p.Bank > 8 && p.Bank != kScriptKeep8)
        return Fail(error, "Bank " + std::to_string(p.Bank) + " is not 0-8 or 255");
    if (!RatioOk(p.ReservedRatio))
        return Fail(error, "ReservedRatio " + std::to_string(p.ReservedRatio) + " is not 0-1000 or -1");
    if (!RatioOk(p.DefectRatio))
        return Fail(error, "DefectRatio " + std::to_string(p.DefectRatio) + " is not 0-1000 or -1");
    // The bytes are parsed only to prove the text valid and are then dropped; the profile keeps
    // the text and ApplyScriptProfile parses it again. The number of entries is not limited here.
    std::vector<u8> dieMap;
    if (p.DieMap != "N/A" && !ParseDieMap(p.DieMap, &dieMap))
        return Fail(error, "DieMap \"" + p.DieMap + "\" is not comma-separated hexadecimal bytes");
    *out = std::move(p);
    return true;
}

void LogScriptProfile(const ScriptProfile& p) {
    DebugLogPrint("######### - m_ScriptProfile.FlashModule %d\n", p.FlashModule);
    DebugLogPrint("######### - m_ScriptProfile.BusInterface %d\n", p.BusInterface);
    DebugLogPrint("######### - m_ScriptProfile.FlashInterface %d\n", p.FlashInterface);
    DebugLogPrint("######### - m_ScriptProfile.DramTest %d\n", p.DramTest);
    DebugLogPrint("######### - m_ScriptProfile.Preformat %d\n", p.Preformat);
    DebugLogPrint("######### - m_ScriptProfile.PreformatType %d\n", p.PreformatType);
    DebugLogPrint("######### - m_ScriptProfile.Download %d\n", p.Download);
    DebugLogPrint("######### - m_ScriptProfile.RWTest %d\n", p.RWTest);
    DebugLogPrint("######### - m_ScriptProfile.CheckTables %d\n", p.CheckTables);
    DebugLogPrint("######### - m_ScriptProfile.Channel %d\n", p.Channel);
    DebugLogPrint("######### - m_ScriptProfile.Bank %d\n", p.Bank);
    DebugLogPrint("######### - m_ScriptProfile.ReservedRatio %d\n", p.ReservedRatio);
    DebugLogPrint("######### - m_ScriptProfile.DefectRatio %d\n", p.DefectRatio);
    DebugLogPrint("######### - m_ScriptProfile.Enassign_CB %d\n", p.Enassign_CB);
    DebugLogPrint("######### - m_ScriptProfile.DieMap %s\n", p.DieMap.c_str());
}

void ApplyScriptProfile(const ScriptProfile& p) {
    auto& s = AP_INIState;
    SetItem(kItemModuleTest, p.FlashModule);
    SetItem(kItemBusTest, p.BusInterface);
    SetItem(kItemFlashTest, p.FlashInterface);
    SetItem(kItemDramTest, p.DramTest);
    SetItem(kItemPreformat, p.Preformat);
    // The four switches are set together so that at most one is on: type 3 leaves only
    // EnInheritRDT set, and type 1 clears them all.
    if (p.PreformatType != kScriptKeep8) {
        s.EnFactoryBad = p.PreformatType == 0;
        s.EnEraseSearch = p.PreformatType == 2;
        s.EnInheritRDT = p.PreformatType == 3;
        s.EnInheritSORTING = p.PreformatType == 4;
    }
    SetItem(kItemDownload, p.Download);
    SetItem(kItemRwTest, p.RWTest);
    SetItem(kItemCheckTables, p.CheckTables);
    // Channel is a count from the first channel: 2 gives 1, 1, 0, 0, and 0 turns all four off.
    if (p.Channel != kScriptKeep8)
        for (int k = 0; k < 4; ++k) s.CHMapEn[k] = k < p.Channel;
    // Bank counts entries of FwBankSet, not CE numbers: with Bank 2 and a set that starts 0, 4,
    // boxes 0 and 4 are switched on. Boxes 1 to 7 are cleared first so that an earlier choice does
    // not linger.
    if (p.Bank != kScriptKeep8) {
        for (int b = 1; b < 8; ++b) s.CEMapEn[b] = 0;
        // The CE boxes of the firmware's bank set; a bank number without a box has none to check.
        for (int j = 0; j < p.Bank && j < 8; ++j)
            if (s.FwBankSet[j] < 8) s.CEMapEn[s.FwBankSet[j]] = 1;
    }
    // Keep must be skipped before the cast, as -1 would become 65535 in a u16; the checked range
    // of 0 to 1000 fits.
    if (p.ReservedRatio != kScriptKeepRatio) s.ResPercentage = static_cast<u16>(p.ReservedRatio);
    if (p.DefectRatio != kScriptKeepRatio) s.DefPercentage = static_cast<u16>(p.DefectRatio);
    if (p.Enassign_CB != kScriptKeep8) s.Enassign_CB = p.Enassign_CB;
    if (p.DieMap != "N/A") {
        std::vector<u8> dieMap;
        // The result can be ignored because decoding has already accepted this text.
        ParseDieMap(p.DieMap, &dieMap);
        // The two-dimensional map is filled as one flat row of entries. A short list changes only
        // its first entries, so "1,2" leaves the third and later ones as they were, and bytes past
        // kScriptDieMapEntries are dropped.
        u8* entries = &s.DieMapLocation[0][0];
        for (size_t i = 0; i < dieMap.size() && i < kScriptDieMapEntries; ++i) entries[i] = dieMap[i];
    }
}
