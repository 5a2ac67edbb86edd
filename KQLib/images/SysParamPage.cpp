/*
 * Fills three regions of one port's system parameter page: the timing, the parameter block and the
 * flash geometry. Each builder checks its input, copies its region into a local struct, sets
 * fields there from the shared settings records and copies the struct back, so a refusal leaves
 * the page untouched and unassigned fields keep the page's values. The builders read nothing from
 * each other's regions, so their order is free, but the settings and the port's records must be
 * filled first. The text and raw dumps follow the page write, and their outcome does not change a
 * builder's result. RemoveStaleDumpTemporaries belongs before the first dump, because the dumps
 * are opened on the promise that it has run.
 */
#include "KQLib/images/SysParamPage.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/LogFileNames.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/PortRunContext.h"
#include "platform/Clock.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"

namespace {

// "log\<kind>_<port from 1>_<serial number>_MMDDhhmm.ms0" beside the program: a dump for the
// engineer, saved whole when it goes (SaveDumpFile).
std::string ParamDumpPath(const char* kind, u8 port) {
    // The name carries local time to the minute, so two dumps of one kind, port and serial number
    // within a minute share a path. Port 0 with serial AB12 on 5 March at 14:07 gives
    // FWDPD_1_AB12_03051407.ms0; tm_mon counts from 0, hence the + 1.
    const std::tm t = platform::clock().LocalTime();
    // The serial number may fill its array without a terminating zero, so strnlen bounds the read.
    // It then passes through SafeFileNamePart because it becomes part of a file name.
    const std::string sn = platform::SafeFileNamePart(
        std::string(AP_Instance[port].szDriveSN,
                    strnlen(AP_Instance[port].szDriveSN, sizeof AP_Instance[port].szDriveSN)));
    char name[160];
    std::snprintf(name, sizeof name, "%s_%d_%s_%02d%02d%02d%02d.ms0", kind, port + 1, sn.c_str(),
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
    return (platform::JoinUnder(platform::ProgramFolder(), "log") / name).string();
}

}  // namespace

void RemoveStaleDumpTemporaries(const std::filesystem::path& programFolder) {
    // The dumps named "<kind>_<port>_<serial number>_MMDDhhmm.<ext>": the parameter dumps, the
    // DQS sweep's delays, the remap lists' logs and the download's tables backup. An operator's own
    // files that merely begin so are none of them.
    const std::filesystem::path folder = platform::JoinUnder(programFolder.string(), "log");
    platform::RemoveStaleTemporariesIn(folder.string(), IsDumpFileName);
}

namespace {

// Die counts index 64-entry lists and divide the virtual-die count.
bool DieCountUsable(u8 lunNumCount) {
    // Zero would divide VDNUM by zero and turn the index LunNumCount - 1 into -1; 64 reads entry
    // 63, the last of a 64-entry list.
    if (lunNumCount >= 1 && lunNumCount <= 64) return true;
    DebugLogPrint("Write_SYS_FW_DPD_Param refused: LunNumCount %d (1-64 dies)\n", lunNumCount);
    return false;
}

// One limit serves all three builders: 1484 + 20 = 1504 bytes, the end of the geometry. The memcpy
// calls that follow have no bounds check of their own, so this must come before them.
bool PageLongEnough(std::span<u8> page, const char* who) {
    if (page.size() >= kSysParamPageMinBytes) return true;
    DebugLogPrint("%s refused: a page of %zu bytes holds no parameter regions\n", who, page.size());
    return false;
}

// Modes 0 to 3 select the thresholds of rates 1 to 4, one number higher than the mode. For another
// mode the caller gets back the value it passed as kept, which leaves the page's threshold as it
// was.
u16 ReadEmptyThreshold(u8 eccMode, u16 kept) {
    switch (eccMode) {
        case 0:
            return AP_FwSet.LDPCRate1ReadEmptyThreshold;
        case 1:
            return AP_FwSet.LDPCRate2ReadEmptyThreshold;
        case 2:
            return AP_FwSet.LDPCRate3ReadEmptyThreshold;
        case 3:
            return AP_FwSet.LDPCRate4ReadEmptyThreshold;
        default:
            return kept;
    }
}

// Works in two layers: a preset for a known connector, then the custom values over it. With a
// connector setting above 2 and no custom values, the block keeps the signal settings it was
// loaded with.
void SetSataSignals(_DPD_PARAM_SYS& b) {
    const _AP_INIState& s = AP_INIState;
    // Indexed by the connector setting: 0 gives 3, 1 gives 7 and 2 gives 6. The bound in the next
    // condition must match the length of this table.
    static constexpr u8 kConnectorByte[3] = {3, 7, 6};
    if (s.ConnectorType <= 2) {
        b.bEqStep = 0;
        b.G1_Emphasis = 0;
        b.G1_Amplitude = 0x536006;
        b.G2_Emphasis = 0;
        b.G2_Amplitude = 0x536006;
        b.G3_Emphasis = 0xF000;
        b.G3_Amplitude = 0x536006;
        b.ConnectorType = kConnectorByte[s.ConnectorType];
    }
    // Must stay after the preset, which would otherwise overwrite the custom values. ConnectorType
    // is not touched here, so it still follows the connector setting.
    if (s.SATAParaCus) {
        b.bEqStep = s.EQ_Step;
        b.G1_Emphasis = s.G1_Emphasis;
        b.G1_Amplitude = s.G1_Amplitude;
        b.G2_Emphasis = s.G2_Emphasis;
        b.G2_Amplitude = s.G2_Amplitude;
        b.G3_Emphasis = s.G3_Emphasis;
        b.G3_Amplitude = s.G3_Amplitude;
    }
}

// The limits are inclusive: 8 virtual dies get 3650 and 6000, 9 get 3900 and 8000, 17 get 4000 and
// 12500. Above 64 both levels keep what the block already held.
void SetVirtualDieLevels(_DPD_PARAM_SYS& b, u8 vdnum) {
    if (vdnum <= 8) {
        b.dwVDLevel1 = 3650;
        b.dwVDLevel2 = 6000;
    } else if (vdnum <= 16) {
        b.dwVDLevel1 = 3900;
        b.dwVDLevel2 = 8000;
    } else if (vdnum <= 64) {
        b.dwVDLevel1 = 4000;
        b.dwVDLevel2 = 12500;
    }
}

// Lists the finished block first and, from the PARA_ line on, mostly the raw settings behind it.
// That is why wHSPDCapacity appears twice: a setting of 1000 prints as 925 from the block and
// later as 1000.
void WriteFwDpdDump(u8 port, const _DPD_PARAM_SYS& b) {
    const TextDump dump(ParamDumpPath("FWDPD", port), platform::StaleTemporaries::RemovedBeforeTheRun);
    std::FILE* f = dump.file();
    // Without a file the dump is skipped quietly; the page has already been written by then.
    if (!f) return;
    const _AP_INIState& s = AP_INIState;
    // Widening to long long lets one format print the signed and unsigned fields alike. Values
    // come out in decimal, so an amplitude of 0x536006 reads 5464070.
    auto line = [f](const char* name, long long v) { std::fprintf(f, "%s %lld\r\n", name, v); };
    line("bIdleFlushTime", b.bIdleFlushTime);
    line("bRefreshFreq", b.bRefreshFreq);
    line("bThermalSensorType", b.bThermalSensorType);
    line("bMaxThermal", b.bMaxThermal);
    line("bMinThermal", b.bMinThermal);
    line("bCurThermal", b.bCurThermal);
    line("bEnCodeBlkSlcMode", b.bEnCodeBlkSlcMode);
    line("bLimitSATASpeed", b.bLimitSATASpeed);
    line("bcut_type", b.bcut_type);
    line("bLPS", b.bLPS);
    for (int i = 0; i < 8; ++i) std::fprintf(f, "Bank_rmp[%d] %d\r\n", i, b.Bank_rmp[i]);
    for (int i = 0; i < 4; ++i) std::fprintf(f, "Ch_rmp[%d] %d\r\n", i, b.Ch_rmp[i]);
    for (int i = 0; i < 32; ++i) std::fprintf(f, "ldrblk[%d] %d\r\n", i, b.ldrblk[i]);
    line("wRsvdRate", b.wRsvdRate);
    line("wdef_percentage", b.wdef_percentage);
    line("wCloseBlockRefreshThreshold", b.wCloseBlockRefreshThreshold);
    line("wHeaderBlockRefreshThreshold", b.wHeaderBlockRefreshThreshold);
    line("wCEExtendBlock", b.wCEExtendBlock);
    line("wIdleHandleTime", b.wIdleHandleTime);
    for (int i = 0; i < 4; ++i) std::fprintf(f, "wecnt_thrshd%d %d\r\n", i, b.wecnt_thrshd[i]);
    line("wldpc_Read_Empty_Threshold", b.wldpc_Read_Empty_Threshold);
    line("wHSPDCapacity", b.wHSPDCapacity);
    line("wHSPD_BLK_Qnty", b.wHSPD_BLK_Qnty);
    line("wGoodSuperBlocknum", b.wGoodSuperBlocknum);
    line("wCodeBlockThreshold", b.wCodeBlockThreshold);
    line("wManufactureID", b.wManufactureID);
    line("wProductionID", b.wProductionID);
    line("wNormal_BLK_Qnty", b.wNormal_BLK_Qnty);
    line("dwEndurance", b.dwEndurance);
    line("dwCustomerID", b.dwCustomerID);
    line("dwFunctionEnable", b.dwFunctionEnable);
    line("dwCapacitySectorLow", b.dwCapacitySectorLow);
    line("dwCapacitySectorHigh", b.dwCapacitySectorHigh);
    // The two function words are printed in hexadecimal because each bit stands for one switch.
    std::fprintf(f, "dwfunction_0 %x\r\n", b.dwfunction_0);
    std::fprintf(f, "dwfunction_1 %x\r\n", b.dwfunction_1);
    line("dwRead_Disturb", b.dwRead_Disturb);
    line("wSWLThreshold", b.wSWLThreshold);
    line("wswith_ec_Threshold", b.wswith_ec_Threshold);
    line("G1_Emphasis", b.G1_Emphasis);
    line("G1_Amplitude", b.G1_Amplitude);
    line("G2_Emphasis", b.G2_Emphasis);
    line("G2_Amplitude", b.G2_Amplitude);
    line("G3_Emphasis", b.G3_Emphasis);
    line("G3_Amplitude", b.G3_Amplitude);
    line("bthrottle_max_dies", b.bthrottle_max_dies);
    line("bthrottle_lv_high", b.bthrottle_lv_high);
    line("bthrottle_lv_mid", b.bthrottle_lv_mid);
    line("bthrottle_HYST", b.bthrottle_HYST);
    line("dwFeatureID", b.dwFeatureID);
    line("wThermalReadingBase", b.wThermalReadingBase);
    line("bThermalDegreeBase", b.bThermalDegreeBase);
    line("wScanBlockUnit", b.wScanBlockUnit);
    line("dwDramType", b.dwDramType);
    line("ConnectorType", b.ConnectorType);
    line("wRmp_Partial_Thr", b.wRmp_Partial_Thr);
    // The number is the product of channels, banks and LUNs: 4 channels, 2 banks and 2 LUNs print
    // PARA_16.
    std::fprintf(f, "PARA_%01d\r\n", AP_FlashSet.ucChannel * AP_FlashSet.ucBankNum * AP_FlashSet.ucLunNum);
    line("bVDNUM", s.VDNUM);
    line("bMergeBUNUM", s.MergeBUNUM);
    line("blastBadRation", s.LastBadRation);
    line("wFW_BLKQnty", s.FWblkQnty);
    line("wHSPDC_BLKQnty", s.HSPDblkQnty);
    line("wHSPDCapacity", s.HSPDCapacity);
    std::fprintf(f, "fDieCapacity %f\r\n", static_cast<double>(s.fDieCapacity));
    line("wDCO_SYS", s.DCO);
    line("bEnVirtualDieRaid", s.EnVD);
    line("bEnPureTLC", s.PureTLC);
    line("bEnPureSLC", s.PureSLC);
    line("DefRatio", s.DefPercentage);
    std::fprintf(f, "fIDEMACapacity %4.1f\r\n", static_cast<double>(s.fIDEMACapacity));
    line("wLogBlkUnit", b.wLogBlkUnit);
}

// Saves the block byte for byte, 540 bytes. The name holds only the port, DPD_D_01.raw for port 0,
// so a later save for the same port goes to the same path.
void SaveDpdRaw(u8 port, const _DPD_PARAM_SYS& b) {
    char name[32];
    std::snprintf(name, sizeof name, "DPD_D_%02d.raw", port + 1);
    std::filesystem::path path;
    if (CurrentProgramVariant() == ProgramVariant::Rewrite) {
        // A bare name is relative, so in this variant the file lands in the process's current
        // directory and not beside the program.
        path = name;
    } else {
        const std::filesystem::path dir = platform::JoinUnder(platform::ProgramFolder(), "DPD");
        std::error_code ec;
        // create_directories also returns false when the folder already exists, so the
        // is_directory test comes first to keep that case from being logged as a failure. The
        // error_code overloads report file system errors without throwing, and the save is
        // attempted either way.
        if (!std::filesystem::is_directory(dir, ec) && !std::filesystem::create_directories(dir, ec))
            DebugLogPrint("create dir Fail(00) !!\n");
        path = dir / name;
    }
    // The length is given explicitly because the block is binary and may contain zero bytes, at
    // which a plain C string would end.
    SaveDumpFile(path.string(), std::string_view(reinterpret_cast<const char*>(&b), sizeof b));
}

// The delay merge of the system page: the sweep's results go into the delay words when the sweep
// ran first in a sorting run, or when the delay range check asks for it.
bool SysDelayMergeWanted() {
    const _AP_INIState& s = AP_INIState;
    const bool sortSweep = s.NandSweepFirst && s.ToolMode == kToolSort;
    if (CurrentProgramVariant() == ProgramVariant::Rewrite) return sortSweep;
    // The range check counts only when both its own setting and the bit of value 4 in MptFunBitMap
    // are on. The Rewrite variant has returned before this and ignores it.
    return sortSweep || (s.EnCheckDlyRange && (s.MptFunBitMap & 4));
}

}  // namespace

bool Write_SYS_FW_DPD_Param(u8 port, std::span<u8> page) {
    const _AP_INIState& s = AP_INIState;
    // The port is tested before it indexes AP_Instance, and the die count before it is used as
    // divisor and index.
    if (port >= kMaxPorts || !PageLongEnough(page, "Write_SYS_FW_DPD_Param") ||
        !DieCountUsable(s.LunNumCount))
        return false;
    const _AP_Instance& inst = AP_Instance[port];
    // Computed in int so that a shortage shows as a negative number. 1000 good units less 60 and
    // 20 leave 920; 50 less the same give -30, which a u16 would hold as 65506.
    const int normal = int{inst.wTotalGoodBU} - int{s.wHSPDCFixRation} - int{s.FWblkQnty};
    if (normal < 0) {
        // The firmware would take the wrapped count for a huge normal region.
        DebugLogPrint("Write_SYS_FW_DPD_Param refused: TotalGoodBU %d < HSPD %d + FWblkQnty %d\n",
                      inst.wTotalGoodBU, s.wHSPDCFixRation, s.FWblkQnty);
        return false;
    }

    _DPD_PARAM_SYS b;
    // Starting from the page's bytes is what preserves the fields not assigned below, such as
    // dwCustomerID, dwFeatureID and the reserved bytes.
    std::memcpy(&b, page.data() + SYS_DPD_PARAM_START, sizeof b);
    // The field is one byte, so a setting of 256 or more leaves the page's value in place; cast
    // down, 256 would become 0.
    if (s.IdleFlushTime < 256) b.bIdleFlushTime = static_cast<u8>(s.IdleFlushTime);
    b.bRefreshFreq = s.RefreshFreq;
    b.bThermalSensorType = AP_FwSet.ThermalSensorType;
    b.bMaxThermal = s.CusMaxThermal;
    b.bMinThermal = s.CusMinThermal;
    b.bCurThermal = s.CusCurThermal;
    // The list is indexed by die count less one, so 4 dies read entry 3. wPerformanceSet below is
    // chosen the same way.
    b.bDiePageRaid = s.DiePageRaid[s.LunNumCount - 1];
    b.bEnCodeBlkSlcMode = 1;
    b.bLimitSATASpeed = s.LimitSATASpeed;
    b.bcut_type = s.cut_type;
    b.bLPS = s.LPS_Disable;
    b.bLunNumCount = s.LunNumCount;
    // Integer division drops a remainder: 32 virtual dies on 4 dies give 8, while 8 on 3 give 2.
    b.bVDPerLun = static_cast<u8>(s.VDNUM / s.LunNumCount);
    b.bLunNum = AP_FlashSet.ucLunNum;
    b.wScanBlockUnit = inst.wScanBlockUnit;
    // The length of this copy, and of those for the channel and die tables, comes from the block's
    // own array, so the source arrays must be at least that long.
    std::memcpy(b.Bank_rmp, s.FwBankSet, sizeof b.Bank_rmp);
    std::memcpy(b.Ch_rmp, s.FwChannelSet, sizeof b.Ch_rmp);
    // Copied entry by entry because each value is narrowed to a byte; only its low 8 bits reach
    // the block.
    for (int i = 0; i < 32; ++i) b.ldrblk[i] = static_cast<u8>(inst.ldrblk[i]);
    b.wRsvdRate = AP_FwSet.ResPercentage;
    b.wdef_percentage = s.def_percentage;
    b.wCloseBlockRefreshThreshold = s.CloseBlockRefreshThreshold;
    b.wHeaderBlockRefreshThreshold = s.HeaderBlockRefreshThreshold;
    b.wCEExtendBlock = AP_Flash.wCEExtendBlock;
    b.wIdleHandleTime = AP_FwSet.IdleHandleTime;
    b.wecnt_thrshd[0] = s.ecnt_thrshd0;
    b.wecnt_thrshd[1] = s.ecnt_thrshd1;
    b.wecnt_thrshd[2] = s.ecnt_thrshd2;
    b.wecnt_thrshd[3] = s.ecnt_thrshd3;
    b.wldpc_Read_Empty_Threshold = ReadEmptyThreshold(AP_FlashSet.ucEccMode, b.wldpc_Read_Empty_Threshold);
    // Rounds up: 100 x 0.925 is 92.5 and is stored as 93. wDCO below goes through the same
    // scaling.
    b.wHSPDCapacity = ScaleBy0925(s.HSPDCapacity);
    b.wHSPD_BLK_Qnty = inst.wHSPD_BLK_Qnty_Count;
    b.wGoodSuperBlocknum = s.GoodSuperBlocknum;
    b.wCodeBlockThreshold = s.CodeBlockThreshold;
    b.wManufactureID = s.ManufactureID;
    b.wProductionID = s.ProductionID;
    b.wNormal_BLK_Qnty = static_cast<u16>(normal);
    b.dwEndurance = AP_Flash.dwEndurance;
    // Set to zero whatever the page held, unlike the fields that are simply left alone.
    b.dwFunctionEnable = 0;
    b.dwCapacitySectorLow = s.CapacitySectorLow;
    b.dwCapacitySectorHigh = s.CapacitySectorHigh;
    b.dwfunction_0 = Pack_dwfunction_0(AP_FlashSet, AP_FwFunc);
    b.dwfunction_1 = Pack_dwfunction_1(AP_FlashSet, AP_FwFunc);
    b.dwRead_Disturb = s.ReadDisturb;
    b.wSWLThreshold = s.SWLThreshold;
    b.wswith_ec_Threshold = s.SwitchEcThreshold;
    b.bthrottle_max_dies = s.throttle_max_dies;
    b.bthrottle_lv_high = s.throttle_lv_high;
    b.bthrottle_lv_mid = s.throttle_lv_mid;
    b.bthrottle_HYST = s.throttle_HYST;
    std::memcpy(b.bDieOrder, s.b_die_2_cech_FW, sizeof b.bDieOrder);
    std::memcpy(b.bDieIndex, s.b_cech_2_die_FW, sizeof b.bDieIndex);
    b.wThermalReadingBase = inst.wRunCleared;  // the thermal reading base
    b.bThermalDegreeBase = static_cast<i8>(s.InternalThermal);
    b.dwDramType = s.DramProfile;
    SetVirtualDieLevels(b, s.VDNUM);
    b.dwReadDisturbCount = s.Read_Disturb_pc;
    b.wFixHSPDBadBlk = inst.FixHSPD_BadBlkNum;
    b.wNormalFactor = s.NormalFactor;
    b.dwReadDisturbOpenBlock = s.ReadDisturbOpenBlock;
    b.wDCO = ScaleBy0925(s.DCO);
    b.wPerformanceSet = s.Performance_set_Value[s.LunNumCount - 1];
    std::memcpy(b.bDieMap, s.ucCEMap, sizeof b.bDieMap);
    b.wRmp_Partial_Thr = s.RmpPartialTHR;
    b.bInternalMinThermal = s.InternalMinThermal;
    b.bInternalMaxThermal = s.InternalMaxThermal;
    b.bInternalThermalScale = s.InternalThermalScale;
    b.wLogBlkUnit = inst.wFwLogBU;  // the firmware log block unit of the fixed-SLC scan
    b.dwCusFunction = s.function_Cus;
    SetSataSignals(b);
    // The first write to the page. All refusals lie above, so the block goes in whole or not at
    // all.
    std::memcpy(page.data() + SYS_DPD_PARAM_START, &b, sizeof b);

    WriteFwDpdDump(port, b);
    if (s.EnSaveMPSetting) SaveDpdRaw(port, b);
    return true;
}

// Switch k becomes bit k for switches 0 to 31; switches 0 and 5 alone give 0x21. The unsigned 1u
// keeps the shift into bit 31 well defined.
u32 Pack_dwfunction_0(const _AP_FlashSet&, const _AP_FwFunc& func) {
    u32 w = 0;
    for (int k = 0; k < 32; ++k)
        if (func.bSwitch[k]) w |= 1u << k;
    return w;
}

// Bit n takes the switch named by entry n of kFunction1Switches, so bit 12 reads switch 45 and bit
// 13 switch 44. Bits 23 to 31 stay zero.
u32 Pack_dwfunction_1(const _AP_FlashSet&, const _AP_FwFunc& func) {
    u32 w = 0;
    // sizeof equals the number of entries only while the table's elements are single bytes.
    for (size_t bit = 0; bit < sizeof kFunction1Switches; ++bit)
        if (func.bSwitch[kFunction1Switches[bit]]) w |= 1u << bit;
    return w;
}

// The DRAM type, 0 to 4, takes the low three bits, and each of the three settings adds one bit
// above them. Profile 5 with DRAM_DQ_WIDTH 1 and DRAM_ODT_SET 1 gives 4 + 0x08 + 0x20 = 0x2C.
u16 Get_DramTypeFlags() {
    static constexpr u8 kProfileType[12] = {0, 1, 2, 3, 3, 4, 0, 1, 2, 3, 3, 4};
    const _AP_INIState& s = AP_INIState;
    // Profiles 6 to 11 repeat the types of 0 to 5. The bound protects the lookup, and a profile of
    // 12 or more counts as type 0.
    u16 flags = s.DramProfile < 12 ? kProfileType[s.DramProfile] : 0;
    if (s.DRAM_DQ_WIDTH == 1) flags |= 0x08;
    if (s.DRAM_DM_RATIO == 2) flags |= 0x10;
    if (s.DRAM_ODT_SET == 1) flags |= 0x20;
    return flags;
}

// The port plays no part, so the same settings give the same geometry for each port. Loading the
// region first keeps its reserved byte.
bool Write_SYS_FW_Geometry(u8, std::span<u8> page) {
    if (!PageLongEnough(page, "Write_SYS_FW_Geometry")) return false;
    _SYS_GEOMETRY g;
    std::memcpy(&g, page.data() + SYS_GEOMETRY_START, sizeof g);
    g.ucVendor = AP_FlashSet.ucVendor;
    g.ucCellType = AP_FlashSet.ucCellType;
    g.wBlocks = AP_FlashSet.wBlocks;
    g.wPages = AP_FlashSet.wPages;
    g.wPageSizeKB = AP_FlashSet.wPageSizeKB;
    g.ucLunNum = AP_FlashSet.ucLunNum;
    g.ucPlanes = AP_FlashSet.ucPlanes;
    g.ucEccMode = AP_FlashSet.ucEccMode;
    g.ucFlashCfg = AP_FlashSet.ucFlashCfg;
    g.ucChannel = AP_FlashSet.ucChannel;
    g.ucBankNum = AP_FlashSet.ucBankNum;
    g.ucCENum = AP_FlashSet.ucCENum;
    g.wDefPercentage = AP_FwSet.DefPercentage;
    g.wDramFlags = Get_DramTypeFlags();
    std::memcpy(page.data() + SYS_GEOMETRY_START, &g, sizeof g);
    return true;
}

// Builds the timing in layers, each over the last: the page's bytes, the best timing, the merged
// sweep delays and, when the timing is to be kept, the drive's previous timing in place of them
// all. Only the final result is written to the page.
bool Write_SYS_FW_FTL_Param(u8 port, std::span<u8> page) {
    if (port >= kMaxPorts || !PageLongEnough(page, "Write_SYS_FW_FTL_Param")) return false;
    u8* region = page.data() + SYS_TIMING_START;
    _FLASH_TIMING t;
    std::memcpy(&t, region, sizeof t);
    std::memcpy(&t, &AP_FwSet.BestTMC, kFlashTimingCopyBytes);  // 140-159 keep the image's bytes
    if (SysDelayMergeWanted()) {
        const _PortDevInfo& dev = tbl_PortDevInfo[port];
        for (int i = 0; i < 4; ++i) {
            DebugLogPrint("ORI NPHY_IO_DELAY[%d] = 0x%08X\n", i, t.dwnphy_io_delay[i]);
            // Each delay word is merged with the port's two sweep results, and the index tells
            // MergeSweepDelay which word it is handling. It must follow the copy of BestTMC, which
            // would overwrite the merged words.
            t.dwnphy_io_delay[i] =
                MergeSweepDelay(t.dwnphy_io_delay[i], dev.dwNandSweep_DQSI, dev.dwNandSweep_DQSO, i);
            DebugLogPrint("NEW NPHY_IO_DELAY[%d] = 0x%08X\n", i, t.dwnphy_io_delay[i]);
        }
    }
    // A code-block rewrite always keeps the drive's timing, without touching the settings.
    const bool keep = AP_INIState.EnKeepTMC || PortRun(port).codeBlockRewrite;
    if (keep) {
        // Replaces the whole struct, including the merged delays and the tail bytes taken from the
        // page, so PreTMC must already be filled for this port.
        t = tbl_PortDevInfo[port].PreTMC;
        DebugLogPrint("Keep Previous TMC\n");
        for (int i = 0; i < 2; ++i)
            DebugLogPrint("[%d] Write_SYS_FW_FTL_Param: PreTMC.dwnphy_io_delay[%d]:0x%08X\n", port, i,
                          tbl_PortDevInfo[port].PreTMC.dwnphy_io_delay[i]);
        for (int i = 0; i < 4; ++i)
            DebugLogPrint("[%d] Write_SYS_FW_FTL_Param: flashtimingBest.dwnphy_io_delay[%d]:0x%08X\n", port,
                          i, t.dwnphy_io_delay[i]);
    }
    std::memcpy(region, &t, sizeof t);
    // The text dump is made only for a kept timing, and only when the bit of value 2 in
    // MptFunBitMap is set.
    if (keep && (AP_INIState.MptFunBitMap & 2)) Dump_TMC_File(port, t);
    return true;
}

void Dump_TMC_File(u8 port, const _FLASH_TIMING& t) {
    // Checked here as well because the function can be called directly, and ParamDumpPath indexes
    // AP_Instance with the port.
    if (port >= kMaxPorts) return;
    const TextDump dump(ParamDumpPath("TMC", port), platform::StaleTemporaries::RemovedBeforeTheRun);
    std::FILE* f = dump.file();
    if (!f) return;
    std::fprintf(f, "bData_IF: 0x%X\r\n", t.bData_IF);
    std::fprintf(f, "bTiming_mode: 0x%X\r\n", t.bTiming_mode);
    std::fprintf(f, "bRE: 0x%X\r\n", t.bRE);
    std::fprintf(f, "bODT: 0x%X\r\n", t.bODT);
    std::fprintf(f, "bOutput_Drive_Strength: 0x%X\r\n", t.bOutput_Drive_Strength);
    std::fprintf(f, "bScramble: 0x%X\r\n", t.bScramble);
    // Gathers the separately named fields so that one loop can print them with their number;
    // wnops_tmr_unit below is handled the same way.
    const u8 rty[4] = {t.bnops_rty_th0, t.bnops_rty_th1, t.bnops_rty_th2, t.bnops_rty_th3};
    for (int i = 0; i < 4; ++i) std::fprintf(f, "bnops_rty_th%d: 0x%08X\r\n", i, rty[i]);
    std::fprintf(f, "bVref: 0x%X\r\n", t.bVref);
    const u16 tmr[4] = {t.wnops_tmr_unit0, t.wnops_tmr_unit1, t.wnops_tmr_unit2, t.wnops_tmr_unit3};
    for (int i = 0; i < 4; ++i) std::fprintf(f, "wnops_tmr_unit%d: 0x%08X\r\n", i, tmr[i]);
    std::fprintf(f, "dwnifc_timing_set: 0x%08X\r\n", t.dwnifc_timing_set);
    // Pairs each label with the start of its array inside t. The loop below prints entries 0 and 1
    // of each, so an array added here needs at least two u32 words.
    const struct {
        const char* name;
        const u32* v;
    } arrays[] = {{"dwnphy_io_tx", t.dwnphy_io_tx},
                  {"dwnphy_io_rx", t.dwnphy_io_rx},
                  {"dwnphy_io_delay", t.dwnphy_io_delay},
                  {"dwnphy_delay_sel", t.dwnphy_delay_sel},
                  {"dwnifc_dps_mask", t.dwnifc_dps_mask},
                  {"dwnphy_actl_con", t.dwnphy_actl_con},
                  {"dwnifc_cur_odt_ctl", t.dwnifc_cur_odt_ctl}};
    for (const auto& a : arrays)
        for (int i = 0; i < 2; ++i) std::fprintf(f, "%s[%d]: 0x%08X\r\n", a.name, i, a.v[i]);
    std::fprintf(f, "dwpll_flash_actl: 0x%08X\r\n", t.dwpll_flash_actl);
    std::fprintf(f, "dwTypeName: %X\r\n", t.dwTypeName);
}
