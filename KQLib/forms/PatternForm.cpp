/*
 * Keeps the typed texts apart from the stored NAND index texts until OK hands over all four at
 * once.
 */
#include "KQLib/forms/PatternForm.h"

#include <algorithm>

#include "KQLib/log/DebugLog.h"

void PatternFormModel::FormShow(u8 channels) {
    for (int i = 0; i < results::kNandIndexSlots; ++i) {
        text_[i].clear();
        // Two channels enable edits 0 and 1; a count above the slots enables them all.
        enabled_[i] = i < std::min<int>(channels, results::kNandIndexSlots);
    }
}

bool PatternFormModel::SetText(int i, const std::string& text) {
    if (i < 0 || i >= results::kNandIndexSlots || !enabled_[i] || !results::IsNandIndexText(text))
        return false;
    text_[i] = text;
    return true;
}

void PatternFormModel::OK_ButtonClick() {
    results::SetNandIndexTexts(text_);
    // Read back after storing, so the log shows what was stored, not what was typed.
    const results::NandIndexTexts t = results::g_szNandIndex();
    DebugLogPrint("Nand index: %s %s %s %s\n", t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str());
    Clear_ButtonClick();
}

void PatternFormModel::Clear_ButtonClick() {
    for (std::string& t : text_) t.clear();
}

void PatternFormModel::Cancel_ButtonClick() {
    Clear_ButtonClick();
}
