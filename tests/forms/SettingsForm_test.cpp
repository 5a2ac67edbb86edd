// The settings pages as a headless form: the copy of the controls into the records (all or
// nothing), the copy of the records into the controls, and the settings file behind both.
#include "KQLib/forms/SettingsForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/settings/V_ProcKeyTables.h"
#include "StationSetup.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Which key each control's value belongs to, as the settings pages are laid down (independent
// of the form's own table, so that a swapped or wrong row shows).
struct ControlKey {
    const char* control;
    const char* section;
    const char* key;
};
const ControlKey kControlKeys[] = {
    {"SaveSortResult_CB", "Setting", "SaveAllSortResult"},
    {"PanelStyle_RG", "Setting", "EnPanelStyle"},
    {"ForceSelectFile_CB", "Setting", "ForceSelectFile"},
    {"CheckFlashID_CB", "TestItems", "EnCheckFlashID"},
    {"CheckCHCEComp_CB", "TestItems", "EnCheckModuleCHCE"},
    {"Check_BusIF_CB", "TestItems", "CheckBusIF"},
    {"CheckGPIO_CB", "TestItems", "CheckGPIO"},
    {"FIT_SecBuf_CB", "TestItems", "EnCheckSectorBuf"},
    {"FIT_ECC_CB", "TestItems", "EnCheckLDPCEngine"},
    {"CheckVID_CB", "TestItems", "EnCheckVID"},
    {"CheckUNIC_CB", "TestItems", "EnCheckUNIC"},
    {"FIT_DataPath_CB", "TestItems", "EnCheckDataPath"},
    {"LabeledEditECCThreshold", "TestItems", "FlashTestDataPathThreshold"},
    {"Sweep_Loop_LE", "TestItems", "CacheTestLoop"},
    {"Sweep_blk_LE", "TestItems", "CacheTestBLK"},
    {"ChecktPro_CB", "TestItems", "ChecktProg"},
    {"LabE_tprogThreshold", "TestItems", "AssignBLK"},
    {"Check_Intel_M26N28_CB", "TestItems", "ChecktM26N28"},
    {"Select_M26N28_RG", "TestItems", "SelectM26N28"},
    {"Check_M26N28_BLK_LabE", "TestItems", "AssignBLKChecktM26N28"},
    {"CheckNandSweep_CB", "TestItems", "NandSweepFirst"},
    {"CheckDlyRange_CB", "TestItems", "EnCheckDlyRange"},
    {"EraseAllCheckBad_CB", "TestItems", "EraseAllCheckBad"},
    {"Reset_smart_CB", "TestItems", "EnResetSmart"},
    {"Set_smart_CB", "TestItems", "EnSetSmart"},
    {"Smart_0C_edit", "TestItems", "Smart_0C_Value"},
    {"Smart_C0_edit", "TestItems", "Smart_C0_Value"},
    {"Smart_09_edit", "TestItems", "Smart_09_Value"},
    {"Smart_E9_edit", "TestItems", "Smart_E9_Value"},
    {"Smart_EA_edit", "TestItems", "Smart_EA_Value"},
    {"Smart_F1_edit", "TestItems", "Smart_F1_Value"},
    {"Smart_F2_edit", "TestItems", "Smart_F2_Value"},
    {"Smart_A8_edit", "TestItems", "Smart_A8_Value"},
    {"Smart_B1_edit", "TestItems", "Smart_B1_Value"},
    {"Smart_05_edit", "TestItems", "Smart_05_Value"},
    {"ModelNumberLabeledEdit", "CheckItems", "CheckModelNumberValue"},
    {"FirmwareVersionLabeledEdit", "CheckItems", "CheckFirmwareVersionValue"},
    {"SNPatternLabeledEdit", "CheckItems", "SnCheckPattern"},
    {"SNMaskLabeledEdit", "CheckItems", "SnCheckMask"},
    {"SNLengthLabeledEdit", "CheckItems", "SnCheckLength"},
    {"WWNPatternLabeledEdit", "CheckItems", "WWNCheckPattern"},
    {"WWNMaskLabeledEdit", "CheckItems", "WWNCheckMask"},
    {"CheckTemperatureValueLabeledEdit", "CheckItems", "CheckMaxTemperatureValue"},
    {"RWTestPercentageEdit", "CheckItems", "RWTestPercentageValue"},
    {"RWTestPercentageCycleEdit", "CheckItems", "RWTestPercentageCycleValue"},
    {"MPDpdEdit", "CheckItems", "DPDFile"},
    {"WTestFullCycleEdit", "CheckItems", "WTestFullCycleValue"},
    {"RWTestFullCycleEdit", "CheckItems", "RWTestFullCycleValue"},
    {"PartitionCountLabeledEdit", "CheckItems", "PartitionCount"},
    {"Capacity_ComboBox", "DeviceSetting", "CapacityIndex"},
    {"MDI_MN_CB", "TestItems", "EnModifyMN"},
    {"MDI_FWV_CB", "TestItems", "EnModifyFWV"},
    {"MDI_WWN_CB", "TestItems", "EnModifyWWN"},
    {"MDI_SN_CB", "TestItems", "EnModifySN"},
    {"Del_Partition_CB", "Setting", "EnDeleteVolumeBeforeMP"},
    {"ModelNumLabeledEdit", "DeviceSetting", "ModelNum"},
    {"FirmwareVerLabeledEdit", "DeviceSetting", "FirmwareVer"},
    {"WWN_BarCode_CB", "Setting", "EnWWNBarCode"},
    {"OUILabeledEdit", "DeviceSetting", "OUI"},
    {"UIDLabeledEdit", "DeviceSetting", "UID"},
    {"WWN_maskEdit", "DeviceSetting", "WWWNMask"},
    {"WWNMask_CB", "DeviceSetting", "EnCheckWWN"},
    {"SN_BarCode_CB", "Setting", "EnSNBarCode"},
    {"En_EndSN_CB", "DeviceSetting", "EnEndSN"},
    {"SerialNumLabeledEdit", "DeviceSetting", "SerialNum"},
    {"SerialNum_StringEdit", "DeviceSetting", "SerialString"},
    {"End_SerialNumLabeledEdit", "DeviceSetting", "EndSerialNum"},
    {"Mount_Time_LE", "DeviceSetting", "SNTime"},
    {"EnableCountDec_CB", "Setting", "EnCountDec"},
    {"PureSLC_CB", "FwSetting", "PureSLC"},
    {"PureTLC_CB", "FwSetting", "PureTLC"},
    {"En_VD_CB", "FwSetting", "EnVD"},
    {"DisableHIPM_CB", "FwSetting", "EnableHIPM"},
    {"DisableDIPM_CB", "FwSetting", "EnableDIPM"},
    {"EnablePLD_ChB", "FwSetting", "EnPLD"},
    {"EnablePLP_ChB", "FwSetting", "EnPLP"},
    {"KeepEraseCount_CB", "FwSetting", "EnKeepEraseCount"},
    {"EnKeepTMC_CB", "FwSetting", "EnKeepTMC"},
    {"RefineLDPC_TH_CB", "FwSetting", "EnRefineLDPCTh"},
    {"AssignLDPCTH_LE", "FwSetting", "SetRefineLDPCTh"},
    {"EnableWP_ChB", "FwSetting", "EnWriteProtect"},
    {"EnableQE_ChB", "FwSetting", "EnQuickErase"},
    {"Enable_DS_ChB", "FwSetting", "EnDeviceSleep"},
    {"EnSMART01Chkbox", "FwSetting", "EnSmart01Enable"},
    {"EnSMART05Chkbox", "FwSetting", "EnSmart05Enable"},
    {"EnSMARTA9Chkbox", "FwSetting", "EnSmartA9Enable"},
    {"EnSMARTB1Chkbox", "FwSetting", "EnSmartB1Enable"},
    {"EnSMARTC4Chkbox", "FwSetting", "EnSmartC4Enable"},
    {"EnSMARTC5Chkbox", "FwSetting", "EnSmartC5Enable"},
    {"EnSMARTC7Chkbox", "FwSetting", "EnSmartC7Enable"},
    {"Display_01_CB", "FwSetting", "EnSmart01_Display"},
    {"Display_05_CB", "FwSetting", "EnSmart05_Display"},
    {"Display_A9_CB", "FwSetting", "EnSmartA9_Display"},
    {"Display_B1_CB", "FwSetting", "EnSmartB1_Display"},
    {"Display_C4_CB", "FwSetting", "EnSmartC4_Display"},
    {"Display_C5_CB", "FwSetting", "EnSmartC5_Display"},
    {"Display_C7_CB", "FwSetting", "EnSmartC7_Display"},
    {"DisableC2_CheckBox", "FwSetting", "EnableSmartC2"},
    {"External_type_CB", "FwSetting", "ExThermalSensorType"},
    {"MaxThermal_LabEdit", "FwSetting", "CusMaxThermal"},
    {"CurThermal_LabEdit", "FwSetting", "CusCurThermal"},
    {"MinThermal_LabEdit", "FwSetting", "CusMinThermal"},
    {"Internal_thermal_value_edit", "FwSetting", "InternalThermal"},
    {"Internal_thermal_Maxvalue_edit", "FwSetting", "InternalMaxThermal"},
    {"Internal_thermal_Minvalue_edit", "FwSetting", "InternalMinThermal"},
    {"Internal_thermal_Scale_edit", "FwSetting", "InternalThermalScale"},
    {"throttle_high_LabE", "FwSetting", "throttle_lv_high"},
    {"throttle_mid_LabE", "FwSetting", "throttle_lv_mid"},
    {"HSPDCapacity_LabEd", "FwSetting", "HSPDCapacity"},
    {"DCO_LabEd", "FwSetting", "DCO"},
    {"SW_THR_Auto_CB", "FwSetting", "EnSwThrAuto"},
    {"FW_SWL_LabEd", "FwSetting", "SWLThreshold"},
    {"FW_SWECThreshold_LabEd", "FwSetting", "SwitchEcThreshold"},
    {"Read_disturb_LE", "FwSetting", "ReadDisturb"},
    {"HSPD_BLK_Qnty_LabEd", "FwSetting", "HSPDblkQnty"},
    {"FW_BLK_Qnty_LabEd", "FwSetting", "FWblkQnty"},
    {"ConnectorType_RG", "FwSetting", "ConnectorType"},
    {"SATA_Para_CB", "FwSetting", "SATAParaCus"},
    {"G1_Emphasis_LabE", "FwSetting", "G1_Emphasis"},
    {"G1_Amplitude_LabE", "FwSetting", "G1_Amplitude"},
    {"G2_Emphasis_LabE", "FwSetting", "G2_Emphasis"},
    {"G2_Amplitude_LabE", "FwSetting", "G2_Amplitude"},
    {"G3_Emphasis_LabE", "FwSetting", "G3_Emphasis"},
    {"G3_Amplitude_LabE", "FwSetting", "G3_Amplitude"},
    {"EQ_Step_LE", "FwSetting", "EQ_Step"},
    {"limit_SATA_Speed", "FwSetting", "LimitSATASpeed"},
    {"DefectBlockRatioLabeledEdit", "FwSetting", "DefPercentage"},
    {"SortingMode_RG", "RDT", "RunSortingMode"},
    {"Download_OBJ_FastSortCBox", "RDT", "FastRDTSort"},
    {"SLCPageLevel_CB", "RDT", "SLC_CustomPageLevel"},
    {"TLCPageLevel_CB", "RDT", "TLC_CustomPageLevel"},
    {"FullBU_S_LE", "RDT", "CustomFullBlockUStar"},
    {"FullBU_E_LE", "RDT", "CustomFullBlockUEnd"},
    {"Retry_CB", "RDT", "Retrytype"},
    {"RetryTable_index_CB", "RDT", "RetryTableIndex"},
    {"FullincludeEasy_CB", "RDT", "RTbySize"},
    {"Block_RW_RG", "RDT", "Block_RW"},
    {"SuperDie_CB", "RDT", "RDTStop"},
    {"RunningDelay_LE", "RDT", "DelaySectoRun"},
    {"Download_ScanFactoryBadCB", "RDT", "EnScanFactoryBad"},
    {"Download_EraseAlCB", "RDT", "EnEraseAll"},
    {"SkipErase_CB", "RDT", "SkipEraseStatus"},
    {"SkipPro_CB", "RDT", "SkipProgStatus"},
    {"Download_OBJ_NANDTestLoopCBox", "RDT", "EnNANDTest"},
    {"SLCLoop_LabE", "RDT", "NANDSLCTestLoops"},
    {"RDT_Read_Loop_LabE", "RDT", "ReadLoop"},
    {"RDT_SLCRead_Loop_LabE", "RDT", "SLCReadLoop"},
    {"EntProgTh_CB", "RDT", "EntProgTh"},
    {"SLCtProgTh_LE", "RDT", "tProgThreshold"},
    {"TLCtProgTh_LE", "RDT", "TLCtProgThreshold"},
    {"bLED_OP_CB", "RDT", "bLED_OP"},
    {"RDT_Bin_CB", "RDT", "RDT_Bin"},
    {"Max_Plane_LE", "RDT", "MaxPlane"},
    {"ClassBy_RG", "RDT", "BinClassBy"},
    {"AdjustBBThreshold_CB", "RDT", "AdjustBBThreshold"},
    {"Advance_TH_CB", "RDT", "Advance_TH"},
    {"ManufactureID_LabEd", "FwSetting", "ManufactureID"},
    {"ProductionID_LabEd", "FwSetting", "ProductionID"},
    {"RefreshFreq_LabEd", "FwSetting", "RefreshFreq"},
    {"QBT_Qnty_LabEd", "FwSetting", "QBT_Qnty"},
    {"RmpPartialTHR_LabE", "FwSetting", "RmpPartialTHR"},
    {"FW_Cuttype_LabEd", "FwSetting", "cut_type"},
    {"LPS_LabEd", "FwSetting", "LPS_Disable"},
    {"Read_disturb_pc_LE", "FwSetting", "Read_Disturb_pc"},
    {"NormalFactor_LE", "FwSetting", "NormalFactor"},
    {"wEnter_PLD_time_LE", "FwSetting", "Enter_PLD_time"},
    {"EnSSC_CB", "FwSetting", "EnSSC"},
    {"throttle_hyst_LabE", "FwSetting", "throttle_HYST"},
    {"throttle_dies_LabE", "FwSetting", "throttle_max_dies"},
    {"DeviceConut_LabE", "DeviceSetting", "CheckDeviceCount"},
    {"EnableSDML_CB", "FlashSetting", "EnSDML"},
    {"ChangeID_CB", "FlashSetting", "ChangeIDList"},
    {"EnPagetProgTh_CB", "RDT", "EnPagetProgTh"},
    {"PECycle_CB", "RDT", "EnPECycle"},
    {"EnFastBLKCheck_CB", "RDT", "EnFastBlockCheck"},
    {"FastBLKLoop_LE", "RDT", "FastBlockCheckLoop"},
    {"FastBLKCSBits_LE", "RDT", "FastBlock_CSBits"},
    {"SortDA_CB", "TestItems", "TestDA"},
    {"CheckFP_CB", "TestItems", "CheckFlashParam"},
    {"FIT_Reset_CB", "TestItems", "EnCheckNandReset"},
    {"FIT_NandSweep_CB", "TestItems", "EnCheckCacheTest"},
    {"Intel_NandType_RG", "TestItems", "IntelN28Type"},
    {"Sweep_TH_LE", "TestItems", "CacheTestThreshold"},
    {"RemapCheckBox", "FwSetting", "RemapEnable"},
    {"ExtendBlockCheckBox", "FwSetting", "EnExtendBlock"},
    {"Intel_B0KB_CB", "FlashSetting", "EnB0KB"},
    {"Intel_M26_CB", "FlashSetting", "EnM26"},
    {"EnableAES_ChB", "FwSetting", "EnAES"},
    {"EnableTCG_ChB", "FwSetting", "EnOPAL"},
    {"PureMLC_CB", "FlashSetting", "EnPureMLC"},
    {"Download_cbSetRunTime", "RDT", "EnRDTSetRunTime"},
    {"Download_ePatternRunTime", "RDT", "NANDTestTime"},
};

class SettingsFormTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        station_ = dir_->path() / "station";
        testsupport::ReadStation(station_);
        form_.UpdateStruct2UI(ctx_);
    }
    void TearDown() override {
        platform::SetProgramFolder({});
        SettingsTest::TearDown();
    }
    FormModel& m() { return form_.model(); }
    void Refresh() { form_.UpdateStruct2UI(ctx_); }

    fs::path station_;
    SettingsForm form_{false};
    SettingsViewContext ctx_;
};

// The operator's values and what the records then hold.
struct CopyCase {
    const char* name;
    std::function<void(FormModel&)> set;
    std::function<void(const SettingsCopyResult&)> check;
};

TEST_F(SettingsFormTest, TellingRowsReachTheirFields) {
    auto& s = AP_INIState;
    auto& r = AP_RDT_Param;
    const CopyCase cases[] = {
        {"preformat Inherit FW BB sets one flag of six",
         [](FormModel& f) { f.SetItemIndex("PFormatRadioGroup", 1); },
         [&](const SettingsCopyResult&) {
             EXPECT_EQ(s.EnInheritFW, 1);
             EXPECT_EQ(
                 s.EnFactoryBad + s.EnEraseSearch + s.EnInheritRDT + s.EnInheritSORTING + s.EnAutoInherit, 0);
         }},
        {"sorting mode SPI stores 6", [](FormModel& f) { f.SetItemIndex("SortingMode_RG", 2); },
         [&](const SettingsCopyResult&) { EXPECT_EQ(r.RunSortingMode, 6); }},
        {"external LM75B is sensor type 3",
         [](FormModel& f) {
             f.SetItemIndex("External_type_CB", 0);
             f.SetChecked("External_thermal_RB", true);
         },
         [&](const SettingsCopyResult&) {
             EXPECT_EQ(AP_FwSet.ThermalSensorType, 3);
             EXPECT_EQ(AP_FwSet.ExThermalSensorType, 0);
         }},
        {"external G781 is sensor type 2",
         [](FormModel& f) {
             f.SetItemIndex("External_type_CB", 1);
             f.SetChecked("External_thermal_RB", true);
         },
         [&](const SettingsCopyResult&) { EXPECT_EQ(AP_FwSet.ThermalSensorType, 2); }},
        {"external NAND keeps the sensor type",
         [](FormModel& f) {
             AP_FwSet.ThermalSensorType = 1;
             f.SetItemIndex("External_type_CB", 7);
             f.SetChecked("External_thermal_RB", true);
         },
         [&](const SettingsCopyResult&) { EXPECT_EQ(AP_FwSet.ThermalSensorType, 1); }},
        {"a thermal limit of 101 is kept with its message",
         [](FormModel& f) { f.SetText("CurThermal_LabEdit", "101"); },
         [&](const SettingsCopyResult& res) {
             EXPECT_EQ(s.CusCurThermal, 101);
             EXPECT_EQ(res.warnings, std::vector<std::string>{"CurThermal value Over Spec."});
         }},
        {"an empty LED time is 0", [](FormModel& f) { f.SetText("LabeledEdit1", ""); },
         [&](const SettingsCopyResult&) { EXPECT_EQ(r.RunLightOn_10MilliSec, 0); }},
        {"1.5 s of LED time is 150", [](FormModel& f) { f.SetText("LabeledEdit1", "1.5"); },
         [&](const SettingsCopyResult&) { EXPECT_EQ(r.RunLightOn_10MilliSec, 150); }},
        {"0.29 s is 29, not 28", [](FormModel& f) { f.SetText("LabeledEdit2", "0.29"); },
         [&](const SettingsCopyResult&) { EXPECT_EQ(r.RunLightOff_10MilliSec, 29); }},
        {"attribute 0x1F is 31", [](FormModel& f) { f.SetText("Attr1LabeledEdit", "0x1F"); },
         [&](const SettingsCopyResult&) { EXPECT_EQ(s.SmartAttrValue1, 31u); }},
        {"attribute 1F without its prefix is 0", [](FormModel& f) { f.SetText("Attr1LabeledEdit", "1F"); },
         [&](const SettingsCopyResult&) { EXPECT_EQ(s.SmartAttrValue1, 0u); }},
        {"a 64-bit attribute is not sign-extended",
         [](FormModel& f) { f.SetText("Attr6LabeledEdit", "0x80000000"); },
         [&](const SettingsCopyResult&) { EXPECT_EQ(s.SmartAttrValue6, 0x80000000ull); }},
        {"a 64-bit attribute takes more than 32 bits",
         [](FormModel& f) { f.SetText("Attr7LabeledEdit", "0x123456789A"); },
         [&](const SettingsCopyResult&) { EXPECT_EQ(s.SmartAttrValue7, 0x123456789Aull); }},
        {"hex FFFF is 65535", [](FormModel& f) { f.SetText("LabE_tprogThreshold", "FFFF"); },
         [&](const SettingsCopyResult&) { EXPECT_EQ(s.AssignBLK, 65535u); }},
        {"SATA PHY edits are not copied without custom values",
         [](FormModel& f) {
             f.SetChecked("SATA_Para_CB", false);
             f.SetText("G1_Emphasis_LabE", "1234");
             f.SetText("EQ_Step_LE", "not read");
         },
         [&](const SettingsCopyResult& res) {
             EXPECT_TRUE(res.ok);
             EXPECT_EQ(s.G1_Emphasis, 0u);
         }},
        {"TLC 3 and SLC 2 loops",
         [](FormModel& f) {
             f.SetText("TLCLoop_LabE", "3");
             f.SetText("SLCLoop_LabE", "2");
         },
         [&](const SettingsCopyResult&) {
             EXPECT_EQ(r.NANDTestLoops, 5);
             EXPECT_EQ(r.NANDSLCTestLoops, 2);
         }},
        {"tProg alone is special test case 1",
         [](FormModel& f) {
             f.SetChecked("EntProgTh_CB", true);
             f.SetChecked("EnPagetProgTh_CB", false);
         },
         [&](const SettingsCopyResult&) { EXPECT_EQ(r.wSpecialTestCase, 1); }},
        {"both tProg boxes are special test case 3",
         [](FormModel& f) {
             f.SetChecked("EntProgTh_CB", true);
             f.SetChecked("EnPagetProgTh_CB", true);
         },
         [&](const SettingsCopyResult&) { EXPECT_EQ(r.wSpecialTestCase, 3); }},
        {"the visible SN length wins over the hidden spin edit",
         [](FormModel& f) {
             f.SetText("SNLengthSpinEdit", "20");
             f.SetText("SNLengthEdit", "12");
         },
         [&](const SettingsCopyResult&) { EXPECT_EQ(s.SNLength, 12); }},
        {"UID in hexadecimal", [](FormModel& f) { f.SetItemIndex("UIDInputComboBox", 2); },
         [&](const SettingsCopyResult&) {
             EXPECT_EQ(s.UIDAutoInc, 1);
             EXPECT_EQ(s.UIDDecimal, 0);
             EXPECT_EQ(s.UIDInherit, 0);
         }},
        {"the OUI is also the WWN prefix", [](FormModel& f) { f.SetText("OUILabeledEdit", "ABCDEF1"); },
         [&](const SettingsCopyResult&) {
             EXPECT_STREQ(s.OUI, "ABCDEF1");
             EXPECT_STREQ(AP_DevSet.OUI, "ABCDEF1");
         }},
        {"LED groups and enable pack into one byte",
         [](FormModel& f) {
             f.SetChecked("RadioButton3", true);
             f.SetChecked("RadioButton4", true);
             f.SetChecked("RadioButton8", true);
             f.SetChecked("Enable_LED_CBox", true);
         },
         [&](const SettingsCopyResult&) { EXPECT_EQ(r.LED_Feature, 0x80 | 3 | 1 << 2 | 2 << 4); }},
        {"HSPD in use is 0 under pure TLC",
         [](FormModel& f) {
             f.SetChecked("PureTLC_CB", true);
             f.SetText("HSPD_BLK_Qnty_LabEd", "40");
         },
         [&](const SettingsCopyResult&) {
             EXPECT_EQ(s.HSPDblkQnty, 40);
             EXPECT_EQ(s.wHSPDCFixRation, 0);
         }},
        {"SMART boxes are bits of one word",
         [](FormModel& f) {
             for (const char* b : {"Smart_0C_CB", "Smart_C0_CB", "Smart_09_CB", "Smart_E9_CB", "Smart_EA_CB",
                                   "Smart_F1_CB", "Smart_F2_CB", "Smart_A8_CB", "Smart_B1_CB", "Smart_05_CB"})
                 f.SetChecked(b, false);
             f.SetChecked("Smart_C0_CB", true);
             f.SetChecked("Smart_05_CB", true);
         },
         [&](const SettingsCopyResult&) { EXPECT_EQ(s.Smartbitmap, 0x202u); }},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Refresh();
        c.set(m());
        const SettingsCopyResult res = form_.UpdateUI2Struct();
        EXPECT_TRUE(res.ok) << res.message;
        c.check(res);
    }
}

// A control that does not parse (or does not fit) names itself and leaves every record as it was.
TEST_F(SettingsFormTest, ARowThatDoesNotParseLeavesTheRecordsAsTheyWere) {
    const struct {
        const char* control;
        const char* text;
    } bad[] = {
        {"Sweep_Loop_LE", "abc"},
        {"CurThermal_LabEdit", "300"},
        {"LabeledEditECCThreshold", "-1"},
        {"End_SerialNumLabeledEdit", "999999999999999999999999999999"},
        {"Attr1LabeledEdit", "0x123456789"},
        {"LabE_tprogThreshold", "xyz"},
        {"LabeledEdit1", "700"},
        {"TLCLoop_LabE", "70000"},
        {"ModelNumLabeledEdit", "\xE2\x82\xAC"},
        {"SerialNum_StringEdit", "Z\xC3\xA4"},  // Latin-1, but not ASCII: drives take ASCII only
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.control);
        Refresh();
        const std::string before = AP_INIState.SerialNum;
        const u8 pureTlc = AP_INIState.PureTLC;
        m().SetChecked("PureTLC_CB", !pureTlc);  // an earlier row that would change
        m().SetText("SerialNumLabeledEdit", "NEW1");
        m().SetText(b.control, b.text);
        const SettingsCopyResult res = form_.UpdateUI2Struct();
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.control, b.control);
        EXPECT_NE(res.message.find(b.control), std::string::npos) << res.message;
        EXPECT_EQ(AP_INIState.PureTLC, pureTlc);
        EXPECT_EQ(std::string(AP_INIState.SerialNum), before);
    }
}

TEST_F(SettingsFormTest, RecordsShowInTheirDisplayForms) {
    auto& s = AP_INIState;
    auto& r = AP_RDT_Param;
    struct ShowCase {
        const char* name;
        std::function<void()> set;
        std::function<void(const FormModel&)> check;
    };
    const ShowCase cases[] = {
        {"SORT Connect without RDT stop",
         [&] { s.ToolMode = kToolSort, r.RunSortingMode = 1, r.RDTStop = 0; },
         [&](const FormModel& f) {
             EXPECT_EQ(f["FunCheckListBox"].items,
                       (std::vector<std::string>{"SSD Module Test", "Erase All Blocks", "Download"}));
             EXPECT_EQ(s.TestItemEnable[14], 1);
             EXPECT_EQ(f["ProdModalPanel"].caption, "SORT-Link");
         }},
        {"SORT Connect with RDT stop",
         [&] {
             s.ToolMode = kToolSort, r.RunSortingMode = 1, r.RDTStop = 1;
             s.TestItemEnable[14] = 1;
         },
         [&](const FormModel& f) {
             EXPECT_EQ(f["FunCheckListBox"].items.back(), "Check RDT FW");
             EXPECT_EQ(s.TestItemEnable[14], 0);
         }},
        {"SORT SPI", [&] { s.ToolMode = kToolSort, r.RunSortingMode = 6; },
         [&](const FormModel& f) {
             EXPECT_EQ(f["FunCheckListBox"].items, (std::vector<std::string>{"SSD Module Test", "Download"}));
             EXPECT_EQ(f["ProdModalPanel"].caption, "SORT-SPI");
             EXPECT_EQ(f["SortingMode_RG"].itemIndex, 2);
         }},
        {"tool types 0x5 show MPT and QC", [&] { s.EnToolType = 0x5; },
         [&](const FormModel& f) {
             EXPECT_EQ(f["ToolType_RG"].itemVisible, (std::vector<bool>{true, false, true, false, false}));
         }},
        {"serial-number preview and counts",
         [&] {
             std::strcpy(s.SerialString, "AB##%%");
             std::strcpy(s.SerialNum, "0123");
             std::strcpy(s.SNTime, "2201");
         },
         [&](const FormModel& f) {
             EXPECT_EQ(f["TargetSN_LabE"].text, "AB0122");
             EXPECT_EQ(f["CurrentSetting_SN"].caption, "AB0122");
             EXPECT_EQ(f["mask_count_lab"].caption, "(6)");
             EXPECT_EQ(f["startSN_count_lab"].caption, "(4)");
             EXPECT_EQ(f["Label6"].caption, "#: Number Mask(2)");
             EXPECT_EQ(f["Label7"].caption, "%: Date Mask(2)");
         }},
        {"LED feature 0x97", [&] { r.LED_Feature = 0x97; },
         [&](const FormModel& f) {
             EXPECT_TRUE(f["RadioButton3"].checked);
             EXPECT_TRUE(f["RadioButton4"].checked);
             EXPECT_TRUE(f["RadioButton7"].checked);
             EXPECT_TRUE(f["Enable_LED_CBox"].checked);
             EXPECT_TRUE(f["GroupBox2"].enabled);
         }},
        {"NAND loops", [&] { r.NANDTestLoops = 5, r.NANDSLCTestLoops = 2; },
         [&](const FormModel& f) {
             EXPECT_EQ(f["TLCLoop_LabE"].text, "3");
             EXPECT_EQ(f["SLCLoop_LabE"].text, "2");
             EXPECT_EQ(f["Download_OBJ_NANDTestLoopTEdit"].text, "5");
         }},
        {"SATA PHY defaults of an M.2 connector",
         [&] { s.SATAParaCus = 0, s.ConnectorType = 1, s.G1_Emphasis = 0x1234, s.G1_Amplitude = 1; },
         [&](const FormModel& f) {
             EXPECT_EQ(f["G1_Emphasis_LabE"].text, "00000000");
             EXPECT_EQ(f["G1_Amplitude_LabE"].text, "00536006");
             EXPECT_EQ(f["G3_Emphasis_LabE"].text, "0000F000");
         }},
        {"SATA PHY values of connector 3 stay",
         [&] { s.SATAParaCus = 0, s.ConnectorType = 3, s.G1_Emphasis = 0x1234; },
         [&](const FormModel& f) { EXPECT_EQ(f["G1_Emphasis_LabE"].text, "00001234"); }},
        {"hex, signed and real displays",
         [&] {
             s.AssignBLK = 0xAB, s.CacheTestBLK = 0xFFFF, r.RunLightOn_10MilliSec = 25;
             r.RunLightOff_10MilliSec = 100, s.SmartAttrValue8 = 0x123456789Aull, s.IDEMACapacityGB = 240.5f;
             s.Read_Disturb_pc = 0x1F;
         },
         [&](const FormModel& f) {
             EXPECT_EQ(f["LabE_tprogThreshold"].text, "00AB");
             EXPECT_EQ(f["Sweep_blk_LE"].text, "-1");
             EXPECT_EQ(f["LabeledEdit1"].text, "0.25");
             EXPECT_EQ(f["LabeledEdit2"].text, "1");
             EXPECT_EQ(f["Attr8LabeledEdit"].text, "0x123456789A");
             EXPECT_EQ(f["IDEMACapacityEdit"].text, "240.5");
             EXPECT_EQ(f["Read_disturb_pc_LE"].text, "1F");
         }},
        {"flash family B27B shows the VID check", [&] { std::strcpy(s.FlashUniName, "B27B1234"); },
         [&](const FormModel& f) {
             EXPECT_TRUE(f["CheckVID_CB"].visible);
             EXPECT_FALSE(f["CheckUNIC_CB"].visible);
         }},
        {"flash family B37R hides it", [&] { std::strcpy(s.FlashUniName, "B37R1234"); },
         [&](const FormModel& f) { EXPECT_FALSE(f["CheckVID_CB"].visible); }},
        {"partial good swaps the threshold groups", [&] { s.EnPartialGood = 1; },
         [&](const FormModel& f) {
             EXPECT_TRUE(f["GroupBox7"].enabled);
             EXPECT_EQ(f["GroupBox7"].colour, 0x00E1FFFFu);
             EXPECT_FALSE(f["GroupBox8"].enabled);
             EXPECT_FALSE(f["Advance_BBP_TH"].enabled);
         }},
        {"thermal buttons by sensor type", [&] { AP_FwSet.ThermalSensorType = 5; },
         [&](const FormModel& f) {
             EXPECT_TRUE(f["External_thermal_RB"].checked);
             EXPECT_FALSE(f["Default_thermal_RB"].checked);
         }},
        {"a plane count outside the list shows none", [&] { AP_FlashSet.ucPlanes = 8; },
         [&](const FormModel& f) { EXPECT_EQ(f["PlaneComboBox"].itemIndex, -1); }},
    };
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ReadStation(station_);
        c.set();
        Refresh();
        c.check(m());
    }
}

TEST_F(SettingsFormTest, APlaneCountTheListDoesNotHoldIsNotCopiedBack) {
    AP_FlashSet.ucPlanes = 8;
    Refresh();
    ASSERT_TRUE(form_.UpdateUI2Struct().ok);
    EXPECT_EQ(AP_FlashSet.ucPlanes, 8);
}

TEST_F(SettingsFormTest, TheSerialPreviewStopsAtTheEndOfItsSources) {
    EXPECT_EQ(SettingsForm::SerialPreview("####%%%%", "12", "9"), "12##9%%%");
    EXPECT_EQ(SettingsForm::SerialPreview("X#%", "", ""), "X#%");
    EXPECT_EQ(SettingsForm::SerialPreview(std::string(45, '#'), std::string(45, '7'), "").size(), 39u);
}

TEST_F(SettingsFormTest, TimingTypesAreTheSectionsWithANote) {
    const fs::path best = dir_->path() / "best.ini";
    testsupport::WriteFile(
        best,
        "[TIMING_SETTING_TYPE_0103300]\r\nNote=a\r\n[TIMING_SETTING_TYPE_0103301]\r\nNote=b\r\n"
        "[TIMING_SETTING_TYPE_0103302]\r\nOther=c\r\n[TIMING_SETTING_TYPE_0003300]\r\nNote=d\r\n");
    AP_Flash.ucFlashIF = 1;
    AP_INIState.Clock = 33;
    ctx_.bestTmcFile = best.string();
    Refresh();
    EXPECT_EQ(m()["SelectTMCType_CB"].items,
              (std::vector<std::string>{"TIMING_SETTING_TYPE_0103300", "TIMING_SETTING_TYPE_0103301"}));
    AP_Flash.ucFlashIF = 2;  // no such interface in the list: shown and kept as 0
    Refresh();
    EXPECT_EQ(AP_Flash.ucFlashIF, 0);
    EXPECT_EQ(m()["FIComboBox"].itemIndex, 0);
}

// A handler that copies the controls back (as the tool-mode handler does) never runs while the
// records are shown, so no half-shown control reaches the records.
TEST_F(SettingsFormTest, ARefreshRunsNoHandler) {
    int copies = 0;
    for (const char* n :
         {"PureTLC_CB", "SortingMode_RG", "PFormatRadioGroup", "UIDInputComboBox", "Sweep_Loop_LE"})
        m().OnChange(n, [&] {
            ++copies;
            form_.UpdateUI2Struct();
        });
    AP_INIState.PureTLC = !AP_INIState.PureTLC;
    AP_RDT_Param.RunSortingMode = AP_RDT_Param.RunSortingMode == 1 ? 0 : 1;
    AP_INIState.EnEraseSearch = 1, AP_INIState.EnFactoryBad = 0;
    AP_INIState.UIDAutoInc = !AP_INIState.UIDAutoInc;
    AP_INIState.CacheTestLoop += 3;
    Refresh();
    EXPECT_EQ(copies, 0);
    m().SetChecked("PureTLC_CB", !m()["PureTLC_CB"].checked);
    EXPECT_EQ(copies, 1);
}

TEST_F(SettingsFormTest, TheSettingsSummaryByteByByte) {
    auto& s = AP_INIState;
    AP_FwSet.ucFlashIFCode = 9;
    s.EnFactoryBad = 0, s.EnInheritFW = 1, s.EnEraseSearch = 0, s.EnInheritRDT = 1, s.EnInheritSORTING = 0,
    s.EnAutoInherit = 1;
    s.EnVD = 1, s.PureTLC = 0, s.PureSLC = 1, s.FullTurboMode = 1;
    AP_Flash.bOPCmdType = 0x42;
    std::memset(AP_OtSet.ucRunOption, 0xEE, 16);
    Refresh();
    const u8 expected[16] = {9, 0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0x42, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(AP_OtSet.ucRunOption, expected, 16));
}

// The sample station's file, shown and copied back, saves byte for byte as it read.
// A refused SATA value that the connector's default then replaces (no customised values) keeps
// the file's line: the save writes neither the refused value nor the default over it.
TEST_F(SettingsFormTest, ARefusedSataValueTheConnectorReplacesKeepsItsLine) {
    const fs::path file = station_ / "VARODE.ini";
    ProfileIni ini(file.string());
    ini.WriteString("FwSetting", "G1_Emphasis", "0X1F");
    ASSERT_TRUE(ini.Save());
    testsupport::ScriptedPromptScope prompt;
    ReadMPTIni(file.string());
    ASSERT_EQ(AP_INIState.SATAParaCus, 0);
    Refresh();
    EXPECT_EQ(AP_INIState.G1_Emphasis, 0u);
    ASSERT_TRUE(form_.UpdateUI2Struct().ok);
    ASSERT_TRUE(fn_SaveSettingINI(file.string()));
    EXPECT_NE(testsupport::ReadFile(file).find("\nG1_Emphasis=0X1F\r\n"), std::string::npos);
}

// A refused value's refusal goes only with a value the operator enters in its control: copying
// the controls back as they were shown, or a change the tool makes to the field meanwhile (a
// counter padded), lifts nothing and saves nothing over the line.
TEST_F(SettingsFormTest, OnlyAValueEnteredInTheWindowLiftsARefusal) {
    const struct {
        const char* control;
        const char* section;
        const char* key;
        const char* line;     // the refused value
        const char* entered;  // what the operator types
    } cases[] = {
        {"PartitionCountLabeledEdit", "CheckItems", "PartitionCount", "1 ; one partition", "2"},
        {"SNLengthEdit", "DeviceSetting", "SNLength", "14 ; places", "13"},
        {"ModelNumLabeledEdit", "DeviceSetting", "ModelNum", "\"Zarvo X\"", "Zarvo X"},
    };
    const fs::path file = station_ / "VARODE.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        testsupport::ReadStation(station_);
        ProfileIni ini(file.string());
        ini.WriteString(c.section, c.key, c.line);
        ASSERT_TRUE(ini.Save());
        testsupport::ScriptedPromptScope prompt;
        ReadMPTIni(file.string());
        Refresh();
        ASSERT_EQ(RefusalsStoppingStart().size(), 1u);
        const IniField field = SettingsKeyField(c.section, c.key);

        ASSERT_TRUE(form_.UpdateUI2Struct().ok);  // copied as shown
        EXPECT_EQ(RefusalsStoppingStart().size(), 1u);
        if (field.isText)
            std::strcpy(field.Text(), "Padded");
        else
            field.Store(field.Load() + 7);  // the tool changes the field
        ASSERT_TRUE(form_.UpdateUI2Struct().ok);
        EXPECT_EQ(RefusalsStoppingStart().size(), 1u);
        ASSERT_TRUE(fn_SaveSettingINI(file.string()));
        EXPECT_NE(testsupport::ReadFile(file).find(std::string("\n") + c.key + "=" + c.line + "\r\n"),
                  std::string::npos);

        m().SetText(c.control, c.entered);  // the operator enters a value
        ASSERT_TRUE(form_.UpdateUI2Struct().ok);
        EXPECT_TRUE(RefusalsStoppingStart().empty());
        ASSERT_TRUE(fn_SaveSettingINI(file.string()));
        EXPECT_NE(testsupport::ReadFile(file).find(std::string("\n") + c.key + "=" + c.entered + "\r\n"),
                  std::string::npos);
    }
}

TEST_F(SettingsFormTest, FileToControlsToFileIsByteForByte) {
    const fs::path first = dir_->path() / "first.ini", second = dir_->path() / "second.ini";
    ASSERT_TRUE(fn_SaveSettingINI(first.string()));
    Refresh();
    const SettingsCopyResult res = form_.UpdateUI2Struct();
    ASSERT_TRUE(res.ok) << res.message;
    Refresh();
    ASSERT_TRUE(form_.UpdateUI2Struct().ok);
    ASSERT_TRUE(fn_SaveSettingINI(second.string()));
    EXPECT_EQ(testsupport::ReadFile(first), testsupport::ReadFile(second));
}

// The controls of the list above whose value the copy spreads over several fields, or takes
// together with other controls: the form copies them in code, not by a plain row.
const std::set<std::string> kCopiedInCode = {"SortingMode_RG", "External_type_CB", "SLCLoop_LabE"};
// The controls of the list that only Fenmora builds.
const std::set<std::string> kFenmoraOnly = {"CheckDlyRange_CB", "Capacity_ComboBox", "WWN_maskEdit",
                                            "WWNMask_CB",       "EnableCountDec_CB", "Max_Plane_LE",
                                            "ClassBy_RG"};

// What keeps the listed controls from their keys: a control the form does not build, one it
// builds without a row or in code, a row bound to another field. Empty when every one is bound.
std::vector<std::string> RowKeyProblems(const SettingsForm& form, const std::vector<ControlKey>& list) {
    std::vector<std::string> problems;
    for (const ControlKey& ck : list) {
        const std::string where = std::string(ck.control) + " -> [" + ck.section + "] " + ck.key;
        if (form.rewrite() && kFenmoraOnly.count(ck.control)) continue;
        if (!form.model().Has(ck.control)) {
            problems.push_back(where + ": the form builds no such control");
            continue;
        }
        bool bound = kCopiedInCode.count(ck.control) != 0;
        for (const SettingsRow& row : form.rows()) {
            if (row.control != ck.control) continue;
            bound = true;
            IniField f;
            try {
                f = SettingsKeyField(ck.section, ck.key);
            } catch (const std::logic_error&) {
                continue;  // a key of a section the form's key lookup does not hold
            }
            if (row.field.ptr != f.ptr) problems.push_back(where + ": its row is bound to another field");
        }
        if (!bound) problems.push_back(where + ": the control is built but bound to no key");
    }
    return problems;
}

// Each control of the list above is built, in both programs, and bound to that key's field.
TEST_F(SettingsFormTest, PlainRowsAreBoundToTheirKeys) {
    const std::vector<ControlKey> list(std::begin(kControlKeys), std::end(kControlKeys));
    for (const bool rewrite : {false, true}) {
        const SettingsForm form(rewrite);
        for (const std::string& p : RowKeyProblems(form, list)) ADD_FAILURE() << p;
    }
}

// The check above names a listed control the form does not build, or builds unbound, instead of
// passing over it.
TEST_F(SettingsFormTest, TheRowToKeyCheckFailsOnAMissingOrUnboundControl) {
    const std::vector<ControlKey> list = {{"NoSuchControl_RG", "RDT", "Block_RW"},
                                          {"Mount_Time_CB", "DeviceSetting", "SNTime"},
                                          {"Block_RW_RG", "RDT", "Retrytype"}};
    const std::vector<std::string> problems = RowKeyProblems(form_, list);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("NoSuchControl_RG"), std::string::npos);
    EXPECT_NE(problems[0].find("builds no such control"), std::string::npos);
    EXPECT_NE(problems[1].find("bound to no key"), std::string::npos);
    EXPECT_NE(problems[2].find("another field"), std::string::npos);
}

// A key whose value is a position in a list or radio group holds the positions its control offers
// and no others: its reader names any other value as not used.
TEST_F(SettingsFormTest, AChoiceKeyHoldsExactlyThePositionsItsControlOffers) {
    const ControlKey choices[] = {
        {"PanelStyle_RG", "Setting", "EnPanelStyle"},
        {"ToolType_RG", "Setting", "ToolMode"},
        {"Select_M26N28_RG", "TestItems", "SelectM26N28"},
        {"Intel_NandType_RG", "TestItems", "IntelN28Type"},
        {"Capacity_ComboBox", "DeviceSetting", "CapacityIndex"},
        {"DramTypeComboBox", "DeviceSetting", "DramProfile"},
        {"External_type_CB", "FwSetting", "ExThermalSensorType"},
        {"ClassBy_RG", "RDT", "BinClassBy"},
        {"ClassType1_CB", "RDT", "Bin1ClassType"},
        {"ClassType10_CB", "RDT", "Bin10ClassType"},
    };
    const std::map<std::string, std::vector<IniKeyDef>> tables = {
        {"Setting", SettingSectionKeys()},
        {"TestItems", TestItemsSectionKeys()},
        {"DeviceSetting", DeviceSettingSectionKeys()},
        {"FwSetting", FwSettingSectionKeys()},
        {"RDT", RDTSectionKeys()}};
    for (const ControlKey& c : choices) {
        const IniKeyDef* k = FindIniKey(tables.at(c.section), c.key);
        ASSERT_TRUE(k) << c.key;
        EXPECT_TRUE(k->limited) << c.key;
        EXPECT_EQ(k->lo, 0) << c.key;
        EXPECT_EQ(k->hi + 1, static_cast<i64>(m()[c.control].items.size())) << c.key;
    }
}

// Keys the pages edit that the file never keeps: the lock word lasts until the program ends, the
// spare ratio is worked out again before every run, the test patterns come from the file only, the
// DRAM type is read from the file but never written back.
bool KeptOutOfTheFile(std::string_view section, std::string_view key) {
    static const std::pair<std::string_view, std::string_view> kept[] = {
        {"Setting", "MPVersion"},       {"FwSetting", "ResPercentage"},  {"FwSetting", "LimitDefRatioRate"},
        {"RDT", "Pattern_Feature"},     {"RDT", "bPattern_Index4UI"},    {"RDT", "Test_Pattern_Value1"},
        {"RDT", "Test_Pattern_Value2"}, {"RDT", "Test_Pattern_Value3"},  {"RDT", "Test_Pattern_Value4"},
        {"RDT", "Test_Pattern_Value5"}, {"DeviceSetting", "DramProfile"}};
    return std::find(std::begin(kept), std::end(kept), std::pair{section, key}) != std::end(kept);
}

// Every control of a page gets a value of its own; the saved file holds each under its key, so
// that a swapped or missing row shows.
TEST_F(SettingsFormTest, EveryControlOfAPageReachesItsKeyInTheSavedFile) {
    struct Key {
        const char* section;
        const char* key;
    };
    std::map<const void*, Key> keys;
    const std::pair<const char*, std::vector<IniKeyDef>> tables[] = {
        {"Setting", SettingSectionKeys()},
        {"TestItems", TestItemsSectionKeys()},
        {"DeviceSetting", DeviceSettingSectionKeys()},
        {"CheckItems", CheckItemsSectionKeys()},
        {"FwSetting", FwSettingSectionKeys()},
        {"RDT", RDTSectionKeys()}};
    for (const auto& [section, table] : tables)
        for (const IniKeyDef& k : table) keys.emplace(k.field.ptr, Key{section, k.key});

    const fs::path saved = dir_->path() / "saved.ini";
    for (const std::string& page : SettingsForm::PageNames()) {
        SCOPED_TRACE(page);
        Refresh();
        m().SetChecked("SATA_Para_CB", true);
        std::map<std::string, std::string> expected;  // "[section] key" -> value as the file reads
        int i = 0;
        for (const SettingsRow& row : form_.rows()) {
            const ControlState& c = m()[row.control];
            if (c.page != page || row.control == "SATA_Para_CB") continue;
            ++i;
            const i64 max = row.field.size >= 4 ? 50000 : row.field.size == 2 ? 60000 : 250;
            const i64 v = 1 + (i * 97) % max;
            std::string value = std::to_string(v);
            char buf[32];
            switch (row.conv) {
                case RowConv::Flag:
                    m().SetChecked(row.control, (i * 2654435761u >> 7) & 1);
                    break;
                case RowConv::Index:
                    m().SetItemIndex(row.control,
                                     c.items.size() > 1 ? i % static_cast<int>(c.items.size()) : 1);
                    break;
                case RowConv::Hex:
                    std::snprintf(buf, sizeof buf, "%llX", static_cast<long long>(v));
                    m().SetText(row.control, buf);
                    break;
                case RowConv::SmartAttr:
                    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<long long>(v));
                    m().SetText(row.control, buf);
                    break;
                case RowConv::Text:
                    value = "T" + std::to_string(i);
                    m().SetText(row.control, value);
                    break;
                case RowConv::LedSeconds:
                    value = std::to_string(i * 25);
                    m().SetText(row.control, std::to_string(i / 4) + "." + std::to_string(i % 4 * 25));
                    break;
                default:
                    m().SetText(row.control, value);
                    break;
            }
            if (row.conv == RowConv::Flag) value = c.checked ? "1" : "0";
            if (row.conv == RowConv::Index) value = std::to_string(m()[row.control].itemIndex);
            // The key the control belongs to; the form's own field only for controls the list
            // above does not name.
            Key where{nullptr, nullptr};
            for (const ControlKey& ck : kControlKeys)
                if (row.control == ck.control) where = {ck.section, ck.key};
            if (!where.section) {
                auto k = keys.find(row.field.ptr);
                if (k == keys.end()) continue;
                where = k->second;
            }
            if (!KeptOutOfTheFile(where.section, where.key))
                expected["[" + std::string(where.section) + "] " + where.key] = value;
        }
        const SettingsCopyResult res = form_.UpdateUI2Struct();
        ASSERT_TRUE(res.ok) << res.message;
        ASSERT_TRUE(fn_SaveSettingINI(saved.string()));
        const ProfileIni file(saved.string());
        for (const auto& [where, value] : expected) {
            const size_t sp = where.find(' ');
            const std::string section = where.substr(1, sp - 2), key = where.substr(sp + 1);
            std::string got = file.ReadString(section, key, "(missing)");
            if (got.rfind("0x", 0) == 0 || got.rfind("0X", 0) == 0)
                got = std::to_string(std::stoull(got.substr(2), nullptr, 16));
            EXPECT_EQ(got, value) << where;
        }
    }
}

}  // namespace

namespace {

// The rewrite program's form: its bin rows instead of the sorting bin levels, its SORT list and
// its mode panel.
TEST_F(SettingsFormTest, TheRewriteVariantsRowsAndTexts) {
    SettingsForm rewrite(true);
    FormModel& f = rewrite.model();
    EXPECT_FALSE(f.Has("Bin2A_LbEdit"));
    EXPECT_FALSE(f.Has("CurrentSetting_WWN"));
    EXPECT_FALSE(f.Has("Capacity_ComboBox"));
    AP_INIState.ToolMode = kToolSort;
    AP_RDT_Param.RunSortingMode = 6;
    AP_RDT_Param.RDTStop = 0;
    rewrite.UpdateStruct2UI(ctx_);
    EXPECT_EQ(AP_RDT_Param.RunSortingMode, 1);  // the variant knows only "SORT-Link"
    EXPECT_EQ(f["ProdModalPanel"].caption, "Recovery");
    EXPECT_FALSE(f["TargetSN_LabE"].visible) << "the rewrite hands out no serial number";
    EXPECT_EQ(f["TargetSN_LabE"].text, "");
    rewrite.UpdateStruct2UI(ctx_);
    EXPECT_EQ(f["FunCheckListBox"].items, (std::vector<std::string>{"SSD Module Test", "Erase All Blocks",
                                                                    "Download", "Sorting SATA Link"}));
    f.SetChecked("Bin3_CB", true);
    f.SetText("Bin3_Edit", "321");
    ASSERT_TRUE(rewrite.UpdateUI2Struct().ok);
    EXPECT_EQ(AP_RDT_Param.Level3_Bin, 1);
    EXPECT_EQ(AP_RDT_Param.Level3_Value, 321);
}

// The rewrite program's own switches reach their record fields and come back; "Set Max LBA"
// takes a whole 64-bit number and is shown only by its flag; the hidden "Die Remap" box keeps
// its state as soon as it changes.
TEST_F(SettingsFormTest, TheRewriteSwitchesReachTheirFields) {
    SettingsForm rewrite(true);
    FormModel& f = rewrite.model();
    EXPECT_FALSE(form_.model().Has("MaxLBAValue"));
    EXPECT_FALSE(f["DieRemap_CB"].visible);
    rewrite.UpdateStruct2UI(ctx_);
    EXPECT_FALSE(f["SetMaxLba_GB"].visible);
    EXPECT_FALSE(f["SaveSortResult_CB"].visible);
    const struct {
        const char* control;
        u8* field;
    } flags[] = {{"KeepFWBinDPD_CB", &AP_INIState.bKeepFwBinDpd},
                 {"BackupCBInfo_CB", &AP_INIState.bBackupCBOnly},
                 {"LoadFWPath_CB", &AP_INIState.bLoadFwFromFolder},
                 {"Unbalance_CB", &AP_INIState.bUnbalance}};
    for (const auto& flag : flags) {
        SCOPED_TRACE(flag.control);
        for (u8 v : {1, 0}) {
            f.SetChecked(flag.control, v != 0);
            ASSERT_TRUE(rewrite.UpdateUI2Struct().ok);
            EXPECT_EQ(*flag.field, v);
            *flag.field = static_cast<u8>(!v);
            rewrite.UpdateStruct2UI(ctx_);
            EXPECT_EQ(f[flag.control].checked, v == 0);
        }
    }
    f.SetText("MaxLBAValue", "7814037168000");
    ASSERT_TRUE(rewrite.UpdateUI2Struct().ok);
    EXPECT_EQ(AP_INIState.MaxLBAValue, 7814037168000u);
    f.SetText("MaxLBAValue", "-1");
    EXPECT_FALSE(rewrite.UpdateUI2Struct().ok);
    AP_INIState.bShowSetMaxLba = 1;
    rewrite.UpdateStruct2UI(ctx_);
    EXPECT_TRUE(f["SetMaxLba_GB"].visible);
    EXPECT_EQ(f["MaxLBAValue"].text, "7814037168000");
    f.SetChecked("DieRemap_CB", true);
    EXPECT_EQ(AP_INIState.bDieRemap, 1);
}

// The timing type: its note is shown and its position becomes the feature-setting profile, once
// the window is ready; a best-timing file without timing types keeps the profile.
TEST_F(SettingsFormTest, TheTimingTypeChosenSetsTheProfileAndShowsItsNote) {
    const fs::path best = dir_->path() / "best.ini";
    testsupport::WriteFile(best,
                           "[TIMING_SETTING_TYPE_0103300]\r\nNote=slow\r\n"
                           "[TIMING_SETTING_TYPE_0103301]\r\nNote=fast\r\n");
    AP_Flash.ucFlashIF = 1;
    AP_INIState.Clock = 33;
    AP_FwSet.bSetFeatureSettingProfile = 1;
    ctx_.bestTmcFile = best.string();
    g_bFormReady = 0;
    Refresh();
    EXPECT_EQ(m()["TMCNote_String"].caption, "Note");  // not before the window is ready
    g_bFormReady = 1;
    Refresh();
    EXPECT_EQ(m()["TMCNote_String"].caption, "fast");
    m().SetItemIndex("SelectTMCType_CB", 0);
    EXPECT_EQ(m()["TMCNote_String"].caption, "slow");
    EXPECT_EQ(AP_FwSet.bSetFeatureSettingProfile, 0);
    AP_FwSet.bSetFeatureSettingProfile = 1;
    ctx_.bestTmcFile = (dir_->path() / "missing.ini").string();
    Refresh();
    EXPECT_EQ(m()["SelectTMCType_CB"].itemIndex, -1);
    EXPECT_EQ(AP_FwSet.bSetFeatureSettingProfile, 1);
    g_bFormReady = 0;
}

}  // namespace
