// Fields of AP_INIState that section [DeviceSetting] fills: the identity written into drives.
#pragma once

#include "KQLib/records/KQTypes.h"

struct _DeviceSettingKeys {
    char WWWNMask[17];
    u8 EnCheckWWNMask;  // key EnCheckWWN
    char OrderNum[13];
    char ExtParaFile[260];
    char ModelNum[42];
    char FirmwareVer[10];
    char SNTime[22];
    u8 SNLength;
    char SerialString[22];  // serial-number mask: "#" number places, "%" time places
    char SerialNum[22];
    char EndSerialNum[22];
    u8 EnEndSN;
    u8 SNAutoInc;
    u8 SNDecimal;
    u8 SNInherit;
    char OUI[8];
    char UID[12];
    u8 UIDAutoInc;
    u8 UIDDecimal;
    u8 UIDInherit;
    u8 EnWWN;
    u8 IDE_UDMA5;
    u8 EnVendorSpecific;
    char VendorSpecific[64];
    u8 LunNumCount;  // dies enabled in the die map
    u8 CapacityIndex;
    char MSID[34];
    u8 MPTCB_Threshold;
    u8 CheckDeviceCount;
    u8 SNErrReuse;
    u8 DramProfile;
    u8 DownloadSPI;
};
