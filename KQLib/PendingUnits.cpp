// Stand-ins until the units that own these records land (drop at rebase): the per-port record
// instances.
#include "KQLib/AP_Instance.h"

_AP_Instance AP_Instance[kMaxPorts];

// The diagnostic program's error-log read: no transport here yet, so nothing is read.
#include "KQLib/V_AccessDiag.h"

bool VA_GDP_GetErrorLog(u8, void* buffer4Sectors) {
    static_cast<u8*>(buffer4Sectors)[0] = 0;
    return false;
}
