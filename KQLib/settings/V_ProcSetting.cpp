// Sections [Setting] (the station's general behaviour) and [TestItems] (which steps of a run are
// on, and the parameters of the module, interface and SMART steps).
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/settings/V_ProcKeyTables.h"

namespace {

// Loads and saves the sections [Setting] and [TestItems], mostly into AP_INIState, with a few keys
// going to AP_DevSet and AP_RDT_Param. Each section has one key table used in both directions and
// a separate order list that chooses what a save writes. [Setting] has to be read before
// [TestItems], whose last steps use EnPPID and EnKeepPFormatSetting from it. The time-out is kept
// in different units in file and memory: the read turns minutes into milliseconds and the save
// turns them back.
constexpr const char* kSetting = "Setting";
constexpr const char* kTestItems = "TestItems";

// Links the unit of the file to that of the field. In 32 bits the largest whole count of minutes
// is 4294967295 / 60000 = 71582, which gives 4294920000 ms; 71583 minutes would already wrap
// round.
constexpr u32 kMsPerMinute = 60000;
// A TimeOut of 0 minutes stands for 5 minutes.
constexpr u32 kDefaultTimeOutMs = 5 * kMsPerMinute;
// The most minutes whose milliseconds fit the field.
constexpr u32 kMaxTimeOutMinutes = 0xFFFFFFFFu / kMsPerMinute;

// TestItemEnable entries that these sections fill apart from their own keys.

constexpr const char* kDevicePortKeys[16] = {
    "DevicePortNum_1",  "DevicePortNum_2",  "DevicePortNum_3",  "DevicePortNum_4",
    "DevicePortNum_5",  "DevicePortNum_6",  "DevicePortNum_7",  "DevicePortNum_8",
    "DevicePortNum_9",  "DevicePortNum_10", "DevicePortNum_11", "DevicePortNum_12",
    "DevicePortNum_13", "DevicePortNum_14", "DevicePortNum_15", "DevicePortNum_16",
};
// These names count from 0 and so match the index, unlike DevicePortNum_1, which fills
// DevicePortNum[0]. They are used by the table of [TestItems] and are absent from its write order.
constexpr const char* kVIDThresholdKeys[5] = {"VIDThreshold_0", "VIDThreshold_1", "VIDThreshold_2",
                                              "VIDThreshold_3", "VIDThreshold_4"};

// clang-format off
constexpr const char* kSettingWriteOrder[] = {
    "ProductModel", "TimeOut", "ConnectDevNum", "EnCountDec", "EnSNBarCode", "EnIncludeEnter",
    "EnWWNBarCode", "BarCodeInputMode", "BarCodeInputMaxCnt", "EnPSID", "EnPPID", "TMCFolder",
    "EnAutoAlignmentByPortMapping", "DevicePortNum_1", "DevicePortNum_2", "DevicePortNum_3",
    "DevicePortNum_4", "DevicePortNum_5", "DevicePortNum_6", "DevicePortNum_7", "DevicePortNum_8",
    "DevicePortNum_9", "DevicePortNum_10", "DevicePortNum_11", "DevicePortNum_12", "DevicePortNum_13",
    "DevicePortNum_14", "DevicePortNum_15", "DevicePortNum_16", "ToolMode", "EnSaveMPSetting",
    "EnKeepPFormatSetting", "EnDeleteVolumeBeforeMP", "DelVolumeMode", "AutoSaveIni",
    "SaveAllSortResult", "EnAutoTest", "ForceSelectFile", "EnPanelStyle"
};
// clang-format on

// clang-format off
constexpr const char* kTestItemsWriteOrder[] = {
    "EnEraseAllBlocks", "EnPreFormat", "EnDownload", "EnRWTest", "EnCheckTables", "EnCheckRDTFW",
    "EnClearSMART", "EnSMARTCheck", "EnFactoryBad", "EnInheritFW", "EnEraseSearch", "EnInheritRDT",
    "EnInheritSORTING", "EnAutoInherit", "EnResetSmart", "EnSetSmart", "Smartbitmap", "Smart_0C_Value",
    "Smart_C0_Value", "Smart_09_Value", "Smart_E9_Value", "Smart_EA_Value", "Smart_F1_Value",
    "Smart_F2_Value", "Smart_A8_Value", "Smart_B1_Value", "Smart_05_Value", "EnCheckFlashID",
    "EnCheckModuleCHCE", "CheckGPIO", "EnCheckNandReset", "EnCheckSectorBuf", "EnCheckLDPCEngine",
    "EnCheckDataPath", "FlashTestDataPathThreshold", "CacheTestLoop", "CacheTestBLK", "ChecktProg",
    "AssignBLK", "CheckBusIF", "NandSweepFirst", "EnCheckDlyRange", "EraseAllCheckBad", "ChecktM26N28",
    "SelectM26N28", "IntelN28Type", "AssignBLKChecktM26N28", "EnClearSMARTINfo", "EnModifyDeviceInfo",
    "EnCheckDeviceInfo", "EnModifyMN", "EnModifyFWV", "EnModifyWWN", "EnModifySN",
    "EnCheckVID", "EnCheckUNIC", "TestDA", "CheckFlashParam", "EnCheckCacheTest", "CacheTestThreshold",
    "CheckPowerBLK", "CheckPowerEndBLK", "CheckPowerEraseTH", "CheckPowerProTH", "CheckPowerReadTH"
};
// clang-format on

bool IsRewrite() {
    return CurrentProgramVariant() == ProgramVariant::Rewrite;
}

// The field holds milliseconds; the file holds minutes (the reader keeps them below 71,583).
void TimeOutFromMinutes() {
    // Converts in place, so it must run once for each value read: a second run would take
    // milliseconds for minutes and multiply again. The default of 200 minutes becomes 12,000,000
    // ms and a 0 becomes 300,000 ms.
    u32& t = AP_INIState.TimeOut;
    t = t == 0 ? kDefaultTimeOutMs : t * kMsPerMinute;
}

// EnKeepPFormatSetting k (1 to 6) forces preformat type k: its switch on, the other five off
// (a k above 6 clears all six).
void ForcePreformatType() {
    auto& s = AP_INIState;
    const u8 k = s.EnKeepPFormatSetting;
    // Zero means that no type is forced, and the six switches keep what [TestItems] gave them.
    if (k == 0) return;
    // The position in this array is the meaning of the number in the file, so reordering it would
    // make saved settings select another type.
    u8* const types[] = {&s.EnFactoryBad, &s.EnInheritFW,      &s.EnEraseSearch,
                         &s.EnInheritRDT, &s.EnInheritSORTING, &s.EnAutoInherit};
    // Each pass writes its switch, whether on or off, so at most one is left on. With k = 2
    // EnInheritFW becomes 1 and the other five 0; with k = 7 no position matches.
    for (int i = 0; i < 6; ++i) *types[i] = (k == i + 1) ? 1 : 0;
}

}  // namespace

// Describes [Setting] for the read and for the save. The TimeOut entry points at the field that
// holds milliseconds, but its default and range are in minutes, so code that uses the table has to
// convert around it, as ReadSettingSection and WriteSettingSection do.
std::vector<IniKeyDef> SettingSectionKeys() {
    auto& s = AP_INIState;
    const bool rewrite = IsRewrite();
    std::vector<IniKeyDef> keys = {
        TextKey("ProductModel", s.ProductModel, "MPT"),
        // Minutes whose milliseconds fit the field.
        IntKey("TimeOut", s.TimeOut, 200).Within(0, kMaxTimeOutMinutes),
        IntKey("ConnectDevNum", s.ConnectDevNum),
        IntKey("EnCountDec", s.EnCountDec),
        IntKey("EnSNBarCode", s.EnSNBarCode),
        IntKey("EnIncludeEnter", s.EnIncludeEnter, 1),
        IntKey("EnWWNBarCode", s.EnWWNBarCode),
        IntKey("BarCodeInputMode", s.BarCodeInputMode),
        IntKey("BarCodeInputMaxCnt", s.BarCodeInputMaxCnt),
        IntKey("EnPSID", s.EnPSID),
        IntKey("EnPPID", s.EnPPID),
        IntKey("SaveAllSortResult", s.SaveAllSortResult),
        IntKey("ForceSelectFile", s.ForceSelectFile),
        TextKey("TMCFolder", s.TMCFolder, "Default").Path(),
        IntKey("EnPanelStyle", s.EnPanelStyle).Within(0, 1),
        IntKey("ToolMode", s.ToolMode).Within(kToolMpt, kToolUpdater),
        HexKey("EnToolType", s.EnToolType, 0xF),
        IntKey("EnSaveMPSetting", s.EnSaveMPSetting, 1),
        IntKey("EnKeepPFormatSetting", s.EnKeepPFormatSetting),
        IntKey("EnAutoAlignmentByPortMapping", s.EnAutoAlignmentByPortMapping),
        IntKey(kDevicePortKeys[0], s.DevicePortNum[0]),
        IntKey(kDevicePortKeys[1], s.DevicePortNum[1]),
        IntKey(kDevicePortKeys[2], s.DevicePortNum[2]),
        IntKey(kDevicePortKeys[3], s.DevicePortNum[3]),
        IntKey(kDevicePortKeys[4], s.DevicePortNum[4]),
        IntKey(kDevicePortKeys[5], s.DevicePortNum[5]),
        IntKey(kDevicePortKeys[6], s.DevicePortNum[6]),
        IntKey(kDevicePortKeys[7], s.DevicePortNum[7]),
        IntKey(kDevicePortKeys[8], s.DevicePortNum[8]),
        IntKey(kDevicePortKeys[9], s.DevicePortNum[9]),
        IntKey(kDevicePortKeys[10], s.DevicePortNum[10]),
        IntKey(kDevicePortKeys[11], s.DevicePortNum[11]),
        IntKey(kDevicePortKeys[12], s.DevicePortNum[12]),
        IntKey(kDevicePortKeys[13], s.DevicePortNum[13]),
        IntKey(kDevicePortKeys[14], s.DevicePortNum[14]),
        IntKey(kDevicePortKeys[15], s.DevicePortNum[15]),
        IntKey("EnNoCheckPartition", s.EnNoCheckPartition),
        IntKey("EnDeleteVolumeBeforeMP", s.EnDeleteVolumeBeforeMP),
        IntKey("DelVolumeMode", s.DelVolumeMode),
        IntKey("AutoSaveIni", s.AutoSaveIni, 1),
        IntKey("EnAutoTest", s.EnAutoTest),
        IntKey("SataBusMode", AP_DevSet.SataBusMode, 2),
        IntKey("MPVersion", s.MPVersion),
        IntKey("EnNoCheckBridge", AP_DevSet.EnNoCheckBridge, 1),
        IntKey("EnShowFreeBlkInfo", s.EnShowFreeBlkInfo),
        IntKey("EnAutoShowNextBarcodeInputbox", s.EnAutoShowNextBarcodeInputbox),
        IntKey("EnESDoubleCheck", s.EnESDoubleCheck),
        IntKey("EnQUORBENK1K2K3", s.EnQUORBENK1K2K3),
        IntKey("EnChangeID_UI", s.EnChangeID_UI),
        IntKey("EnOutputAutoMPResult", s.EnOutputAutoMPResult),
        IntKey("EnOutputAutoSORTResult", s.EnOutputAutoSORTResult),
        IntKey("WatermarkLocation", s.WatermarkLocation),
        IntKey("DQSIORange", s.DQSIORange, rewrite ? 7 : 5),
    };
    // The rewrite program has no barcode line end to choose.
    if (rewrite)
        std::erase_if(keys, [](const IniKeyDef& k) { return std::strcmp(k.key, "EnIncludeEnter") == 0; });
    return keys;
}

// The test-item switches fill TestItemEnable at the error-table index of their test item.
std::vector<IniKeyDef> TestItemsSectionKeys() {
    auto& s = AP_INIState;
    // EnSMARTCheck must stay ahead of EnClearSMART, because the hook in ReadTestItemsSection tests
    // the first when it comes to the second. The Smartbitmap mask 0x3FF is ten bits, one for each
    // of the ten Smart_ values below it. The numbers into TestItemEnable are not positions in this
    // list, so moving an entry must not change its number.
    return {
        IntKey("EnFlashModule", s.TestItemEnable[1], 1),
        IntKey("EnEraseAllBlocks", s.TestItemEnable[8]),
        IntKey("EnPreFormat", s.TestItemEnable[9]),
        IntKey("EnDownload", s.TestItemEnable[10]),
        IntKey("EnRWTest", s.TestItemEnable[12]),
        IntKey("EnCheckTables", s.TestItemEnable[13]),
        IntKey("EnCheckRDTFW", s.TestItemEnable[15]),
        IntKey("EnSMARTCheck", s.EnSMARTCheck),
        IntKey("EnClearSMART", s.TestItemEnable[43]),
        IntKey("EnFactoryBad", s.EnFactoryBad),
        IntKey("EnInheritFW", s.EnInheritFW),
        IntKey("EnEraseSearch", s.EnEraseSearch, 1),
        IntKey("EnInheritRDT", s.EnInheritRDT),
        IntKey("EnInheritSORTING", s.EnInheritSORTING),
        IntKey("EnAutoInherit", s.EnAutoInherit),
        IntKey("EnResetSmart", s.EnResetSmart),
        IntKey("EnSetSmart", s.EnSetSmart),
        // One bit per attribute box, 0x0C to 0x05.
        IntKey("Smartbitmap", s.Smartbitmap).UsingBits(0x3FF),
        IntKey("Smart_0C_Value", s.Smart_0C_Value),
        IntKey("Smart_C0_Value", s.Smart_C0_Value),
        IntKey("Smart_09_Value", s.Smart_09_Value),
        IntKey("Smart_E9_Value", s.Smart_E9_Value),
        IntKey("Smart_EA_Value", s.Smart_EA_Value),
        IntKey("Smart_F1_Value", s.Smart_F1_Value),
        IntKey("Smart_F2_Value", s.Smart_F2_Value),
        IntKey("Smart_A8_Value", s.Smart_A8_Value),
        IntKey("Smart_B1_Value", s.Smart_B1_Value),
        IntKey("Smart_05_Value", s.Smart_05_Value),
        IntKey("EnCheckFlashID", s.EnCheckFlashID, 1),
        IntKey("EnCheckModuleCHCE", s.EnCheckModuleCHCE, 1),
        IntKey("EnCheckNandReset", s.EnCheckNandReset, 1),
        IntKey("CheckBusIF", s.CheckBusIF, 1),
        IntKey("CheckGPIO", s.CheckGPIO),
        IntKey("EnCheckSectorBuf", s.EnCheckSectorBuf, 1),
        IntKey("EnCheckLDPCEngine", s.EnCheckLDPCEngine, 1),
        IntKey("NandSweepFirst", s.NandSweepFirst),
        IntKey("EnCheckDlyRange", s.EnCheckDlyRange),
        IntKey("EnCheckDataPath", s.EnCheckDataPath, 1),
        IntKey("FlashTestDataPathThreshold", s.FlashTestDataPathThreshold),
        IntKey("CacheTestLoop", s.CacheTestLoop, 1000),
        IntKey("CacheTestBLK", s.CacheTestBLK, 10).WrittenAs(IniWriteForm::Signed16),
        IntKey("ChecktProg", s.ChecktProg),
        HexKey("AssignBLK", s.AssignBLK, 0xFFFF).WrittenAs(IniWriteForm::Hex4),
        IntKey("ChecktM26N28", s.ChecktM26N28),
        IntKey("SelectM26N28", s.SelectM26N28).Within(0, 1),
        IntKey("IntelN28Type", s.IntelN28Type).Within(0, 1),
        HexKey("AssignBLKChecktM26N28", s.AssignBLKChecktM26N28, 1).WrittenAs(IniWriteForm::Hex4),
        IntKey("EraseAllCheckBad", AP_RDT_Param.bEraseAllCheckBad),
        IntKey("EnClearSMARTINfo", s.TestItemEnable[38]),
        IntKey("EnModifyDeviceInfo", s.TestItemEnable[39]),
        IntKey("EnCheckDeviceInfo", s.TestItemEnable[40]),
        IntKey("EnModifyMN", s.EnModifyMN),
        IntKey("EnModifyFWV", s.EnModifyFWV),
        IntKey("EnModifyWWN", s.EnModifyWWN),
        IntKey("EnModifySN", s.EnModifySN),
        HexKey("CheckTableFunBit", s.CheckTableFunBit, 3),
        IntKey("ForceInheritRDT", s.ForceInheritRDT),
        IntKey("EnCheckRemap", s.EnCheckRemap),
        IntKey("EnCopyImage", s.TestItemEnable[20]),
        TextKey("CopyImagePath", s.CopyImagePath, "").Path(),
        IntKey("EnGenImage", s.EnGenImage),
        IntKey("CheckPowerBLK", s.CheckPowerBLK),
        IntKey("CheckPowerEndBLK", s.CheckPowerEndBLK),
        IntKey("CheckPowerEraseTH", s.CheckPowerEraseTH),
        IntKey("CheckPowerProTH", s.CheckPowerProTH),
        IntKey("CheckPowerReadTH", s.CheckPowerReadTH),
        IntKey("EnCheckCacheTest", s.EnCheckCacheTest),
        IntKey("CacheTestThreshold", s.CacheTestThreshold),
        IntKey("TestDA", s.TestDA),
        IntKey("CheckFlashParam", s.CheckFlashParam),
        HexKey("FlashParamThreshold", s.FlashParamThreshold, 3),
        IntKey("EnCheckUNIC", s.EnCheckUNIC),
        IntKey("EnCheckVID", s.EnCheckVID),
        HexKey(kVIDThresholdKeys[0], s.VIDThreshold[0], 0x2),
        HexKey(kVIDThresholdKeys[1], s.VIDThreshold[1], 0x2),
        HexKey(kVIDThresholdKeys[2], s.VIDThreshold[2], 0xE),
        HexKey(kVIDThresholdKeys[3], s.VIDThreshold[3], 0x8),
        HexKey(kVIDThresholdKeys[4], s.VIDThreshold[4]),
        IntKey("TProgramTimeThreshold", s.TProgramTimeThreshold),
    };
}

void ReadSettingSection() {
    IniReadHooks hooks;
    // Runs after the key has been read: before that, the field may still hold milliseconds from an
    // earlier read. The other keys pass through unchanged.
    hooks.after = [](const IniKeyDef& k) {
        if (std::strcmp(k.key, "TimeOut") == 0) TimeOutFromMinutes();
    };
    ReadIniKeys(kSetting, KeyTableOf<SettingSectionKeys>(), IniTextId::Setting, hooks);
}

void WriteSettingSection() {
    const std::span<const IniKeyDef> table = KeyTableOf<SettingSectionKeys>();
    // Division drops any part of a minute: 300,000 ms gives 5 and 90,000 ms gives 1. A file that
    // said 0 is therefore saved as 5, the value the read put in its place. The result goes into a
    // local, so the running program keeps its milliseconds during the save.
    u32 minutes = AP_INIState.TimeOut / kMsPerMinute;
    // Without such a key the result is null; the loop then skips each name and the last call
    // writes the whole order in one piece.
    const IniKeyDef* timeOut = FindIniKey(table, "TimeOut");
    std::vector<const char*> order(std::begin(kSettingWriteOrder), std::end(kSettingWriteOrder));
    // Matches the erase in SettingSectionKeys. It must come before the span below is made, because
    // the span refers to the elements of this vector.
    if (IsRewrite())
        std::erase_if(order, [](const char* n) { return std::strcmp(n, "EnIncludeEnter") == 0; });
    // The keys in order, the time-out written in minutes; the keys around it straight from the table.
    const std::span<const char* const> names(order);
    // Index of the first name not yet written. With TimeOut at position 1, the loop writes
    // ProductModel, then the time-out, and sets this to 2; the call after the loop writes the
    // rest.
    size_t from = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!timeOut || std::strcmp(names[i], "TimeOut") != 0) continue;
        WriteIniKeysInOrder(kSetting, table, names.subspan(from, i - from));
        // A copy is redirected to the local minutes, so the shared table goes on pointing at the
        // millisecond field. The local lives until the end of this function and therefore outlasts
        // the write.
        IniKeyDef k = *timeOut;
        k.field = IniField::Of(minutes);
        WriteIniKey(kSetting, k);
        from = i + 1;
    }
    WriteIniKeysInOrder(kSetting, table, names.subspan(from));
}

// Reads [TestItems] and then adds what its keys cannot say by themselves. It relies on
// ReadSettingSection having filled EnPPID and EnKeepPFormatSetting; called first, it would work
// with their earlier values.
void ReadTestItemsSection() {
    IniReadHooks hooks;
    // EnClearSMART counts only while the SMART check is on.
    hooks.before = [](const IniKeyDef& k) {
        if (std::strcmp(k.key, "EnClearSMART") != 0 || AP_INIState.EnSMARTCheck != 0) return true;
        // Skipping the key alone would leave the switch from an earlier read standing, so it is
        // cleared here before the key is refused.
        AP_INIState.TestItemEnable[kItemClearSetSmart] = 0;
        return false;
    };
    ReadIniKeys(kTestItems, KeyTableOf<TestItemsSectionKeys>(), IniTextId::Setting, hooks);
    // This test item takes its switch from [Setting] instead of from a key of this section.
    AP_INIState.TestItemEnable[kItemCheckPpid] = AP_INIState.EnPPID;
    // Has to follow the table read, which loads the same six switches and would otherwise
    // overwrite the forced choice.
    ForcePreformatType();
}

// No value here changes its unit, so one call is enough. The six preformat switches are saved as
// they stand in memory, so a type forced by EnKeepPFormatSetting replaces the file's own choice.
// EnFlashModule, EnCopyImage and the VIDThreshold_ keys are among those read but not listed for
// saving.
void WriteTestItemsSection() {
    WriteIniKeysInOrder(kTestItems, KeyTableOf<TestItemsSectionKeys>(), kTestItemsWriteOrder);
}
