// Table pages of the normal numbering: byte-exact pages of a tiny model, the bounded writer, the
// partial-good pages and their limits.
#include <gtest/gtest.h>

#include <cstring>

#include "KQLib/images/V_RemapTables.h"
#include "RemapTablesFixture.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

// Checks the table-page generators against exact bytes, record counts and page limits. Many tests
// take one tiny model from the fixture, hand it to a generator that fills a page set and, for
// remaps, a set of counters, and then compare the page behind its 16-byte signature. The model's
// defect lists, remap lists and unit states describe the same faults in different forms, so a
// change to one usually needs a matching change to the others. The helper below sets a unit's bad
// count but leaves its planes good; a test that needs a plane state must set it itself.
SuperBlockBadInfo RemapTablesSbu(u16 sbu, u16 bad) {
    SuperBlockBadInfo r{};
    r.wSbu = sbu;
    r.wBadCount = bad;
    std::memset(r.ucState, BLK_GOOD, sizeof r.ucState);
    return r;
}

// Tiny returns its model by value, so a test may spoil its own copy without touching another's.
// The expected bytes further down are worked out from these exact numbers; a changed entry here
// changes several of those strings.
class RemapTablesTest : public testsupport::SettingsTest {
protected:
    // Channels 0-1, banks 0-1, 2 planes, 64 + 4 blocks per CE (S = 32, N = 34); die (1, 1) absent.
    _VectorInfo Tiny() {
        _VectorInfo m;
        m.env = MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64, .ext = 4});
        // The map is indexed by bank x 4 + channel, and 0xFF marks a die that is not there. This
        // entry takes bank 1 away from channel 1 only.
        m.env.geo.ucCEMap[1 * 4 + 1] = 0xFF;
        m.env.set.DisableMptLog = 0x04;
        m.vDefect[0][0].push_back({5, 0x21, 0x00, 0});      // plane 1 bad
        m.vExtDefect[0][0].push_back({33, 0x42, 0x00, 0});  // plane 0 bad, later flag
        m.vDefect[0][1].push_back({7, 0x20, 0x01, 0});      // both planes bad
        // The remap lists are indexed by channel, bank and plane. A record holds the good block
        // first and the bad one second, while the page stores them the other way round: {30, 5}
        // becomes 05 00 1E 00.
        m.vRemap[0][0][1].push_back({30, 5, 0x00, 1});
        // 0xFFFF in place of a bad block makes this a reserve entry: block 29 is spare and
        // replaces nothing yet.
        m.vReserveRemap[0][0][0].push_back({29, 0xFFFF, 0x00, 0});
        // Virtual remaps count plane blocks, unit x planes + plane. So 57 is unit 28 on plane 1
        // and 14 is unit 7 on plane 0, the same two places that get virtual-remap states below.
        m.vVirtRemap[0][1].push_back({57, 14, 0x01, 0});
        SuperBlockBadInfo s5 = RemapTablesSbu(5, 1), s7 = RemapTablesSbu(7, 2), s28 = RemapTablesSbu(28, 1);
        // The states follow the lists above by channel, bank and plane: unit 5 lost plane 1 of
        // bank 0 to a remap, unit 7 lost plane 0 of bank 1 to a virtual remap and keeps plane 1
        // bad, and unit 28 gave its plane 1 away as the target.
        s5.ucState[0][0][1] = BLK_REMAPPED;
        s7.ucState[0][1][0] = BLK_VREMAPPED;
        s7.ucState[0][1][1] = BLK_BAD;
        s28.ucState[0][1][1] = BLK_VREMAP_TARGET;
        m.vSbuInfo = {s5, s7, s28};
        // Slots 0 and 2 are filled out of order with a gap between them. The early page must show
        // 3 before 20 and no entry for the empty slot.
        m.wLaterRsvBU[0] = 20;
        m.wLaterRsvBU[2] = 3;
        return m;
    }
};

TEST_F(RemapTablesTest, SignaturesOfEveryType) {
    const struct {
        u8 type;
        const char* head;
    } cases[] = {{TBL_DEFECT, "E9 86 AA 55"},
                 {TBL_EARLY, "45 79 AA 55"},
                 {TBL_REMAP, "9E 68 55 AA"},
                 {TBL_VIRT_REMAP, "41 56 AA 55"},
                 {TBL_SYSTEM, "53 59 53 50"}};
    for (const auto& c : cases) {
        u8 page[16] = {};
        // The signature takes the first 16 bytes of a page: four that depend on the type and
        // twelve that these five types share.
        vRM_FillTableSignature(page, c.type);
        EXPECT_EQ(HexOf(page, 16), std::string(c.head) + " " + SigTail()) << int(c.type);
        EXPECT_TRUE(vRM_HasTableSignature(page, c.type));
    }
    u8 page[16] = {};
    vRM_FillTableSignature(page, TBL_PARTIAL_GOOD);
    // The partial-good signature is plain text that fills all 16 bytes with no terminator, so the
    // length has to be passed to the string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page), 16), "DRV470X_PAR_V000");
    u8 none[16] = {};
    vRM_FillTableSignature(none, 3);
    EXPECT_EQ(std::count(none, none + 16, 0), 16) << "an unknown type writes nothing";
    EXPECT_FALSE(vRM_HasTableSignature(none, 3));
}

TEST_F(RemapTablesTest, TinyModelPagesByteForByte) {
    _VectorInfo m = Tiny();
    TablePageSet pages;
    RemapCountSet counts{};
    // Pages are looked up as the table's first index plus the channel, so one call fills the pages
    // of both channels. The two remap generators share one counter set, which is checked at the
    // end.
    ASSERT_TRUE(vRM_GenDefectTable(0, m, pages));
    ASSERT_TRUE(vRM_GenRemapTable(0, counts, m, pages));
    ASSERT_TRUE(vRM_GenEarlyTable(0, m, pages));
    ASSERT_TRUE(vRM_GenVirtualRemapTable(0, counts, m, pages));
    ASSERT_EQ(pages.page[kPageDefect].size(), 16384u);
    EXPECT_EQ(HexOf(pages.page[kPageDefect].data(), 16), "E9 86 AA 55 " + SigTail());
    // Bank record, entries (GID code, channel), ext entries after the bank's own, end = 2 banks.
    EXPECT_EQ(BodyHex(pages.page[kPageDefect]),
              "FB A0 00 00 05 00 20 00 21 00 41 00 FB A0 01 00 07 00 22 00 FE D1 02 00 ");
    EXPECT_EQ(BodyHex(pages.page[kPageDefect + 1]), "FB A0 00 01 FE D1 02 01 ")
        << "absent bank 1 still counts";
    EXPECT_EQ(BodyHex(pages.page[kPageRemap]),
              "A0 EB 00 00 E0 ED 00 00 E0 EA 00 00 FF FF 1D 00 E0 EA 01 00 05 00 1E 00 "
              "A0 EB 01 00 E0 ED 00 00 E0 EA 00 00 E0 EA 01 00 D1 EE 02 00 ");
    EXPECT_EQ(BodyHex(pages.page[kPageRemap + 1]),
              "A0 EB 00 00 E0 ED 00 00 E0 EA 00 00 E0 EA 01 00 D1 EE 02 00 ");
    // Reserve entries come back as plane blocks on the virtual-remap page.
    EXPECT_EQ(BodyHex(pages.page[kPageVirtRemap]),
              "CD AB 00 00 FF FF 3A 00 CD AB 01 00 0E 00 39 00 BA DC 02 00 ");
    EXPECT_EQ(BodyHex(pages.page[kPageVirtRemap + 1]), "CD AB 00 00 BA DC 02 00 ");
    // Every present bank gets the later-reserve BUs; remapped planes are not listed.
    EXPECT_EQ(BodyHex(pages.page[kPageEarly], 2), "00 FB 03 00 14 00 01 FB 03 00 07 00 14 00 1C 00 02 FE ");
    EXPECT_EQ(BodyHex(pages.page[kPageEarly + 1], 2), "00 FB 03 00 14 00 02 FE ");
    EXPECT_EQ(counts.wValidRemap, 1);
    EXPECT_EQ(counts.wReserveRemap, 1);
    EXPECT_EQ(counts.wChReserveRemap[0], 1);
    EXPECT_EQ(counts.wValidVirtRemap, 1);
    EXPECT_EQ(counts.wReserveVirtRemap, 1);
    EXPECT_EQ(counts.wChReserveVirtRemap[0], 1);
    EXPECT_TRUE(pages.page[kPageDefect + 2].empty()) << "no page past the channel count";
}

TEST_F(RemapTablesTest, EarlyTableSecondGenerator) {
    _VectorInfo m = Tiny();
    m.env.set.EnPartialGood = 1;
    // With a threshold of 1, unit 7 with its bad count of 2 is listed for both banks and even on
    // channel 1, where none of its planes is bad. Units 5 and 28 have a count of 1 and stay out.
    m.env.set.RmpPartialTHR = 1;
    TablePageSet pages;
    ASSERT_TRUE(vRM_GenEarlyTableV2(0, m, pages));
    // Only the channel's last list is sorted and receives the later-reserve BUs.
    EXPECT_EQ(BodyHex(pages.page[kPageEarly], 2), "00 FB 07 00 01 FB 03 00 07 00 14 00 02 FE ");
    EXPECT_EQ(BodyHex(pages.page[kPageEarly + 1], 2), "00 FB 03 00 07 00 14 00 02 FE ");
    // A channel without any present bank: the later-reserve BUs and the end word.
    m.env.geo.ucCEMap[1 * 4 + 0] = m.env.geo.ucCEMap[0 * 4 + 1] = 0xFF;
    ASSERT_TRUE(vRM_GenEarlyTableV2(0, m, pages));
    EXPECT_EQ(BodyHex(pages.page[kPageEarly + 1], 2), "03 00 14 00 02 FE ");
}

TEST_F(RemapTablesTest, RemapSwitchAndQuota) {
    _VectorInfo m = Tiny();
    // Switching remapping off drops the pair 5 to 30 from the page and from the count, but the
    // reserve entry for block 29 is still written.
    m.env.set.RemapEnable = 0;
    TablePageSet pages;
    RemapCountSet counts{};
    ASSERT_TRUE(vRM_GenRemapTable(0, counts, m, pages));
    EXPECT_EQ(BodyHex(pages.page[kPageRemap]),
              "A0 EB 00 00 E0 ED 00 00 E0 EA 00 00 FF FF 1D 00 E0 EA 01 00 "
              "A0 EB 01 00 E0 ED 00 00 E0 EA 00 00 E0 EA 01 00 D1 EE 02 00 ")
        << "markers and reserve entries only";
    EXPECT_EQ(counts.wValidRemap, 0);
    // Remaps that fill the table leave a quota of 0: no reserve entry on either page.
    m.env.set.RemapEnable = 1;
    m.vRemap[0][1][0].assign(8064, RmpRecord{31, 1, 0x01, 0});
    m.env.geo.SectorPerPage = 255;  // room for the pairs; the slot limit applies
    counts = {};
    // A 16 KB slot has room for (16384 - 16) / 4 = 4,092 records, so a larger page size does not
    // help these pairs.
    EXPECT_FALSE(vRM_GenRemapTable(0, counts, m, pages)) << "8,064 pairs do not fit a 16 KB slot";
    m.vRemap[0][1][0].clear();
    // This time the 8,064 pairs are virtual ones. They are not written to the remap page, so the
    // generator succeeds, yet they use up the quota that the reserve entries share.
    m.vVirtRemap[0][0].assign(8064, RmpRecord{31, 1, 0x00, 0});
    counts = {};
    ASSERT_TRUE(vRM_GenRemapTable(0, counts, m, pages));
    EXPECT_EQ(counts.wReserveRemap, 0);
    EXPECT_EQ(counts.wChReserveRemap[0], 0);
}

TEST_F(RemapTablesTest, SystemPageListAndOverflow) {
    _VectorInfo m = Tiny();
    TablePageSet pages;
    // The last argument lands at byte 28 of the page, low byte first. The list opens with its mark
    // at byte 32, so the first unit number stands at byte 34.
    ASSERT_TRUE(vRM_GenSystemTable(0, m, pages, 0x1234));
    std::string want = "00 00 00 00 00 00 00 00 00 00 00 00 34 12 00 00 51 54 ";
    // Units that have a bad-unit record are left out whatever their plane states, and the list
    // ends at unit 31, short of the extended units.
    for (int j = 2; j < 32; ++j)
        if (j != 5 && j != 7 && j != 28) want += HexOf(std::vector<u8>{u8(j), 0}.data(), 2);
    want += "54 51 ";
    EXPECT_EQ(BodyHex(pages.page[kPageSystem], 2), want);
    EXPECT_EQ(pages.page[kPageSystem + 1], pages.page[kPageSystem]);
    // The first listed unit is 4 / planes: unit 4 for one plane, unit 1 for four, and unit 2 for
    // the two planes above.
    for (const auto& [planes, first] : {std::pair{1, 4}, {4, 1}}) {
        _VectorInfo n;
        n.env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = u8(planes), .blocks = 64});
        ASSERT_TRUE(vRM_GenSystemTable(0, n, pages, 0));
        EXPECT_EQ(TableRd16(pages.page[kPageSystem].data() + 34), first) << planes << " planes";
    }

    // One plane and 8,192 units: the full list needs 16,412 bytes, more than a 16 KB page.
    _VectorInfo big;
    big.env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 8192});
    testsupport::LogCapture log;
    // The list runs from unit 4 to 8191, which is 8,188 entries: 34 + 8,188 x 2 + 2 = 16,412
    // bytes. Dropping 14 units saves 28 bytes and puts the end mark into the last word, at 16,382.
    EXPECT_FALSE(vRM_GenSystemTable(0, big, pages, 0));
    EXPECT_TRUE(log.contains("System table of CH0 does not fit its page"));
    EXPECT_EQ(pages.page[kPageSystem].size(), 16384u) << "the writer stayed inside the page";
    for (u16 s = 100; s < 114; ++s) big.vSbuInfo.push_back(RemapTablesSbu(s, 1));
    EXPECT_TRUE(vRM_GenSystemTable(0, big, pages, 0)) << "14 bad SBUs make it fit exactly";
    EXPECT_EQ(TableRd16(pages.page[kPageSystem].data() + 16382), SYS_MARK_END);
}

TEST_F(RemapTablesTest, DefectPageOverflowFailsTheGenerator) {
    // A 512-byte page: 124 records after the signature. Channel 0 holds 2 bank records, the end record and 3
    // entries besides the added ones.
    for (const auto& [added, fits] : {std::pair{118, true}, {119, false}}) {
        _VectorInfo n = Tiny();
        n.env.geo.SectorPerPage = 1;
        // The added units start at 100, far beyond this model's 34. The generator does not mind,
        // so only the number of records decides: 6 + 118 = 124 fits and one more does not.
        for (u16 u = 0; u < added; ++u) n.vDefect[0][0].push_back({u16(100 + u), 0x20, 0, 0});
        TablePageSet pages;
        testsupport::LogCapture log;
        EXPECT_EQ(vRM_GenDefectTable(0, n, pages), fits) << added;
        EXPECT_EQ(log.contains("Defect table of CH0 does not fit its page"), !fits);
        ASSERT_EQ(pages.page[kPageDefect].size(), 512u);
        if (fits) {
            EXPECT_EQ(TableRd16(pages.page[kPageDefect].data() + 508), DEF_MARK_END);
        }
    }
}

TEST_F(RemapTablesTest, PartialGoodTinyPage) {
    _VectorInfo m = Tiny();
    m.env.set.EnPartialGood = 1;
    m.env.set.LunNumCount = 2;
    TablePageSet pages;
    ASSERT_TRUE(vRM_GenPartialGoodTable(0, m, pages));
    const std::vector<u8>& buf = pages.page[kPagePartialGood];
    ASSERT_EQ(buf.size(), 4u * 16384);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), 16), "DRV470X_PAR_V000");
    EXPECT_EQ(HexOf(buf.data() + 16, 2), "03 00 ");
    // Records start at byte 32 as pairs of unit number and bad count: (5, 1), (7, 2) and (28, 1).
    EXPECT_EQ(HexOf(buf.data() + 32, 12), "05 00 01 00 07 00 02 00 1C 00 01 00 ");
    // Bitmaps at 64: bit 5 = die 0, channel 0, bank 1, plane 1.
    EXPECT_EQ(HexOf(buf.data() + 64, 8), "00 00 00 00 00 00 00 00 ");
    EXPECT_EQ(HexOf(buf.data() + 96, 8), "20 00 00 00 00 00 00 00 ");
    EXPECT_EQ(HexOf(buf.data() + 128, 8), "20 00 00 00 00 00 00 00 ");
    // The pages left over still carry the signature and a count of 0, so a reader can tell an
    // empty page from an unwritten one.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(buf.data() + i * 16384, "DRV470X_PAR_V000", 16), 0);
        EXPECT_EQ(TableRd16(buf.data() + i * 16384 + 16), 0);
    }
    // Partial good off: four zero pages and true.
    m.env.set.EnPartialGood = 0;
    ASSERT_TRUE(vRM_GenPartialGoodTable(0, m, pages));
    EXPECT_EQ(std::count(pages.page[kPagePartialGood].begin(), pages.page[kPagePartialGood].end(), 0),
              4 * 16384);
}

TEST_F(RemapTablesTest, PartialGoodRecordCounts) {
    struct Case {
        int records;
        bool ok;
        std::vector<int> perPage;
    };
    const Case cases[] = {
        {0, true, {0, 0, 0, 0}},     {440, true, {440, 0, 0, 0}},
        {441, true, {440, 1, 0, 0}}, {1760, true, {440, 440, 440, 440}},
        {1761, false, {}},
    };
    for (const Case& c : cases) {
        _VectorInfo m;
        m.env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 8192});
        m.env.set.EnPartialGood = 1;
        m.env.set.LunNumCount = 2;
        for (int i = 0; i < c.records; ++i) m.vSbuInfo.push_back(RemapTablesSbu(u16(2 + i), 1));
        // Two dies x two planes make 4, and the count has to be below that. Were this unit taken,
        // the case of 440 records would spill a 441st onto the second page.
        m.vSbuInfo.push_back(RemapTablesSbu(3000, 4));  // bad count not below dies x planes: not a record
        TablePageSet pages;
        ASSERT_EQ(vRM_GenPartialGoodTable(0, m, pages), c.ok) << c.records;
        for (size_t i = 0; i < c.perPage.size(); ++i)
            EXPECT_EQ(TableRd16(pages.page[kPagePartialGood].data() + i * 16384 + 16), c.perPage[i])
                << c.records;
    }
}

TEST_F(RemapTablesTest, PartialGoodLimits) {
    // Capacity 7168 / ((4 x 64 + 7) / 8 + 1) = 217: 216 records pass, 217 do not.
    for (const auto& [records, ok] : {std::pair{216, true}, {217, false}}) {
        // With 64 dies and 4 planes, (256 + 7) / 8 + 1 = 33 and 7168 / 33 = 217. The number of
        // records has to stay below that capacity, not just reach it.
        _VectorInfo m;
        m.env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = 4, .blocks = 8192});
        m.env.set.EnPartialGood = 1;
        m.env.set.LunNumCount = 64;
        for (int i = 0; i < records; ++i) m.vSbuInfo.push_back(RemapTablesSbu(u16(1 + i), 1));
        TablePageSet pages;
        EXPECT_EQ(vRM_GenPartialGoodTable(0, m, pages), ok) << records;
    }
    // A smaller page holds fewer records: an 8 KB page takes 226.
    RemapGeometry g = MakeEnv({.C = 1, .banks = 1, .P = 2, .blocks = 8192}).geo;
    g.SectorPerPage = 16;
    // Each record costs 4 bytes plus a 32-byte bitmap behind a 32-byte head: 32 + 226 x 36 = 8,168
    // fits into 8,192, while 227 records would need 8,204.
    EXPECT_EQ(vRM_PartialGoodPerPage(g), 226);
    // No record qualifies with no die counted (LunNumCount 0).
    _VectorInfo none = Tiny();
    none.env.set.EnPartialGood = 1;
    u8 needed = 0;
    u16 last = 0, total = 0;
    vRM_CountPartialGoodRecords(0, none, 440, needed, last, total);
    EXPECT_EQ(total, 0);
    // One page is still asked for when there are no records, since the table is written even if it
    // is empty.
    EXPECT_EQ(needed, 1);
    // Die fields 2 and 3 would address bits 256 and up: the die map is refused.
    _VectorInfo twoDies = Tiny();
    twoDies.env.set.EnPartialGood = 1;
    twoDies.env.set.LunNumCount = 2;
    twoDies.env.geo.ucCEMap[1 * 4 + 0] = 0x44;  // die 2
    TablePageSet pages;
    testsupport::LogCapture log;
    EXPECT_FALSE(vRM_GenPartialGoodTable(0, twoDies, pages));
    EXPECT_TRUE(log.contains("cannot be described by a partial-good bitmap"));
}

TEST_F(RemapTablesTest, ClearVectorInfoEmptiesTheModel) {
    _VectorInfo m = Tiny();
    vRM_ClearVectorInfo(m);
    EXPECT_TRUE(m.vSbuInfo.empty());
    EXPECT_TRUE(m.vDefect[0][0].empty());
    EXPECT_TRUE(m.vExtDefect[0][0].empty());
    EXPECT_TRUE(m.vRemap[0][0][1].empty());
    EXPECT_TRUE(m.vReserveRemap[0][0][0].empty());
    EXPECT_TRUE(m.vVirtRemap[0][1].empty());
    EXPECT_EQ(m.wLaterRsvBU[0], 20) << "plain members stay";
}

}  // namespace
