// Diagnostic tests and status polls.
#include "KQLib/access/V_AccessDiag.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/transport/PortTiming.h"
#include "KQLib/transport/V_Access.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kUnit = "..\\..\\KQLib\\V_Access";
constexpr u32 kBusTestSectors = kBusTestBytes / 512;
constexpr u32 kBusTestWords = kBusTestBytes / 2;
constexpr u32 kBusTestSkippedWords = 512;  // the first 1 KB of the read-back is not compared
constexpr u32 kRemapTestSettleMs = 30;
constexpr u32 kSweepFileSettleMs = 200;
constexpr int kSortStatusFailureBound = 60;

void LogWhere(const char* function, int line, int result) {
    DebugLogPrint("FileName = %s, Function = %s, Line = %d, nRet = %d\r\n", kUnit, function, line, result);
}

// Start command, then one result sector into the caller's buffer.
template <typename Start>
bool StartAndRead(u8 port, Start start, VcResult (*read)(u8, void*, u32), void* result1, const char* failure,
                  bool failureOnRead) {
    if (start() != VC_RESULT_DONE) {
        DebugLogPrint("%s", failure);
        return false;
    }
    if (read(port, result1, 1) != VC_RESULT_DONE) {
        if (failureOnRead) DebugLogPrint("%s", failure);
        return false;
    }
    return true;
}

void BusTestPattern(u16* words, u16 seed) {
    for (u32 i = 0; i < kBusTestWords; ++i) words[i] = static_cast<u16>(seed + i);
}

// The sweep pattern's path is the same text for every port; it is written under a lock so that
// ports sweeping at once do not write it over each other.
std::string StoreSweepPatternPath() {
    static std::mutex m;
    const std::string path = PatternFilePath();
    std::lock_guard g(m);
    std::snprintf(AP_Param.sCachePattern, sizeof AP_Param.sCachePattern, "%s", path.c_str());
    return path;
}

}  // namespace

std::string PatternFilePath() {
    return platform::JoinUnder(platform::ProgramFolder(), "DAT\\Pattern.bin").string();
}

bool VA_GDP_Check_Intel_N28A_Type(u8 port, void* result1, u16 block) {
    return StartAndRead(
        port, [&] { return VC_GDP_Check_Intel_N28A_Type(port, block); }, VC_GDP_GetN28ATypeResult, result1,
        "FAILED(VA_GDP_Check_Intel_N28A_Type)\r\n", true);
}

bool VA_GDP_TestProgramTime(u8 port, void* result1, u8 channel, u8 bank, u16 block) {
    return StartAndRead(
        port, [&] { return VC_GDP_TestProgramTime(port, channel, bank, block); }, VC_GDP_GetProgramTimeResult,
        result1, "FAILED(VA GDP_TestProgramTime)\r\n", true);
}

bool VA_GDP_ScanRsltBlk(u8 port, void* result1) {
    return StartAndRead(
        port, [&] { return VC_GDP_ScanRsltBlk(port); }, VC_GDP_GetScanRsltBlk, result1,
        "FAILED(VA GDP_ScanRsltBlk)\r\n", false);
}

bool VA_GDP_TestRemapTable(u8 port, const void* table, u32 sectors, u8 tableKind) {
    if (VC_GDP_TestRemapTable(port, table, sectors, tableKind) == VC_RESULT_DONE &&
        PortSleep(port, kRemapTestSettleMs)) {
        // No bound of its own on busy replies: the watchdog or Stop ends a drive that stays busy,
        // and the wait between polls wakes for that.
        for (;;) {
            u8 status = 0, extra = 0;
            const VcResult r = VC_GetStatus(port, &status, &extra);
            if (r != VC_RESULT_DONE) {
                LogWhere("VA_GDP_TestRemapTable", __LINE__, r);
                break;
            }
            if (status == kVcStatusRemapTestFailed) return false;
            if (status != kVcStatusBusy) return true;
            if (!PortSleep(port, kStatusPollMs)) break;
        }
    }
    DebugLogPrint("FAILED(VA_GDP_TestRemapTable)\r\n");
    return false;
}

bool VA_RDT_SORT_STATUS(u8 port, void* statusPage32Sectors, u8* status, bool keepPolling, int maxBusyPolls) {
    int failures = 0, busy = 0;
    for (;;) {
        u8 extra = 0;
        const VcResult r = VC_GetStatus(port, status, &extra);
        if (r == VC_RESULT_DONE && *status != kVcStatusBusy)
            // The caller parses the page, so a page that could not be read fails the poll.
            return VC_RDT_GetSortStatus(port, statusPage32Sectors, 0) == VC_RESULT_DONE;
        if (r == VC_RESULT_UNKNOWN_REPLY) {
            LogWhere("VA_RDT_SORT_STATUS", __LINE__, r);
            break;
        }
        if (r == VC_RESULT_FAILED && ++failures > kSortStatusFailureBound) {
            LogWhere("VA_RDT_SORT_STATUS", __LINE__, r);
            break;
        }
        if (r == VC_RESULT_DONE && maxBusyPolls >= 0 && ++busy > maxBusyPolls) {
            DebugLogPrint("Port(%d) still busy after %d status polls\n", port + 1, maxBusyPolls);
            break;
        }
        if (!PortSleep(port, kStatusPollMs) || !keepPolling) break;
    }
    DebugLogPrint("FAILED(VA_RDT SORT_STATUS)\r\n");
    return false;
}

bool VA_GDP_NandSweep(u8 port, void* buffer128k, u32 loops) {
    const std::string path = StoreSweepPatternPath();
    DebugLogPrint("%s file\n", path.c_str());
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        DebugLogPrint("Read File fail \n");
    } else {
        file.read(static_cast<char*>(buffer128k), kSweepBufferBytes);
        if (!PortSleep(port, kSweepFileSettleMs)) return false;
    }
    file.close();
    if (VC_TST_WriteBuffer(port, 0, kTestBufferAddress, buffer128k, kBusTestSectors) != VC_RESULT_DONE) {
        DebugLogPrint("NAND SWEEP FAILED(VC TST_WriteBuffer)\r\n");
        return false;
    }
    VcResult r;
    {
        ScopedPortCmdTimeOut longer(port, 60);
        r = VC_GDP_NandSweep(port, buffer128k, loops);
    }
    if (r != VC_RESULT_DONE) return false;
    // The caller parses the result sector, so a sector that could not be read fails the sweep.
    return VC_GDP_GetNandSweepResult(port, buffer128k) == VC_RESULT_DONE;
}

int VA_FlashDiagnostic(u8 port, u8 kind, u16 block, u8 threshold, u8* result) {
    if (VC_GDP_FlashDiagnostic(port, kind, block, threshold, result) != VC_RESULT_DONE)
        return kFlashDiagCommandFailed;
    return *result == 0xFF ? kFlashDiagPass : kFlashDiagFailingItem;
}

bool VA_FillBuffer(u8 port, void* buffer16k, u8 selector, u16 seed) {
    BusTestPattern(static_cast<u16*>(buffer16k), seed);
    DumpRawFile("FillBuffer.raw", buffer16k, kBusTestBytes);
    if (VC_TST_WriteBuffer(port, selector, kTestBufferAddress, buffer16k, kBusTestSectors) !=
        VC_RESULT_DONE) {
        DebugLogPrint("FAILED(VC TST_WriteBuffer)\r\n");
        return false;
    }
    return true;
}

bool VA_CompareBuffer(u8 port, void* buffer16k, u8 selector, u16 seed) {
    std::memset(buffer16k, 0, kBusTestBytes);
    if (VC_TST_ReadBuffer(port, selector, kTestBufferAddress, buffer16k, kBusTestSectors) != VC_RESULT_DONE)
        return false;
    DumpRawFile("CompareBuffer.raw", buffer16k, kBusTestBytes);
    const u16* words = static_cast<const u16*>(buffer16k);
    for (u32 i = kBusTestSkippedWords; i < kBusTestWords; ++i)
        if (words[i] != static_cast<u16>(seed + i)) return false;
    return true;
}

bool VA_BusInterfaceTest(u8 port, void* buffer16k, u8 selector) {
    for (u16 pass = 0; pass < 10; ++pass) {
        const u16 seed = static_cast<u16>(pass * 11 + 4096);
        if (!VA_FillBuffer(port, buffer16k, selector, seed) ||
            !VA_CompareBuffer(port, buffer16k, selector, seed))
            return false;
    }
    return true;
}

bool VA_GDP_CheckVID(u8 port, void* buffer1, u8 channel, u8 bank) {
    return VC_GDP_CheckVID(port, buffer1, channel, bank) == VC_RESULT_DONE;
}

bool VA_ReadFlashID(u8 port, u8 channel, u8 chipEnable, void* buffer, u32 sectors, u8 b5, u8 b6) {
    return VC_LDR_ReadFlashID(port, channel, chipEnable, buffer, sectors, b5, b6) == VC_RESULT_DONE;
}

bool VA_GDP_GetLoaderBlock(u8 port, void* buffer, u32 sectors) {
    return VC_GDP_GetLoaderBlock(port, buffer, sectors) == VC_RESULT_DONE;
}

bool VA_ReadRegister(u8 port, u32 address, u8* value) {
    return VC_LDR_ReadRegister(port, address, value) == VC_RESULT_DONE;
}

bool VA_SYS_SetPLD(u8 port, u8 value) {
    return VC_SYS_SetPLD(port, value) == VC_RESULT_DONE;
}

bool VA_GDP_GetErrorLog(u8 port, void* buffer4Sectors) {
    static_cast<u8*>(buffer4Sectors)[0] = 0;  // a failed read leaves an empty log
    return VC_GDP_GetErrorLog(port, buffer4Sectors, 4) == VC_RESULT_DONE;
}
