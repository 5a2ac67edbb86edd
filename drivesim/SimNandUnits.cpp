#include "drivesim/SimNandUnits.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <unordered_map>

namespace drivesim {

namespace {

// A slab is mapped for this many units at a time: one mapping instead of a heap block per unit.
constexpr size_t kSlabUnits = 32;
constexpr size_t kShards = 64;

// The units stored, by the hash of their bytes; a shard's lock covers its map and the holds of its
// units, so that a unit found is never one being freed.
struct Shard {
    std::mutex mutex;
    std::unordered_multimap<u64, NandUnit*> units;
};
Shard gShards[kShards];
std::atomic<size_t> gMappedBytes{0};
std::atomic<size_t> gUnitsInUse{0};

u64 Mix(u64 h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

// Four independent lanes keep the multiplications in flight: a 16 KB unit hashes in about a
// microsecond. The lanes are locals and each step loads 16 bytes at once, so that the address
// sanitizer checks one load per 16 bytes instead of one per 8 plus the lanes' stack slots. Left out
// of the fuzzers' coverage: its only branches are the loop's, and in the tests' build (which
// shares the fuzzers' library) a compare callback per word made hashing the pages a whole run
// writes a fifth of the run's time. The sanitizers still check it.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
u64 HashBytes(const u8* bytes, size_t n) {
    constexpr u64 kPrime = 0x9E3779B97F4A7C15ull;
    u64 l0 = n, l1 = 1, l2 = 2, l3 = 3;
    auto step = [](u64& lane, u64 w) {
        lane = (lane ^ w) * kPrime;
        lane ^= lane >> 29;
    };
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        unsigned __int128 a, b;
        std::memcpy(&a, bytes + i, 16);
        std::memcpy(&b, bytes + i + 16, 16);
        step(l0, static_cast<u64>(a));
        step(l1, static_cast<u64>(a >> 64));
        step(l2, static_cast<u64>(b));
        step(l3, static_cast<u64>(b >> 64));
    }
    u64 h = Mix(l0) ^ Mix(l1 + 1) * 3 ^ Mix(l2 + 2) * 5 ^ Mix(l3 + 3) * 7;
    for (; i < n; ++i) h = (h ^ bytes[i]) * kPrime;
    return Mix(h);
}

Shard& ShardOf(u64 hash) {
    return gShards[hash % kShards];
}

}  // namespace

NandUnitRef& NandUnitRef::operator=(NandUnitRef&& other) noexcept {
    if (this != &other) {
        Reset();
        unit_ = other.unit_;
        other.unit_ = nullptr;
    }
    return *this;
}

const u8* NandUnitRef::Bytes() const {
    return unit_ ? unit_->bytes : nullptr;
}

void NandUnitRef::Reset() {
    NandUnit* unit = unit_;
    if (!unit) return;
    unit_ = nullptr;
    Shard& shard = ShardOf(unit->hash);
    {
        std::lock_guard g(shard.mutex);
        if (--unit->holds != 0) return;
        auto [from, to] = shard.units.equal_range(unit->hash);
        for (auto it = from; it != to; ++it)
            if (it->second == unit) {
                shard.units.erase(it);
                break;
            }
    }
    unit->pool->Give(unit);
}

NandUnitPool::NandUnitPool(u32 unitBytes) : unitBytes_(unitBytes) {}

NandUnitPool* NandUnitPool::Make(u32 unitBytes) {
    return new NandUnitPool(unitBytes);
}

void NandUnitPool::Drop() {
    Unhold();
}

void NandUnitPool::Unhold() {
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

NandUnitPool::~NandUnitPool() {
    for (Slab& slab : slabs_) {
        ::munmap(slab.bytes, kSlabUnits * unitBytes_);
        gMappedBytes -= kSlabUnits * unitBytes_;
    }
}

NandUnit* NandUnitPool::Take() {
    std::lock_guard g(mutex_);
    if (!free_) {
        const size_t bytes = kSlabUnits * unitBytes_;
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        gMappedBytes += bytes;
        Slab& slab = slabs_.emplace_back(Slab{static_cast<u8*>(p), std::make_unique<NandUnit[]>(kSlabUnits)});
        for (size_t i = kSlabUnits; i-- > 0;) {
            NandUnit& u = slab.units[i];
            u.pool = this;
            u.bytes = slab.bytes + i * unitBytes_;
            u.nextFree = free_;
            free_ = &u;
        }
    }
    NandUnit* unit = free_;
    free_ = unit->nextFree;
    holds_.fetch_add(1, std::memory_order_relaxed);
    ++gUnitsInUse;
    return unit;
}

void NandUnitPool::Give(NandUnit* unit) {
    {
        std::lock_guard g(mutex_);
        unit->nextFree = free_;
        free_ = unit;
    }
    --gUnitsInUse;
    Unhold();
}

namespace {

// The stored unit with these bytes, held once more; null when there is none. Under the shard's lock.
NandUnit* HoldStoredLocked(Shard& shard, u64 hash, const u8* bytes, u32 unitBytes) {
    auto [from, to] = shard.units.equal_range(hash);
    for (auto it = from; it != to; ++it) {
        NandUnit* u = it->second;
        if (u->pool->UnitBytes() == unitBytes && std::memcmp(u->bytes, bytes, unitBytes) == 0) {
            ++u->holds;
            return u;
        }
    }
    return nullptr;
}

}  // namespace

NandUnitRef NandUnitPool::Intern(const u8* bytes) {
    const u64 hash = HashBytes(bytes, unitBytes_);
    Shard& shard = ShardOf(hash);
    {
        std::lock_guard g(shard.mutex);
        if (NandUnit* u = HoldStoredLocked(shard, hash, bytes, unitBytes_)) return NandUnitRef(u);
    }
    // A new unit is filled before it is published, so that no other drive sees it half written.
    NandUnit* unit = Take();
    std::memcpy(unit->bytes, bytes, unitBytes_);
    unit->hash = hash;
    unit->holds = 1;
    std::lock_guard g(shard.mutex);
    // Another drive may have stored the same bytes meanwhile: hold that one instead.
    if (NandUnit* u = HoldStoredLocked(shard, hash, bytes, unitBytes_)) {
        Give(unit);
        return NandUnitRef(u);
    }
    shard.units.emplace(hash, unit);
    return NandUnitRef(unit);
}

NandUnitUsage NandUnitsStored() {
    return {gMappedBytes.load(), gUnitsInUse.load()};
}

}  // namespace drivesim
