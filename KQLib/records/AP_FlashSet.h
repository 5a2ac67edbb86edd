// The chosen flash type (AP_FlashSet), the values derived from it (AP_Flash) and the firmware
// feature switches (AP_FwFunc); rebuilt together whenever a flash type is applied.
#pragma once

#include "KQLib/records/KQTypes.h"

struct _AP_FlashSet {
    u8 ucVendor;
    u8 ucCellType;  // 0 SLC, 1 MLC, 2 TLC, 3 QLC
    u16 wBlocks;    // blocks per CE
    u16 wPages;     // pages per block
    u16 wPageSizeKB;
    u8 ucLunNum;    // LUNs per CE
    u8 ucChannel;   // channels in use
    u8 ucBankNum;   // banks (chip enables) per channel in use
    u8 ucCENum;     // chip enables per package
    u8 ucEccMode;
    u8 ucFlashCfg;  // packed block/page shift configuration byte
    char sPartNumber[32];
    u16 wPageMap[128];  // physical page of each logical page of the loader and result blocks
    u8 ucPlanes;        // planes per LUN (1, 2 or 4)
};

struct _AP_Flash {
    u16 wTotalBlock;
    u16 wSBUNum;
    u16 wPagePerBlock;
    u8 ucLun;
    u8 ucSectorPerPage;
    u8 FwBankSet[8];
    u8 FwChannelSet[4];  // channel order copy, as a drive's system page gives it
    u16 wCEExtendBlock;
    u16 wExtendBlockUnit;
    u8 ucPageMapId;
    u8 ucFlashIF;  // flash interface type code, 0 to 10
    u32 dwEndurance;
    u8 ucNandmem;
    u8 bOPCmdType;
    u8 ucNandOption;
    char GPIO[6];
    u16 wSpareBytes;
};

inline constexpr int kFwFuncSwitchCount = 57;

struct _AP_FwFunc {
    u8 bSwitch[kFwFuncSwitchCount];
    char LdbkBlocksTag[16];  // "LDBK BLOCKS V00"
    char LdbkConfigTag[16];  // "LDBK CONFIG V00"
};

extern _AP_FlashSet AP_FlashSet;
extern _AP_Flash AP_Flash;
extern _AP_FwFunc AP_FwFunc;
