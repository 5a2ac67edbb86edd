// Mode checks and jumps.
#include "KQLib/procedures/V_ProcMode.h"

#include <cstring>

#include "KQLib/access/V_AccessMode.h"
#include "KQLib/access/V_AccessVerify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/transport/PortTiming.h"
#include "KQLib/transport/V_Access.h"
#include "platform/Clock.h"

namespace {

constexpr u32 kJumpPollMs = 1000;
constexpr int kJumpPolls = 11;

bool Starts(const char* text, const char* prefix, size_t length) {
    return std::strncmp(text, prefix, length) == 0;
}

bool IsLoaderText(const char* model) {
    return Starts(model, kLoaderModel, 25);
}
bool IsSecureLoaderText(const char* model) {
    return Starts(model, kSecureLoaderModel, 27);
}
bool IsGdpText(const char* model) {
    return Starts(model, kGdpModel, 12);
}
bool IsRdtText(const char* model) {
    return Starts(model, kRdtModel, 12);
}

// The model text of a fresh IDENTIFY; false when IDENTIFY failed.
bool ReadModel(u8 port, char (&model)[kModelTextSize]) {
    u8 identify[512] = {};
    if (!VP_IdentifyDevice(port, identify, 1)) return false;
    IdentifyModelText(identify, model);
    return true;
}

// Leaves the loader or the RAM program for the firmware the drive holds: the loader jump with
// event 0, the configured wait for the boot, and a NOP that wakes the link (its result tells
// nothing).
bool BootStoredFirmware(u8 port) {
    if (!VA_JumpToLoader(port, kJumpEventBoot)) return false;
    DebugLogPrint("JumpToSystem JumpToLoader pass Delay(%d)\n", AP_INIState.delaySec);
    if (!PortSleep(port, AP_INIState.delaySec)) return false;
    VC_STD_Nop(port);
    return true;
}

// A mode check on the USB command path: the drive is asked what it runs (VA_UsbProgram). A drive
// that does not answer the bridge's INQUIRY answers no mode check, as a failed IDENTIFY does.
u8 UsbModeIs(u8 port, UsbProgram wanted) {
    DebugLogPrint("%s", kUsbCommandPathLine);
    const UsbProgram program = VA_UsbProgram(port);
    if (program == UsbProgram::NoAnswer) return kModeIdentifyFailed;
    return program == wanted ? kModeYes : kModeNo;
}

}  // namespace

DriveProgram VP_DriveProgram(u8 port) {
    DriveProgram program = DriveProgram::Unknown;
    if (VA_UsbCommandPath(port)) {
        DebugLogPrint("%s", kUsbCommandPathLine);
        switch (VA_UsbProgram(port)) {
            case UsbProgram::Loader:
                program = DriveProgram::Loader;
                break;
            case UsbProgram::Diagnostic:
                program = DriveProgram::Diagnostic;
                break;
            case UsbProgram::Sorting:
                program = DriveProgram::Sorting;
                break;
            case UsbProgram::SystemFirmware:
                program = DriveProgram::System;
                break;
            case UsbProgram::NoAnswer:
            case UsbProgram::Unknown:
                break;
        }
    } else if (char model[kModelTextSize]; ReadModel(port, model)) {
        if (IsLoaderText(model) || IsSecureLoaderText(model))
            program = DriveProgram::Loader;
        else if (IsGdpText(model))
            program = DriveProgram::Diagnostic;
        else if (IsRdtText(model))
            program = DriveProgram::Sorting;
        else
            program = DriveProgram::System;
    }
    DebugLogPrint("######### - Port(%d) runs: %s\n", port + 1, DriveProgramName(program));
    return program;
}

const char* DriveProgramName(DriveProgram program) {
    switch (program) {
        case DriveProgram::Loader:
            return "loader";
        case DriveProgram::Diagnostic:
            return "diagnostic program";
        case DriveProgram::Sorting:
            return "sorting program";
        case DriveProgram::System:
            return "system firmware";
        case DriveProgram::Unknown:
            break;
    }
    return "unknown";
}

std::string ModeUnknownReason(u8 port) {
    return "Port(" + std::to_string(port + 1) +
           "): the drive's mode is unknown (neither the drive's IDENTIFY nor its bridge's INQUIRY told which "
           "program it runs); nothing was done on it";
}

u64 VP_GetMaxLBA(u8 port) {
    return VA_GetCapacity(port);
}

u64 VP_GetCapacityMB(u8 port) {
    return VP_GetMaxLBA(port) >> 11;
}

bool VP_EnableVendorCmd(u8 port, u8 flag) {
    return VA_EnableVendorCmd(port, flag != 0);
}

bool VP_JumpToLoader(u8 port, u8 event, u8 /*unused*/) {
    return VA_JumpToLoader(port, event);
}

u8 VP_IsLoaderMode(u8 port) {
    if (VA_UsbCommandPath(port)) {
        // The loader shows in the bridge's INQUIRY; a bridge that refuses INQUIRY tells nothing.
        DebugLogPrint("%s", kUsbCommandPathLine);
        const int loader = VA_UsbShowsLoader(port);
        if (loader < 0) return kModeIdentifyFailed;
        if (loader == 0) return kModeNo;
        DebugLogPrint("######### - LOADER Mode Port(%d)\n", port + 1);
        return kModeYes;
    }
    char model[kModelTextSize];
    if (!ReadModel(port, model)) return kModeIdentifyFailed;
    DebugLogPrint("######### - Port(%d)  VP_IsLoaderMode - szTemp is %s  \n", port + 1, model);
    if (IsLoaderText(model)) {
        DebugLogPrint("######### - LOADER Mode Port(%d)\n", port + 1);
        return kModeYes;
    }
    if (IsSecureLoaderText(model)) {
        DebugLogPrint("######### - A3 LOADER Mode Port(%d)\n", port + 1);
        return kModeYes;
    }
    return kModeNo;
}

u8 VP_IsGDPMode(u8 port) {
    if (VA_UsbCommandPath(port)) {
        const u8 answer = UsbModeIs(port, UsbProgram::Diagnostic);
        if (answer == kModeYes) DebugLogPrint("######### - GDP Mode Port(%d)\n", port + 1);
        return answer;
    }
    char model[kModelTextSize];
    if (!ReadModel(port, model)) return kModeIdentifyFailed;
    DebugLogPrint("######### - Port(%d)  VP_IsGDPMode    - szTemp is %s  \n", port + 1, model);
    if (!IsGdpText(model)) return kModeNo;
    DebugLogPrint("######### - GDP Mode Port(%d)\n", port + 1);
    return kModeYes;
}

u8 IsRDTMode(u8 port) {
    if (VA_UsbCommandPath(port)) {
        const u8 answer = UsbModeIs(port, UsbProgram::Sorting);
        if (answer == kModeYes) DebugLogPrint("######### - RDT Mode Port(%d)\n", port + 1);
        return answer;
    }
    char model[kModelTextSize];
    if (!ReadModel(port, model)) return kModeIdentifyFailed;
    if (!IsRdtText(model)) return kModeNo;
    DebugLogPrint("######### - RDT Mode Port(%d)\n", port + 1);
    return kModeYes;
}

u8 VP_IsSystemMode(u8 port) {
    u8 answer = kModeYes;
    char model[kModelTextSize];
    if (VA_UsbCommandPath(port)) {
        answer = UsbModeIs(port, UsbProgram::SystemFirmware);
    } else if (!ReadModel(port, model)) {
        answer = kModeIdentifyFailed;
    } else if (IsRdtText(model)) {
        DebugLogPrint("######### - RDT Mode Port(%d)\n", port + 1);
        answer = kModeNo;
    } else if (IsGdpText(model)) {
        DebugLogPrint("######### - GDP Mode Port(%d)\n", port + 1);
        answer = kModeNo;
    } else if (IsLoaderText(model)) {
        DebugLogPrint("######### - LOADER Mode Port(%d)\n", port + 1);
        answer = kModeNo;
    } else if (IsSecureLoaderText(model)) {
        DebugLogPrint("######### - A3 LOADER Mode Port(%d)\n", port + 1);
        answer = kModeNo;
    }
    DebugLogPrint("######### - VP_IsSystemMode Port(%d) - bSystemMode = %d\n", port + 1, answer);
    return answer;
}

bool IdentifyShowsSystemFirmware(const u8* identify512) {
    char model[kModelTextSize];
    IdentifyModelText(identify512, model);
    // The drive says itself what answers: the loader's and the RAM programs' texts are no system
    // firmware; any other model is the firmware the drive holds. [DeviceSetting] ModelNum is what
    // an MPT download writes, not what a finished drive on a QC station reports.
    return !(IsLoaderText(model) || IsSecureLoaderText(model) || IsGdpText(model) || IsRdtText(model));
}

u8 ModeCheckOnceAnswered(u8 port, u8 (*check)(u8), ModeCheckWindow window) {
    platform::Clock& clock = platform::clock();
    const u64 end = clock.NowMs() + ModeCheckWindowMs(window);
    u64 asked = clock.NowMs();
    u8 mode = check(port);
    // A question that took a command time-out (a drive that hangs rather than boots) spends the
    // window: the drive is not asked again once a question began after its end.
    for (int poll = 1; poll < window.polls && mode == kModeIdentifyFailed && asked < end; ++poll) {
        if (!PortSleep(port, window.ms)) break;
        asked = clock.NowMs();
        mode = check(port);
    }
    return mode;
}

u8 VP_JumpToSystem(u8 port, u8* identify512) {
    DebugLogPrint("JumpToSystem Port(%d)\n", port + 1);
    const u8 mode = ModeCheckOnceAnswered(port, VP_IsSystemMode, kSystemCheckWindow);
    if (mode == kModeYes) {
        DebugLogPrint("Jump To System is FW mode Port(%d) \n", port + 1);
        // A drive found in its system firmware (a Stop that came between an earlier jump and its
        // enable, a power cycle) keeps its vendor commands locked until it is given the enable, as
        // after a jump: without it the commands that follow would be refused.
        if (!VP_EnableVendorCmd(port, 1))
            DebugLogPrint("Port(%d) is in its system firmware and refuses the vendor-command enable\n",
                          port + 1);
        return 1;
    }
    // A drive that did not answer IDENTIFY (INQUIRY behind a bridge) is no drive in its system
    // firmware.
    if (mode == kModeIdentifyFailed) return 0;
    if (!BootStoredFirmware(port)) return 0;
    for (int poll = 0; poll < kJumpPolls; ++poll) {
        std::memset(identify512, 0, 512);
        // Without IDENTIFY (USB command path) the drive is asked what it runs; what the system
        // firmware's device information carries takes the place of the IDENTIFY data there.
        const bool booted =
            VA_UsbCommandPath(port)
                ? VA_UsbProgram(port) == UsbProgram::SystemFirmware && VA_ReadDriveIdentify(port, identify512)
                : VP_IdentifyDevice(port, identify512, 1) && IdentifyShowsSystemFirmware(identify512);
        if (booted) return VP_EnableVendorCmd(port, 1) ? 1 : 0;
        if (!PortSleep(port, kJumpPollMs)) return 0;
    }
    return 0;
}

u8 JumpToSorting(u8 port, u8* /*unused512*/) {
    DebugLogPrint("JumpToSorting Port(%d)\n", port + 1);
    const u8 mode = IsRDTMode(port);
    if (mode == kModeYes) {
        DebugLogPrint("Jump To Sorting is SORT-FW mode Port(%d) \n", port + 1);
        return 1;
    }
    if (mode == kModeIdentifyFailed) return 0;
    if (!BootStoredFirmware(port)) return 0;
    for (int poll = 0; poll < kJumpPolls; ++poll) {
        DebugLogPrint("Check IsRDTMode %d \n", poll + 1);
        if (IsRDTMode(port) == kModeYes) return 1;
        DebugLogPrint("IsRDTMode fail iTimeCount %d\n", poll);
        if (!PortSleep(port, kJumpPollMs)) return 0;
    }
    return 0;
}
