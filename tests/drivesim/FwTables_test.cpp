// The simulated firmware reads the generated tables from its loader block: on random models no
// bad plane block is reachable through them, and malformed tables keep the drive from booting.
#include "drivesim/FwTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "FwTableGeometry.h"
#include "KQLib/images/V_RemapTables.h"
#include "RemapTablesFixture.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

// Builds the 128 logical pages of a loader block with just the table pages in place and hands them
// to the loader through a callback. On failure the optional is empty and why names the check that
// refused; why is not cleared here, so callers that reuse one string clear it first.
std::optional<drivesim::FwTables> FwTablesBoot(const TablePageSet& pages,
                                               const drivesim::FwTableGeometry& geo, std::string& why) {
    std::vector<std::vector<u8>> loader(128);
    // Pages 4 to 23 come from the generated set. The other entries stay empty vectors, so asking
    // for one of them yields a span of length zero. The spans point into the local loader vector
    // and hold only during this call.
    for (int i = 4; i < 24; ++i) loader[i] = LoaderPage(pages, i);
    return drivesim::FwLoadTables(
        geo, [&](int i) { return std::span<const uint8_t>(loader[i]); }, why);
}

class FwTablesTest : public testsupport::SettingsTest {};

TEST_F(FwTablesTest, NoBadBlockIsReachableOnRandomModels) {
    // One generator with a fixed seed runs through all shapes and rounds, so a failure repeats on
    // the next run. Adding a shape or one more draw changes every model that comes after it.
    std::mt19937 rng(99);
    // Five shapes with six rounds each give 30 models. They cover one to four channels, including
    // three, one to four planes, and two layouts with superDie set.
    const GeoSpec geos[] = {
        {.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 256, .ext = 8},
        {.C = 4, .banks = 2, .luns = 1, .P = 4, .blocks = 512},
        {.C = 1, .banks = 4, .luns = 1, .P = 1, .blocks = 128, .ext = 4},
        {.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 256, .ext = 8, .superDie = true},
        {.C = 3, .banks = 1, .luns = 2, .P = 4, .blocks = 512, .superDie = true},
    };
    for (const GeoSpec& shape : geos)
        for (int round = 0; round < 6; ++round) {
            RandomTables t;
            t.m.env = MakeEnv(shape);
            t.m.env.set.DisableMptLog = 5;
            // A reference into the model, not a copy: the changes to U and ucCEMap below must be
            // in place before the tables are filled and generated, and FwGeo later derives the
            // firmware geometry from the same object.
            RemapGeometry& g = t.m.env.geo;
            // Rounds 0, 2 and 4 keep U equal to N; rounds 1, 3 and 5 make it one larger, so both
            // cases are met on every shape.
            g.U = static_cast<u16>(g.N + round % 2);
            // Each bank after the first has a one in four chance of losing the die of one channel.
            // The map has four entries per bank, so bank 1, channel 2 is entry 1 * 4 + 2 = 6. Bank
            // 0 is left whole, which keeps at least one die on every channel.
            for (int b = 1; b < g.K; ++b)
                if (rng() % 4 == 0) g.ucCEMap[b * 4 + rng() % g.C] = 0xFF;
            FillRandomTables(rng, t, 16, 40, 30, 2);
            const TablePageSet pages = Generate(t.m);
            const drivesim::FwTableGeometry geo = FwGeo(g);
            std::string why;
            const auto fw = FwTablesBoot(pages, geo, why);
            ASSERT_TRUE(fw) << why;
            // Collects the bad blocks that resolve to some other block; its size is compared with
            // the number of remap records at the end of the round.
            std::set<std::tuple<int, int, int>> replaced;  // (ch, bank, plane block) from the model
            for (int ch = 0; ch < g.C; ++ch)
                for (int b = 0; b < g.K; ++b) {
                    // A slot marked 0xFF above has no die, so there is nothing to resolve on it.
                    if (!g.Present(ch, b)) continue;
                    for (int u = 0; u < g.N; ++u)
                        for (int p = 0; p < g.P; ++p) {
                            const bool bad = t.bad.count({ch, b, u, p}) > 0;
                            // Plane blocks are numbered unit by unit: with four planes, unit 3
                            // plane 2 is block 3 * 4 + 2 = 14. A block must be reported usable
                            // exactly when the model does not list it as bad.
                            EXPECT_EQ(drivesim::FwBlockUsable(*fw, geo, ch, b, u * g.P + p), !bad);
                            const int64_t phys = drivesim::FwResolveBlock(*fw, geo, ch, b, u, p);
                            // A negative result means no block stands behind the address. That is
                            // acceptable for a bad block without a replacement, but a good block
                            // must always resolve.
                            if (phys < 0) {
                                EXPECT_TRUE(bad);
                                continue;
                            }
                            // The result is a plane block number again, split back into unit and
                            // plane: with two planes, 61 is unit 30 plane 1. Whether the block is
                            // the original or a replacement, it must not be in the bad set.
                            EXPECT_EQ(t.bad.count({ch, b, int(phys / g.P), int(phys % g.P)}), 0u)
                                << "C" << ch << " B" << b << " U" << u << " P" << p << " reaches a bad block";
                            if (bad) replaced.insert({ch, b, u * g.P + p});
                        }
                }
            // Counts the records the model asked for, kept per plane in vRemap and per bank in
            // vVirtRemap. Equal totals need each record to serve a different bad block, since the
            // set holds a block once; a record that is dropped or sits on an absent die makes the
            // totals differ.
            size_t remaps = 0;
            for (int ch = 0; ch < g.C; ++ch)
                for (int b = 0; b < g.K; ++b) {
                    for (int p = 0; p < g.P; ++p) remaps += t.m.vRemap[ch][b][p].size();
                    remaps += t.m.vVirtRemap[ch][b].size();
                }
            EXPECT_EQ(replaced.size(), remaps) << "every remap of the model is in force";
        }
}

TEST_F(FwTablesTest, MalformedTablesDoNotBoot) {
    _VectorInfo m;
    m.env = MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64, .ext = 4});
    m.env.set.DisableMptLog = 5;
    m.vDefect[0][0].push_back({5, 0x21, 0x00, 0});
    m.vDefect[0][1].push_back({7, 0x20, 0x01, 0});
    // Gives unit 30 plane 1 of bank 0 to the bad unit 5 on the same plane. The checks at the end
    // of the test look up this very block.
    m.vRemap[0][0][1].push_back({30, 5, 0x00, 1});
    // These are plane block numbers: with two planes, replacement 57 is unit 28 plane 1 and defect
    // 14 is unit 7 plane 0. That is why units 28 and 7 are in the list below.
    m.vVirtRemap[0][1].push_back({57, 14, 0x01, 0});
    // Units with a block that is bad or given away (unit 5 also without its remap page): none of
    // them is all-good.
    m.vSbuInfo = {Sbu(5, 1), Sbu(7, 1), Sbu(28, 1), Sbu(30, 1)};
    const TablePageSet good = Generate(m);
    const drivesim::FwTableGeometry geo = FwGeo(m.env.geo);
    std::string why;
    // The unpatched tables must boot first; otherwise the refusals below would prove nothing about
    // the patched bytes.
    ASSERT_TRUE(FwTablesBoot(good, geo, why)) << why;

    // One patch of the good tables: bytes are written over the given page at offset, and why is a
    // part of the refusal text that must come back.
    struct Case {
        const char* name;
        int page;
        size_t offset;
        std::vector<u8> bytes;
        const char* why;
    };
    // Entry n of a table page starts at 16 + 4 * n, after a 16-byte head. The defect page holds
    // two bank markers and two defects, so its end record is entry 4, at byte 32. The rows depend
    // on the model above: 0x05 as replacement is refused because unit 5 is bad on that plane, and
    // 0x40 is 64, the block count.
    const Case cases[] = {
        {"signature", kPageDefect + 1, 0, {0x00}, "defect page signature"},
        {"defect code", kPageDefect, 16 + 6, {0x03}, "defect entry code"},
        {"defect entry out of range", kPageDefect, 16 + 4, {0x40, 0x00}, "defect entry out of range"},
        {"defect end", kPageDefect, 16 + 4 * 4 + 2, {0x03}, "defect end value"},
        {"no end record", kPageDefect, 16 + 4 * 4, {0, 0, 0, 0}, "without end record"},
        {"bank order", kPageRemap, 16 + 2, {0x01}, "bank marker out of order"},
        {"plane marker", kPageRemap, 16 + 4 * 3 + 2, {0x02}, "plane marker out of range"},
        {"replacement is bad", kPageRemap, 16 + 4 * 4 + 2, {0x05}, "replacement is a bad block"},
        {"replacement out of range", kPageRemap, 16 + 4 * 4 + 2, {0x40}, "replacement out of range"},
        {"virtual end", kPageVirtRemap, 16 + 4 * 3 + 2, {0x09}, "remap end value"},
        {"early end", kPageEarly, 16 + 4, {0x05, 0xFE}, "early end value"},
        {"system pages differ", kPageSystem + 1, 34, {0x03}, "system"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the good pages, so exactly one thing is wrong at a
        // time.
        TablePageSet bad = good;
        std::memcpy(bad.page[c.page].data() + c.offset, c.bytes.data(), c.bytes.size());
        // A message left by the case before could otherwise satisfy the text check below.
        why.clear();
        EXPECT_FALSE(FwTablesBoot(bad, geo, why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    // Two defect blocks on one replacement, across the remap and the virtual-remap page.
    _VectorInfo twice = m;
    // Block 61 is 30 * 2 + 1, unit 30 plane 1, which vRemap already gives to unit 5. Block 12
    // would become its second user, so the clash shows only when both tables are looked at
    // together.
    twice.vVirtRemap[0][0].push_back({61, 12, 0x00, 0});
    std::string reason;
    EXPECT_FALSE(FwTablesBoot(Generate(twice), geo, reason));
    EXPECT_NE(reason.find("block replaces two blocks"), std::string::npos) << reason;
    // A drive without remapping carries fill where its remap pages would be.
    TablePageSet off = good;
    for (int ch = 0; ch < 2; ++ch)
        std::fill(off.page[kPageRemap + ch].begin(), off.page[kPageRemap + ch].end(), 0x5A);
    const auto fw = FwTablesBoot(off, geo, why);
    ASSERT_TRUE(fw) << why;
    EXPECT_TRUE(fw->remapOff);
    // Unit 5 plane 1 had unit 30 as its replacement; with the remap page ignored it has none and
    // must not resolve.
    EXPECT_EQ(drivesim::FwResolveBlock(*fw, geo, 0, 0, 5, 1), -1);
    EXPECT_EQ(fw->hspdCount, 7);
}

}  // namespace

namespace {

// The firmware's geometry by its system parameter page's die map, on a flash of four channels of
// two chip enables: the slots it keeps, its channels, and the maps it refuses to boot with.
TEST(FwDieMap, TheFirmwareKeepsToTheDiesItsParameterPageLists) {
    // Start of the parameter block within the page; the field offsets below are added to it. The
    // die map entry of slot 5, for example, is byte 944 + 424 + 5 = 1373.
    constexpr size_t kParam = 944;
    struct Case {
        const char* name;
        std::vector<std::pair<int, u8>> map;  // slot (CE x 4 + channel), packed die
        std::vector<u8> order;                // the firmware's die order
        // Compared as a whole, unlike the partial matches of the table tests, so the slot or die
        // number in the message counts too.
        std::string refusal;                  // empty: boots
        int channels;
        std::vector<int> kept;  // the slots kept
    } cases[] = {
        {"no die map: the flash's own geometry", {}, {}, "", 4, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"channel 1 CE 0 left out, packed",
         {{0, 0x00}, {1, 0x05}, {2, 0x02}, {3, 0x03}, {4, 0x04}, {5, 0x06}, {6, 0x07}},
         {0x00, 0x05, 0x02, 0x03, 0x04, 0x06, 0x07},
         "",
         4,
         {0, 1, 2, 3, 4, 5, 6}},
        {"channel 3 left out",
         {{0, 0x00}, {1, 0x01}, {2, 0x02}, {4, 0x04}, {5, 0x05}, {6, 0x06}},
         {0x00, 0x01, 0x02, 0x04, 0x05, 0x06},
         "",
         3,
         {0, 1, 2, 4, 5, 6}},
        {"a slot of CE 2, which the flash lacks",
         {{0, 0x00}, {8, 0x08}},
         {0x00, 0x08},
         "die map names a die the flash lacks (slot 8)",
         0,
         {}},
        {"a die outside the chip-enable order",
         {{0, 0x00}, {4, 0x1C}},
         {0x00, 0x1C},
         "die map names a die outside the channel and chip-enable orders (slot 4)",
         0,
         {}},
        {"a die order naming a left-out die",
         {{0, 0x00}, {1, 0x01}},
         {0x00, 0x05},
         "die order names a die the die map leaves out (die 1)",
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, because NarrowToListedDies changes the geometry it is given.
        drivesim::FwTableGeometry g;
        g.channels = 4;
        g.banksPerLun = 2;
        g.ceMap.fill(0xFF);
        // Slots 0 to 7 are four channels on two chip enables; the rest stay 0xFF, which is how a
        // slot without a die is marked.
        for (int slot = 0; slot < 8; ++slot) g.ceMap[static_cast<size_t>(slot)] = static_cast<u8>(slot);
        std::vector<u8> page(16384, 0);
        // The die map and the die order start as 0xFF throughout. The first case writes nothing
        // into them and leaves the count at zero, and the geometry must then stay as it was.
        std::memset(&page[kParam + 424], 0xFF, 64);
        std::memset(&page[kParam + 196], 0xFF, 64);
        const u8 channelOrder[4] = {0, 1, 2, 3}, bankOrder[8] = {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(&page[kParam + 24], channelOrder, 4);
        std::memcpy(&page[kParam + 16], bankOrder, 8);
        for (const auto& [slot, die] : c.map) page[kParam + 424 + static_cast<size_t>(slot)] = die;
        page[kParam + 11] = static_cast<u8>(c.order.size());
        std::copy(c.order.begin(), c.order.end(), page.begin() + kParam + 196);
        std::string why;
        const bool boots = drivesim::NarrowToListedDies(g, page, why);
        EXPECT_EQ(why, c.refusal);
        ASSERT_EQ(boots, c.refusal.empty());
        if (!boots) continue;
        EXPECT_EQ(g.channels, c.channels);
        std::vector<int> kept;
        // Looks at all 64 slots, not just the eight of the flash, so a wrongly added slot is
        // noticed too. Slots keep four per chip enable even when three channels remain: without
        // channel 3, slots 3 and 7 are gaps and slot 4 is still chip enable 1, channel 0.
        for (int slot = 0; slot < 64; ++slot)
            if (g.Present(slot % 4, slot / 4)) kept.push_back(slot);
        EXPECT_EQ(kept, c.kept);
    }
}

}  // namespace
