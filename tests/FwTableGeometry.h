// The simulated firmware's view of a table generator geometry, for tests that boot it from
// generated tables.
#pragma once

#include <cstring>

#include "KQLib/images/V_RemapTables.h"
#include "drivesim/FwTables.h"

namespace remaptest {

inline drivesim::FwTableGeometry FwGeo(const RemapGeometry& g) {
    drivesim::FwTableGeometry f;
    f.channels = g.C;
    f.banksPerLun = g.ucBankNum;
    f.luns = g.Luns;
    f.planes = g.P;
    f.blocksPerCe = g.TotalBlock;
    f.extBlocks = g.E;
    f.lun1Offset = g.U;
    f.pageBytes = static_cast<int>(vRM_PageBytes(g));
    f.superDie = g.SuperDie;
    std::memcpy(f.ceMap.data(), g.ucCEMap, 64);
    return f;
}

}  // namespace remaptest
