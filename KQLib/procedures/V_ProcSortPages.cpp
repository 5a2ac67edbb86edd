/*
 * Packs the process-wide test settings into a fixed byte layout and writes them as repeated page
 * copies into one port's loader block. VP_WritePatternPages drives the work: it checks the page
 * size, gathers the optional firmware and settings text, fills one page image in three sections,
 * then writes page by page and stops at the first failure. After the copies come either filler
 * alone or the settings text, a size record, the firmware and filler up to the first code page.
 * The stages share one work buffer, so each must write its page before the next refills it. Only
 * StoreRdtSettingCorrections changes the shared settings.
 */
#include "KQLib/procedures/V_ProcSortPages.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcFiles.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/procedures/V_ProcTablePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/BuiltinTables.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/settings/IniText.h"
#include "platform/Clock.h"

namespace {

using L = LoaderBlockLayout;

constexpr u16 kNoLog = 0x40;
constexpr size_t kSerialBytes = 48;
constexpr size_t kSettingsTextBytes = 16384;
constexpr int kPatternSlots = 5;
// Goes into byte 4 of the size page and equals the first firmware page, so it has to change
// together with L::kSortFwPage.
constexpr u8 kFirstFwPageMark = 11;
// The page count is stored in a single byte of the size page; a 256th page would wrap it to 0.
constexpr size_t kMaxFwPageCount = 255;

// The MLC thresholds apply to MLC flash other than the L06B bin type.
bool MlcThresholds() {
    // Only the first four characters are compared, so every name that begins with "L06B" is
    // excluded. Cell types other than 1 take the TLC thresholds, SLC flash included.
    return AP_FlashSet.ucCellType == 1 && std::strncmp(AP_INIState.FlashUniName, "L06B", 4) != 0;
}

// Block units for staged write and read: at most the block units of one LUN.
u16 StageBlockUnits(u16 wanted) {
    // A LUN or plane count of 0 is taken as 1 to avoid dividing by zero. With 4096 blocks, 2 LUNs
    // and 2 planes the limit is 4096 / 2 / 2 = 1024, so a wanted 2000 becomes 1024 and 500 stays
    // 500.
    const u32 luns = AP_Flash.ucLun ? AP_Flash.ucLun : 1;
    const u32 planes = AP_FlashSet.ucPlanes ? AP_FlashSet.ucPlanes : 1;
    const u32 c = AP_Flash.wTotalBlock / luns / planes;
    return wanted > c ? static_cast<u16>(c) : wanted;
}
// A loop count of 0 runs once.
u16 Loops(u16 wanted) {
    return wanted == 0 ? 1 : wanted;
}

bool PageLog() {
    return !(AP_INIState.DisableMptLog & kNoLog);
}

bool WriteSortPage(u8 port, int logical, u8 ldpc, const u8* page) {
    // The map entry is logged only after the write succeeded, so a page that failed has no such
    // line.
    if (!WriteLoaderPage(port, logical, ldpc, page, AP_Flash.ucSectorPerPage)) return false;
    if (PageLog())
        DebugLogPrint(
            "======================================================================================== "
            "wPageNo = "
            "%d\t, wPageMap[bIndex]=%02X\n",
            logical, AP_FlashSet.wPageMap[logical]);
    return true;
}

bool WriteFiller(u8 port, u8* work, int from) {
    const u32 pageBytes = LoaderPageBytes();
    // Fills one page for each channel, so the work buffer must hold ucChannel pages, not just one.
    // Whatever the buffer held before is lost.
    std::memset(work, 0x5A, static_cast<size_t>(AP_FlashSet.ucChannel) * pageBytes);
    DebugLogPrint("[write dummy page][S] Pattern page dummy  0x5A page  %d -> %d\n", from, L::kFirstCodePage);
    // The end is exclusive: starting from 18 fills pages 18 to 54 and leaves the first code page
    // alone. A start equal to kFirstCodePage writes nothing and still succeeds.
    for (int i = from; i < L::kFirstCodePage; ++i)
        if (!WriteSortPage(port, i, kLoaderLdpc, work)) return false;
    DebugLogPrint("[write dummy page][E] Pattern page dummy \n");
    return true;
}

// The settings text, the size record and the whole system firmware file on pages 9 onward.
bool WriteSettingsAndFirmware(u8 port, u8* work, const std::vector<u8>& text, const std::vector<u8>& fw) {
    const u32 pageBytes = LoaderPageBytes();
    DebugLogPrint("MPT ini page =============== wPageMap[bIndex]=%02X\n",
                  AP_FlashSet.wPageMap[L::kSortSettingsPage]);
    // Clears the larger of a page and the settings text, because the copy below moves the whole
    // 16,384-byte text whatever the page size is. A page longer than the text ends in zeros.
    std::memset(work, 0, std::max<size_t>(pageBytes, kSettingsTextBytes));
    std::memcpy(work, text.data(), text.size());
    if (!WriteSortPage(port, L::kSortSettingsPage, kLoaderLdpc, work)) return false;

    // Rounds up to whole pages. A file of 100,000 bytes with 16,384-byte pages gives 116,383 /
    // 16,384 = 7 pages, the last holding 1,696 bytes.
    const size_t pages = (fw.size() + pageBytes - 1) / pageBytes;
    DebugLogPrint("MPT FW code page =============== wPageMap[bIndex]=%02X\n",
                  AP_FlashSet.wPageMap[L::kSortSizePage]);
    DebugLogPrint("open bin file '%s' OK\n", AP_Param.sSysFwBin);
    DebugLogPrint("bin file Size %zu\n", fw.size());
    std::memset(work, 0x5A, pageBytes);
    const u32 size = static_cast<u32>(fw.size());
    // The size is stored high byte first, unlike the little-endian settings record: 100,000 is
    // 0x000186A0 and becomes 00 01 86 A0. The first firmware page and the page count follow in
    // bytes 4 and 5.
    work[0] = static_cast<u8>(size >> 24);
    work[1] = static_cast<u8>(size >> 16);
    work[2] = static_cast<u8>(size >> 8);
    work[3] = static_cast<u8>(size);
    work[4] = kFirstFwPageMark;
    work[5] = static_cast<u8>(pages);
    DebugLogPrint("[write Bin size at page %d\n", L::kSortSizePage);
    if (!WriteSortPage(port, L::kSortSizePage, kLoaderLdpc, work)) return false;
    DebugLogPrint("bin file Size '%u\n",
                  static_cast<u32>(work[0]) << 24 | work[1] << 16 | work[2] << 8 | work[3]);
    DebugLogPrint("######### - K1 FW CodePart FirstPage  %d\n", L::kSortFwPage);
    DebugLogPrint("######### - RemainPage(wCodePartPageLength)   %zu\n", pages);

    for (size_t k = 0; k < pages; ++k) {
        const int logical = L::kSortFwPage + static_cast<int>(k);
        const u16 physical = AP_FlashSet.wPageMap[logical];
        DebugLogPrint("#########(2) - Write code page - 0x%04X  , %d(10)\n", physical, physical);
        // The last page takes only what is left of the file. The fill with 0xAA comes first so
        // that its tail does not carry bytes of the page before.
        const size_t from = k * pageBytes, n = std::min<size_t>(pageBytes, fw.size() - from);
        std::memset(work, 0xAA, pageBytes);
        std::memcpy(work, fw.data() + from, n);
        if (!WriteSortPage(port, logical, kLoaderLdpc, work)) return false;
    }
    // The filler starts right behind the last firmware page, for 7 pages at 11 + 7 = 18, so no
    // page before the code pages is skipped.
    return WriteFiller(port, work, L::kSortFwPage + static_cast<int>(pages));
}

}  // namespace

// Uses the same helpers as VP_FillRdtSettingPage, so the stored settings and the page agree, and a
// second call changes nothing. The flash geometry must be known first: with a total block count of
// 0 the block-unit limit would be 0 as well.
void StoreRdtSettingCorrections() {
    _AP_RDT_Param& p = AP_RDT_Param;
    p.ReadLoop = Loops(p.ReadLoop);
    p.SLCReadLoop = Loops(p.SLCReadLoop);
    p.BlockUnitStageWR = StageBlockUnits(p.BlockUnitStageWR);
}

// Must run before the retry table and the flash record are filled in, because its memset covers
// the first 3,209 bytes of the page and would wipe both. Record bytes that are not assigned below
// keep 0xAA; the last one assigned is r[191].
void VP_FillRdtSettingPage(u8* page, u8, const char* serial) {
    DebugLogPrint("sizeof(RDT_SETTING) = %d\n", static_cast<int>(kRdtSettingBytes));
    DebugLogPrint("sizeof(RDT_SETTING) = %d\n", static_cast<int>(kRdtSettingBytes));
    std::memset(page, 0xAA, kRdtPatternPageBytes);
    CopyFixedTag(page, FixedTagTable.Sort);
    // All r offsets count from behind the four-byte tag, so r[12] is byte 16 of the page. Several
    // two-byte fields start at odd offsets, which is why they are stored through PutLe16.
    u8* r = page + kRdtSettingAt;
    const _AP_RDT_Param& p = AP_RDT_Param;
    const _AP_INIState& s = AP_INIState;
    const bool mlc = MlcThresholds();
    r[0] = p.bTestFactoryBB;
    r[1] = p.bSkipTestBB;
    PutLe16(r + 2, 0);
    PutLe16(r + 4, p.SortMaxBadBlockPerPlane);
    PutLe16(r + 6, p.wRdtMaxBadBlockPerDie);
    r[8] = p.EnRDTTask;
    r[9] = p.EnScanFactoryBad;
    PutLe16(r + 10, mlc ? p.LDPCMLCThreshold : p.LDPCTLCThreshold);
    r[12] = p.EnRDTSetRunTime ? 1 : 0;
    PutLe16(r + 13, p.EnRDTSetRunTime ? p.NANDTestTime : 0);
    // The serial field is zero-padded and stays all zero when no serial is given. A serial of 48
    // characters or more fills it completely, without a terminating zero.
    std::memset(r + 15, 0, kSerialBytes);
    if (serial) std::memcpy(r + 15, serial, strnlen(serial, kSerialBytes));
    PutLe16(r + 63, p.SortMaxReadFailBlock);
    r[65] = p.EnEraseAll;
    // The test switch and the loop count at r + 69 depend on each other: if either setting is 0,
    // both fields are stored as 0, so the record never shows an enabled test with no loops here.
    r[66] = p.NANDTestLoops == 0 ? 0 : p.EnNANDTest;
    r[67] = 0;
    r[68] = p.LED_Feature;
    PutLe32(r + 69, p.EnNANDTest ? p.NANDTestLoops : 0);
    PutLe16(r + 73, 0);
    const u16 lights[] = {p.RunLightOn_10MilliSec,   p.RunLightOff_10MilliSec, p.PassLightOn_10MilliSec,
                          p.PassLightOff_10MilliSec, p.FailLightOn_10MilliSec, p.FailLightOff_10MilliSec};
    // Six two-byte values fill r + 75 to r + 86, so the order of the array is part of the record
    // layout.
    for (size_t i = 0; i < std::size(lights); ++i) PutLe16(r + 75 + 2 * i, lights[i]);
    PutLe16(r + 87, p.SortPgFailPerPlane);
    PutLe16(r + 89, p.SortEraseFailPerPlane);
    const u16 patterns[kPatternSlots] = {p.Test_Pattern_Value1, p.Test_Pattern_Value2, p.Test_Pattern_Value3,
                                         p.Test_Pattern_Value4, p.Test_Pattern_Value5};
    size_t slot = 0;
    // Selected patterns are packed without gaps. An index of 0x16 has bits 1, 2 and 4 set, so
    // values 2, 3 and 5 land at r + 91, r + 93 and r + 95, while the two unused slots keep 0xAA.
    for (int bit = 0; bit < kPatternSlots; ++bit)
        if (p.bPattern_Index4UI >> bit & 1) PutLe16(r + 91 + 2 * slot++, patterns[bit]);
    PutLe16(r + 101, p.wSpecialTestCase);
    r[103] = p.Pattern_Feature;
    r[104] = p.FastRDTSort;
    PutLe16(r + 105, p.wFactoryBadBlockPerDie);
    r[107] = p.bLED_OP;
    PutLe16(r + 108, Loops(p.ReadLoop));
    PutLe16(r + 110, p.NANDSLCTestLoops);
    r[112] = p.SkipProgStatus;
    r[113] = p.SkipEraseStatus;
    r[114] = p.ShowNandStatus;
    PutLe16(r + 115, p.tProgThreshold);
    r[117] = p.TLCShiftReadCnt;
    r[118] = p.SLCShiftReadCnt;
    PutLe16(r + 119, p.TLCtProgThreshold);
    PutLe16(r + 121, p.LED_AddLoopThFail_LightOn);
    PutLe16(r + 123, p.LED_AddLoopThFail_LightOff);
    PutLe16(r + 125, p.LED_OnlyLoopThFail_LightOn);
    PutLe16(r + 127, p.LED_OnlyLoopThFail_LightOff);
    r[129] = p.LED_lastLoopCheck;
    PutLe16(r + 130, p.TLCtProgThAssigmPage);
    PutLe16(r + 132, p.TLCtProgPageStart);
    PutLe16(r + 134, p.TLCtProgPageEnd);
    PutLe16(r + 136, Loops(p.SLCReadLoop));
    r[138] = static_cast<u8>(mlc ? p.LDPCSLC_MThreshold : p.LDPCSLCThreshold);
    PutLe16(r + 139, 0);
    // A value above 2 is not stored, and the byte then keeps its 0xAA fill.
    if (p.Block_RW <= 2) r[141] = p.Block_RW;
    r[142] = s.InternalThermal;
    r[143] = p.EnDummyRead;
    r[144] = p.Retrytype;
    r[145] = p.EnPECycle;
    PutLe16(r + 146, p.PEBlockUStart);
    PutLe16(r + 148, p.PEBlockUEnd);
    PutLe16(r + 150, p.SLC_CustomPageLevel);
    PutLe16(r + 152, p.TLC_CustomPageLevel);
    PutLe16(r + 154, p.CustomFullBlockUStar);
    PutLe16(r + 156, p.CustomFullBlockUEnd);
    r[158] = p.FBB_Level;
    r[159] = p.PowerThrottle;
    r[160] = p.MarkCacheFailDie;
    // Limited again here, so the page carries a valid count even if the stored setting was not
    // corrected before.
    PutLe16(r + 161, StageBlockUnits(p.BlockUnitStageWR));
    r[163] = p.EnFastBlockCheck;
    PutLe16(r + 164, p.FastBlockCheckLoop);
    r[166] = p.FastBlock_CSBits;
    r[167] = p.StepTestCheck;
    r[168] = p.N18ReclaimCheck;
    PutLe16(r + 169, p.DelaySectoRun);
    r[171] = p.RecordLastLoop;
    r[172] = p.RecordMinErrBit;
    r[173] = p.EnableUartLog;
    r[174] = p.BadBlockOverstop;
    r[175] = p.SkipCheckFlashID;
    // These three per-drive limits count only with EnPartialGood; otherwise the record holds 0 for
    // each.
    PutLe16(r + 176, s.EnPartialGood ? p.wRDTBadperDrive : 0);
    PutLe16(r + 178, s.EnPartialGood ? p.ProgramBadperDrive : 0);
    PutLe16(r + 180, s.EnPartialGood ? p.EraseBadperDrive : 0);
    r[182] = p.EnableCache;
    PutLe16(r + 183, s.RmpPartialTHR);
    PutLe16(r + 185, static_cast<u16>(p.dwRdtReserveBU));
    r[187] = s.InternalMinThermal;
    r[188] = s.InternalMaxThermal;
    r[189] = s.InternalThermalScale;
    r[190] = p.CommandMode;
    r[191] = p.ThermalType;
    // SLC flash runs its SLC loop counts in both places.
    if (AP_FlashSet.ucCellType == 0) {
        // Replaces the values already put at r + 69 and r + 108, so this block has to stay behind
        // them.
        PutLe32(r + 69, p.NANDSLCTestLoops);
        PutLe16(r + 108, p.SLCReadLoop);
    }
}

// The table is 2,048 bytes long and, placed at 1024, ends exactly where the flash record starts at
// 3072.
bool VP_FillRetryTablePage(u8* place) {
    std::memset(place, 0xAA, kRetryTableSize);
    std::memcpy(place, AP_RDT_Param.RetryTable, kRetryTableSize);
    return true;
}

// A failed write returns at once and leaves the pages before it written. The work buffer must hold
// a page per channel for the filler and, with the system firmware, at least the settings text.
bool VP_WritePatternPages(u8 port, const char* serial, const char*, u8* work) {
    if (!LoaderPageSizeOk("VP_WritePatternPages")) return false;
    const u32 pageBytes = LoaderPageBytes();
    // With the system firmware on pages 11-54 the whole file is read and sized first, so a file
    // that is missing or would run into the code pages leaves the loader block untouched.
    std::vector<u8> fw, text(kSettingsTextBytes);
    if (AP_INIState.EnQUORBENK1K2K3) {
        if (!SettingsPageImage(text.data())) return false;
        const size_t room = static_cast<size_t>(L::kFirstCodePage - L::kSortFwPage) * pageBytes;
        // The smaller of two limits applies: the pages free before the code pages, and the count
        // one byte can hold. With 16,384-byte pages the room is 44 pages or 720,896 bytes, well
        // below 255 pages.
        const size_t maxBytes = std::min(room, kMaxFwPageCount * pageBytes);
        switch (ReadInputFile(AP_Param.sSysFwBin, maxBytes, fw)) {
            case InputFile::Missing:
                DebugLogPrint("open bin file '%s' fail\n", AP_Param.sSysFwBin);
                return false;
            case InputFile::TooLarge:
                DebugLogPrint("FAILED(VP_WritePatternPages): '%s' is larger than pages %d-%d (%zu bytes)\r\n",
                              AP_Param.sSysFwBin, L::kSortFwPage, L::kFirstCodePage - 1, maxBytes);
                return false;
            case InputFile::Ok:
                break;
        }
    }
    DebugLogPrint("sizeof(RDT_PATTERN_PAGE) = %d \n ", static_cast<int>(kRdtPatternPageBytes));
    // The setting fill covers only 3,209 bytes, so the rest of the page is set here. The three
    // sections must follow in this order, because the first one overwrites the places of the other
    // two.
    std::memset(work, 0xAA, pageBytes);
    VP_FillRdtSettingPage(work, port, serial);
    VP_FillRetryTablePage(work + kRdtRetryTableAt);
    VP_FillAutoGetNandInfo(work + kRdtNandInfoAt);
    DumpRawFile("05_Write_Pattern.raw", work, pageBytes);
    platform::clock().SleepMs(200);
    // The copies are identical, as nothing touches the buffer between writes. They go out with
    // kLoaderNoLdpc, while the settings, firmware and filler pages use kLoaderLdpc.
    for (int i = 0; i < L::kPatternCopies; ++i)
        if (!WriteSortPage(port, L::kPatternPage + i, kLoaderNoLdpc, work)) return false;
    if (!AP_INIState.EnQUORBENK1K2K3) return WriteFiller(port, work, L::kSortFillPage);
    return WriteSettingsAndFirmware(port, work, text, fw);
}
