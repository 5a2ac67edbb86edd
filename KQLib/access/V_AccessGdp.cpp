// Vendor commands of the diagnostic program and of the RDT/sorting program.
#include "KQLib/access/V_AccessGdp.h"

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/transport/V_AccessCmd.h"
#include "KQLib/records/VcOpcodes.h"

namespace {

void* Out(const void* p) {
    return const_cast<void*>(p);
}

VcResult ModeOnly(u8 port, u8 opcode, u8 direction, u8 mode) {
    VcBlock b;
    b.Set8(3, mode);
    return VcSend(port, opcode, b, direction, nullptr, 0);
}

VcResult ReadOnly(u8 port, u8 opcode, void* buffer, u32 sectors) {
    VcBlock b;
    return VcSend(port, opcode, b, kVcDirIn, buffer, sectors);
}

// [3..6] SPI address, [7..10] length in bytes.
VcBlock SpiBlock(u32 address, u32 length) {
    VcBlock b;
    b.Set32(3, address);
    b.Set32(7, length);
    return b;
}

}  // namespace

VcResult VC_GDP_Preformat(u8 port, u8 mode) {
    return ModeOnly(port, vc_op::kGdpPreformat, kVcDirIn, mode);
}
VcResult VC_GDP_ExecProg3(u8 port, u8 mode) {
    return ModeOnly(port, vc_op::kGdpExecProg3, kVcDirOut, mode);
}
VcResult VC_GDP_EraseSPI(u8 port, u8 mode) {
    if (CurrentProgramVariant() == ProgramVariant::Fenmora)
        return ModeOnly(port, vc_op::kGdpEraseSPI, kVcDirIn, mode);
    // The rewrite program's erase also takes the program's one-sector reply, which it drops.
    VcBlock b;
    b.Set8(3, mode);
    u8 scratch[512];
    return VcSend(port, vc_op::kGdpEraseSPI, b, kVcDirIn, scratch, 1);
}

VcResult VC_GDP_ReadFlashModule(u8 port, void* buffer, u32 sectors) {
    VcBlock b;
    b.Set8(3, AP_INIState.EnCheckUNIC);
    b.Set8(4, AP_OtSet.IsAutoDetect);
    return VcSend(port, vc_op::kGdpReadFlashModule, b, kVcDirIn, buffer, sectors);
}

VcResult VC_GDP_GetErrorLog(u8 port, void* buffer, u32 sectors) {
    return ReadOnly(port, vc_op::kGdpGetErrorLog, buffer, sectors);
}
VcResult VC_GDP_GetLoaderBlock(u8 port, void* buffer, u32 sectors) {
    return ReadOnly(port, vc_op::kGdpGetLoaderBlock, buffer, sectors);
}
VcResult VC_GDP_GetDefectTable(u8 port, void* buffer, u32 sectors) {
    DebugLogPrint("VC GDP GetDefectTable\n");
    return ReadOnly(port, vc_op::kGdpGetDefectTable, buffer, sectors);
}
VcResult VC_GDP_GetScanRsltBlk(u8 port, void* buffer, u32 sectors) {
    return ReadOnly(port, vc_op::kGdpGetScanRsltBlk, buffer, sectors);
}
VcResult VC_GDP_GetProgramTimeResult(u8 port, void* buffer, u32 sectors) {
    const u8 op =
        AP_Instance[port].bUsbBridge ? vc_op::kGdpGetProgramTimeResultUsb : vc_op::kGdpGetProgramTimeResult;
    return ReadOnly(port, op, buffer, sectors);
}
VcResult VC_GDP_GetN28ATypeResult(u8 port, void* buffer, u32 sectors) {
    return ReadOnly(port, vc_op::kGdpGetN28ATypeResult, buffer, sectors);
}

VcResult VC_GDP_ReadSPI(u8 port, void* buffer, u32 address, u32 length, u32 sectors) {
    VcBlock b = SpiBlock(address, length);
    return VcSend(port, vc_op::kGdpReadSPI, b, kVcDirIn, buffer, sectors);
}

VcResult VC_GDP_WriteSPI(u8 port, const void* buffer, u32 address, u32 length, u32 sectors) {
    VcBlock b = SpiBlock(address, length);
    return VcSend(port, vc_op::kGdpWriteSPI, b, kVcDirOut, Out(buffer), sectors);
}

VcResult VC_GDP_Init(u8 port, const void* buffer32Sectors) {
    VcBlock b;
    return VcSend(port, vc_op::kGdpInit, b, kVcDirOut, Out(buffer32Sectors), 32);
}

VcResult VC_GDP_FlashDiagnostic(u8 port, u8 kind, u16 block, u8 threshold, u8* result) {
    VcBlock b;
    b.Set8(3, kind);
    b.Set16(4, block);
    b.Set8(6, threshold);
    b.Set16(7, static_cast<u16>(AP_INIState.CacheTestLoop));
    u8 reply[512] = {};
    VcResult r = VcSend(port, vc_op::kGdpFlashDiagnostic, b, kVcDirIn, reply, 1);
    if (r == VC_RESULT_DONE && result) *result = reply[0] == 1 ? reply[1] : 0xFF;
    return r;
}

VcResult VC_GDP_ExecProg7(u8 port, u8 modeHigh, u8 modeLow) {
    VcBlock b;
    b.Set8(3, modeHigh);
    b.Set8(4, modeLow);
    u8 scratch[512];
    return VcSend(port, vc_op::kGdpExecProg7, b, kVcDirIn, scratch, 1);
}

VcResult VC_GDP_TestRemapTable(u8 port, const void* buffer, u32 sectors, u8 tableKind) {
    VcBlock b;
    b.Set8(3, tableKind);
    return VcSend(port, vc_op::kGdpTestRemapTable, b, kVcDirOut, Out(buffer), sectors);
}

VcResult VC_GDP_PreCheckCodeBlock(u8 port, u8 searchType, u8 threshold, u32 value) {
    DebugLogPrint("################ VC_GDP_PreCheckCodeBlock   ucSearchtype = %d, ucCB_threshold = %d \n ",
                  searchType, threshold);
    VcBlock b;
    b.Set8(3, searchType);
    b.Set8(4, threshold);
    b.Set8(5, AP_INIState.CheckCBLoop);
    if (CurrentProgramVariant() == ProgramVariant::Fenmora) b.Set32(6, value);
    return VcSend(port, vc_op::kGdpPreCheckCodeBlock, b, kVcDirIn, nullptr, 0);
}

VcResult VC_GDP_NandSweep(u8 port, void* /*buffer: not sent*/, u32 loops) {
    VcBlock b;
    b.Set32(3, loops);
    return VcSend(port, vc_op::kGdpNandSweep, b, kVcDirIn, nullptr, 0);
}

VcResult VC_GDP_GetNandSweepResult(u8 port, void* buffer1) {
    return ReadOnly(port, vc_op::kGdpGetNandSweepResult, buffer1, 1);
}
VcResult VC_GDP_GetFlashInterfaceResult(u8 port, void* buffer1) {
    return ReadOnly(port, vc_op::kGdpGetFlashInterfaceResult, buffer1, 1);
}

VcResult VC_GDP_ScanRsltBlk(u8 port) {
    return ModeOnly(port, vc_op::kGdpScanRsltBlk, kVcDirOut, AP_RDT_Param.RDTSearchRange);
}

VcResult VC_GDP_CheckVID(u8 port, void* buffer1, u8 channel, u8 bank) {
    VcBlock b;
    b.Set8(3, channel);
    b.Set8(4, bank);
    return VcSend(port, vc_op::kGdpCheckVID, b, kVcDirIn, buffer1, 1);
}

VcResult VC_RDT_GetSortStatus(u8 port, void* buffer32Sectors, u8 pageIndex) {
    VcBlock b;
    b.Set8(3, AP_RDT_Param.RDTStop);
    b.Set8(4, pageIndex);
    return VcSend(port, vc_op::kRdtGetSortStatus, b, kVcDirIn, buffer32Sectors, 32);
}

VcResult VC_GDP_FlashInterfaceTest(u8 port, u16 block, u16 page, u32 loops, u8 mode, const void* buffer,
                                   u32 sectors) {
    VcBlock b;
    b.Set16(3, block);
    b.Set16(5, page);
    b.Set32(7, loops);
    b.Set8(11, mode);
    b.Set16(12, 128);
    return VcSend(port, vc_op::kGdpFlashInterfaceTest, b, kVcDirOut, Out(buffer), sectors);
}

VcResult VC_GDP_TestProgramTime(u8 port, u8 channel, u8 bank, u16 block) {
    VcBlock b;
    b.Set8(3, channel);
    b.Set8(4, bank);
    b.Set16(5, block);
    const u8 op = AP_Instance[port].bUsbBridge ? vc_op::kGdpTestProgramTimeUsb : vc_op::kGdpTestProgramTime;
    return VcSend(port, op, b, kVcDirIn, nullptr, 0);
}

VcResult VC_GDP_Check_Intel_N28A_Type(u8 port, u16 block) {
    VcBlock b;
    b.Set16(3, block);
    return VcSend(port, vc_op::kGdpCheckN28AType, b, kVcDirOut, nullptr, 0);
}

VcResult VC_GDP_LoadRetryTable(u8 port, const void* buffer, u32 sectors) {
    VcBlock b;
    return VcSend(port, vc_op::kGdpLoadRetryTable, b, kVcDirOut, Out(buffer), sectors);
}
