// Vendor commands of the diagnostic program (GDP) and the status page of the RDT/sorting
// program. Each sends one vendor command and returns 1 (done) or 2 (failed); none waits: long
// commands get a longer port time-out from their callers, and the polls are in V_AccessDiag.
#pragma once

#include "KQLib/records/KQTypes.h"
#include "KQLib/transport/V_Access.h"

VcResult VC_GDP_Preformat(u8 port, u8 mode);
VcResult VC_GDP_ExecProg3(u8 port, u8 mode);
[[nodiscard]] VcResult VC_GDP_EraseSPI(u8 port, u8 mode);
VcResult VC_GDP_ReadFlashModule(u8 port, void* buffer, u32 sectors);
VcResult VC_GDP_GetErrorLog(u8 port, void* buffer, u32 sectors);
VcResult VC_GDP_GetLoaderBlock(u8 port, void* buffer, u32 sectors);
VcResult VC_GDP_GetDefectTable(u8 port, void* buffer, u32 sectors);
VcResult VC_GDP_GetScanRsltBlk(u8 port, void* buffer, u32 sectors);
VcResult VC_GDP_GetProgramTimeResult(u8 port, void* buffer, u32 sectors);
VcResult VC_GDP_GetN28ATypeResult(u8 port, void* buffer, u32 sectors);
VcResult VC_GDP_ReadSPI(u8 port, void* buffer, u32 address, u32 length, u32 sectors);
[[nodiscard]] VcResult VC_GDP_WriteSPI(u8 port, const void* buffer, u32 address, u32 length, u32 sectors);
VcResult VC_GDP_Init(u8 port, const void* buffer32Sectors);
// Sets *result to the failing item the program reports, or 0xFF when it reports none; left
// untouched when the command fails.
VcResult VC_GDP_FlashDiagnostic(u8 port, u8 kind, u16 block, u8 threshold, u8* result);
VcResult VC_GDP_ExecProg7(u8 port, u8 modeHigh, u8 modeLow);
VcResult VC_GDP_TestRemapTable(u8 port, const void* buffer, u32 sectors, u8 tableKind);
VcResult VC_GDP_PreCheckCodeBlock(u8 port, u8 searchType, u8 threshold, u32 value);
VcResult VC_GDP_NandSweep(u8 port, void* buffer, u32 loops);
VcResult VC_GDP_GetNandSweepResult(u8 port, void* buffer1);
VcResult VC_GDP_GetFlashInterfaceResult(u8 port, void* buffer1);
VcResult VC_GDP_ScanRsltBlk(u8 port);
VcResult VC_GDP_CheckVID(u8 port, void* buffer1, u8 channel, u8 bank);
VcResult VC_RDT_GetSortStatus(u8 port, void* buffer32Sectors, u8 pageIndex);
VcResult VC_GDP_FlashInterfaceTest(u8 port, u16 block, u16 page, u32 loops, u8 mode, const void* buffer,
                                   u32 sectors);
[[nodiscard]] VcResult VC_GDP_TestProgramTime(u8 port, u8 channel, u8 bank, u16 block);
VcResult VC_GDP_Check_Intel_N28A_Type(u8 port, u16 block);
VcResult VC_GDP_LoadRetryTable(u8 port, const void* buffer, u32 sectors);
