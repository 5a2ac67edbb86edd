/*
 * Rebuilds the remap tables in one pass over the settings record, each stage reading what earlier
 * ones wrote. The die map first becomes a channel by CE grid, from which the power table, the
 * enables and the lists of used channels and CEs are taken. The grid is then packed to the front
 * and gives the flash geometry. Last come the two die orders, built from the LUN masks. The inputs
 * DieReMap, LunMap and LunSetC0 to LunSetC3 are only read, so a repeated call gives the same
 * tables. In the tables 0xFF marks an empty entry.
 */
#include "KQLib/settings/DieRemap.h"

#include <algorithm>
#include <cstring>

#include "KQLib/log/DebugLog.h"

namespace {

constexpr int kChannels = 4;
constexpr int kCEs = 8;
constexpr int kLuns = 4;
constexpr u8 kNone = 0xFF;

// One byte holds a die position: channel in bits 0-1, CE in bits 2-4, LUN in bits 5-6. LUN 1, CE
// 2, channel 3 gives 32 + 8 + 3 = 0x2B. The highest is 0x7F, so a position never equals kNone.
u8 Packed(int lun, int ce, int ch) {
    return static_cast<u8>(lun << 5 | ce << 2 | ch);
}

u8& UiDie(_AP_INIState& s, int ch, int ce) {
    return s.DieReMap[ch * kCEs + ce];
}

u32 LunMask(const _AP_INIState& s, int ch) {
    const u32 masks[kChannels] = {s.LunSetC0, s.LunSetC1, s.LunSetC2, s.LunSetC3};
    return masks[ch];
}

// Each channel's mask has four bits per CE, lowest LUN first, which fills all 32 bits: CE 2, LUN 1
// is bit 9.
bool LunChecked(const _AP_INIState& s, int ch, int ce, int lun) {
    return (LunMask(s, ch) >> (ce * kLuns + lun) & 1u) != 0;
}

void LogRow(const char* prefix, int ch, const u8* row) {
    DebugLogPrint("%s CH%d %02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x \n", prefix, ch, row[0], row[1], row[2],
                  row[3], row[4], row[5], row[6], row[7]);
}

void LogRows(const char* prefix, const u8 (&rows)[kChannels][kCEs]) {
    for (int ch = 0; ch < kChannels; ++ch) LogRow(prefix, ch, rows[ch]);
}

void LogFlatRows(const char* prefix, const u8* flat) {
    for (int ch = 0; ch < kChannels; ++ch) LogRow(prefix, ch, flat + ch * kCEs);
}

// Prints four bytes per row, so the table must hold at least rows * 4 bytes; the index shown is
// the row, not the byte.
void LogQuads(const char* name, const u8* table, int rows) {
    for (int r = 0; r < rows; ++r)
        DebugLogPrint("%s[%04d] = %02x, %02x, %02x, %02x\n", name, r, table[r * 4], table[r * 4 + 1],
                      table[r * 4 + 2], table[r * 4 + 3]);
}

void LogRule() {
    DebugLogPrint("======================================================================\n");
}

// Moves the entries other than 0xFF of each slice, in order, to its front (0xFF after them).
template <typename At>
void PackFront(int slices, int length, At at) {
    for (int i = 0; i < slices; ++i) {
        int to = 0;
        for (int k = 0; k < length; ++k) {
            const u8 v = at(i, k);
            if (v == kNone) continue;
            // Cleared before the write below, because to may equal k; the other way round, an
            // entry already in place would be erased. FF 01 FF 03 becomes 01 03 FF FF.
            at(i, k) = kNone;
            at(i, to++) = v;
        }
    }
}

// The power table: per CE, the number of channels with a die taking part there.
void MakePower(_AP_INIState& s) {
    // Needs the grid before PackRemap, while its indexes are still the real channel and CE. With
    // dies on channels 0, 1 and 3 of a CE, those three entries become 3 and channel 2 gets 0xFF.
    for (int ce = 0; ce < kCEs; ++ce) {
        int n = 0;
        for (int ch = 0; ch < kChannels; ++ch) {
            const u8 v = s.bBank_Ch_Remap[ch][ce];
            n += v != kDieAbsent && v != kDieLeftOut;
        }
        for (int ch = 0; ch < kChannels; ++ch) {
            const u8 v = s.bBank_Ch_Remap[ch][ce];
            s.DieRemapPower[ch][ce] = v != kDieAbsent && v != kDieLeftOut ? static_cast<u8>(n) : kNone;
        }
    }
    LogRows("Power", s.DieRemapPower);
}

void MakeEnables(_AP_INIState& s) {
    for (int ch = 0; ch < kChannels; ++ch) {
        int count = 0;
        for (int ce = 0; ce < kCEs; ++ce) count += s.DieRemapPower[ch][ce] != kNone;
        s.CHMapEn[ch] = count > 0;
        DebugLogPrint("CH_count[%d] = %d \n ", ch, count);
    }
    for (int ce = 0; ce < kCEs; ++ce) {
        int count = 0;
        for (int ch = 0; ch < kChannels; ++ch) count += s.DieRemapPower[ch][ce] != kNone;
        s.CEMapEn[ce] = count > 0;
        DebugLogPrint("CE_count[%d] = %d \n ", ce, count);
    }
    // The used channels and CEs are listed in rising order with 0xFF after them: channels 0 and 2
    // in use give 0, 2, FF, FF and MPChannel 2. MakeGdpDies relies on that filler to skip unused
    // places.
    std::memset(s.FwChannelSet, kNone, sizeof s.FwChannelSet);
    std::memset(s.FwBankSet, kNone, sizeof s.FwBankSet);
    int channels = 0;
    for (int ch = 0; ch < kChannels; ++ch)
        if (s.CHMapEn[ch]) s.FwChannelSet[channels++] = static_cast<u8>(ch);
    int banks = 0;
    for (int ce = 0; ce < kCEs; ++ce)
        if (s.CEMapEn[ce]) s.FwBankSet[banks++] = static_cast<u8>(ce);
    s.MPChannel = static_cast<u8>(channels);
    s.MPBank = static_cast<u8>(banks);
    DebugLogPrint("AP_INIState.MPChannel = %d , AP_INIState.MPBank =%d    \n", s.MPChannel, s.MPBank);
    for (int i = 0; i < kChannels; ++i)
        DebugLogPrint(
            "=====================================================AP_INIState.FwChannelSet[%d]= 0x%x \n", i,
            s.FwChannelSet[i]);
    for (int i = 0; i < kCEs; ++i)
        DebugLogPrint(
            "=====================================================AP_INIState.FwBankSet[%d]= 0x%x \n", i,
            s.FwBankSet[i]);
}

void PackRemap(_AP_INIState& s) {
    // Left-out dies become 0xFF first, since PackFront treats only that value as a gap and would
    // otherwise keep them as dies.
    for (auto& row : s.bBank_Ch_Remap)
        for (u8& v : row)
            if (v == kDieLeftOut) v = kNone;
    LogRows("[Org] map", s.bBank_Ch_Remap);
    // Packs each channel along its CEs, then each CE slot along the channels. A lone die at
    // channel 1, CE 2 (0x12) moves to [1][0] and then to [0][0]; its value still names the real
    // place, the indexes no longer do.
    PackFront(kChannels, kCEs, [&](int ch, int ce) -> u8& { return s.bBank_Ch_Remap[ch][ce]; });
    PackFront(kCEs, kChannels, [&](int ce, int ch) -> u8& { return s.bBank_Ch_Remap[ch][ce]; });
    LogRows("[Swap] map", s.bBank_Ch_Remap);
}

// Counts on the packed grid, so ucChannel is the number of channels with a die, and ucBankNum the
// largest number of dies on one channel. Dies at channel 0, CE 0 and channel 1, CE 1 give two
// channels but one bank, while MPBank is 2.
void SetGeometry(const _AP_INIState& s, _AP_FlashSet& flash) {
    int maxCh = 0;
    for (int ch = 0; ch < kChannels; ++ch)
        maxCh +=
            std::any_of(s.bBank_Ch_Remap[ch], s.bBank_Ch_Remap[ch] + kCEs, [](u8 v) { return v != kNone; });
    int maxBk = 0;
    for (int ce = 0; ce < kCEs; ++ce) {
        bool any = false;
        for (int ch = 0; ch < kChannels; ++ch) any = any || s.bBank_Ch_Remap[ch][ce] != kNone;
        maxBk += any;
    }
    DebugLogPrint("MAXCH = %d , MAXBK =%d    \n", maxCh, maxBk);
    flash.ucChannel = static_cast<u8>(maxCh);
    flash.ucBankNum = static_cast<u8>(maxBk);
    DebugLogPrint("AP_FlashSet.ucChannel = %d , AP_FlashSet.ucBankNum =%d    \n", flash.ucChannel,
                  flash.ucBankNum);
}

// Counts every set mask bit, whether or not a die takes part at that CE. Four full masks give 128,
// which still fits the byte.
void CountLuns(_AP_INIState& s) {
    int count = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        count += __builtin_popcount(LunMask(s, ch));
        DebugLogPrint("LunMapSet[%d]=%x \n", ch, LunMask(s, ch));
    }
    s.LunNumCount = static_cast<u8>(count);
}

// The firmware's die order: checked LUNs (as many per die as it has), moved toward lower LUNs of
// the same channel and CE slot, then numbered in index order.
void MakeFirmwareDies(_AP_INIState& s) {
    u8 work[kLuns * kCEs * kChannels];
    std::memset(work, kNone, sizeof work);
    u8 allowance[kChannels * kCEs];
    std::memcpy(allowance, s.LunMap, sizeof allowance);
    // LUN is the outer loop, so a die's allowance goes to its lowest checked LUNs: with 2 in
    // LunMap and LUNs 0, 1 and 3 checked, LUN 3 is dropped.
    for (int lun = 0; lun < kLuns; ++lun)
        for (int ce = 0; ce < kCEs; ++ce)
            for (int ch = 0; ch < kChannels; ++ch) {
                u8& left = allowance[ch * kCEs + ce];
                if (!LunChecked(s, ch, ce, lun) || left == 0) continue;
                work[lun * 32 + ce * 4 + ch] = Packed(lun, ce, ch);
                --left;
            }
    // A step of four slots is the next CE on the same channel, or CE 0 of the next LUN after CE 7.
    // Each round moves an entry with a gap before it up one step, and a channel has 32 slots, so
    // 32 rounds close every gap. The channel never changes.
    for (int round = 0; round < 32; ++round)
        for (int i = 0; i < 124; ++i)
            if (work[i] == kNone) std::swap(work[i], work[i + 4]);
    std::memset(s.b_die_2_cech_FW, kNone, sizeof s.b_die_2_cech_FW);
    std::memset(s.b_cech_2_die_FW, kNone, sizeof s.b_cech_2_die_FW);
    int die = 0;
    for (const u8 pos : work) {
        if (pos == kNone) continue;
        if (die >= static_cast<int>(sizeof s.b_die_2_cech_FW)) {
            DebugLogPrint("Die table full: position %02x left out\n", pos);
            continue;
        }
        // The slot may have moved but pos keeps the real position, so the reverse table is indexed
        // by that. Dies at channel 0, CE 0 and channel 1, CE 1 on LUN 0 become die 0 (0x00) and
        // die 1 (0x05), and b_cech_2_die_FW[5] is 1.
        s.b_die_2_cech_FW[die] = pos;
        const int lun = pos >> 5 & 3, ce = pos >> 2 & 7, ch = pos & 3;
        s.b_cech_2_die_FW[lun * 32 + ce * 4 + ch] = static_cast<u8>(die);
        ++die;
    }
}

// The diagnostic program's die slots: rows of four channel slots, one row per LUN and CE in use.
void MakeGdpDies(_AP_INIState& s, const _AP_FlashSet& flash) {
    u8* slots = s.ucCEMap;
    constexpr int kSlots = sizeof s.ucCEMap;
    std::memset(slots, kNone, kSlots);
    for (int lun = 0; lun < kLuns; ++lun)
        for (int i = 0; i < kChannels; ++i)
            for (int j = 0; j < kCEs; ++j) {
                const u8 ch = s.FwChannelSet[i], ce = s.FwBankSet[j];
                // Must come before UiDie and LunMap are indexed: the unused ends of both lists
                // hold 0xFF, far outside the die map.
                if (ch >= kChannels || ce >= kCEs) continue;
                const u8 ui = UiDie(s, ch, ce);
                if (s.LunMap[ch * kCEs + ce] == kNone || ui == kDieAbsent || ui == kDieLeftOut) continue;
                if (!LunChecked(s, ch, ce, lun)) continue;
                // Rows and columns count places in the used lists, not real CE and channel
                // numbers. With channels 0 and 2, CEs 0 and 1 and ucBankNum 2, LUN 1, CE 1,
                // channel 2 goes to (1 * 2 + 1) * 4 + 1 = 13.
                const int slot = (lun * flash.ucBankNum + j) * 4 + i;
                DebugLogPrint("Check index 0x%d \n", slot);
                if (slot >= kSlots) {
                    DebugLogPrint("Die slot %d past the table: LUN %d CE %d CH %d left out\n", slot, lun, ce,
                                  ch);
                    continue;
                }
                slots[slot] = Packed(lun, ce, ch);
            }
    LogQuads("[Org]_die_2_cech_GDP", slots, 16);
    for (int round = 0; round < 16; ++round)
        for (int i = 0; i < 60; ++i)
            if (slots[i] == kNone) std::swap(slots[i], slots[i + 4]);
    LogQuads("[Up]_die_2_cech_GDP", slots, 16);
    // Closes gaps inside each row, after the upward pass: FF 05 FF 07 becomes 05 07 FF FF. Three
    // rounds are enough for four slots, and k stops at 2 so that no entry crosses into the next
    // row.
    for (int row = 0; row < 16; ++row)
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < 3; ++k)
                if (slots[row * 4 + k] == kNone) std::swap(slots[row * 4 + k], slots[row * 4 + k + 1]);
    LogQuads("[Left]_die_2_cech_GDP", slots, 16);
}

}  // namespace

void SetDieReMapPara(_AP_INIState& s, _AP_FlashSet& flash) {
    DebugLogPrint("========================= Set DieReMapPara ==========================\n");
    LogFlatRows("1. Bank_Ch_Ph ", s.DiePh);
    LogFlatRows("1. Bank_Ch_UI ", s.DieReMap);
    LogRows("1. Bank_Ch_Remap ", s.bBank_Ch_Remap);
    // A die in use is written as channel * 16 + CE, so channel 2, CE 5 is 0x25. The highest is
    // 0x37, which cannot be mistaken for either marker.
    for (int ch = 0; ch < kChannels; ++ch)
        for (int ce = 0; ce < kCEs; ++ce) {
            const u8 ui = UiDie(s, ch, ce);
            s.bBank_Ch_Remap[ch][ce] =
                ui == kDieAbsent || ui == kDieLeftOut ? ui : static_cast<u8>(ch * 16 + ce);
        }
    LogRows("2. Bank_Ch_Remap ", s.bBank_Ch_Remap);
    // The order matters: MakePower and MakeEnables need the unpacked grid, SetGeometry the packed
    // one, and MakeGdpDies both the used lists and ucBankNum.
    MakePower(s);
    MakeEnables(s);
    PackRemap(s);
    SetGeometry(s, flash);
    CountLuns(s);
    MakeFirmwareDies(s);
    MakeGdpDies(s, flash);
    LogRule();
    DebugLogPrint("CH%d  BK%d \n", flash.ucChannel, flash.ucBankNum);
    LogQuads("b_die_2_cech_FW", s.b_die_2_cech_FW, 16);
    LogRule();
    LogQuads("b_cech_2_die_FW", s.b_cech_2_die_FW, 32);
    LogRule();
    LogRows("bBank_Ch_Remap map", s.bBank_Ch_Remap);
    LogRule();
    LogQuads("b_die_2_cech_GDP", s.ucCEMap, 16);
    LogRule();
    LogFlatRows("Set bLunMap", s.LunMap);
    LogRule();
}
