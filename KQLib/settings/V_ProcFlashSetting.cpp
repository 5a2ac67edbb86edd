// Section [FlashSetting]: which flash list and flash type, the channels and banks in use, the die
// and LUN remap maps and the flash-mode switches.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/StrToInt.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/settings/V_ProcKeyTables.h"

namespace {

constexpr const char* kSection = "FlashSetting";
constexpr int kMapSize = 32;

std::vector<IniKeyDef> LeadingKeys() {
    auto& s = AP_INIState;
    return {
        TextKey("ExtFlashFile", s.ExtFlashFile, "Flash.ini").Path(),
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
        TextKey("ucode", s.ucode, "ucode.bin").Path(), IntKey("Clock", s.Clock, 33), IntKey("EnSDML", s.EnSDML),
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

std::string FormatHexMap(const u8* map) {
    std::string text;
    for (int i = 0; i < kMapSize; ++i) {
        char piece[4];
        std::snprintf(piece, sizeof piece, "%02X,", map[i]);
        text += piece;
    }
    return text;
}

// "00,01,1F,..." into a 32-entry map: pieces in order, empty pieces skipped, each piece a
// hexadecimal byte without prefix. Entries past the last piece are zero and pieces past the 32nd
// are ignored. A list with a piece that is no such byte is not used: the map takes the default's,
// and the file keeps its line while the map stays so.
void ReadHexMap(const char* key, u8* map) {
    const IniListValues list = ReadIniList(kSection, key, "00", 200, kMapSize, "a hexadecimal byte", 0xFF,
                                           [](std::string_view piece) {
                                               const auto v = StrToIntChecked("0x" + std::string(piece));
                                               return v ? std::optional<i64>(*v) : std::nullopt;
                                           });
    std::fill(map, map + kMapSize, u8{0});
    for (size_t i = 0; i < list.values.size(); ++i) map[i] = static_cast<u8>(list.values[i]);
    if (list.refused) {
        KeepIniLineWhile(kSection, key, FormatHexMap(map));
        // A drive is mapped by these lists: the default's one die would fail every drive.
        StopStartWhileRefused(kSection, key, list.why, static_cast<const void*>(map));
    } else {
        ForgetKeptIniLine(kSection, key);
        ForgetRefusalStoppingStart(kSection, key);
    }
}

}  // namespace

std::vector<IniKeyDef> FlashSettingSectionKeys() {
    std::vector<IniKeyDef> keys;
    for (const std::span<const IniKeyDef> t :
         {KeyTableOf<LeadingKeys>(), KeyTableOf<LunSetKeys>(), KeyTableOf<ModeKeys>(), KeyTableOf<TrailingKeys>()})
        keys.insert(keys.end(), t.begin(), t.end());
    return keys;
}

void ReadFlashSettingSection() {
    ReadIniKeys(kSection, KeyTableOf<LeadingKeys>(), IniTextId::Setting);
    for (const HexMapKey& k : HexMapKeys()) ReadHexMap(k.key, k.map);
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
    for (const HexMapKey& k : HexMapKeys()) {
        const std::string text = FormatHexMap(k.map);
        if (!IniLineKept(kSection, k.key, text)) IniSetString(kSection, k.key, text.c_str());
    }
    // The two switches the "Disable" page edits; ucode and EnONFI4 keep what the file holds.
    WriteIniKey(kSection, IntKey("EnSDML", AP_INIState.EnSDML));
    WriteIniKey(kSection, IntKey("ChangeIDList", AP_INIState.ChangeIDList));
}
