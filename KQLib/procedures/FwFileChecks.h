// The firmware and data-file checks of the main window: they find the images the station needs
// beside the program (system firmware under "SYS", the sorting program under "SORT", "GDP.bin",
// the microcode image and its companions under "DAT"), check them, and keep their versions and
// the system firmware's code map for the run. User-interface thread only.
//
// A file that does not carry its tag is refused with a message: its path is not kept as the run's
// download image and nothing of it goes into a controller.
#pragma once

#include <string>

#include "KQLib/records/AP_Param.h"
#include "KQLib/records/KQTypes.h"

inline constexpr char kSysFwTag[] = "DRV47_FWTAG_V01";  // 15 characters at byte 0
inline constexpr size_t kSysFwTagLength = 15;
inline constexpr size_t kSysFwVersionPos = 4822;
inline constexpr size_t kSysFwVersionLength = 18;
inline constexpr size_t kSysFwCustomerIdPos = 5136;
inline constexpr size_t kProgramTagPos = 768;  // "GDP_" / "RDT_"
inline constexpr size_t kProgramVersionPos = 772;
inline constexpr size_t kGdpVersionLength = 6;
inline constexpr size_t kUcodeSectionBytes = 32768;
inline constexpr size_t kKeyBlockBytes = 256;
inline constexpr int kMaxCodeBanks = 160;
inline constexpr u32 kCodeBankUnitBytes = 16384;

struct _CodeBankEntry {
    u16 wFirst;
    u16 wSecond;
    u32 dwUnitSize;  // 16,384
    u32 dwSize;
    u32 dwFilePos;
};

// What the checks keep between runs (the run reads it while the settings controls are locked).
struct _FwFileInfo {
    std::string sFwBinFileName;    // "########.bin" filled in
    std::string sSortBinFileName;  // "SORT.bin" or "SYS_S.bin"
    std::string sGdpVersion;       // 6 characters at byte 772 of GDP.bin
    std::string sSysFwVersion;     // 18 characters at byte 4822 of the system firmware
    std::string sSortVersion;      // 18 characters at byte 772 of the sorting program
    int nMajorVersion = 0;
    int nIFVersion1 = 0;
    int nIFVersion2 = 0;
    bool bSysFwAccepted = false;  // the system firmware was found and carries its tag
    bool bSortAccepted = false;   // the sorting program was found and carries its tag
    char sGdpBin[kMaxPathText] = {};
    char sSortBin[kMaxPathText] = {};
    char sRsvd47Bin[kMaxPathText] = {};
    char sRsvd48Bin[kMaxPathText] = {};
    char sPubKeyBin[kMaxPathText] = {};
    u32 dwCustomerID = 0;
    u8 ucKeyBlock[kKeyBlockBytes] = {};
    u8 ucBuildParam[18] = {};  // bytes 40-57 of a key-form header
    u16 wCodeCheckWord[16] = {};
    u8 ucCodeBankCount = 0;
    _CodeBankEntry CodeBank[kMaxCodeBanks] = {};
    // The status bar's second, third and fourth panels and the RDT version edit.
    std::string sStatusFw;
    std::string sStatusGdp;
    std::string sStatusSort;
    std::string sCurrentSettingRdt;
};

extern _FwFileInfo g_FwFileInfo;

// Reads count bytes at offset into buffer (which holds count + 1 bytes): bytes past the end of the
// file read as 0xFF, and a zero byte follows them. False, buffer untouched, when the file cannot be
// opened.
bool ReadFileBytes(const char* fileName, u64 offset, u32 count, u8* buffer);

// The 18-character version text cut into fields of 1, 2, 3, 3, 5, 2 and 2 characters and joined by
// dots; the major version (character 1) and the two interface versions (characters 15-16 and 17-18)
// as decimal numbers, 0 for a field that is not all digits.
struct FwVersion {
    std::string dotted;
    int major = 0;
    int ifVersion1 = 0;
    int ifVersion2 = 0;
};
FwVersion ParseFwVersionText(const std::string& text);
// "100203" as "1.00.203".
std::string GdpVersionDotted(const std::string& text);

// Finds and checks the system firmware and the sorting program for the chosen flash type (the
// caller has applied the flash type first): names, paths, code map, versions, the automatic wear
// thresholds, the customer identifier and the code-bank table; fills the status texts.
void BinFileChk();
// Finds GDP.bin and reads its version; while the window is ready (formReady) loads it into the
// process-wide program image and composes that for port 0.
void CheckGDPBin(bool formReady);
// The microcode image's section for the chosen flash, and RSVD47.bin and RSVD48.bin: 1 when all
// were found, else 0.
int CheckCmdOpBin();
// Reads the key block from "DAT/pub_key.bin".
void CheckRsaPubKeyBin();
// The 16-character tag of the chosen flash's microcode section.
std::string UcodeSectionTag();
