#include "KQLib/run/PortWorker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/KeepInherit.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/run/RunNumbers.h"
#include "KQLib/run/StationHandOut.h"

namespace {

constexpr i32 kStartProgress = 15;
constexpr u16 kCheckCmdTimeOutSec = 40;
constexpr i32 kErrKeepInfo = 46;
constexpr size_t kIdentifyBytes = 512;

// Which of the port's numbers are not handed out by the run but are the drive's own: each that the
// run does not write, and each that it writes back as the drive carries it ("Inherit SN", "Inherit
// WWN"). The inverse is what the hand-out gave the port.
NumbersWritten DrivesOwn(const RunConfig& config) {
    const _AP_INIState& s = config.settings;
    return {!config.written.serial || s.SNInherit != 0, !config.written.wwn || s.UIDInherit != 0};
}

// The drive's own serial number (IDENTIFY words 10-19, without the blanks that pad it) and WWN
// (words 108-111) become the port's, each where it is the drive's own (QC: both).
struct DriveNumbers {
    std::string sn, wwn;
};

DriveNumbers TakeIdentity(PortSteps& steps, std::span<const u8> id, const NumbersWritten& own) {
    char sn[21] = {};
    for (int i = 0; i < 20; i += 2) {
        sn[i] = static_cast<char>(id[20 + i + 1]);
        sn[i + 1] = static_cast<char>(id[20 + i]);
    }
    for (int i = 19; i >= 0 && (sn[i] == ' ' || sn[i] == '\0'); --i) sn[i] = '\0';
    char wwn[17] = {};
    for (int w = 0; w < 4; ++w)
        std::snprintf(wwn + 4 * w, 5, "%02X%02X", id[216 + 2 * w + 1], id[216 + 2 * w]);
    steps.Update([&](_PortDevInfo& r) {
        if (own.serial) {
            std::memset(r.sSN, 0, sizeof r.sSN);
            std::memcpy(r.sSN, sn, 20);
        }
        if (own.wwn) {
            std::memset(r.sWWN, 0, sizeof r.sWWN);
            std::memcpy(r.sWWN, wwn, 16);
        }
    });
    return {sn, wwn};
}

// Without the drive's identity (neither IDENTIFY nor, behind a bridge on the USB command path, the
// device information answered): a number the run does not write belongs to no drive, so the port's
// serial number and WWN stay empty where the run gives none, and the log says why.
void ForgetIdentity(PortSteps& steps, const NumbersWritten& own) {
    DebugLogPrint(
        "######### - Port(%d): the drive's identity could not be read (IDENTIFY, or the device "
        "information behind a bridge); its serial number and WWN are not known and stay empty\n",
        steps.Port() + 1);
    steps.Update([&](_PortDevInfo& r) {
        if (own.serial) std::memset(r.sSN, 0, sizeof r.sSN);
        if (own.wwn) std::memset(r.sWWN, 0, sizeof r.sWWN);
    });
}

bool Blank(const char* text, size_t capacity) {
    const size_t n = strnlen(text, capacity);
    return std::all_of(text, text + n, [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// A run that writes a serial number or a WWN never writes an empty one: a port with none to write
// (an inherited one that could not be read from the drive, or none given) fails before anything
// is written, with the reason.
bool HasNumbersToWrite(PortSteps& steps) {
    const RunConfig& config = steps.Config();
    const _AP_INIState& s = config.settings;
    const _PortDevInfo r = steps.Record();
    std::string why;
    if (config.written.serial && Blank(r.sSN, sizeof r.sSN))
        why = s.SNInherit
                  ? "the serial number is the drive's own (Inherit SN), and none could be read from the drive"
                  : "no serial number was given to this drive";
    else if (config.written.wwn && Blank(r.sWWN, sizeof r.sWWN))
        why = s.UIDInherit ? "the WWN is the drive's own (Inherit WWN), and none could be read from the drive"
                           : "no WWN was given to this drive";
    if (why.empty()) return true;
    why = "nothing was written to the drive: " + why;
    DebugLogPrint("######### - Port(%d): %s\n", steps.Port() + 1, why.c_str());
    steps.SetStatus("SN Fail");
    steps.Fail(kErrSetSerial, ReasonDetail(why));
    return false;
}

// A port that fails before its first step (the program it needs would not come up) fails with the
// code of the first item the run would have run, or of the first item of its list when none is
// enabled, and with the reason: a row without a code says nothing to the operator.
void FailBeforeSteps(PortSteps& steps, const std::string& why) {
    const RunConfig& config = steps.Config();
    int code = 0, first = 0;
    for (const std::string& line : config.checkedItems) {
        const int item = FindTestItemByStepName(line);
        if (item == 0) continue;
        if (first == 0) first = item;
        if (config.ItemEnabled(item)) {
            code = item;
            break;
        }
    }
    if (code == 0) code = first != 0 ? first : kItemModuleTest;
    steps.Fail(code, ReasonDetail(why));
    steps.Update([code](_PortDevInfo& r) { r.nItemResult[code] = kItemFail; });
}

// What the drive answers as, for a reason: its IDENTIFY model text, when it has one.
std::string AnsweredAs(std::span<const u8> identify) {
    char model[kModelTextSize];
    IdentifyModelText(identify.data(), model);
    const std::string answered = PrintableText(std::string(model, strnlen(model, 40)));
    if (answered.find_first_not_of(' ') == std::string::npos) return {};
    return " (it answers as \"" + answered.substr(0, answered.find_last_not_of(' ') + 1) + "\")";
}

// QC and MDI check and change a drive through its system firmware: a drive that did not come up
// in it fails the port, with the code of the first item the run would have run and the reason.
void FailJump(PortSteps& steps, std::span<const u8> identify) {
    const std::string why = "the drive did not come up in its system firmware" + AnsweredAs(identify);
    DebugLogPrint("Port(%d) VP_JumpToSystem fail: %s\n", steps.Port() + 1, why.c_str());
    steps.SetStatus("Jump To System Fail");
    FailBeforeSteps(steps, why);
}

// MPT and SORT work through the diagnostic program in the drive's RAM: a drive it could not be
// loaded into fails the port the same way.
void FailGdpLoad(PortSteps& steps) {
    const std::string why =
        "the diagnostic program could not be loaded into the drive (no answer to the mode check, its "
        "loader refused the vendor-command enable or the program's write, or the program did not come up)";
    DebugLogPrint("Port(%d) LoadGDP fail: %s\n", steps.Port() + 1, why.c_str());
    steps.SetStatus("Load GDP Fail");
    FailBeforeSteps(steps, why);
}

struct PreviousInfoCheck {
    PortProcedures::Check PortProcedures::*check;
    const char* status;
    i32 code;  // the code this check fails with when it has not set one of its own
    const char* log;
};

// An MPT run with preformat first looks at what the drive already holds. The checks read pages of
// the drive under the longer command time-out; the first that fails ends the run.
bool RunPreviousInfoChecks(PortSteps& steps, const PortProcedures& procs) {
    static const PreviousInfoCheck kChecks[] = {
        {&PortProcedures::checkRdtResult, "Sorting Result", kErrSortingResult,
         "[%d] Inherit RDT/SORT Fail!\n"},
        {&PortProcedures::keepRdtInfo, "Keep Info Fail", kErrKeepInfo,
         "[%d] Keep Previous RDT info (SN/WWN) Fail!\n"},
        {&PortProcedures::inheritFwInfo, "Keep Info Fail", kErrKeepInfo,
         "[%d] Keep Previous FW info Fail!\n"},
        {&PortProcedures::keepTmcInfo, "Keep Info Fail", kErrKeepInfo, "[%d] Keep Previous TMC Fail!\n"},
    };
    const u8 port = steps.Port();
    AP_INIState.PortCmdTimeOut[port] = kCheckCmdTimeOutSec;
    for (const PreviousInfoCheck& c : kChecks) {
        // The checks run on a copy of the record: the window keeps reading the port's record while
        // the drive's pages are read.
        _PortDevInfo record = steps.Record();
        record.nErrorCode = 0;
        steps.EnterStep(c.code);
        const bool passed = (procs.*c.check)(port, record);
        steps.Update([&](_PortDevInfo& r) {
            std::memcpy(r.sSN, record.sSN, sizeof r.sSN);
            std::memcpy(r.sWWN, record.sWWN, sizeof r.sWWN);
            r.PreTMC = record.PreTMC;
        });
        if (steps.CheckStop()) return false;
        steps.EnterStep(0);
        if (passed) continue;
        steps.SetStatus(c.status);
        // A check that failed without naming a code still fails the port with one, never with 0.
        // The checks keep their own detail where they have one.
        const i32 code = record.nErrorCode != 0 ? record.nErrorCode : c.code;
        const PortRunContext& context = PortRun(port);
        if (context.sortingResultDetailSet)
            ErrorDetailBuffers().Keep(port, kErrSortingResult, context.sortingResultDetail);
        steps.MarkFailed();
        steps.Update([code](_PortDevInfo& r) {
            r.nErrorCode = code;
            r.nLogErrorCode = code;
            r.nItemResult[kItemModuleTest] = kItemFail;
            r.nExecuteStatus = kExecFail;
        });
        DebugLogPrint(c.log, port);
        return false;
    }
    return true;
}

// What the start of the run gives the steps: false when the run ends here.
bool StartRun(PortSteps& steps, const PortProcedures& procs) {
    const _AP_INIState& s = steps.Config().settings;
    const u8 port = steps.Port();
    const u8 mode = s.ToolMode;
    const bool mptSort = mode == kToolMpt || mode == kToolSort;
    std::optional<DriveNumbers> carried;  // the drive's own, as MDI read them
    if (mptSort) {
        DebugLogPrint("######### - VP_Jump To GDP!\n");
        const bool loaded = procs.loadGdp(port, steps.Reply(), GdpLoad::Full);
        if (steps.CheckStop()) return false;
        if (!loaded) {
            FailGdpLoad(steps);
            return false;
        }
        DebugLogPrint("Port(%d) LoadGDP GDP Success ! \n", port);
    } else if (mode == kToolQc || mode == kToolMdi) {
        DebugLogPrint("######### - VP_Jump To System!\n");
        std::vector<u8> scratch(kIdentifyBytes, 0);
        const bool jumped = procs.jumpToSystem(port, scratch);
        if (steps.CheckStop()) return false;
        if (!jumped) {
            FailJump(steps, scratch);
            return false;
        }
        // Where the run writes no number of its own, the row and the log name the drive by its own;
        // an inherited number is the drive's own, read from it, which MDI writes back. MDI asks the
        // drive in any case: a write the drive refuses leaves it with these, which its line names.
        const NumbersWritten own = DrivesOwn(steps.Config());
        if (own.serial || own.wwn || mode == kToolMdi) {
            const std::span<u8> id = steps.Reply().first(kIdentifyBytes);
            const bool identified = procs.identify(port, id);
            if (steps.CheckStop()) return false;
            if (identified)
                carried = TakeIdentity(steps, id, own);
            else
                ForgetIdentity(steps, own);
        }
    }
    DebugLogPrint("KQ_SLEEP(%d) to load GDP\n", s.ChangeFWDelay);
    if (!steps.Sleep(s.ChangeFWDelay)) return false;
    // Nothing of the drive that was on this port before may reach this one.
    if (mptSort) AP_Instance[port].wRunCleared = 0;
    steps.SetProgress(kStartProgress);
    steps.ClearReply();
    AP_Instance[port].ucInheritState = kInheritNone;
    ResetPortRun(port);
    if (carried) {
        PortRun(port).driveSerial = carried->sn;
        PortRun(port).driveWwn = carried->wwn;
    }

    if (mode == kToolMpt && steps.Config().ItemEnabled(9) && !RunPreviousInfoChecks(steps, procs))
        return false;
    // MDI says so at its write, which comes after steps that write nothing of the drive's identity.
    if (mptSort && !HasNumbersToWrite(steps)) return false;

    const _PortDevInfo r = steps.Record();
    DebugLogPrint("[Final]######### - Port %d , BurnedSerialNum = %s \n", port, r.sSN);
    DebugLogPrint("[Final]######### - Port %d , BurnedWWN = %s \n", port, r.sWWN);
    SetPortSerial(port, r.sSN, ShownWwn(r.sWWN, s.OUI, s.EnWWN != 0));
    return true;
}

// A number handed out for the drive names it only once the step that carries it has reached the
// drive: the download (MPT, SORT) once it has begun writing, MDI's device-information write once the
// drive took it. A port that ended before that shows and logs none of the numbers it was given; the
// debug log names them, so that every number the counters skipped is accounted for by a line.
void DropNumbersNotSent(PortSteps& steps) {
    const RunConfig& config = steps.Config();
    const NumbersWritten own = DrivesOwn(config);
    const NumbersWritten given{!own.serial, !own.wwn};
    if (!given.serial && !given.wwn) return;
    const _PortDevInfo r = steps.Record();
    const bool sent = config.settings.ToolMode == kToolMdi ? r.nItemResult[kItemModifyDeviceInfo] == kItemPass
                                                           : r.nItemResult[kItemDownload] != kItemNotRun;
    const std::string sn =
        given.serial ? PrintableText(std::string(r.sSN, strnlen(r.sSN, sizeof r.sSN))) : "";
    std::string wwn = given.wwn ? PrintableText(std::string(r.sWWN, strnlen(r.sWWN, sizeof r.sWWN))) : "";
    // Named as the execution log names it: whole, 16 digits, a UID the counter gave with the OUI.
    if (const std::string oui = PrintableField(config.settings.OUI);
        !wwn.empty() && config.settings.EnWWN && oui.size() == kOuiDigits)
        wwn = WholeWwn(wwn, oui);
    if (sent || (sn.empty() && wwn.empty())) return;
    std::string numbers;
    if (!sn.empty()) numbers = "serial number " + sn;
    if (!wwn.empty()) numbers += (numbers.empty() ? "WWN " : " and WWN ") + wwn;
    const std::string said = StrFormat(
        "%s %s given to this drive and not written (the port ended before its %s); no drive carries %s, and "
        "neither names the drive",
        numbers.c_str(), sn.empty() || wwn.empty() ? "was" : "were",
        config.settings.ToolMode == kToolMdi ? "device information was written" : "download began",
        sn.empty() || wwn.empty() ? "it" : "them");
    DebugLogPrint("######### - Port(%d): %s\n", steps.Port() + 1, said.c_str());
    PortRun(steps.Port()).numbersNotWritten = said;
    // MDI read the drive's own before its write; the drive refused the write, so it still carries
    // them, and its row and line name it by them. Otherwise none is known.
    const PortRunContext& context = PortRun(steps.Port());
    const bool mdi = config.settings.ToolMode == kToolMdi;
    steps.Update([&](_PortDevInfo& rec) {
        if (given.serial) {
            std::memset(rec.sSN, 0, sizeof rec.sSN);
            if (mdi)
                std::memcpy(rec.sSN, context.driveSerial.data(),
                            std::min(context.driveSerial.size(), sizeof rec.sSN - 1));
        }
        if (given.wwn) {
            std::memset(rec.sWWN, 0, sizeof rec.sWWN);
            if (mdi)
                std::memcpy(rec.sWWN, context.driveWwn.data(),
                            std::min(context.driveWwn.size(), sizeof rec.sWWN - 1));
        }
    });
    const _PortDevInfo now = steps.Record();
    SetPortSerial(steps.Port(), now.sSN, ShownWwn(now.sWWN, config.settings.OUI, config.settings.EnWWN != 0));
}

// A failed download's serial number may go to a later drive (SNErrReuse) only when this drive
// cannot carry it: the download left no copy that would boot with it.
void MarkSerialReusable(PortSteps& steps) {
    const RunConfig& config = steps.Config();
    const u8 mode = config.settings.ToolMode;
    if ((mode != kToolMpt && mode != kToolSort) || DrivesOwn(config).serial) return;
    const _PortDevInfo r = steps.Record();
    const bool reusable =
        r.nItemResult[kItemDownload] == kItemFail && !PortRun(steps.Port()).downloadLeftNumbers;
    steps.Update([&](_PortDevInfo& rec) { rec.bSerialReusable = reusable ? 1 : 0; });
    if (r.nItemResult[kItemDownload] == kItemFail && !reusable)
        DebugLogPrint(
            "######### - Port(%d): the download failed after a copy carrying serial number %s was written; "
            "the drive keeps it, and it is not given again\n",
            steps.Port() + 1, PrintableText(std::string(r.sSN, strnlen(r.sSN, sizeof r.sSN))).c_str());
}

}  // namespace

std::string ShownWwn(const char* wwn, const char* oui, bool enWwn) {
    if (!enWwn) return {};
    const std::string text(wwn, strnlen(wwn, sizeof _PortDevInfo::sWWN));
    if (text.size() == 9) return "5" + std::string(oui, strnlen(oui, sizeof _AP_INIState::OUI)) + text;
    return text;
}

PortProcedures DrivePortProcedures() {
    PortProcedures p;
    p.loadGdp = [](u8 port, std::span<u8> b, GdpLoad load) {
        return VP_LoadGDP(port, b.data(), nullptr, 0, load);
    };
    p.jumpToSystem = [](u8 port, std::span<u8> id) { return VP_JumpToSystem(port, id.data()) != 0; };
    p.identify = [](u8 port, std::span<u8> b) {
        return b.size() >= kIdentifyBytes && VA_ReadDriveIdentify(port, b.data());
    };
    p.checkRdtResult = CheckRdtResult;
    p.keepRdtInfo = KeepRdtInfo;
    p.inheritFwInfo = InheritFwInfo;
    p.keepTmcInfo = KeepTmcInfo;
    p.mpt = DriveMptProcedures();
    p.qcmdi = DriveQcMdiProcedures();
    return p;
}

void RunPortWorker(PortSteps& steps, const PortProcedures& procs) {
    if (StartRun(steps, procs)) {
        switch (steps.Config().settings.ToolMode) {
            case kToolMpt:
            case kToolSort:
                RunMptSortList(steps, procs.mpt);
                break;
            case kToolQc:
                RunQcList(steps, procs.qcmdi);
                break;
            case kToolMdi:
                RunMdiList(steps, procs.qcmdi);
                break;
            default:
                break;  // Updater: no steps
        }
    }
    MarkSerialReusable(steps);
    DropNumbersNotSent(steps);
}
