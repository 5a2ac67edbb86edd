// NAND sweep and sorting status.
#include "KQLib/procedures/V_ProcSweep.h"

#include <fstream>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcLoad.h"

bool VP_PROC_NandSweep(u8 port, u8* buffer128k, u32 argument) {
    DebugLogPrint("######### - [%d]VP_PROC_NandSweep\n", port);
    // The program runs already: only its parameter block is sent again.
    if (!VP_LoadGDP(port, buffer128k, nullptr, 0, GdpLoad::ParametersOnly)) return false;
    // Without the pattern the sweep would run on whatever the buffer holds.
    if (!std::ifstream(PatternFilePath(), std::ios::binary)) {
        DebugLogPrint("Read File fail \n");
        return false;
    }
    return VA_GDP_NandSweep(port, buffer128k, argument);
}

bool VP_PROC_SORT_STATUS(u8 port, u8* buffer, int maxBusyPolls) {
    u8 status = 0;
    if (VA_RDT_SORT_STATUS(port, buffer, &status, true, maxBusyPolls)) return true;
    const u8* b = buffer;
    DebugLogPrint("%08X - %02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X \n", 0u, b[0], b[1], b[2], b[3], b[4], b[5],
                  b[6], b[7]);
    return false;
}
