// The settings record: one field for most keys of the settings file, plus the run-time fields
// that no key fills. Each section's fields live in the header of that section; the record joins
// them. Zeroed (every byte) when the main window is built, then filled from the settings file.
#pragma once

#include "KQLib/KQTypes.h"
#include "KQLib/SectionCheckItems.h"
#include "KQLib/SectionDeviceSetting.h"
#include "KQLib/SectionFlashSetting.h"
#include "KQLib/SectionFwSetting.h"
#include "KQLib/SectionRDSetting.h"
#include "KQLib/SectionRDT.h"
#include "KQLib/SectionSetting.h"
#include "KQLib/SectionTestItems.h"

inline constexpr int kTestItemCount = 51;  // index = ErrorItemTable index; 1..50 used

// Fields that no settings key fills.
struct _INIStateRuntime {
    u32 TotalTestCount;  // yield counters, kept in "ZARSSD.log"
    u32 NumberOfPass;
    u8 TestItemEnable[kTestItemCount];
    u16 PortCmdTimeOut[kMaxPorts];  // per-port command time-out, seconds
    u8 ucCEMap[64];                 // index bank x 4 + channel, 0xFF = no die
    u8 bBank_Ch_Remap[4][8];        // die/channel remap setting, 0xFF = no die
    u16 BadInfo[kMaxPorts][4][16][4];
    u8 bFwBankUsed[8];
    u8 bFwChannelUsed[4];
    u16 wParaDieCapacity;  // tenths of a gigabyte
    float fDieCapacity;    // gigabytes
    u16 ParaDCO;
    u8 FullTurboMode;
};

struct _AP_INIState : _INIStateRuntime,
                      _SettingKeys,
                      _TestItemsKeys,
                      _DeviceSettingKeys,
                      _FlashSettingKeys,
                      _FwSettingKeys,
                      _RDTKeys,
                      _CheckItemsKeys,
                      _RDSettingKeys {};

extern _AP_INIState AP_INIState;
