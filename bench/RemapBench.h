// The largest geometry the tables allow, for the table generator's benchmarks: 4 channels x 8
// banks x 2 LUNs (16 banks a channel), one plane, 8192 units a LUN; padding to 40 bad blocks per
// plane.
#pragma once

#include "KQLib/images/V_RemapModel.h"

inline RemapEnv WorstEnv() {
    RemapEnv env;
    RemapGeometry& g = env.geo;
    g.C = 4;
    g.ucBankNum = 8;
    g.Luns = 2;
    g.P = 1;
    g.TotalBlock = 16384;
    g.S = 8192;
    g.SectorPerPage = 32;
    for (int b = 0; b < 16; ++b)
        for (int ch = 0; ch < 4; ++ch) g.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
    for (int i = 0; i < 8; ++i) g.FwBankSet[i] = static_cast<u8>(i);
    vRM_CheckGeometry(g);
    env.set.RdPerPlaneBad = 40;
    env.set.DisableMptLog = 0x1E;  // the production setting
    return env;
}
