// Fuzzes everything that reads table pages from a drive: the remap, virtual-remap, defect and
// later-bad parsers in both numberings, the later-bad collector, the verification, and the
// simulated firmware's reading of its tables. The input is the pages of four channels; the first
// bytes pick the geometry and which signatures are stamped on, so the walks get past the
// signature check. Nothing may crash or touch memory outside the pages, the model and the list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapReadBack.h"
#include "KQLib/images/V_RemapTables.h"
#include "KQLib/images/V_RemapVerify.h"
#include "drivesim/FwTables.h"

namespace {

void Stamp(std::vector<u8>& work, size_t pageBytes, int channels, uint8_t mask, u8 type) {
    for (int ch = 0; ch < channels; ++ch)
        if (mask & (1u << ch)) {
            if (type == 0xFF)
                vRM_FillLaterBadSignature(work.data() + ch * pageBytes);
            else
                vRM_FillTableSignature(work.data() + ch * pageBytes, type);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    _VectorInfo m;
    if (!fuzzsupport::MakeEnv(data[0], m.env)) return 0;
    const RemapGeometry& g = m.env.geo;
    const uint8_t stamp = data[1];
    const size_t pb = vRM_PageBytes(g);
    std::vector<u8> work(g.C * pb, 0);
    std::memcpy(work.data(), data + 2, std::min(work.size(), size - 2));
    std::vector<u32> words(256, 0);  // a small list, so that "full" is reached
    BadList list(words.data(), words.size());

    const bool superDie = g.SuperDie;
    Stamp(work, pb, g.C, stamp, TBL_REMAP);
    superDie ? vRM_ParseExistRemapTableSuperDie(0, work, m) : vRM_ParseExistRemapTable(work, m);
    TablePageSet pages;
    for (int ch = 0; ch < g.C; ++ch)
        pages.page[kPageRemap + ch].assign(work.begin() + ch * pb, work.begin() + (ch + 1) * pb);
    Stamp(work, pb, g.C, stamp >> 4, TBL_VIRT_REMAP);
    superDie ? vRM_ParseExistVirtRemapTableSuperDie(work, m) : vRM_ParseExistVirtRemapTable(0, work, m);
    for (int ch = 0; ch < g.C; ++ch) {
        pages.page[kPageVirtRemap + ch].assign(work.begin() + ch * pb, work.begin() + (ch + 1) * pb);
        vRM_VerifyRemapTable(0, static_cast<u8>(ch), pages, m);
        vRM_VerifyVirtRemapTable(0, static_cast<u8>(ch), pages, m);
    }
    Stamp(work, pb, g.C, stamp, TBL_DEFECT);
    u16 bad = 0;
    superDie ? vRM_ParseEarlyBadTableSuperDie(work, list, m) : vRM_ParseEarlyBadTable(0, work, list, m, bad);
    vRM_ParseLaterBadInRemapTable(0, m, list);
    Stamp(work, pb, g.C, stamp >> 4, 0xFF);
    superDie ? vRM_ParseLaterBadTableSuperDie(work, list, m) : vRM_ParseLaterBadTable(0, work, list, m);
    if (list.Count() > list.Capacity() || words.back() != 0) __builtin_trap();

    // The firmware's own reading: the same bytes as every table of its loader block.
    drivesim::FwTableGeometry fg;
    fg.channels = g.C;
    fg.banksPerLun = g.ucBankNum;
    fg.luns = g.Luns;
    fg.planes = g.P;
    fg.blocksPerCe = g.TotalBlock;
    fg.extBlocks = g.E;
    fg.lun1Offset = g.U;
    fg.pageBytes = static_cast<int>(pb);
    fg.superDie = superDie;
    std::memcpy(fg.ceMap.data(), g.ucCEMap, 64);
    std::string why;
    const auto fw = drivesim::FwLoadTables(
        fg,
        [&](int i) {
            const int ch = i % 4;
            return ch < g.C ? std::span<const uint8_t>(work.data() + ch * pb, pb)
                            : std::span<const uint8_t>();
        },
        why);
    if (fw)
        for (uint32_t u = 0; u < 8; ++u) drivesim::FwResolveBlock(*fw, fg, 0, 0, u, 0);
    return 0;
}
