/*
 * Checks the firmware and program files under the program folder and fills the tables the rest of
 * the tool works from: g_FwFileInfo for versions, status texts and keys, AP_Param for paths,
 * AP_FwSet for the code parts of the run image. BinFileChk reads the system firmware header first
 * and then the sorting program, which in sort mode replaces or clears the run image just set.
 * CheckGDPBin loads the diagnostic program into its memory buffer and keeps the version text that
 * BinFileChk prints, so it has to run before it. CheckCmdOpBin finds the flash type's section in
 * the ucode file. All header reads go through ReadFileBytes and its padding rules.
 */
#include "KQLib/procedures/FwFileChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "KQLib/images/ProgramImage.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/NandClass.h"
#include "KQLib/procedures/V_ProcFiles.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/settings/LibUtil.h"

// Shared by all the checks here and kept between calls, so each check resets what it is about to
// find out; a value left alone by a failed read is the one from the call before.
_FwFileInfo g_FwFileInfo;

namespace {

// Header layout of the system firmware file.
constexpr size_t kPlainCodeCountPos = 15;
constexpr size_t kPlainCodeMapPos = 16;
// One read of this size covers the count and part map of both the plain and the key form: 16-byte
// key-form entries from byte 64 leave room for 16 of them.
constexpr size_t kKeyHeaderBytes = 320;
constexpr size_t kKeyCodeCountPos = 32;
constexpr size_t kKeyBuildParamPos = 40;
constexpr size_t kKeyCodePartPos = 64;
constexpr size_t kKeyBlockPos = 320;
// The positions below that belong to the old key header count from this byte, not from the start
// of the file: its code count is at 656 + 16 = 672 and the first part's file position at 656 + 60
// = 716.
constexpr size_t kOldKeyHeaderPos = 656;
constexpr size_t kOldKeyHeaderBytes = 304;
constexpr size_t kOldKeyCodeCountPos = 16;
constexpr size_t kOldKeyFilePosPos = 60;
// The table is a 16-byte head and 160 entries of 16 bytes, 16 + 2560 = 2576, and so ends at byte
// 4096, where the plain form's first code part begins.
constexpr size_t kCodeBankPos = 1520;
constexpr size_t kCodeBankBytes = 2576;
constexpr u32 kPlainFirstPartPos = 4096;
constexpr u32 kKeyUnitBytes = 16384;
constexpr int kKeyFormIfVersion = 2;
// A PECycle setting of this value means no number of its own: BinFileChk then takes the flash's
// endurance.
constexpr u16 kPeCycleOfFlash = 65535;
constexpr u8 kCellTlc = 2, kCellQlc = 3;

// Taking the array by reference keeps its real size in sizeof; a path that is too long is cut and
// still ends in a zero.
void CopyPath(char (&dst)[kMaxPathText], const std::filesystem::path& p) {
    std::snprintf(dst, sizeof dst, "%s", p.c_str());
}

// The error_code form keeps a file system error from throwing; an error, an empty path and a
// directory all count as not there.
bool Exists(const std::filesystem::path& p) {
    std::error_code ec;
    return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

// The text of a fixed-size field: up to its first zero byte.
std::string FieldText(const u8* p, size_t n) {
    // The length is bounded by n, so a field that fills its whole width needs no zero byte after
    // it.
    const char* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, n));
}

// A decimal field; 0 when it is empty or holds anything but digits.
int Decimal(const std::string& field) {
    // "05" gives 5 and "1a" gives 0. Nothing guards against overflow; the callers here pass at
    // most two digits.
    if (field.empty()) return 0;
    int v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

// substr throws when the start lies past the end, so a text too short for the field gives an empty
// one instead; a field cut by the end comes back shorter.
std::string Field(const std::string& text, size_t at, size_t n) {
    return at < text.size() ? text.substr(at, n) : std::string();
}

// Only tells the operator and the log; the caller must still drop the run image and return.
void RefuseFile(const std::string& path, const char* kind) {
    DebugLogPrint("The %s is not the %s file, please check it.\n", path.c_str(), kind);
    ShowErrorBox(StrFormat("The %s is not the %s file, please check it.", path.c_str(), kind));
}

// A code count a header holds room for; a larger one makes the whole file unusable.
bool CodeCountFits(u8 count, const std::string& path) {
    // Has to pass before the count goes into AP_FwSet.bCodeCount, because the loops that follow
    // index the part tables up to that count.
    if (count <= kMaxCodeParts) return true;
    DebugLogPrint("Bin file %s: code count %d is more than %d\n", path.c_str(), count, kMaxCodeParts);
    return false;
}

// The old CodePart entries stay in place; the zero count is what keeps them from being used.
void ClearRunImage() {
    AP_Param.sRunFwBin[0] = '\0';
    AP_FwSet.bCodeCount = 0;
}

// Steps of BinFileChk on a system firmware file that exists. False when the file is refused.
bool ReadSysFwHeader(const std::string& path, u32 peCycles) {
    _FwFileInfo& k = g_FwFileInfo;
    _AP_INIState& s = AP_INIState;
    // The extra byte is for the zero ReadFileBytes puts behind the data; every buffer handed to it
    // here is one longer than the count.
    std::vector<u8> head(kKeyHeaderBytes + 1);
    if (!ReadFileBytes(path.c_str(), 0, kKeyHeaderBytes, head.data())) return false;
    if (std::memcmp(head.data(), kSysFwTag, kSysFwTagLength) != 0) {
        RefuseFile(path, "SYS FW BIN");
        return false;
    }
    // The form comes from the settings, not from the file. It is taken once, so setting EnRSABin
    // further down does not change the branches of this pass.
    const bool keyForm = s.EnRSABin != 0;
    if (!keyForm && !CodeCountFits(head[kPlainCodeCountPos], path)) {
        RefuseFile(path, "SYS FW BIN");
        return false;
    }
    // Set before the parts are known, so each refusal after this point has to clear it again.
    CopyPath(AP_Param.sRunFwBin, path);
    if (keyForm) {
        std::memcpy(k.ucBuildParam, &head[kKeyBuildParamPos], sizeof k.ucBuildParam);
    } else {
        AP_FwSet.bCodeCount = head[kPlainCodeCountPos];
        // Plain map entries are 8 bytes, offset then length, little-endian: part 2 is at 16 + 16 =
        // 32. The map holds no file positions; those are worked out once the version is known.
        for (int i = 0; i < AP_FwSet.bCodeCount; ++i) {
            const u8* e = &head[kPlainCodeMapPos + 8 * i];
            AP_FwSet.CodePart[i].dwOffset = GetLe32(e);
            AP_FwSet.CodePart[i].dwLenth = GetLe32(e + 4);
        }
    }

    u8 ver[kSysFwVersionLength + 1] = {};
    ReadFileBytes(path.c_str(), kSysFwVersionPos, kSysFwVersionLength, ver);
    k.sSysFwVersion = FieldText(ver, kSysFwVersionLength);
    if (!keyForm) DebugLogPrint("5 ! %s \n", k.sSysFwVersion.c_str());
    // Without a version text the numbers stay at the zeros BinFileChk set, and a plain file is
    // then laid out as consecutive parts.
    if (!k.sSysFwVersion.empty()) {
        const FwVersion v = ParseFwVersionText(k.sSysFwVersion);
        k.sStatusFw += " (" + v.dotted + ")";
        k.nMajorVersion = v.major;
        k.nIFVersion1 = v.ifVersion1;
        k.nIFVersion2 = v.ifVersion2;
        DebugLogPrint("SVN_MajorVersion = %d, IFVersion-1 = %d, IFVersion-2 = %d\n", k.nMajorVersion,
                      k.nIFVersion1, k.nIFVersion2);
    }

    // The key form's part table is read only for this interface version, which is why its code
    // count is checked here and not with the plain one above.
    if (keyForm && k.nIFVersion1 == kKeyFormIfVersion) {
        if (!CodeCountFits(head[kKeyCodeCountPos], path)) {
            ClearRunImage();
            RefuseFile(path, "SYS FW BIN");
            return false;
        }
        AP_FwSet.bCodeCount = head[kKeyCodeCountPos];
        for (int i = 0; i < AP_FwSet.bCodeCount; ++i) {
            const u8* e = &head[kKeyCodePartPos + 16 * i];
            // The check word sits four bytes before the end of the part's units. With first 0,
            // last 3 and file offset 4096 that is 4 * 16384 + 4096 - 4 = 69628. The sum is signed
            // and 64 bits wide so that a negative position shows as one.
            const u16 first = GetLe16(e), last = GetLe16(e + 2);
            _CodePart& part = AP_FwSet.CodePart[i];
            part.dwLenth = GetLe32(e + 4);
            part.dwOffset = GetLe32(e + 8);
            part.dwFileOffset = GetLe32(e + 12);
            // A last unit below the first gives no check word rather than one far before the part.
            const i64 at = (static_cast<i64>(last) - first + 1) * kKeyUnitBytes + part.dwFileOffset - 4;
            // Stays 0xFFFF when there is no valid position or the file cannot be opened; a
            // position past the end of the file reads the same through the padding.
            u8 word[3] = {0xFF, 0xFF, 0};
            if (at >= 0) ReadFileBytes(path.c_str(), static_cast<u64>(at), 2, word);
            k.wCodeCheckWord[i] = GetLe16(word);
        }
        // Read into a longer local buffer first, so that the closing zero does not land behind
        // ucKeyBlock and a failed open leaves the block as it was.
        u8 key[kKeyBlockBytes + 1];
        if (ReadFileBytes(path.c_str(), kKeyBlockPos, kKeyBlockBytes, key))
            std::memcpy(k.ucKeyBlock, key, kKeyBlockBytes);
    } else if (!keyForm && k.nIFVersion1 == kKeyFormIfVersion) {
        s.EnRSABin = 1;  // not a key of the settings writer: lasts until the settings are read again
        DebugLogPrint("This is Old RSA bin !\n");
        // This form takes its key block from the separate public key file, where the key form
        // takes it from the firmware file itself.
        CheckRsaPubKeyBin();
        std::vector<u8> old(kOldKeyHeaderBytes + 1);
        ReadFileBytes(path.c_str(), kOldKeyHeaderPos, kOldKeyHeaderBytes, old.data());
        if (!CodeCountFits(old[kOldKeyCodeCountPos], path)) {
            ClearRunImage();
            RefuseFile(path, "SYS FW BIN");
            return false;
        }
        // The old key header replaces the count and the file positions only; offsets and lengths
        // remain those read from the plain map.
        AP_FwSet.bCodeCount = old[kOldKeyCodeCountPos];
        for (int i = 0; i < AP_FwSet.bCodeCount; ++i)
            AP_FwSet.CodePart[i].dwFileOffset = GetLe32(&old[kOldKeyFilePosPos + 16 * i]);
    } else if (!keyForm) {
        // Parts lie back to back: lengths of 8192 and 4096 put part 0 at 4096 and part 1 at 12288.
        u32 pos = kPlainFirstPartPos;
        for (int i = 0; i < AP_FwSet.bCodeCount; ++i) {
            AP_FwSet.CodePart[i].dwFileOffset = pos;
            pos += AP_FwSet.CodePart[i].dwLenth;
        }
    }

    if (s.EnSwThrAuto) {
        const u8 cell = AP_FlashSet.ucCellType;
        if ((k.nIFVersion2 == 21 && (cell == kCellTlc || cell == kCellQlc)) ||
            (k.nIFVersion2 == 22 && cell == kCellTlc)) {
            // 3000 cycles give 200 here and 300 below; 300 cycles would give 20 and 30, so the
            // floors of 32 and 64 apply.
            s.SWLThreshold = static_cast<u16>(std::max<u32>(peCycles / 15, 32));
            s.SwitchEcThreshold = static_cast<u16>(std::max<u32>(peCycles / 10, 64));
        }
        // Comes after the computed values so that it wins for this flash, whatever the firmware
        // version; SwitchEcThreshold is not touched.
        if (cell == kCellQlc && std::strncmp(s.FlashBINType, "N18A", 4) == 0) s.SWLThreshold = 64;
    }

    u32 codeEnd = 0;
    if (s.EnCodeBank && AP_FwSet.bCodeCount > 0) {
        // The code banks follow the last part in the file, so this needs the file positions set by
        // the branches above. With no parts the banks count from 0.
        const _CodePart& last = AP_FwSet.CodePart[AP_FwSet.bCodeCount - 1];
        codeEnd = last.dwFileOffset + last.dwLenth;
    }
    u8 id[5] = {};
    ReadFileBytes(path.c_str(), kSysFwCustomerIdPos, 4, id);
    k.dwCustomerID = GetLe32(id);
    DebugLogPrint("Bin File CustomerID = %04X\n", k.dwCustomerID);

    if (s.EnCodeBank) {
        std::vector<u8> bank(kCodeBankBytes + 1);
        ReadFileBytes(path.c_str(), kCodeBankPos, kCodeBankBytes, bank.data());
        // The table holds 160 entries; a larger count in the file is cut there.
        k.ucCodeBankCount = static_cast<u8>(std::min<int>(bank[0], kMaxCodeBanks));
        // Each bank takes a full unit in the file whatever its dwSize says: bank i starts i units
        // behind the end of the code.
        for (int i = 0; i < k.ucCodeBankCount; ++i) {
            const u8* e = &bank[16 + 16 * i];
            _CodeBankEntry& b = k.CodeBank[i];
            b.wFirst = GetLe16(e);
            b.wSecond = GetLe16(e + 2);
            b.dwUnitSize = kCodeBankUnitBytes;
            b.dwSize = GetLe32(e + 8);
            b.dwFilePos = static_cast<u32>(i) * kCodeBankUnitBytes + codeEnd;
        }
    }
    return true;
}

// A sorting program is the RDT program image ("RDT_" at byte 768) or, built for the erase build,
// a system firmware image.
bool SortProgramTagged(const std::string& path) {
    u8 head[kSysFwTagLength + 1] = {};
    u8 tag[5] = {};
    return ReadFileBytes(path.c_str(), kProgramTagPos, 4, tag) &&
           (std::memcmp(tag, "RDT_", 4) == 0 || (ReadFileBytes(path.c_str(), 0, kSysFwTagLength, head) &&
                                                 std::memcmp(head, kSysFwTag, kSysFwTagLength) == 0));
}

// Name, path, version and acceptance are recorded in every mode; only in sort mode does the result
// touch the run image.
void CheckSortProgram() {
    _FwFileInfo& k = g_FwFileInfo;
    // The rewrite program writes the system firmware in every tool mode: the sorting program never
    // becomes its run image.
    const bool sortMode =
        AP_INIState.ToolMode == kToolSort && CurrentProgramVariant() != ProgramVariant::Rewrite;
    k.sSortBinFileName = AP_INIState.EnBinEraseBuild && sortMode ? "SYS_S.bin" : "SORT.bin";
    DebugLogPrint("SORT Bin File Name = %s \n", k.sSortBinFileName.c_str());
    const std::filesystem::path path = ProgramFile(("SORT/" + k.sSortBinFileName).c_str());
    CopyPath(k.sSortBin, path);
    k.bSortAccepted = false;
    if (!Exists(path)) {
        k.sStatusSort = "NO Found SORT.bin";
        // In sort mode the system firmware header may already have set a run image; clearing it
        // keeps that firmware from running in place of the missing sorting program.
        if (sortMode) ClearRunImage();
        return;
    }
    u8 ver[kSysFwVersionLength + 1] = {};
    ReadFileBytes(path.c_str(), kProgramVersionPos, kSysFwVersionLength, ver);
    k.sSortVersion = FieldText(ver, kSysFwVersionLength);
    if (!k.sSortVersion.empty()) {
        k.sStatusSort = k.sSortBinFileName + " (" + k.sSortVersion + ")";
        k.sCurrentSettingRdt = k.sSortVersion;
    }
    if (!SortProgramTagged(path.string())) {
        if (sortMode) ClearRunImage();
        RefuseFile(path.string(), "SORT BIN");
        return;
    }
    k.bSortAccepted = true;
    if (!sortMode) return;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    CopyPath(AP_Param.sRunFwBin, path);
    // The whole file is one part that starts at 0; if its size cannot be read the part's length is
    // 0.
    AP_FwSet.bCodeCount = 1;
    AP_FwSet.CodePart[0].dwFileOffset = 0;
    AP_FwSet.CodePart[0].dwOffset = 0;
    AP_FwSet.CodePart[0].dwLenth = ec ? 0 : static_cast<u32>(size);
}

}  // namespace

// The buffer must hold count + 1 bytes. False only means the file could not be opened, and the
// buffer is then untouched. A short file or a failed seek still returns true, with 0xFF for what
// is missing: 4 bytes asked for 2 before the end give 2 bytes of data, FF FF and the closing 0.
bool ReadFileBytes(const char* fileName, u64 offset, u32 count, u8* buffer) {
    std::FILE* f = std::fopen(fileName, "rb");
    if (!f) return false;
    size_t got = 0;
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) got = std::fread(buffer, 1, count, f);
    std::fclose(f);
    std::memset(buffer + got, 0xFF, count - got);
    buffer[count] = 0;
    return true;
}

// The widths add up to 18 characters. "101002003ABCDE0221" becomes "1.01.002.003.ABCDE.02.21" with
// major 1, ifVersion1 2 and ifVersion2 21. A shorter text keeps all the dots around empty fields,
// and its missing numbers are 0.
FwVersion ParseFwVersionText(const std::string& text) {
    static constexpr size_t kWidths[] = {1, 2, 3, 3, 5, 2, 2};
    FwVersion v;
    size_t at = 0;
    for (size_t w : kWidths) {
        if (at) v.dotted += '.';
        v.dotted += Field(text, at, w);
        at += w;
    }
    v.major = Decimal(Field(text, 0, 1));
    v.ifVersion1 = Decimal(Field(text, 14, 2));
    v.ifVersion2 = Decimal(Field(text, 16, 2));
    return v;
}

// "101002" gives "1.01.002"; an empty version gives "..".
std::string GdpVersionDotted(const std::string& text) {
    return Field(text, 0, 1) + "." + Field(text, 1, 2) + "." + Field(text, 3, 3);
}

void BinFileChk() {
    _FwFileInfo& k = g_FwFileInfo;
    _AP_INIState& s = AP_INIState;
    k.sSysFwVersion.clear();
    k.sSortVersion.clear();
    k.nMajorVersion = k.nIFVersion1 = k.nIFVersion2 = 0;
    k.bSysFwAccepted = false;
    SetNandClass();

    const u32 peCycles = s.PECycle == kPeCycleOfFlash ? AP_Flash.dwEndurance : s.PECycle;
    DebugLogPrint("PECycleValue %d !\n", peCycles);

    char name[] = "########.bin";
    DebugLogPrint("BinFileName = %s \n", name);
    MakeFwBinFileName(name);
    DebugLogPrint("FW Bin File Name = %s \n", name);
    k.sFwBinFileName = name;
    k.sStatusFw = name;
    const std::filesystem::path path = ProgramFile((std::string("SYS/") + name).c_str());
    CopyPath(AP_Param.sSysFwBin, path);
    DebugLogPrint("FW Bin File Path = %s \n", AP_Param.sSysFwBin);

    if (Exists(path)) {
        k.bSysFwAccepted = ReadSysFwHeader(path.string(), peCycles);
        // Covers refusals that happen before the new path was set too, so the image of an earlier
        // check does not stay in use.
        if (!k.bSysFwAccepted) ClearRunImage();
    }
    k.sStatusGdp = "GDP.bin (" + GdpVersionDotted(k.sGdpVersion) + ")";
    // Must come last: in sort mode it overrides the run image the system firmware has just set.
    CheckSortProgram();
}

void CheckGDPBin(bool formReady) {
    _FwFileInfo& k = g_FwFileInfo;
    const std::filesystem::path path = ProgramFile("GDP.bin");
    CopyPath(k.sGdpBin, path);
    if (Exists(path)) {
        u8 ver[kGdpVersionLength + 1] = {};
        ReadFileBytes(k.sGdpBin, kProgramVersionPos, kGdpVersionLength, ver);
        k.sGdpVersion = FieldText(ver, kGdpVersionLength);
        if (k.sGdpVersion.empty())
            ShowErrorBox(StrFormat("The \"%s\" is a corrupt file, please check it.\n", "GDP.bin"));
    } else {
        k.sGdpVersion.clear();
        ShowErrorBox(StrFormat("The \"%s\" file cann't be found!\n", "GDP.bin"));
    }
    // Without formReady only the path and version are refreshed, and the image buffer is left
    // alone.
    if (!formReady) return;

    std::FILE* f = std::fopen(k.sGdpBin, "rb");
    if (!f) {
        DebugLogPrint("Open GDP Fail");
        return;
    }
    u8* image = AP_OtSet.pGdpImageBuf;
    if (!image) {
        std::fclose(f);
        DebugLogPrint("Open GDP Fail: no program image buffer\n");
        return;
    }
    // Filled before the size check, so a file that is too large leaves only fill in the buffer and
    // not an earlier program.
    std::memset(image, 0x66, kProgramImageSize);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kProgramImageSize) {
        // Only a whole program may reach a controller: a larger file is not loaded at all.
        std::fclose(f);
        DebugLogPrint("GDP size is too large ! dwFileSize = %d, %d(KB) \n", static_cast<int>(size),
                      static_cast<int>(size / 1024));
        ShowErrorBox(StrFormat("The \"%s\" is a corrupt file, please check it.\n", "GDP.bin"));
        return;
    }
    const size_t got = std::fread(image, 1, kProgramImageSize, f);
    std::fclose(f);
    (void)got;  // a short file leaves the fill behind it
    // Dumped before the tag check and the parameter changes, so the dump shows the bytes as the
    // file gave them, even for a file refused next.
    DumpRawFile("Org_WriteGDPToMem.bin", image, kProgramImageSize);
    if (std::memcmp(image + kProgramTagPos, "GDP_", 4) != 0) {
        DebugLogPrint("Check Fail!!!!!   This is not GDP.bin!");
        // Nothing of a file that is not a diagnostic program may be loaded into a controller.
        std::memset(image, 0x66, kProgramImageSize);
        RefuseFile(k.sGdpBin, "GDP BIN");
    } else if (AP_OtSet.ModifyGDPBin) {
        // Changes the copy in memory only, and only once the tag has matched; GDP.bin itself stays
        // as it is.
        Write_GDP_FW_DPD_Param(0, std::span<u8>(image, kProgramImageSize));
    }
    DebugLogPrint("Open GDP Bin");
}

std::string UcodeSectionTag() {
    // Type "N18A", command type 5 and clock 533 give "N18A_005_533.raw", 16 characters; clocks
    // below 200 use the 200 section.
    const _AP_INIState& s = AP_INIState;
    const std::string type(s.FlashBINType, strnlen(s.FlashBINType, 4));
    char tag[64];
    if (s.Clock < 200)
        std::snprintf(tag, sizeof tag, "%s_%03d_%03d.raw", type.c_str(), AP_Flash.bOPCmdType, 200);
    else
        std::snprintf(tag, sizeof tag, "%s_%03d_%d.raw", type.c_str(), AP_Flash.bOPCmdType, s.Clock);
    return tag;
}

// Returns 1 only when the section was found and both companion files exist. The section offset is
// stored before the companions are looked for, so it can be set although the result is 0.
int CheckCmdOpBin() {
    _FwFileInfo& k = g_FwFileInfo;
    const std::string tag = UcodeSectionTag();
    const std::string ucode(AP_INIState.ucode, strnlen(AP_INIState.ucode, sizeof AP_INIState.ucode));
    const std::filesystem::path path = ProgramFile(("DAT/" + ucode).c_str());
    CopyPath(AP_Param.sUcodePath, path);
    const u32 kb = Exists(path) ? GetFileLengthKB(AP_Param.sUcodePath) : 0;
    // Rounds up so that a last, partly filled section is searched too: 33 KB makes 2 sections.
    const u32 sections = (kb + 31) / 32;
    DebugLogPrint("######### - ucodesize %d , ucodecount %d\n", kb, sections);
    if (!Exists(path)) {
        ShowErrorBox(StrFormat("The \"%s\" file cann't be found!\n", AP_Param.sUcodePath));
        return 0;
    }
    DebugLogPrint("######### - ucode %s file\n", tag.c_str());
    bool found = false;
    for (u64 at = 0; at < u64{sections} * kUcodeSectionBytes; at += kUcodeSectionBytes) {
        DebugLogPrint("ucode offset 0x%X\n", static_cast<u32>(at));
        u8 head[129];
        if (!ReadFileBytes(AP_Param.sUcodePath, at, 128, head)) {
            DebugLogPrint("Read File fail \n");
            continue;
        }
        // The length test keeps memcmp inside the tag and means that a tag of any other length
        // matches no section.
        if (tag.size() == 16 && std::memcmp(head, tag.data(), 16) == 0) {
            AP_INIState.ucodeoffset = at;
            DebugLogPrint("######### - AP_INIState.ucodeoffset 0x%X\n", static_cast<u32>(at));
            found = true;
            break;
        }
    }
    if (!found) return 0;
    // The two reserved images are the loader block's NAND table pages 47 and 48.
    const struct {
        const char* fileName;
        char* slot;
        char* tablePath;
    } companions[] = {{"RSVD47.bin", k.sRsvd47Bin, AP_Param.NandMENSDR},
                      {"RSVD48.bin", k.sRsvd48Bin, AP_Param.NandMENDDR}};
    for (const auto& [fileName, slot, tablePath] : companions) {
        const std::filesystem::path p = ProgramFile((std::string("DAT/") + fileName).c_str());
        std::snprintf(slot, kMaxPathText, "%s", p.c_str());
        std::snprintf(tablePath, kMaxPathText, "%s", p.c_str());
        if (!Exists(p)) {
            DebugLogPrint("######### - Find %s file\n", fileName);
            return 0;
        }
    }
    return 1;
}

// When the file is missing or cannot be opened, ucKeyBlock keeps its former contents; the caller
// gets no result to test.
void CheckRsaPubKeyBin() {
    _FwFileInfo& k = g_FwFileInfo;
    const std::filesystem::path path = ProgramFile("DAT/pub_key.bin");
    CopyPath(k.sPubKeyBin, path);
    if (!Exists(path)) {
        ShowErrorBox(StrFormat("The \"%s\" file cann't be found!\n", "pub_key.bin"));
        return;
    }
    DebugLogPrint("######### - Find pub_key.bin file\n");
    u8 key[kKeyBlockBytes + 1];
    if (!ReadFileBytes(k.sPubKeyBin, 0, kKeyBlockBytes, key)) {
        DebugLogPrint("######### - Can't open pub_key.bin!\n");
        return;
    }
    std::memcpy(k.ucKeyBlock, key, kKeyBlockBytes);
}
