/*
 * Turns a die selection into the tables that order the dies for the firmware and the diagnostic
 * program. BuildDieRemapTables runs its steps in a fixed order: the power table and the enables
 * read the remap while its entries still sit at their real channel and CE, and only then is it
 * packed and its geometry counted. The two die orders are built from the selection's LUN masks
 * instead. SetDieReMapPara does this for the settings record and stores the results only when the
 * dies fit.
 */
#include "KQLib/forms/DieRemap.h"

#include <algorithm>
#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"

namespace {

constexpr int kChannels = 4;
constexpr int kCEs = 8;
constexpr int kLuns = 4;
// Cannot collide with a packed position, whose highest value is 127 (LUN 3, CE 7, channel 3).
constexpr u8 kNone = 0xFF;

using Rows = u8[kChannels][kCEs];

// Same number as the index lun * 32 + ce * 4 + ch: LUN 1, CE 2, channel 3 gives 32 + 8 + 3 = 43.
u8 Packed(int lun, int ce, int ch) {
    return static_cast<u8>(lun << 5 | ce << 2 | ch);
}

bool LunChecked(const u32 (&masks)[kChannels], int ch, int ce, int lun) {
    return (masks[ch] >> (ce * kLuns + lun) & 1u) != 0;
}

bool TakesPart(u8 ui) {
    return ui != kDieAbsent && ui != kDieLeftOut;
}

void LogRow(const char* prefix, int ch, const u8* row) {
    DebugLogPrint("%s CH%d %02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x \n", prefix, ch, row[0], row[1], row[2],
                  row[3], row[4], row[5], row[6], row[7]);
}

void LogRows(const char* prefix, const Rows& rows) {
    for (int ch = 0; ch < kChannels; ++ch) LogRow(prefix, ch, rows[ch]);
}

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
            // Cleared before the write below, because to may equal k and the value must survive.
            // FF 10 FF 12 becomes 10 12 FF FF.
            at(i, k) = kNone;
            at(i, to++) = v;
        }
    }
}

// The power table: per CE, the number of channels with a die taking part there.
void MakePower(DieRemapTables& t) {
    for (int ce = 0; ce < kCEs; ++ce) {
        int n = 0;
        for (int ch = 0; ch < kChannels; ++ch) n += TakesPart(t.remap[ch][ce]);
        // Needs the finished count, hence a second pass: dies on channels 0 and 2 make the column
        // 2, FF, 2, FF.
        for (int ch = 0; ch < kChannels; ++ch)
            t.power[ch][ce] = TakesPart(t.remap[ch][ce]) ? static_cast<u8>(n) : kNone;
    }
    LogRows("Power", t.power);
}

// Reads the power table, so MakePower comes first. The set tables list the enabled numbers without
// gaps: channels 0 and 2 give fwChannelSet 00 02 FF FF and mpChannel 2.
void MakeEnables(DieRemapTables& t) {
    for (int ch = 0; ch < kChannels; ++ch) {
        int count = 0;
        for (int ce = 0; ce < kCEs; ++ce) count += t.power[ch][ce] != kNone;
        t.chMapEn[ch] = count > 0;
        DebugLogPrint("CH_count[%d] = %d \n ", ch, count);
    }
    for (int ce = 0; ce < kCEs; ++ce) {
        int count = 0;
        for (int ch = 0; ch < kChannels; ++ch) count += t.power[ch][ce] != kNone;
        t.ceMapEn[ce] = count > 0;
        DebugLogPrint("CE_count[%d] = %d \n ", ce, count);
    }
    std::memset(t.fwChannelSet, kNone, sizeof t.fwChannelSet);
    std::memset(t.fwBankSet, kNone, sizeof t.fwBankSet);
    int channels = 0;
    for (int ch = 0; ch < kChannels; ++ch)
        if (t.chMapEn[ch]) t.fwChannelSet[channels++] = static_cast<u8>(ch);
    int banks = 0;
    for (int ce = 0; ce < kCEs; ++ce)
        if (t.ceMapEn[ce]) t.fwBankSet[banks++] = static_cast<u8>(ce);
    t.mpChannel = static_cast<u8>(channels);
    t.mpBank = static_cast<u8>(banks);
    DebugLogPrint("AP_INIState.MPChannel = %d , AP_INIState.MPBank =%d    \n", t.mpChannel, t.mpBank);
    for (int i = 0; i < kChannels; ++i)
        DebugLogPrint(
            "=====================================================AP_INIState.FwChannelSet[%d]= 0x%x \n", i,
            t.fwChannelSet[i]);
    for (int i = 0; i < kCEs; ++i)
        DebugLogPrint(
            "=====================================================AP_INIState.FwBankSet[%d]= 0x%x \n", i,
            t.fwBankSet[i]);
}

// Left-out entries become 0xFF first, so that PackFront sees them as holes. Entries then move to
// lower CEs within a channel, and after that to lower channels within a CE. The value keeps the
// real place: a lone 0x12 ends at [0][0] and still says channel 1, CE 2.
void PackRemap(DieRemapTables& t) {
    for (auto& row : t.remap)
        for (u8& v : row)
            if (v == kDieLeftOut) v = kNone;
    LogRows("[Org] map", t.remap);
    PackFront(kChannels, kCEs, [&](int ch, int ce) -> u8& { return t.remap[ch][ce]; });
    PackFront(kCEs, kChannels, [&](int ce, int ch) -> u8& { return t.remap[ch][ce]; });
    LogRows("[Swap] map", t.remap);
}

// Counts the packed map, so banks can be lower than mpBank. With dies at channel 0, CE 0 and
// channel 1, CE 1, mpBank is 2, but both dies pack into column 0 and banks is 1.
void SetGeometry(DieRemapTables& t) {
    int maxCh = 0;
    for (int ch = 0; ch < kChannels; ++ch)
        maxCh += std::any_of(t.remap[ch], t.remap[ch] + kCEs, [](u8 v) { return v != kNone; });
    int maxBk = 0;
    for (int ce = 0; ce < kCEs; ++ce) {
        bool any = false;
        for (int ch = 0; ch < kChannels; ++ch) any = any || t.remap[ch][ce] != kNone;
        maxBk += any;
    }
    DebugLogPrint("MAXCH = %d , MAXBK =%d    \n", maxCh, maxBk);
    t.channels = static_cast<u8>(maxCh);
    t.banks = static_cast<u8>(maxBk);
    DebugLogPrint("AP_FlashSet.ucChannel = %d , AP_FlashSet.ucBankNum =%d    \n", t.channels, t.banks);
}

void CountLuns(DieRemapTables& t, const DieMapSelection& in) {
    int count = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        t.lunMask[ch] = in.lunMask[ch];
        count += __builtin_popcount(in.lunMask[ch]);
        DebugLogPrint("LunMapSet[%d]=%x \n", ch, in.lunMask[ch]);
    }
    // Four masks of 32 bits add up to 128 at most, which fits the byte.
    t.lunCount = static_cast<u8>(count);
}

// The firmware's die order: checked LUNs (as many per die as it has), moved toward lower LUNs of
// the same channel and CE slot, then numbered in index order. Returns the number of dies.
int MakeFirmwareDies(DieRemapTables& t, const DieMapSelection& in) {
    u8 work[kLuns * kCEs * kChannels];
    std::memset(work, kNone, sizeof work);
    u8 allowance[kChannels][kCEs];
    // A working copy, since each LUN taken uses up one: an allowance of 2 with LUNs 1, 2 and 3
    // checked takes 1 and 2.
    std::memcpy(allowance, in.lunMap, sizeof allowance);
    for (int lun = 0; lun < kLuns; ++lun)
        for (int ce = 0; ce < kCEs; ++ce)
            for (int ch = 0; ch < kChannels; ++ch) {
                u8& left = allowance[ch][ce];
                if (!LunChecked(in.lunMask, ch, ce, lun) || left == 0) continue;
                work[lun * 32 + ce * 4 + ch] = Packed(lun, ce, ch);
                --left;
            }
    // Index i + 4 is the next CE of the same channel, or CE 0 of the next LUN after CE 7, so the
    // channel never changes. Each round moves the entries behind a hole up one place, and a
    // channel has 32 places, so 32 rounds are enough. The bound 124 keeps i + 4 inside the table.
    for (int round = 0; round < 32; ++round)
        for (int i = 0; i < 124; ++i)
            if (work[i] == kNone) std::swap(work[i], work[i + 4]);
    std::memset(t.dieToPosFW, kNone, sizeof t.dieToPosFW);
    std::memset(t.posToDieFW, kNone, sizeof t.posToDieFW);
    int die = 0;
    // Numbers run across the channels: positions 0 and 8 on channel 0 and position 1 on channel 1
    // make dieToPosFW start 00 01 08, and posToDieFW[8] is 2.
    for (const u8 pos : work) {
        if (pos == kNone) continue;
        if (die < kMaxDies) {
            t.dieToPosFW[die] = pos;
            const int lun = pos >> 5 & 3, ce = pos >> 2 & 7, ch = pos & 3;
            t.posToDieFW[lun * 32 + ce * 4 + ch] = static_cast<u8>(die);
        }
        // Counted even when not stored, so the caller can tell that the selection exceeds the
        // table.
        ++die;
    }
    return die;
}

// The diagnostic program's die slots: four channel slots a row. Each die goes to the next free
// row of its channel slot (in LUN, then CE order), so no two dies share a slot however unevenly
// the dies sit. Returns the most dies one channel slot received.
int MakeGdpDies(DieRemapTables& t, const DieMapSelection& in) {
    u8* slots = t.gdp;
    std::memset(slots, kNone, sizeof t.gdp);
    int rows[kChannels] = {};
    for (int lun = 0; lun < kLuns; ++lun)
        for (int i = 0; i < kChannels; ++i)
            for (int j = 0; j < kCEs; ++j) {
                const u8 ch = t.fwChannelSet[i], ce = t.fwBankSet[j];
                // Unused set entries are 0xFF and drop out here, before they index anything.
                if (ch >= kChannels || ce >= kCEs) continue;
                if (in.lunMap[ch][ce] == kNone || !TakesPart(in.ui[ch][ce])) continue;
                if (!LunChecked(in.lunMask, ch, ce, lun)) continue;
                // Counts on past the limit, so the return value reveals an overflow although the
                // die is not written.
                const int row = rows[i]++;
                if (row >= kMaxDiesPerChannelSlot) continue;
                DebugLogPrint("Check index 0x%d \n", row * 4 + i);
                slots[row * 4 + i] = Packed(lun, ce, ch);
            }
    LogQuads("[Org]_die_2_cech_GDP", slots, 16);
    for (int round = 0; round < 16; ++round)
        for (int i = 0; i < 60; ++i)
            if (slots[i] == kNone) std::swap(slots[i], slots[i + 4]);
    LogQuads("[Up]_die_2_cech_GDP", slots, 16);
    // Closes the holes within a row: a, FF, c, FF becomes a, c, FF, FF. A die's column may then
    // differ from its channel slot, but its packed value still names the real channel.
    for (int row = 0; row < 16; ++row)
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < 3; ++k)
                if (slots[row * 4 + k] == kNone) std::swap(slots[row * 4 + k], slots[row * 4 + k + 1]);
    LogQuads("[Left]_die_2_cech_GDP", slots, 16);
    return *std::max_element(rows, rows + kChannels);
}

// Every channel's row of the final map: " (n)O " for a CE in use, " (n)X " for one not.
std::string Summary(const DieRemapTables& t) {
    // The remap is packed by now, so the O marks fill a row from the left and the numbers are
    // packed columns, not real CEs.
    std::string text;
    for (int ch = 0; ch < kChannels; ++ch) {
        text += StrFormat("\nCH[%d] | ", ch);
        for (int ce = 0; ce < kCEs; ++ce)
            text += StrFormat(t.remap[ch][ce] != kNone ? " (%d)O " : " (%d)X ", ce);
    }
    return text;
}

}  // namespace

// On overflow the result carries a message and no summary, and its die orders are incomplete.
// previousRemap is only logged and may be null.
DieRemapResult BuildDieRemapTables(const DieMapSelection& in, const u8 (*previousRemap)[8]) {
    DieRemapResult r;
    DieRemapTables& t = r.tables;
    DebugLogPrint("========================= Set DieReMapPara ==========================\n");
    LogRows("1. Bank_Ch_Ph ", in.ph);
    LogRows("1. Bank_Ch_UI ", in.ui);
    if (previousRemap)
        for (int ch = 0; ch < kChannels; ++ch) LogRow("1. Bank_Ch_Remap ", ch, previousRemap[ch]);
    for (int ch = 0; ch < kChannels; ++ch)
        for (int ce = 0; ce < kCEs; ++ce) {
            const u8 ui = in.ui[ch][ce];
            // High digit channel, low digit CE: channel 2, CE 5 is 0x25. An entry not taking part
            // keeps its mark.
            t.remap[ch][ce] = TakesPart(ui) ? static_cast<u8>(ch * 16 + ce) : ui;
        }
    LogRows("2. Bank_Ch_Remap ", t.remap);
    MakePower(t);
    MakeEnables(t);
    PackRemap(t);
    SetGeometry(t);
    CountLuns(t, in);
    const int dies = MakeFirmwareDies(t, in);
    const int perSlot = MakeGdpDies(t, in);
    if (dies > kMaxDies || perSlot > kMaxDiesPerChannelSlot) {
        r.ok = false;
        r.message = StrFormat(
            "The die map selects %d dies, %d of them on one channel; the die tables hold %d dies, %d on each "
            "channel. Please leave out dies and save the die map again.",
            dies, perSlot, kMaxDies, kMaxDiesPerChannelSlot);
        DebugLogPrint("%s\n", r.message.c_str());
        return r;
    }
    LogRule();
    DebugLogPrint("CH%d  BK%d \n", t.channels, t.banks);
    LogQuads("b_die_2_cech_FW", t.dieToPosFW, 16);
    LogRule();
    LogQuads("b_cech_2_die_FW", t.posToDieFW, 32);
    LogRule();
    LogRows("bBank_Ch_Remap map", t.remap);
    LogRule();
    LogQuads("b_die_2_cech_GDP", t.gdp, 16);
    LogRule();
    LogRows("Set bLunMap", in.lunMap);
    LogRule();
    r.summary = Summary(t);
    return r;
}

// The record's flat tables run ch * 8 + ce, the same layout as the arrays by channel and CE, so
// whole copies do. LUN boxes changed in the form count only once CopyLunBoxes has stored them.
DieMapSelection DieMapSelectionOf(const _AP_INIState& s) {
    DieMapSelection in;
    std::memcpy(in.ph, s.DiePh, sizeof in.ph);
    std::memcpy(in.ui, s.DieReMap, sizeof in.ui);
    std::memcpy(in.lunMap, s.LunMap, sizeof in.lunMap);
    const u32 masks[kChannels] = {s.LunSetC0, s.LunSetC1, s.LunSetC2, s.LunSetC3};
    std::memcpy(in.lunMask, masks, sizeof masks);
    return in;
}

bool SetDieReMapPara(_AP_INIState& s, _AP_FlashSet& flash, std::string* message, std::string* summary) {
    const DieRemapResult r = BuildDieRemapTables(DieMapSelectionOf(s), s.bBank_Ch_Remap);
    // Either pointer may be null. Both texts are handed over before the check, so the caller gets
    // the reason for a refusal.
    if (message) *message = r.message;
    if (summary) *summary = r.summary;
    // Returns before the first copy, so a refused selection leaves the earlier tables and geometry
    // whole.
    if (!r.ok) return false;
    const DieRemapTables& t = r.tables;
    std::memcpy(s.bBank_Ch_Remap, t.remap, sizeof t.remap);
    std::memcpy(s.DieRemapPower, t.power, sizeof t.power);
    std::memcpy(s.CHMapEn, t.chMapEn, sizeof t.chMapEn);
    std::memcpy(s.CEMapEn, t.ceMapEn, sizeof t.ceMapEn);
    s.MPChannel = t.mpChannel;
    s.MPBank = t.mpBank;
    std::memcpy(s.FwChannelSet, t.fwChannelSet, sizeof t.fwChannelSet);
    std::memcpy(s.FwBankSet, t.fwBankSet, sizeof t.fwBankSet);
    // These counts come from the packed map, while MPChannel and MPBank count real channels and
    // CEs.
    flash.ucChannel = t.channels;
    flash.ucBankNum = t.banks;
    s.LunNumCount = t.lunCount;
    std::memcpy(s.b_die_2_cech_FW, t.dieToPosFW, sizeof t.dieToPosFW);
    std::memcpy(s.b_cech_2_die_FW, t.posToDieFW, sizeof t.posToDieFW);
    std::memcpy(s.ucCEMap, t.gdp, sizeof t.gdp);
    return true;
}
