// Fields of AP_INIState that section [CheckItems] fills: the checks of the QC and MDI tool modes.
// Its check switches fill entries of AP_INIState.TestItemEnable instead.
#pragma once

#include "KQLib/records/KQTypes.h"

struct _CheckItemsKeys {
    char CheckModelNumberValue[42];
    char CheckFirmwareVersionValue[10];
    u16 CheckIDEMACapacityValue;  // tenths of a GB
    float IDEMACapacityGB;        // CheckIDEMACapacityValue / 10; the writer turns it back
    u8 SnCheckMode;
    char SnCheckPattern[40];
    char SnCheckMask[40];
    u8 SnCheckLength;
    u8 WWNCheckMode;
    char WWNCheckPattern[20];
    char WWNCheckMask[20];
    u16 RWTestPercentageValue;
    u16 RWTestPercentageCycleValue;
    u16 RWTestFullCycleValue;
    u8 CheckSATASpeedMode;
    u16 WTestFullCycleValue;
    u8 CheckMaxTemperatureValue;
    u32 SmartAttrValue1;
    u32 SmartAttrValue2;
    u32 SmartAttrValue3;
    u32 SmartAttrValue4;
    u32 SmartAttrValue5;
    u64 SmartAttrValue6;
    u64 SmartAttrValue7;
    u64 SmartAttrValue8;
    u8 EnCheckSmartAttr1;
    u8 EnCheckSmartAttr2;
    u8 EnCheckSmartAttr3;
    u8 EnCheckSmartAttr4;
    u8 EnCheckSmartAttr5;
    u8 EnCheckSmartAttr6;
    u8 EnCheckSmartAttr7;
    u8 EnCheckSmartAttr8;
    u8 PartitionCount;
    // The master password of the security erase ([CheckItems] SecurityMasterPassword): read, never
    // written back, logged or shown.
    char SecurityMasterPassword[33];
};
