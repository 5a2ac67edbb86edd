#include "KQLib/transport/KQUtilBuffers.h"

#include <cstdlib>
#include <initializer_list>

#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/log/DebugLog.h"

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

}  // namespace

bool AllocPortBuffers() {
    bool ok = true;
    for (int port = 0; port < kMaxPorts && ok; ++port) {
        _AP_Instance& p = AP_Instance[port];
        for (u8** slot : {&p.pDefectTable, &p.pEarlyTable, &p.pRemapTable, &p.pVRemapTable, &p.pLaterTable,
                          &p.pEraseCountBuf})
            Take(*slot, kTableBufSize, ok);
        Take(p.pKeptInfoBuf, kKeptInfoBufSize, ok);
        for (int code = 0; code < kErrorItemCount && ok; ++code) {
            Take(ErrorDetailBuffers[0][port][code], kErrorDetailSize, ok);
            Take(ErrorDetailBuffers[1][port][code], kErrorDetailSize, ok);
        }
        Take(p.pSysTableImage, kSysTableImageSize, ok);
        Take(p.pDefRatioBuf, kDefRatioBufSize, ok);
        Take(p.pVectorCopyBuf, kVectorCopyBufSize, ok);
    }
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
        for (int code = 0; code < kErrorItemCount; ++code) {
            Release(ErrorDetailBuffers[0][port][code]);
            Release(ErrorDetailBuffers[1][port][code]);
        }
    }
    Release(AP_OtSet.pGdpImageBuf);
    Release(AP_OtSet.pRdtImageBuf);
}
