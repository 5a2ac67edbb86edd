#include "KQLib/transport/KQUtilBuffers.h"

#include <sys/mman.h>

#include <cstdlib>
#include <initializer_list>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"

_AP_Instance AP_Instance[kMaxPorts];
u8* ErrorDetailBuffers[2][kMaxPorts][kErrorItemCount];

namespace {

// The buffers are reused by every run and never cleared here, so plain malloc is enough: pages
// that a port never touches cost no memory.
bool Take(u8*& slot, size_t size, bool& ok) {
    if (!ok) return false;
    if (!slot) slot = static_cast<u8*>(std::malloc(size));
    if (!slot) ok = false;
    return ok;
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
void* gErrorDetailRegion = nullptr;

bool MapErrorDetails() {
    if (gErrorDetailRegion) return true;
    void* p = ::mmap(nullptr, kErrorDetailBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    gErrorDetailRegion = p;
    u8* at = static_cast<u8*>(p);
    for (int table = 0; table < 2; ++table)
        for (int port = 0; port < kMaxPorts; ++port)
            for (int code = 0; code < kErrorItemCount; ++code, at += kErrorDetailSize)
                ErrorDetailBuffers[table][port][code] = at;
    return true;
}

void UnmapErrorDetails() {
    if (!gErrorDetailRegion) return;
    ::munmap(gErrorDetailRegion, kErrorDetailBytes);
    gErrorDetailRegion = nullptr;
    for (auto& table : ErrorDetailBuffers)
        for (auto& port : table)
            for (u8*& block : port) block = nullptr;
}

}  // namespace

bool AllocPortBuffers() {
    bool ok = true;
    for (int port = 0; port < kMaxPorts && ok; ++port) {
        _AP_Instance& p = AP_Instance[port];
        for (u8** slot : {&p.pDefectTable, &p.pEarlyTable, &p.pRemapTable, &p.pVRemapTable, &p.pLaterTable,
                          &p.pEraseCountBuf})
            Take(*slot, kTableBufSize, ok);
        Take(p.pKeptInfoBuf, kKeptInfoBufSize, ok);
        Take(p.pSysTableImage, kSysTableImageSize, ok);
        Take(p.pDefRatioBuf, kDefRatioBufSize, ok);
        Take(p.pVectorCopyBuf, kVectorCopyBufSize, ok);
    }
    ok = ok && MapErrorDetails();
    TakeAligned(AP_OtSet.pGdpImageBuf, ok);
    TakeAligned(AP_OtSet.pRdtImageBuf, ok);
    if (!ok) {
        FreePortBuffers();
        DebugLogPrint("AllocPortBuffers: out of memory\r\n");
    }
    return ok;
}

void FreePortBuffers() {
    for (int port = 0; port < kMaxPorts; ++port) {
        _AP_Instance& p = AP_Instance[port];
        for (u8** slot :
             {&p.pDefectTable, &p.pEarlyTable, &p.pRemapTable, &p.pVRemapTable, &p.pLaterTable,
              &p.pEraseCountBuf, &p.pKeptInfoBuf, &p.pSysTableImage, &p.pDefRatioBuf, &p.pVectorCopyBuf})
            Release(*slot);
    }
    UnmapErrorDetails();
    Release(AP_OtSet.pGdpImageBuf);
    Release(AP_OtSet.pRdtImageBuf);
}
