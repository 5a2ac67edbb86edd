// The remap passes: each gives the plane blocks that need it a replacement block of the same die
// taken from a donor SBU and records the pair in the model. The remap process sorts vSbuInfo
// and runs one or two of them per port, by the flash and the settings.
#pragma once

#include <vector>

#include "KQLib/images/V_RemapModel.h"
#include "KQLib/images/V_RemapRules.h"

// Sorts vSbuInfo by bad count, ascending for mode 1 and descending for any other mode; records
// with equal counts keep their order.
void vRM_SortSbuByBadCount(_VectorInfo& m, u8 mode);
// Sorts vSbuInfo by ascending SBU number, equal numbers keeping their order.
void vRM_SortSbuByNumber(_VectorInfo& m);

// The default pass; on a vector sorted by ascending bad count it leaves the records with the
// most bad blocks (as many as the worst plane has bad blocks) as donors, unless in partial-good
// mode.
void vRM_RemapBadBlocks(_VectorInfo& m, RemapHashCounters& counters);
// NandClass 24 tail: donors are SBUs above 254, whose blocks then count as bad.
void vRM_RemapBadBlocksType24(_VectorInfo& m, RemapHashCounters& counters);
// Partial-good pass: SBUs with more than RmpPartialTHR bad blocks take donors from the records
// before the first such SBU.
void vRM_RemapBadBlocksSlcBoundary(_VectorInfo& m, RemapHashCounters& counters);
// Replacements from the extended range, plane for plane.
void vRM_RemapExtSbuPhase1(_VectorInfo& m, RemapHashCounters& counters);
// Virtual replacements from the extended range, from any plane of the die.
void vRM_RemapExtSbuPhase2(_VectorInfo& m, RemapHashCounters& counters);

// The recount of the remap steps (vRM_RecountSbuBad) done cheaply: a Run recounts every record
// only when the model's counts are not current (states changed through the plain setters),
// otherwise only the records whose states were set through Touch since, so every Run leaves the
// counts a full recount would. Records left set without a Run at the end mark the counts stale.
// The vectors must keep their size and order while one of these lives.
class SbuRecount {
public:
    explicit SbuRecount(_VectorInfo& m);
    ~SbuRecount();
    SbuRecount(const SbuRecount&) = delete;
    SbuRecount& operator=(const SbuRecount&) = delete;
    void Touch(const SuperBlockBadInfo& r);
    // True when this run recounted every record (the counts were not current: the step's first
    // run after the states were changed some other way).
    bool Run();

    // Sets a block state of a vSbuInfo record (of the first record of that SBU, as
    // vRM_SetBlockState does) or of a vExtSbuInfo record, and notes the record.
    void Set(SuperBlockBadInfo& r, u8 ch, u8 bank, u8 plane, u8 state);
    void SetSbu(u16 sbu, u8 ch, u8 bank, u8 plane, u8 state);
    void SetExtSbu(u16 sbu, u8 ch, u8 bank, u8 plane, u8 state);

private:
    void Mark(std::vector<SuperBlockBadInfo>& v, std::vector<u8>& flags, std::vector<u32>& list,
              const SuperBlockBadInfo& r);

    _VectorInfo& m_;
    BadCounter counter_;
    std::vector<u8> sbuFlag_, extFlag_;
    std::vector<u32> sbuDirty_, extDirty_;
};

// The records a donor search may still take, for searches that walk vSbuInfo from its last
// record towards its first: a record found unable to give a block is passed over in every later
// walk. Valid while a step only takes blocks away, so that a record that cannot give now never
// can again; the step keeps one of these per block position (or per die) and the vector's order.
class DonorSkip {
public:
    explicit DonorSkip(size_t records) { Reset(records); }
    void Reset(size_t records);
    // The highest index at or below i not passed over, or -1.
    i64 Find(i64 i);
    void Drop(size_t i) { up_[i + 1] = static_cast<u32>(i); }

private:
    std::vector<u32> up_;  // index + 1; 0 stands for "none left"
};

// Calls f(ch, bank, plane) for every plane block position of the present dies, in the order of
// every table loop: channel, then bank, then plane.
template <typename F>
void vRM_ForEachPosition(const RemapGeometry& g, F f) {
    for (u8 ch = 0; ch < g.C; ++ch)
        for (u8 b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            for (u8 p = 0; p < g.P; ++p) f(ch, b, p);
        }
}

// ucChBank of a remap record.
inline u8 vRM_RecordChBank(u8 ch, u8 bank) {
    return static_cast<u8>(((ch & 3) << 6) | (bank & 0x3F));
}
// The BU a remap of SBU sbu at bank puts into the remap hash: in super-die mode LUN 1's banks
// hash the SBU numbered from the LUN 1 offset.
u16 vRM_HashBU(const RemapEnv& env, u8 bank, u16 sbu);
