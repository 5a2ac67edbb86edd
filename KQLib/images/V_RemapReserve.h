// The last remap steps: virtual remaps (a plane block of a bad SBU for a plane block), undoing
// the remaps of SBUs that stay unusable, the virtual-SBU bitmap, spare and later-reserve blocks,
// and the sorts that put the record vectors into page order.
#pragma once

#include "KQLib/images/V_RemapModel.h"

// Virtual remaps of the SBUs above start (the end of the fixed SLC region), in vector order, at
// most as many SBUs as the worst die leaves room for.
void vRM_VirtualRemap(_VectorInfo& m, RemapHashCounters& counters, u16 start);
// Removes the remaps and virtual remaps of every SBU still counted bad (above RmpPartialTHR in
// partial-good mode) and frees their replacement blocks.
void vRM_RevertNoUseRemap(_VectorInfo& m);
// Rebuilds ucVirtualInfo from vVirtRemap. False (logged) when a virtual remap names an SBU the
// bitmap cannot hold.
bool vRM_BuildVirtualInfo(_VectorInfo& m);
// The good blocks of unusable SBUs become spare reserve records.
void vRM_MarkSpareBlocks(_VectorInfo& m);
// Reserves all-good SBUs from the top of the normal range for blocks that go bad later (listed
// in wLaterRsvBU). False (logged) when more are asked for than wLaterRsvBU holds.
bool vRM_PickLaterReserveBU(_VectorInfo& m);
// The number of later-reserve SBUs vRM_PickLaterReserveBU looks for.
u32 vRM_LaterReserveTarget(const RemapEnv& env);

void vRM_SortRemapByDefectBU(_VectorInfo& m);
void vRM_SortVirtRemapByDefectBU(_VectorInfo& m);
void vRM_SortReserveRemapByDefectBU(_VectorInfo& m);
