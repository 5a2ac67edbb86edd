// The simulated NAND stores bytes that several pages (of one drive or of many) hold once: what one
// page's program, rewrite or erase does must never show through another page that shared them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "drivesim/SimNand.h"

namespace {

using drivesim::NandArray;
using drivesim::NandGeometry;
using drivesim::NandPage;
using drivesim::NandResult;

NandGeometry Small() {
    NandGeometry g;
    g.channels = 2;
    g.banks = 1;
    g.blocks = 16;
    g.pagesPerBlock = 8;
    g.sectorsPerPage = 2;  // 1 KB units
    return g;
}

std::vector<u8> SimNandUnitsPattern(u32 bytes, u8 seed) {
    std::vector<u8> v(bytes);
    for (u32 i = 0; i < bytes; ++i) v[i] = static_cast<u8>(i * 13 + seed);
    return v;
}

size_t UnitsInUse() {
    return drivesim::NandUnitsStored().unitsInUse;
}

std::vector<u8> ReadUnit(const NandArray& nand, const NandPage& at, u32 unit = 0) {
    std::vector<u8> out(nand.Geometry().UnitBytes());
    nand.Read(at, NandArray::kEccRaw, unit * nand.Geometry().UnitBytes(), out.data(),
              static_cast<u32>(out.size()));
    return out;
}

// The same firmware on two drives, and twice on one drive, is stored once; other bytes are not.
TEST(NandUnits, SameBytesAreStoredOnceAcrossPagesAndDrives) {
    const NandGeometry g = Small();
    const size_t before = UnitsInUse();
    {
        auto a = std::make_unique<NandArray>(g, 1);
        NandArray b(g, 2);
        const std::vector<u8> fw = SimNandUnitsPattern(g.UnitBytes(), 1),
                              other = SimNandUnitsPattern(g.UnitBytes(), 2);
        ASSERT_EQ(a->Program({0, 0, 4, 0}, 1, 0, fw.data(), g.UnitBytes()), NandResult::Ok);
        ASSERT_EQ(a->Program({1, 0, 4, 0}, 1, 0, fw.data(), g.UnitBytes()), NandResult::Ok);
        ASSERT_EQ(b.Program({0, 0, 4, 0}, 1, 0, fw.data(), g.UnitBytes()), NandResult::Ok);
        EXPECT_EQ(UnitsInUse(), before + 1);
        ASSERT_EQ(b.Program({0, 0, 4, 1}, 1, 0, other.data(), g.UnitBytes()), NandResult::Ok);
        EXPECT_EQ(UnitsInUse(), before + 2);

        // The drive that stored the unit first goes: the other still reads it (its memory stays).
        a.reset();
        EXPECT_EQ(UnitsInUse(), before + 2);
        EXPECT_EQ(ReadUnit(b, {0, 0, 4, 0}), fw);
        EXPECT_EQ(b.Erase(0, 0, 4), NandResult::Ok);
        EXPECT_EQ(UnitsInUse(), before);
        // Erased memory is reused for the next program.
        ASSERT_EQ(b.Program({0, 0, 5, 0}, 1, 0, other.data(), g.UnitBytes()), NandResult::Ok);
        EXPECT_EQ(ReadUnit(b, {0, 0, 5, 0}), other);
    }
    EXPECT_EQ(UnitsInUse(), before);
}

// Changing a page that shares its bytes changes that page only: a rewrite, and a part-unit program
// whose unit's rest reads erased.
TEST(NandUnits, ChangesToASharedUnitStayWithThePage) {
    const NandGeometry g = Small();
    const u32 unit = g.UnitBytes();
    NandArray a(g, 1), b(g, 1);
    const std::vector<u8> fw = SimNandUnitsPattern(unit, 7);
    for (NandArray* n : {&a, &b}) ASSERT_EQ(n->Program({0, 0, 6, 2}, 1, 0, fw.data(), unit), NandResult::Ok);

    const std::vector<u8> serial = {'S', 'N', '0', '1'};
    ASSERT_EQ(a.Rewrite({0, 0, 6, 2}, 100, serial.data(), 4), NandResult::Ok);
    std::vector<u8> want = fw;
    std::copy(serial.begin(), serial.end(), want.begin() + 100);
    EXPECT_EQ(ReadUnit(a, {0, 0, 6, 2}), want);
    EXPECT_EQ(ReadUnit(b, {0, 0, 6, 2}), fw);

    // A part of a unit on each drive: equal rows share, and what is left out reads 0xFF.
    const size_t before = UnitsInUse();
    for (NandArray* n : {&a, &b})
        ASSERT_EQ(n->Program({1, 0, 6, 0}, 1, 10, serial.data(), 4), NandResult::Ok);
    EXPECT_EQ(UnitsInUse(), before + 1);
    std::vector<u8> part(unit, 0xFF);
    std::copy(serial.begin(), serial.end(), part.begin() + 10);
    EXPECT_EQ(ReadUnit(b, {1, 0, 6, 0}), part);
}

// A unit seen in place reports what a read of the whole unit reports.
TEST(NandUnits, ViewReportsAsAReadOfTheUnit) {
    const NandGeometry g = Small();
    const u32 unit = g.UnitBytes();
    NandArray nand(g, 3);
    const std::vector<u8> data = SimNandUnitsPattern(unit, 9);
    ASSERT_EQ(nand.Program({0, 0, 7, 1}, 2, unit, data.data(), unit), NandResult::Ok);
    ASSERT_EQ(nand.Program({0, 0, 7, 2}, 2, 0, data.data(), unit), NandResult::Ok);
    nand.MakeUncorrectable({0, 0, 7, 2});
    nand.MarkBad(1, 0, 9);
    struct Case {
        const char* what;
        NandPage at;
        u8 ecc;
        u32 unit;
        NandResult want;
    } cases[] = {
        {"programmed", {0, 0, 7, 1}, 2, 1, NandResult::Ok},
        {"programmed, raw", {0, 0, 7, 1}, NandArray::kEccRaw, 1, NandResult::Ok},
        {"another ECC mode", {0, 0, 7, 1}, 3, 1, NandResult::Uncorrectable},
        {"unit of the row not written", {0, 0, 7, 1}, 2, 0, NandResult::Erased},
        {"row not written", {0, 0, 7, 3}, 2, 0, NandResult::Erased},
        {"made uncorrectable", {0, 0, 7, 2}, 2, 0, NandResult::Uncorrectable},
        {"bad block", {1, 0, 9, 0}, 2, 0, NandResult::Uncorrectable},
        {"no such unit", {0, 0, 7, 1}, 2, NandArray::kUnitsPerRow, NandResult::OutOfRange},
        {"no such page", {0, 0, 7, 8}, 2, 0, NandResult::OutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const u8* bytes = reinterpret_cast<const u8*>(1);
        const NandResult got = nand.View(c.at, c.ecc, c.unit, &bytes);
        EXPECT_EQ(got, c.want);
        if (c.want != NandResult::OutOfRange) {
            std::vector<u8> read(unit);
            EXPECT_EQ(nand.Read(c.at, c.ecc, c.unit * unit, read.data(), unit), c.want);
        }
        if (got == NandResult::Ok)
            EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes));
        else
            EXPECT_EQ(bytes, nullptr);
    }
}

// Drives on their own threads program, share and erase the same bytes at once (run under the
// thread sanitizer too): every drive reads back its own, and nothing stays stored afterwards.
TEST(NandUnits, DrivesShareUnitsFromTheirOwnThreads) {
    const NandGeometry g = Small();
    const u32 unit = g.UnitBytes();
    const size_t before = UnitsInUse();
    const std::vector<u8> fw = SimNandUnitsPattern(unit, 3);
    constexpr int kDrives = 8;
    std::vector<int> failures(kDrives, 0);
    {
        std::vector<std::jthread> threads;
        for (int d = 0; d < kDrives; ++d)
            threads.emplace_back([&, d] {
                NandArray nand(g, static_cast<u32>(d));
                const std::vector<u8> own = SimNandUnitsPattern(unit, static_cast<u8>(100 + d));
                for (int round = 0; round < 50; ++round) {
                    for (u16 page = 0; page < 4; ++page)
                        nand.Program({0, 0, 4, page}, 1, 0, (page % 2 ? own : fw).data(), unit);
                    for (u16 page = 0; page < 4; ++page)
                        if (ReadUnit(nand, {0, 0, 4, page}) != (page % 2 ? own : fw)) ++failures[d];
                    nand.Erase(0, 0, 4);
                }
                nand.Program({1, 0, 4, 0}, 1, 0, fw.data(), unit);
            });
    }
    EXPECT_EQ(failures, std::vector<int>(kDrives, 0));
    EXPECT_EQ(UnitsInUse(), before);
}

}  // namespace
