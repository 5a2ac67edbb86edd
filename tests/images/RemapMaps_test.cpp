// The block state maps and the detail map of the PFT log: golden text of small models.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/images/V_RemapMaps.h"
#include "RemapFixture.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

// Points the map printers at a temporary file, which Model() hands over as pPftLog, so that a test
// can compare the whole printed text.
class RemapMapsTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        AP_DevSet.DumpPftFile = 1;
        log_ = std::tmpfile();
    }
    void TearDown() override {
        std::fclose(log_);
        SettingsTest::TearDown();
    }
    // Reads from the start to the end of the file, so a call returns everything printed since
    // SetUp and not only what is new; one call after two prints sees both maps in a row.
    std::string Logged() {
        std::fflush(log_);
        std::string s;
        std::rewind(log_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, n);
        return s;
    }

    // Channels 0-1, banks 0-1, 2 planes; die (1, 1) absent.
    _VectorInfo Model() {
        _VectorInfo m;
        m.env = MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64});
        // The map is indexed by channel * 4 + bank, so entry 5 is die (1, 1), and 0xFF marks it
        // absent; its column is then missing from the header and the rows.
        m.env.geo.ucCEMap[1 * 4 + 1] = 0xFF;
        m.pPftLog = log_;
        SuperBlockBadInfo a{}, b{};
        a.wSbu = 2;
        a.wBadCount = 3;
        b.wSbu = 5;
        b.wBadCount = 1;
        std::memset(a.ucState, BLK_BAD, sizeof a.ucState);  // the absent die must not show
        std::memset(b.ucState, BLK_BAD, sizeof b.ucState);
        // Rows follow the order of dies below and columns are planes. The bare 9 in the second
        // table stands for an unexpected state, which the block state map prints as x.
        const u8 sa[3][2] = {
            {BLK_BAD, BLK_GOOD}, {BLK_REMAPPED, BLK_REMAP_TARGET}, {BLK_VREMAPPED, BLK_SPARE}};
        const u8 sb[3][2] = {
            {BLK_REMAP_FAILED, BLK_VREMAP_TARGET}, {BLK_EXT_REMAPPED, BLK_GOOD}, {BLK_TARGET_VREMAPPED, 9}};
        const int dies[3][2] = {{0, 0}, {0, 1}, {1, 0}};
        for (int d = 0; d < 3; ++d)
            for (int p = 0; p < 2; ++p) {
                a.ucState[dies[d][0]][dies[d][1]][p] = sa[d][p];
                b.ucState[dies[d][0]][dies[d][1]][p] = sb[d][p];
            }
        m.vSbuInfo = {a, b};
        // The good SBU comes first, then the defect SBU. The second entry belongs to plane 1 of
        // SBU 5, while the remapped state sits on plane 0, so the detail map finds no match and
        // prints 0000.
        m.vRemap[0][1][0] = {{0x30, 2, DieByte(0, 1), 0}, {0x31, 5, DieByte(0, 1), 1}};
        // Virtual remaps count plane blocks as SBU * planes + plane: 0x41 * 2 + 1 = 131 is plane 1
        // of SBU 0x41, printed as 0041(1), and 2 * 2 + 0 = 4 is plane 0 of SBU 2.
        m.vVirtRemap[1][0] = {{0x41 * 2 + 1, 2 * 2 + 0, DieByte(1, 0), 0}};
        return m;
    }

    std::FILE* log_ = nullptr;
};

const char* const kRemapMapsHeader =
    "Channel        0     1  "
    "\nBank         0  1  0\n";

TEST_F(RemapMapsTest, DefectAndBlockStateMaps) {
    _VectorInfo m = Model();
    // This map shows x for BLK_BAD alone: the failed, remapped and spare blocks that get letters
    // in the block state map are plain dashes here.
    vRM_PrintDefectStateMap(m);
    vRM_PrintBlockStateMap(m);
    EXPECT_EQ(Logged(), std::string(kRemapMapsHeader) +
                            "U#0002 (  3)|  x- -- --\n"
                            "U#0005 (  1)|  -- -- --\n" +
                            kRemapMapsHeader +
                            "U#0002 (  3)|  x- mM vF\n"
                            "U#0005 (  1)|  cV e- tx\n");
}

TEST_F(RemapMapsTest, DetailMapNamesEachReplacement) {
    _VectorInfo m = Model();
    vRM_PrintDetailMap(m);
    // A spare block prints no field; a replacement recorded for another plane prints 0000.
    EXPECT_EQ(Logged(),
              "\n================Detail===============\n"
              "\nC:0 B:0\n"
              "U#0002 | xxxx     ----     \n"
              "U#0005 | cccc     vvvv     \n"
              "\nC:0 B:1\n"
              "U#0002 | 0030     mmmm     \n"
              "U#0005 | 0000     ----     \n"
              "\nC:1 B:0\n"
              "U#0002 | 0041(1)  \n"
              "U#0005 | 0000(0)  \n");
}

TEST_F(RemapMapsTest, ExtendedMapAndSuperDieRows) {
    _VectorInfo m;
    m.env = MakeEnv({.C = 1, .banks = 1, .luns = 2, .P = 1, .blocks = 64, .superDie = true});
    m.pPftLog = log_;
    SuperBlockBadInfo r{};
    r.wSbu = 0x21;
    r.wBadCount = 3;
    // With a super die the row prints these two per-LUN counts in place of wBadCount.
    r.wBadCountL0 = 1;
    r.wBadCountL1 = 2;
    std::memset(r.ucState, BLK_GOOD, sizeof r.ucState);
    r.ucState[0][1][0] = BLK_BAD;
    m.vExtSbuInfo = {r};
    vRM_PrintExtBlockStateMap(m);
    EXPECT_EQ(Logged(),
              "Extend Block State\n"
              "Channel        0   "
              "\nBank        0 1\n"
              "U#0021 (  1,  2)|  - x\n");
}

TEST_F(RemapMapsTest, NothingWithDisableMptLogBit0) {
    _VectorInfo m = Model();
    // The log file and DumpPftFile stay set, so the empty text is due to this bit alone.
    m.env.set.DisableMptLog = 0x01;
    vRM_PrintDefectStateMap(m);
    vRM_PrintExtBlockStateMap(m);
    vRM_PrintBlockStateMap(m);
    vRM_PrintDetailMap(m);
    vRM_PrintMapHeader(m);
    EXPECT_EQ(Logged(), "");
}

}  // namespace
