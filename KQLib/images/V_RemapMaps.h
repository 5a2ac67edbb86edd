// The text maps of the model that the PFT port log shows at each stage of a remap run: one row
// per SBU with one letter per plane block of every present die, and the detail map that names
// each replacement. Engineers compare these logs between runs and builds, so the layout is fixed.
#pragma once

#include "KQLib/images/V_RemapModel.h"

void vRM_PrintMapHeader(const _VectorInfo& m);
// Rows of vSbuInfo, "x" for a bad plane block and "-" for anything else.
void vRM_PrintDefectStateMap(const _VectorInfo& m);
// "Extend Block State", then the rows of vExtSbuInfo like the defect state map.
void vRM_PrintExtBlockStateMap(const _VectorInfo& m);
// Rows of vSbuInfo with the letter of every block state.
void vRM_PrintBlockStateMap(const _VectorInfo& m);
void vRM_PrintDetailMap(const _VectorInfo& m);

// The letter a block state prints as in the full state map.
char vRM_StateLetter(u8 state);
