// Section [RDSetting]: engineering switches, read on every read of the settings file and never
// written back.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"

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
// hexadecimal; at most 32 are taken; entries past the last piece keep their value. A piece that
// is not a number is logged and stores nothing, and the pieces after it are still taken.
void ParseDieMapLocation(const char* text) {
    u8* out = &AP_INIState.DieMapLocation[0][0];
    const std::string s(text);
    size_t pos = 0;
    for (int n = 0; n < 32; ++n) {
        const size_t comma = s.find(',', pos);
        const std::string piece = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        bool ok = !piece.empty() && piece.size() <= 8;
        for (char c : piece) ok = ok && IsHexDigit(c);
        if (ok)
            out[n] = static_cast<u8>(std::strtoul(piece.c_str(), nullptr, 16));
        else
            DebugLogPrint("[RDSetting] DieMapLocation: '%s' (entry %d) is not a hexadecimal number\n",
                          piece.c_str(), n);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
}

}  // namespace

void ReadRDSettingSection() {
    ReadIniKeys(kSection, KeyTableOf<LeadingKeys>(), IniTextId::Setting);

    // The time-out is kept in 16 bits: a longer one is clamped to the longest that fits rather than
    // wrapping round to a short one (65,536 s would become 0 s).
    const i32 configured = IniGetInt(kSection, "SCSICMDTOValue", 10, IniTextId::Setting);
    const u16 timeout = static_cast<u16>(std::clamp<i32>(configured, 0, 0xFFFF));
    if (timeout != configured)
        DebugLogPrint("[RDSetting] SCSICMDTOValue: %d s is out of range, %u s used\n", configured, timeout);
    for (u16& t : AP_INIState.PortCmdTimeOut) t = timeout;

    ReadIniKeys(kSection, KeyTableOf<MiddleKeys>(), IniTextId::Setting);

    char dieMap[100];
    IniGetString(kSection, "DieMapLocation", kDefaultDieMapLocation, dieMap, sizeof dieMap,
                 IniTextId::Setting);
    ParseDieMapLocation(dieMap);

    ReadIniKeys(kSection, KeyTableOf<TrailingKeys>(), IniTextId::Setting);
    AP_INIState.FunBitMap |= 0x40;

    // The rewrite program takes its debug-log switch from "DumpDBG".
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    AP_OtSet.DBG = static_cast<u8>(IniGetInt(kSection, rewrite ? "DumpDBG" : "DBG", 0, IniTextId::Setting));
    if (!rewrite) ReadIniKeys(kSection, KeyTableOf<ProductionOnlyKeys>(), IniTextId::Setting);
}
