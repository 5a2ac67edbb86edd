/*
 * Keeps the boxes and the settings record in step. The two Show methods fill the boxes from the
 * record, and DieChanged writes a die's choice into DieReMap at once, but LUN boxes reach the
 * record only through CopyLunBoxes. The dirty mark comes from comparing DieReMap with the copy
 * MarkSaved took.
 */
#include "KQLib/forms/DieMapForm.h"

#include "KQLib/forms/DieRemap.h"

namespace {

u32* LunMasks(_AP_INIState& s, int ch) {
    u32* masks[4] = {&s.LunSetC0, &s.LunSetC1, &s.LunSetC2, &s.LunSetC3};
    return masks[ch];
}

u32 LunMask(const _AP_INIState& s, int ch) {
    const u32 masks[4] = {s.LunSetC0, s.LunSetC1, s.LunSetC2, s.LunSetC3};
    return masks[ch];
}

}  // namespace

void DieMapForm::ShowDieMapUI(const _AP_INIState& s) {
    for (int ch = 0; ch < 4; ++ch) {
        channelEnabled[ch] = s.CHMapEn[ch] != 0;
        for (int ce = 0; ce < 8; ++ce) {
            const u8 ui = s.DieReMap[ch * 8 + ce];
            // A left-out die is unchecked yet stays enabled, so it can be selected again.
            dieChecked[ch][ce] = ui != kDieAbsent && ui != kDieLeftOut;
            dieEnabled[ch][ce] = ui != kDieAbsent;
        }
    }
}

// Bit ce * 4 + lun of a channel's mask is one box: CE 2, LUN 1 is bit 9.
void DieMapForm::ShowLunMapUI(const _AP_INIState& s) {
    for (int ch = 0; ch < 4; ++ch)
        for (int ce = 0; ce < 8; ++ce)
            for (int lun = 0; lun < 4; ++lun)
                lunChecked[ch][ce][lun] = (LunMask(s, ch) >> (ce * 4 + lun) & 1u) != 0;
}

void DieMapForm::DieChanged(_AP_INIState& s, int ch, int ce, bool checked, int flashLuns) {
    u8& ui = s.DieReMap[ch * 8 + ce];
    if (ui == kDieAbsent) return;  // no die here: its box stays unchecked
    dieChecked[ch][ce] = checked;
    // DiePh supplies the value to put back, because leaving the die out overwrote its entry here.
    ui = checked ? s.DiePh[ch * 8 + ce] : kDieLeftOut;
    for (int lun = 0; lun < 4; ++lun) lunChecked[ch][ce][lun] = checked && lun < flashLuns;
    UpdateDirty(s);
}

void DieMapForm::MarkSaved(const _AP_INIState& s) {
    static_assert(sizeof saved_ == sizeof s.DieReMap);
    std::memcpy(saved_, s.DieReMap, sizeof saved_);
    dirty = false;
}

void DieMapForm::UpdateDirty(const _AP_INIState& s) {
    dirty = std::memcmp(saved_, s.DieReMap, sizeof saved_) != 0;
}

void DieMapForm::SelectCE(_AP_INIState& s, int ce, bool select, int flashLuns) {
    for (int ch = 0; ch < 4; ++ch) {
        if (s.DieReMap[ch * 8 + ce] == kDieAbsent) continue;
        DieChanged(s, ch, ce, select, flashLuns);
        if (!select) continue;
        // Has to follow DieChanged, which set the boxes by flashLuns: the die's own LUN count
        // replaces that, and 0xFF checks none.
        const u8 luns = s.LunMap[ch * 8 + ce];
        for (int lun = 0; lun < 4; ++lun) lunChecked[ch][ce][lun] = luns != 0xFF && lun < luns;
    }
}

void DieMapForm::CopyLunBoxes(_AP_INIState& s) const {
    for (int ch = 0; ch < 4; ++ch) {
        u32 mask = 0;
        for (int ce = 0; ce < 8; ++ce)
            for (int lun = 0; lun < 4; ++lun)
                if (lunChecked[ch][ce][lun]) mask |= 1u << (ce * 4 + lun);
        *LunMasks(s, ch) = mask;
    }
}
