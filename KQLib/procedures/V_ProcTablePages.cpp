/*
 * Builds and writes the loader-block pages that lie before the firmware code. Each VP_Write
 * function checks the page size, gathers its input, composes a page in memory and hands it to
 * WritePage, which adds the code mode and the sector count. Input files are read and measured
 * before the function that needs them writes its first page, but a write that fails later ends the
 * function with the earlier pages already written. Run settings come from the shared AP_ records
 * and per-port buffers from AP_Instance. The settings text passes through one line filter both
 * when it is measured and when it is copied, so the two agree.
 */
#include "KQLib/procedures/V_ProcTablePages.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcFiles.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/BuiltinTables.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/LibUtil.h"
#include "platform/Clock.h"

namespace {

using L = LoaderBlockLayout;

// Index into AP_FwFunc.bSwitch. The switch decides both how many pages the tables buffer must hold
// and whether the remap pages are taken from it.
constexpr int kRemapSwitch = 2;
constexpr u16 kNoLog = 0x40;  // [RDSetting] DisableMptLog: leave out the per-page lines
constexpr size_t kNandTableMax = 16384;
// Size of the settings image, and also of the area that ReadFwHeader fills, so a work buffer must
// hold at least this much even when a flash page is smaller.
constexpr size_t kSettingsBytes = 16384;
constexpr size_t kPsidBytes = 32;
constexpr size_t kMsidBytes = 32;

// Copies at most n characters of text into a field of n bytes, zero after the text.
void PutText(u8* field, const char* text, size_t n) {
    // The length is bounded by the field, so text that fills it exactly is stored without a
    // terminating zero: a 20-character serial number takes all 20 bytes of its field.
    const size_t len = text ? strnlen(text, n) : 0;
    std::memcpy(field, text, len);
    std::memset(field + len, 0, n - len);
}

bool RemapOn() {
    return AP_FwFunc.bSwitch[kRemapSwitch] != 0;
}

bool PageLog() {
    return !(AP_INIState.DisableMptLog & kNoLog);
}

u32 Sectors() {
    return AP_Flash.ucSectorPerPage;
}

// The page number is logical; callers never translate it through wPageMap themselves, except to
// name a dump file.
bool WritePage(u8 port, int logical, const u8* page) {
    return WriteLoaderPage(port, logical, kLoaderLdpc, page, Sectors());
}

// A download-only run writes back the tables it read from the drive, the MP information page too.
bool DownloadOnlyRun() {
    return AP_INIState.TestItemEnable[kItemDownload] == 1 && AP_INIState.TestItemEnable[kItemPreformat] == 0;
}

// Discards whatever the caller had in work and composes the page anew from the settings records
// and the port's buffers. Serial number and WWN are arguments because they differ per drive.
void BuildMpInfoPage(u8 port, u8* work, const char* serial, const char* wwn) {
    using namespace mp_info;
    const _AP_Instance& inst = AP_Instance[port];
    // Bytes that no later step writes stay 0xFF, such as the kept SMART area when nothing was
    // kept. This must come first, since it covers the whole work buffer.
    std::memset(work, 0xFF, kLoaderWorkBufBytes);
    if (AP_INIState.bKeepSMARTInfo && inst.pKeptInfoBuf)
        std::memcpy(work + kKeptSmart, inst.pKeptInfoBuf, 512);
    std::memcpy(work + kToolVersion, AP_OtSet.ToolVersion, 16);
    std::memcpy(work + kGdpVersion, AP_OtSet.GdpVersion, 16);
    std::memcpy(work + kRunTime, AP_OtSet.RunTime, 16);
    std::memcpy(work + kDieMap, AP_INIState.bBank_Ch_Remap, 32);
    std::memcpy(work + kRunOption, AP_OtSet.ucRunOption, 16);
    // The text fields from here to the WWN lie back to back: 624 + 40 = 664, + 20 = 684, + 8 =
    // 692, + 6 = 698. A wider copy would run into the next field.
    PutText(work + kModel, AP_DevSet.ModelNum, 40);
    PutText(work + kSerial, serial, 20);
    PutText(work + kFwRevision, AP_DevSet.FirmwareVer, 8);
    PutText(work + kWwnPrefix, AP_DevSet.OUI, 6);
    PutText(work + kWwn, wwn, 9);
    std::memset(work + kZero, 0, 64);
    CopyFixedTag(work + kNandInfo, FixedTagTable.AutoGetNandInfo);
    // The part number may fill all 32 bytes without a zero, so its length is stored in byte 15 of
    // the record. At full length it ends at 784 + 16 + 32 = 832, just where the parameter file
    // name starts.
    const size_t n = strnlen(AP_FlashSet.sPartNumber, sizeof AP_FlashSet.sPartNumber);
    work[kNandInfo + 15] = static_cast<u8>(n);
    std::memcpy(work + kNandInfo + 16, AP_FlashSet.sPartNumber, n);
    PutText(work + kParaFile, AP_INIState.ExtParaFile, 48);
    std::memcpy(work + kFwSize, AP_OtSet.ucFwSizeRecord, 16);
    UpdatePairPageGDP(work + kPairPages, AP_Flash.ucPageMapId);
    if (inst.pVectorCopyBuf) std::memcpy(work + kVirtualInfo, inst.pVectorCopyBuf, 2048);
}

// The index, 0 or 1, selects the page of the kept counts. Without kept counts both pages get the
// same starting content.
void BuildEraseCountPage(u8 port, u8* work, int index, u32 pageBytes) {
    const u8* kept = AP_Instance[port].pEraseCountBuf;
    if (AP_INIState.EnKeepEraseCount && kept) {
        std::memcpy(work, kept + static_cast<size_t>(index) * pageBytes, pageBytes);
        return;
    }
    const size_t bytes = static_cast<size_t>(AP_FlashSet.ucChannel) * pageBytes;
    std::memset(work, 0, bytes);
    // With the rest zeroed, setting every fourth byte makes each little-endian 32-bit counter
    // start at 1.
    for (size_t i = 0; i < bytes; i += 4) work[i] = 1;
}

void BuildEmptyLaterBadPage(u8* work) {
    std::memset(work, 0, kLoaderWorkBufBytes);
    PutLe32(work, kLaterBadSignature);
    // Twelve bytes include the text's terminating zero, so signature and text together fill bytes
    // 0-15.
    std::memcpy(work + 4, kTableSignatureText, 12);
    work[32] = 0xCD;
    work[33] = 0xAB;
}

// The PSID is a credential: the log gets its length and last four characters only.
std::string PsidForLog(const char* psid) {
    // The PSID need not end with a zero, so the scan stops at 32 characters. A full-length one is
    // logged as "32 characters, ..." and its last four.
    const std::string_view s = psid ? std::string_view(psid, strnlen(psid, kPsidBytes)) : std::string_view();
    return std::to_string(s.size()) + " characters, ..." +
           std::string(s.substr(s.size() > 4 ? s.size() - 4 : 0));
}

// The OPAL image over its 0x5A fill; false when the file is missing or does not fit.
bool BuildOpalImage(std::vector<u8>& staging, u32 pageBytes, const char* psid) {
    using namespace opal_image;
    // The image always spans its full page count, so the part behind a short file is 0x5A. The
    // file may take all but the 20 header bytes: with 16 pages of 16384 bytes, 262144 - 20 =
    // 262124.
    staging.assign(static_cast<size_t>(L::kOpalPages) * pageBytes, 0x5A);
    std::vector<u8> file;
    switch (ReadInputFile(AP_Param.sOpalBin, staging.size() - kContents, file)) {
        case InputFile::Missing:
            DebugLogPrint("######### - Can't open OPAL.bin!\n");
            return false;
        case InputFile::TooLarge:
            DebugLogPrint("FAILED(VP_WriteTables): OPAL.bin is larger than its %zu bytes\r\n",
                          staging.size() - kContents);
            return false;
        case InputFile::Ok:
            break;
    }
    PutLe32(staging.data(), kSignature);
    std::memcpy(staging.data() + 4, kTableSignatureText, 12);
    // Records the length of the file itself, not of the padded image.
    PutLe32(staging.data() + kSize, static_cast<u32>(file.size()));
    std::copy(file.begin(), file.end(), staging.begin() + kContents);
    DebugLogPrint("write PSID : %s\n", PsidForLog(psid).c_str());
    // The identity fields lie inside the area the file was just copied to, so they must be written
    // after it. With EnPSID off, the file's own bytes, or the fill, remain at the PSID's place.
    if (AP_INIState.EnPSID) PutText(staging.data() + kPsid, psid, kPsidBytes);
    PutText(staging.data() + kMsid1, AP_DevSet.MSID, kMsidBytes);
    PutText(staging.data() + kMsid2, AP_DevSet.MSID, kMsidBytes);
    DumpRawFile("WritetoNandOpalBin.raw", staging.data(), staging.size());
    return true;
}

// Keys of the settings file whose values a drive must not carry.
bool SecretKey(std::string_view line) {
    // Only the text before the first "=" is searched, so "Mode=hash" stays while "UserPassword=1"
    // goes. A section line without "=" is never taken for a secret.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string key(line.substr(0, eq));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    // The words are matched in lower case anywhere in the key, so a remark such as "; Password=x"
    // is dropped too.
    for (const char* word : {"password", "passwd", "accesscode", "secret", "salt", "hash"})
        if (key.find(word) != std::string::npos) return true;
    return false;
}

bool ReadFwHeader(u8* page) {
    // Only the head goes into the page: every port reads just that, not the whole image.
    std::vector<u8> head;
    // Anything but Ok leaves a zeroed page and returns false, and the caller then writes neither
    // of its two pages.
    if (ReadInputFileHead(AP_Param.sSysFwBin, kFwHeaderBytes, head) != InputFile::Ok) {
        std::memset(page, 0, kSettingsBytes);
        DebugLogPrint("Read File fail \n");
        return false;
    }
    BuildFwHeaderPage(head, std::span<u8>(page, kSettingsBytes));
    platform::clock().SleepMs(200);
    return true;
}

}  // namespace

void BuildFwHeaderPage(std::span<const u8> firmwareFile, std::span<u8> page) {
    std::fill(page.begin(), page.end(), u8{0});
    // The copy is limited by the file, the 4096-byte head and the page, so a short file or a small
    // page needs no special case.
    const size_t n = std::min({firmwareFile.size(), kFwHeaderBytes, page.size()});
    std::copy_n(firmwareFile.begin(), n, page.begin());
}

size_t TablesBufferPages() {
    // Logical pages 4-54 make 51; with remapping off the four pages 12-15 are not in the buffer,
    // which leaves 47.
    const size_t all = static_cast<size_t>(L::kFirstCodePage - L::kFirstTablePage);
    return RemapOn() ? all : all - (L::kRemapPageEnd - L::kRemapPage);
}

// Bytes not set here, such as those after a short part number and bytes 96-103, keep what the
// caller put there.
u8 VP_FillAutoGetNandInfo(u8* place) {
    CopyFixedTag(place, FixedTagTable.AutoGetNandInfo);
    const size_t n = strnlen(AP_FlashSet.sPartNumber, sizeof AP_FlashSet.sPartNumber);
    place[15] = static_cast<u8>(n);
    std::memcpy(place + 16, AP_FlashSet.sPartNumber, n);
    std::memcpy(place + 48, AP_OtSet.ToolVersion, 16);
    std::memcpy(place + 64, AP_OtSet.GdpVersion, 16);
    std::memcpy(place + 80, AP_OtSet.RunTime, 16);
    place[104] = AP_FlashSet.ucPlanes;
    place[105] = AP_RDT_Param.RunSortingMode;
    return place[105];
}

// Starts each page from the tables buffer, then lets the run's own content replace it where a
// condition below applies. The psid is used only for the OPAL image, serial and wwn only for the
// MP information page.
bool VP_WriteTables(u8 port, u8* work, std::span<const u8> tables, const char* psid, const char* serial,
                    const char* wwn) {
    if (PageLog()) DebugLogPrint("######### - [%d]VP WriteTables\n", port);
    if (!LoaderPageSizeOk("VP_WriteTables")) return false;
    const u32 pageBytes = LoaderPageBytes();
    // The buffer must cover the pages up to the code, although the loop below stops earlier. With
    // a smaller one nothing is written.
    if (tables.size() < TablesBufferPages() * pageBytes) {
        DebugLogPrint("FAILED(VP_WriteTables): the tables buffer holds %zu bytes\r\n", tables.size());
        return false;
    }
    // The OPAL image is read whole before the first page goes, so a missing or oversized file
    // leaves the loader block untouched.
    std::vector<u8> opal;
    const bool withOpal = AP_INIState.EnOPAL != 0;
    if (withOpal && !BuildOpalImage(opal, pageBytes, psid)) return false;

    // Counts buffer pages separately from the logical page number, because the buffer has no remap
    // pages when remapping is off. Page 16 then comes from buffer page 8; with remapping on it
    // comes from buffer page 12.
    size_t next = 0;
    for (int i = L::kFirstTablePage; i < L::kEndTablesPage; ++i) {
        if (i >= L::kRemapPage && i < L::kRemapPageEnd && !RemapOn()) {
            // The remap pages are still written, filled with 0x5A, and next stays put because
            // nothing was taken from the buffer.
            std::memset(work, 0x5A, kLoaderWorkBufBytes);
            if (!WritePage(port, i, work)) return false;
            continue;
        }
        std::memcpy(work, tables.data() + next * pageBytes, pageBytes);
        ++next;
        // In a download-only run the page copied from the tables buffer is kept, so the
        // information read from the drive survives.
        if (i == L::kMpInfoPage && !DownloadOnlyRun()) BuildMpInfoPage(port, work, serial, wwn);
        if (i == L::kEraseCountPage || i == L::kEraseCountPage + 1)
            BuildEraseCountPage(port, work, i - L::kEraseCountPage, pageBytes);
        // A preformat run starts with an empty later-bad table; otherwise the one from the tables
        // buffer is written.
        if (i >= L::kLaterBadPage && i < L::kLaterBadPageEnd && AP_INIState.TestItemEnable[kItemPreformat])
            BuildEmptyLaterBadPage(work);
        // No upper bound is needed, since the OPAL pages are the last ones of this loop.
        if (withOpal && i >= L::kOpalPage)
            std::memcpy(work, opal.data() + static_cast<size_t>(i - L::kOpalPage) * pageBytes, pageBytes);
        char dump[40];
        // The dump is named after the physical page, while the write below takes the logical one.
        std::snprintf(dump, sizeof dump, "WriteTable_Page%2.2d.raw", AP_FlashSet.wPageMap[i]);
        DumpRawFile(dump, work, pageBytes);
        if (!WritePage(port, i, work)) return false;
    }
    return true;
}

bool VP_WriteNandTablePage(u8 port, u8* work) {
    if (!LoaderPageSizeOk("VP_WriteNandTablePage")) return false;
    const u32 pageBytes = LoaderPageBytes();
    const struct {
        const char* path;
        const char* pathLog;
        const char* failLog;
        const char* dump;
    } files[] = {
        {AP_Param.NandMENSDR, "######### - VP WriteLDPCPage AP_Param.NandMENSDR is %s\n",
         "Read AP_Param.NandMENSDR fail \n", "NANDPage1.raw"},
        {AP_Param.NandMENDDR, "######### - VP WriteLDPCPage AP_Param.NandMENDDR is %s\n",
         "Read AP_Param.NandMENDDR fail \n", "NANDPage2.raw"},
    };
    // Both files are checked before the first page goes.
    std::vector<u8> bytes[2];
    for (int k = 0; k < 2; ++k) {
        if (PageLog()) DebugLogPrint(files[k].pathLog, files[k].path);
        // The limit is the smaller of 16384 bytes and one flash page: 8192 for 8 KB pages, still
        // 16384 for 32 KB pages.
        const size_t room = std::min<size_t>(kNandTableMax, pageBytes);
        const InputFile r = ReadInputFile(files[k].path, room, bytes[k]);
        if (r == InputFile::Missing) DebugLogPrint("%s", files[k].failLog);
        if (r == InputFile::TooLarge)
            DebugLogPrint("FAILED(VP_WriteNandTablePage): %s is larger than a page of %zu bytes\r\n",
                          files[k].path, room);
        if (r != InputFile::Ok) return false;
    }
    for (int k = 0; k < 2; ++k) {
        // Clears what the previous page left in work, so a file shorter than the page is followed
        // by zeros.
        std::memset(work, 0, pageBytes);
        std::copy(bytes[k].begin(), bytes[k].end(), work);
        DumpRawFile(files[k].dump, work, pageBytes);
        if (!WritePage(port, L::kNandTablePage + k, work)) {
            DebugLogPrint("VP DownloadToLoaderBlock Fail - VP WriteLDPCPage\n");
            return false;
        }
    }
    return true;
}

bool VP_WritePartialGoodPage(u8 port) {
    if (!LoaderPageSizeOk("VP_WritePartialGoodPage")) return false;
    const u8* image = AP_Instance[port].pSysTableImage;
    if (!image) return false;
    const u32 pageBytes = LoaderPageBytes();
    // The image keeps one partial-good page every 16 KB, whatever the flash's page size: a smaller
    // page takes the start of its slot, a larger one the whole slot and zeros after it.
    std::vector<u8> page(pageBytes);
    platform::clock().SleepMs(10);
    for (int i = 0; i < L::kPartialGoodPages; ++i) {
        // Slots lie 0x4000 bytes apart: slot 0 starts at 0x50000, slot 1 at 0x54000, slot 3 at
        // 0x5C000.
        const u8* slot = image + kPartialGoodOffset + static_cast<size_t>(i) * kPartialGoodSlotBytes;
        std::fill(page.begin(), page.end(), 0);
        std::copy_n(slot, std::min<size_t>(pageBytes, kPartialGoodSlotBytes), page.begin());
        const u8* block = page.data();
        DumpRawFile("PartialTbl.raw", block, pageBytes);
        DebugLogPrint("Write Partial Good Page:%d\n", L::kPartialGoodPage + i);
        if (!WritePage(port, L::kPartialGoodPage + i, block)) {
            DebugLogPrint("VP DownloadToLoaderBlock Fail - VP WritePartialGoodPage\n");
            return false;
        }
    }
    return true;
}

namespace {

// A line that no lookup can answer: blank, or a remark without "=" that opens no section. The
// page leaves it out, so that a file kept readable with remarks still fits.
bool AnswersNothing(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Spaces and tabs alone count as blank; the line ends have already been cut off.
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return true;
    // Only a "[" in the first column keeps a line without "=". A remark that contains "=" is kept
    // and takes up room on the page.
    return line[0] != '[' && line.find('=') == std::string_view::npos;
}

// Calls fn(line) for each line of the settings text the page carries, LF included.
template <typename Fn>
void ForEachPageLine(Fn fn) {
    const std::string& text = IniText(IniTextId::Setting);
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        // A last line without a line feed runs to the end of the text; otherwise the line feed is
        // part of the line and counts in its size.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + from, end - from);
        // Moves on before the filter, so a skipped line cannot hold the loop in place.
        from = end;
        if (SecretKey(line) || AnswersNothing(line)) continue;
        fn(line);
    }
}

}  // namespace

size_t SettingsPageTextBytes() {
    size_t bytes = 0;
    ForEachPageLine([&](std::string_view line) { bytes += line.size(); });
    return bytes;
}

bool SettingsPageFits(std::string* why) {
    // At most 16383 bytes pass, which leaves one byte of the 16384 for the closing zero.
    const size_t bytes = SettingsPageTextBytes();
    // The drive's copy ends with a zero byte, as the settings image does.
    if (bytes < kSettingsBytes) return true;
    if (why)
        *why = StrFormat(
            "The settings file does not fit the drives' settings page: its keys and sections take "
            "%zu bytes, more than the %zu the page holds. Please shorten the settings file.",
            bytes, kSettingsBytes - 1);
    return false;
}

bool SettingsPageImage(u8* out16k) {
    // Supplies the closing zero as well as the blank page of the failure case; the copy below
    // writes only text.
    std::memset(out16k, 0, kSettingsBytes);
    if (!SettingsPageFits(nullptr)) {
        DebugLogPrint("FAILED(VP_WriteVARodeIniPage): the settings text is larger than %zu bytes\r\n",
                      kSettingsBytes - 1);
        return false;
    }
    size_t at = 0;
    ForEachPageLine([&](std::string_view line) {
        std::memcpy(out16k + at, line.data(), line.size());
        at += line.size();
    });
    return true;
}

bool VP_WriteVARodeIniPage(u8 port, u8* work) {
    if (!LoaderPageSizeOk("VP_WriteVARodeIniPage")) return false;
    // Both pages are built before the first goes.
    std::vector<u8> settings(std::max<size_t>(kSettingsBytes, LoaderPageBytes()), 0);
    if (!SettingsPageImage(settings.data())) return false;
    if (!ReadFwHeader(work)) return false;
    // The header was built in work, which the settings page needs next, so it is set aside here.
    std::vector<u8> header(work, work + kSettingsBytes);
    std::memcpy(work, settings.data(), settings.size());
    DumpRawFile("MPTtoolIni.raw", work, LoaderPageBytes());
    if (!WritePage(port, L::kSettingsPage, work)) return false;
    // Removes the settings text before the header goes in; on pages above 16 KB the header copy
    // would not cover all of it.
    std::memset(work, 0, std::max<size_t>(kSettingsBytes, LoaderPageBytes()));
    std::memcpy(work, header.data(), header.size());
    DumpRawFile("MPTtoolIni.raw", work, LoaderPageBytes());
    return WritePage(port, L::kFwHeaderPage, work);
}

void OutputINIState() {
    DebugLogPrint("OutputINIState \n");
}
