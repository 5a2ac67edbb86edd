// The fixed SLC region at the start of a drive (the firmware's system SBUs and the HSPD SBUs of
// the settings): its size from the model, and in partial-good mode the all-good SBUs whose blocks
// replace the bad blocks of partial-bad SBUs inside it.
#pragma once

#include "KQLib/images/V_RemapModel.h"

// What the scan of the fixed region finds; the remap process keeps it in the port record, where
// the system parameter page, the capacity check, the system table page and the virtual remap
// read it.
struct FixSlcRegion {
    u16 ScanBlockUnit = 0;         // first SBU after the QBT and firmware-log SBUs
    u16 wFwLogBU = 0;              // SBU of the last firmware-log SBU (0 without any)
    u16 BadCount = 0;              // records with bad blocks
    u16 TotalGoodBU = 0;           // S - BadCount
    u16 wHSPD_BLK_Qnty_Count = 0;  // SBU at which the fixed region ends, 0 when the drive is too small
    u16 FixHSPD_BadBlkNum = 0;     // bad SBUs from ScanBlockUnit up to the region's SBU count
};

// Keeps the scan's results in the port record (AP_Instance) until the port's next remap process.
void vRM_StoreFixSlcRegion(int port, const FixSlcRegion& slc);

// SBUs the fixed SLC region must hold: the HSPD SBUs plus the firmware's own.
u32 vRM_FixSlcSbuCount(const RemapEnv& env);

// Scans the model for the fixed region and keeps the results in the port's record. Every field
// is set for this drive (0 where not found); false (logged) when the drive has too few clean
// SBUs for the QBT and firmware-log SBUs, so no scan start exists.
bool vRM_ScanFixSLCRegion(_VectorInfo& m, FixSlcRegion& out);

// Find the end of the SLC region (wSlcEndBU) and append one all-good SBU record per partial-bad
// SBU (listed in wSlcGoodBU). vRM_InitAllGoodBU counts the SBUs over RmpPartialTHR and under the
// die bound, vRM_InitAllGoodBU2 those of the region within RmpPartialTHR. vSbuInfo must be sorted
// by SBU number. False (logged) when more all-good SBUs are asked for than wSlcGoodBU holds.
bool vRM_InitAllGoodBU(_VectorInfo& m);
bool vRM_InitAllGoodBU2(_VectorInfo& m);

// Gives the blocks of the all-good SBUs to the partial-bad SBUs of the SLC region. Every new
// remap passes the remap hash; a refused one leaves the block failed. False (logged) when the
// all-good list overflows.
bool vRM_InsertAllGoodStateMap(_VectorInfo& m, RemapHashCounters& counters);
