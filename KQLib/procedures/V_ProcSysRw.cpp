// The firmware R/W test and the SMART set-up.
#include "KQLib/procedures/V_ProcSysRw.h"

#include <algorithm>
#include <cstring>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessVerify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/transport/PortTiming.h"
#include "KQLib/transport/V_Access.h"

namespace {

constexpr u32 kSataErrorRegister = 0xF0328044;
constexpr u64 kCapacityOfAnEmulator = 8192;  // a capacity no real drive reports
constexpr int kTrimEntries = 64;

// One line of the script at a test point: write-compare the range once or twice, then write
// zeros over it; the first action's failure step is `step`, each later action's one more. The
// TRIM entry need not match the range (line 2 releases twice what it writes).
struct ScriptLine {
    u32 sectors;
    u32 offset;
    int compares;
    u8 step;
    u32 trimOffset;
    u16 trimSectors;
};

constexpr ScriptLine kScript[] = {
    {128, 128, 2, 1, 128, 128},    {128, 256, 2, 4, 256, 256},      {1, 150, 2, 7, 150, 1},
    {1, 180000, 1, 10, 180000, 1}, {5, 100033, 1, 12, 100033, 5},   {4, 80058, 1, 14, 80058, 4},
    {26, 5000, 1, 16, 5000, 26},   {5, 100033, 1, 18, 100033, 5},   {1, 180000, 1, 20, 180000, 1},
    {26, 5000, 1, 22, 5000, 26},   {126, 15000, 1, 24, 15000, 126}, {33, 154900, 1, 26, 154900, 33},
    {4, 80058, 1, 28, 80058, 4},   {126, 15000, 1, 30, 15000, 126}, {33, 154900, 1, 32, 154900, 33},
};

enum FinalStep : u8 {
    kStepCapacity = 34,
    kStepZeroFirst = 35,
    kStepCompareLast = 36,
    kStepZeroLast = 37,
    kStepFlush = 38,
    kStepSataError = 39,
};

// The ATA DATA SET MANAGEMENT range block: bits 0-47 LBA, 48-63 sectors, little-endian.
class TrimBlock {
public:
    void Clear() {
        std::memset(bytes_, 0, sizeof bytes_);
        count_ = 0;
    }
    void Add(u64 lba, u16 sectors) {
        if (count_ >= kTrimEntries) return;
        const u64 entry = (lba & 0xFFFFFFFFFFFFull) | static_cast<u64>(sectors) << 48;
        for (int i = 0; i < 8; ++i) bytes_[count_ * 8 + i] = static_cast<u8>(entry >> (8 * i));
        ++count_;
    }
    u64 Entry(int k) const {
        u64 v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | bytes_[k * 8 + i];
        return v;
    }
    // Logs each entry and sends the whole block once per entry; the drive's answers are not
    // looked at (a drive that keeps the data has lost nothing).
    void SendPerEntry(u8 port, const char* label) const {
        ScopedPortCmdTimeOut trimTime(port, std::max<u32>(kTrimTimeoutSec, AP_INIState.PortCmdTimeOut[port]));
        for (int k = 0; k < count_; ++k) {
            DebugLogPrint("%s LBA_Entry[%d]=0x%016llX\n", label, k,
                          static_cast<unsigned long long>(Entry(k)));
            // Only a hint to the drive: one that keeps the data has lost nothing (see above).
            if (VC_STD_Trim(port, bytes_) != VC_RESULT_DONE)
                DebugLogPrint("%s LBA_Entry[%d]: the drive did not take the trim\n", label, k);
        }
    }

private:
    u8 bytes_[512] = {};
    int count_ = 0;
};

bool Fail(u8 port, u8 step) {
    AP_Instance[port].ucRWTestFailStep = step;
    DebugLogPrint("#########Port(%d) - FW RWTest fail at step %d\n", port + 1, step);
    return false;
}

// Runs one script line at base; 0 when it passed, else the failing step.
u8 RunLine(u8 port, u8* buffer, const ScriptLine& line, u64 base) {
    const u64 lba = base + line.offset;
    u8 step = line.step;
    for (int k = 0; k < line.compares; ++k, ++step)
        if (!VA_WR_Compare(port, buffer, line.sectors, lba)) return step;
    if (!VA_W_Zero(port, buffer, line.sectors, lba)) return step;
    return 0;
}

// Step 39: the controller's SATA error register must read 0. A register that cannot be read
// tells nothing, so it fails the step too.
bool SataErrorClear(u8 port) {
    u8 value = 0;
    if (!VA_ReadRegister(port, kSataErrorRegister, &value)) {
        DebugLogPrint("0xF0328044 cannot be read\n");
        return false;
    }
    if (value == 0) return true;
    DebugLogPrint("0xF0328044 = %d\n", value);
    return false;
}

}  // namespace

RwTestPoints RwTestPointsOf(u64 capacityMB) {
    const u64 units = capacityMB >> 10;
    return {units, units / 16 + 1};
}

bool VP_PROC_FW_RWTest(u8 port, u8* buffer) {
    if (port >= kMaxPorts) return false;
    DebugLogPrint("FW RWTest Port(%d)\n", port + 1);
    if (!VP_JumpToSystem(port, buffer)) {
        PutLe32(buffer, kRwFailJump);
        DebugLogPrint("#########Port(%d) - VP_JumpToSystemfail!\n", port + 1);
        return false;
    }
    DebugLogPrint("#########Port(%d) - Jump To System pass,  Go FW RWTest \n", port + 1);
    // The test goes on as before without it; the drive's refusal is logged.
    if (AP_INIState.EnPLD && !VA_SYS_SetPLD(port, 0)) DebugLogPrint("Port(%d): PLD not set\n", port + 1);

    // LBAs, units and strides in 64 bits: a drive of 2 TiB or more has test points above 2^32
    // sectors, and one of 4,080 GiB or more a stride above 255.
    const RwTestPoints points = RwTestPointsOf(VP_GetCapacityMB(port));
    TrimBlock trim;
    for (u64 unit = 0; unit < points.units; unit += points.stride) {
        const u64 base = unit * kRwUnitSectors;
        trim.Clear();
        for (const ScriptLine& line : kScript) {
            if (const u8 step = RunLine(port, buffer, line, base)) return Fail(port, step);
            trim.Add(base + line.trimOffset, line.trimSectors);
        }
        trim.SendPerEntry(port, "TRIM");
    }

    const u64 capacity = VP_GetMaxLBA(port);
    // 0: the capacity could not be read; no last sector to test.
    if (capacity == kCapacityOfAnEmulator || capacity == 0) return Fail(port, kStepCapacity);
    trim.Clear();
    if (!VA_W_Zero(port, buffer, 1, 0)) return Fail(port, kStepZeroFirst);
    trim.Add(0, 1);
    if (!VA_WR_Compare(port, buffer, 1, capacity - 1)) return Fail(port, kStepCompareLast);
    if (!VA_W_Zero(port, buffer, 1, capacity - 1)) return Fail(port, kStepZeroLast);
    trim.Add(capacity - 1, 1);
    if (VC_STD_FlushCache(port) != VC_RESULT_DONE) return Fail(port, kStepFlush);
    if (!SataErrorClear(port)) {
        AP_Instance[port].ucRWTestFailStep = kStepSataError;
        DebugLogPrint("SATA SCR ERROR \n");
        return false;
    }
    trim.SendPerEntry(port, "Trim");

    if (AP_INIState.EraseHeader && VC_SYS_EraseHeader(port) != VC_RESULT_DONE) {
        DebugLogPrint("#########Port(%d) - VC_SYS_EraseHeader fail\n", port + 1);
        return false;
    }
    return true;
}

bool VP_PROC_ClearSetSmart(u8 port, u8* buffer) {
    if (!VP_JumpToSystem(port, buffer)) {
        PutLe32(buffer, kRwFailJump);
        DebugLogPrint("######### - VP_JumpToSystemfail!\n");
        return false;
    }
    DebugLogPrint(" VP_Jump To System pass \n");
    if (AP_INIState.EnResetSmart) {
        DebugLogPrint(" Go clear smart \n");
        if (VC_SYS_ClearSmartAttr(port) == VC_RESULT_FAILED) return false;
    }
    if (!AP_INIState.EnSetSmart) return true;
    DebugLogPrint(" Go Set smart \n");
    return VC_SYS_SetSmartAttr(port, buffer) != VC_RESULT_FAILED;
}
