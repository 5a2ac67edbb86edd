// Reading tables back: the page readers' die and copy fallback, the later-bad collector and the
// later-bad page, the lookups, and hostile pages.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapReadBack.h"
#include "RemapTablesFixture.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

class ReadBackTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        m_.env = MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64, .ext = 4});
        m_.env.set.DisableMptLog = 1;
    }
    _VectorInfo m_;
    std::vector<u32> words_ = std::vector<u32>(4096, 0);
    BadList list_{words_.data(), words_.size()};
};

// A drive whose loader pages are filled with (block, ch, bank, page) and whose reads fail where
// the test says.
struct FakeDrive {
    std::map<std::tuple<int, int, int, int>, LdrReadResult> faults;  // (block, ch, bank, page)
    std::vector<std::tuple<int, int, int, int>> reads;
    LdrTableSource Source() {
        LdrTableSource src;
        src.loaderBlock[0] = 2;
        src.loaderBlock[1] = 3;
        for (int i = 0; i < 128; ++i) src.pageMap[i] = static_cast<u16>(i * 2);
        src.readPage = [this](u8 ch, u8 bank, u16 block, u16 page, std::span<u8> out) {
            reads.emplace_back(block, ch, bank, page);
            const auto it = faults.find({block, ch, bank, page});
            if (it != faults.end()) return it->second;
            out[0] = static_cast<u8>(block);
            out[1] = ch;
            out[2] = bank;
            out[3] = static_cast<u8>(page);
            return LdrReadResult::Ok;
        };
        return src;
    }
};

TEST_F(ReadBackTest, PageReadersFallBackDieByDieThenToTheSecondCopy) {
    const size_t pb = vRM_PageBytes(m_.env.geo);
    std::vector<u8> out(2 * pb);
    FakeDrive drive;
    // Die (0, 0) of copy 0 fails its second page: die (0, 1) delivers both.
    drive.faults[{2, 0, 0, 26}] = LdrReadResult::StatusFail;
    testsupport::LogCapture log;
    ASSERT_TRUE(vRM_ReadLdrTablePages(m_.env, drive.Source(), kLdrIdxRemap, out));
    EXPECT_EQ(HexOf(out.data(), 4), "02 00 01 18 ");
    EXPECT_EQ(HexOf(out.data() + pb, 4), "02 00 01 1A ");
    EXPECT_TRUE(log.contains("[1] Read C:0 B:0 Page:26 Status Fail\n"));
    EXPECT_TRUE(log.contains("[1] Read C:0 B:1 Page:26 Success\n"));

    // Every die of copy 0 fails somewhere: copy 1's first die wins; copy 1 of 0xFFFF is skipped.
    drive = FakeDrive{};
    for (int ch = 0; ch < 2; ++ch)
        for (int b = 0; b < 2; ++b) drive.faults[{2, ch, b, 24}] = LdrReadResult::ReadFail;
    drive.faults[{3, 0, 0, 24}] = LdrReadResult::StatusCmdFail;
    ASSERT_TRUE(vRM_ReadLdrTablePages(m_.env, drive.Source(), kLdrIdxRemap, out));
    EXPECT_EQ(HexOf(out.data(), 4), "03 00 01 18 ");
    EXPECT_TRUE(log.contains("[1] Read C:0 B:0 Page:24 Sts Command Fail\n"));
    LdrTableSource oneCopy = drive.Source();
    oneCopy.loaderBlock[1] = 0xFFFF;
    EXPECT_FALSE(vRM_ReadLdrTablePages(m_.env, oneCopy, kLdrIdxRemap, out)) << "no die delivered all pages";

    // The single-page reader takes the first die that delivers and reads no further.
    drive = FakeDrive{};
    drive.faults[{2, 0, 0, 40}] = LdrReadResult::ReadFail;
    std::vector<u8> one(pb);
    ASSERT_TRUE(vRM_ReadLdrTablePage(m_.env, drive.Source(), kLdrIdxSystem, one));
    EXPECT_EQ(HexOf(one.data(), 4), "02 00 01 28 ");
    EXPECT_EQ(drive.reads.size(), 2u);
    EXPECT_TRUE(log.contains("Read C:0 B:0 Page:40 Read Command Fail\n"));
    // An absent die is never read.
    m_.env.geo.ucCEMap[1 * 4 + 0] = 0xFF;
    drive.reads.clear();
    ASSERT_TRUE(vRM_ReadLdrTablePage(m_.env, drive.Source(), kLdrIdxSystem, one));
    for (const auto& r : drive.reads) EXPECT_FALSE(std::get<1>(r) == 0 && std::get<2>(r) == 1);
}

TEST_F(ReadBackTest, LaterBadCollectorOfTheRemapTables) {
    // Early defect (3, plane 0) on die (0, 0); remaps: a drive-marked later bad, a remap of the
    // early defect, and a remap whose defect block the defect table does not hold.
    m_.vDefect[0][0].push_back({3, 0x02, 0x00, 0});
    m_.vRemap[0][0][0].push_back({20, RMP_LATER_BAD, 0x00, 0});
    m_.vRemap[0][0][0].push_back({21, 3, 0x00, 0});
    m_.vRemap[0][1][1].push_back({22, 9, 0x01, 1});
    // Virtual remaps: a later bad (good block 2 x 25 + 1), one whose defect block is a remap's
    // good block (21, plane 0), and a plain one (block 2 x 11 + 1).
    m_.vVirtRemap[1][0].push_back({51, RMP_LATER_BAD, 0x40, 1});
    m_.vVirtRemap[0][0].push_back({60, 42, 0x00, 0});
    m_.vVirtRemap[1][1].push_back({61, 23, 0x41, 1});
    list_.Append(MakeBadRec(9, 0x41, 0, 1));  // (9, plane 1) of die (0, 1) already listed
    testsupport::LogCapture log;
    EXPECT_EQ(vRM_ParseLaterBadInRemapTable(0, m_, list_), 3);
    const std::vector<u32> want = {MakeBadRec(9, 0x41, 0, 1), MakeBadRec(20, 0x42, 0, 0),
                                   MakeBadRec(25, 0x41, 1, 0), MakeBadRec(11, 0x41, 1, 1)};
    EXPECT_EQ(std::vector<u32>(words_.begin(), words_.begin() + list_.Count()), want);
    // Partial-good mode leaves the virtual remaps alone.
    std::fill(words_.begin(), words_.end(), 0);
    m_.env.set.EnPartialGood = 1;
    EXPECT_EQ(vRM_ParseLaterBadInRemapTable(0, m_, list_), 2);
}

TEST_F(ReadBackTest, LaterBadPages) {
    m_.vRemap[0][1][1].push_back({22, 9, 0x01, 1});
    m_.vVirtRemap[1][0].push_back({2 * 30 + 0, 2 * 12 + 1, 0x40, 1});
    const size_t pb = vRM_PageBytes(m_.env.geo);
    std::vector<u8> work(2 * pb, 0);
    auto record = [&](int page, int i, u16 bu, u8 plane, u8 die) {
        u8* r = work.data() + page * pb + 32 + 8 * i;
        TableWr16(r, bu);
        TableWr16(r + 2, 0x77);
        r[5] = plane;
        r[7] = die;
    };
    vRM_FillLaterBadSignature(work.data());
    TableWr16(work.data() + 16, 3);
    record(0, 0, 9, 1, 0x01);   // remap's defect BU: the good BU 22 failed
    record(0, 1, 12, 1, 0x40);  // virtual remap: good block 30, plane 0
    record(0, 2, 5, 0, 0x41);   // plain later bad
    vRM_FillLaterBadSignature(work.data() + pb);
    // A count beyond the page is cut to the page; its zero records are one entry, merged.
    TableWr16(work.data() + pb + 16, 0xFFFF);
    TableParseReport report;
    EXPECT_EQ(vRM_ParseLaterBadTable(0, work, list_, m_, &report), 4);
    EXPECT_TRUE(report.damaged);
    const std::vector<u32> want = {MakeBadRec(22, 0x41, 0, 1), MakeBadRec(30, 0x42, 1, 0),
                                   MakeBadRec(5, 0x42, 1, 1), MakeBadRec(0, 0x42, 0, 0)};
    EXPECT_EQ(std::vector<u32>(words_.begin(), words_.begin() + list_.Count()), want);
    // Partial-good mode: the virtual remap is not consulted.
    std::fill(words_.begin(), words_.end(), 0);
    m_.env.set.EnPartialGood = 1;
    std::fill(work.begin() + pb, work.end(), 0);
    EXPECT_EQ(vRM_ParseLaterBadTable(0, work, list_, m_), 3);
    EXPECT_EQ(words_[1], MakeBadRec(12, 0x41, 1, 0));
}

TEST_F(ReadBackTest, Lookups) {
    m_.vRemap[1][1][1].push_back({22, 9, 0x41, 1});
    m_.vDefect[1][1].push_back({9, 0x01, 0x41, 0});
    EXPECT_EQ(vRM_FindRemapDefectBU(1, 1, 1, 22, m_), 9);
    EXPECT_EQ(vRM_FindRemapDefectBU(1, 1, 0, 22, m_), 0);
    EXPECT_TRUE(vRM_IsEarlyDefect(1, 1, 1, 9, m_));
    EXPECT_FALSE(vRM_IsEarlyDefect(1, 1, 0, 9, m_)) << "plane 0 is good";
    EXPECT_FALSE(vRM_IsEarlyDefect(1, 20, 0, 9, m_)) << "a bank the model cannot hold";
}

TEST_F(ReadBackTest, HostilePagesNeverLeaveThePage) {
    const size_t pb = vRM_PageBytes(m_.env.geo);
    // A page with a bank of 200, a plane of 9 and no end marker.
    std::vector<u8> work(2 * pb, 0);
    vRM_FillTableSignature(work.data(), TBL_REMAP);
    size_t off = 16;
    for (const auto& [a, b] : std::initializer_list<std::pair<u16, u16>>{
             {0xEBA0, 200}, {5, 6}, {0xEBA0, 1}, {0xEAE0, 9}, {5, 6}, {0xEAE0, 0}})
        vRM_PutPair(work.data() + (off += 4) - 4, a, b);
    for (size_t i = off; i < pb; i += 4) vRM_PutPair(work.data() + i, 7, 8);
    TableParseReport report;
    vRM_ParseExistRemapTable(work, m_, &report);
    EXPECT_TRUE(report.damaged);
    EXPECT_EQ(m_.vRemap[0][1][0].size(), (pb - off) / 4) << "the walk ends at the page";

    // Random pages under every signature: no crash, no write outside the model or the list.
    std::mt19937 rng(5);
    const GeoSpec geos[] = {
        {.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64},
        {.C = 2, .banks = 2, .luns = 2, .P = 4, .blocks = 256, .lun1Offset = 32, .superDie = true}};
    for (const GeoSpec& geo : geos)
        for (int round = 0; round < 12; ++round) {
            _VectorInfo m;
            m.env = MakeEnv(geo);
            m.env.set.DisableMptLog = 1;
            std::vector<u8> w(m.env.geo.C * pb + rng() % 7);
            for (u8& b : w) b = static_cast<u8>(rng() % 4 ? rng() % 8 : rng());
            std::vector<u32> small(round % 2 ? 8 : 4096, 0);
            BadList list(small.data(), small.size());
            for (u8 type : {TBL_REMAP, TBL_VIRT_REMAP, TBL_DEFECT}) {
                for (int ch = 0; ch < m.env.geo.C; ++ch) vRM_FillTableSignature(w.data() + ch * pb, type);
                u16 bad = 0;
                if (geo.superDie) {
                    vRM_ParseExistRemapTableSuperDie(0, w, m);
                    vRM_ParseExistVirtRemapTableSuperDie(w, m);
                    vRM_ParseEarlyBadTableSuperDie(w, list, m);
                } else {
                    vRM_ParseExistRemapTable(w, m);
                    vRM_ParseExistVirtRemapTable(0, w, m);
                    vRM_ParseEarlyBadTable(0, w, list, m, bad);
                }
            }
            for (int ch = 0; ch < m.env.geo.C; ++ch) vRM_FillLaterBadSignature(w.data() + ch * pb);
            vRM_ParseLaterBadInRemapTable(0, m, list);
            if (geo.superDie)
                vRM_ParseLaterBadTableSuperDie(w, list, m);
            else
                vRM_ParseLaterBadTable(0, w, list, m);
            EXPECT_LE(list.Count(), list.Capacity());
        }
}

}  // namespace
