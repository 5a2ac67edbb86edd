// Section [RDT]: NAND sorting and the reliability test that the sorting program runs on a drive
// (bad-block thresholds, LDPC thresholds, LED patterns, test patterns, program-time checks, the
// sorting mode, result filtering and the bin classes by which dies are graded).
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/StrToInt.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/settings/V_ProcKeyTables.h"

namespace {

// Moves the [RDT] section between the settings file and AP_RDT_Param, with the Pos_ texts going to
// AP_INIState. One table, built by RDTSectionKeys, ties key names to fields and serves both
// directions, while kWriteOrder chooses which keys are saved and in what sequence. For the rewrite
// program ApplyRewriteLayout trims and reorders both lists by the same rule, so they stay in step.
// A read loads the table first, then the DieLocation list, which has no table entry, and last
// compares the two loop counts, which must both be loaded by then.
constexpr const char* kSection = "RDT";

// The number in the name counts from 1 and the field index from 0, so TproBlock1 fills
// TproBlock[0] and TproBlock10 fills TproBlock[9]. RDTSectionKeys gives each a default of index
// plus 10, that is 10 to 19. None of these names stands in kWriteOrder, so a save does not ask for
// them.
constexpr const char* kTproBlockKeys[10] = {"TproBlock1", "TproBlock2", "TproBlock3", "TproBlock4",
                                            "TproBlock5", "TproBlock6", "TproBlock7", "TproBlock8",
                                            "TproBlock9", "TproBlock10"};
// The first index is the number after Ch and the second the number after Ce, matching Pos_ChCe:
// kPosKeys[2][5] is Pos_Ch2Ce5 and fills Pos_ChCe[2][5]. The loop in RDTSectionKeys repeats the
// bounds 4 and 8 as plain numbers, so a change of size has to be made there too.
constexpr const char* kPosKeys[4][8] = {{"Pos_Ch0Ce0", "Pos_Ch0Ce1", "Pos_Ch0Ce2", "Pos_Ch0Ce3", "Pos_Ch0Ce4",
                                         "Pos_Ch0Ce5", "Pos_Ch0Ce6", "Pos_Ch0Ce7"},
                                        {"Pos_Ch1Ce0", "Pos_Ch1Ce1", "Pos_Ch1Ce2", "Pos_Ch1Ce3", "Pos_Ch1Ce4",
                                         "Pos_Ch1Ce5", "Pos_Ch1Ce6", "Pos_Ch1Ce7"},
                                        {"Pos_Ch2Ce0", "Pos_Ch2Ce1", "Pos_Ch2Ce2", "Pos_Ch2Ce3", "Pos_Ch2Ce4",
                                         "Pos_Ch2Ce5", "Pos_Ch2Ce6", "Pos_Ch2Ce7"},
                                        {"Pos_Ch3Ce0", "Pos_Ch3Ce1", "Pos_Ch3Ce2", "Pos_Ch3Ce3", "Pos_Ch3Ce4",
                                         "Pos_Ch3Ce5", "Pos_Ch3Ce6", "Pos_Ch3Ce7"}};

// Read as hexadecimal like the rest of the list, so 99 means 0x99, which is 153. It is a single
// piece, so falling back to it sets DieLocation[0] alone and leaves the other entries as they
// were.
constexpr const char* kDieLocationDefault = "99";
// A full list of 32 two-digit pieces with 31 commas takes 64 + 31 = 95 characters, so it fits;
// spaces or longer pieces use up the margin.
constexpr int kDieLocationTextSize = 100;

// clang-format off
constexpr const char* kWriteOrder[] = {
    "SortMaxBadBlockPerDie", "SortMaxBadBlockPerPlane", "SortPgFailPerPlane", "SortEraseFailPerPlane",
    "SortMaxReadFailBlock", "AllBadperDrive", "ProgramBadperDrive", "EraseBadperDrive",
    "EnScanFactoryBad", "LDPCTLCThreshold", "LDPCSLCThreshold", "LDPCMLCThreshold",
    "LDPCSLC_MThreshold", "EnEraseAll", "EnNANDTest", "NANDTestLoops", "NANDSLCTestLoops",
    "LED_Feature", "RunLightOn_10MilliSec", "RunLightOff_10MilliSec", "PassLightOn_10MilliSec",
    "PassLightOff_10MilliSec", "FailLightOn_10MilliSec", "FailLightOff_10MilliSec", "LED_lastLoopCheck",
    "RunSortingMode", "EnECCInfo", "wSpecialTestCase", "FastRDTSort", "bLED_OP", "ReadLoop",
    "SLCReadLoop", "SkipEraseStatus", "SkipProgStatus", "ShowNandStatus", "tProgThreshold",
    "TLCtProgThreshold", "EntProgTh", "TLCShiftReadCnt", "SLCShiftReadCnt", "Retrytype",
    "RetryTableIndex", "Block_RW", "EnDummyRead", "RDTSearchRange", "ErrorBit_TH",
    "SLC_CustomPageLevel", "TLC_CustomPageLevel", "CustomFullBlockUStar", "CustomFullBlockUEnd",
    "FBB_Level", "PowerThrottle", "MarkCacheFailDie", "BlockUnitStageWR", "StepTestCheck",
    "N18ReclaimCheck", "RTbySize", "DelaySectoRun", "RecordLastLoop", "RecordMinErrBit",
    "EnableUartLog", "BadBlockOverstop", "SkipCheckFlashID", "EnableCache", "GDPGetResult", "RDTStop",
    "Advance_TH", "Advance_PF", "Advance_ES", "Advance_ECC", "Advance_BBP", "Advance_BBD",
    "Advance_BBDr", "Advance_Thremal", "AdjustBBThreshold", "ResultFilter", "Level1_Bin", "Level2_Bin",
    "Level3_Bin", "Level4_Bin", "Level5_Bin", "RDT_Bin", "MaxPlane", "BinClassBy", "Level1_Value",
    "Level2_Value", "Level3_Value", "Level4_Value", "Level5_Value", "Level6_Value", "Level7_Value",
    "Level8_Value", "Level9_Value", "Level10_Value", "Bin1ClassType", "Bin2ClassType", "Bin3ClassType",
    "Bin4ClassType", "Bin5ClassType", "Bin6ClassType", "Bin7ClassType", "Bin8ClassType",
    "Bin9ClassType", "Bin10ClassType", "CommandMode", "ThermalType",
    "EnPECycle", "PEBlockUStart", "PEBlockUEnd", "EnPagetProgTh", "TLCtProgThAssigmPage",
    "TLCtProgPageStart", "TLCtProgPageEnd", "EnFastBlockCheck", "FastBlockCheckLoop", "FastBlock_CSBits",
    "EnRDTSetRunTime", "NANDTestTime"
};
// clang-format on

// Keys of the bin classes that only the production tool has.
constexpr const char* kProductionOnlyKeys[] = {
    "MaxPlane",      "BinClassBy",    "Level6_Value",  "Level7_Value",  "Level8_Value",   "Level9_Value",
    "Level10_Value", "Bin1ClassType", "Bin2ClassType", "Bin3ClassType", "Bin4ClassType",  "Bin5ClassType",
    "Bin6ClassType", "Bin7ClassType", "Bin8ClassType", "Bin9ClassType", "Bin10ClassType", "ThermalType"};

bool IsRewrite() {
    return CurrentProgramVariant() == ProgramVariant::Rewrite;
}

// Compares the text of the names, not their addresses, since equal literals need not share one
// address. The match is exact and case-sensitive, so a key renamed in the table and not in
// kProductionOnlyKeys would stay in the rewrite program's list.
bool IsProductionOnly(const char* key) {
    return std::any_of(std::begin(kProductionOnlyKeys), std::end(kProductionOnlyKeys),
                       [key](const char* k) { return std::strcmp(k, key) == 0; });
}

// The rewrite program lacks the bin-class keys and keeps RDT_Bin before Level1_Bin.
template <typename T, typename Name>
void ApplyRewriteLayout(std::vector<T>& items, Name name) {
    // The erase comes before the two searches because removing items from a vector invalidates
    // iterators at and after the removed place. Level1_Value to Level5_Value are not in the
    // dropped group and remain. The name callback lets the same code handle key definitions and
    // bare strings.
    std::erase_if(items, [&](const T& i) { return IsProductionOnly(name(i)); });
    auto bin = std::find_if(items.begin(), items.end(),
                            [&](const T& i) { return std::strcmp(name(i), "RDT_Bin") == 0; });
    auto level1 = std::find_if(items.begin(), items.end(),
                               [&](const T& i) { return std::strcmp(name(i), "Level1_Bin") == 0; });
    // The rotation moves one item and keeps the sequence of the others: Level1_Bin to Level5_Bin
    // followed by RDT_Bin becomes RDT_Bin followed by Level1_Bin to Level5_Bin. Both searches must
    // have succeeded, since bin + 1 beyond the end would be invalid. A list with RDT_Bin already
    // in front is left alone, so a second pass changes nothing.
    if (bin != items.end() && level1 != items.end() && level1 < bin) std::rotate(level1, bin, bin + 1);
}

// A list piece written as hexadecimal digits without prefix.
std::optional<i32> HexPiece(std::string_view piece) {
    // The prefix makes the converter take the digits as base 16: 10 becomes 0x10, which is 16 and
    // not ten. An empty result is how failure reaches the caller, so zero remains an ordinary
    // value.
    return StrToIntChecked("0x" + std::string(piece));
}

// "1A,2,..." into DieLocation: hexadecimal bytes without prefix, at most 32; entries past the
// last piece keep their values. A list with a piece that is no such byte takes the default's.
void ReadDieLocation() {
    u8* table = AP_RDT_Param.DieLocation;
    // The entry limit is the size of the array in bytes, which equals its number of entries
    // because an entry is one byte. Passing it here is what keeps the copy loop below inside the
    // array.
    const IniListValues list = ReadIniList(kSection, "DieLocation", kDieLocationDefault, kDieLocationTextSize,
                                           static_cast<int>(sizeof AP_RDT_Param.DieLocation),
                                           "a hexadecimal byte", 0xFF, [](std::string_view piece) {
                                               const std::optional<i32> v = HexPiece(piece);
                                               return v ? std::optional<i64>(*v) : std::nullopt;
                                           });
    // Values are bounded by 0xFF above, so the narrowing loses nothing. For 1A,2 the list holds 26
    // and 2: table[0] and table[1] are set, and table[2] onwards stays untouched.
    for (size_t n = 0; n < list.values.size(); ++n) table[n] = static_cast<u8>(list.values[n]);
}

}  // namespace

// Builds the description of the section that both reading and writing look up through KeyTableOf.
// Entries refer to fields of the global records, not to locals, so they remain valid after the
// function returns. A key name need not equal its field name: SortMaxBadBlockPerDie fills
// wRdtMaxBadBlockPerDie and AllBadperDrive fills wRDTBadperDrive, so follow the entry and not the
// spelling.
std::vector<IniKeyDef> RDTSectionKeys() {
    auto& r = AP_RDT_Param;
    // A key added here is read, but is not asked for on a save until kWriteOrder names it as well;
    // DumpRAWFile and AutoSorting, for example, are read without being listed there. The
    // LED_Feature mask 0xBF leaves out bit 6. Its default 183 is 0xB7: bit 7 set, and the two-bit
    // groups from the low end holding 3, 1 and 3.
    std::vector<IniKeyDef> keys = {
        // "Classic", "Connect", "SPI".
        IntKey("RunSortingMode", r.RunSortingMode).OneOf({0, 1, 6}),
        IntKey("RDTStop", r.RDTStop, 1),
        IntKey("EnECCInfo", r.EnECCInfo, 1),
        IntKey("RDTSearchRange", r.RDTSearchRange, 10),
        IntKey("DumpRAWFile", r.DumpRAWFile),
        IntKey("GDPGetResult", r.GDPGetResult),
        IntKey("AutoSorting", r.AutoSorting),
        IntKey("EnNandIndex", r.EnNandIndex),
        IntKey("DirSkipSN", r.DirSkipSN),
        IntKey("FastRDTSort", r.FastRDTSort),
        IntKey("SLC_CustomPageLevel", r.SLC_CustomPageLevel),
        IntKey("TLC_CustomPageLevel", r.TLC_CustomPageLevel),
        IntKey("CustomFullBlockUStar", r.CustomFullBlockUStar),
        IntKey("CustomFullBlockUEnd", r.CustomFullBlockUEnd),
        IntKey("LDPCTLCThreshold", r.LDPCTLCThreshold, 160),
        IntKey("LDPCSLCThreshold", r.LDPCSLCThreshold, 60),
        IntKey("LDPCMLCThreshold", r.LDPCMLCThreshold, 70),
        IntKey("LDPCSLC_MThreshold", r.LDPCSLC_MThreshold, 36),
        IntKey("Retrytype", r.Retrytype),
        IntKey("RetryTableIndex", r.RetryTableIndex),
        IntKey("RTbySize", r.RTbySize),
        IntKey("TLCShiftReadCnt", r.TLCShiftReadCnt),
        IntKey("SLCShiftReadCnt", r.SLCShiftReadCnt),
        IntKey("Block_RW", r.Block_RW),
        IntKey("DelaySectoRun", r.DelaySectoRun),
        IntKey("EnEraseAll", r.EnEraseAll, 1),
        IntKey("EnScanFactoryBad", r.EnScanFactoryBad, 1),
        IntKey("SkipEraseStatus", r.SkipEraseStatus),
        IntKey("SkipProgStatus", r.SkipProgStatus),
        IntKey("EnNANDTest", r.EnNANDTest, 1),
        IntKey("NANDTestLoops", r.NANDTestLoops, 2),
        IntKey("NANDSLCTestLoops", r.NANDSLCTestLoops, 1),
        IntKey("ReadLoop", r.ReadLoop, 1),
        IntKey("SLCReadLoop", r.SLCReadLoop, 1),
        IntKey("EntProgTh", r.EntProgTh),
        IntKey("tProgThreshold", r.tProgThreshold, 200),
        IntKey("TLCtProgThreshold", r.TLCtProgThreshold, 200),
        IntKey("bLED_OP", r.bLED_OP, 1),
        // Two bits each for running, pass and fail, and the enable bit 7.
        IntKey("LED_Feature", r.LED_Feature, 183).UsingBits(0xBF),
        IntKey("RunLightOn_10MilliSec", r.RunLightOn_10MilliSec, 100),
        IntKey("RunLightOff_10MilliSec", r.RunLightOff_10MilliSec, 100),
        IntKey("PassLightOn_10MilliSec", r.PassLightOn_10MilliSec),
        IntKey("PassLightOff_10MilliSec", r.PassLightOff_10MilliSec),
        IntKey("FailLightOn_10MilliSec", r.FailLightOn_10MilliSec, 25),
        IntKey("FailLightOff_10MilliSec", r.FailLightOff_10MilliSec, 25),
        IntKey("LED_AddLoopThFail_LightOn", r.LED_AddLoopThFail_LightOn, 25),
        IntKey("LED_AddLoopThFail_LightOff", r.LED_AddLoopThFail_LightOff, 200),
        IntKey("LED_OnlyLoopThFail_LightOn", r.LED_OnlyLoopThFail_LightOn, 400),
        IntKey("LED_OnlyLoopThFail_LightOff", r.LED_OnlyLoopThFail_LightOff, 25),
        IntKey("LED_lastLoopCheck", r.LED_lastLoopCheck),
        IntKey("AdjustBBThreshold", r.AdjustBBThreshold),
        IntKey("SortMaxBadBlockPerPlane", r.SortMaxBadBlockPerPlane, 40),
        IntKey("SortPgFailPerPlane", r.SortPgFailPerPlane, 40),
        IntKey("SortEraseFailPerPlane", r.SortEraseFailPerPlane, 40),
        IntKey("SortMaxReadFailBlock", r.SortMaxReadFailBlock, 40),
        IntKey("SortMaxBadBlockPerDie", r.wRdtMaxBadBlockPerDie, 148),
        IntKey("AllBadperDrive", r.wRDTBadperDrive, 148),
        IntKey("ProgramBadperDrive", r.ProgramBadperDrive, 148),
        IntKey("EraseBadperDrive", r.EraseBadperDrive, 148),
        IntKey("ResultFilter", r.ResultFilter).Within(0, 1),
        IntKey("Advance_TH", r.Advance_TH),
        IntKey("Advance_PF", r.Advance_PF),
        IntKey("Advance_ES", r.Advance_ES),
        IntKey("Advance_ECC", r.Advance_ECC),
        IntKey("Advance_BBP", r.Advance_BBP),
        IntKey("Advance_BBD", r.Advance_BBD),
        IntKey("Advance_BBDr", r.Advance_BBDr),
        IntKey("Advance_Thremal", r.Advance_Thremal),
        IntKey("Level1_Bin", r.Level1_Bin),
        IntKey("Level2_Bin", r.Level2_Bin),
        IntKey("Level3_Bin", r.Level3_Bin),
        IntKey("Level4_Bin", r.Level4_Bin),
        IntKey("Level5_Bin", r.Level5_Bin),
        IntKey("RDT_Bin", r.RDT_Bin),
        IntKey("MaxPlane", r.MaxPlane),
        IntKey("BinClassBy", r.bBinClassBy).Within(0, 1),
        IntKey("Level1_Value", r.Level1_Value),
        IntKey("Level2_Value", r.Level2_Value),
        IntKey("Level3_Value", r.Level3_Value),
        IntKey("Level4_Value", r.Level4_Value),
        IntKey("Level5_Value", r.Level5_Value),
        IntKey("Level6_Value", r.Level6_Value),
        IntKey("Level7_Value", r.Level7_Value),
        IntKey("Level8_Value", r.Level8_Value),
        IntKey("Level9_Value", r.Level9_Value),
        IntKey("Level10_Value", r.Level10_Value),
        IntKey("Bin1ClassType", r.Bin1ClassType).Within(0, 3),
        IntKey("Bin2ClassType", r.Bin2ClassType).Within(0, 3),
        IntKey("Bin3ClassType", r.Bin3ClassType).Within(0, 3),
        IntKey("Bin4ClassType", r.Bin4ClassType).Within(0, 3),
        IntKey("Bin5ClassType", r.Bin5ClassType).Within(0, 3),
        IntKey("Bin6ClassType", r.Bin6ClassType).Within(0, 3),
        IntKey("Bin7ClassType", r.Bin7ClassType).Within(0, 3),
        IntKey("Bin8ClassType", r.Bin8ClassType).Within(0, 3),
        IntKey("Bin9ClassType", r.Bin9ClassType).Within(0, 3),
        IntKey("Bin10ClassType", r.Bin10ClassType).Within(0, 3),
        IntKey("InheritFailResult", r.InheritFailResult),
        IntKey("CommandMode", r.CommandMode),
        IntKey("ThermalType", r.ThermalType),
        IntKey("wSpecialTestCase", r.wSpecialTestCase),
        IntKey("EnDummyRead", r.EnDummyRead),
        IntKey("ShowNandStatus", r.ShowNandStatus),
        IntKey("ErrorBit_TH", r.ErrorBit_TH, 100),
        IntKey("MarkCacheFailDie", r.MarkCacheFailDie),
        IntKey("FBB_Level", r.FBB_Level),
        IntKey("PowerThrottle", r.PowerThrottle, 4),
        IntKey("BlockUnitStageWR", r.BlockUnitStageWR),
        IntKey("StepTestCheck", r.StepTestCheck),
        IntKey("N18ReclaimCheck", r.N18ReclaimCheck),
        IntKey("RecordLastLoop", r.RecordLastLoop),
        IntKey("RecordMinErrBit", r.RecordMinErrBit),
        IntKey("EnableUartLog", r.EnableUartLog),
        IntKey("BadBlockOverstop", r.BadBlockOverstop),
        IntKey("SkipCheckFlashID", r.SkipCheckFlashID),
        IntKey("EnableCache", r.EnableCache),
        IntKey("EnSaveLocation", r.EnSaveLocation),
        IntKey("EnRDTTask", r.EnRDTTask, 1),
        IntKey("EnRDTSetRunTime", r.EnRDTSetRunTime),
        IntKey("NANDTestTime", r.NANDTestTime),
        IntKey("bPattern_Index4UI", r.bPattern_Index4UI, 31),
        IntKey("Pattern_Feature", r.Pattern_Feature, 165),
        HexKey("Test_Pattern_Value1", r.Test_Pattern_Value1, 0xFFFF),
        HexKey("Test_Pattern_Value2", r.Test_Pattern_Value2, 0xAA55),
        HexKey("Test_Pattern_Value3", r.Test_Pattern_Value3, 0x55AA),
        HexKey("Test_Pattern_Value4", r.Test_Pattern_Value4, 0x00FF),
        HexKey("Test_Pattern_Value5", r.Test_Pattern_Value5, 0xFF00),
        IntKey("ChecktproCount", r.ChecktproCount),
        IntKey(kTproBlockKeys[0], r.TproBlock[0], 10),
        IntKey(kTproBlockKeys[1], r.TproBlock[1], 11),
        IntKey(kTproBlockKeys[2], r.TproBlock[2], 12),
        IntKey(kTproBlockKeys[3], r.TproBlock[3], 13),
        IntKey(kTproBlockKeys[4], r.TproBlock[4], 14),
        IntKey(kTproBlockKeys[5], r.TproBlock[5], 15),
        IntKey(kTproBlockKeys[6], r.TproBlock[6], 16),
        IntKey(kTproBlockKeys[7], r.TproBlock[7], 17),
        IntKey(kTproBlockKeys[8], r.TproBlock[8], 18),
        IntKey(kTproBlockKeys[9], r.TproBlock[9], 19),
        IntKey("EnPagetProgTh", r.EnPagetProgTh),
        IntKey("TLCtProgThAssigmPage", r.TLCtProgThAssigmPage, 4000),
        IntKey("TLCtProgPageStart", r.TLCtProgPageStart),
        IntKey("TLCtProgPageEnd", r.TLCtProgPageEnd, 10),
        IntKey("EnPECycle", r.EnPECycle),
        IntKey("PEBlockUStart", r.PEBlockUStart, 100),
        IntKey("PEBlockUEnd", r.PEBlockUEnd, 100),
        IntKey("EnFastBlockCheck", r.EnFastBlockCheck),
        IntKey("FastBlockCheckLoop", r.FastBlockCheckLoop),
        IntKey("FastBlock_CSBits", r.FastBlock_CSBits),
        IntKey("EnSuperDie", r.EnSuperDie),
    };
    for (int c = 0; c < 4; ++c)
        for (int e = 0; e < 8; ++e) keys.push_back(TextKey(kPosKeys[c][e], AP_INIState.Pos_ChCe[c][e]));
    if (IsRewrite()) ApplyRewriteLayout(keys, [](const IniKeyDef& k) { return k.key; });
    return keys;
}

namespace {

// The SLC loops are a share of the NAND test loops: more of them than of all loops is no value
// (the window would show a negative count of the others). Both keys are named; the SLC loops take
// their default where it fits, none otherwise, and a run waits for the line to be corrected.
void CheckSlcLoops() {
    auto& r = AP_RDT_Param;
    if (r.NANDSLCTestLoops <= r.NANDTestLoops) return;
    const std::string why =
        StrFormat("is above [%s] NANDTestLoops=%d, the loops it is a share of", kSection, r.NANDTestLoops);
    // The note has to be made before the field is overwritten, as it quotes the refused number.
    // With NANDTestLoops=3 and NANDSLCTestLoops=5 it names 5 and announces 1; with NANDTestLoops=0
    // and NANDSLCTestLoops=1 it announces 0.
    NoteIniValue(StrFormat("[%s] NANDSLCTestLoops=%d %s; %d is used instead.", kSection, r.NANDSLCTestLoops,
                           why.c_str(), std::min<int>(1, r.NANDTestLoops)));
    // The 1 repeats the default of NANDSLCTestLoops in RDTSectionKeys, here and in the note above,
    // so the three places change together. The smaller of 1 and the total cannot exceed the total,
    // which restores the rule checked at the top.
    r.NANDSLCTestLoops = static_cast<u16>(std::min<int>(1, r.NANDTestLoops));
    const auto current = [] { return std::to_string(AP_RDT_Param.NANDSLCTestLoops); };
    KeepIniLineWhile(kSection, "NANDSLCTestLoops", current());
    StopStartWhileRefused(kSection, "NANDSLCTestLoops", why, &r.NANDSLCTestLoops);
}

}  // namespace

void ReadRDTSection() {
    IniReadHooks hooks;
    // The hook stays empty for the rewrite program, which thus logs nothing here. Otherwise it
    // runs after a key has been read, so the log shows the new RunSortingMode; run before, it
    // would show the value of the previous read.
    if (!IsRewrite())
        hooks.after = [](const IniKeyDef& k) {
            if (std::strcmp(k.key, "RunSortingMode") == 0)
                DebugLogPrint("0. RunSortingMode  %d\n", AP_RDT_Param.RunSortingMode);
        };
    ReadIniKeys(kSection, KeyTableOf<RDTSectionKeys>(), IniTextId::Setting, hooks);
    ReadDieLocation();
    // Comes last because it compares two keys: while the table is being read, one count could be
    // new and the other still left from an earlier read.
    CheckSlcLoops();
}

void WriteRDTSection() {
    std::vector<const char*> order(std::begin(kWriteOrder), std::end(kWriteOrder));
    // kWriteOrder is constant, so the layout is applied to a copy. The items are the names
    // themselves, hence the callback that returns its argument. Without this step the order would
    // still contain MaxPlane and other names that the rewrite program's table lacks.
    if (IsRewrite()) ApplyRewriteLayout(order, [](const char* k) { return k; });
    WriteIniKeysInOrder(kSection, KeyTableOf<RDTSectionKeys>(), order);
}
