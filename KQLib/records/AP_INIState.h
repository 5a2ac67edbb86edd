// The settings record: one field for most keys of the settings file, plus the run-time fields
// that no key fills. Each section's fields live in the header of that section; the record joins
// them. Zeroed (every byte) when the main window is built, then filled from the settings file.
#pragma once

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/SectionCheckItems.h"
#include "KQLib/records/SectionDeviceSetting.h"
#include "KQLib/records/SectionFlashSetting.h"
#include "KQLib/records/SectionFwSetting.h"
#include "KQLib/records/SectionRDSetting.h"
#include "KQLib/records/SectionRDT.h"
#include "KQLib/records/SectionSetting.h"
#include "KQLib/records/SectionTestItems.h"

inline constexpr int kTestItemCount = 51;  // index = ErrorItemTable index; 1..50 used

// Fields that no settings key fills.
struct _INIStateRuntime {
    u32 TotalTestCount;  // yield counters, kept in "ZARSSD.log"
    u32 NumberOfPass;
    u8 TestItemEnable[kTestItemCount];
    u16 PortCmdTimeOut[kMaxPorts];  // per-port command time-out, seconds
    // The serial numbers and WWNs scanned per device slot (barcodes taken per slot).
    char sDeviceSerialNum[16][40];
    char sDeviceWWN[16][20];
    u8 BlockDevice2PortNum[16];  // the 0-based port each block row shows
    u8 ucCEMap[64];              // index bank x 4 + channel, 0xFF = no die
    u8 bBank_Ch_Remap[4][8];     // die/channel remap setting, 0xFF = no die
    // [channel][chip enable], derived from bBank_Ch_Remap by the settings editor: the number of
    // channels with a die on that chip enable, 0xFF where no die is expected.
    u8 DieRemapPower[4][8];
    u16 BadInfo[kMaxPorts][4][16][4];
    u8 bFwBankUsed[8];
    u8 bFwChannelUsed[4];
    u16 wParaDieCapacity;  // tenths of a gigabyte
    float fDieCapacity;    // gigabytes
    u16 ParaDCO;
    u8 FullTurboMode;
    u8 InitTMCInterface;  // timing interface of the initial and the best timing block, 0 to 3
    u8 BestTMCInterface;
    // DRAM parameters of the chosen DRAM type (DRAM-profile file; never saved)
    u8 DRAM_LPD_TYPE;
    u8 DRAM_BURST_TYPE;
    u8 DRAM_ENV_TYPE;
    u8 DRAM_DM_RATIO;
    u8 DRAM_SYNC_TYPE;
    u8 DRAM_DEN_SIZE;
    u8 DRAM_DQ_WIDTH;
    u8 DRAM_CSB_NUM;
    u8 DRAM_INIT_TIME;
    u8 DRAM_ODT_SET;
    u8 DRAM_RTT_SET;
    u8 DRAM_ODI_SET;
    u32 DRAM_PARA_TYPE;
    u32 DRAM_MCLK_FREQ;
    u32 DRAM_DCLK_FREQ;
    u16 DramSize;
    u8 MPChannel;             // enabled channels (die remap settings)
    u8 MPBank;                // enabled banks
    u8 b_die_2_cech_FW[64];   // present dies in logical order: die << 5 | bank << 2 | channel, 0xFF after
    u8 b_cech_2_die_FW[128];  // [die x 32 + bank x 4 + channel]: position in that order, 0xFF absent
    u16 wHSPDCFixRation;      // HSPD SBU count of the main window (0 under PureTLC)
    u64 ucodeoffset;          // file position of the matching microcode slot; all ones when none
    u32 RdtDpdOffset;         // parameter-block offset of the last RDT image composed
    u32 RdtIdentifyOffset;    // IDENTIFY-area offset of the last RDT image composed
    u8 bKeepSMARTInfo;        // the Keep SMART Info switch (no settings key)
    u8 CHMapEn[4];            // the "CH Map" boxes: channels in use
    u8 CEMapEn[8];            // the "CE Map" boxes: chip enables in use
    // The DRAM test pattern choice of "Test Sequence Setting" (in memory only; no settings key).
    char DramPatFile[20][30];  // chosen pattern file names by slot; "" = free slot
    char DramPatFolder[200];   // the pattern folder
    char DramTestMode[30];     // "Normal", "Circle" or "Minute"
    u32 DramTestMinutes;
    u8 DramTestCycles;
    // The rewrite program's switches (no settings keys): its code-block rewrite options, the
    // "Unbalance" and "Die Remap" boxes, and the "Set Max LBA" value with the flag that shows it.
    u8 bKeepFwBinDpd;
    u8 bBackupCBOnly;
    u8 bLoadFwFromFolder;
    u8 bUnbalance;
    u8 bDieRemap;
    u8 bShowSetMaxLba;
    u64 MaxLBAValue;
    u8 bFullCapacity;  // "  Full Capacity" (no settings key; nothing reads it)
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
