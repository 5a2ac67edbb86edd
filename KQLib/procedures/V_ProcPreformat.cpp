// Preformat.
#include "KQLib/procedures/V_ProcPreformat.h"

#include <cstring>
#include <string_view>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessInherit.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/images/V_RemapChecks.h"
#include "KQLib/images/V_RemapList.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/V_Access.h"

namespace {

constexpr size_t kWorkBytes = 128 * 1024;
constexpr u32 kTableTestSectors = 128;
constexpr u8 kTableKindRemap = 0;
constexpr u8 kTableKindVirtRemap = 1;
constexpr u8 kInheritTestFirmware = 1;
constexpr u8 kInheritSystemFirmware = 2;

bool Fail(u8* detailCode, u8 code) {
    *detailCode = code;
    return false;
}

// With automatic inheritance the firmware the run engine found on the drive decides what is
// inherited; a drive with neither cannot be prepared this way.
bool AutoInheritMode(u8 port, u8& mode) {
    const _AP_Instance& rec = AP_Instance[port];
    // Both cases need a nonzero ucRdtMode. The chosen bit is added to mode, so bits taken from the
    // settings stay set; when neither case applies, mode is unchanged and the caller fails the
    // step.
    if (rec.ucInheritState == kInheritTestFirmware && rec.ucRdtMode) {
        mode |= kPfInheritRdt;
        return true;
    }
    if (rec.ucInheritState == kInheritSystemFirmware && rec.ucRdtMode) {
        mode |= kPfLaterToEarly;
        return true;
    }
    return false;
}

bool PortRemapEnv(u8 port, RemapEnv& env) {
    const _AP_Instance& rec = AP_Instance[port];
    // strnlen stops at the field's size, so a serial number that fills szDriveSN without a closing
    // zero is not read past its end.
    return vRM_MakeRemapEnv(
        port, std::string_view(rec.szDriveSN, strnlen(rec.szDriveSN, sizeof rec.szDriveSN)), env);
}

// Replaces the drive's list by the defect list file. The switch is meant for engineering: a file
// that is missing or does not hold a list fails the drive instead of giving it tables without
// its bad blocks.
bool LoadDefectListFile(u8 port, BadList& list) {
    RemapEnv env;
    if (!PortRemapEnv(port, env)) return false;
    DebugLogPrint("Port(%d) EnLoadDefectFromFile=1: the bad-block list comes from %s\n", port + 1,
                  kDefListFileName);
    if (vRM_LoadDefListFile(env, list)) return true;
    DebugLogPrint("Port(%d) Preformat fail: EnLoadDefectFromFile=1 and %s gives no bad-block list\n",
                  port + 1, kDefListFileName);
    return false;
}

void WriteOriginalList(u8 port, const BadList& list, u8 mode) {
    RemapEnv env;
    if (PortRemapEnv(port, env)) vRM_WriteOriginalGdpList(env, list, mode);
}

// A rejected table leaves one error record (id 9) at the start of the working buffer.
bool TestTable(u8 port, u8* work, const SysTableBufSet& bufs, u32 offset, u8 kind, u8* detailCode, u8 code) {
    if (VA_GDP_TestRemapTable(port, bufs.image + offset, kTableTestSectors, kind)) return true;
    // The error record overwrites the bad-block list in the same buffer. That is possible here
    // because the tables have already been built from the list.
    ErrorInfoList errors(work, kWorkBytes);
    errors.Clear();
    ErrorRecord r;
    r.id = kPfRemapTestErrorId;
    errors.Append(r);
    DebugLogPrint("[INFO] Test Remap Table Fail\n");
    return Fail(detailCode, code);
}

}  // namespace

// The bits are independent and simply combined: enEraseReBuildBad together with EnFactoryBad gives
// 0x01 | 0x08 = 0x09. Either of the two inherit settings is enough for kPfInheritRdt.
u8 VP_PreformatMode(bool enEraseReBuildBad, bool enLaterToEarly) {
    const _AP_INIState& s = AP_INIState;
    u8 mode = 0;
    if (enEraseReBuildBad) mode |= kPfEraseReBuildBad;
    if (enLaterToEarly) mode |= kPfLaterToEarly;
    if (s.EnFactoryBad) mode |= kPfFactoryBad;
    if (s.EnInheritRDT || s.EnInheritSORTING) mode |= kPfInheritRdt;
    if (s.SkipGdpEF) mode |= kPfSkipGdpEF;
    return mode;
}

bool VP_PROC_Preformat(u8 port, u8* work, const SysTableBufSet& bufs, bool enEraseReBuildBad,
                       bool enLaterToEarly, u8* detailCode) {
    *detailCode = 0;
    // The port is checked before it indexes AP_Instance. This exit leaves *detailCode at 0, as a
    // failed vRM_RemapProcess does, so a caller must look at the return value and not at the code
    // alone.
    if (port >= kMaxPorts) return false;
    u8 mode = VP_PreformatMode(enEraseReBuildBad, enLaterToEarly);
    if (AP_INIState.EnAutoInherit && !AutoInheritMode(port, mode))
        return Fail(detailCode, kPfDetailAutoInherit);
    DebugLogPrint("######### - [%d]VP PROC_Preformat , ucGDPMode = 0x%x\n", port, mode);

    if (!VA_InheritPreviousBadBlock(port, mode)) {
        DebugLogPrint("[INFO] No Exist Defect Table Or ECC Fail\n");
        // Only the caller's flag makes this failure fatal. kPfLaterToEarly set in mode by
        // automatic inheritance does not, and the step then goes on.
        if (enLaterToEarly) return Fail(detailCode, kPfDetailInheritFw);
    }
    // A threshold of 0 switches the check off. Otherwise reaching it already fails: with 10, a
    // count of 9 passes and 10 does not.
    const u8 threshold = AP_INIState.FWLaterBBThreshold;
    if (threshold != 0 && AP_Instance[port].dwFwLaterBad >= threshold)
        return Fail(detailCode, kPfDetailLaterBad);
    if (!VA_InheritRDTBadBlock(port, mode)) {
        DebugLogPrint("[INFO] Get RDT Result Fail\n");
        return Fail(detailCode, kPfDetailInheritRdt);
    }
    if (!VA_GDP_ExecProg(port, kExecProgPreformat, mode, 0, 0))
        return Fail(detailCode, kPfDetailGdpPreformat);

    // The list ends at its first zero entry; a cleared buffer keeps a full page terminated.
    std::memset(work, 0, kWorkBytes);
    if (VC_GDP_GetDefectTable(port, work, AP_Flash.ucSectorPerPage) != VC_RESULT_DONE) {
        DebugLogPrint("VC GDP_GetDefectTable Fail !!! \n");
        return Fail(detailCode, kPfDetailDefectList);
    }
    DebugLogPrint("VC_GDP_GetDefectTable Success \n");
    BadList list(reinterpret_cast<u32*>(work), kWorkBytes / 4);
    // The file's list replaces the drive's only after the drive has delivered its own, so a failed
    // read fails the step even with the switch on. Both failures share one detail code.
    if (AP_INIState.EnLoadDefectFromFile && !LoadDefectListFile(port, list))
        return Fail(detailCode, kPfDetailDefectList);
    // Comes after the possible replacement, so the list written is the one handed to the table
    // build.
    WriteOriginalList(port, list, mode);
    if (!vRM_RemapProcess(port, list, bufs)) return false;

    if (!AP_INIState.EnCheckRemap) return true;
    // && stops at the first rejected table, so the detail code names that one, and the virtual
    // remap table is tested only after the remap table passed.
    return TestTable(port, work, bufs, kImgRemap, kTableKindRemap, detailCode, kPfDetailRemapTest) &&
           TestTable(port, work, bufs, kImgVirtRemap, kTableKindVirtRemap, detailCode,
                     kPfDetailVirtRemapTest);
}
