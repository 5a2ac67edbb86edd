// Fields of AP_INIState that section [Setting] fills.
#pragma once

#include "KQLib/records/KQTypes.h"

// [Setting] ToolMode: what a run does with the drives. The field itself stays a plain byte, as the
// file stores it, so that a value outside this list (an edited file) is kept as it stands.
enum ToolMode : u8 { kToolMpt = 0, kToolSort = 1, kToolQc = 2, kToolMdi = 3, kToolUpdater = 4 };

struct _SettingKeys {
    char ProductModel[80];
    u32 TimeOut;  // milliseconds; minutes in the file
    u8 ConnectDevNum;
    u8 EnCountDec;
    u8 EnSNBarCode;
    u8 EnIncludeEnter;
    u8 EnWWNBarCode;
    u8 BarCodeInputMode;
    u8 BarCodeInputMaxCnt;
    u8 EnPSID;
    u8 EnPPID;
    u8 SaveAllSortResult;
    u8 ForceSelectFile;
    char TMCFolder[260];
    u8 EnPanelStyle;
    u8 ToolMode;    // a ToolMode: 0 "MPT", 1 "SORT", 2 "QC", 3 "MDI", 4 "Updater"
    u8 EnToolType;  // bit k shows tool mode k
    u8 EnSaveMPSetting;
    u8 EnKeepPFormatSetting;
    u8 EnAutoAlignmentByPortMapping;
    u8 DevicePortNum[16];  // DevicePortNum_1 to DevicePortNum_16
    u8 EnNoCheckPartition;
    u8 EnDeleteVolumeBeforeMP;
    u8 DelVolumeMode;
    u8 AutoSaveIni;
    u8 EnAutoTest;
    u8 MPVersion;  // settings lock: 1 locked; never written back
    u8 EnShowFreeBlkInfo;
    u8 EnAutoShowNextBarcodeInputbox;
    u8 EnESDoubleCheck;
    u8 EnQUORBENK1K2K3;
    u8 EnChangeID_UI;
    u8 EnOutputAutoMPResult;
    u8 EnOutputAutoSORTResult;
    u8 WatermarkLocation;
    u8 DQSIORange;
};
