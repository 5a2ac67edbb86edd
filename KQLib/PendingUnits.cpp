// Stand-in until the diagnostic-program commands land (drop at rebase): the error-log read,
// which reads nothing here.
#include "KQLib/V_AccessDiag.h"

bool VA_GDP_GetErrorLog(u8, void* buffer4Sectors) {
    static_cast<u8*>(buffer4Sectors)[0] = 0;
    return false;
}
