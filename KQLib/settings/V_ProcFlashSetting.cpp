// Section [FlashSetting]: which flash list and flash type, the channels and banks in use, the die
// and LUN remap maps and the flash-mode switches.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/StrToInt.h"
#include "KQLib/settings/V_Proc.h"

namespace {

constexpr const char* kSection = "FlashSetting";
constexpr int kMapSize = 32;

std::vector<IniKeyDef> LeadingKeys() {
    auto& s = AP_INIState;
    return {
        TextKey("ExtFlashFile", s.ExtFlashFile, "Flash.ini"),
        // A longer name, cut to fit, would choose another flash type: none is chosen instead.
        TextKey("FlashUniName", s.FlashUniName, "B37R06422").RefusingTooLong(""),
        IntKey("NandClass", s.NandClass),
        IntKey("Channel", AP_FlashSet.ucChannel, 4),
        IntKey("Bank", AP_FlashSet.ucBankNum, 1),
        IntKey("MaxChNum", s.MaxChNum, 4),
        IntKey("MaxCENum", s.MaxCENum, 1),
    };
}

std::vector<IniKeyDef> LunSetKeys() {
    auto& s = AP_INIState;
    return {
        Int64Key("LunSetC0", s.LunSetC0),
        Int64Key("LunSetC1", s.LunSetC1),
        Int64Key("LunSetC2", s.LunSetC2),
        Int64Key("LunSetC3", s.LunSetC3),
    };
}

std::vector<IniKeyDef> ModeKeys() {
    auto& s = AP_INIState;
    return {
        IntKey("EnB0KB", s.EnB0KB), IntKey("EnM26", s.EnM26),   IntKey("DefaultTiming", s.DefaultTiming),
        IntKey("IseTLC", s.IseTLC), IntKey("IsiTLC", s.IsiTLC), IntKey("EnPureMLC", s.EnPureMLC),
    };
}

// Keys read but never written back.
std::vector<IniKeyDef> TrailingKeys() {
    auto& s = AP_INIState;
    return {
        TextKey("ucode", s.ucode, "ucode.bin"), IntKey("Clock", s.Clock, 33), IntKey("EnSDML", s.EnSDML),
        IntKey("ChangeIDList", s.ChangeIDList), IntKey("EnONFI4", s.EnONFI4),
    };
}

struct HexMapKey {
    const char* key;
    u8* map;
};

std::vector<HexMapKey> HexMapKeys() {
    auto& s = AP_INIState;
    return {{"DieReMap", s.DieReMap}, {"DiePh", s.DiePh}, {"LunMap", s.LunMap}};
}

// "00,01,1F,..." into a 32-entry map: pieces in order, empty pieces skipped, each piece a
// hexadecimal number without prefix, low 8 bits kept. Entries past the last piece are zero and
// pieces past the 32nd are ignored. A piece that is no hexadecimal number leaves its entry zero
// and is logged; the pieces after it keep their places.
void ParseHexMap(const char* key, const std::string& text, u8* map) {
    u8 out[kMapSize] = {};
    int n = 0;
    size_t pos = 0;
    while (n < kMapSize && pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        const std::string piece = text.substr(pos, comma - pos);
        pos = comma + 1;
        if (piece.empty()) continue;
        if (const auto v = StrToIntChecked("0x" + piece)) {
            out[n] = static_cast<u8>(*v);
        } else {
            DebugLogPrint("[FlashSetting] %s: '%s' (entry %d) is not a hexadecimal number\n", key,
                          piece.c_str(), n);
        }
        ++n;
    }
    std::copy(out, out + kMapSize, map);
}

std::string FormatHexMap(const u8* map) {
    std::string text;
    for (int i = 0; i < kMapSize; ++i) {
        char piece[4];
        std::snprintf(piece, sizeof piece, "%02X,", map[i]);
        text += piece;
    }
    return text;
}

}  // namespace

void ReadFlashSettingSection() {
    ReadIniKeys(kSection, KeyTableOf<LeadingKeys>(), IniTextId::Setting);
    for (const HexMapKey& k : HexMapKeys()) {
        char text[200];
        IniGetString(kSection, k.key, "00", text, sizeof text, IniTextId::Setting);
        ParseHexMap(k.key, text, k.map);
    }
    ReadIniKeys(kSection, KeyTableOf<LunSetKeys>(), IniTextId::Setting);
    ReadIniKeys(kSection, KeyTableOf<ModeKeys>(), IniTextId::Setting);
    ReadIniKeys(kSection, KeyTableOf<TrailingKeys>(), IniTextId::Setting);
    if (AP_INIState.EnChangeID_UI == 0) AP_INIState.ChangeIDList = 0;
}

void WriteFlashSettingSection() {
    const std::span<const IniKeyDef> leading = KeyTableOf<LeadingKeys>();
    for (const IniKeyDef& k : leading) {
        // An empty flash-list name stays as the file has it.
        if (k.field.ptr == AP_INIState.ExtFlashFile && AP_INIState.ExtFlashFile[0] == 0) continue;
        WriteIniKey(kSection, k);
    }
    WriteIniKeys(kSection, KeyTableOf<LunSetKeys>());
    WriteIniKeys(kSection, KeyTableOf<ModeKeys>());
    WriteIniKey(kSection, IntKey("Clock", AP_INIState.Clock, 33));
    for (const HexMapKey& k : HexMapKeys()) IniSetString(kSection, k.key, FormatHexMap(k.map).c_str());
    // The two switches the "Disable" page edits; ucode and EnONFI4 keep what the file holds.
    WriteIniKey(kSection, IntKey("EnSDML", AP_INIState.EnSDML));
    WriteIniKey(kSection, IntKey("ChangeIDList", AP_INIState.ChangeIDList));
}
