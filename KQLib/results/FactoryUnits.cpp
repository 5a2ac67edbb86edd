/*
 * Turns a placed factory-bad unit into text, either as a report line or as a list row. Both go
 * through the same small append helpers, so numbers look alike in the two; the row also asks
 * PlaneBlock which block, if any, belongs in each plane column.
 */
#include "KQLib/results/FactoryUnits.h"

#include <charconv>

namespace results {

int PlacedFactoryUnit::PlaneBlock(int k) const {
    // A unit spans `planes` consecutive blocks: unit 0x10 with 4 planes starts at block 64, so a
    // listed block 66 is plane 2.
    const int first = static_cast<int>(unit.unit) * planes;
    for (u16 b : unit.blocks)
        if (static_cast<int>(b) - first == k) return b;
    return -1;
}

namespace {

// The units of a full bitmap run into hundreds of thousands: their texts are put together by hand
// rather than through a printf-style formatter per field.
void AppendDecimal(std::string& out, unsigned value) {
    char digits[12];
    // to_chars writes no terminating zero, hence the append up to r.ptr; 12 characters are enough
    // for a 32-bit value.
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

// As "0x%04x".
void AppendHex4(std::string& out, unsigned value) {
    char digits[8];
    int n = 0;
    do {
        // Digits come out lowest first, are padded to four and then copied backwards: 0x1A3 is
        // stored as "3a10" and ends as "0x01a3". The do-while gives zero its one digit.
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0 && n < 8);
    while (n < 4) digits[n++] = '0';
    out += "0x";
    while (n > 0) out += digits[--n];
}

std::string Decimal(unsigned value) {
    std::string out;
    AppendDecimal(out, value);
    return out;
}

std::string Hex4(unsigned value) {
    std::string out;
    AppendHex4(out, value);
    return out;
}

}  // namespace

std::string FactoryUnitLine(const PlacedFactoryUnit& p) {
    std::string line;
    // Seven characters per block: "0x", four digits and a comma.
    line.reserve(48 + 7 * p.unit.blocks.size());
    line += "Bank:";
    AppendDecimal(line, p.v);
    line += " Ch:";
    AppendDecimal(line, p.u);
    line += " LUN:";
    AppendDecimal(line, p.d);
    line += "\tunit:";
    AppendHex4(line, p.unit.unit);
    line += "  block:";
    for (size_t i = 0; i < p.unit.blocks.size(); ++i) {
        if (i != 0) line += ',';
        AppendHex4(line, p.unit.blocks[i]);
    }
    line += "\r\n";
    return line;
}

std::vector<std::string> FactoryUnitRow(const PlacedFactoryUnit& p, u32 number) {
    std::vector<std::string> row;
    row.reserve(9);
    row.push_back(Decimal(number));
    row.push_back(Decimal(p.v));
    row.push_back(Decimal(p.u));
    row.push_back(Decimal(p.d));
    row.push_back(Hex4(p.unit.unit));
    for (int k = 0; k < 4; ++k) {
        const int block = p.PlaneBlock(k);
        // Block 0 is a valid block, so only a negative result leaves the cell empty.
        row.push_back(block < 0 ? std::string() : Hex4(static_cast<unsigned>(block)));
    }
    return row;
}

}  // namespace results
