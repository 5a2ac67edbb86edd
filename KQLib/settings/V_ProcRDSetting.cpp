// Section [RDSetting]: engineering switches, read on every read of the settings file and never
// written back.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/settings/V_ProcKeyTables.h"

namespace {

constexpr const char* kSection = "RDSetting";
constexpr const char* kDefaultDieMapLocation =
    "03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03,03";

// Keys read by both programs, in reading order (the debug switch, SCSICMDTOValue and
// DieMapLocation are read apart because they do not map onto one field).
std::vector<IniKeyDef> LeadingKeys() {
    return {
        IntKey("DumpDebugFile", AP_DevSet.DumpDebugFile),
        IntKey("DumpPftFile", AP_DevSet.DumpPftFile),
    };
}

std::vector<IniKeyDef> MiddleKeys() {
    auto& s = AP_INIState;
    return {
        IntKey("En_RDUI", s.En_RDUI),
        IntKey("En_EngineeringUI", s.En_EngineeringUI),
        IntKey("ModifyGDPBin", AP_OtSet.ModifyGDPBin, 1),
        IntKey("EnBinEraseBuild", s.EnBinEraseBuild),
        IntKey("EnLoadDefectFromFile", s.EnLoadDefectFromFile),
        IntKey("Enassign_CB", s.Enassign_CB),
    };
}

std::vector<IniKeyDef> TrailingKeys() {
    auto& s = AP_INIState;
    return {
        IntKey("En_CodeCompare", s.En_CodeCompare, 1),
        IntKey("forceNANDtype", s.forceNANDtype),
        IntKey("PerPlaneBad", s.RdPerPlaneBad),
        IntKey("AutoTestMode", s.AutoTestMode),
        IntKey("FunBitMap", s.FunBitMap),
        HexKey("MptFunBitMap", s.MptFunBitMap),
        HexKey("MptCusFunBitMap", s.wMptCusFunBitMap),
        HexKey("DisableMptLog", s.DisableMptLog, 0x1E),
        IntKey("IsAutoDetect", AP_OtSet.IsAutoDetect),
        IntKey("CheckCH0CE0", s.CheckCH0CE0),
        IntKey("delaySec", s.delaySec, 5000),
        IntKey("ScanUSBdelaySec", s.ScanUSBdelaySec, 30),
        IntKey("delayDieCondition", s.delayDieCondition, 1),
        IntKey("RSAtype", s.RSAtype),
        IntKey("ThrottleTHRD", s.ThrottleTHRD),
        IntKey("ThrottleDiv", s.ThrottleDiv),
        IntKey("InheritIdentify", s.InheritIdentify),
        IntKey("EraseDelaySec", s.EraseDelaySec, 20),
        IntKey("CheckCBLoop", s.CheckCBLoop),
        IntKey("ChangeFWDelay", s.ChangeFWDelay, 1000),
    };
}

// Keys that only the production tool reads; the rewrite program has none of their features.
std::vector<IniKeyDef> ProductionOnlyKeys() {
    auto& s = AP_INIState;
    return {
        HexKey("SKIP_CB", s.SKIP_CB),
        HexKey("LDR_PatchDrv0", s.LDR_PatchDrv0, 0x0100002A),
        HexKey("LDR_PatchDrv1", s.LDR_PatchDrv1, 0x0100002A),
        IntKey("EnKeepFormResult", s.EnKeepFormResult, 1),
        IntKey("EnBinClassUI", s.EnBinClassUI, 1),
        IntKey("EnRemapPartialGoodInSLC", s.EnRemapPartialGoodInSLC),
    };
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "03,1A,..." into the loader block per channel and bank (index channel x 8 + bank). Pieces are
// hexadecimal bytes; at most 32 are taken; entries past the last piece keep their value. A list
// with a piece that is no such byte takes the default's.
void ReadDieMapLocation() {
    u8* out = &AP_INIState.DieMapLocation[0][0];
    const IniListValues list =
        ReadIniList(kSection, "DieMapLocation", kDefaultDieMapLocation, 100, 32, "a hexadecimal byte", 0xFF,
                    [](std::string_view piece) -> std::optional<i64> {
                        if (piece.empty() || piece.size() > 8) return std::nullopt;
                        for (char c : piece)
                            if (!IsHexDigit(c)) return std::nullopt;
                        return static_cast<i64>(std::strtoul(std::string(piece).c_str(), nullptr, 16));
                    });
    for (size_t n = 0; n < list.values.size(); ++n) out[n] = static_cast<u8>(list.values[n]);
}

}  // namespace

std::vector<IniKeyDef> RDSettingSectionKeys() {
    std::vector<IniKeyDef> keys;
    for (const std::span<const IniKeyDef> t :
         {KeyTableOf<LeadingKeys>(), KeyTableOf<MiddleKeys>(), KeyTableOf<TrailingKeys>()})
        keys.insert(keys.end(), t.begin(), t.end());
    if (CurrentProgramVariant() != ProgramVariant::Rewrite) {
        const std::span<const IniKeyDef> t = KeyTableOf<ProductionOnlyKeys>();
        keys.insert(keys.end(), t.begin(), t.end());
    }
    return keys;
}

void ReadRDSettingSection() {
    ReadIniKeys(kSection, KeyTableOf<LeadingKeys>(), IniTextId::Setting);

    // One time-out for every port, kept in 16 bits (a longer one is refused, not wrapped round to
    // a short one).
    u16 timeout = 0;
    ReadIniKey(kSection, IntKey("SCSICMDTOValue", timeout, 10), IniTextId::Setting);
    for (u16& t : AP_INIState.PortCmdTimeOut) t = timeout;

    ReadIniKeys(kSection, KeyTableOf<MiddleKeys>(), IniTextId::Setting);

    ReadDieMapLocation();

    ReadIniKeys(kSection, KeyTableOf<TrailingKeys>(), IniTextId::Setting);
    AP_INIState.FunBitMap |= 0x40;

    // The rewrite program takes its debug-log switch from "DumpDBG".
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    ReadIniKey(kSection, IntKey(rewrite ? "DumpDBG" : "DBG", AP_OtSet.DBG), IniTextId::Setting);
    if (!rewrite) ReadIniKeys(kSection, KeyTableOf<ProductionOnlyKeys>(), IniTextId::Setting);
}
