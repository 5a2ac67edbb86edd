// What a port's work learns from its drive and later steps of the same port read: the thresholds
// its sorting program ran with, the RDT summary, what the drive held before this run and what is
// kept of it for the new firmware (the image builders and download steps read it here). One context
// per port, written only by the work that drives that port; values read from one drive never reach
// the process-wide settings, so they cannot judge or go into another port's drive.
#pragma once

#include <array>
#include <string>

#include "KQLib/records/KQTypes.h"

// The sorting program's thresholds, from the whole-information page of its result block.
struct SortThresholds {
    u16 maxBadPerPlane = 0;     // SortMaxBadBlockPerPlane
    u16 maxBadPerDie = 0;       // SortMaxBadBlockPerDie
    u16 maxReadFail = 0;        // SortMaxReadFailBlock
    u16 pgFailPerPlane = 0;     // SortPgFailPerPlane
    u16 eraseFailPerPlane = 0;  // SortEraseFailPerPlane
    u16 allBadPerDrive = 0;     // AllBadperDrive (wRDTBadperDrive)
    u16 programBadPerDrive = 0;
    u16 eraseBadPerDrive = 0;
};

// The drive's RDT summary shown on the port panel.
struct RdtSummary {
    u32 tbb = 0, ecc = 0, pf = 0, ef = 0, fbb = 0;  // from the mark page
    u8 errorBits[2] = {};
    u16 slcBlocks = 0;
    u16 nslcBlocks = 0;
    u16 maxTemp = 0;     // degrees C
    u8 driveResult = 0;  // the whole-info pages' drive result flags, of every block read
};

inline constexpr size_t kSysParamBlockBytes = 540;
inline constexpr size_t kKeptSnChars = 22;
inline constexpr size_t kKeptModelChars = 42;

// What the drive held before this run: 0 nothing found, 1 an RDT program or only a sorting
// result, 2 a system firmware.
enum : u8 { kInheritNone = 0, kInheritRdt = 1, kInheritSys = 2 };

struct PortRunContext {
    SortThresholds sortThresholds;
    bool sortThresholdsRead = false;
    RdtSummary rdt;
    u8 inheritKind = kInheritNone;
    bool sortResultWithoutFw = false;  // a sorting result but no program in the code block
    // Kept for the new firmware: space-filled texts, and the model number this port's firmware
    // gets instead of the settings' one when the model is inherited (empty: the settings' one).
    std::string keptSN;     // 22 characters
    std::string keptWWN;    // 16 hexadecimal digits
    std::string keptModel;  // 42 characters
    std::string modelNum;   // 40 characters
    std::array<u8, kSysParamBlockBytes> sysParam{};
    bool sysParamKept = false;
    // A failed sorting-result check's detail (detail code, channel, chip enable), which the port's
    // work keeps as the detail of error 49 for the failure report and the error files.
    std::array<u8, 3> sortingResultDetail{};
    bool sortingResultDetailSet = false;
    // A code-block rewrite of this port's drive: its system parameter page is not built fresh but
    // keeps the drive's own parameter block (sysParam; the firmware file's with keepFwBinDpd), its
    // IDENTIFY image and its flash timing (the port record's PreTMC).
    bool codeBlockRewrite = false;
    bool keepFwBinDpd = false;
    std::array<u8, 512> keptIdentify{};
    // This run's download left the drive a copy that carries the port's serial number and WWN (a copy
    // read back whole and bootable, or an SPI image begun): a failed download's number then stays
    // spent, since the drive may boot with it.
    bool downloadLeftNumbers = false;
    // The numbers given to the port and not written, as the port's end took them back ("serial
    // number ... and WWN ... were given to this drive and not written (...)"); empty when none.
    // The run's end files keep it, so that every gap in the counters is accounted for.
    std::string numbersNotWritten;
    // The drive's own serial number and WWN as MDI read them before its write; empty when not read.
    std::string driveSerial;
    std::string driveWwn;
};

// The port's context (port below kMaxPorts).
PortRunContext& PortRun(u8 port);
// A fresh context for the next drive on the port: nothing of the drive before carries over.
void ResetPortRun(u8 port);
