// The per-port buffer pools.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif

#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/transport/KQUtilBuffers.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define PORT_BUFFERS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PORT_BUFFERS_ASAN 1
#endif
#endif

// Every port has every buffer at its full size (the last byte is written, so the sanitizer checks
// the size), no two share memory, and freeing clears every pointer. Once freed, no byte that was
// a guard is still marked: memory mapped there later must not be reported when it is written.
TEST(PortBuffers, EveryPortHasItsBuffersUntilFreed) {
    ASSERT_TRUE(AllocPortBuffers());
    std::set<const u8*> seen;
    std::vector<const u8*> guards;
    auto check = [&](u8* p, size_t size) {
        ASSERT_NE(p, nullptr);
        p[0] = 1;
        p[size - 1] = 1;
        EXPECT_TRUE(seen.insert(p).second);
    };
    // A port's buffers lie in one mapping; under AddressSanitizer the byte after each is still
    // reported when written.
    auto guarded = [&](u8* p, size_t size) {
        check(p, size);
        guards.push_back(p + size);
#ifdef PORT_BUFFERS_ASAN
        EXPECT_TRUE(__asan_address_is_poisoned(p + size));
#endif
    };
    for (int port = 0; port < kMaxPorts; ++port) {
        const _AP_Instance& r = AP_Instance[port];
        for (u8* p :
             {r.pDefectTable, r.pEarlyTable, r.pRemapTable, r.pVRemapTable, r.pLaterTable, r.pEraseCountBuf})
            guarded(p, kTableBufSize);
        guarded(r.pKeptInfoBuf, kKeptInfoBufSize);
        guarded(r.pSysTableImage, kSysTableImageSize);
        guarded(r.pDefRatioBuf, kDefRatioBufSize);
        guarded(r.pVectorCopyBuf, kVectorCopyBufSize);
        for (int code = 0; code < kErrorItemCount; ++code)
            for (int table = 0; table < 2; ++table)
                check(ErrorDetailBuffers[table][port][code], kErrorDetailSize);
    }
    for (u8* p : {AP_OtSet.pGdpImageBuf, AP_OtSet.pRdtImageBuf}) {
        check(p, kAlignedWorkBufSize);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kAlignedWorkBufAlign, 0u);
    }

    FreePortBuffers();
    for (int port = 0; port < kMaxPorts; ++port) {
        const _AP_Instance& r = AP_Instance[port];
        for (const u8* p :
             {r.pDefectTable, r.pEarlyTable, r.pRemapTable, r.pVRemapTable, r.pLaterTable, r.pEraseCountBuf,
              r.pKeptInfoBuf, r.pSysTableImage, r.pDefRatioBuf, r.pVectorCopyBuf})
            ASSERT_EQ(p, nullptr);
        for (int code = 0; code < kErrorItemCount; ++code)
            ASSERT_EQ(ErrorDetailBuffers[0][port][code], nullptr);
    }
    EXPECT_EQ(AP_OtSet.pGdpImageBuf, nullptr);
#ifdef PORT_BUFFERS_ASAN
    size_t stillMarked = 0;
    for (const u8* g : guards) stillMarked += __asan_region_is_poisoned(const_cast<u8*>(g), 4096) != nullptr;
    EXPECT_EQ(stillMarked, 0u);
#endif
    FreePortBuffers();  // a second call finds nothing to free
}

// Allocated again before a free, every buffer stays where it is and keeps what was written, up to
// the last port's last byte (a second carving would run past the end of the mapping).
TEST(PortBuffers, AllocatedAgainKeepsEveryBuffer) {
    ASSERT_TRUE(AllocPortBuffers());
    std::vector<u8*> before;
    auto all = [] {
        std::vector<u8*> v;
        for (const _AP_Instance& r : AP_Instance)
            v.insert(v.end(), {r.pDefectTable, r.pEarlyTable, r.pRemapTable, r.pVRemapTable, r.pLaterTable,
                               r.pEraseCountBuf, r.pKeptInfoBuf, r.pSysTableImage, r.pDefRatioBuf, r.pVectorCopyBuf});
        for (auto& table : ErrorDetailBuffers)
            for (auto& port : table) v.insert(v.end(), std::begin(port), std::end(port));
        v.insert(v.end(), {AP_OtSet.pGdpImageBuf, AP_OtSet.pRdtImageBuf});
        return v;
    };
    before = all();
    for (u8* p : before) p[0] = 0x5A;
    for (int again = 0; again < 2; ++again) {
        ASSERT_TRUE(AllocPortBuffers());
        ASSERT_EQ(all(), before);
    }
    size_t kept = 0;
    for (u8* p : before) kept += p[0] == 0x5A;
    EXPECT_EQ(kept, before.size());
    AP_Instance[kMaxPorts - 1].pVectorCopyBuf[kVectorCopyBufSize - 1] = 1;
    ErrorDetailBuffers[1][kMaxPorts - 1][kErrorItemCount - 1][kErrorDetailSize - 1] = 1;
    FreePortBuffers();
}

}  // namespace
