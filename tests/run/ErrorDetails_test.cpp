// The error-detail store makes a port's blocks when the port first keeps a detail: a port that never
// failed, or a block of a failed port that was not written, reads as zeros.
#include "KQLib/run/ErrorDetails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

bool AllZero(std::span<const u8, kErrorDetailBytes> block) {
    return std::all_of(block.begin(), block.end(), [](u8 b) { return b == 0; });
}

TEST(ErrorDetailStore, PortsAreMadeWhenFirstKept) {
    ErrorDetailStore store;
    EXPECT_TRUE(AllZero(store.Read(3, 10)));
    store.ClearPort(3);  // nothing made yet: nothing to clear
    EXPECT_TRUE(AllZero(store.Read(3, 10)));

    const std::vector<u8> reply(3000, 0x5A);  // longer than a block: the block's bytes are kept
    store.Keep(3, 10, reply);
    EXPECT_TRUE(
        std::all_of(store.Read(3, 10).begin(), store.Read(3, 10).end(), [](u8 b) { return b == 0x5A; }));
    EXPECT_TRUE(AllZero(store.Read(3, 11)));
    EXPECT_TRUE(AllZero(store.Read(4, 10)));
    // Outside the tables: ignored, and read as zeros.
    store.Keep(kMaxPorts, 10, reply);
    store.Keep(3, kErrorItemCount, reply);
    EXPECT_TRUE(AllZero(store.Read(kMaxPorts, 10)));
    EXPECT_TRUE(AllZero(store.Read(3, -1)));

    store.ClearPort(3);
    EXPECT_TRUE(AllZero(store.Read(3, 10)));
}

}  // namespace
