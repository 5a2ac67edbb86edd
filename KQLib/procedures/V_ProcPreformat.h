// The MPT step "Preformat": inherit the bad blocks an earlier pass left on the drive, let the
// diagnostic program scan and prepare the NAND, read its bad-block list and build the drive's
// system tables from it, and optionally let the program test the remap tables before they are
// written.
#pragma once

#include "KQLib/images/V_RemapProcess.h"
#include "KQLib/records/KQTypes.h"

// Preformat mode bits: what the diagnostic program's scan takes into its bad-block list.
inline constexpr u8 kPfEraseReBuildBad = 0x01;
inline constexpr u8 kPfLaterToEarly = 0x04;
inline constexpr u8 kPfFactoryBad = 0x08;
inline constexpr u8 kPfInheritRdt = 0x20;
inline constexpr u8 kPfSkipGdpEF = 0x80;

// Detail codes the step leaves beside its error code (0: success, or the table build failed).
inline constexpr u8 kPfDetailInheritFw = 241;
inline constexpr u8 kPfDetailInheritRdt = 242;
inline constexpr u8 kPfDetailGdpPreformat = 243;
inline constexpr u8 kPfDetailRemapTest = 244;
inline constexpr u8 kPfDetailVirtRemapTest = 245;
inline constexpr u8 kPfDetailDefectList = 246;
inline constexpr u8 kPfDetailLaterBad = 248;
inline constexpr u8 kPfDetailAutoInherit = 249;

// The error record a rejected table test leaves in the working buffer.
inline constexpr u8 kPfRemapTestErrorId = 9;

// The mode byte from the caller's flags and the settings, before automatic inheritance.
u8 VP_PreformatMode(bool enEraseReBuildBad, bool enLaterToEarly);

// work: the worker's 128 KB buffer (the bad-block list, then the error records of a failure).
// bufs: the port's table buffers, filled on success. *detailCode: 0 at entry, the detail code on
// failure.
bool VP_PROC_Preformat(u8 port, u8* work, const SysTableBufSet& bufs, bool enEraseReBuildBad,
                       bool enLaterToEarly, u8* detailCode);
