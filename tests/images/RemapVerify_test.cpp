// Verification of remap and virtual-remap pages: hand-made pages for each rule, hostile pages,
// and every page the generators write from a valid model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "KQLib/images/V_RemapTables.h"
#include "KQLib/images/V_RemapVerify.h"
#include "KQLib/records/AP_DevSet.h"
#include "RemapTablesFixture.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

// Feeds remap and virtual-remap pages to the two verifiers and reads back both the verdict and the
// log lines. The fixture points the model's log at a temporary file, Page writes a signature and a
// list of pairs, and Logged returns what has been printed so far. The log is never emptied within
// a test, so a search also sees lines from earlier cases. Marker pairs set the bank and plane for
// the pairs after them, which makes their order part of the meaning.
class RemapVerifyTest : public testsupport::SettingsTest {
protected:
    // The base class is set up first, so the dump switch changed here is not overwritten by it.
    // The log file must be open before a verifier runs.
    void SetUp() override {
        SettingsTest::SetUp();
        AP_DevSet.DumpPftFile = 1;
        m_.env = MakeEnv({.C = 1, .banks = 2, .luns = 1, .P = 2, .blocks = 64, .ext = 4});  // M = 68
        log_ = std::tmpfile();
        m_.pPftLog = log_;
    }
    // The temporary file disappears when it is closed. The base class cleans up last, mirroring
    // the order in SetUp.
    void TearDown() override {
        std::fclose(log_);
        SettingsTest::TearDown();
    }
    // Flushing comes before the rewind so that lines still in the buffer are seen. Reading to the
    // end of the file is also what allows the verifier to write again afterwards. At most 64 KB
    // come back; a longer log would be cut.
    std::string Logged() {
        std::fflush(log_);
        std::string s(1 << 16, '\0');
        std::rewind(log_);
        s.resize(std::fread(s.data(), 1, s.size(), log_));
        return s;
    }
    // A page of the given type with these pairs after the signature.
    void Page(int index, u8 type, std::initializer_list<std::pair<u16, u16>> pairs) {
        // The page is zeroed before it is filled, so nothing of an earlier case is left behind the
        // new pairs. A list without an end marker is therefore followed by zeros up to the end of
        // the page.
        std::vector<u8>& p = pages_.page[index];
        p.assign(vRM_PageBytes(m_.env.geo), 0);
        vRM_FillTableSignature(p.data(), type);
        size_t off = 16;
        for (const auto& [a, b] : pairs) {
            // Pairs are 4 bytes each from byte 16 on. There is no check against the page size
            // here, so a list must fit.
            vRM_PutPair(p.data() + off, a, b);
            off += 4;
        }
    }
    _VectorInfo m_;
    TablePageSet pages_;
    std::FILE* log_ = nullptr;
};

TEST_F(RemapVerifyTest, RemapPageRules) {
    struct Case {
        const char* name;
        // The arrays behind these lists live as long as the cases array itself, because the lists
        // are initialised in place.
        std::initializer_list<std::pair<u16, u16>> pairs;
        bool ok;
        const char* line;
    };
    // Good blocks are told apart by bank and by block x planes + plane. Block 30 on plane 1 is 30
    // x 2 + 1 = 61, printed as 0x003D. Block 34 on plane 0 gives 68, the first number past the
    // range, so 33 is the last that passes. Pairs that start with 0xFFFF are reserve entries and
    // do not count as a second use.
    const Case cases[] = {
        {"markers only", {{0xEBA0, 0}, {0xEDE0, 0}, {0xEAE0, 0}, {0xEAE0, 1}, {0xEED1, 2}}, true, nullptr},
        {"reserve entries repeat a good block",
         {{0xEBA0, 0}, {0xEAE0, 1}, {5, 30}, {0xFFFF, 30}, {0xFFFF, 30}, {0xEED1, 2}},
         true,
         nullptr},
        {"same good block in two banks",
         {{0xEBA0, 0}, {0xEAE0, 1}, {5, 30}, {0xEBA0, 1}, {0xEAE0, 1}, {6, 30}, {0xEED1, 2}},
         true,
         nullptr},
        {"same good block on two planes",
         {{0xEBA0, 0}, {0xEAE0, 0}, {5, 30}, {0xEAE0, 1}, {6, 30}, {0xEED1, 2}},
         true,
         nullptr},
        {"collision",
         {{0xEBA0, 1}, {0xEAE0, 1}, {5, 30}, {6, 30}, {0xEED1, 2}},
         false,
         "ReMap Collison! Ch 0, Bank 1, , Block 0x003D\n"},
        {"over the block range",
         {{0xEBA0, 0}, {0xEAE0, 0}, {5, 34}, {0xEED1, 2}},
         false,
         "RemapBlock over block unit number!! 0x0022 > 0x0044\n"},
        {"no end marker", {{0xEBA0, 0}, {0xEAE0, 0}, {5, 30}}, false, "has no end marker"},
        {"bank beyond the counters",
         {{0xEBA0, 16}, {0xEAE0, 0}, {5, 30}, {0xEED1, 2}},
         false,
         "names bank 16"},
    };
    for (const Case& c : cases) {
        Page(kPageRemap, TBL_REMAP, c.pairs);
        EXPECT_EQ(vRM_VerifyRemapTable(0, 0, pages_, m_), c.ok) << c.name;
        if (c.line) {
            // The log still holds the lines of earlier cases. That does no harm because the
            // failing cases each look for a different text.
            EXPECT_NE(Logged().find(c.line), std::string::npos) << c.name;
        }
    }
    EXPECT_NE(Logged().find("\n===[0] Verify RMP TBL C0===\n"), std::string::npos);
}

// A block named three times is one collision, and collisions are told by bank and block whatever
// the page's order.
TEST_F(RemapVerifyTest, EachCollisionIsToldOnceInBankAndBlockOrder) {
    // Bank 1 comes first on the page and block 33 before block 20, yet the report is sorted. In
    // bank 0 on plane 0, block 20 is 40 or 0x28 and block 33 is 66 or 0x42; in bank 1 on plane 1,
    // block 30 is 61 or 0x3D.
    Page(kPageRemap, TBL_REMAP,
         {{0xEBA0, 1},
          {0xEAE0, 1},
          {5, 30},
          {6, 30},
          {7, 30},
          {0xEBA0, 0},
          {0xEAE0, 0},
          {8, 33},
          {9, 20},
          {10, 33},
          {11, 20},
          {0xEED1, 2}});
    EXPECT_FALSE(vRM_VerifyRemapTable(0, 0, pages_, m_));
    const std::string logged = Logged();
    // When no such line exists, find returns npos and substr would throw. Capping it at the size
    // gives an empty string, which fails the comparison below with a readable message.
    const std::string told = logged.substr(std::min(logged.find("ReMap Collison!"), logged.size()));
    EXPECT_EQ(told,
              "ReMap Collison! Ch 0, Bank 0, , Block 0x0028\n"
              "ReMap Collison! Ch 0, Bank 0, , Block 0x0042\n"
              "ReMap Collison! Ch 0, Bank 1, , Block 0x003D\n");
}

// The last place of the last bank, with M at its largest (a second LUN's bank and block) and with
// M no multiple of 8: named once it passes, named again it is one collision, however often.
TEST_F(RemapVerifyTest, CollisionsAtTheLastPlace) {
    // Bank 7 with good block 4095 belongs to LUN 1, as 4095 is not below the offset 2048. It
    // counts as bank 7 + 8 = 15 and block (4095 - 2048) x 4 + 3 = 8191, or 0x1FFF.
    const GeoSpec largest{
        .C = 1, .banks = 8, .luns = 2, .P = 4, .blocks = 16384, .lun1Offset = 2048, .superDie = true};
    const GeoSpec odd{.C = 1, .banks = 8, .luns = 1, .P = 1, .blocks = 60, .ext = 3};  // M = 63
    struct Case {
        const char* name;
        GeoSpec geo;
        bool virt;
        // These are vectors because the lists are put together by functions; an initializer list
        // returned from a function would point at an array that is gone.
        std::vector<std::pair<u16, u16>> pairs;
        const char* told;  // the collision lines, none when the page passes
    };
    auto repeated = [](std::vector<std::pair<u16, u16>> head, std::pair<u16, u16> entry, int times) {
        head.insert(head.end(), times, entry);
        head.push_back({0xEED1, 2});
        return head;
    };
    const Case cases[] = {
        {"M 8192, named once", largest, false, repeated({{0xEBA0, 7}, {0xEAE0, 3}}, {5, 4095}, 1), ""},
        {"M 8192, named twice", largest, false, repeated({{0xEBA0, 7}, {0xEAE0, 3}}, {5, 4095}, 2),
         "ReMap Collison! Ch 0, Bank 15, , Block 0x1FFF\n"},
        {"M 8192, virtual, named 256 times", largest, true,
         [] {
             std::vector<std::pair<u16, u16>> p{{0xABCD, 7}};
             // Plane block 16383 less the LUN offset of 2048 x 4 is again 8191. A use count kept
             // in one byte would be back at 0 after 256 repeats and would miss the collision.
             p.insert(p.end(), 256, {5, 16383});
             p.push_back({0xDCBA, 0});
             return p;
         }(),
         "######### - VReMap Collison! Ch 0, Bank 15, Block 0x1FFF\n"},
        {"M 63, named once", odd, false, repeated({{0xEBA0, 15}, {0xEAE0, 0}}, {5, 62}, 1), ""},
        {"M 63, named 255 times", odd, false, repeated({{0xEBA0, 15}, {0xEAE0, 0}}, {5, 62}, 255),
         "ReMap Collison! Ch 0, Bank 15, , Block 0x003E\n"},
    };
    for (const Case& c : cases) {
        m_.env = MakeEnv(c.geo);
        std::vector<u8>& p = pages_.page[c.virt ? kPageVirtRemap : kPageRemap];
        p.assign(vRM_PageBytes(m_.env.geo), 0);
        vRM_FillTableSignature(p.data(), c.virt ? TBL_VIRT_REMAP : TBL_REMAP);
        for (size_t i = 0; i < c.pairs.size(); ++i)
            vRM_PutPair(p.data() + 16 + 4 * i, c.pairs[i].first, c.pairs[i].second);
        // The log keeps growing over the cases, so its length before the call marks where this
        // case's lines begin.
        const size_t before = Logged().size();
        const bool ok =
            c.virt ? vRM_VerifyVirtRemapTable(0, 0, pages_, m_) : vRM_VerifyRemapTable(0, 0, pages_, m_);
        const std::string logged = Logged().substr(before);
        const size_t at =
            std::min(logged.find(c.virt ? "######### - VReMap Collison!" : "ReMap Collison!"), logged.size());
        // An empty expected text means that the page has to pass; otherwise it has to fail.
        EXPECT_EQ(ok, *c.told == '\0') << c.name;
        EXPECT_EQ(logged.substr(at), c.told) << c.name;
    }
}

TEST_F(RemapVerifyTest, VirtualRemapPageRules) {
    struct Case {
        const char* name;
        std::initializer_list<std::pair<u16, u16>> pairs;
        bool ok;
    };
    // Here the pairs already hold plane blocks, so 61 is reported as 0x003D without any
    // conversion, and 68 is the first number out of range.
    const Case cases[] = {
        {"markers only", {{0xABCD, 0}, {0xABCD, 1}, {0xDCBA, 2}}, true},
        {"distinct blocks", {{0xABCD, 0}, {10, 61}, {11, 60}, {0xFFFF, 61}, {0xDCBA, 2}}, true},
        {"collision", {{0xABCD, 0}, {10, 61}, {11, 61}, {0xDCBA, 2}}, false},
        {"over the range", {{0xABCD, 0}, {10, 68}, {0xDCBA, 2}}, false},
        {"no end marker", {{0xABCD, 0}, {10, 61}}, false},
    };
    for (const Case& c : cases) {
        Page(kPageVirtRemap, TBL_VIRT_REMAP, c.pairs);
        EXPECT_EQ(vRM_VerifyVirtRemapTable(0, 0, pages_, m_), c.ok) << c.name;
    }
    EXPECT_NE(Logged().find("######### - VReMap Collison! Ch 0, Bank 0, Block 0x003D\n"), std::string::npos);
    EXPECT_NE(Logged().find("######### - VRemapBlock over block number!!\n"), std::string::npos);
}

TEST_F(RemapVerifyTest, SuperDieCountsLun1InItsOwnBank) {
    // 2 banks x 2 LUNs, N = 16, offset 16: (20, 26) is LUN 1's (4 -> 10); (3, 10) is LUN 0's.
    m_.env =
        MakeEnv({.C = 1, .banks = 2, .luns = 2, .P = 2, .blocks = 64, .lun1Offset = 16, .superDie = true});
    // Block 26 less the offset 16 is block 10 of LUN 1, which is counted under bank 0 + 2 = 2.
    // Block 10 of LUN 0 stays in bank 0, so the two do not collide. The 5 beside the end marker
    // matches no bank count, and the page passes all the same.
    Page(kPageRemap, TBL_REMAP, {{0xEBA0, 0}, {0xEAE0, 0}, {3, 10}, {20, 26}, {0xEED1, 5}});
    EXPECT_TRUE(vRM_VerifyRemapTable(0, 0, pages_, m_));
    // Both pairs now mean block 10 of LUN 1, that is 10 x 2 + 0 = 20 or 0x14 in bank 2.
    Page(kPageRemap, TBL_REMAP, {{0xEBA0, 0}, {0xEAE0, 0}, {19, 26}, {20, 26}, {0xEED1, 5}});
    EXPECT_FALSE(vRM_VerifyRemapTable(0, 0, pages_, m_));
    EXPECT_NE(Logged().find("Bank 2, , Block 0x0014"), std::string::npos);
    // For plane blocks the offset is 16 x 2 = 32, so 53 is block 21 of LUN 1 and differs from
    // block 21 of LUN 0. The repeated 53 is a reserve entry.
    Page(kPageVirtRemap, TBL_VIRT_REMAP, {{0xABCD, 1}, {6, 21}, {38, 53}, {0xFFFF, 53}, {0xDCBA, 5}});
    EXPECT_TRUE(vRM_VerifyVirtRemapTable(0, 0, pages_, m_));
}

TEST_F(RemapVerifyTest, HostilePagesStayBounded) {
    std::mt19937 rng(7);
    m_.env.set.DisableMptLog = 1;
    for (int round = 0; round < 50; ++round) {
        for (int index : {kPageRemap, kPageVirtRemap}) {
            std::vector<u8>& p = pages_.page[index];
            // Odd rounds use a full page and even ones 64 to 127 bytes, often no multiple of 4.
            // Even the shortest has room for the 16-byte signature.
            p.resize(round % 2 ? vRM_PageBytes(m_.env.geo) : 64 + rng() % 64);
            for (u8& b : p) b = static_cast<u8>(rng());
            vRM_FillTableSignature(p.data(), index == kPageRemap ? TBL_REMAP : TBL_VIRT_REMAP);
        }
        // The verdicts are ignored, because random pairs may pass or fail. What counts is that the
        // verifiers return without leaving the page.
        vRM_VerifyRemapTable(0, 0, pages_, m_);
        vRM_VerifyVirtRemapTable(0, 0, pages_, m_);
    }
    pages_.page[kPageRemap].clear();
    EXPECT_FALSE(vRM_VerifyRemapTable(0, 0, pages_, m_)) << "a missing page fails";
}

TEST_F(RemapVerifyTest, GeneratedPagesPass) {
    std::mt19937 rng(3);
    m_.env.set.DisableMptLog = 5;
    const GeoSpec geos[] = {
        {.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 256, .ext = 8},
        {.C = 4, .banks = 4, .luns = 1, .P = 4, .blocks = 1024},
        {.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 256, .ext = 8, .superDie = true},
    };
    for (const GeoSpec& geo : geos)
        for (int round = 0; round < 5; ++round) {
            // Each round gets a new model, but the generator of random numbers runs on from one
            // fixed seed, so a failing round comes up again in the next run.
            RandomTables t;
            t.m.env = MakeEnv(geo);
            t.m.env.set.DisableMptLog = 5;
            t.m.env.geo.U = t.m.env.geo.N;
            FillRandomTables(rng, t, 20, 40, 40, 3);
            TablePageSet pages;
            RemapCountSet counts{};
            if (geo.superDie) {
                ASSERT_TRUE(vRM_GenRemapTableSuperDie(0, counts, t.m, pages));
                ASSERT_TRUE(vRM_GenVirtualRemapTableSuperDie(0, counts, t.m, pages));
            } else {
                ASSERT_TRUE(vRM_GenRemapTable(0, counts, t.m, pages));
                ASSERT_TRUE(vRM_GenVirtualRemapTable(0, counts, t.m, pages));
            }
            for (u8 ch = 0; ch < t.m.env.geo.C; ++ch) {
                EXPECT_TRUE(vRM_VerifyRemapTable(0, ch, pages, t.m));
                EXPECT_TRUE(vRM_VerifyVirtRemapTable(0, ch, pages, t.m));
            }
        }
}

}  // namespace
