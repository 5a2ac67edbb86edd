// Applying a flash type: the flash-list record and the settings become the records every later
// step reads.
#include <algorithm>
#include <cstring>
#include <string>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/BuiltinTables.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/LibUtil.h"
#include "KQLib/settings/V_Proc.h"

namespace {

// Copies text into a fixed field, cut to fit and always terminated.
template <size_t N>
void CopyText(char (&dst)[N], const char* src, size_t srcSize) {
    // strnlen stops at srcSize, so a source field filled to its last byte without a terminator is
    // not read past its end. N - 1 keeps one byte back for the terminator.
    const size_t n = std::min(strnlen(src, srcSize), N - 1);
    std::memcpy(dst, src, n);
    // Zeroing the whole remainder, not just one byte, leaves nothing of a longer earlier text
    // behind the new one.
    std::memset(dst + n, 0, N - n);
}

// Takes the source bound from the array's own type, so it cannot disagree with the field. The
// three-argument form serves where only a prefix is wanted.
template <size_t N, size_t M>
void CopyText(char (&dst)[N], const char (&src)[M]) {
    CopyText(dst, src, M);
}

// Maps an interface number to its code by table position: 5 and 7 both give 3, 6 gives 1, and the
// others up to 10 give themselves. Anything above 10 has no entry and keeps the code already in
// use.
u8 InterfaceCode(u8 flashIF, u8 current) {
    static constexpr u8 kCode[11] = {0, 1, 2, 3, 4, 3, 1, 3, 8, 9, 10};
    return flashIF <= 10 ? kCode[flashIF] : current;
}

void CopyFlashType(const _FlashRecord& r, _AP_INIState& s) {
    _AP_FlashSet& f = AP_FlashSet;
    f.ucVendor = r.ucVendor;
    f.ucCellType = r.ucCellType;
    f.wBlocks = r.wBlocks;
    f.wPages = r.wPages;
    f.wPageSizeKB = r.wPageSizeKB;
    f.ucLunNum = r.ucLunNum;
    f.ucCENum = r.ucCENum;
    f.ucEccMode = r.ucEccMode;
    std::memcpy(f.sPartNumber, r.sPartNumber, sizeof f.sPartNumber);
    f.ucPlanes = r.ucPlanes;
    // Zero means no patch. A nonzero plane count replaces the record's and has to be in place
    // before the geometry and the configuration byte are worked out from it.
    if (s.PatchPlane) {
        f.ucPlanes = s.PatchPlane;
        DebugLogPrint("===========PATCH PLANE = %d\n", f.ucPlanes);
    }
}

void CopyFlashValues(const _FlashRecord& r, const _AP_INIState& s) {
    _AP_Flash& a = AP_Flash;
    a.wCEExtendBlock = r.wCEExtendBlock;
    a.wExtendBlockUnit = r.wExtendBlockUnit;
    a.ucPageMapId = r.ucPageMapId;
    a.ucFlashIF = r.ucFlashIF;
    a.dwEndurance = r.dwEndurance;
    // One record value feeds both fields; the patch below also sets the two together, so they stay
    // equal either way.
    a.ucNandmem = r.bOPCmdType;
    a.bOPCmdType = r.bOPCmdType;
    a.ucNandOption = r.ucNandOption;
    std::memcpy(a.GPIO, r.GPIO, sizeof a.GPIO);
    a.wSpareBytes = r.wSpareBytes;
    if (s.PatchNandmem) {
        a.ucNandmem = s.PatchNandmem;
        a.bOPCmdType = s.PatchNandmem;
        DebugLogPrint("===========PATCH OPCmdType = %d\n, Nandmem=%d\n", a.bOPCmdType, a.ucNandmem);
    }
}

void CopyFlashId(const _FlashRecord& r) {
    std::memcpy(AP_FwSet.ucFlashID, r.ucFlashID, 6);
    std::memcpy(AP_FwSet.FlashIdList[0], r.ucFlashID, 6);
    // Only entry 0 of the list is written here, and the count of 1 marks it as the one in use.
    AP_FwSet.ucFlashIdCount = 1;
    const u8* id = r.ucFlashID;
    DebugLogPrint("ID(%d) 0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x  \n", 0, id[0], id[1], id[2], id[3],
                  id[4], id[5]);
}

void CopyFwSettings(const _AP_INIState& s) {
    _AP_FwSet& w = AP_FwSet;
    w.DefPercentage = s.DefPercentage;
    w.ResPercentage = s.ResPercentage;
    w.EnSPI = s.EnSPI;
    w.EnOPAL = s.EnOPAL;
    w.EnAES = s.EnAES;
    w.EnSM4 = s.EnSM4;
    w.EnATA_SECURITY = s.EnATA_SECURITY;
    w.EnIEEE = s.EnIEEE;
    w.KeyMode = s.KeyMode;
    w.AESMode = s.AESMode;
}

// For switches whose sense is the reverse of their setting: 0 becomes 1 and any nonzero value
// becomes 0.
u8 Not(u8 v) {
    return v == 0 ? 1 : 0;
}

void FillFwFunc(const _AP_INIState& s) {
    u8* b = AP_FwFunc.bSwitch;
    b[55] = 0;
    b[56] = 0;
    CopyFixedTag(AP_FwFunc.LdbkBlocksTag, FixedTagTable.LdbkBlocks);
    CopyFixedTag(AP_FwFunc.LdbkConfigTag, FixedTagTable.LdbkConfig);
    // The position in this array is the switch number, so an entry added or removed in the middle
    // shifts every later one. Entries 8, 10 and 11 are inverted, and 25 is fixed at 0.
    const u8 switches[39] = {
        s.EnKeepEraseCount,
        s.EnB0KB,
        s.RemapEnable,
        s.EnCodeBlockLowPage,
        s.EnSPI,
        s.EnDeviceSleep,
        s.EnTrimCmd,
        s.EnSuperDie,
        Not(s.EnableSmartC2),
        s.EnAssertionHang,
        Not(s.EnableHIPM),
        Not(s.EnableDIPM),
        s.DisableAES_F0,
        s.EnQuorbenSmartC7,
        s.PureSLC,
        s.NoOpCode,
        s.EnVD,
        s.EnPLD,
        s.EnWriteProtect,
        s.EnQuickErase,
        s.EnPorDSDelay,
        s.EnPldlockcpu,
        s.EnSmart05Enable,
        s.EnSmartB1Enable,
        s.EnSmartC7Enable,
        0,
        s.EnPLP,
        s.EnSkipPF,
        s.EnSSC,
        s.EnSmartC4Enable,
        s.EnVREFEnable,
        s.EnSmartC7_Display,
        s.KeepSATASpeed,
        s.EnOPAL,
        s.EnSaveLog,
        s.EnAES,
        s.EnSM4,
        s.EnATA_SECURITY,
        s.EnIEEE,
    };
    std::memcpy(b, switches, sizeof switches);
    // At most one of the two mode bytes is set, and only with AES on: mode 2 gives 0 and 1, while
    // AES off gives 0 and 0 whatever the mode says.
    b[39] = s.EnAES && s.AESMode == 1 ? 1 : 0;
    b[40] = s.EnAES && s.AESMode == 2 ? 1 : 0;
    // Key modes other than 0-2 leave both bytes as the previous application left them.
    if (s.KeyMode <= 2) {
        // Mode 0 clears both bytes, 1 sets the first and 2 sets the second.
        b[41] = s.KeyMode == 1 ? 1 : 0;
        b[42] = s.KeyMode == 2 ? 1 : 0;
    }
    const u8 tail[12] = {
        s.EnThermalThrottle, s.EnSmart01Enable,   s.EnSmartC5Enable,   s.EnSaveUncInfo,
        s.EnSmartA9Enable,   s.EnSmartA9_Display, s.EnSmart01_Display, s.EnSmart05_Display,
        s.EnSmartB1_Display, s.EnSmartC4_Display, s.EnSmartC5_Display, s.Disable_copy_task_chk,
    };
    // Twelve bytes from 43 end at 54, just short of bytes 55 and 56 cleared at the start.
    std::memcpy(b + 43, tail, sizeof tail);
}

void CopyIdentity(const _AP_INIState& s) {
    if (s.ToolMode == kToolQc) {  // QC checks finished drives against the expected identity
        CopyText(AP_DevSet.FirmwareVer, s.CheckFirmwareVersionValue);
        CopyText(AP_DevSet.ModelNum, s.CheckModelNumberValue);
    } else {
        CopyText(AP_DevSet.FirmwareVer, s.FirmwareVer);
        CopyText(AP_DevSet.ModelNum, s.ModelNum);
    }
    CopyText(AP_DevSet.MSID, s.MSID);
}

}  // namespace

void VP_SetFlashGeometry(const _AP_FlashSet& type, _AP_Flash& flash) {
    SetFlashGeometry(type, flash);
}

// Applies one flash-list record together with the current settings. Both refusals return before
// the first write, so a refused type leaves the earlier records whole. After that the order
// matters: the copied type and values feed the interface code, the geometry and the page map.
void VP_GetGlobalParameter(u16 index, _AP_INIState& s) {
    if (index >= kMaxFlashRecords) {
        DebugLogPrint("VP_GetGlobalParameter: flash index %d outside the flash list\n", index);
        return;
    }
    const _FlashRecord& r = tbl_Flash[index];
    // A name exactly as long as the field is refused too, because its terminator would not fit.
    if (strnlen(r.sFlashName, sizeof r.sFlashName) >= sizeof s.FlashUniName) {
        // Cut to fit, the name would find another flash type when the settings are read again.
        DebugLogPrint("VP_GetGlobalParameter: flash name %.*s longer than the settings hold; not applied\n",
                      static_cast<int>(sizeof r.sFlashName), r.sFlashName);
        return;
    }
    CopyText(s.FlashUniName, r.sFlashName);
    CopyFlashType(r, s);
    CopyFlashValues(r, s);

    // Takes at most the first four characters of the name stored just above; the parameter file's
    // derivations compare them with "BIC3".
    CopyText(s.FlashBINType, s.FlashUniName, 4);
    DebugLogPrint("===================  FlashBINType = %s\t   bOPCmdType = %d \n", s.FlashBINType,
                  AP_Flash.bOPCmdType);
    AP_FwSet.ucFlashIFCode = InterfaceCode(AP_Flash.ucFlashIF, AP_FwSet.ucFlashIFCode);

    // The configuration byte reads the geometry just derived, both with the patched planes.
    VP_SetFlashGeometry(AP_FlashSet, AP_Flash);
    AP_FlashSet.ucFlashCfg = CalcFlashConfigByte(AP_FlashSet, AP_Flash);

    CopyFlashId(r);
    CopyFwSettings(s);
    FillFwFunc(s);
    CopyIdentity(s);
    // The map is chosen by the page map id that CopyFlashValues took from this record, so it must
    // follow that call.
    std::memcpy(AP_FlashSet.wPageMap, PageMapForId(AP_Flash.ucPageMapId), sizeof AP_FlashSet.wPageMap);

    // The serial-number and UID counters stay as the engineer wrote them: a counter that does not
    // fit its mask or its nine places is refused when a run would number drives with it, never cut,
    // padded or filled in here (that would hand out numbers from a range nobody chose).
    CopyText(AP_DevSet.OUI, s.OUI);
    AP_OtSet.CurSataBusMode = AP_DevSet.SataBusMode;
}

bool ApplyFlashByName(const char* name, _AP_INIState& s) {
    const int index = FindFlashRecord(name);
    // The sign is tested before the cast, since -1 as a u16 would turn into 65535. An unknown name
    // applies nothing.
    if (index < 0) return false;
    VP_GetGlobalParameter(static_cast<u16>(index), s);
    return true;
}
