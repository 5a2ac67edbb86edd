// The NAND index input dialog ("Please input Nand index "): four edits "No.0" .. "No.3", one per
// channel, each taking at most four letters or digits; OK stores them as the NAND index texts
// (KQLib/results/NandIndex.h), Clear empties the edits, Cancel closes without storing.
#pragma once

#include <array>
#include <string>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/NandIndex.h"

class PatternFormModel {
public:
    // Every showing: the edits emptied, those of channels 0 .. min(channels, 4) - 1 enabled.
    void FormShow(u8 channels);
    // What the operator typed into edit i; a text that is no NAND index text is refused (false) and
    // the edit keeps its text. A disabled edit takes nothing.
    bool SetText(int i, const std::string& text);
    // Stores the four texts ("xx" for an empty edit) and empties the edits; the dialog closes.
    void OK_ButtonClick();
    // Empties the edits; the dialog stays open and the stored texts stay.
    void Clear_ButtonClick();
    // Empties the edits; the dialog closes and the stored texts stay.
    void Cancel_ButtonClick();

    const std::array<std::string, results::kNandIndexSlots>& text() const { return text_; }
    const std::array<bool, results::kNandIndexSlots>& enabled() const { return enabled_; }

private:
    std::array<std::string, results::kNandIndexSlots> text_;
    std::array<bool, results::kNandIndexSlots> enabled_{};
};
