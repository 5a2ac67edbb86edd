// The per-port device and run record of the main window: what the device scan learnt about the
// port's drive, and what the port's work of the current (or last) run decided. Ownership: before
// a run the user-interface thread writes everything; while a port's work runs, only that worker
// writes its port's record (under the port's lock, see KQLib/run/PortRunState.h) and the window
// reads copies; after the work has ended the user-interface thread corrects it for the log.
#pragma once

#include "KQLib/records/FlashTiming.h"
#include "KQLib/records/KQTypes.h"

// nExecuteStatus values.
inline constexpr i32 kExecIdle = 0;
inline constexpr i32 kExecPass = 1;
inline constexpr i32 STATUS_RUNNING = 2;
inline constexpr i32 kExecFail = -1;
inline constexpr i32 kExecSortRunning = 3;   // the drive runs its sorting firmware (standby or running)
inline constexpr i32 kExecSortFinished = 4;  // the drive runs its sorting firmware, any other status
inline constexpr i32 kExecCmdTimeout = 5;    // the drive did not answer the mode check before the run
inline constexpr i32 kExecSnOutOfRange = 6;  // the port's serial number reached the end serial number
// Connected, but left out of the run: a run takes at most 16 drives (the port sequence). Neither
// passed nor failed; counted in no yield and written to no execution log.
inline constexpr i32 kExecNotTested = 7;
// The operator's Stop or the window's closing ended the port's work before it had failed: no step
// of the drive failed, so it is neither passed nor failed. It counts as a tested drive that did not
// pass (the log's line numbers follow the tested count).
inline constexpr i32 kExecStopped = 8;

// nItemResult values.
inline constexpr i32 kItemFail = -1;
inline constexpr i32 kItemNotRun = 0;
inline constexpr i32 kItemPass = 1;
inline constexpr i32 kItemRunning = 2;
inline constexpr int kItemResultSlots = 51;  // indexed by test item 1 to 50; 0 unused

struct _PortDevInfo {
    // Connection, filled by the device scan.
    i32 nPortFound;        // the hub walk found a storage device on the port
    i32 nPortChipConnect;  // the drive answered the vendor-command enable: it takes part in a run
    i32 ChipFamilyCode;    // bridge or controller family of the chip probe
    i32 nBusType;          // 1 "ide", 2 "scsi", 3 "usbstor"
    i32 hHub;              // the hub the drive was found on
    char sDriverKeyName[80];
    char sDeviceDesc[80];  // instance ID of the USB device on the port
    char DevicePath[260];  // what the drive is opened by
    char sDiskLetter[4];   // display label of the drive's volume
    i32 nCapacityMB;
    // The run.
    i32 nErrorCode;     // ErrorItemTable index of the failed step; 0 none
    i32 nErrorDetail;   // out-value of the flash-interface test and the preformat
    i32 nResult;        // 1 pass, -1 fail, 0 not decided
    i32 nLogErrorCode;  // the code shown on the panel and written to the execution log
    i32 nBadCHCE;       // last bad CH/CE the error-log decoder named (channel + CE x channels)
    i32 nBadCHCENum;    // how many it named
    u8 bPartitionInfo;  // partition type in the high nibble, count in the low nibble
    char sSN[50];
    char sWWN[18];
    char sPPID[25];
    char sPSID[34];
    u8 bTemperature;
    u8 bTemperatureRead;  // 1 when the temperature check read bTemperature from the drive
    u32 dwDevInst;
    u32 dwParentDevInst;
    i32 nItemResult[kItemResultSlots];
    i32 nExecuteStatus;
    i32 nSortLinkState;    // 3 after the sorting firmware came in through the sorting SATA link step
    i32 nSortStatus;       // last sorting-status byte of the drive
    _FLASH_TIMING PreTMC;  // timing of the firmware the drive carried before this run
    u32 dwNandSweep_DQSI;  // nibble i: best DQS input delay of channel i from the NAND sweep
    u32 dwNandSweep_DQSO;  // nibble i: best DQS output delay of channel i
    u8 bSafeDQSI[2][2];    // [channel][0] first, [channel][1] last safe input delay
    u8 bSafeDQSO[2][2];
    // 1: the port's download failed and left the drive no copy carrying the serial number it was
    // given, so that number may go to a later drive ([DeviceSetting] SNErrReuse). 0 otherwise.
    u8 bSerialReusable;
    // 1: the run's record of this port (its execution-log line, error file or the yield counters)
    // could not be written; the row says so until the next run. Set by the window after a run.
    u8 bRecordNotKept;
};

extern _PortDevInfo tbl_PortDevInfo[kMaxPorts];
