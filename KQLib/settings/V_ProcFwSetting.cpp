// Section [FwSetting]: the settings of the firmware that a run writes into a drive.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/StrToInt.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/settings/V_ProcKeyTables.h"

namespace {

// Moves the [FwSetting] keys between the settings text and the process-wide records AP_INIState,
// AP_FwSet and AP_RDT_Param. One key table, built by FwSettingSectionKeys, serves both directions,
// so a key's name, field and default are stated once. The reader fills the fields from the table,
// then reads the sixteen-value lists into their tables, and last derives or corrects the fields
// that depend on what was read. The writer first turns the edited capacity back into its key's
// unit, then saves the keys named in kWriteOrder. The lists and the keys absent from that order
// are read here but not written.
constexpr const char* kSection = "FwSetting";

// The firmware needs at least this idle handling time.
constexpr u16 kMinIdleHandleTime = 5;

// The position of a name is the FwBankSet index it fills, and keys 1 to 7 default to their own
// index. The same names stand as literals in kWriteOrder, so a name changed here must change there
// too.
constexpr const char* kFwBankSetKeys[8] = {"MPFwBankSet0", "MPFwBankSet1", "MPFwBankSet2", "MPFwBankSet3",
                                           "MPFwBankSet4", "MPFwBankSet5", "MPFwBankSet6", "MPFwBankSet7"};
// Paired by position with FwChannelSet in the same way; keys 1 to 3 default to their own index,
// and the names are repeated in kWriteOrder.
constexpr const char* kFwChannelSetKeys[4] = {"MPFwChannelSet0", "MPFwChannelSet1", "MPFwChannelSet2",
                                              "MPFwChannelSet3"};

// clang-format off
constexpr const char* kWriteOrder[] = {
    "DefPercentage", "VDNUM", "MergeBUNUM", "LastBadRation", "IDEMACapacity",
    "LDPCRate1ReadEmptyThreshold", "LDPCRate2ReadEmptyThreshold", "LDPCRate3ReadEmptyThreshold",
    "LDPCRate4ReadEmptyThreshold", "RemapEnable", "EnTrimCmd", "ConnectorType", "SATAParaCus",
    "ManufactureID", "ProductionID", "G1_Emphasis", "G1_Amplitude", "G2_Emphasis", "G2_Amplitude",
    "G3_Emphasis", "G3_Amplitude", "Read_Disturb_pc", "function_Cus", "LimitSATASpeed", "ecnt_thrshd0",
    "ecnt_thrshd1", "ecnt_thrshd2", "ecnt_thrshd3", "throttle_max_dies", "throttle_lv_high",
    "throttle_lv_mid", "throttle_HYST", "EQ_Step", "HSPDCapacity", "HSPDblkQnty", "FWblkQnty",
    "ReadDisturb", "EnSaveLog", "CapacitySectorHigh", "CapacitySectorLow", "EnSPI", "EnSuperDie",
    "PureSLC", "PureTLC", "EnPLD", "EnPLP", "EnSkipPF", "EnSSC", "EnVREFEnable", "EnableSmartC2",
    "EnSmart01Enable", "EnSmart05Enable", "EnSmartA9Enable", "EnSmartB1Enable", "EnSmartC4Enable",
    "EnSmartC5Enable", "EnSmartC7Enable", "EnSmart01_Display", "EnSmart05_Display", "EnSmartA9_Display",
    "EnSmartB1_Display", "EnSmartC4_Display", "EnSmartC5_Display", "EnSmartC7_Display",
    "Disable_copy_task_chk", "CusMaxThermal", "CusMinThermal", "CusCurThermal", "InternalThermal",
    "InternalMinThermal", "InternalMaxThermal", "InternalThermalScale", "EnableHIPM", "EnableDIPM",
    "ThermalSensorType", "ExThermalSensorType", "EnWriteProtect", "EnQuickErase", "EnDeviceSleep",
    "EnCodeBlockLowPage", "MPFwBankSet0", "MPFwBankSet1", "MPFwBankSet2", "MPFwBankSet3",
    "MPFwBankSet4", "MPFwBankSet5", "MPFwBankSet6", "MPFwBankSet7", "MPFwChannelSet0",
    "MPFwChannelSet1", "MPFwChannelSet2", "MPFwChannelSet3", "RmpPartialTHR", "QBT_Qnty",
    "FwLogBlkUnitQnty", "RmpPoolRatio", "EnVD", "SWLThreshold", "SwitchEcThreshold", "cut_type",
    "LPS_Disable", "FastBootTime", "NormalFactor", "Enter_PLD_time", "DCO", "PECycle",
    "ReadDisturbOpenBlock", "EnPageRaid", "EnIEEE", "EnPartialGood", "RemapThreshold",
    "VirtRemapThreshold", "RemapFilter", "EnCodeBank", "FWLaterBBThreshold", "ParityInfoPlaneNum",
    "PatchPlane", "EnRaidByDie", "EnSaveUncInfo", "PatchNandmem", "PerPlaneBad", "EnSwThrAuto",
    "SetFeatureSettingProfile", "EnRefineLDPCTh", "SetRefineLDPCTh", "EnKeepEraseCount", "EnKeepTMC",
    "GoodSuperBlocknum", "CodeBlockThreshold", "RefreshFreq", "def_percentage",
    "CloseBlockRefreshThreshold", "HeaderBlockRefreshThreshold", "IdleHandleTime",
    "EnAES", "EnOPAL", "EnExtendBlock"
};
// clang-format on

// The per-die-count lists: four keys of 16 values each fill one 64-entry table.
struct DieCountList {
    // The number that ends the name counts from one while the table counts from zero:
    // "DiePageRaid17" starts at index 16.
    const char* key;
    int first;  // table index of the key's first value
};
// The starts lie kListValues apart, so the keys cover entries 0-15, 16-31, 32-47 and 48-63 with no
// gap or overlap. ReadDieCountList does not check the index against the table, so a further key
// needs a table of more than 64 entries.
constexpr DieCountList kDiePageRaidKeys[] = {
    {"DiePageRaid01", 0}, {"DiePageRaid17", 16}, {"DiePageRaid33", 32}, {"DiePageRaid49", 48}};
// Split at the same starts as kDiePageRaidKeys; only the names and the target table differ.
constexpr DieCountList kPerformanceKeys[] = {{"Performance_set_Value01", 0},
                                             {"Performance_set_Value17", 16},
                                             {"Performance_set_Value33", 32},
                                             {"Performance_set_Value49", 48}};
// Holds a value for each of a key's 16 entries. ReadDieCountList leaves entries without a piece
// untouched, so a shorter default would leave older values in the end of the key's range.
constexpr const char* kDiePageRaidDefault =
    "0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00";
// The adjacent literals join into one string of 14 + 1 + 1 = 16 values, so the commas that end the
// first two parts are needed to separate the values.
constexpr const char* kPerformanceDefault =
    "0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,"
    "0x0000,"
    "0x0000";
// Must stay equal to the step between the starts in the key lists above. A larger number would let
// one key's values run into the entries of the next key, and for the last key past entry 63.
constexpr int kListValues = 16;
// Has to hold the longest usual list: 16 values written like 0x0000 take 16 * 6 characters and 15
// commas, 111 in all. More values per key or more digits per value need a larger size.
constexpr int kListTextSize = 120;

// Reads one list key into entries first.. of a table; entries past the last piece keep their
// values. Each piece carries its own form (0x1A or 26); a list with a piece that is no number its
// entries hold takes the default's values.
template <typename T>
void ReadDieCountList(const DieCountList& list, const char* def, T* table) {
    // The limit handed over is the largest value an entry holds: for an 8-bit T, ~T{0} is computed
    // as the int -1 and the cast back to T makes it 255; for a 16-bit T it becomes 65535. This
    // works for unsigned T; with a signed T the limit would come out as -1.
    const IniListValues values = ReadIniList(kSection, list.key, def, kListTextSize, kListValues, "a number",
                                             static_cast<i64>(T(~T{0})), [](std::string_view piece) {
                                                 // The piece goes in as written, unlike the flash
                                                 // maps of [FlashSetting], whose reader puts "0x"
                                                 // before each piece. Here a 26 is therefore decimal,
                                                 // and hexadecimal needs its prefix.
                                                 const std::optional<i32> v = StrToIntChecked(piece);
                                                 // The empty result is passed on as empty rather than
                                                 // as a number, so that a piece which is no number
                                                 // stays distinct from a valid 0.
                                                 return v ? std::optional<i64>(*v) : std::nullopt;
                                             });
    // Runs over the values obtained, not over kListValues. With three values under DiePageRaid17,
    // entries 16, 17 and 18 are set and 19 to 31 keep what they held before this read; they are
    // not cleared.
    for (size_t n = 0; n < values.values.size(); ++n)
        table[list.first + n] = static_cast<T>(values.values[n]);
}

// Works on the records alone, so it needs the section's keys to have been read first. It changes
// fields and not the settings text; of the two fields it corrects, IdleHandleTime is in
// kWriteOrder, while PartialRemapPolicy is not.
void DeriveAfterRead() {
    auto& s = AP_INIState;
    // The key counts tenths of a GB, and the settings controls edit this GB figure: the default 32
    // becomes 3.2. WriteFwSettingSection makes the opposite conversion.
    s.fIDEMACapacity = static_cast<float>(s.IDEMACapacity) / 10.0f;
    // The policy follows the switch. With EnPartialGood=0 it becomes 0 even if the file says 1;
    // with the switch on, a policy of 0 becomes 2, and any other value stands. After this step the
    // policy is nonzero exactly when the switch is on.
    if (s.EnPartialGood == 0)
        s.PartialRemapPolicy = 0;
    else if (s.PartialRemapPolicy == 0)
        s.PartialRemapPolicy = 2;
    // Raises a short time and leaves a longer one alone: 3 becomes 5, the default 30 stays. There
    // is no upper limit here.
    if (AP_FwSet.IdleHandleTime < kMinIdleHandleTime) AP_FwSet.IdleHandleTime = kMinIdleHandleTime;
}

}  // namespace

// Builds the table that ties each key name to its record field, its default and, where given, its
// range and written form. An entry added here is read; to be saved as well, its name must also be
// put in kWriteOrder. The entries refer to the records' own fields, so reading through the table
// changes the records directly.
std::vector<IniKeyDef> FwSettingSectionKeys() {
    auto& s = AP_INIState;
    auto& f = AP_FwSet;
    // Supplies just the two LDPC refinement entries, EnRefineLDPCTh and SetRefineLDPCTh.
    auto& r = AP_RDT_Param;
    // The third argument of an entry is the value the field takes when the file gives no usable
    // one, for example 78 for LDPCRate1ReadEmptyThreshold. Within sets the accepted range, and
    // WrittenAs the form used on saving. The vector is not const because one entry may be removed
    // below.
    std::vector<IniKeyDef> keys = {
        IntKey("IDEMACapacity", s.IDEMACapacity, 32),
        IntKey("DefPercentage", s.DefPercentage, 30),
        IntKey("SetFeatureSettingProfile", f.bSetFeatureSettingProfile),
        IntKey("FastBootTime", s.FastBootTime),
        IntKey("EnKeepTMC", s.EnKeepTMC),
        IntKey("EnRefineLDPCTh", r.EnRefineLDPCTh),
        IntKey("SetRefineLDPCTh", r.SetRefineLDPCTh, 80),
        IntKey("EnPartialGood", s.EnPartialGood),
        IntKey("PartialRemapPolicy", s.PartialRemapPolicy),
        IntKey("PureTLC", s.PureTLC),
        IntKey("PureSLC", s.PureSLC),
        IntKey("EnVD", s.EnVD),
        IntKey("EnableHIPM", s.EnableHIPM),
        IntKey("EnableDIPM", s.EnableDIPM),
        IntKey("EnPLD", s.EnPLD),
        IntKey("EnPLP", s.EnPLP),
        IntKey("EnDeviceSleep", s.EnDeviceSleep),
        IntKey("EnWriteProtect", s.EnWriteProtect),
        IntKey("EnQuickErase", s.EnQuickErase),
        IntKey("EnKeepEraseCount", s.EnKeepEraseCount),
        IntKey("EnableSmartC2", s.EnableSmartC2, 1),
        IntKey("EnSmart01Enable", s.EnSmart01Enable),
        IntKey("EnSmart05Enable", s.EnSmart05Enable),
        IntKey("EnSmartA9Enable", s.EnSmartA9Enable),
        IntKey("EnSmartB1Enable", s.EnSmartB1Enable),
        IntKey("EnSmartC4Enable", s.EnSmartC4Enable),
        IntKey("EnSmartC5Enable", s.EnSmartC5Enable),
        IntKey("EnSmartC7Enable", s.EnSmartC7Enable),
        IntKey("EnSmart01_Display", s.EnSmart01_Display),
        IntKey("EnSmart05_Display", s.EnSmart05_Display),
        IntKey("EnSmartA9_Display", s.EnSmartA9_Display),
        IntKey("EnSmartB1_Display", s.EnSmartB1_Display),
        IntKey("EnSmartC4_Display", s.EnSmartC4_Display),
        IntKey("EnSmartC5_Display", s.EnSmartC5_Display),
        IntKey("EnSmartC7_Display", s.EnSmartC7_Display),
        IntKey("EnIEEE", s.EnIEEE),
        IntKey("RemapEnable", s.RemapEnable, 1),
        IntKey("EnSaveUncInfo", s.EnSaveUncInfo),
        IntKey("EnVREFEnable", s.EnVREFEnable),
        IntKey("Disable_copy_task_chk", s.Disable_copy_task_chk),
        IntKey("EnTrimCmd", s.EnTrimCmd, 1),
        IntKey("EnSaveLog", s.EnSaveLog),
        IntKey("EnCodeBlockLowPage", s.EnCodeBlockLowPage),
        IntKey("EnSPI", s.EnSPI),
        IntKey("EnSkipPF", s.EnSkipPF),
        IntKey("EnSSC", s.EnSSC),
        IntKey("EnSuperDie", s.EnSuperDie),
        IntKey("GoodSuperBlocknum", s.GoodSuperBlocknum),
        IntKey("CodeBlockThreshold", s.CodeBlockThreshold),
        IntKey("SWLThreshold", s.SWLThreshold, 64),
        IntKey("SwitchEcThreshold", s.SwitchEcThreshold, 64),
        IntKey("cut_type", s.cut_type),
        IntKey("LPS_Disable", s.LPS_Disable, 1),
        HexKey("ManufactureID", s.ManufactureID).WrittenAs(IniWriteForm::Hex4),
        HexKey("ProductionID", s.ProductionID).WrittenAs(IniWriteForm::Hex4),
        IntKey("RefreshFreq", s.RefreshFreq),
        IntKey("LimitSATASpeed", s.LimitSATASpeed),
        IntKey("def_percentage", s.def_percentage),
        IntKey("CloseBlockRefreshThreshold", s.CloseBlockRefreshThreshold),
        IntKey("HeaderBlockRefreshThreshold", s.HeaderBlockRefreshThreshold),
        IntKey("LDPCRate1ReadEmptyThreshold", f.LDPCRate1ReadEmptyThreshold, 78),
        IntKey("LDPCRate2ReadEmptyThreshold", f.LDPCRate2ReadEmptyThreshold, 72),
        IntKey("LDPCRate3ReadEmptyThreshold", f.LDPCRate3ReadEmptyThreshold, 66),
        IntKey("LDPCRate4ReadEmptyThreshold", f.LDPCRate4ReadEmptyThreshold, 36),
        IntKey("ecnt_thrshd0", s.ecnt_thrshd0, 58),
        IntKey("ecnt_thrshd1", s.ecnt_thrshd1, 69),
        IntKey("ecnt_thrshd2", s.ecnt_thrshd2, 500),
        IntKey("ecnt_thrshd3", s.ecnt_thrshd3, 500),
        IntKey("throttle_max_dies", s.throttle_max_dies, 32),
        IntKey("throttle_lv_high", s.throttle_lv_high, 90),
        IntKey("throttle_lv_mid", s.throttle_lv_mid, 65),
        IntKey("throttle_HYST", s.throttle_HYST, 5),
        // 0 constant value, 1 internal, 2 to 8 the external sensors.
        IntKey("ThermalSensorType", f.ThermalSensorType).Within(0, 8),
        // The external sensors "LM75B" ... "LM73" and "NAND".
        IntKey("ExThermalSensorType", f.ExThermalSensorType).Within(0, 7),
        IntKey("CusMaxThermal", s.CusMaxThermal, 50),
        IntKey("CusMinThermal", s.CusMinThermal, 10),
        IntKey("CusCurThermal", s.CusCurThermal, 30),
        IntKey("InternalThermal", s.InternalThermal, 30),
        IntKey("InternalMinThermal", s.InternalMinThermal, 20),
        IntKey("InternalMaxThermal", s.InternalMaxThermal, 90),
        IntKey("InternalThermalScale", s.InternalThermalScale, 100),
        IntKey("ReadDisturb", s.ReadDisturb),
        HexKey("Read_Disturb_pc", s.Read_Disturb_pc, 0x600),
        IntKey("IdleFlushTime", s.IdleFlushTime, -1),
        Int64Key("CapacitySectorHigh", s.CapacitySectorHigh),
        Int64Key("CapacitySectorLow", s.CapacitySectorLow),
        IntKey(kFwBankSetKeys[0], s.FwBankSet[0]),
        IntKey(kFwBankSetKeys[1], s.FwBankSet[1], 1),
        IntKey(kFwBankSetKeys[2], s.FwBankSet[2], 2),
        IntKey(kFwBankSetKeys[3], s.FwBankSet[3], 3),
        IntKey(kFwBankSetKeys[4], s.FwBankSet[4], 4),
        IntKey(kFwBankSetKeys[5], s.FwBankSet[5], 5),
        IntKey(kFwBankSetKeys[6], s.FwBankSet[6], 6),
        IntKey(kFwBankSetKeys[7], s.FwBankSet[7], 7),
        IntKey(kFwChannelSetKeys[0], s.FwChannelSet[0]),
        IntKey(kFwChannelSetKeys[1], s.FwChannelSet[1], 1),
        IntKey(kFwChannelSetKeys[2], s.FwChannelSet[2], 2),
        IntKey(kFwChannelSetKeys[3], s.FwChannelSet[3], 3),
        IntKey("ConnectorType", s.ConnectorType),
        IntKey("SATAParaCus", s.SATAParaCus),
        HexKey("G1_Emphasis", s.G1_Emphasis, 0xFF000).WrittenAs(IniWriteForm::Hex8),
        HexKey("G1_Amplitude", s.G1_Amplitude, 0x536006).WrittenAs(IniWriteForm::Hex8),
        HexKey("G2_Emphasis", s.G2_Emphasis, 0xFF000).WrittenAs(IniWriteForm::Hex8),
        HexKey("G2_Amplitude", s.G2_Amplitude, 0x536006).WrittenAs(IniWriteForm::Hex8),
        HexKey("G3_Emphasis", s.G3_Emphasis, 0xFF000).WrittenAs(IniWriteForm::Hex8),
        HexKey("G3_Amplitude", s.G3_Amplitude, 0x536006).WrittenAs(IniWriteForm::Hex8),
        IntKey("EQ_Step", s.EQ_Step, 7),
        IntKey("Enter_PLD_time", s.Enter_PLD_time, 1000),
        IntKey("IdleHandleTime", f.IdleHandleTime, 30),
        IntKey("NormalFactor", s.NormalFactor, 200),
        IntKey("ReadDisturbOpenBlock", s.ReadDisturbOpenBlock, 8192),
        HexKey("function_Cus", s.function_Cus),
        IntKey("EnPageRaid", s.EnPageRaid),
        IntKey("EnCodeBank", s.EnCodeBank),
        IntKey("FWLaterBBThreshold", s.FWLaterBBThreshold),
        IntKey("EnSwThrAuto", s.EnSwThrAuto),
        IntKey("ParityInfoPlaneNum", s.ParityInfoPlaneNum, 2),
        IntKey("PatchNandmem", s.PatchNandmem),
        IntKey("PerPlaneBad", s.wPerPlaneBad, 40),
        IntKey("VDNUM", s.VDNUM, 32),
        IntKey("MergeBUNUM", s.MergeBUNUM, 5),
        IntKey("LastBadRation", s.LastBadRation, 10),
        IntKey("HSPDblkQnty", s.HSPDblkQnty, 32),
        IntKey("FWblkQnty", s.FWblkQnty, 21),
        IntKey("HSPDCapacity", s.HSPDCapacity, 20),
        IntKey("DCO", s.DCO, 15),
        IntKey("RmpPartialTHR", s.RmpPartialTHR),
        IntKey("PECycle", s.PECycle, 1500),
        IntKey("PatchPlane", s.PatchPlane),
        IntKey("EnRaidByDie", s.EnRaidByDie),
        IntKey("RemapFilter", s.RemapFilter),
        IntKey("RemapThreshold", s.RemapThreshold),
        IntKey("VirtRemapThreshold", s.VirtRemapThreshold),
        IntKey("QBT_Qnty", s.QBT_Qnty, 3),
        IntKey("FwLogBlkUnitQnty", s.FwLogBlkUnitQnty),
        IntKey("RmpPoolRatio", s.RmpPoolRatio, 50),
        HexKey("CwFormat_meta_size", s.CwFormat_meta_size, 3),
        HexKey("CwFormat_meta_use", s.CwFormat_meta_use),
        HexKey("CwFormat_meta_cmp", s.CwFormat_meta_cmp),
        HexKey("CwFormat_mcrc_en", s.CwFormat_mcrc_en, 1),
        HexKey("CwFormat_mcrc_mode", s.CwFormat_mcrc_mode, 1),
        HexKey("CwFormat_mpecc_en", s.CwFormat_mpecc_en),
        HexKey("CwFormat_mpecc_mode", s.CwFormat_mpecc_mode),
        IntKey("EraseHeader", s.EraseHeader),
        IntKey("EnQuorbenSmartC7", s.EnQuorbenSmartC7),
        IntKey("EnOPAL", s.EnOPAL),
        IntKey("EnAES", s.EnAES),
        IntKey("EnSM4", s.EnSM4),
        IntKey("EnATA_SECURITY", s.EnATA_SECURITY),
        IntKey("EnPorDSDelay", s.EnPorDSDelay),
        IntKey("EnPldlockcpu", s.EnPldlockcpu, 1),
        IntKey("EnAssertionHang", s.EnAssertionHang),
        IntKey("EnThermalThrottle", s.EnThermalThrottle),
        IntKey("DisableAES_F0", s.DisableAES_F0),
        IntKey("NoOpCode", s.NoOpCode),
        IntKey("KeepSATASpeed", s.KeepSATASpeed),
        IntKey("EnVREFEnable", s.EnVREFEnable),
        IntKey("KeyMode", s.KeyMode),
        IntKey("AESMode", s.AESMode),
        IntKey("EnExtendBlock", s.EnExtendBlock),
        IntKey("ResPercentage", s.ResPercentage, 68),
        IntKey("LimitDefRatioRate", s.LimitDefRatioRate, 55),
        IntKey("Chiprevision", s.Chiprevision, 1),
        IntKey("SPI_IPC_Config", f.SPI_IPC_Config),
        IntKey("UpdateIdentify", s.UpdateIdentify),
        IntKey("CBwritedummy", s.CBwritedummy, 2),
        IntKey("EnCrossInherit", s.EnCrossInherit),
        IntKey("EnRSABin", s.EnRSABin),
        IntKey("SkipGdpEF", s.SkipGdpEF),
        IntKey("EnN38ALast3BUBad", s.EnN38ALast3BUBad),
    };
    // The rewrite program does not read the last-block-unit switch.
    if (CurrentProgramVariant() == ProgramVariant::Rewrite)
        std::erase_if(keys, [](const IniKeyDef& k) { return std::strcmp(k.key, "EnN38ALast3BUBad") == 0; });
    // Leaving out EnN38ALast3BUBad affects reading alone, as the name is not in kWriteOrder. In
    // the rewrite program this section's read leaves that field as it finds it.
    return keys;
}

// Fills the records from the section in three stages: single keys, lists, derived fields.
// ReadParaIni puts the parameter file's figures over some of these fields, so running this again
// afterwards brings back the values of the settings file.
void ReadFwSettingSection() {
    ReadIniKeys(kSection, KeyTableOf<FwSettingSectionKeys>(), IniTextId::Setting);
    // T is deduced from the table passed, so the limit on a list's values follows the type of the
    // table's entries. The four keys are read independently: a refused list puts the default into
    // its own 16 entries and leaves the other 48 alone.
    for (const DieCountList& l : kDiePageRaidKeys)
        ReadDieCountList(l, kDiePageRaidDefault, AP_INIState.DiePageRaid);
    for (const DieCountList& l : kPerformanceKeys)
        ReadDieCountList(l, kPerformanceDefault, AP_INIState.Performance_set_Value);
    // Has to follow ReadIniKeys, which would otherwise overwrite the corrections: an
    // IdleHandleTime=2 in the file would put 2 back in place of the minimum.
    DeriveAfterRead();
}

// Takes the capacity from fIDEMACapacity and overwrites IDEMACapacity with it, so code that
// changes IDEMACapacity alone loses the change here. The DiePageRaid and Performance_set_Value
// lists are not written by this method.
void WriteFwSettingSection() {
    auto& s = AP_INIState;
    // The settings controls edit the capacity in GB; the key holds tenths.
    // Truncated towards zero; a value outside the field's range stops at its ends.
    const float tenths = s.fIDEMACapacity * 10.0f;
    // The test is written as !(tenths > 0) so that a NaN, for which every ordered comparison is
    // false, gives 0 like a negative figure does. Examples: 3.2 GB gives 32, 0.05 GB gives 0.5 and
    // so 0, and 7000 GB gives 70000, which stops at 65535. Both limits are tested before the cast
    // because converting a float outside the range of u16 is undefined.
    s.IDEMACapacity = !(tenths > 0.0f) ? 0 : tenths >= 65535.0f ? 0xFFFF : static_cast<u16>(tenths);
    // Comes after the conversion because the IDEMACapacity entry takes its value from the field
    // just set. Table entries whose names are not in kWriteOrder, such as IdleFlushTime or
    // KeyMode, are passed over.
    WriteIniKeysInOrder(kSection, KeyTableOf<FwSettingSectionKeys>(), kWriteOrder);
}
