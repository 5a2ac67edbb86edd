// Mode jumps and program execution.
#include "KQLib/access/V_AccessMode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/SortStatusTable.h"
#include "KQLib/transport/PortTiming.h"
#include "KQLib/transport/V_Access.h"

namespace {

constexpr u32 kJumpSettleMs = 500;
constexpr u32 kIdentifyRetryMs = 300;
// Ten polls with 300 ms after each miss give a new program at least 3 seconds to show itself, plus
// the time of the commands.
constexpr int kIdentifyPolls = 10;
// Equals 256 sectors. A longer chunk is cut in the dump file only, not in the transfer to the
// controller.
constexpr u32 kCodeDumpMax = 128 * 1024;
constexpr size_t kDeviceInfoReplyBytes = 8 * 512;
constexpr size_t kSweepResultBytes = 512;
constexpr size_t kSortStatusBytes = 32 * 512;
constexpr const char* kEnableFailed = "############ FAILED(Enable VendorCmd) Port(%d)\r\n";

// One program a jump may end in. Only the first length characters of text are compared, so
// whatever the drive's model text has behind them does not matter.
struct ModelMatch {
    const char* text;
    size_t length;
    const char* logLine;  // one %d: the port counted from 1
    UsbProgram usb;       // what the USB command path's query answers for the same code
};

bool Starts(const char* text, const ModelMatch& m) {
    return std::strncmp(text, m.text, m.length) == 0;
}

// Polls IDENTIFY until its model text starts with one of the two texts (the first one tried
// first). False after ten misses, or at once when the port is stopped. A port on the USB command
// path cannot send IDENTIFY: there the drive is asked what it runs (VA_UsbProgram).
bool WaitForModel(u8 port, const ModelMatch& first, const ModelMatch& second) {
    const bool usb = VA_UsbCommandPath(port);
    for (int i = 0; i < kIdentifyPolls; ++i) {
        DebugLogPrint("VA_SATA_Wait_DS : %d\n", i);
        if (usb) {
            // Each poll on this path can send several vendor commands, because the query tries one
            // program after another.
            const UsbProgram program = VA_UsbProgram(port);
            // Both candidates of a loader jump carry UsbProgram::Loader, so on this path the first
            // one is logged for either loader.
            for (const ModelMatch* m : {&first, &second}) {
                if (program == m->usb) {
                    DebugLogPrint(m->logLine, port + 1);
                    return true;
                }
            }
            if (!PortSleep(port, kIdentifyRetryMs)) return false;
            continue;
        }
        u8 identify[512] = {};
        // A failed IDENTIFY is counted as a miss like a text that does not match, and the polling
        // goes on.
        if (VP_IdentifyDevice(port, identify, 1)) {
            char model[kModelTextSize];
            IdentifyModelText(identify, model);
            DebugLogPrint("######### JumpToLoader(Port %d) - szTemp is %s\n", port + 1, model);
            for (const ModelMatch* m : {&first, &second}) {
                if (Starts(model, *m)) {
                    DebugLogPrint(m->logLine, port + 1);
                    return true;
                }
            }
        }
        if (!PortSleep(port, kIdentifyRetryMs)) return false;
    }
    return false;
}

// After a jump: wait for the new mode's model text, then unlock the vendor commands again.
bool EnterMode(u8 port, const ModelMatch& first, const ModelMatch& second, const char* enableFailed,
               const char* enablePassed) {
    // The unlock must wait for the model text: sent earlier, it could reach a drive that is still
    // changing programs.
    if (!WaitForModel(port, first, second)) return false;
    if (!VA_EnableVendorCmd(port, true)) {
        DebugLogPrint(enableFailed, port + 1);
        return false;
    }
    DebugLogPrint("%s", enablePassed);
    return true;
}

}  // namespace

bool VA_UsbCommandPath(u8 port) {
    // The range test comes first, so a port outside the table yields false and the array is not
    // read.
    return port < kMaxPorts && AP_Instance[port].bUsbBridge;
}

namespace {

// 1: INQUIRY shows the loader, 0: it shows something else, -1: INQUIRY failed.
int UsbInquiryShowsLoader(u8 port) {
    u8 reply[512] = {};
    if (VC_STD_Inquiry(port, reply) != VC_RESULT_DONE) return -1;
    // INQUIRY data carries its identification text from byte 8 without a terminating zero, so only
    // as many characters as the expected text has are compared.
    return std::strncmp(reinterpret_cast<const char*>(reply + 8), kUsbLoaderInquiry,
                        std::strlen(kUsbLoaderInquiry)) == 0
               ? 1
               : 0;
}

}  // namespace

// Has three results, so test for 1 explicitly: the -1 of a failed INQUIRY would count as true in a
// plain condition.
int VA_UsbShowsLoader(u8 port) {
    return UsbInquiryShowsLoader(port);
}

// Finds the running program by elimination: INQUIRY settles no answer and the loader, then
// commands are tried in turn and the first one that succeeds names the program. The order of the
// probes therefore decides the result.
UsbProgram VA_UsbProgram(u8 port) {
    const int loader = UsbInquiryShowsLoader(port);
    UsbProgram program = UsbProgram::Unknown;
    if (loader < 0) {
        program = UsbProgram::NoAnswer;
    } else if (loader == 1) {
        program = UsbProgram::Loader;
    } else {
        // One buffer serves all three probes and takes the size of the largest reply, 16,384
        // bytes.
        std::vector<u8> reply(std::max({kDeviceInfoReplyBytes, kSweepResultBytes, kSortStatusBytes}));
        if (VC_SYS_GetDeviceInfo(port, reply.data()) == VC_RESULT_DONE) {
            program = UsbProgram::SystemFirmware;
        } else if (VC_GDP_GetNandSweepResult(port, reply.data()) == VC_RESULT_DONE) {
            program = UsbProgram::Diagnostic;
        } else {
            // The sorting check looks at the reply's contents and not just at the command's
            // result, so bytes left by the earlier probes must be removed first.
            std::fill(reply.begin(), reply.end(), u8{0});
            // The status command carries the RDTStop byte, as every status read of a run does.
            if (VC_RDT_GetSortStatus(port, reply.data(), 0) == VC_RESULT_DONE && HasSortMark(reply))
                program = UsbProgram::Sorting;
        }
    }
    DebugLogPrint("######### - USB Command Path Port(%d) runs: %s\n", port + 1, UsbProgramName(program));
    return program;
}

const char* UsbProgramName(UsbProgram program) {
    switch (program) {
        case UsbProgram::NoAnswer:
            return "no answer";
        case UsbProgram::Loader:
            return "loader";
        case UsbProgram::SystemFirmware:
            return "system firmware";
        case UsbProgram::Diagnostic:
            return "diagnostic program";
        case UsbProgram::Sorting:
            return "sorting program";
        case UsbProgram::Unknown:
            break;
    }
    return "nothing known";
}

// Needs at least 94 bytes of IDENTIFY data. The model text is in bytes 54 to 93 with the two
// characters of each word swapped, so the stored pair "BA" reads as "AB". The 41st character stays
// zero and ends the string.
ModelKind IdentifyModelKind(const u8* id) {
    char model[41] = {};
    for (int i = 0; i < 40; i += 2) {
        model[i] = static_cast<char>(id[54 + i + 1]);
        model[i + 1] = static_cast<char>(id[54 + i]);
    }
    static const struct {
        const char* text;
        ModelKind kind;
    } kModels[] = {{kRdtModel, ModelKind::Rdt},
                   {kGdpModel, ModelKind::Gdp},
                   {kLoaderModel, ModelKind::Loader},
                   {kSecureLoaderModel, ModelKind::SecureLoader}};
    // The first match wins, so a text that begins with another entry's text would have to stand
    // before it in the table.
    for (const auto& m : kModels)
        if (std::strncmp(model, m.text, std::strlen(m.text)) == 0) return m.kind;
    return ModelKind::Unknown;
}

std::string ModelKindLine(ModelKind kind, u8 port) {
    // Indexed by the enum's value: the lines must keep the order of ModelKind, and a new kind
    // needs a line here.
    static const char* const kLines[] = {"RDT", "GDP", "LOADER", "A3 LOADER", "Unknow"};
    return "######### - " + std::string(kLines[static_cast<int>(kind)]) + " Mode Port(" +
           std::to_string(port + 1) + ")\n";
}

bool VA_EnableVendorCmd(u8 port, bool enable) {
    return VC_STD_SetFeatures(port, kVendorFeature, enable ? kVendorEnable : kVendorDisable) ==
           VC_RESULT_DONE;
}

// Unlocks the vendor commands, sends the jump, lets the drive settle, and for the loader events
// waits until a loader shows itself and unlocks again. A stop of the port during the waits returns
// false even though the jump has already been sent.
bool VA_JumpToLoader(u8 port, u8 event) {
    DebugLogPrint("VA_JumpToLoader Port(%d),Event %d\n", port + 1, event);
    // The event may be replaced here, which is why the test after the jump accepts both loader
    // events.
    if (event == kJumpEventLoader && AP_INIState.EnSPI != 0 &&
        CurrentProgramVariant() == ProgramVariant::Fenmora)
        event = kJumpEventSpiLoader;
    if (!VA_EnableVendorCmd(port, true)) {
        DebugLogPrint(kEnableFailed, port + 1);
        return false;
    }
    if (VC_LDR_JumpToLoader(port, event) != VC_RESULT_DONE) return false;
    if (!PortSleep(port, kJumpSettleMs)) return false;
    // For other events there is no model text to wait for: true then means only that the jump
    // command succeeded and the settling time passed, and the vendor commands are not unlocked
    // again.
    if (event != kJumpEventLoader && event != kJumpEventSpiLoader) return true;

    static const ModelMatch kLoader{kLoaderModel, 25, "######### JumpToLoader - LOADER Mode(Port %d)\n",
                                    UsbProgram::Loader};
    static const ModelMatch kSecure{kSecureLoaderModel, 27, "######### - A3 LOADER Mode Port(%d)\n",
                                    UsbProgram::Loader};
    return EnterMode(port, kLoader, kSecure, kEnableFailed,
                     "######### JumpToLoader  EnableVendorCmd pass \n");
}

// Unlike VA_JumpToLoader, this sends the jump without unlocking the vendor commands first. Either
// of two programs is accepted afterwards, so true does not tell the caller which one is running.
bool VA_JumpToPRAM(u8 port) {
    if (VC_LDR_JumpToPRAM(port) != VC_RESULT_DONE) {
        DebugLogPrint("FAILED(VA_JumpToPRAM)\r\n");
        return false;
    }
    if (!PortSleep(port, kJumpSettleMs)) return false;
    DebugLogPrint("Success(VA_JumpToPRAM) Port(%d)\r\n", port + 1);

    static const ModelMatch kGdp{kGdpModel, 12, "######### JumpToPRAM - GDP Mode(Port %d)\n",
                                 UsbProgram::Diagnostic};
    static const ModelMatch kRdt{kRdtModel, 12, "######### JumpToPRAM - RDT Mode(Port %d)\n",
                                 UsbProgram::Sorting};
    return EnterMode(port, kGdp, kRdt, "############ FAILED(EnableVendorCmd) Port(%d)\r\n",
                     "EnableVendorCmd pass \n");
}

bool VA_WriteCodeToMem(u8 port, const void* code, u32 sectors, u32 ramAddress) {
    // Nothing is dumped when the write fails, so each dump file stands for a chunk whose write
    // command succeeded.
    if (VC_LDR_WriteRAM(port, 1, ramAddress, code, sectors) != VC_RESULT_DONE) {
        DebugLogPrint("FAILED(VA WriteCodeToMem)\r\n");
        return false;
    }
    // Ports count up the one shared counter; its only use is the dump's name.
    const u8 index = NextCodeDumpIndex();
    char name[32];
    // Pads the number to two digits, so index 7 gives W_C2M_07.raw.
    std::snprintf(name, sizeof name, "W_C2M_%2.2d.raw", index);
    // The chunk is all this call knows of the caller's image, so the dump stops at its end.
    DumpRawFile(name, code, std::min<size_t>(kCodeDumpMax, static_cast<size_t>(sectors) * 512));
    return true;
}

// The kind selects the command and which arguments count: searchType and threshold are used by the
// code-block pre-check alone, and mode by the other kinds. An unknown kind returns false without
// sending anything.
bool VA_GDP_ExecProg(u8 port, u8 kind, u8 mode, u8 searchType, u8 threshold) {
    DebugLogPrint("VA_GDP_ExecProg\n");
    VcResult r;
    switch (kind) {
        case kExecProgPreformat: {
            // The longer time limit lasts until the closing brace of this case, so the braces must
            // stay around the command it is meant for.
            ScopedPortCmdTimeOut longer(port, 120);
            r = VC_GDP_Preformat(port, mode);
            break;
        }
        case kExecProg3:
            r = VC_GDP_ExecProg3(port, mode);
            break;
        case kExecProgEraseSPI:
            r = VC_GDP_EraseSPI(port, mode);
            break;
        case kExecProgPreCheckCodeBlock: {
            ScopedPortCmdTimeOut longer(port, 60);
            r = VC_GDP_PreCheckCodeBlock(port, searchType, threshold, AP_INIState.SKIP_CB);
            break;
        }
        case kExecProg7:
            // The mode byte is split into its top two bits, left in place, and its low six: 0xC5
            // is passed as 0xC0 and 0x05.
            r = VC_GDP_ExecProg7(port, mode & 0xC0, mode & 0x3F);
            break;
        default:
            return false;
    }
    DebugLogPrint("VA_GDP_ExecProg : 0x%02x, ucMode=0x%02x, nRet=0x%02x \n", kind, mode, r);
    if (r == VC_RESULT_DONE) return true;
    DebugLogPrint("FAILED(VA_GDP_ExecProg)\r\n");
    return false;
}
