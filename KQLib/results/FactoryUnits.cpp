#include "KQLib/results/FactoryUnits.h"

#include "KQLib/log/Messages.h"

namespace results {

int PlacedFactoryUnit::PlaneBlock(int k) const {
    const int first = static_cast<int>(unit.unit) * planes;
    for (u16 b : unit.blocks)
        if (static_cast<int>(b) - first == k) return b;
    return -1;
}

std::string FactoryUnitLine(const PlacedFactoryUnit& p) {
    std::string line = StrFormat("Bank:%d Ch:%d LUN:%d\tunit:0x%04x  block:", p.v, p.u, p.d, p.unit.unit);
    for (size_t i = 0; i < p.unit.blocks.size(); ++i)
        line += StrFormat(i == 0 ? "0x%04x" : ",0x%04x", p.unit.blocks[i]);
    return line + "\r\n";
}

std::vector<std::string> FactoryUnitRow(const PlacedFactoryUnit& p, u32 number) {
    std::vector<std::string> row = {StrFormat("%u", number), StrFormat("%d", p.v), StrFormat("%d", p.u),
                                    StrFormat("%d", p.d), StrFormat("0x%04x", p.unit.unit)};
    for (int k = 0; k < 4; ++k) {
        const int block = p.PlaneBlock(k);
        row.push_back(block < 0 ? std::string() : StrFormat("0x%04x", block));
    }
    return row;
}

}  // namespace results
