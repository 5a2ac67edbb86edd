/*
 * Turns one raw error record into what people read: a report line, a table row or a plane count.
 * ViewOf does the shared arithmetic, splitting the chip enable into LUN and bank and working out
 * the block of each failing plane, and both the line and the row build on it. The functions keep
 * no state and take the drive's geometry as arguments, so a wrong bank or plane count shifts the
 * LUN, bank or block numbers without an error.
 */
#include "KQLib/results/RdtErrorRecords.h"

#include <bit>

#include "KQLib/log/Messages.h"

namespace results {

namespace {
constexpr u8 kOverThreshold = 0;
}

// The bound is the same constant that sizes the table and that CountedPlanes tests, so a type has
// a name exactly when its planes are counted.
const char* ErrorTypeName(u8 type) {
    static const char* const names[kCountedErrorTypes] = {
        "ERR_BIT_OVER_F", "UNC_F",       "PROGRAM",   "ERASE",         "EMPTY_PAGE", "NOT_EMPTY_PAGE",
        "DATA_PATH",      "PROGRAM_DMA", "READ_NAND", "READ_DMA_DATA", "T tPROGRAM"};
    return type < kCountedErrorTypes ? names[type] : "Undefine Type";
}

const char* ErrorActionName(u8 action) {
    static const char* const names[11] = {"Post Read",    "Program",      "Erase",     "Empty Read",
                                          "Partial Read", "Disture Read", "Page Read", "Data Path Test",
                                          "4P Program",   "4P Read",      "4P Erase"};
    // The codes past 10 name no action; printing one of the defined names would tell the engineer
    // the wrong step.
    return action < 11 ? names[action] : "Undefine Action";
}

// The upper four bits are dropped first, so 0xF6 gives "0110" and 0xF0 gives an empty text rather
// than "0000".
std::string PlaneMaskText(u8 mask) {
    mask &= 0x0F;
    if (mask == 0) return {};
    std::string out;
    for (int p = 3; p >= 0; --p) out.push_back((mask >> p & 1) ? '1' : '0');
    return out;
}

// The remainder below a full second is dropped: 1,468,000 ticks are 3670 seconds, shown as "
// 01:01:10". The leading blank is part of the text and of the column layout.
std::string ErrorTimeText(u32 ticks) {
    const u32 s = ticks / 400;
    return StrFormat(" %2.2u:%2.2u:%2.2u", s / 3600, s / 60 % 60, s % 60);
}

// The record's bank counts across LUNs: with 4 banks, bank 6 is LUN 1, bank 2. A unit covers one
// block on each plane, so unit 16 with 4 planes and mask 0101 gives blocks 64 and 66 for planes 0
// and 2, and -1 for planes 1 and 3.
ErrorRecordView ViewOf(const ErrorRecord& r, u8 banks, u8 planes) {
    ErrorRecordView v;
    const u8 b = banks == 0 ? 1 : banks;
    v.lun = static_cast<u8>(r.bank / b);
    v.bank = static_cast<u8>(r.bank % b);
    v.maxEcc = r.type == kOverThreshold ? r.errorBits : 0;
    for (int k = 0; k < 4; ++k)
        v.planeBlock[k] = (r.planes >> k & 1) ? static_cast<int>(r.unit) * planes + k : -1;
    return v;
}

// Prints the record's own bank first and the bank within the LUN in brackets. The page is
// hexadecimal here but decimal in ErrorRecordRow: page 300 reads 12C in the line. Both styles take
// the same values in the same order, so a change to one format must be made in the other.
std::string ErrorRecordLine(const ErrorRecord& r, u8 banks, u8 planes, ReportStyle style) {
    const ErrorRecordView v = ViewOf(r, banks, planes);
    return StrFormat(
               style == ReportStyle::Rdt
                   ? "\t%1d(%1d),\t\t  %3d,%4d,\t  0x%04X, %5s,\t  %7d,%5X,\t%s,   %4d,%8d ,    %4d"
                   : "   %1d(%1d),         %3d,%4d,    0x%04X, %5s,    %7d,%5X,  %s,   %4d,%8d ,    %4d",
               r.bank, v.bank, r.channel, v.lun, r.unit, PlaneMaskText(r.planes).c_str(), r.type, r.page,
               ErrorTimeText(r.time).c_str(), r.action, v.maxEcc, r.errorLoop) +
           StrFormat(r.slc ? "(SLC), %4d, %4d\r\n" : "(TLC), %4d, %4d\r\n", r.readLoop, r.thermal);
}

// Channel, bank and LUN come from the caller's die-map place, not from the record; the view
// supplies just the plane blocks and the ECC value. The order of the cells is the column order of
// the table.
std::vector<std::string> ErrorRecordRow(const ErrorRecord& r, u32 number, u8 u, u8 v, u8 d, u8 banks,
                                        u8 planes) {
    const ErrorRecordView view = ViewOf(r, banks, planes);
    std::vector<std::string> row = {StrFormat("%02u", number), StrFormat("%d", v), StrFormat("%d", u),
                                    StrFormat("%d", d), StrFormat("0x%04x", r.unit)};
    for (int block : view.planeBlock) row.push_back(block < 0 ? std::string() : StrFormat("0x%04x", block));
    row.push_back(StrFormat("%d", r.page));
    row.push_back(StrFormat("%d", view.maxEcc));
    row.push_back(ErrorTypeName(r.type));
    row.push_back(ErrorActionName(r.action));
    row.push_back(ErrorTimeText(r.time));
    row.push_back(StrFormat("%d", r.errorLoop) + (r.slc ? "(SLC)" : "(TLC)"));
    row.push_back(StrFormat("%d", r.readLoop));
    row.push_back(StrFormat("%d", r.thermal));
    return row;
}

// One record can count several times, once per failing plane: mask 1101 counts 3, and a record
// without a plane bit counts 0.
u32 CountedPlanes(const ErrorRecord& r) {
    return r.type < kCountedErrorTypes
               ? static_cast<u32>(std::popcount(static_cast<unsigned>(r.planes & 0x0F)))
               : 0;
}

}  // namespace results
