/*
 * Defines the main window's process-wide variables with their start values, and takes result names
 * from the library so the wording stays the same.
 */
#include "Fenmora/MainState.h"

#include "KQLib/run/ErrorItems.h"

MainGlobalState gMainGlobal;

i32 g_TotalPortCount = 0;
i32 g_nPortConnectedNum = 0;
i32 g_nKQChipConnectedNum = 0;
u8 g_bGodMode = 0;
u8 g_bSNFormatErr = 0;
u8 g_bDieRemapDirty = 0;
i32 g_nErrMsgMode = 0;
i32 g_nBarcodeInputType = 0;
std::string g_sHostIP = "0.0.0.0";
i32 tbl_FlashSelectedNum = 0;
char tbl_DiskLetter[kMaxPorts] = {};

const char* ResultName(int result) {
    return TestItemResultName(result);
}
