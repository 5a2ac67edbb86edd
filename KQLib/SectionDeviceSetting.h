// Fields of AP_INIState that section [DeviceSetting] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _DeviceSettingKeys {
    char ModelNum[42];
    char FirmwareVer[10];
    u8 SNLength;
    char SerialString[22];  // serial-number mask: "#" number places, "%" time places
    char SerialNum[22];
    char OUI[8];
    char UID[12];
    u8 LunNumCount;  // dies enabled in the die map
    char MSID[34];
};
