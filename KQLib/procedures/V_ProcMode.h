// Which code answers on a port (the loader, the diagnostic program, the sorting program or the
// system firmware), the drive's capacity, and the jumps between the modes that the production
// steps make.
#pragma once

#include <string>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/records/KQTypes.h"

// Answers of the mode checks.
inline constexpr u8 kModeNo = 0;
inline constexpr u8 kModeYes = 1;
inline constexpr u8 kModeIdentifyFailed = 2;

// Which program a drive runs, from one question: IDENTIFY's model text on the SATA path, what the
// drive answers behind a bridge of the USB command path (VA_UsbProgram). Unknown when the drive or
// its bridge did not answer, or answered as nothing the tool knows: a reader then draws no verdict
// from the drive, skips no guard and offers nothing destructive for it, and names the reason.
enum class DriveProgram : u8 { Unknown, Loader, Diagnostic, Sorting, System };
DriveProgram VP_DriveProgram(u8 port);
const char* DriveProgramName(DriveProgram program);
// The reason a reader names for a drive whose program is unknown (port 0-based).
std::string ModeUnknownReason(u8 port);

u64 VP_GetMaxLBA(u8 port);
// The capacity in MiB (sectors / 2048, truncated).
u64 VP_GetCapacityMB(u8 port);
bool VP_EnableVendorCmd(u8 port, u8 flag);
// The third byte has no meaning of its own; it is kept for the callers that pass one.
bool VP_JumpToLoader(u8 port, u8 event, u8 unused = 0);

// The mode checks: on the SATA path by IDENTIFY's model text, on the USB command path by what the
// drive answers there (VA_UsbProgram); 2 when the drive answers neither IDENTIFY nor INQUIRY.
u8 VP_IsLoaderMode(u8 port);
u8 VP_IsGDPMode(u8 port);
u8 IsRDTMode(u8 port);
u8 VP_IsSystemMode(u8 port);
// How long a run's start asks a drive that does not answer yet: `polls` questions in all, `ms`
// apart. MPT, SORT and the rewrite ask for the loader as the loader jump's poll asks; QC and MDI
// ask for the system firmware as the jump to it polls.
struct ModeCheckWindow {
    int polls;
    u32 ms;
};
inline constexpr ModeCheckWindow kLoaderCheckWindow{10, 300};
inline constexpr ModeCheckWindow kSystemCheckWindow{11, 1000};
// The time from the first question to the last one of a drive whose questions end at once.
constexpr u64 ModeCheckWindowMs(ModeCheckWindow window) {
    return window.polls > 1 ? static_cast<u64>(window.polls - 1) * window.ms : 0;
}
// A mode check of a drive that may still be booting: a Stop during an earlier jump's wait leaves
// the controller starting its loader, a program or its firmware, and a START at once finds it not
// yet answering. While `check` answers 2 it is asked again, `window.ms` apart, at most
// `window.polls` questions and none begun after the window's time (a drive whose questions time
// out is asked twice at most), before the drive counts as one that does not answer; a stop ends
// the waiting (the last answer is returned).
u8 ModeCheckOnceAnswered(u8 port, u8 (*check)(u8), ModeCheckWindow window);

// 1 when the system firmware answers (IDENTIFY shows a model that is none of the loader's and the
// RAM programs' texts; behind a USB-command-path bridge, the drive answers as its system firmware)
// and vendor commands are enabled again; identify512 receives the IDENTIFY data of the last poll
// (behind such a bridge, what the firmware's device information carries of it). 0 otherwise,
// also when the drive does not answer the first mode check within the jump's polls.
u8 VP_JumpToSystem(u8 port, u8* identify512);
// 1 when the sorting program answers; the buffer is not touched.
u8 JumpToSorting(u8 port, u8* unused512);

// Whether an IDENTIFY image comes from the system firmware: its model is none of the texts of the
// loader, the secured loader, the diagnostic program and the sorting program.
bool IdentifyShowsSystemFirmware(const u8* identify512);
