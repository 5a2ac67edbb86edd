// The main window's process-wide state that is not a setting: the window-side share of the
// global record (the disk-interface records of the last enumeration are gKQGlobal's, in the
// library), and the variables of the main window's unit. User-interface thread, unless a field
// says otherwise.
#pragma once

#include <array>
#include <string>

#include "KQLib/records/KQTypes.h"

struct MainGlobalState {
    // Firmware-file texts of the firmware-file check: 0 system firmware file, 2 sorting firmware
    // file, 3 diagnostic-program version (About), 4 a second diagnostic-program text, 6 system
    // firmware version, 8 and 10 further texts, 9 a number text of the port worker.
    std::array<std::string, 11> sBinText;
    // 1 while the barcode input of that item is open; the device scan waits for it. (The barcodes
    // scanned for each port are the library's: PortBarcodes() in KQLib/run/BarcodeInput.h.)
    i32 bSNBarcodeBusy = 0, bWWNBarcodeBusy = 0, bPPIDBarcodeBusy = 0, bPSIDBarcodeBusy = 0;
    u8 bGodMode = 0;
    // The channel, bank and plane counts the flash lists offer.
    const i32* pChannelOption = nullptr;
    i32 nChannelOptionCount = 0;
    const i32* pBankOption = nullptr;
    i32 nBankOptionCount = 0;
    i32 nMaxPlane = 0;
    // Command-line keywords.
    u8 bAutoExecute = 0, bAutoExecuteQuit = 0;
    // Nobody sees the window (the offscreen platform): no message waits for a click, and an
    // "AutoExecuteQuit" run that cannot start ends the program instead of waiting for a drive.
    u8 bUnattended = 0;
    // Versions read by the firmware-file check.
    i32 nSvnMajorVersion = 0, nIFVersion1 = 0, nIFVersion2 = 0;
    std::string sSortFwVerText;
};

extern MainGlobalState gMainGlobal;

extern i32 g_TotalPortCount;       // ports of the last USB walk; bound of every per-port loop
extern i32 g_nPortConnectedNum;    // drives the device scan counted connected
extern i32 g_nKQChipConnectedNum;  // drives that answered the vendor-command enable
extern u8 g_bGodMode;
extern u8 g_bSNFormatErr;
extern u8 g_bDieRemapDirty;
extern i32 g_nErrMsgMode;
extern i32 g_nBarcodeInputType;
extern std::string g_sHostIP;  // "0.0.0.0" until the window is built
extern i32 tbl_FlashSelectedNum;
// Display labels of the ports (see mainfiles::AssignDiskLetters); never used to reach a disk.
extern char tbl_DiskLetter[kMaxPorts];

// "Fail", "----", "Pass" for a result of -1, 0, 1 (any other value: "Fail").
const char* ResultName(int result);
