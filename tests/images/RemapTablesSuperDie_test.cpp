// Super-die pages byte for byte, and the round trip generate -> parse in both numberings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapReadBack.h"
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/images/V_RemapTables.h"
#include "RemapTablesFixture.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

// Adds nothing to SettingsTest beyond a name for the suite. The byte tests pin the page layout
// itself, which a round trip alone could not do: a generator and a parser that share the same
// mistake would still agree.
class SuperDieTablesTest : public testsupport::SettingsTest {};

// One channel, 2 banks x 2 LUNs, 2 planes, 64 blocks per CE: S = N = 16, LUN-1 offset 16.
// Bank 1 is absent; its LUN-1 twin, bank 3, is present.
_VectorInfo TinySuperDie() {
    _VectorInfo m;
    m.env =
        MakeEnv({.C = 1, .banks = 2, .luns = 2, .P = 2, .blocks = 64, .lun1Offset = 16, .superDie = true});
    // The map is indexed by bank x 4 + channel, and 0xFF marks a die as absent.
    m.env.geo.ucCEMap[1 * 4 + 0] = 0xFF;
    m.env.set.DisableMptLog = 0x04;
    // The first field is the unit within its own LUN. On the defect page unit 3 of bank 0 keeps
    // its number, while units 4 and 6 of banks 2 and 3 get the LUN-1 offset: 4 + 16 = 0x14 and 6 +
    // 16 = 0x16.
    m.vDefect[0][0].push_back({3, 0x21, 0x00, 0});
    m.vDefect[0][2].push_back({4, 0x22, 0x02, 0});
    m.vDefect[0][3].push_back({6, 0x20, 0x03, 0});
    // The fields are good unit, defect unit, channel/bank byte and plane. The model holds LUN-1
    // units without the offset; it is added only when a page is written.
    m.vRemap[0][2][0].push_back({10, 4, 0x02, 0});
    m.vRemap[0][0][1].push_back({12, 3, 0x00, 1});
    // A reserve entry has no defect unit yet and carries 0xFFFF in its place. On the virtual page
    // its good unit becomes plane block 9 x 2 + 1 = 19, and with the LUN-1 shift 19 + 32 = 51 =
    // 0x33.
    m.vReserveRemap[0][2][1].push_back({9, 0xFFFF, 0x02, 1});
    // Virtual remaps use plane-block numbers, unit x P + plane: 23 is unit 11 on plane 1, and 12
    // is unit 6 on plane 0. With 32 added they are written as 0x37 and 0x2C.
    m.vVirtRemap[0][3].push_back({23, 12, 0x03, 0});
    SuperBlockBadInfo s3{}, s4{}, s6{};
    // This fill has to come before the single states below, or it would wipe them out.
    for (auto* s : {&s3, &s4, &s6}) std::memset(s->ucState, BLK_GOOD, sizeof s->ucState);
    s3.wSbu = 3;
    s3.wBadCount = s3.wBadCountL0 = 1;
    // A remapped block is not listed on the early page, so bank 0 has just its header there. Units
    // 4 and 6 have blocks in state BLK_BAD and are listed.
    s3.ucState[0][0][1] = BLK_REMAPPED;
    s4.wSbu = 4;
    s4.wBadCount = s4.wBadCountL1 = 1;
    s4.ucState[0][2][0] = BLK_BAD;
    s6.wSbu = 6;
    s6.wBadCount = s6.wBadCountL1 = 2;
    s6.ucState[0][3][0] = BLK_BAD;
    m.vSbuInfo = {s3, s4, s6};
    m.wLaterRsvBU[0] = 9;  // never on a super-die early page
    return m;
}

TEST_F(SuperDieTablesTest, TinyPagesByteForByte) {
    _VectorInfo m = TinySuperDie();
    TablePageSet pages;
    RemapCountSet counts{};
    ASSERT_TRUE(vRM_GenDefectTableSuperDie(0, m, pages));
    ASSERT_TRUE(vRM_GenRemapTableSuperDie(0, counts, m, pages));
    ASSERT_TRUE(vRM_GenEarlyTableSuperDie(0, m, pages));
    ASSERT_TRUE(vRM_GenVirtualRemapTableSuperDie(0, counts, m, pages));
    // Section 1 is written though bank 1 is absent, and holds only its LUN-1 bank; end value 5.
    EXPECT_EQ(BodyHex(pages.page[kPageDefect]),
              "FB A0 00 00 03 00 20 00 14 00 21 00 FB A0 01 00 16 00 22 00 FE D1 05 00 ");
    // A section joins a LUN-0 bank with its LUN-1 twin and has one header per plane; an entry is
    // the defect word, then the good word, low byte first. 14 00 1A 00 is bank 2's 4 -> 10 with 16
    // added to both, 03 00 0C 00 is bank 0's 3 -> 12 unchanged, and FF FF 19 00 is reserve unit 9
    // + 16.
    EXPECT_EQ(BodyHex(pages.page[kPageRemap]),
              "A0 EB 00 00 E0 ED 00 00 E0 EA 00 00 14 00 1A 00 E0 EA 01 00 03 00 0C 00 FF FF 19 00 "
              "A0 EB 01 00 E0 ED 00 00 E0 EA 00 00 E0 EA 01 00 D1 EE 05 00 ");
    // LUN-1 blocks shifted by offset x planes = 32; the reserve entry keeps 0xFFFF.
    EXPECT_EQ(BodyHex(pages.page[kPageVirtRemap]),
              "CD AB 00 00 FF FF 33 00 CD AB 01 00 2C 00 37 00 BA DC 05 00 ");
    // LUN-1 banks list their units + S, no later-reserve BUs; end word counts all four banks.
    EXPECT_EQ(BodyHex(pages.page[kPageEarly], 2), "00 FB 02 FB 14 00 03 FB 16 00 04 FE ");
    // Reserve entries are counted apart from the real remaps. The single one here counts once for
    // each page, as it is written to both the remap and the virtual page.
    EXPECT_EQ(counts.wValidRemap, 2);
    EXPECT_EQ(counts.wReserveRemap, 1);
    EXPECT_EQ(counts.wValidVirtRemap, 1);
    EXPECT_EQ(counts.wReserveVirtRemap, 1);
}

// The model has no defects and no remaps, so the pages hold just headers and end marks, which puts
// the end values at offsets that can be worked out.
TEST_F(SuperDieTablesTest, EndValuesOfFourBanksTwoLuns) {
    _VectorInfo m;
    m.env =
        MakeEnv({.C = 1, .banks = 4, .luns = 2, .P = 2, .blocks = 64, .lun1Offset = 16, .superDie = true});
    TablePageSet pages;
    RemapCountSet counts{};
    ASSERT_TRUE(vRM_GenDefectTableSuperDie(0, m, pages));
    ASSERT_TRUE(vRM_GenRemapTableSuperDie(0, counts, m, pages));
    ASSERT_TRUE(vRM_GenEarlyTableSuperDie(0, m, pages));
    ASSERT_TRUE(vRM_GenVirtualRemapTableSuperDie(0, counts, m, pages));
    // The body starts at byte 16. Four empty sections of 4 bytes follow, then the end mark, and
    // the end value 2 bytes after it.
    EXPECT_EQ(pages.page[kPageDefect][16 + 4 * 4 + 2], 11);
    // The early page has one 2-byte header for each of the 4 x 2 banks, and the low byte of the
    // end word gives that number, 8.
    EXPECT_EQ(TableRd16(pages.page[kPageEarly].data() + 16 + 8 * 2), 0xFE08);
    EXPECT_EQ(TableRd16(pages.page[kPageVirtRemap].data() + 16 + 4 * 4 + 2), 11);
}

TEST_F(SuperDieTablesTest, OffsetBelowTheUnitCountIsRefused) {
    // A LUN-1 offset below N would let a LUN-0 unit read back as LUN 1.
    _VectorInfo m;
    // N is 16 here, so with offset 15 the number 15 would stand for both unit 15 of LUN 0 and unit
    // 0 of LUN 1.
    m.env =
        MakeEnv({.C = 1, .banks = 1, .luns = 2, .P = 2, .blocks = 64, .lun1Offset = 15, .superDie = true});
    TablePageSet pages;
    RemapCountSet counts{};
    testsupport::LogCapture log;
    EXPECT_FALSE(vRM_GenDefectTableSuperDie(0, m, pages));
    EXPECT_FALSE(vRM_GenRemapTableSuperDie(0, counts, m, pages));
    EXPECT_FALSE(vRM_GenEarlyTableSuperDie(0, m, pages));
    EXPECT_FALSE(vRM_GenVirtualRemapTableSuperDie(0, counts, m, pages));
    EXPECT_TRUE(log.contains("cannot number this flash"));
    EXPECT_FALSE(vRM_CheckSuperDieNumbering(
        MakeEnv({.C = 1, .banks = 1, .luns = 4, .P = 1, .blocks = 64, .lun1Offset = 16, .superDie = true})
            .geo))
        << "more than two LUNs have no numbering";
}

// Generates the four pages of a random model and parses them back.
struct RoundTrip {
    _VectorInfo parsed;
    std::vector<u32> list;
    // Stays false when a generator refuses the geometry. Nothing has been parsed then, so check
    // this before comparing.
    bool generated = false;
};

// Covers the defect, remap and virtual-remap pages of every channel; the early page takes no part.
RoundTrip GenerateAndParse(RandomTables& t) {
    RoundTrip rt;
    _VectorInfo& m = t.m;
    const RemapGeometry& g = m.env.geo;
    TablePageSet pages;
    RemapCountSet counts{};
    // The two numberings have separate generators and parsers, so the choice made here by SuperDie
    // must match the one made for parsing below.
    rt.generated = g.SuperDie ? vRM_GenDefectTableSuperDie(0, m, pages) &&
                                    vRM_GenRemapTableSuperDie(0, counts, m, pages) &&
                                    vRM_GenVirtualRemapTableSuperDie(0, counts, m, pages)
                              : vRM_GenDefectTable(0, m, pages) && vRM_GenRemapTable(0, counts, m, pages) &&
                                    vRM_GenVirtualRemapTable(0, counts, m, pages);
    if (!rt.generated) return rt;
    const size_t pb = vRM_PageBytes(g);
    // Joins the pages of one table into a single buffer, with channel ch starting at ch x pb, as
    // the parsers are given all channels at once.
    auto work = [&](int base) {
        std::vector<u8> w(g.C * pb);
        for (int ch = 0; ch < g.C; ++ch)
            std::copy(pages.page[base + ch].begin(), pages.page[base + ch].end(), w.begin() + ch * pb);
        return w;
    };
    // The parsers get the environment but none of the model's tables, so whatever they return was
    // read from the pages.
    rt.parsed.env = m.env;
    // Storage behind the bad-block list. It ends with this function, so the used entries are
    // copied into rt.list before the return.
    std::vector<u32> words(4096, 0);
    BadList list(words.data(), words.size());
    TableParseReport report;
    if (g.SuperDie) {
        vRM_ParseExistRemapTableSuperDie(0, work(kPageRemap), rt.parsed, &report);
        vRM_ParseExistVirtRemapTableSuperDie(work(kPageVirtRemap), rt.parsed, &report);
        vRM_ParseEarlyBadTableSuperDie(work(kPageDefect), list, rt.parsed, &report);
    } else {
        u16 bad = 0;
        vRM_ParseExistRemapTable(work(kPageRemap), rt.parsed, &report);
        vRM_ParseExistVirtRemapTable(0, work(kPageVirtRemap), rt.parsed, &report);
        vRM_ParseEarlyBadTable(0, work(kPageDefect), list, rt.parsed, bad, &report);
        EXPECT_EQ(bad, t.bad.size()) << "bad plane-block count";
    }
    EXPECT_FALSE(report.damaged);
    EXPECT_FALSE(report.listFull);
    rt.list.assign(words.begin(), words.begin() + list.Count());
    return rt;
}

void ExpectSameTables(const RandomTables& t, const RoundTrip& rt) {
    const _VectorInfo& m = t.m;
    const RemapGeometry& g = m.env.geo;
    std::set<Block> parsedBad;
    for (u32 e : rt.list) {
        EXPECT_TRUE(BadRecGid(e) & BB_FLAG_DEFECT);
        // A clear plane bit means a bad block. With two planes, 0x21 has bit 0 set and bit 1
        // clear, so plane 0 is good and plane 1 is bad.
        for (int p = 0; p < g.P; ++p)
            if (!(BadRecGid(e) & (1u << p))) parsedBad.insert({BadRecCh(e), BadRecBank(e), BadRecBU(e), p});
    }
    EXPECT_EQ(parsedBad, t.bad) << "every bad plane block comes back on its die";
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < kRmMaxBank; ++b) {
            auto key = [](const RmpRecord& r) {
                return std::tuple(r.wDefectBU, r.wGoodBU, r.ucChBank, r.ucPlane);
            };
            std::vector<std::tuple<u16, u16, u8, u8>> want, got;
            // The planes can be merged because the key contains the plane. Running to kRmMaxPlane
            // and not to P also catches entries parsed into a plane that the geometry does not
            // have.
            for (int p = 0; p < kRmMaxPlane; ++p) {
                for (const RmpRecord& r : m.vRemap[ch][b][p]) want.push_back(key(r));
                for (const RmpRecord& r : rt.parsed.vRemap[ch][b][p]) got.push_back(key(r));
            }
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << "remaps of C" << ch << " B" << b;
            want.clear();
            got.clear();
            // The expected plane is worked out from the defect's plane-block number, for example
            // 12 % 2 = 0 and 23 % 2 = 1. The plane field of the model's own record is not
            // compared.
            for (const RmpRecord& r : m.vVirtRemap[ch][b])
                want.push_back(key(RmpRecord{r.wGoodBU, r.wDefectBU, r.ucChBank, u8(r.wDefectBU % g.P)}));
            for (const RmpRecord& r : rt.parsed.vVirtRemap[ch][b]) got.push_back(key(r));
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << "virtual remaps of C" << ch << " B" << b;
        }
}

TEST_F(SuperDieTablesTest, RoundTripNormalAndSuperDie) {
    // The seed is fixed, so failures repeat. One generator runs through all cases, so adding or
    // moving a row changes the random tables of the rows after it.
    std::mt19937 rng(12);
    struct Case {
        GeoSpec geo;
        int lun1Delta;  // offset = N + delta
        bool generates;
    };
    // The super-die rows probe the edge of the offset rule: N - 1 must be refused, N is the
    // smallest offset accepted, and N + 1 leaves one number unused between the LUNs.
    const Case cases[] = {
        {{.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 256, .ext = 8}, 0, true},
        {{.C = 4, .banks = 4, .luns = 1, .P = 4, .blocks = 512, .ext = 0}, 0, true},
        {{.C = 1, .banks = 3, .luns = 1, .P = 1, .blocks = 128, .ext = 4}, 0, true},
        {{.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 256, .ext = 8, .superDie = true}, -1, false},
        {{.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 256, .ext = 8, .superDie = true}, 0, true},
        {{.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 256, .ext = 8, .superDie = true}, 1, true},
        {{.C = 3, .banks = 3, .luns = 2, .P = 4, .blocks = 512, .ext = 0, .superDie = true}, 0, true},
        {{.C = 1, .banks = 1, .luns = 2, .P = 1, .blocks = 128, .ext = 2, .superDie = true}, 1, true},
    };
    for (const Case& c : cases)
        for (int round = 0; round < 5; ++round) {
            RandomTables t;
            t.m.env = MakeEnv(c.geo);
            t.m.env.set.DisableMptLog = 0x05;
            RemapGeometry& g = t.m.env.geo;
            // Set after MakeEnv because N is known only once the geometry has been built.
            g.U = static_cast<u16>(g.N + c.lun1Delta);
            // Some dies absent, die (0, 0) always there.
            for (int b = 1; b < g.K; ++b)
                if (rng() % 5 == 0) g.ucCEMap[b * 4 + rng() % g.C] = 0xFF;
            FillRandomTables(rng, t, 12, 40, 30, 2);
            const RoundTrip rt = GenerateAndParse(t);
            // An unexpected refusal ends the test here, and so does an unexpected success. A
            // refusal that was expected leaves nothing to compare.
            ASSERT_EQ(rt.generated, c.generates) << "offset N" << c.lun1Delta;
            if (rt.generated) ExpectSameTables(t, rt);
        }
}

}  // namespace
