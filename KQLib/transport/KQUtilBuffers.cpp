#include "KQLib/transport/KQUtilBuffers.h"

#include <sys/mman.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"

_AP_Instance AP_Instance[kMaxPorts];
u8* ErrorDetailBuffers[2][kMaxPorts][kErrorItemCount];

namespace {

// An anonymous mapping carved into buffers: one system call however many buffers, and its pages
// become memory only when a buffer is first written (so ports that never run cost nothing). With
// `guard`, a page that nothing uses follows each buffer; under AddressSanitizer it is marked, so a
// write past a buffer's end is reported as it was when each buffer was an allocation of its own.
class CarvedRegion {
public:
    bool Mapped() const { return base_ != nullptr; }
    bool Map(size_t bytes) {
        if (base_) return true;
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        if (p == MAP_FAILED) return false;
        base_ = static_cast<u8*>(p);
        bytes_ = bytes;
        next_ = 0;
        return true;
    }
    // The next `size` bytes, starting on a boundary of `align`.
    u8* Take(size_t size, size_t align, size_t guard = 0) {
        next_ = (next_ + align - 1) / align * align;
        u8* at = base_ + next_;
        next_ += size;
        if (guard) {
            const size_t end = (next_ + guard - 1) / guard * guard + guard;
            ASAN_POISON_MEMORY_REGION(base_ + next_, end - next_);
            guards_.emplace_back(next_, end - next_);
            next_ = end;
        }
        return at;
    }
    // Only the guards are unmarked before the pages go back: marking the whole mapping clean
    // would write the sanitizer's record of every page, most of which nothing ever touched.
    void Unmap() {
        if (!base_) return;
        for (const auto& [offset, size] : guards_) ASAN_UNPOISON_MEMORY_REGION(base_ + offset, size);
        guards_.clear();
        guards_.shrink_to_fit();
        ::munmap(base_, bytes_);
        base_ = nullptr;
    }

private:
    u8* base_ = nullptr;
    size_t bytes_ = 0, next_ = 0;
    std::vector<std::pair<size_t, size_t>> guards_;  // offset and size of each marked guard
};

// Each buffer starts on a page of its own, so that two ports never write one page, and a guard
// page follows it.
constexpr size_t kPage = 4096;
constexpr size_t Pages(size_t n) {
    return (n + kPage - 1) / kPage * kPage + kPage;
}
constexpr size_t kPortTableBuffers = 6;  // defect, early, remap, virtual remap, later, erase count
constexpr size_t kPortBufferBytes = kPortTableBuffers * Pages(kTableBufSize) + Pages(kKeptInfoBufSize) +
                                    Pages(kSysTableImageSize) + Pages(kDefRatioBufSize) +
                                    Pages(kVectorCopyBufSize);
CarvedRegion gPortRegion;

// Every port's buffers (about 1.7 MB each) in one mapping: taken one by one, the 1,280 of them
// cost the start a mapping and a page each.
bool MapPortBuffers() {
    // Allocated again while allocated: the buffers stay where they are (carving them again would
    // go on past the mapping's end).
    if (gPortRegion.Mapped()) return true;
    if (!gPortRegion.Map(kPortBufferBytes * kMaxPorts)) return false;
    for (int port = 0; port < kMaxPorts; ++port) {
        _AP_Instance& p = AP_Instance[port];
        for (u8** slot : {&p.pDefectTable, &p.pEarlyTable, &p.pRemapTable, &p.pVRemapTable, &p.pLaterTable,
                          &p.pEraseCountBuf})
            *slot = gPortRegion.Take(kTableBufSize, kPage, kPage);
        p.pKeptInfoBuf = gPortRegion.Take(kKeptInfoBufSize, kPage, kPage);
        p.pSysTableImage = gPortRegion.Take(kSysTableImageSize, kPage, kPage);
        p.pDefRatioBuf = gPortRegion.Take(kDefRatioBufSize, kPage, kPage);
        p.pVectorCopyBuf = gPortRegion.Take(kVectorCopyBufSize, kPage, kPage);
    }
    return true;
}

void UnmapPortBuffers() {
    gPortRegion.Unmap();
    for (_AP_Instance& p : AP_Instance)
        for (u8** slot :
             {&p.pDefectTable, &p.pEarlyTable, &p.pRemapTable, &p.pVRemapTable, &p.pLaterTable,
              &p.pEraseCountBuf, &p.pKeptInfoBuf, &p.pSysTableImage, &p.pDefRatioBuf, &p.pVectorCopyBuf})
            *slot = nullptr;
}

bool TakeAligned(u8*& slot, bool& ok) {
    if (!ok) return false;
    if (!slot) slot = static_cast<u8*>(std::aligned_alloc(kAlignedWorkBufAlign, kAlignedWorkBufSize));
    if (!slot) ok = false;
    return ok;
}

void Release(u8*& slot) {
    std::free(slot);
    slot = nullptr;
}

// The error-detail blocks of every port (56 MB) lie in one mapping whose pages become memory only
// when a port first writes a block: as single 2 KB allocations each block's page was made resident
// by the allocator's own bookkeeping at start-up.
constexpr size_t kErrorDetailBytes = 2u * kMaxPorts * kErrorItemCount * kErrorDetailSize;
CarvedRegion gErrorDetailRegion;

bool MapErrorDetails() {
    if (gErrorDetailRegion.Mapped()) return true;  // as MapPortBuffers
    if (!gErrorDetailRegion.Map(kErrorDetailBytes)) return false;
    for (int table = 0; table < 2; ++table)
        for (int port = 0; port < kMaxPorts; ++port)
            for (int code = 0; code < kErrorItemCount; ++code)
                ErrorDetailBuffers[table][port][code] = gErrorDetailRegion.Take(kErrorDetailSize, 1);
    return true;
}

void UnmapErrorDetails() {
    gErrorDetailRegion.Unmap();
    for (auto& table : ErrorDetailBuffers)
        for (auto& port : table)
            for (u8*& block : port) block = nullptr;
}

}  // namespace

bool AllocPortBuffers() {
    bool ok = MapPortBuffers() && MapErrorDetails();
    TakeAligned(AP_OtSet.pGdpImageBuf, ok);
    TakeAligned(AP_OtSet.pRdtImageBuf, ok);
    if (!ok) {
        FreePortBuffers();
        DebugLogPrint("AllocPortBuffers: out of memory\r\n");
    }
    return ok;
}

void FreePortBuffers() {
    UnmapPortBuffers();
    UnmapErrorDetails();
    Release(AP_OtSet.pGdpImageBuf);
    Release(AP_OtSet.pRdtImageBuf);
}
