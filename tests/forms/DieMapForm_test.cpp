// The die map form: what a die box changed by the operator does to the selection, and when the
// map counts as unsaved.
#include "KQLib/forms/DieMapForm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KQLib/forms/DieRemap.h"

namespace {

struct Click {
    int ch, ce;
    bool checked;  // a die box; ch -1: the CE column's select (checked) or unselect button
};

struct DirtyCase {
    const char* name;
    std::vector<Click> clicks;
    bool dirty;
};

const DirtyCase kDieMapFormCases[] = {
    {"NothingChanged", {}, false},
    {"ADieLeftOut", {{1, 0, false}}, true},
    {"ADieLeftOutAndTakenBack", {{1, 0, false}, {1, 0, true}}, false},
    {"TwoDiesOutOneBack", {{1, 0, false}, {2, 1, false}, {1, 0, true}}, true},
    {"AColumnOutAndBack", {{-1, 1, false}, {-1, 1, true}}, false},
    {"AColumnOut", {{-1, 1, false}}, true},
    {"ADieThatIsNotThere", {{0, 5, false}}, false},
};

class DieMapDirty : public ::testing::TestWithParam<DirtyCase> {};

}  // namespace

TEST_P(DieMapDirty, OnlyADifferenceFromTheSavedMapIsUnsaved) {
    // Four channels with dies on CEs 0 and 1, one LUN each.
    _AP_INIState s{};
    std::memset(s.DieReMap, kDieAbsent, sizeof s.DieReMap);
    std::memset(s.DiePh, kDieAbsent, sizeof s.DiePh);
    std::memset(s.LunMap, 0xFF, sizeof s.LunMap);
    for (int ch = 0; ch < 4; ++ch)
        for (int ce = 0; ce < 2; ++ce) {
            s.DiePh[ch * 8 + ce] = s.DieReMap[ch * 8 + ce] = static_cast<u8>(ch * 16 + ce);
            s.LunMap[ch * 8 + ce] = 1;
        }
    DieMapForm f;
    f.ShowDieMapUI(s);
    f.MarkSaved(s);
    for (const Click& c : GetParam().clicks) {
        if (c.ch < 0)
            f.SelectCE(s, c.ce, c.checked, 1);
        else
            f.DieChanged(s, c.ch, c.ce, c.checked, 1);
    }
    EXPECT_EQ(f.dirty, GetParam().dirty);
    f.MarkSaved(s);
    EXPECT_FALSE(f.dirty);
}

INSTANTIATE_TEST_SUITE_P(Clicks, DieMapDirty, ::testing::ValuesIn(kDieMapFormCases),
                         [](const auto& info) { return std::string(info.param.name); });
