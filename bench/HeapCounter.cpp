// Counts the heap of the whole-run benchmarks by owner (RunShares.h): every operator new block
// carries a small header with its size and owner, so that a block freed on another thread, or by the
// other owner, is taken off the right count.
#include <cstdlib>
#include <new>

#include "RunShares.h"

namespace benchfig {

namespace {

struct alignas(std::max_align_t) Header {
    size_t bytes;
    HeapOwner owner;
};

struct Count {
    std::atomic<size_t> bytes{0}, peak{0};
    void Add(size_t n) {
        const size_t now = bytes.fetch_add(n, std::memory_order_relaxed) + n;
        size_t seen = peak.load(std::memory_order_relaxed);
        while (seen < now && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    void Remove(size_t n) { bytes.fetch_sub(n, std::memory_order_relaxed); }
};
// Apart on their own cache lines: the tool's and the simulator's threads count at the same time.
alignas(64) Count gTool;
alignas(64) Count gSimulator;

Count& CountOf(HeapOwner owner) {
    return owner == HeapOwner::Simulator ? gSimulator : gTool;
}

void* Allocate(size_t bytes) {
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
    if (!h) throw std::bad_alloc();
    h->bytes = bytes;
    h->owner = tHeapOwner;
    CountOf(h->owner).Add(bytes);
    return h + 1;
}

void Free(void* p) {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    CountOf(h->owner).Remove(h->bytes);
    std::free(h);
}

}  // namespace

HeapFigures HeapNow() {
    return {gTool.bytes.load(), gTool.peak.load(), gSimulator.bytes.load(), gSimulator.peak.load(), true};
}

void ResetHeapPeaks() {
    gTool.peak = gTool.bytes.load();
    gSimulator.peak = gSimulator.bytes.load();
}

}  // namespace benchfig

void* operator new(size_t bytes) {
    return benchfig::Allocate(bytes);
}
void* operator new[](size_t bytes) {
    return benchfig::Allocate(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return benchfig::Allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return benchfig::Allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    benchfig::Free(p);
}
void operator delete[](void* p) noexcept {
    benchfig::Free(p);
}
void operator delete(void* p, size_t) noexcept {
    benchfig::Free(p);
}
void operator delete[](void* p, size_t) noexcept {
    benchfig::Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    benchfig::Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    benchfig::Free(p);
}
