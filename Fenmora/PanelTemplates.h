// The template controls of the main window: the geometry, fonts and colours that the cloned port,
// device and block rows, the LUN map and the sort-result cells take. The layout rules (row i at
// template height x i, the four-column block grid, the LUN map offsets) are in Main.cpp; the
// sizes themselves are ours and all live here.
#pragma once

#include <QColor>

namespace panels {

struct Rect {
    int left, top, width, height;
};

struct EditTemplate {
    Rect rect;       // the edit's own bounds; its label sits to its left
    int labelWidth;  // room the label takes left of the edit
    int fontPixels;
    bool readOnly;
};

// VCL colours are BGR; these are the RGB values they name.
inline const QColor clYellow{255, 255, 0};
inline const QColor clLime{0, 255, 0};
inline const QColor clRed{255, 0, 0};
inline const QColor clSilver{192, 192, 192};
inline const QColor clAqua{0, 255, 255};
inline const QColor clGradientActiveCaption{185, 209, 234};
inline const QColor clWhite{255, 255, 255};

struct Templates {
    // Port and device rows on StyleScrollBox.
    Rect StylePanel;        // one port row (Height: the row pitch)
    Rect StyleDeviceIndex;  // the index cell left of a device row
    int rowFontPixels;
    EditTemplate StyleSNLEdit, StyleWWNLEdit;
    Rect StyleBitBtn, StyleCGauge, StyleCFTBtn, StyleRECBtn, StyletSortResultBtn;
    Rect StyleLabel1, StyleLabel2;
    int labelFontPixels;
    // Block panels, a grid of four columns.
    Rect BlockStylePanel, BlockPanelIndex, BlockCGauge, BlockBitBtn, BlockCFTBtn, BlockSortBtn;
    EditTemplate BlockSNLEdit, BlockWWNLEdit;
    Rect BlockLabel[4];
    // LUN map on the die-map box.
    Rect LunGP_00, Lun_CB_001;
    int lunChannelStep, lunBankStep, lunStep;
    // Sort-result cells.
    Rect Main_SR_GB[16];
    EditTemplate Main_SR_SN_LE;
    Rect Ch_number_GB;
    EditTemplate Main_SR_C0_LE, Main_SR_C1_LE;
    int srFontPixels;
    // Compact layout of a customer station.
    int compactRowHeight, compactGaugeHeight, compactBlockHeight;
    // BlockPanelMask.
    Rect BlockPanelMask;
};

constexpr Rect SortCell(int k) {
    return Rect{8 + (k % 4) * 236, 20 + (k / 4) * 116, 230, 110};
}

inline constexpr Templates kTemplates{
    .StylePanel = {40, 0, 930, 41},
    .StyleDeviceIndex = {0, 0, 40, 41},
    .rowFontPixels = 13,
    .StyleSNLEdit = {{80, 10, 140, 21}, 24, 12, false},  // right of the row's caption "P(128)"
    .StyleWWNLEdit = {{262, 10, 140, 21}, 38, 12, false},
    .StyleBitBtn = {408, 8, 25, 25},
    .StyleCGauge = {438, 8, 48, 25},  // "100%"
    .StyleCFTBtn = {491, 8, 40, 25},
    .StyleRECBtn = {536, 8, 40, 25},
    .StyletSortResultBtn = {581, 8, 40, 25},
    // Room for an RDT line and a verdict's temperature line ("MaxTemp:..., ErrBit Th.:60/40").
    .StyleLabel1 = {626, 4, 301, 16},
    .StyleLabel2 = {626, 21, 301, 16},
    .labelFontPixels = 11,
    .BlockStylePanel = {0, 0, 243, 200},
    .BlockPanelIndex = {2, 2, 30, 24},
    .BlockCGauge = {8, 32, 227, 24},
    .BlockBitBtn = {8, 62, 25, 25},
    .BlockCFTBtn = {38, 62, 40, 25},
    .BlockSortBtn = {83, 62, 40, 25},
    .BlockSNLEdit = {{40, 94, 195, 21}, 32, 12, false},
    .BlockWWNLEdit = {{40, 118, 195, 21}, 40, 12, false},
    .BlockLabel = {{8, 144, 227, 13}, {8, 157, 227, 13}, {8, 170, 227, 13}, {8, 183, 227, 13}},
    .LunGP_00 = {16, 140, 80, 20},  // under the channel groups of die boxes
    .Lun_CB_001 = {6, 2, 16, 16},
    .lunChannelStep = 123,
    .lunBankStep = 22,
    .lunStep = 16,
    .Main_SR_GB = {SortCell(0), SortCell(1), SortCell(2), SortCell(3), SortCell(4), SortCell(5), SortCell(6),
                   SortCell(7), SortCell(8), SortCell(9), SortCell(10), SortCell(11), SortCell(12),
                   SortCell(13), SortCell(14), SortCell(15)},
    .Main_SR_SN_LE = {{36, 20, 184, 21}, 28, 12, true},
    .Ch_number_GB = {8, 46, 214, 56},
    .Main_SR_C0_LE = {{40, 22, 60, 21}, 34, 12, true},
    .Main_SR_C1_LE = {{142, 22, 60, 21}, 34, 12, true},
    .srFontPixels = 11,
    .compactRowHeight = 33,
    .compactGaugeHeight = 27,
    .compactBlockHeight = 133,
    .BlockPanelMask = {972, 0, 16, 800},
};

}  // namespace panels
