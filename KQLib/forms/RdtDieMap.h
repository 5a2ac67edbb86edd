// The die map of the detail window's "Sorting Result" page: one cell per wired die position
// (from the die remap setting), the LUN panels that choose which LUN the cells show, the repaint
// of a LUN from the readers' die summaries against the sorting limits, the cell clicks that open
// a die's sorting log, and the cell swap by mouse behind its layout lock.
//
// A cell shows what a reader judged: a die no reader judged stays silver with "NA." captions,
// never green; a die whose pair's own block failed (unreadable, or never signed) is red with the
// reason on its message label, as the scan fails the drive for it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/results/RdtDetailState.h"

namespace forms {

// Colours as the window's files keep them (0x00BBGGRR).
inline constexpr std::uint32_t clSilver = 0xC0C0C0;
inline constexpr std::uint32_t clGreen = 0x008000;
inline constexpr std::uint32_t clRed = 0x0000FF;
inline constexpr std::uint32_t clYellow = 0x00FFFF;
// The font colours of the template labels SR_Sample_P0 .. SR_Sample_P3.
inline constexpr std::array<std::uint32_t, 4> kSampleLabelColours = {0x000000, 0x800000, 0x004000, 0x400040};

inline constexpr int kCellPitchX = 143, kCellPitchY = 105, kCellTop = 6;
inline constexpr int kTemplateLeft = 10;  // SR_GB_00.Left

struct DieLabel {
    std::string text;
    std::uint32_t colour = 0;
};

inline constexpr const char* kNoErrorLabel = "Err: NA.";

struct DieCell {
    int channel = 0, bank = 0;  // the position (the wired channel and bank)
    int tag = 0;                // creation number; after a swap, the slot the cell stands in
    int left = 0, top = 0;
    std::string frameCaption;
    std::uint32_t lamp = clSilver;
    std::string location;  // the location label
    std::string infoCaption = "i";
    // The message label: the error label of the die's result ("Err:P22"), or of its pair's failed
    // block ("Err:Mark"); "Err: NA." while no error is known.
    std::string message = kNoErrorLabel;
    // TBB, EF, PF, ECC, FBB, P0, P1, P2, P3
    std::array<DieLabel, 9> labels;

    std::string Name(const char* prefix) const;  // e.g. Name("SR_Die_GB_C") = "SR_Die_GB_C2B1"
};

enum DieLabelIndex { kTbb, kEf, kPf, kEcc, kFbb, kP0, kP1, kP2, kP3 };

class RdtDieMap {
public:
    explicit RdtDieMap(results::RdtDetailState& s) : s_(s) {}

    // Cell construction and LUN selector set-up (the show handler). markLastLun: the panel of
    // the last LUN turns yellow (the rewrite program leaves the colours as they are).
    void Build(bool markLastLun = true);
    // Frees every cell (the close handler).
    void Clear() { cells_.clear(); }

    const std::vector<DieCell>& Cells() const { return cells_; }
    DieCell* CellAt(int channel, int bank);
    int LunCount() const;
    bool LunGroupVisible() const { return LunCount() >= 2; }
    bool LunPanelVisible(int lun) const;
    std::uint32_t LunPanelColour(int lun) const { return lunColour_[static_cast<size_t>(lun)]; }

    // Die1_PanelClick .. Die8_PanelClick (lun 0-7). An operator's click on the LUN shown already
    // only logs; the readers' closing call (fromReader) always repaints.
    void DiePanelClick(int lun, bool fromReader = false);
    void RepaintDieMap(int lun);

    // A cell's frame or status panel (double click) or Info button by object name: the cell's
    // channel and bank, when the name is one of them.
    std::optional<std::pair<int, int>> CellOfControl(const std::string& name) const;

    // The rewrite program's stored layout ([RDT] DieLocation): entry k names the cell (channel x
    // 16 + bank) standing in slot k; the table counts only when its first byte is not 0x99 and
    // the byte after the last slot is. Store writes every slot's cell (0xFF for an empty one).
    void PlaceStored(const std::uint8_t* table, size_t size);
    void StoreLayout(std::uint8_t* table, size_t size) const;

    // The cell swap. The lock ("Fixed Die info Location") is on and hidden: the handlers do
    // nothing while it is.
    bool fixedLocation = true;
    bool dieMapShown = true;  // bDieMapShown: off while a die's sorting log covers the map
    void MouseDown(int tag, int x, int y);
    void MouseMove(int tag, int x, int y);
    void MouseUp(int tag);

private:
    void ResetCell(DieCell& c);
    DieCell* CellByTag(int tag);

    results::RdtDetailState& s_;
    std::vector<DieCell> cells_;
    // As the window defines them: LUN1 .. LUN7 silver, LUN8 yellow.
    std::array<std::uint32_t, 8> lunColour_{clSilver, clSilver, clSilver, clSilver,
                                            clSilver, clSilver, clSilver, clYellow};
    struct Drag {
        bool dragging = false;
        int pressX = 0, pressY = 0, left = 0, top = 0, tag = 0, channel = 0, bank = 0;
        int curLeft = 0, curTop = 0;
    } drag_;
};

}  // namespace forms
