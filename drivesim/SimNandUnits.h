// The bytes of the simulated NAND's page units. A station's drives hold mostly the same bytes (the
// same firmware in every drive's code blocks), so a unit is stored once for every page of every
// drive that holds those bytes, and freed when the last of them is erased. The memory of a unit
// comes from the pool of the drive that first programmed those bytes: 128 drives programming at
// once then do not queue on the process heap, and an erased unit's memory is reused by its drive.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "KQLib/records/KQTypes.h"

namespace drivesim {

class NandUnitPool;

// One stored unit: its bytes and how many pages hold them.
struct NandUnit {
    NandUnitPool* pool = nullptr;
    u8* bytes = nullptr;
    u64 hash = 0;
    u32 holds = 0;  // under the lock of the store's shard that holds the unit
    NandUnit* nextFree = nullptr;
};

// A page's hold on the bytes of one unit: moved, never copied; letting go of the last hold frees
// the unit.
class NandUnitRef {
public:
    NandUnitRef() = default;
    ~NandUnitRef() { Reset(); }
    NandUnitRef(NandUnitRef&& other) noexcept : unit_(other.unit_) { other.unit_ = nullptr; }
    NandUnitRef& operator=(NandUnitRef&& other) noexcept;
    NandUnitRef(const NandUnitRef&) = delete;
    NandUnitRef& operator=(const NandUnitRef&) = delete;

    explicit operator bool() const { return unit_ != nullptr; }
    const u8* Bytes() const;
    void Reset();

private:
    friend class NandUnitPool;
    explicit NandUnitRef(NandUnit* unit) : unit_(unit) {}
    NandUnit* unit_ = nullptr;
};

// One drive's pool of units of one size. The pool lives on while another drive still holds a unit
// of it, after its own drive is gone.
class NandUnitPool {
public:
    // A new pool, held by the caller until Drop.
    static NandUnitPool* Make(u32 unitBytes);
    // The caller's hold ends; the pool goes when its last unit is freed.
    void Drop();

    // A hold on the unit with these bytes (unitBytes of them): one that any drive already stores,
    // or a new one of this pool.
    NandUnitRef Intern(const u8* bytes);
    u32 UnitBytes() const { return unitBytes_; }

private:
    friend class NandUnitRef;
    explicit NandUnitPool(u32 unitBytes);
    ~NandUnitPool();
    NandUnit* Take();
    void Give(NandUnit* unit);
    void Unhold();

    struct Slab {
        u8* bytes = nullptr;
        std::unique_ptr<NandUnit[]> units;
    };
    const u32 unitBytes_;
    std::mutex mutex_;  // the free list: another drive's thread may free a unit of this pool
    std::vector<Slab> slabs_;
    NandUnit* free_ = nullptr;
    std::atomic<size_t> holds_{1};  // the drive's own and one per unit in use
};

// What the stored units take: the pools' mapped slabs, and the units in use (each counted once
// however many pages hold it).
struct NandUnitUsage {
    size_t mappedBytes = 0;
    size_t unitsInUse = 0;
};
NandUnitUsage NandUnitsStored();

}  // namespace drivesim
