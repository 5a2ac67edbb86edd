/*
 * Turns the per-die bin classes of one drive into the text table of the viewer. BinClassFormShow
 * drives it: it asks which program the drive runs, returns early when there is nothing to show,
 * and otherwise reads the die results before asking for the class of each die. WorstBinClasses
 * then folds the dies of a chip enable into one class, ranked by BinClassRank, and BinClassLines
 * prints the table. Those three work from their arguments alone, while BinClassFormShow and
 * CurrentBinClassGeometry read the shared AP_ records.
 */
#include "KQLib/results/BinClassView.h"

#include <algorithm>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"

namespace results {

// The raw class numbers do not sort by badness, so each special value gets its own rank: among
// classes 3, 0 and 98 the ranks are 3, 99 and 100, and 98 wins. The -1 lets any other class
// replace kBinUnset.
int BinClassRank(u8 cls) {
    if (cls == kBinFailed) return 100;
    if (cls == kBinNone) return 99;
    if (cls == kBinUnset) return -1;
    return cls;
}

BinClassGeometry CurrentBinClassGeometry() {
    BinClassGeometry g;
    g.channels = DieChannels();
    g.banks = AP_FlashSet.ucBankNum;
    g.luns = static_cast<u8>(std::max<u32>(AP_Flash.ucLun, 1));
    // Both copies run the full length of the record arrays, which therefore must not be longer
    // than the 4 channels and 8 banks held here.
    std::copy(std::begin(AP_INIState.FwChannelSet), std::end(AP_INIState.FwChannelSet), g.fwChannel.begin());
    std::copy(std::begin(AP_INIState.FwBankSet), std::end(AP_INIState.FwBankSet), g.fwBank.begin());
    return g;
}

BinClassTable WorstBinClasses(const std::array<std::array<u8, 16>, 4>& dieClass, const BinClassGeometry& g) {
    BinClassTable out;
    // Zero would read as kBinNone, a real and bad class, so the table has to start from kBinUnset.
    for (auto& row : out) row.fill(kBinUnset);
    const int channels = std::min<int>(g.channels, 4);
    const int banks = std::min<int>(g.banks, 8);
    for (int c = 0; c < channels; ++c)
        for (int b = 0; b < banks; ++b) {
            u8 worst = kBinUnset;
            for (int n = 0; n < g.luns; ++n) {
                // The step is the unclamped bank count, because that is how the die index was
                // built: with 4 banks and 2 LUNs, bank 1 takes entries 1 and 5.
                const int e = n * g.banks + b;
                if (e >= 16) break;
                const u8 cls = dieClass[c][e];
                if (BinClassRank(cls) > BinClassRank(worst)) worst = cls;
            }
            const u8 fc = g.fwChannel[c], fb = g.fwBank[b];
            if (fc >= 4 || fb >= 8) {
                DebugLogPrint("CH[%d] BK[%d]: firmware channel %d bank %d has no place in the bin table\n", c,
                              b, fc, fb);
                continue;
            }
            // The firmware order must be one to one: a second chip enable sent to the same place
            // would overwrite the first.
            out[fc][fb] = worst;
        }
    return out;
}

std::vector<std::string> BinClassLines(const BinClassTable& t, int channels) {
    int columns = std::clamp(channels, 2, 4);
    // Widens the table up to the last column in use: with 2 channels and a class only in column 3,
    // four columns are printed and column 2 reads "NA" throughout.
    for (int c = columns; c < 4; ++c)
        if (std::any_of(t[c].begin(), t[c].end(), [](u8 cls) { return cls != kBinUnset; })) columns = c + 1;
    const auto text = [](u8 cls) {
        if (cls == kBinFailed) return std::string("Fail");
        if (cls == kBinUnset) return std::string("NA");
        return "Bin(" + std::to_string(cls) + ")";
    };
    std::string head = "######## -\t";
    for (int c = 0; c < columns; ++c) head += "CH" + std::to_string(c) + "\t";
    std::vector<std::string> lines{head + "-\n"};
    for (int j = 0; j < 8; ++j) {
        std::string line = "##### CE" + std::to_string(j) + "  -\t";
        for (int c = 0; c < columns; ++c) line += text(t[c][j]) + "\t";
        lines.push_back(line + "-\n");
    }
    return lines;
}

BinClassShow BinClassFormShow(u8 port) {
    DebugLogPrint("FormShow \n");
    BinClassShow s;
    // The port indexes AP_Instance below; one out of range returns mode 2 with neither memo nor
    // message.
    if (port >= kMaxPorts) return s;
    // The drive is asked which program it runs: behind a bridge of the USB command path, where
    // IDENTIFY never passes, by what it answers there.
    const DriveProgram program = VP_DriveProgram(port);
    if (program != DriveProgram::Unknown) {
        const ModelKind kind = program == DriveProgram::Sorting      ? ModelKind::Rdt
                               : program == DriveProgram::Diagnostic ? ModelKind::Gdp
                               : program == DriveProgram::Loader     ? ModelKind::Loader
                                                                     : ModelKind::Unknown;
        s.mode = kind == ModelKind::Rdt || kind == ModelKind::Gdp ? 1 : 0;
        s.memo.push_back(ModelKindLine(kind, port));
        DebugLogPrint("%s", s.memo.back().c_str());
    }
    DebugLogPrint("######### - Port(%d) - bGDPMode = %d\n", port + 1, s.mode);
    if (program == DriveProgram::Unknown) {
        s.message = ModeUnknownReason(port);
        return s;
    }
    if (s.mode != 1) {
        s.message = "Please load GDP or RDT !";
        return s;
    }
    // With either switch off this is no error: the memo keeps the program line alone and no
    // message is set.
    if (!AP_RDT_Param.RDT_Bin || !AP_INIState.EnBinClassUI) return s;

    // ShowBinClassOfPort: the die classes, the worst per CE, in the firmware's numbering.
    ReadPortDieInfo(port);
    const BinClassGeometry g = CurrentBinClassGeometry();
    std::array<std::array<u8, 16>, 4> cls{};
    // Each channel row has 16 entries, so 8 banks with 4 LUNs stop at 16 dies, not 32. Entries
    // past this count stay 0 in cls, which does no harm because WorstBinClasses applies the same
    // bounds.
    const int dies = std::min(g.banks * g.luns, 16);
    for (u8 c = 0; c < g.channels; ++c)
        for (u8 e = 0; e < dies; ++e) {
            const _DieSummary& d = AP_Instance[port].DieSummary[c][e];
            DebugLogPrint("CH[%d] BK[%d] - P0[%d],P1[%d],P2[%d],P3[%d]\n", c, e, d.wPlane0BBs, d.wPlane1BBs,
                          d.wPlane2BBs, d.wPlane3BBs);
            cls[c][e] = GetDieBinClass(port, c, e);
        }
    for (u8 c = 0; c < g.channels; ++c)
        for (u8 e = 0; e < dies; ++e) DebugLogPrint("BinClass[%d][%d] = %d \n", c, e, cls[c][e]);
    for (u8 c = 0; c < g.channels; ++c)
        DebugLogPrint("AP_INIState.MPFwChannelSet[%d] = %d\n", c, g.fwChannel[c]);
    // The index runs over dies, up to 15, but fwBank has 8 entries; later ones are logged as 0.
    for (int e = 0; e < dies; ++e)
        DebugLogPrint("AP_INIState.MPFwBankSet[%d] = %d\n", e, e < 8 ? g.fwBank[e] : 0);
    const std::vector<std::string> lines = BinClassLines(WorstBinClasses(cls, g), g.channels);
    s.memo.insert(s.memo.end(), lines.begin(), lines.end());
    return s;
}

}  // namespace results
