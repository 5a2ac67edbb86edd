// What every remap pass shares: the rules that decide whether a plane block needs a replacement,
// the firmware remap hash, the donor searches, block-state setters and recounts, remap record
// lookups, and the small geometry and counting helpers of the table pages and checks.
//
// A donor result of 0 means "none", so SBU 0 never serves as a donor.
#pragma once

#include "KQLib/images/V_RemapModel.h"

u8 vRM_GetPlaneMask(const RemapEnv& env);
// Good-plane mask <-> the GID code of a defect table page (fewer than 4 planes: 0 = plane 0
// good, 1 = plane 1 good, 2 = none good).
u8 vRM_GidToTable(const RemapEnv& env, u8 gid);
u8 vRM_GidFromTable(const RemapEnv& env, u8 code);
void vRM_SortU16(u16* values, size_t count);

bool vRM_CheckSlcCriteria(const RemapEnv& env, u16 bad);
bool vRM_NeedRemap(u8 st, u16 sbu, u16 bad, u16 thr, const _VectorInfo& m, u8 plane);
bool vRM_NeedVirtualRemap(u8 st, u16 sbu, u16 bad, u16 thr, const _VectorInfo& m, u8 plane);

// True when the remap of (ch, bank, plane, bu) still fits the firmware's hash; the entry is then
// counted. A refused entry is not counted, so a full bucket never wraps round to look empty.
bool vRM_CheckRemapHashCapacity(const RemapEnv& env, u8 ch, u8 bank, u8 plane, u16 bu,
                                RemapHashCounters& counters);

u16 vRM_FindDonorFromEnd(u8 ch, u8 bank, u8 plane, u16 sbu, const _VectorInfo& m);
u16 vRM_FindDonorSameSide(u8 ch, u8 bank, u8 plane, u16 sbu, u16 bound, const _VectorInfo& m);
// Walks up to the record of boundarySbu; without such a record it walks the whole vector.
u16 vRM_FindPartialDonor(u8 ch, u8 bank, u8 plane, u16 sbu, u16 boundarySbu, const _VectorInfo& m);
u16 vRM_FindType24Donor(u8 ch, u8 bank, u8 plane, const _VectorInfo& m);
u16 vRM_FindExtDonor(u8 ch, u8 bank, u8 plane, const _VectorInfo& m);
// The lowest good plane of die (ch, bank) in the record, or -1 when it has none or the die has a
// virtually remapped block (a virtual donor gives one block per die).
int vRM_VirtualDonorPlane(const SuperBlockBadInfo& r, u8 ch, u8 bank, int planes);
u16 vRM_FindVirtualDonor(u8 ch, u8 bank, u8& donorPlane, u16 sbu, const _VectorInfo& m, u16 startSbu);

void vRM_SetBlockState(u8 ch, u8 bank, u8 plane, u16 sbu, u8 state, _VectorInfo& m);
void vRM_SetExtBlockState(u8 ch, u8 bank, u8 plane, u16 sbu, u8 state, _VectorInfo& m);
// Recounts every record of both vectors (whatever countsCurrent says).
void vRM_RecountSbuBad(_VectorInfo& m);
// The same, skipped while the counts are current.
void vRM_RefreshSbuBad(_VectorInfo& m);
void vRM_RecountExtSbuBad(_VectorInfo& m);
// The recount of one record: its bad count (and the per-LUN counts in super-die mode).
void vRM_RecountRecord(SuperBlockBadInfo& r, const RemapGeometry& g);

// The same recount for many records of one geometry: which state bytes of a record count (a
// present die's planes) is worked out once, and a record is then counted eight state bytes at a
// time without branches.
class BadCounter {
public:
    explicit BadCounter(const RemapGeometry& g);
    void Recount(SuperBlockBadInfo& r) const;

private:
    static constexpr size_t kStates = sizeof(SuperBlockBadInfo::ucState);
    static constexpr size_t kWords = kStates / 8;
    static_assert(kStates % 8 == 0);
    // Per eight state bytes, 0x01 in each byte that is a present plane (all_) or a present plane
    // of the first LUN (lun0_).
    alignas(64) u64 all_[kWords] = {};
    alignas(64) u64 lun0_[kWords] = {};
    bool superDie_;
};

u16 vRM_GetRemapGoodBU(u8 ch, u8 bank, u8 plane, u16 defectSbu, const _VectorInfo& m);
u16 vRM_GetVirtRemapGoodBlock(u8 ch, u8 bank, u16 defectBlock, const _VectorInfo& m);
bool vRM_RemoveRemapRecord(u8 ch, u8 bank, u8 plane, u16 bu, _VectorInfo& m);
bool vRM_RemoveVirtRemapRecord(u8 ch, u8 bank, u8 plane, u16 bu, _VectorInfo& m);
void vRM_SortDefectByBU(_VectorInfo& m);
bool vRM_SwapRemap(u8 ch, u8 bank, u8 plane, u16 sbu, u16 newGood, _VectorInfo& m);

u32 vRM_GetMaxPlaneBad(const _VectorInfo& m);
u32 vRM_GetMaxBankBad(const _VectorInfo& m);
u32 vRM_CountChRemap(u8 ch, const _VectorInfo& m, const RemapCountSet& counts);
u32 vRM_CountChVirtRemap(u8 ch, const _VectorInfo& m, const RemapCountSet& counts);
// (8064 - remaps - virtual remaps) / dies x planes; 0 when the remaps already fill the table or
// there is no die.
u16 vRM_GetMaxReserveRemapPerPlane(const _VectorInfo& m);
