// The capacity and spare-ratio arithmetic: the worked example of a 128 GB TLC drive, and one case
// table of the edge cases, each as a change to that example.
#include "KQLib/forms/CapacityRatio.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A TLC flash with 2 LUNs per CE, 2 planes, 2000 blocks per CE, 1152 pages of 16 KB (32 sectors),
// 8 dies in use, 128 GB.
CapacityInputs Example() {
    // The figures agree with each other: 8 LUNs at 2 per CE make 4 CEs, as do 4 channels with 1
    // bank. 2000 blocks per CE are 1000 per LUN and 500 per plane, and those 500 block units are
    // what the budget starts from.
    CapacityInputs in;
    in.capacityText = "128";
    in.lunCount = 8;
    in.rawBlocks = in.blocks = 2000;
    in.rawPages = in.pagesPerBlock = 1152;
    in.sectorsPerPage = 32;
    in.pageSizeKB = 16;
    in.lunsPerCE = 2;
    in.planes = 2;
    in.cellType = 2;
    in.channels = 4;
    in.banks = 1;
    return in;
}

TEST(CapacityRatio, TheWorkedExample) {
    const CapacityResult r = CalcCapacityRatio(Example());
    ASSERT_TRUE(r.ok()) << r.message;
    const CapacityOutputs& o = r.out;
    // 2000 x 1152 x 16 KB is 35.15625 GB per CE, times 4 CEs.
    EXPECT_FLOAT_EQ(o.rawCapacityGB, 140.625f);
    // 128 x 1953504 + 21168.
    EXPECT_EQ(o.capacitySectors, 250069680u);
    EXPECT_EQ(o.resPercentage, 152);
    EXPECT_EQ(o.fwNeedBU, 53);
    // 425 block units for the data, plus 5 and 13; the page RAID cases below change only the first
    // part.
    EXPECT_EQ(o.totalNeedDataBU, 443u);
    // Held in tenths of a GB, so that "100.7" keeps its fraction as 1007.
    EXPECT_EQ(o.idemaCapacity, 1280);
    // 500 - 53 - 443 leaves 4 block units per die, times 2 planes. In spite of the name this is a
    // count of blocks, not a percentage.
    EXPECT_EQ(o.defPercentage, 8);
    // The thresholds are optional and dereferenced below, so their absence has to stop the test.
    ASSERT_TRUE(o.thresholds);
    // The budget of 8, less 1.
    EXPECT_EQ(o.thresholds->maxBadBlockPerDie, 7);
    EXPECT_EQ(o.thresholds->perPlane, 8);
    // 8 x 8 dies x 2 planes - 8.
    EXPECT_EQ(o.thresholds->perDrive, 120);
    EXPECT_EQ(o.perPlaneBad, 8);
    EXPECT_EQ(o.rdtReservedBU, 103u);
    // Stays empty unless capacityCombo is set, as the cases for 128 and 130 do.
    EXPECT_FALSE(o.capacityIndex);
    EXPECT_FALSE(o.defectWarning);
}

// Each change is applied to a fresh Example(), so a row names only what differs from the worked
// example and cannot affect another row.
struct CapacityRatioCase {
    const char* name;
    std::function<void(CapacityInputs&)> change;
    CapacityMessage code;
    std::function<void(const CapacityResult&)> check;  // for an Ok case
    // Null means that a stop only has to give some text, whatever its wording.
    const char* message = nullptr;                     // the whole message, for a stop
};

// Fills the check field of a row that stops, so that its message can follow in the initializer.
void NoCheck(const CapacityResult&) {}

const CapacityRatioCase kCapacityRatioCases[] = {
    {"NoParameterSection", [](CapacityInputs& in) { in.paraSectionExists = false; },
     CapacityMessage::NoParaSection, NoCheck,
     "Para [PARA_8] is not exist!!! Set IDEMA Fail, Please Check Para.ini \n"},
    {"NoChannel", [](CapacityInputs& in) { in.channels = 0; }, CapacityMessage::NoChannelOrCE, NoCheck,
     "Please Check CH/CE number"},
    {"NoCE", [](CapacityInputs& in) { in.banks = 0; }, CapacityMessage::NoChannelOrCE, NoCheck,
     "Please Check CH/CE number"},
    {"EmptyText", [](CapacityInputs& in) { in.capacityText = " "; }, CapacityMessage::EmptyCapacity, NoCheck,
     "Please input a IDEMA capacity"},
    {"Zero", [](CapacityInputs& in) { in.capacityText = "0.0"; }, CapacityMessage::ZeroCapacity, NoCheck,
     "Please input a correct IDEMA capacity(not equal to 0)"},
    {"NotANumber", [](CapacityInputs& in) { in.capacityText = "12x"; }, CapacityMessage::NotANumber, NoCheck},
    {"Negative", [](CapacityInputs& in) { in.capacityText = "-5"; }, CapacityMessage::NegativeCapacity,
     NoCheck},
    {"AboveTheRawCapacity", [](CapacityInputs& in) { in.capacityText = "141"; }, CapacityMessage::AboveRaw,
     NoCheck, "Please input a correct IDEMA capacity(141.000000)(less than or equal to 140.625000)"},
    // An unsaved die map skips that check; with no firmware block units the budget still holds.
    {"AboveTheRawCapacityWhileTheDieMapIsUnsaved",
     [](CapacityInputs& in) {
         in.capacityText = "141";
         in.dieRemapDirty = true;
         in.sysBU = in.fixSlcBU = 0;
     },
     CapacityMessage::Ok, [](const CapacityResult& r) { EXPECT_EQ(r.out.resPercentage, 65); }},
    // More data block units than the die has: refused, nothing wraps.
    {"NegativeBudget", [](CapacityInputs& in) { in.capacityText = "140"; }, CapacityMessage::NoBadBlockBudget,
     NoCheck},
    // A budget of exactly 0 would make the per-die threshold 65535: refused.
    {"ZeroBudget", [](CapacityInputs& in) { in.capacityText = "129.3"; }, CapacityMessage::NoBadBlockBudget,
     NoCheck},
    {"PageRaid255AddsA256th",
     [](CapacityInputs& in) {
         in.pageRaid = true;
         in.pageRaidValue = 255;
     },
     CapacityMessage::Ok,
     [](const CapacityResult& r) {
         // The two extra units cut the budget to 500 - 53 - 445 = 2.
         EXPECT_EQ(r.out.totalNeedDataBU, 427u + 5 + 13);  // 425 + 425 / 256, rounded up
         EXPECT_EQ(r.out.perPlaneBad, 4);                  // 2 per die, times 2 planes
     }},
    {"PageRaid1Doubles",
     [](CapacityInputs& in) {
         // 64 GB needs 213 units, doubled to 426. At 128 GB doubling would give 850, more than the
         // 500 there are, so the capacity is halved to reach Ok.
         in.capacityText = "64";
         in.pageRaid = true;
         in.pageRaidValue = 1;
     },
     CapacityMessage::Ok, [](const CapacityResult& r) { EXPECT_EQ(r.out.totalNeedDataBU, 426u + 5 + 13); }},
    {"PageRaidValue0",
     [](CapacityInputs& in) {
         in.pageRaid = true;
         in.pageRaidValue = 0;
     },
     CapacityMessage::PageRaid, NoCheck, "Please Check DiePageRaid(0) \n"},
    {"VirtualDiesWithoutVdNumber",
     [](CapacityInputs& in) {
         in.virtualDies = true;
         in.vdNum = 0;
     },
     CapacityMessage::VdNumber, NoCheck, "Please Check VD number(0) \n"},
    {"VirtualDies",
     [](CapacityInputs& in) {
         in.capacityText = "64";
         in.virtualDies = true;
         in.vdNum = 16;
     },
     CapacityMessage::Ok,
     [](const CapacityResult& r) {
         // data 213, parity 14, super 114, roll 4: (114 + 5 + 4) x 16 / 8 = 246 used of 447.
         EXPECT_EQ(r.out.totalNeedDataBU, 246u);
         // 447 is 500 - 53. Taking off 246 leaves 201 per die, times 2 planes is 402, and the
         // per-die threshold is again 1 less.
         EXPECT_EQ(r.out.defPercentage, 402);
         EXPECT_EQ(r.out.thresholds->maxBadBlockPerDie, 401);
         EXPECT_EQ(r.out.thresholds->perDrive, 402 * 8 * 2 - 8);
     }},
    {"VirtualDiesWithoutParityPlanes",
     [](CapacityInputs& in) {
         in.virtualDies = true;
         in.parityInfoPlaneNum = 0;
     },
     CapacityMessage::BadGeometry, NoCheck},
    {"NoPlanes", [](CapacityInputs& in) { in.planes = 0; }, CapacityMessage::BadGeometry, NoCheck},
    {"NoLunsPerCE", [](CapacityInputs& in) { in.lunsPerCE = 0; }, CapacityMessage::BadGeometry, NoCheck},
    {"NoDiesInUse", [](CapacityInputs& in) { in.lunCount = 0; }, CapacityMessage::BadGeometry, NoCheck},
    {"AdjustBBThresholdKeepsTheThresholds", [](CapacityInputs& in) { in.adjustBBThreshold = true; },
     CapacityMessage::Ok,
     [](const CapacityResult& r) {
         // The empty optional shows that no new thresholds were worked out, while perPlaneBad
         // still gives the budget of 4.
         EXPECT_FALSE(r.out.thresholds);
         EXPECT_EQ(r.out.perPlaneBad, 4);  // not multiplied by the planes
     }},
    {"RemapFilter1KeepsThePerDieBudget", [](CapacityInputs& in) { in.remapFilter = 1; }, CapacityMessage::Ok,
     [](const CapacityResult& r) {
         // The budget of 4 is not multiplied by the planes here, so the per-drive figure falls
         // from 120 to 4 x 8 x 2 - 8 = 56.
         EXPECT_EQ(r.out.thresholds->perPlane, 4);
         EXPECT_EQ(r.out.thresholds->perDrive, 4 * 8 * 2 - 8);
     }},
    {"Capacity128SelectsItsItem", [](CapacityInputs& in) { in.capacityCombo = true; }, CapacityMessage::Ok,
     [](const CapacityResult& r) { EXPECT_EQ(r.out.capacityIndex, 4); }},
    {"Capacity130SelectsAuto",
     [](CapacityInputs& in) {
         // 130 matches no item of the list and gives index 0, where 128 gives 4. The budget is
         // already used up at 129.3, so sysBU has to be 0 for this capacity to reach Ok.
         in.capacityCombo = true;
         in.capacityText = "130";
         in.sysBU = 0;
     },
     CapacityMessage::Ok, [](const CapacityResult& r) { EXPECT_EQ(r.out.capacityIndex, 0); }},
    {"TenthsAreKept", [](CapacityInputs& in) { in.capacityText = "100.7"; }, CapacityMessage::Ok,
     [](const CapacityResult& r) {
         EXPECT_EQ(r.out.idemaCapacity, 1007);
         EXPECT_EQ(r.out.capacitySectors, 196739020u);  // 100.7 x 1953504 + 21168, truncated
     }},
    // The rewrite program: no "- 1" on the per-die threshold, the per-drive thresholds from the
    // block units left over.
    {"TheRewriteProgramsThresholds", [](CapacityInputs& in) { in.rewrite = true; }, CapacityMessage::Ok,
     [](const CapacityResult& r) {
         EXPECT_EQ(r.out.thresholds->maxBadBlockPerDie, 8);
         // 4 units left x 8 dies x 2 planes is 64. The planes are counted once and no 8 is taken
         // off, unlike the 120 of the worked example.
         EXPECT_EQ(r.out.thresholds->perDrive, (500 - 53 - 443) * 8 * 2);
     }},
    {"TheRewriteProgramHasNoCapacityItems",
     [](CapacityInputs& in) {
         // The flag that gives 128 its item 4 has no effect together with rewrite.
         in.rewrite = true;
         in.capacityCombo = true;
     },
     CapacityMessage::Ok, [](const CapacityResult& r) { EXPECT_FALSE(r.out.capacityIndex); }},
};

class CapacityCases : public ::testing::TestWithParam<CapacityRatioCase> {};

TEST_P(CapacityCases, Result) {
    const CapacityRatioCase& c = GetParam();
    CapacityInputs in = Example();
    c.change(in);
    const CapacityResult r = CalcCapacityRatio(in);
    EXPECT_EQ(r.code, c.code) << r.message;
    // The branch follows the actual result, not the expected code, so the outputs of a stopped
    // calculation are never examined. Ok goes with an empty message and a stop with a text.
    if (r.ok()) {
        EXPECT_TRUE(r.message.empty());
        c.check(r);
    } else {
        EXPECT_FALSE(r.message.empty());
        if (c.message) {
            EXPECT_EQ(r.message, c.message);
        }
    }
}

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, CapacityCases, ::testing::ValuesIn(kCapacityRatioCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Restore's default capacity: the parameter section's, divided for the cells used as SLC.
TEST(CapacityRatio, TheDefaultCapacityForTheCellUse) {
    // Without pureSLC the 240 GB stay whole. With it, cell type 1 gives a half (120), 2 a third
    // (80) and 3 a quarter (60). The rewrite program differs only for type 1, which it also
    // divides by three.
    const struct {
        u8 cell;
        bool pureSLC, rewrite;
        float want;
    } cases[] = {{2, false, false, 240}, {2, true, false, 80}, {3, true, false, 60}, {1, true, false, 120},
                 {1, true, true, 80},    {3, true, true, 60},  {2, true, true, 80}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(DefaultCapacityGB(240, c.cell, c.pureSLC, c.rewrite), c.want)
            << int(c.cell) << c.pureSLC << c.rewrite;
}

}  // namespace
