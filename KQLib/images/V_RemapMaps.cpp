/*
 * Renders the remap model as text tables and sends them piece by piece to the port's log. The
 * print functions leave the model untouched and return at once when PftWanted is false, so no text
 * is built that nobody would read. The letter maps share one row writer and differ in the record
 * vector and in the function that turns a state into a letter. The detail map goes die by die
 * instead and looks up where a replaced block went. Headers and rows skip absent dies by the same
 * test, which keeps columns and dies matched.
 */
#include "KQLib/images/V_RemapMaps.h"

#include <string>

#include "KQLib/log/DebugLog.h"
#include "KQLib/images/V_RemapRules.h"

namespace {

// The format must take exactly one integer, and its result must fit 31 characters, since snprintf
// cuts off the rest.
void Append(std::string& s, const char* format, unsigned a) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, a);
    s += buf;
}

// Each row goes out as one piece; a row is far below the 1,024-character message limit
// (64 dies of 4 planes make about 340 characters).
void Emit(const _VectorInfo& m, const std::string& text) {
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    DebugLogPrintFile(m.pPftLog, "%s", text.c_str());
}

// A state becomes one character, so a die takes P + 1 columns. For SBU 0x12 with 3 bad blocks and
// two dies of 4 planes a row can read "U#0012 (  3)|  --x- x--x".
template <typename Letter>
void PrintRows(const _VectorInfo& m, const std::vector<SuperBlockBadInfo>& records, Letter letter) {
    const RemapGeometry& g = m.env.geo;
    std::string row;
    for (const SuperBlockBadInfo& r : records) {
        row.clear();
        char prefix[40];
        if (g.SuperDie)
            std::snprintf(prefix, sizeof prefix, "U#%04X (%3d,%3d)| ", r.wSbu, r.wBadCountL0, r.wBadCountL1);
        else
            std::snprintf(prefix, sizeof prefix, "U#%04X (%3d)| ", r.wSbu, r.wBadCount);
        row += prefix;
        for (int ch = 0; ch < g.C; ++ch)
            for (int b = 0; b < g.K; ++b) {
                if (!g.Present(ch, b)) continue;
                row += ' ';
                for (int p = 0; p < g.P; ++p) row += letter(r.ucState[ch][b][p]);
            }
        row += '\n';
        Emit(m, row);
    }
}

// A failed remap prints "-" here but "c" in the full map, because this view tests for BLK_BAD
// alone.
char GoodBadLetter(u8 st) {
    return st == BLK_BAD ? 'x' : '-';
}

}  // namespace

char vRM_StateLetter(u8 state) {
    switch (state) {
        case BLK_GOOD:
            return '-';
        case BLK_REMAPPED:
            return 'm';
        case BLK_EXT_REMAPPED:
            return 'e';
        case BLK_VREMAPPED:
            return 'v';
        case BLK_REMAP_TARGET:
            return 'M';
        case BLK_VREMAP_TARGET:
            return 'V';
        case BLK_REMAP_FAILED:
            return 'c';
        case BLK_TARGET_VREMAPPED:
            return 't';
        case BLK_SPARE:
            return 'F';
        // BLK_BAD lands here together with values outside the enum, so an unknown state shows up
        // as bad.
        default:
            return 'x';
    }
}

void vRM_PrintMapHeader(const _VectorInfo& m) {
    if (!m.PftWanted()) return;
    const RemapGeometry& g = m.env.geo;
    std::string s = "Channel        ";
    for (int ch = 0; ch < g.C; ++ch) {
        Append(s, "%d", static_cast<unsigned>(ch));
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            // The channel digit fills the column that bank 0 goes without: with 4 planes and banks
            // 0 and 1, a channel takes 1 + 4 + 5 = 10 characters, as its two dies do in the rows.
            s.append(g.P, ' ');
            if (b != 0) s += ' ';
        }
    }
    Emit(m, s);
    // The channel line is ended only here, so nothing may be logged between the two pieces.
    s = "\nBank       ";
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            s.append(g.P, ' ');
            // Hexadecimal keeps banks 10 to 15 one character wide.
            Append(s, "%X", static_cast<unsigned>(b));
        }
    s += '\n';
    Emit(m, s);
}

void vRM_PrintDefectStateMap(const _VectorInfo& m) {
    if (!m.PftWanted()) return;
    vRM_PrintMapHeader(m);
    PrintRows(m, m.vSbuInfo, GoodBadLetter);
}

void vRM_PrintExtBlockStateMap(const _VectorInfo& m) {
    if (!m.PftWanted()) return;
    Emit(m, "Extend Block State\n");
    vRM_PrintMapHeader(m);
    PrintRows(m, m.vExtSbuInfo, GoodBadLetter);
}

void vRM_PrintBlockStateMap(const _VectorInfo& m) {
    if (!m.PftWanted()) return;
    vRM_PrintMapHeader(m);
    PrintRows(m, m.vSbuInfo, vRM_StateLetter);
}

void vRM_PrintDetailMap(const _VectorInfo& m) {
    if (!m.PftWanted()) return;
    const RemapGeometry& g = m.env.geo;
    Emit(m, "\n================Detail===============\n");
    std::string row;
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            row.clear();
            Append(row, "\nC:%d", static_cast<unsigned>(ch));
            Append(row, " B:%d\n", static_cast<unsigned>(b));
            Emit(m, row);
            for (const SuperBlockBadInfo& r : m.vSbuInfo) {
                row.clear();
                Append(row, "U#%04X | ", r.wSbu);
                for (int p = 0; p < g.P; ++p) {
                    const u8 st = r.ucState[ch][b][p];
                    switch (st) {
                        case BLK_BAD:
                            row += "xxxx     ";
                            break;
                        case BLK_GOOD:
                            row += "----     ";
                            break;
                        case BLK_REMAPPED:
                        case BLK_EXT_REMAPPED:
                            // These remaps keep the plane, so the SBU alone names the replacement.
                            Append(row, "%04X     ",
                                   vRM_GetRemapGoodBU(static_cast<u8>(ch), static_cast<u8>(b),
                                                      static_cast<u8>(p), r.wSbu, m));
                            break;
                        case BLK_VREMAPPED:
                        case BLK_TARGET_VREMAPPED: {
                            // A virtual remap can move a block to another plane, so both sides are
                            // plane block numbers, SBU x P + plane. With 4 planes a result of 74
                            // splits into SBU 18 and plane 2 and prints as "0012(2)".
                            const unsigned gb =
                                vRM_GetVirtRemapGoodBlock(static_cast<u8>(ch), static_cast<u8>(b),
                                                          static_cast<u16>(r.wSbu * g.P + p), m);
                            char field[32];
                            std::snprintf(field, sizeof field, "%04X(%d)  ", gb / g.P,
                                          static_cast<int>(gb % g.P));
                            row += field;
                            break;
                        }
                        case BLK_REMAP_TARGET:
                            row += "mmmm     ";
                            break;
                        case BLK_VREMAP_TARGET:
                            row += "vvvv     ";
                            break;
                        // The passes set this state when a donor was found but the remap hash
                        // check refused the pair.
                        case BLK_REMAP_FAILED:
                            row += "cccc     ";
                            break;
                        default:
                            break;  // spare blocks (and any unknown state) print no field
                    }
                }
                row += '\n';
                Emit(m, row);
            }
        }
}
