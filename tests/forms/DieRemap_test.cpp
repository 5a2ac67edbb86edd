// The die remap tables built from the die map of the settings.
#include "KQLib/forms/DieRemap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"

namespace {

struct DieRemapDie {
    int ch, ce, luns;  // present die and its LUN count
    bool leftOut;      // present but left out by the operator
    unsigned checked;  // checked LUN boxes, bit per LUN
};

struct RemapCase {
    const char* name;
    std::vector<DieRemapDie> dies;
    std::vector<std::vector<u8>> remap;  // expected bBank_Ch_Remap rows, CEs 0.. (rest 0xFF)
    std::vector<std::vector<u8>> power;  // expected DieRemapPower rows (rest 0xFF)
    int mpChannel, mpBank;
    std::vector<u8> fwBanks;  // expected FwBankSet head (rest 0xFF)
    int channels, banks;      // expected ucChannel, ucBankNum
    int lunCount;
    std::vector<u8> fwDies;    // expected b_die_2_cech_FW head (rest 0xFF)
    std::vector<u8> gdpSlots;  // expected ucCEMap head (rest 0xFF)
};

std::unique_ptr<_AP_INIState> DieRemapRecord(const std::vector<DieRemapDie>& dies) {
    auto s = std::make_unique<_AP_INIState>();
    std::memset(s->DiePh, 0xFF, sizeof s->DiePh);
    std::memset(s->DieReMap, 0xFF, sizeof s->DieReMap);
    std::memset(s->LunMap, 0xFF, sizeof s->LunMap);
    std::memset(s->bBank_Ch_Remap, 0x5A, sizeof s->bBank_Ch_Remap);  // stale tables are rebuilt
    std::memset(s->ucCEMap, 0x5A, sizeof s->ucCEMap);
    u32* masks[4] = {&s->LunSetC0, &s->LunSetC1, &s->LunSetC2, &s->LunSetC3};
    for (const DieRemapDie& d : dies) {
        const int i = d.ch * 8 + d.ce;
        s->DiePh[i] = static_cast<u8>(d.ch * 16 + d.ce);
        s->DieReMap[i] = d.leftOut ? 0xEE : s->DiePh[i];
        s->LunMap[i] = static_cast<u8>(d.luns);
        *masks[d.ch] |= d.checked << (d.ce * 4);
    }
    return s;
}

template <size_t N>
std::vector<u8> Padded(const std::vector<u8>& head) {
    std::vector<u8> v(N, 0xFF);
    std::copy(head.begin(), head.end(), v.begin());
    return v;
}

std::vector<DieRemapDie> Full(int channels, int ces, int luns) {
    std::vector<DieRemapDie> dies;
    for (int ch = 0; ch < channels; ++ch)
        for (int ce = 0; ce < ces; ++ce) dies.push_back({ch, ce, luns, false, (1u << luns) - 1});
    return dies;
}

std::vector<u8> RowOf(const std::vector<std::vector<u8>>& rows, int ch) {
    return ch < static_cast<int>(rows.size()) ? rows[ch] : std::vector<u8>{};
}

class DieRemapTest : public ::testing::TestWithParam<RemapCase> {};

TEST_P(DieRemapTest, BuildsTheTables) {
    const RemapCase& c = GetParam();
    auto s = DieRemapRecord(c.dies);
    _AP_FlashSet flash{};
    ASSERT_TRUE(SetDieReMapPara(*s, flash));
    for (int ch = 0; ch < 4; ++ch) {
        const auto want = Padded<8>(RowOf(c.remap, ch));
        EXPECT_EQ(std::vector<u8>(s->bBank_Ch_Remap[ch], s->bBank_Ch_Remap[ch] + 8), want)
            << "remap CH" << ch;
        if (!c.power.empty()) {
            const auto power = Padded<8>(RowOf(c.power, ch));
            EXPECT_EQ(std::vector<u8>(s->DieRemapPower[ch], s->DieRemapPower[ch] + 8), power)
                << "power CH" << ch;
        }
    }
    EXPECT_EQ(s->MPChannel, c.mpChannel);
    EXPECT_EQ(s->MPBank, c.mpBank);
    EXPECT_EQ(std::vector<u8>(s->FwBankSet, s->FwBankSet + 8), Padded<8>(c.fwBanks));
    EXPECT_EQ(flash.ucChannel, c.channels);
    EXPECT_EQ(flash.ucBankNum, c.banks);
    EXPECT_EQ(s->LunNumCount, c.lunCount);
    if (!c.fwDies.empty()) {
        EXPECT_EQ(std::vector<u8>(s->b_die_2_cech_FW, s->b_die_2_cech_FW + 64), Padded<64>(c.fwDies));
        // The die index is the die order's inverse.
        for (int die = 0; die < static_cast<int>(c.fwDies.size()); ++die) {
            const u8 pos = c.fwDies[die];
            EXPECT_EQ(s->b_cech_2_die_FW[(pos >> 5) * 32 + (pos >> 2 & 7) * 4 + (pos & 3)], die);
        }
    }
    if (!c.gdpSlots.empty()) {
        EXPECT_EQ(std::vector<u8>(s->ucCEMap, s->ucCEMap + 64), Padded<64>(c.gdpSlots));
    }
}

std::vector<DieRemapDie> WorkedExample() {
    auto dies = Full(4, 2, 1);
    dies[2].leftOut = true;  // CH1 CE0
    dies[2].checked = 0;
    return dies;
}

const RemapCase kDieRemapCases[] = {
    {"LeftOutDieIsPackedAway",
     WorkedExample(),
     {{0x00, 0x01}, {0x11, 0x21}, {0x20, 0x31}, {0x30}},
     {{3, 4}, {0xFF, 4}, {3, 4}, {3, 4}},
     4,
     2,
     {0, 1},
     4,
     2,
     7,
     // CH1 CE1 moves down into the free slot of CH1 CE0
     {0x00, 0x05, 0x02, 0x03, 0x04, 0x06, 0x07},
     {0x00, 0x05, 0x02, 0x03, 0x04, 0x06, 0x07}},
    {"FourChannelsOneCe",
     Full(4, 1, 1),
     {{0x00}, {0x10}, {0x20}, {0x30}},
     {{4}, {4}, {4}, {4}},
     4,
     1,
     {0},
     4,
     1,
     4,
     {0x00, 0x01, 0x02, 0x03},
     {0x00, 0x01, 0x02, 0x03}},
    {"TwoLunsOfOneDie",
     {{0, 0, 2, false, 0b11}},
     {{0x00}},
     {{1}},
     1,
     1,
     {0},
     1,
     1,
     2,
     {0x00, 0x20},
     {0x00, 0xFF, 0xFF, 0xFF, 0x20}},
    {"LunsBeyondTheDieAreNotNumbered",
     {{0, 0, 1, false, 0b11}},  // two boxes checked, one LUN
     {{0x00}},
     {{1}},
     1,
     1,
     {0},
     1,
     1,
     2,
     {0x00},
     {}},
    {"NoDieTakesPart", {{0, 0, 1, true, 0}}, {}, {{0xFF}}, 0, 0, {}, 0, 0, 0, {}, Padded<64>({})},
};

INSTANTIATE_TEST_SUITE_P(Cases, DieRemapTest, ::testing::ValuesIn(kDieRemapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Channel 0 has dies on CE0 and CE2, channel 1 on CE1, two LUNs each: the CE order is 0, 1, 2
// while only two CEs are in use per channel. Every die still gets a slot of its own in the
// diagnostic program's table, and a firmware number of its own.
TEST(DieRemapUneven, NoDieIsLost) {
    auto s = DieRemapRecord({{0, 0, 2, false, 0b11}, {0, 2, 2, false, 0b11}, {1, 1, 2, false, 0b11}});
    _AP_FlashSet flash{};
    ASSERT_TRUE(SetDieReMapPara(*s, flash));
    EXPECT_EQ(flash.ucChannel, 2);
    EXPECT_EQ(flash.ucBankNum, 2);
    EXPECT_EQ(s->MPBank, 3);
    EXPECT_EQ(s->LunNumCount, 6);
    const std::multiset<u8> want = {0x00, 0x20, 0x08, 0x28, 0x05, 0x25};  // LUN << 5 | CE << 2 | CH
    EXPECT_EQ(std::multiset<u8>(s->ucCEMap, s->ucCEMap + 64), [&] {
        std::multiset<u8> all = want;
        for (int i = 0; i < 64 - 6; ++i) all.insert(0xFF);
        return all;
    }());
    std::multiset<u8> fw;
    for (u8 pos : s->b_die_2_cech_FW)
        if (pos != 0xFF) fw.insert(pos);
    EXPECT_EQ(fw, want);
    for (int die = 0; die < 6; ++die) {
        const u8 pos = s->b_die_2_cech_FW[die];
        EXPECT_EQ(s->b_cech_2_die_FW[(pos >> 5) * 32 + (pos >> 2 & 7) * 4 + (pos & 3)], die);
    }
}

// More dies than the tables hold (in all, or on one channel) are refused with a message, and the
// record keeps the tables it had.
TEST(DieRemapUneven, ASelectionTheTablesCannotHoldIsRefused) {
    const struct {
        const char* name;
        std::vector<DieRemapDie> dies;
    } cases[] = {{"128 dies", Full(4, 8, 4)},
                 {"65 dies",
                  [] {
                      auto d = Full(4, 4, 4);
                      d.push_back({0, 7, 1, false, 1});
                      return d;
                  }()},
                 {"32 dies on one channel", Full(1, 8, 4)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = DieRemapRecord(c.dies);
        const auto before = std::make_unique<_AP_INIState>(*s);
        _AP_FlashSet flash{};
        flash.ucChannel = 3;
        std::string message;
        EXPECT_FALSE(SetDieReMapPara(*s, flash, &message));
        EXPECT_NE(message.find("the die tables hold 64 dies"), std::string::npos) << message;
        EXPECT_EQ(std::memcmp(s.get(), before.get(), sizeof *s), 0);
        EXPECT_EQ(flash.ucChannel, 3);
    }
    auto s = DieRemapRecord(Full(4, 4, 4));  // 64 dies, 16 on each channel: the most the tables hold
    _AP_FlashSet flash{};
    EXPECT_TRUE(SetDieReMapPara(*s, flash));
    EXPECT_EQ(std::set<u8>(s->ucCEMap, s->ucCEMap + 64).size(), 64u);
}

// The summary lists all four channels.
TEST(DieRemapUneven, TheSummaryShowsEveryChannel) {
    const DieRemapResult r = BuildDieRemapTables(DieMapSelectionOf(*DieRemapRecord(WorkedExample())));
    EXPECT_EQ(r.summary,
              "\nCH[0] |  (0)O  (1)O  (2)X  (3)X  (4)X  (5)X  (6)X  (7)X "
              "\nCH[1] |  (0)O  (1)O  (2)X  (3)X  (4)X  (5)X  (6)X  (7)X "
              "\nCH[2] |  (0)O  (1)O  (2)X  (3)X  (4)X  (5)X  (6)X  (7)X "
              "\nCH[3] |  (0)O  (1)X  (2)X  (3)X  (4)X  (5)X  (6)X  (7)X ");
}

}  // namespace
