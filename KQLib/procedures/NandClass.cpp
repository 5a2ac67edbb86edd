/*
 * Turns the flash's bin-type text into the numeric class stored in AP_INIState, and saves a port's
 * DQS delay sweep as a text report. SetNandClass gathers its inputs from the global flash and
 * settings records, lets NandClassOf decide from a fixed table without touching any global, then
 * stores the outcome. AP_FlashSet and the bin type must therefore be filled in before it runs. The
 * report side is separate: Dump_DDLY_File formats the sweep result and saves it under the path
 * DdlyFilePath builds from the port's serial number and the clock.
 */
#include "KQLib/procedures/NandClass.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "platform/Clock.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"

namespace {

constexpr int kAnyCell = -1;

// A row applies when the first four characters of the bin type equal its token and its cell type,
// if it names one, also agrees. Rows with fenmoraOnly set are passed over in a rewrite.
struct ClassRow {
    const char* token;
    int cellType;  // kAnyCell, or the one cell type the row holds for
    u8 nandClass;
    bool fenmoraOnly;
};

// First matching row wins, so a token with a cell-type condition may appear twice.
constexpr ClassRow kClassRows[] = {
    {"BIC2", kAnyCell, 0, false},  {"BIC3", kAnyCell, 1, false},  {"B16A", kAnyCell, 2, false},
    {"B17A", kAnyCell, 3, false},  {"SKV4", kAnyCell, 4, false},  {"BOKB", kAnyCell, 5, false},
    {"B27A", kAnyCell, 6, false},  {"N18A", kAnyCell, 7, false},  {"A19N", kAnyCell, 8, false},
    {"15NM", kAnyCell, 9, false},  {"19NM", kAnyCell, 10, false}, {"L06B", kAnyCell, 11, false},
    {"SSV4", kAnyCell, 12, false}, {"BIC4", 3, 15, false},        {"BIC4", 2, 16, false},
    {"B27B", kAnyCell, 17, false}, {"N28A", kAnyCell, 18, false}, {"YMTC", kAnyCell, 19, false},
    {"SKV5", 2, 20, false},        {"SKV6", kAnyCell, 21, false}, {"B37R", kAnyCell, 22, false},
    {"SSV5", kAnyCell, 23, false}, {"N38A", kAnyCell, 24, false}, {"SKV5", 3, 25, false},
    {"B36R", kAnyCell, 26, true},
};
// Classes 13 and 14 have no row in the table; they are reached only when NandClassOf overrides the
// class of a matched BIC3 or BOKB row.
constexpr u8 kBic3PureMlcClass = 14;
constexpr u8 kBokbETlcClass = 13;
constexpr u8 kPureMlcOpCmdType = 3;

}  // namespace

NandClassResult NandClassOf(const NandClassInput& in) {
    // The fallback stays when no row matches, as for a null or empty bin type, or BIC4 with a cell
    // type other than 2 or 3.
    NandClassResult r{in.rewrite ? kNandClassOtherRewrite : kNandClassOther, false};
    const char* t = in.binType ? in.binType : "";
    for (const ClassRow& row : kClassRows) {
        if (row.fenmoraOnly && in.rewrite) continue;
        if (std::strncmp(t, row.token, 4) != 0) continue;
        // Moves on instead of stopping, so SKV5 with cell type 3 passes the class 20 row and ends
        // at class 25.
        if (row.cellType != kAnyCell && row.cellType != in.cellType) continue;
        r.nandClass = row.nandClass;
        if (std::strcmp(row.token, "BIC3") == 0 && in.pureMlc) {
            r.nandClass = kBic3PureMlcClass;
            r.opCmdType3 = true;
        } else if (std::strcmp(row.token, "BOKB") == 0 && in.eTlc) {
            r.nandClass = kBokbETlcClass;
        }
        break;
    }
    return r;
}

void SetNandClass() {
    _AP_INIState& s = AP_INIState;
    // The bounded length copes with a part number that fills its array; an empty one leaves both
    // suffix flags false. IseTLC has to be set before NandClassOf is called, which takes it as
    // input.
    const size_t n = strnlen(AP_FlashSet.sPartNumber, sizeof AP_FlashSet.sPartNumber);
    const char last = n ? AP_FlashSet.sPartNumber[n - 1] : '\0';
    s.IseTLC = last == 'e';
    if (s.IseTLC) DebugLogPrint("Is - eTLC\n ");
    s.IsiTLC = last == 'i';
    if (s.IsiTLC) DebugLogPrint("Is - iTLC\n ");

    // The extra zero byte ends the string even when FlashBINType uses its whole array.
    char binType[sizeof s.FlashBINType + 1] = {};
    std::memcpy(binType, s.FlashBINType, sizeof s.FlashBINType);
    const NandClassResult r = NandClassOf({binType, AP_FlashSet.ucCellType, s.EnPureMLC != 0, s.IseTLC != 0,
                                           CurrentProgramVariant() == ProgramVariant::Rewrite});
    s.NandClass = r.nandClass;
    // In every other case bOPCmdType keeps the value it already had.
    if (r.opCmdType3) AP_Flash.bOPCmdType = kPureMlcOpCmdType;
    DebugLogPrint("######### - Set NandClass = %d \n", s.NandClass);
}

// Indexes AP_Instance without a range check, so the caller must pass a valid port. Port 0 on 5
// March at 14:07 gives DDLY_1_, the serial number, then _03051407.ms0.
std::filesystem::path DdlyFilePath(u8 port) {
    const _AP_Instance& rec = AP_Instance[port];
    const std::string sn(rec.szDriveSN, strnlen(rec.szDriveSN, sizeof rec.szDriveSN));
    const std::tm t = platform::clock().LocalTime();
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d", (t.tm_mon + 1) % 100, t.tm_mday % 100,
                  t.tm_hour % 100, t.tm_min % 100);
    const std::string name =
        "DDLY_" + std::to_string(port + 1) + "_" + platform::SafeFileNamePart(sn) + "_" + stamp + ".ms0";
    return platform::ProgramFolder() / "log" / name;
}

void Dump_DDLY_File(u8 port, const _NandSweepResult& result) {
    if (port >= kMaxPorts) return;
    const u32 channels = AP_FlashSet.ucChannel < 2 ? AP_FlashSet.ucChannel : 2u;
    std::string text;
    char line[96];
    for (u32 c = 0; c < channels; ++c) {
        std::snprintf(line, sizeof line, "BestDQSI[%u]: %u\r\nBestDQSO[%u]: %u\r\n", c,
                      unsigned{result.bBestDQSI[c]}, c, unsigned{result.bBestDQSO[c]});
        text += line;
        std::snprintf(line, sizeof line, "DQSI_DLY_RANGE[%u] %u~%u \r\nDQSO_DLY_RANGE[%u] %u~%u \r\n", c,
                      unsigned{result.bSafeDQSI[c][0]}, unsigned{result.bSafeDQSI[c][1]}, c,
                      unsigned{result.bSafeDQSO[c][0]}, unsigned{result.bSafeDQSO[c][1]});
        text += line;
    }
    // A report beside the log: the sweep's result is in the port's record and the execution log
    // whether or not it is written, so a failure is logged only.
    // The name carries the minute: the run's start clears the temporaries of its killed saves
    // (RemoveStaleDumpTemporaries), and this save leaves the folder that every port saves into
    // unlisted.
    SaveDumpFile(DdlyFilePath(port).string(), text, platform::StaleTemporaries::RemovedBeforeTheRun);
}
