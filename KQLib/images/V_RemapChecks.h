// The checks that decide whether a drive's NAND is good enough for tables: defect ratios before
// and after remapping, capacity and the fixed SLC area in partial-good mode, and whether the
// remap tables fit their pages and the firmware's entry limit. Failing checks leave error
// records (the diagnostic program's 32-byte error-log records) in the port's bad-list buffer,
// from which the failure report is made.
#pragma once

#include <cstddef>

#include "KQLib/images/V_RemapModel.h"
#include "KQLib/images/V_RemapSlc.h"

// One 256-byte defect-ratio record of the port's ratio buffer (the original record at byte 0,
// the early record at byte 256). The per-die counts overlay the two totals.
class DefRatioSet {
public:
    static constexpr size_t kBytes = 256;
    explicit DefRatioSet(u8* bytes) : b_(bytes) {}
    u16 SbuBadCount() const;
    void SetSbuBadCount(u16 v);
    u32 TotalBad() const;
    void SetTotalBad(u32 v);
    u16 DefRatio(int ch, int bank) const;
    void SetDefRatio(int ch, int bank, u16 v);

private:
    u8* b_;
};

// Error records in the bad-list buffer once the model is built: byte 0 the record count, 32-byte
// records from byte 1.
inline constexpr size_t kErrorRecordBytes = 32;
struct ErrorRecord {
    u8 id = 0;
    u8 b1 = 0;
    u8 b2 = 0;
    u16 w4 = 0;
    u16 w6 = 0;
    u32 dw8 = 0;  // stored most significant byte first
};

class ErrorInfoList {
public:
    ErrorInfoList(u8* bytes, size_t size) : b_(bytes), size_(size) {}
    size_t Count() const { return size_ ? b_[0] : 0; }
    // Room for records: the count is one byte, and the records stay inside the buffer.
    size_t Capacity() const;
    void Clear();
    // False (logged) when the list is full.
    bool Append(const ErrorRecord& r);
    ErrorRecord Get(size_t i) const;

private:
    u8* b_;
    size_t size_;
};

// Counts the SBUs over the partial-bad threshold and their bad blocks into the record, and keeps
// the count as the port's bad-SBU count in the port's own record.
void vRM_CalcDefectRatio(const _VectorInfo& m, DefRatioSet ratio);
// Per die, the SBUs in which a plane block of that die is lost; written into the record.
void vRM_PrintDefectPerDie(const _VectorInfo& m, DefRatioSet ratio);
// The early-ratio criterion of the run: [FwSetting] PerPlaneBad, per plane under some filters.
u16 vRM_EarlyRatioCriterion(const RemapEnv& env);
// The early ratio against the criterion; ratioBuffer holds the original record and, 256 bytes
// after it, the early record. Empties the error list first. The criterion is kept in the port's
// own record, beside its bad-SBU count.
bool vRM_CheckEarlyRatio(const _VectorInfo& m, u8* ratioBuffer, ErrorInfoList& errors);
// Partial-good mode: enough usable blocks for the capacity and enough full-good SLC SBUs.
bool vRM_CheckCapacity(const _VectorInfo& m, const FixSlcRegion& slc, ErrorInfoList& errors);
// The remap tables fit their pages and the firmware's 8192 entries.
bool vRM_CheckRemapAmount(const _VectorInfo& m, const RemapCountSet& counts, ErrorInfoList& errors);
