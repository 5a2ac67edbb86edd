// The remap process end to end: bad-block list in, system-table image out, checked against golden
// images, against the simulated firmware's own reading of the tables, and on its failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FwTableGeometry.h"
#include "KQLib/images/V_RemapChecks.h"
#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapProcess.h"
#include "KQLib/images/V_RemapTables.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_DevSet.h"
#include "RemapFixture.h"
#include "RemapProcessLiteral.h"
#include "TestSupport.h"
#include "drivesim/FwTables.h"

namespace {

using remaptest::FwGeo;
using remaptest::GeoSpec;
using remaptest::ListBuf;
using remaptest::MakeEnv;

const std::filesystem::path kData = FENMORA_TEST_DATA;

// Settings that suit a drive of a few dozen units.
RemapEnv SmallDriveEnv(const GeoSpec& shape) {
    RemapEnv env = MakeEnv(shape);
    env.set.FWblkQnty = 4;
    env.set.QBT_Qnty = 1;
    env.set.HspdSbuCount = 2;
    env.set.FwPerPlaneBad = 40;
    return env;
}

// Partial-good mode with threshold 1 on every die of the geometry, the capacity's needs given.
void SetPartialGood(RemapEnv& env, u8 policy) {
    env.set.EnPartialGood = 1;
    env.set.PartialRemapPolicy = policy;
    env.set.RmpPartialTHR = 1;
    env.set.LunNumCount = static_cast<u8>(env.geo.C * env.geo.K);
    env.set.TotalNeedDataBU = 10;
}

// The port's buffers, filled with a pattern that an earlier drive might have left.
struct Buffers {
    std::vector<u8> image = std::vector<u8>(kSysTableImageBytes, 0xAB);
    std::vector<u8> ratio = std::vector<u8>(kRatioBufBytes, 0xAB);
    std::vector<u8> vinfo = std::vector<u8>(kVirtualInfoBufBytes, 0xAB);
    SysTableBufSet set() { return SysTableBufSet{image.data(), ratio.data(), vinfo.data()}; }
};

// Boots the simulated firmware from the image's five table regions (loader pages 4-23).
std::optional<drivesim::FwTables> RemapProcessBoot(const std::vector<u8>& image, const RemapGeometry& g,
                                                   std::string& why) {
    static constexpr u32 kRegion[5] = {kImgDefect, kImgEarly, kImgRemap, kImgVirtRemap, kImgSystem};
    const size_t bytes = vRM_PageBytes(g);
    return drivesim::FwLoadTables(
        FwGeo(g),
        [&](int i) {
            if (i < 4 || i >= 24) return std::span<const uint8_t>();
            return std::span<const uint8_t>(image.data() + kRegion[i / 4 - 1] + (i % 4) * kTableSlotBytes,
                                            bytes);
        },
        why);
}

// Every bad plane block of the list is out of the firmware's reach: not used where it lies, and
// no unit resolves to it.
void ExpectNoBadBlockReachable(const std::vector<u8>& image, const RemapGeometry& g,
                               const std::vector<u32>& list) {
    std::string why;
    const auto fw = RemapProcessBoot(image, g, why);
    ASSERT_TRUE(fw) << why;
    const drivesim::FwTableGeometry geo = FwGeo(g);
    std::set<std::tuple<int, int, int>> bad;  // (ch, bank, plane block)
    for (u32 e : list) {
        const int ch = BadRecCh(e), b = BadRecBank(e), u = BadRecBU(e);
        if (ch >= g.C || b >= g.K || !g.Present(ch, b) || u >= g.N) continue;
        for (int p = 0; p < g.P; ++p)
            if (!(BadRecGid(e) & (1u << p))) bad.insert({ch, b, u * g.P + p});
    }
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            for (int u = 0; u < g.N; ++u)
                for (int p = 0; p < g.P; ++p) {
                    if (bad.count({ch, b, u * g.P + p})) {
                        EXPECT_FALSE(drivesim::FwBlockUsable(*fw, geo, ch, b, u * g.P + p));
                    }
                    const int64_t phys = drivesim::FwResolveBlock(*fw, geo, ch, b, u, p);
                    if (phys >= 0) {
                        EXPECT_EQ(bad.count({ch, b, static_cast<int>(phys)}), 0u)
                            << "C" << ch << " B" << b << " U" << u << " P" << p << " reaches a bad block";
                    }
                }
        }
}

// The image as text: every 16-byte row that is not all zero, with its offset.
std::string ImageText(const std::vector<u8>& image) {
    std::string out;
    char line[96];
    for (size_t off = 0; off < image.size(); off += 16) {
        const u8* p = image.data() + off;
        if (std::all_of(p, p + 16, [](u8 b) { return b == 0; })) continue;
        int n = std::snprintf(line, sizeof line, "%06zX:", off);
        for (int i = 0; i < 16; ++i) n += std::snprintf(line + n, sizeof line - n, " %02X", p[i]);
        out += line;
        out += '\n';
    }
    return out;
}

void ExpectSameAsFile(const std::string& actual, const std::filesystem::path& expected) {
    const std::string want = testsupport::ReadFile(expected);
    if (actual != want) testsupport::WriteFile(expected.string() + ".actual", actual);
    EXPECT_EQ(actual, want) << "differs from " << expected << " (see .actual)";
}

class RemapProcessTest : public testsupport::SettingsTest {
protected:
    bool Run(const RemapEnv& env, ListBuf& lb) { return vRM_RemapProcess(env, lb.list, buf_.set(), port_); }
    ErrorInfoList Errors(ListBuf& lb) {
        return ErrorInfoList(reinterpret_cast<u8*>(lb.words.data()), lb.words.size() * 4);
    }
    // Nothing of the earlier pattern is left, and nothing is written past the table regions.
    void ExpectImageCleared(size_t from = 0) {
        EXPECT_EQ(std::count(buf_.image.begin() + static_cast<long>(from), buf_.image.end(), 0),
                  static_cast<long>(buf_.image.size() - from));
    }

    Buffers buf_;
    RemapPortState port_;
};

// Bad blocks of a small drive: single planes, whole SBUs, one SBU bad on every die.
std::vector<u32> SampleList() {
    return {MakeBadRec(5, 0x21, 0, 0),  MakeBadRec(9, 0x20, 0, 1),  MakeBadRec(9, 0x22, 1, 0),
            MakeBadRec(17, 0x21, 1, 1), MakeBadRec(30, 0x20, 0, 0), MakeBadRec(30, 0x20, 0, 1),
            MakeBadRec(30, 0x20, 1, 0), MakeBadRec(30, 0x20, 1, 1), MakeBadRec(40, 0x22, 0, 0),
            MakeBadRec(41, 0x21, 0, 1), MakeBadRec(63, 0x21, 1, 0), MakeBadRec(2, 0x22, 1, 1)};
}

// perDie defect entries for every die on average, each with at least one bad plane.
std::vector<u32> RandomDefects(std::mt19937& rng, const RemapGeometry& g, int perDie) {
    std::vector<u32> list;
    std::uniform_int_distribution<int> unit(1, g.N - 1), ch(0, g.C - 1), bank(0, g.K - 1),
        mask(0, g.PlaneMask() - 1);
    for (int i = 0; i < perDie * g.C * g.K; ++i)
        list.push_back(MakeBadRec(static_cast<u16>(unit(rng)), static_cast<u8>(mask(rng) | BB_FLAG_DEFECT),
                                  static_cast<u8>(ch(rng)), static_cast<u8>(bank(rng))));
    return list;
}

struct GoldenCase {
    const char* name;
    GeoSpec shape;
};

TEST_F(RemapProcessTest, GoldenImagesOfTwoSmallGeometries) {
    const GoldenCase cases[] = {
        {"normal-2ch-2bank-2plane", {.C = 2, .banks = 2, .P = 2, .blocks = 128}},
        {"superdie-2ch-1bank-2lun",
         {.C = 2, .banks = 1, .luns = 2, .P = 2, .blocks = 256, .lun1Offset = 64, .superDie = true}},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RemapEnv env = SmallDriveEnv(c.shape);
        const std::vector<u32> list = SampleList();
        ListBuf lb(list, 1024);
        buf_ = Buffers{};
        ASSERT_TRUE(Run(env, lb));
        ExpectSameAsFile(ImageText(buf_.image), kData / "remap-process" / (std::string(c.name) + ".txt"));
        ExpectImageCleared(0x60000);
        ExpectNoBadBlockReachable(buf_.image, env.geo, list);
        // The virtual information went to its buffer, and the port learnt its fixed SLC region.
        EXPECT_NE(port_.slc.wHSPD_BLK_Qnty_Count, 0);
    }
}

// On random lists of several geometries, a run that succeeds leaves tables the firmware boots
// from and through which no bad plane block is reachable.
TEST_F(RemapProcessTest, NoBadBlockReachableOnRandomLists) {
    std::mt19937 rng(7);
    const GeoSpec geos[] = {
        {.C = 2, .banks = 2, .P = 2, .blocks = 256},
        {.C = 4, .banks = 2, .P = 4, .blocks = 512},
        {.C = 1, .banks = 4, .P = 1, .blocks = 128},
        {.C = 2, .banks = 2, .P = 2, .blocks = 256, .ext = 16},
        {.C = 2, .banks = 1, .luns = 2, .P = 2, .blocks = 256, .lun1Offset = 64, .superDie = true},
    };
    int passed = 0;
    for (const GeoSpec& shape : geos)
        for (int round = 0; round < 4; ++round) {
            RemapEnv env = SmallDriveEnv(shape);
            env.set.DisableMptLog = 0x7;
            const RemapGeometry& g = env.geo;
            const std::vector<u32> list = RandomDefects(rng, g, 6);
            ListBuf lb(list, 4096);
            buf_ = Buffers{};
            if (!Run(env, lb)) continue;
            ++passed;
            ExpectNoBadBlockReachable(buf_.image, g, list);
        }
    EXPECT_GT(passed, 10);
}

TEST_F(RemapProcessTest, EarlyRatioOverTheCriterionFailsWithItsRecord) {
    RemapEnv env = SmallDriveEnv({.C = 2, .banks = 2, .P = 2, .blocks = 128});
    env.set.FwPerPlaneBad = 0;
    ListBuf lb(SampleList(), 1024);
    EXPECT_FALSE(Run(env, lb));
    ErrorInfoList errors = Errors(lb);
    ASSERT_GE(errors.Count(), 1u);
    EXPECT_EQ(errors.Get(0).id, 3);
    ExpectImageCleared();
    // Both ratio records are filled.
    EXPECT_GT(DefRatioSet(buf_.ratio.data()).SbuBadCount(), 0);
    EXPECT_NE(DefRatioSet(buf_.ratio.data() + 256).TotalBad(), 0xABABABABu);
}

// In partial-good mode the capacity check decides: an early ratio over the criterion passes
// when the capacity is met (its record stays), and a capacity shortfall fails.
TEST_F(RemapProcessTest, PartialGoodModeIsDecidedByTheCapacity) {
    RemapEnv env = SmallDriveEnv({.C = 2, .banks = 2, .P = 2, .blocks = 128});
    env.set.EnPartialGood = 1;
    env.set.PartialRemapPolicy = 2;
    env.set.RmpPartialTHR = 1;
    env.set.FwPerPlaneBad = 0;
    env.set.LunNumCount = 4;
    env.set.TotalNeedDataBU = 10;
    ListBuf ok(SampleList(), 1024);
    EXPECT_TRUE(Run(env, ok));
    ASSERT_GE(Errors(ok).Count(), 1u);
    EXPECT_EQ(Errors(ok).Get(0).id, 3);

    env.set.TotalNeedDataBU = 1000;
    ListBuf short_(SampleList(), 1024);
    buf_ = Buffers{};
    EXPECT_FALSE(Run(env, short_));
    ASSERT_EQ(Errors(short_).Count(), 1u);
    EXPECT_EQ(Errors(short_).Get(0).id, 3);
    EXPECT_EQ(Errors(short_).Get(0).dw8, 4u * 1000u * 2u);
    ExpectImageCleared();
}

TEST_F(RemapProcessTest, StepsThatCannotCompleteFailTheRun) {
    struct Case {
        const char* what;
        void (*setup)(RemapEnv&);
        size_t listWords;
    };
    const Case cases[] = {
        // Padding to 40 bad blocks a plane does not fit a list of 64 words.
        {"padding beyond the list", [](RemapEnv& e) { e.set.RdPerPlaneBad = 40; }, 64},
        // The fixed SLC region needs more clean units than the drive has.
        {"fixed SLC region not reached", [](RemapEnv& e) { e.set.QBT_Qnty = 200; }, 1024},
        // A page of 512 bytes cannot hold the system table of a drive of 512 units.
        {"page too small",
         [](RemapEnv& e) {
             e.geo.SectorPerPage = 1;
             e.geo.TotalBlock = 1024;
             e.geo.S = 512;
             ASSERT_TRUE(vRM_CheckGeometry(e.geo));
         },
         1024},
        // Pages larger than their image slots are refused before anything else.
        {"page larger than its slot", [](RemapEnv& e) { e.geo.SectorPerPage = 64; }, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemapEnv env = SmallDriveEnv({.C = 2, .banks = 2, .P = 2, .blocks = 128});
        c.setup(env);
        ListBuf lb(SampleList(), c.listWords);
        buf_ = Buffers{};
        EXPECT_FALSE(Run(env, lb));
        if (std::string(c.what) != "page larger than its slot") ExpectImageCleared();
    }
}

// A geometry the tables cannot describe is refused before any step, with its reason in the log;
// the largest that they can describe is accepted.
TEST_F(RemapProcessTest, GeometriesBeyondTheTablesAreRefusedUpFront) {
    struct Case {
        const char* name;
        u8 C, banks, luns, P;
        u16 blocks, ext;
        const char* why;  // nullptr: accepted
    };
    const Case cases[] = {
        {"4 x 8 banks x 2 LUNs, 8192 plane blocks a LUN", 4, 8, 2, 1, 16384, 0, nullptr},
        {"8192 plane blocks a LUN with the extended range", 2, 2, 1, 2, 8176, 16, nullptr},
        {"16 banks a LUN: beyond the 8-entry bank table", 4, 16, 1, 1, 8192, 0, "bank count"},
        {"9 banks a LUN", 1, 9, 1, 2, 256, 0, "bank count"},
        {"8193 plane blocks a LUN", 2, 2, 1, 1, 8193, 0, "more than 8192 plane blocks per LUN"},
        {"8192 plane blocks and the extended range", 2, 2, 1, 2, 8192, 16,
         "more than 8192 plane blocks per LUN"},
        {"65536 plane blocks with one plane", 1, 1, 1, 1, 65534, 2, "more than 8192 plane blocks per LUN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemapEnv env = SmallDriveEnv({.C = 2, .banks = 2, .P = 2, .blocks = 128});
        RemapGeometry& g = env.geo;
        g.C = c.C;
        g.ucBankNum = c.banks;
        g.Luns = c.luns;
        g.P = c.P;
        g.TotalBlock = c.blocks;
        g.E = c.ext;
        g.S = static_cast<u16>(c.blocks / c.luns / c.P);
        for (int b = 0; b < 16; ++b)
            for (int ch = 0; ch < 4; ++ch)
                g.ucCEMap[b * 4 + ch] =
                    b < c.banks * c.luns && ch < c.C ? static_cast<u8>(b << 2 | ch) : 0xFF;
        testsupport::LogCapture log;
        RemapGeometry checked = g;
        EXPECT_EQ(vRM_CheckGeometry(checked), c.why == nullptr);
        if (!c.why) continue;
        EXPECT_TRUE(log.contains(std::string("flash geometry not usable (") + c.why + ")")) << log.text();
        const std::vector<u32> list = SampleList();
        ListBuf lb(list, 1024);
        buf_ = Buffers{};
        EXPECT_FALSE(Run(env, lb));
        EXPECT_EQ(lb.entries(), list) << "the list is untouched";
        EXPECT_FALSE(log.contains("Original Defect Block State Map"));
        EXPECT_EQ(std::count(buf_.image.begin(), buf_.image.end(), 0xAB),
                  static_cast<long>(buf_.image.size()));
    }
}

// The pages are generated in the order defect, remap, early, virtual remap, partial good, system.
TEST_F(RemapProcessTest, PagesAreGeneratedInTheirOrder) {
    for (const u8 partialGood : {0, 1}) {
        SCOPED_TRACE(partialGood);
        RemapEnv env = SmallDriveEnv({.C = 2, .banks = 2, .P = 2, .blocks = 128});
        env.set.DisableMptLog = 0x4;
        if (partialGood) SetPartialGood(env, 2);
        testsupport::LogCapture log;
        ListBuf lb(SampleList(), 1024);
        ASSERT_TRUE(Run(env, lb));
        const std::string text = log.text();
        const std::string early = partialGood ? "Gen Early Table V2===" : "Gen Early Table===";
        size_t last = 0;
        for (const std::string& header :
             {std::string("Gen Defect Table==="), std::string("Gen Remap Table==="), early,
              std::string("Gen Virtual Remap Table==="), std::string("Gen Partial Good Table==="),
              std::string("Gen System Table===")}) {
            const size_t at = text.find(header);
            ASSERT_NE(at, std::string::npos) << header;
            EXPECT_GT(at, last) << header << " out of order";
            last = at;
        }
    }
}

// Partial-good mode needs the capacity calculation's block units: without them its capacity check
// would ask for nothing, and the run is refused.
TEST_F(RemapProcessTest, PartialGoodModeWithoutTheCapacityNeedsIsRefused) {
    RemapEnv env = SmallDriveEnv({.C = 2, .banks = 2, .P = 2, .blocks = 128});
    SetPartialGood(env, 2);
    env.set.TotalNeedDataBU = 0;
    testsupport::LogCapture log;
    ListBuf lb(SampleList(), 1024);
    EXPECT_FALSE(Run(env, lb));
    EXPECT_TRUE(
        log.contains("Remap: partial-good mode without the capacity's firmware and data block units"));
    EXPECT_EQ(lb.entries(), SampleList());

    env.set.TotalNeedDataBU = 10;
    ListBuf known(SampleList(), 1024);
    EXPECT_TRUE(Run(env, known));
}

TEST_F(RemapProcessTest, WithoutRemappingNoRemapRecordsAndZeroVirtualInformation) {
    RemapEnv env = SmallDriveEnv({.C = 2, .banks = 2, .P = 2, .blocks = 128});
    env.set.RemapEnable = 0;
    ListBuf lb(SampleList(), 1024);
    ASSERT_TRUE(Run(env, lb));
    EXPECT_EQ(std::count(buf_.vinfo.begin(), buf_.vinfo.end(), 0), static_cast<long>(buf_.vinfo.size()));
    std::string why;
    const auto fw = RemapProcessBoot(buf_.image, env.geo, why);
    ASSERT_TRUE(fw) << why;
    for (const auto& chDies : fw->die)
        for (const drivesim::FwDieTables& d : chDies) {
            EXPECT_TRUE(d.remap.empty());
            EXPECT_TRUE(d.virtRemap.empty());
        }
}

// The PFT log: appended to by runs of the same minute; a log folder that cannot be used is the
// host's problem and the run goes on without it.
TEST_F(RemapProcessTest, PftLogIsAppendedAndItsAbsenceDoesNotFailTheDrive) {
    AP_DevSet.DumpPftFile = 1;
    RemapEnv env = SmallDriveEnv({.C = 2, .banks = 2, .P = 2, .blocks = 128});
    env.set.DumpPftFile = 1;
    env.sDriveSN = "SN01";
    env.programFolder = dir_->path();
    {
        testsupport::LogCapture log;
        ListBuf lb(SampleList(), 1024);
        EXPECT_TRUE(Run(env, lb));
        EXPECT_TRUE(log.contains("2. Create File Fail. errno="));
    }
    std::filesystem::create_directory(dir_->path() / "log");
    for (int run = 0; run < 2; ++run) {
        ListBuf lb(SampleList(), 1024);
        EXPECT_TRUE(Run(env, lb));
    }
    const std::string text = testsupport::ReadFile(vRM_PortLogPath(env, "PFT"));
    size_t runs = 0;
    for (size_t at = 0; (at = text.find("REMAP PROCESS IS DONE", at)) != std::string::npos; ++at) ++runs;
    EXPECT_EQ(runs, 2u);
    EXPECT_NE(text.find("==[0]Original Defect Block State Map=="), std::string::npos);
    EXPECT_NE(text.find("===[0] Final Block State Map==="), std::string::npos);
    EXPECT_NE(text.find("===[0] Check Remap Amount==="), std::string::npos);
    EXPECT_LT(text.find("Remap Begin State Map"), text.find("Remap End State Map"));
}

// The library's sorts, indexes and live counts give the image the straightforward steps give.
TEST_F(RemapProcessTest, SameImageAsTheStraightforwardSteps) {
    std::mt19937 rng(11);
    struct Case {
        GeoSpec shape;
        u8 partialPolicy;
        u16 perPlaneBad;
        bool absentDies = false;
        bool deadDie = false;  // channel 0, bank 1 bad throughout
    };
    const Case cases[] = {
        {{.C = 2, .banks = 2, .P = 2, .blocks = 256}, 0, 0},
        {{.C = 2, .banks = 2, .P = 2, .blocks = 256}, 0, 6},
        {{.C = 4, .banks = 2, .P = 1, .blocks = 256}, 1, 0},
        {{.C = 2, .banks = 2, .P = 2, .blocks = 256}, 2, 0},
        {{.C = 2, .banks = 2, .P = 2, .blocks = 256, .ext = 16}, 0, 0},
        {{.C = 2, .banks = 1, .luns = 2, .P = 2, .blocks = 256, .lun1Offset = 64, .superDie = true}, 0, 0},
        {{.C = 2, .banks = 8, .P = 1, .blocks = 128}, 0, 0},
        {{.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 512}, 0, 0},
        {{.C = 4, .banks = 2, .P = 2, .blocks = 256}, 0, 0, true},
        {{.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 512}, 2, 0, true},
        {{.C = 2, .banks = 2, .P = 2, .blocks = 256}, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        RemapEnv env = SmallDriveEnv(c.shape);
        if (c.absentDies) {
            env.geo.ucCEMap[1 * 4 + 1] = 0xFF;  // channel 1, bank 1
            env.geo.ucCEMap[0 * 4 + env.geo.C - 1] = 0xFF;
        }
        env.set.DisableMptLog = 0x7;
        env.set.RdPerPlaneBad = c.perPlaneBad;
        if (c.partialPolicy) SetPartialGood(env, c.partialPolicy);
        const RemapGeometry& g = env.geo;
        if (c.deadDie) env.set.FwPerPlaneBad = 0xFFFF;  // the ratio check passes: the tables are compared
        for (int round = 0; round < 2; ++round) {
            std::vector<u32> list = RandomDefects(rng, g, 5);
            if (c.deadDie)
                for (u16 u = 1; u < g.N; ++u) list.push_back(MakeBadRec(u, BB_FLAG_DEFECT, 0, 1));
            ListBuf fast(list, 4096), slow(list, 4096);
            Buffers a, b;
            RemapPortState pa, pb;
            const bool ra = vRM_RemapProcess(env, fast.list, a.set(), pa);
            const bool rb = vRM_RemapProcess(env, slow.list, b.set(), pb, literal::ProcessSteps());
            ASSERT_EQ(ra, rb);
            EXPECT_TRUE(a.image == b.image && a.ratio == b.ratio && a.vinfo == b.vinfo &&
                        fast.words == slow.words)
                << "geometry C" << int(g.C) << " K" << int(g.K) << " P" << int(g.P) << " round " << round;
        }
    }
}

}  // namespace
