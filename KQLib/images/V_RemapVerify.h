// Checks of a channel's remap and virtual-remap page before the tables are accepted: every
// replacement lies inside the plane blocks of one LUN, and no plane block of a bank replaces two
// defect blocks.
#pragma once

#include "KQLib/images/V_RemapTables.h"

// True when the channel's remap page (page set [4 + ch]) passes.
bool vRM_VerifyRemapTable(u8 port, u8 ch, const TablePageSet& pages, const _VectorInfo& m);
// True when the channel's virtual-remap page (page set [16 + ch]) passes.
bool vRM_VerifyVirtRemapTable(u8 port, u8 ch, const TablePageSet& pages, const _VectorInfo& m);
