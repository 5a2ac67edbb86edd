/*
 * Turns the die remap table into a grid of cells and fills those cells with the verdicts the
 * readers left in the shared window state. Build has to run first, because repainting, stored
 * layouts and dragging look up existing cells and skip positions without one. A repaint walks the
 * drive's channels and chip enables, translates each pair through the CE map to a position and a
 * LUN, and paints the pairs of the chosen LUN. A cell's tag links the layout table with the mouse
 * swap, so both must keep tags unique.
 */
#include "KQLib/forms/RdtDieMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/results/RdtReports.h"

namespace forms {

namespace {

// Same order as DieLabelIndex. The limits, formats and values in RepaintDieMap are indexed the
// same way, so a new label must be added at the same place in each of these arrays.
constexpr std::array<const char*, 9> kNaCaptions = {"TBB:NA.", "EF:NA.", "PF:NA.", "ECC:NA.", "FBB:NA.",
                                                    "P0:NA.",  "P1:NA.", "P2:NA.", "P3:NA."};
// The template colour each label falls back to: TBB, EF, PF, ECC like P0 .. P3, FBB like P3.
constexpr std::array<int, 9> kTemplateOf = {0, 1, 2, 3, 3, 0, 1, 2, 3};

constexpr int kMapChannels = 4, kMapBanks = 8;

}  // namespace

std::string DieCell::Name(const char* prefix) const {
    return StrFormat("%s%dB%d", prefix, channel, bank);
}

// A LUN count of 0 is treated as 1, which also keeps the LUN group hidden.
int RdtDieMap::LunCount() const {
    return std::max<int>(AP_Flash.ucLun, 1);
}

// Panels appear in steps of 2, 4 and 8. A count of 3 or 6 matches neither later step and shows
// just the first two.
bool RdtDieMap::LunPanelVisible(int lun) const {
    const int n = LunCount();
    if (n < 2 || lun < 0 || lun > 7) return false;
    if (lun < 2) return true;
    if (lun < 4) return n == 4 || n == 8;
    return n == 8;
}

DieCell* RdtDieMap::CellAt(int channel, int bank) {
    for (DieCell& c : cells_)
        if (c.channel == channel && c.bank == bank) return &c;
    return nullptr;
}

DieCell* RdtDieMap::CellByTag(int tag) {
    for (DieCell& c : cells_)
        if (c.tag == tag) return &c;
    return nullptr;
}

// Clears the verdict but keeps the place, tag, frame caption and location, so a repaint does not
// undo a swap.
void RdtDieMap::ResetCell(DieCell& c) {
    c.lamp = clSilver;
    c.message = kNoErrorLabel;
    for (size_t i = 0; i < c.labels.size(); ++i)
        c.labels[i] = {kNaCaptions[i], kSampleLabelColours[static_cast<size_t>(kTemplateOf[i])]};
}

// Rebuilding empties cells_ and push_back may move its elements, so a DieCell pointer obtained
// earlier must not be used afterwards.
void RdtDieMap::Build(bool markLastLun) {
    cells_.clear();
    DebugLogPrint("Channel = %d ,BankNum = %d  \n", AP_FlashSet.ucChannel, AP_FlashSet.ucBankNum);
    int tag = 0;
    for (int ch = 0; ch < std::min<int>(AP_FlashSet.ucChannel, kMapChannels); ++ch) {
        for (int bank = 0; bank < std::min<int>(AP_FlashSet.ucBankNum, kMapBanks); ++bank) {
            const u8 entry = AP_INIState.bBank_Ch_Remap[ch][bank];
            if (entry == 0xFF) {
                DebugLogPrint("continue bBank_Ch_Remap[%d][%d]:%x \n", ch, bank, entry);
                continue;
            }
            // High nibble is the channel, low nibble the bank: 0x21 gives channel 2, bank 1, which
            // is placed at left 10 + 143 = 153 and top 2 x 105 + 6 = 216.
            const int posCh = entry >> 4, posBk = entry & 0x0F;
            DebugLogPrint("Real                   Channel = %d ,BankNum = %d  \n", posCh, posBk);
            // The map has 4 x 8 places; an entry outside it has no place to stand.
            if (posCh >= kMapChannels || posBk >= kMapBanks) {
                DebugLogPrint("bBank_Ch_Remap[%d][%d]:%x is outside the die map\n", ch, bank, entry);
                continue;
            }
            // Two remap entries may name the same position. The first one makes the cell; the
            // repeat uses up no tag, so tags stay consecutive from 0.
            if (CellAt(posCh, posBk)) continue;
            DebugLogPrint("#new GB   SR_Die_GB    Channel = %d ,BankNum = %d  \n", posCh, posBk);
            DieCell c;
            c.channel = posCh;
            c.bank = posBk;
            c.tag = tag++;
            c.left = kTemplateLeft + posBk * kCellPitchX;
            c.top = posCh * kCellPitchY + kCellTop;
            c.frameCaption = std::string(23, ' ') + StrFormat("[CH:%d,BK:%d]", posCh, posBk);
            ResetCell(c);
            cells_.push_back(c);
        }
    }
    dieMapShown = true;
    if (!markLastLun) return;
    // Only the panel colours change here; currentDie and the cells' contents stay as they are
    // until DiePanelClick.
    const int last = LunCount() == 2 ? 1 : LunCount() == 4 ? 3 : LunCount() == 8 ? 7 : -1;
    if (last < 0) return;  // other counts keep the colours as they are
    lunColour_.fill(clSilver);
    lunColour_[static_cast<size_t>(last)] = clYellow;
}

void RdtDieMap::DiePanelClick(int lun, bool fromReader) {
    if (lun < 0 || lun > 7) return;
    // A reader's call must pass this test even for the LUN already shown, since its die summaries
    // are new although the number is the same.
    if (!fromReader && s_.currentDie == lun) {
        DebugLogPrint("CurrentDie = %d\n", s_.currentDie);
        return;
    }
    lunColour_.fill(clSilver);
    lunColour_[static_cast<size_t>(lun)] = clYellow;
    s_.currentDie = static_cast<std::uint8_t>(lun);
    RepaintDieMap(lun);
    DebugLogPrint("TargetDie = %d\n", lun);
}

// Resets and repaints just the cells that the CE map assigns to this LUN; a cell with no die there
// keeps its earlier contents.
void RdtDieMap::RepaintDieMap(int lun) {
    DebugLogPrint("Get Die %d  \n", lun);
    const results::SortLimits& l = s_.sortLimits;
    // A count turns red on reaching its limit: with a limit of 20, 19 keeps its colour and 20 is
    // red. A limit of 0 therefore marks a count of 0 too. The 0 in the FBB place is a filler, as
    // that label is not compared.
    const std::array<unsigned, 9> limits = {
        l.maxBadPerDie,   l.eraseFailPerPlane, l.pgFailPerPlane, l.maxReadFail,   0,
        l.maxBadPerPlane, l.maxBadPerPlane,    l.maxBadPerPlane, l.maxBadPerPlane};
    constexpr std::array<const char*, 9> kFormats = {"TBB:%d", "EF:%d", "PF:%d", "ECC:%d", "FBB:%d",
                                                     "P0:%d",  "P1:%d", "P2:%d", "P3:%d"};
    for (u8 ch = 0; ch < DieChannels(); ++ch) {
        for (u8 ce = 0; ce < DieChipEnables(); ++ce) {
            const u8 map = AP_INIState.ucCEMap[ce * 4 + ch];
            if (map == 0xFF) continue;
            // Bits 0-1 hold the channel, bits 2-4 the bank and bits 5-6 the LUN. For example, 0x2D
            // is channel 1, bank 3, LUN 1.
            const int uiCh = map & 3, uiBk = (map >> 2) & 7, uiDie = (map >> 5) & 3;
            if (uiDie != lun) continue;
            DieCell* c = CellAt(uiCh, uiBk);
            if (!c) continue;
            ResetCell(*c);
            c->infoCaption = "Info";
            const u16 block = ce < results::kDetailBlockCes ? s_.wPortRsltBlk[ch][ce] : 0;
            DebugLogPrint("Set ucUICH %d,ucUIBK %d,ucUIDie %d  wRsltBlk  %x \n", uiCh, uiBk, uiDie, block);
            // FwBankSet[ce] serves as an index into Pos_ChCe, so it is checked against 8 first.
            // The text is cut at 10 characters and needs no terminator. It goes to the cell at
            // (ch, ce), which can differ from the cell being painted.
            if (ce < kMapBanks && AP_INIState.FwBankSet[ce] < kMapBanks)
                if (DieCell* at = CellAt(ch, ce))
                    at->location =
                        std::string(AP_INIState.Pos_ChCe[ch][AP_INIState.FwBankSet[ce]],
                                    strnlen(AP_INIState.Pos_ChCe[ch][AP_INIState.FwBankSet[ce]], 10));
            // Without a result block the cell stays silver with its NA captions, as ResetCell left
            // it.
            if (block == 0) {
                DebugLogPrint("wRsltBlk[%d][%d]  %x  \n", ch, ce, block);
                continue;
            }
            // The stride is the drive's channel count, unlike the fixed 4 of ucCEMap. With 2
            // channels, CE 3 on channel 1 is summary 7 but map entry 13.
            const size_t index = size_t{ce} * AP_FlashSet.ucChannel + ch;
            if (index >= s_.dieSummary.size()) continue;
            const results::DieSummary& d = s_.dieSummary[index];
            // The pair's own block failed: the die is failed whatever a record elsewhere says.
            if (d.fault != results::PairFault::None) {
                c->lamp = clRed;
                c->message = results::FaultLabel(d.fault);
            }
            if (!d.judged) continue;
            const std::array<unsigned, 9> values = {d.wBadBlockCount, d.wEraseFailNum,  d.wProgramFailNum,
                                                    d.wEccFailNum,    d.wFactoryBadNum, d.wPlaneBBs[0],
                                                    d.wPlaneBBs[1],   d.wPlaneBBs[2],   d.wPlaneBBs[3]};
            for (size_t i = 0; i < values.size(); ++i) {
                DieLabel& label = c->labels[i];
                label.text = StrFormat(kFormats[i], static_cast<int>(values[i]));
                if (i != kFbb && !s_.bSortByDrive && values[i] >= limits[i]) label.colour = clRed;
            }
            // A failed pair that was judged still shows its counts, but its red lamp and fault
            // label must not be replaced by the result below.
            if (d.fault != results::PairFault::None) continue;
            // Zero is green, a code with bit 7 set is yellow and other codes are red: 0x81 gives
            // yellow, 0x01 red. A code without a label text leaves "Err: NA." standing.
            c->lamp = d.bResult == 0 ? clGreen : (d.bResult & 0x80) ? clYellow : clRed;
            if (const std::string label = results::ErrorLabel(d.bResult); !label.empty()) c->message = label;
        }
    }
}

// Moves existing cells and creates none; a cell the table does not name keeps its place and tag.
// With zero slots the two mark tests read the same byte and contradict each other, so nothing
// moves.
void RdtDieMap::PlaceStored(const std::uint8_t* table, size_t size) {
    const int banks = std::max<int>(AP_FlashSet.ucBankNum, 1);
    const size_t slots = size_t{AP_FlashSet.ucChannel} * AP_FlashSet.ucBankNum;
    // The mark after the last slot must lie inside the table: a 4 x 8 map has none.
    if (size == 0 || table[0] == 0x99 || slots >= size || table[slots] != 0x99) return;
    for (size_t k = 0; k < slots; ++k) {
        DieCell* c = CellAt(table[k] >> 4, table[k] & 0x0F);
        if (table[k] == 0xFF || !c) continue;
        const int slot = static_cast<int>(k);
        // Slots run row by row. With 4 banks, slot 5 is column 1, row 1: left 153, top 111.
        c->left = kTemplateLeft + (slot % banks) * kCellPitchX;
        c->top = (slot / banks) * kCellPitchY + kCellTop;
        c->tag = slot;
        c->frameCaption = StrFormat("[%02d]", slot);
    }
}

// Reads the layout from the tags, not from the pixel positions. Only slot bytes are written, not
// the 0x99 mark that PlaceStored needs after them; slots beyond size are dropped.
void RdtDieMap::StoreLayout(std::uint8_t* table, size_t size) const {
    const size_t slots = std::min(size, size_t{AP_FlashSet.ucChannel} * AP_FlashSet.ucBankNum);
    for (size_t k = 0; k < slots; ++k) {
        table[k] = 0xFF;
        for (const DieCell& c : cells_)
            if (c.tag == static_cast<int>(k)) table[k] = static_cast<std::uint8_t>(c.channel * 16 + c.bank);
    }
}

// Builds each possible name and compares it whole, so partial matches are refused. The position
// returned may have no cell; callers must still check CellAt.
std::optional<std::pair<int, int>> RdtDieMap::CellOfControl(const std::string& name) const {
    struct Kind {
        const char* format;
        int channels, banks;
    };
    const Kind kinds[] = {{"SR_Die_GB_C%dB%d", kMapChannels, kMapBanks},
                          {"SR_Die_Panel_C%dB%d", std::min<int>(AP_FlashSet.ucChannel, kMapChannels),
                           std::min<int>(AP_FlashSet.ucBankNum, kMapBanks)},
                          {"SR_Die_info_btn_C%dB%d", kMapChannels, kMapBanks}};
    for (const Kind& k : kinds)
        for (int ch = 0; ch < k.channels; ++ch)
            for (int bank = 0; bank < k.banks; ++bank)
                if (name == StrFormat(k.format, ch, bank)) return std::make_pair(ch, bank);
    return std::nullopt;
}

void RdtDieMap::MouseDown(int tag, int x, int y) {
    if (fixedLocation) return;
    DieCell* c = CellByTag(tag);
    if (!c) return;
    // Keeps the starting place and tag for undoing or completing the swap. The two closing zeros
    // mean that no move has been seen yet.
    drag_ = {true, x, y, c->left, c->top, c->tag, c->channel, c->bank, 0, 0};
}

void RdtDieMap::MouseMove(int tag, int x, int y) {
    if (fixedLocation || !drag_.dragging || !dieMapShown) return;
    DieCell* c = CellByTag(tag);
    if (!c) return;
    // Offsets are taken from the press point and the starting place, so rounding cannot add up:
    // pressed at x 100 and now at 130, a cell from left 10 stands at 40.
    c->left = drag_.left + (x - drag_.pressX);
    c->top = drag_.top + (y - drag_.pressY);
    drag_.curLeft = c->left;
    drag_.curTop = c->top;
}

void RdtDieMap::MouseUp(int tag) {
    if (fixedLocation) return;
    const bool was = drag_.dragging;
    // Cleared before the checks below, so a release ends the drag even when the tag finds no cell.
    drag_.dragging = false;
    DieCell* c = CellByTag(tag);
    if (!was || !c) return;
    auto back = [&] {
        c->left = drag_.left;
        c->top = drag_.top;
        c->tag = drag_.tag;
    };
    const bool moved = drag_.curLeft != 0 || drag_.curTop != 0;
    if (!moved || (c->left == drag_.left && c->top == drag_.top)) return back();
    const int banks = std::max<int>(AP_FlashSet.ucBankNum, 1);
    const int slots = AP_FlashSet.ucChannel * AP_FlashSet.ucBankNum;
    for (int slot = 0; slot < slots; ++slot) {
        const int x0 = kTemplateLeft + (slot % banks) * kCellPitchX,
                  y0 = (slot / banks) * kCellPitchY + kCellTop;
        // The cell's top left corner chooses the slot. With 4 banks, a corner at (160, 120) lies
        // in slot 5, which spans 153-296 by 111-216. A corner exactly on a grid line belongs to no
        // slot and the cell goes back.
        if (!(c->left > x0 && c->left < x0 + kCellPitchX && c->top > y0 && c->top < y0 + kCellPitchY))
            continue;
        DieCell* other = nullptr;
        for (DieCell& o : cells_)
            if (&o != c && o.tag == slot) other = &o;
        // Cells only trade places: an empty slot, or the cell's own slot after a small move,
        // returns it to the start.
        if (!other) return back();
        c->left = other->left;
        c->top = other->top;
        c->tag = slot;
        c->frameCaption = StrFormat("[%02d]", slot);
        // The other cell takes the starting place from drag_, because c already holds its new one.
        // Exchanging both tags keeps them unique for StoreLayout.
        other->left = drag_.left;
        other->top = drag_.top;
        other->tag = drag_.tag;
        other->frameCaption = StrFormat("[%02d]", drag_.tag);
        return;
    }
    back();
}

}  // namespace forms
