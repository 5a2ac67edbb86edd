/*
 * Reads tables, settings and the identify image back from a drive's loader blocks through its
 * system firmware, and checks or copies them. GetCodeBlock does the groundwork: it loads the
 * port's records from the parameter page in RAM and tries the blocks named by the loader map until
 * one holds a valid loader page. The location it finds stays in PortDriveContext and AP_Instance,
 * and the later page reads depend on it. VP_SysGetTable and VP_ReadCodeBlockPage do no search of
 * their own, so one must have succeeded on the port first. The steps share the caller's buffer,
 * and a page read overwrites what it held.
 */
#include "KQLib/procedures/V_ProcReadBack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "KQLib/access/SysParamParse.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/images/SysParamPage.h"
#include "KQLib/images/V_RemapTables.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/BuiltinTables.h"
#include "KQLib/records/PortDriveContext.h"
#include "KQLib/settings/LibUtil.h"

namespace {

constexpr u32 kBufferBytes = kSysReadPageBytes;
constexpr u32 kSectorBytes = 512;
constexpr u8 kSysParamSelector = 3;
constexpr u32 kSysParamSectors = 8;
constexpr size_t kLoaderMapPos = SYS_DPD_PARAM_START + offsetof(_DPD_PARAM_SYS, ldrblk);
constexpr size_t kCustomerIdPos = SYS_DPD_PARAM_START + offsetof(_DPD_PARAM_SYS, dwCustomerID);
constexpr size_t kFeatureIdPos = SYS_DPD_PARAM_START + offsetof(_DPD_PARAM_SYS, dwFeatureID);
// Loader and LDPC pages are read with kEccRaw; the table, settings and parameter pages with
// kEccTables.
constexpr u8 kEccRaw = 0;
constexpr u8 kEccTables = 1;
constexpr u8 kScrambleOn = 1;
constexpr int kMaxLoaderBlocks = 2;
// Limits the settings log to 16384 / 16 = 1024 lines.
constexpr u32 kSettingsLogBytes = 16384;
constexpr int kFirstSysParamPage = 49;
constexpr int kLastSysParamPage = 57;
constexpr u32 kSysMarkAt = 720;
constexpr u32 kSysIdentifyAt = 96;
constexpr u32 kIdentifyBytes = 512;

// Assembled byte by byte, so the position needs no alignment and the result does not depend on the
// host's byte order.
u32 Rd32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}
void Wr32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// The reply codes are stored as 32-bit values at the buffer's start.
void StoreCode(u8* buffer, u32 code) {
    Wr32(buffer, code);
}

u32 PageBytes() {
    // The page size comes from the global AP_Flash, while ReadBackChannels takes the channel count
    // from the port's own records.
    return static_cast<u32>(AP_Flash.ucSectorPerPage) * kSectorBytes;
}

// The drive's channel count as its parameter page gave it, when the loader channel's page and one
// page per channel fit the read buffer; 0 (logged) otherwise.
u32 ReadBackChannels(u8 port, const char* operation) {
    const u32 channels = PortSysRecords[port].FlashSet.ucChannel;
    const u32 bytes = PageBytes();
    // Zero geometry is refused as well as too much: 8 channels of 16384-byte pages, for example,
    // need 131072 bytes of the read buffer.
    if (!bytes || !channels || channels > static_cast<u32>(kPortChannels) ||
        channels * bytes > kBufferBytes) {
        DebugLogPrint("FAILED(%s): %u channels of %u-byte pages cannot be read back\r\n", operation, channels,
                      bytes);
        return 0;
    }
    return channels;
}

// Reads 16 bytes from b, so the caller must have that many left.
void LogHexLine(const char* prefix, u32 offset, const u8* b) {
    DebugLogPrint(
        "%s%08X - %02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X \n", prefix,
        offset, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
        b[15]);
}

// Reads logical page `page` of loader block `block` on the loader channel and bank through the
// system firmware, and moves the channel's page to the buffer's start. A read that fails in any
// chunk fails (the buffer then holds zeros from the read's clearing at the start).
bool ReadLoaderBlockPage(u8 port, u8 ch, u8 bank, u16 block, int page, u8 ecc, u32 sectors, u8* buffer) {
    const u16 unit = BlockToBU(block, PortSysRecords[port].FlashSet);
    const bool ok = VA_SysReadPage(port, ch, bank, unit, block, static_cast<u16>(page), ecc, kScrambleOn,
                                   buffer, sectors);
    const u32 bytes = sectors * kSectorBytes;
    // The firmware read puts a channel's page at its own place: with 16384-byte pages, channel 2
    // starts at 32768. Channel 0 is already in front. memmove allows for a length above one page,
    // where source and target would overlap.
    const u32 from = ch * PageBytes();
    if (from && from + bytes <= kBufferBytes) std::memmove(buffer, buffer + from, bytes);
    return ok;
}

// Steps shared by the code-block search of the table check and of the settings-page command: the
// parameter page from RAM, the port's records from it, and the search of the loader map.
bool GetCodeBlock(u8 port, u8* buffer, bool fillVariable, bool logPages) {
    _PortDriveContext& ctx = PortDriveContext[port];
    _AP_Instance& inst = AP_Instance[port];
    // Cleared before anything can fail, so after an early return VP_SysGetTable refuses to use the
    // location of a drive searched before.
    ctx.bCodeBlockFound = false;
    if (VC_LDR_ReadRAM(port, kSysParamSelector, 0, buffer, kSysParamSectors) != VC_RESULT_DONE) {
        DebugLogPrint("FAILED(VP_SysGetCodeBlock): system parameter page not read\r\n");
        return false;
    }
    const std::span<u8> page(buffer, kSysParamSectors * kSectorBytes);
    DumpRawFile("sysreadram.raw", buffer, page.size());
    Get_LoaderBlockNo(inst, page);
    // The loader map is kept apart from the buffer because the search overwrites the parameter
    // page.
    std::memcpy(ctx.ldrblk, buffer + kLoaderMapPos, sizeof ctx.ldrblk);

    // Without fillVariable the customer ID stays as read and ctx.Variable keeps its earlier
    // contents.
    if (fillVariable) {
        u32 customer = Rd32(buffer + kCustomerIdPos);
        DebugLogPrint("pSYSParam->dwCustomerID = %d ,%x , SYS_DPD_PARAM_START = %x\n ", customer, customer,
                      static_cast<unsigned>(SYS_DPD_PARAM_START));
        // 0x43 becomes 0x2B and 0x11 becomes 0x0B; other IDs pass unchanged. The version text then
        // reads 002B or 000B.
        if (customer == 0x43) customer = 0x2B;
        if (customer == 0x11) customer = 0x0B;
        // Written back so that the steps below that read the buffer, among them
        // Parse_SYS_FW_Param, work with the replaced ID.
        Wr32(buffer + kCustomerIdPos, customer);
        _AP_Variable& v = ctx.Variable;
        std::snprintf(v.SyS_FM_CUSTOMIZE_Ver, sizeof v.SyS_FM_CUSTOMIZE_Ver, "%04X", customer);
        std::snprintf(v.SyS_FM_CUSTOMIZE_FEATURE_Ver, sizeof v.SyS_FM_CUSTOMIZE_FEATURE_Ver, "%04X",
                      Rd32(buffer + kFeatureIdPos));
        DebugLogPrint("######### - AP_Variable.SyS_FM_CUSTOMIZE_Ver is %s \n", v.SyS_FM_CUSTOMIZE_Ver);
        DebugLogPrint("######### - AP_Variable.SyS_FM_CUSTOMIZE_FEATURE_Ver is %s\n",
                      v.SyS_FM_CUSTOMIZE_FEATURE_Ver);
        std::memcpy(v.DpdParam, buffer + SYS_DPD_PARAM_START, sizeof v.DpdParam);
        std::memcpy(v.FlashTiming, buffer + SYS_TIMING_START, sizeof v.FlashTiming);
    }

    _PortSysRecords& rec = LoadPortSysRecords(port);
    // Must come before the search: the loader page test uses FwFunc and the page reads use
    // FlashSet, both filled here.
    if (!Parse_SYS_FW_Param(inst, rec.FlashSet, rec.FwSet, rec.FwFunc, rec.Flash, page)) return false;
    SetFlashGeometry(rec.FlashSet, rec.Flash);
    if (!ReadBackChannels(port, "VP_SysGetCodeBlock")) return false;

    // The reads below overwrite the buffer: the map is kept in the port's context.
    const u32 loaderBytes = kLoaderPageSectors * kSectorBytes;
    for (u32 pos = 0; pos < sizeof ctx.ldrblk; ++pos) {
        const u8 map = ctx.ldrblk[pos];
        if (!map) continue;
        // The map has one byte per bank, 8 banks to a channel: position 19 is channel 2, bank 3.
        const auto ch = static_cast<u8>(pos / 8), bank = static_cast<u8>(pos % 8);
        DebugLogPrint("ldrblk[%d]=%d\n", pos, map);
        for (u16 block = 0; block < 4; ++block) {
            // Bits 0 to 3 stand for blocks 0 to 3, so a map byte of 0x05 names blocks 0 and 2.
            if (!(map >> block & 1)) continue;
            DebugLogPrint(logPages ? " CHNo=%d,BankNo=%d,BLK=%d  \n" : " CHNo=%d,BankNo=%d,BLK=%d\t\n", ch,
                          bank, block);
            std::memset(buffer, 0, 64 * 1024);
            // An unreadable loader page is simply not a valid one: the search goes on.
            const bool read = ReadLoaderBlockPage(port, ch, bank, block, kRbLoaderPage, kEccRaw,
                                                  kLoaderPageSectors, buffer);
            if (logPages) {
                LogHexLine("", 0, buffer);
                LogHexLine("", 16, buffer + 16);
                DumpRawFile("sysreadpage.raw", buffer, loaderBytes);
            }
            if (!read || !IsValidLoaderPage(std::span<const u8>(buffer, loaderBytes), rec.FwFunc)) {
                DebugLogPrint("SYS FW Get Loader page  Fail !!!\n");
                continue;
            }
            // Stored only for a valid page. The search ends with the first one, so later map
            // positions are not tried.
            ctx.ucLdBKBK = bank;
            ctx.ucLdBKCH = ch;
            DebugLogPrint("SYS FW Get Loader page,  LDBLK location = CH%d,BK%d\n", ch, bank);
            // Both slots are reset first, so a map with a single block leaves the second as
            // kNoLoaderBlockNo, which VP_SysGetTable skips.
            inst.aLoaderBlockNo[0] = inst.aLoaderBlockNo[1] = kNoLoaderBlockNo;
            int n = 0;
            for (u16 k = 0; k < 4 && n < kMaxLoaderBlocks; ++k)
                if (map >> k & 1) inst.aLoaderBlockNo[n++] = k;
            inst.ucLoaderBlockCount = static_cast<u8>(n);
            if (n == kMaxLoaderBlocks) {
                DebugLogPrint("aLoaderBlockNo[0] = %d \n", inst.aLoaderBlockNo[0]);
                DebugLogPrint("aLoaderBlockNo[1] = %d \n", inst.aLoaderBlockNo[1]);
            }
            // Both calls read the loader page, so they must run while it is still in the buffer.
            Get_PageMap(rec.FlashSet, std::span<const u8>(buffer, loaderBytes));
            Parse_SysPage_Ext(nullptr, std::span<const u8>(buffer, loaderBytes));
            // Set last, when location, block list and page map are complete.
            ctx.bCodeBlockFound = true;
            return true;
        }
    }
    return false;
}

// One expected page. The tag is only pointed to, so the bytes behind it must outlive the list of
// checks.
struct TagCheck {
    int page;
    u8 ecc;
    const void* tag;  // 16 bytes
};

}  // namespace

u8 CheckTablesPageCode(int page) {
    const auto code = static_cast<u8>(page);
    // Page 12 gives plain 12; from 13 on kCheckTablesHighPage is added to the low byte of the
    // number.
    return page > 12 ? static_cast<u8>(code | kCheckTablesHighPage) : code;
}

bool VP_SysGetCodeBlock(u8 port, u8* buffer128k) {
    return GetCodeBlock(port, buffer128k, true, true);
}

bool VP_SysGetIdentifyImage(u8 port, u8* buffer128k) {
    if (!VP_SysGetCodeBlock(port, buffer128k)) return false;
    const _PortDriveContext& ctx = PortDriveContext[port];
    const _AP_Instance& inst = AP_Instance[port];
    const u32 pageBytes = PageBytes();
    // The mark ends at byte 725 and the identify data at byte 608; a smaller page would leave old
    // buffer contents to be tested or returned.
    if (pageBytes < kSysMarkAt + 5 || pageBytes < kSysIdentifyAt + kIdentifyBytes) return false;
    for (int l = 0; l < inst.ucLoaderBlockCount && l < kMaxLoaderBlocks; ++l) {
        const u16 block = inst.aLoaderBlockNo[l];
        // Nine candidate pages are tried in each loader block, and the first one with the mark
        // wins.
        for (int page = kFirstSysParamPage; page <= kLastSysParamPage; ++page) {
            // A page that cannot be read is not the parameter page: the search goes on.
            if (!ReadLoaderBlockPage(port, ctx.ucLdBKCH, ctx.ucLdBKBK, block, page, kEccTables,
                                     AP_Flash.ucSectorPerPage, buffer128k) ||
                std::memcmp(buffer128k + kSysMarkAt, "ZVSSD", 5) != 0)
                continue;
            // Source and target overlap, as the data moves down by only 96 bytes; memcpy would not
            // be allowed here.
            std::memmove(buffer128k, buffer128k + kSysIdentifyAt, kIdentifyBytes);
            return true;
        }
    }
    DebugLogPrint("FAILED(VP_SysGetIdentifyImage): no system parameter page in the loader blocks\r\n");
    return false;
}

u8 VP_PROC_CheckTables(u8 port, u8* buffer128k) {
    DebugLogPrint("FW CheckTables Port(%d)\n", port + 1);
    // The system firmware has to run first, because the page reads of the search go through it.
    if (!VP_JumpToSystem(port, buffer128k)) {
        StoreCode(buffer128k, kCheckTablesJumpFail);
        DebugLogPrint("######### - VP_JumpToSystemfail!\n");
        return 0;
    }
    DebugLogPrint(" VP_Jump To System pass  Port(%d)  Go FW CheckTables\n", port + 1);
    if (!VP_SysGetCodeBlock(port, buffer128k)) {
        StoreCode(buffer128k, kCheckTablesNoCodeBlock);
        DebugLogPrint("######### - VP_Sys GetCodeBlock Fail!\n");
        return 0;
    }
    const _PortDriveContext& ctx = PortDriveContext[port];
    const _AP_Instance& inst = AP_Instance[port];
    const _PortSysRecords& rec = PortSysRecords[port];
    // Only the first loader block is checked; a second copy is not looked at.
    const u16 block = inst.aLoaderBlockNo[0];
    DebugLogPrint("ucLdBKBK = %d ,ucLdBKCH = %d, ucLoaderBlockCount = %d  \n", ctx.ucLdBKBK, ctx.ucLdBKCH,
                  inst.ucLoaderBlockCount);
    DebugLogPrint("VP_PROC CheckTables  Index =%d ,  codeBlockUnit = %d, codeBlock = %d  \n", 0,
                  BlockToBU(block, rec.FlashSet), block);

    const u32 channels = ReadBackChannels(port, "VP_PROC_CheckTables");
    // The list below points into these three arrays, so they are declared in the function's own
    // scope and not in the loops that use them.
    u8 defectSig[kTableSigBytes], earlySig[kTableSigBytes], remapSig[kTableSigBytes];
    vRM_FillTableSignature(defectSig, TBL_DEFECT);
    vRM_FillTableSignature(earlySig, TBL_EARLY);
    vRM_FillTableSignature(remapSig, TBL_REMAP);
    std::vector<TagCheck> checks = {{kRbLdpcPage1, kEccRaw, FixedTagTable.LdpcTable1.text},
                                    {kRbLdpcPage2, kEccRaw, FixedTagTable.LdpcTable2.text}};
    // A table has one page per channel on consecutive page numbers: with 4 channels the defect
    // pages are kRbDefectPage to kRbDefectPage + 3.
    for (u32 c = 0; c < channels; ++c)
        checks.push_back({kRbDefectPage + static_cast<int>(c), kEccTables, defectSig});
    for (u32 c = 0; c < channels; ++c)
        checks.push_back({kRbEarlyPage + static_cast<int>(c), kEccTables, earlySig});
    // The remap pages are expected only when this switch of the firmware's parameters is on.
    if (rec.FwFunc.bSwitch[2])
        for (u32 c = 0; c < channels; ++c)
            checks.push_back({kRbRemapPage + static_cast<int>(c), kEccTables, remapSig});

    const u32 spp = AP_Flash.ucSectorPerPage;
    for (const TagCheck& t : checks) {
        const bool read =
            ReadLoaderBlockPage(port, ctx.ucLdBKCH, ctx.ucLdBKBK, block, t.page, t.ecc, spp, buffer128k);
        // True for the defect pages alone; the start of these goes to the log before it is
        // compared.
        if (t.page >= kRbDefectPage && t.page < kRbEarlyPage) {
            LogHexLine("", 0, buffer128k);
            LogHexLine("", 16, buffer128k + 16);
        }
        // A page that cannot be read is as wrong as one without its tag: nothing on it was checked.
        if (!read || std::memcmp(buffer128k, t.tag, kTableSigBytes) != 0) {
            DebugLogPrint("FW CheckTables Port(%d): page %d %s\n", port + 1, t.page,
                          read ? "does not carry its tag" : "could not be read");
            // Only the first byte is set here, while the two failures further up store a 32-bit
            // code. The check ends with the first wrong page, so later ones are not reported.
            buffer128k[0] = CheckTablesPageCode(t.page);
            return 0;
        }
    }
    return 1;
}

bool VP_SysGetTable(u8 port, u8* buffer128k) {
    _AP_Instance& inst = AP_Instance[port];
    const _PortDriveContext& ctx = PortDriveContext[port];
    // The five buffers must each hold kBufferBytes, since that much is cleared in every one of
    // them.
    u8* const targets[] = {inst.pDefectTable, inst.pEarlyTable, inst.pRemapTable, inst.pVRemapTable,
                           inst.pLaterTable};
    for (u8* t : targets) {
        if (!t) {
            DebugLogPrint("FAILED(VP_SysGetTable): the port's read-back buffers are missing\r\n");
            return false;
        }
        // A drive whose tables are not read leaves nothing of the drive read before.
        std::memset(t, 0, kBufferBytes);
    }
    // The flag comes from the last code-block search on this port. It is tested after the
    // clearing, so a drive without a loader page ends with empty tables.
    if (!ctx.bCodeBlockFound) {
        DebugLogPrint("FAILED(VP_SysGetTable): no loader page found on this drive\r\n");
        return false;
    }
    const u32 channels = ReadBackChannels(port, "VP_SysGetTable");
    if (!channels) return false;
    const _PortSysRecords& rec = PortSysRecords[port];
    const u32 pageBytes = PageBytes();
    const u32 loaderBytes = kLoaderPageSectors * kSectorBytes;
    // The loader blocks are copies of each other here: the first one with a valid loader page
    // supplies the tables, and the second is tried only when that test fails.
    for (int index = 0; index < kMaxLoaderBlocks; ++index) {
        const u16 block = inst.aLoaderBlockNo[index];
        if (block == kNoLoaderBlockNo) continue;
        const u16 unit = BlockToBU(block, rec.FlashSet);
        DebugLogPrint(
            "### VP SysGetTable  ucLdBKCH = %d,ucLdBKBK = %d,codeBlockUnit = %d,codeBlock = %d  \n ", 0,
            ctx.ucLdBKBK, unit, block);
        // An unreadable loader page makes that copy unusable, as an invalid one does.
        if (!ReadLoaderBlockPage(port, ctx.ucLdBKCH, ctx.ucLdBKBK, block, kRbLoaderPage, kEccRaw,
                                 kLoaderPageSectors, buffer128k)) {
            DebugLogPrint("VP SysGetTable  VA SysReadPage  fail \n");
            continue;
        }
        DebugLogPrint("VP SysGetTable  VA SysReadPage  pass \n");
        // Tested again for each block, because the block list was taken from the map and not from
        // the pages that passed the search.
        if (!IsValidLoaderPage(std::span<const u8>(buffer128k, loaderBytes), rec.FwFunc)) continue;
        DebugLogPrint("VP SysGetTable  IsValidLoaderPage  pass \n");
        DebugLogPrint(
            "### VP SysGetTable  ucLdBKCH = %d,ucLdBKBK = %d,codeBlockUnit = %d,codeBlock = %d  \n ",
            ctx.ucLdBKCH, ctx.ucLdBKBK, unit, block);
        DebugLogPrint("VP SysGetTable    -   Defect table \n");
        struct Table {
            int page;
            u8* target;
            const char* dump;
        };
        const Table tables[] = {{kRbDefectPage, inst.pDefectTable, "DefectTable_%2.2d.raw"},
                                {kRbEarlyPage, inst.pEarlyTable, "EarlyTable_%2.2d.raw"},
                                {kRbRemapPage, inst.pRemapTable, "Remap_%2.2d.raw"},
                                {kRbVirtRemapPage, inst.pVRemapTable, "VRemap_%2.2d.raw"},
                                {kRbLaterBadPage, inst.pLaterTable, "Later%2.2d.raw"}};
        for (u32 c = 0; c < channels; ++c) {
            for (const Table& t : tables) {
                const int page = t.page + static_cast<int>(c);
                // The dump below writes the whole buffer, so what the previous page left in it is
                // cleared first.
                std::memset(buffer128k, 0, kBufferBytes);
                if (!ReadLoaderBlockPage(port, ctx.ucLdBKCH, ctx.ucLdBKBK, block, page, kEccTables,
                                         AP_Flash.ucSectorPerPage, buffer128k)) {
                    DebugLogPrint("FAILED(VP_SysGetTable): table page %d could not be read\r\n", page);
                    // Once a copy has a valid loader page, a table page that fails ends the call;
                    // the other copy is not tried. The targets then hold the pages copied so far
                    // and zeros elsewhere.
                    return false;
                }
                char name[32];
                std::snprintf(name, sizeof name, t.dump, static_cast<int>(c));
                DumpRawFile(name, buffer128k, kBufferBytes);
                // Pages are laid out by channel: with 16384-byte pages, channel 3 goes to 49152.
                // ReadBackChannels has made sure that the last one still fits.
                std::memcpy(t.target + c * pageBytes, buffer128k, pageBytes);
            }
        }
        return true;
    }
    return false;
}

u8 VP_PROC_CheckVARodeIni(u8 port, u8* buffer128k) {
    if (!VP_JumpToSystem(port, buffer128k)) {
        StoreCode(buffer128k, kCheckTablesJumpFail);
        DebugLogPrint("######### - VP_JumpToSystemfail!\n");
        return 0;
    }
    DebugLogPrint(" ============================  Jump To System pass  Port(%d)\tGo FW CheckVARodeIni\n",
                  port + 1);
    // Runs without filling ctx.Variable and without logging or dumping loader pages. Unlike the
    // failed jump above, a failure here stores no reply code in the buffer.
    if (!GetCodeBlock(port, buffer128k, false, false)) return 0;
    const _PortDriveContext& ctx = PortDriveContext[port];
    const _AP_Instance& inst = AP_Instance[port];
    const u32 pageBytes = PageBytes();
    for (int l = 0; l < inst.ucLoaderBlockCount && l < kMaxLoaderBlocks; ++l) {
        const u16 block = inst.aLoaderBlockNo[l];
        DebugLogPrint("ucLdBKBK = %d ,ucLdBKCH = %d, ucLoaderBlockCount = %d\t\n", ctx.ucLdBKBK, ctx.ucLdBKCH,
                      inst.ucLoaderBlockCount);
        DebugLogPrint("VP_PROC CheckTables  Index =%d ,  codeBlockUnit = %d, codeBlock = %d  \n", l,
                      BlockToBU(block, PortSysRecords[port].FlashSet), block);
        // An unreadable settings page leads to the next loader block. When none can be read
        // nothing is logged, and the result is still 1: it only tells that the jump and the search
        // succeeded.
        if (!ReadLoaderBlockPage(port, ctx.ucLdBKCH, ctx.ucLdBKBK, block, kRbSettingsPage, kEccTables,
                                 AP_Flash.ucSectorPerPage, buffer128k))
            continue;
        const u32 shown = std::min(pageBytes, kSettingsLogBytes);
        // The condition keeps a full line of 16 bytes inside the shown part.
        for (u32 at = 0; at + 16 <= shown; at += 16) LogHexLine("", at, buffer128k + at);
        break;
    }
    return 1;
}

// Takes channel and bank from the last successful search on this port and does not test
// bCodeBlockFound, so the caller must have run the search. The page ends up at the start of the
// buffer.
bool VP_ReadCodeBlockPage(u8 port, u16 block, int page, u8* buffer128k) {
    const _PortDriveContext& ctx = PortDriveContext[port];
    return ReadLoaderBlockPage(port, ctx.ucLdBKCH, ctx.ucLdBKBK, block, page, kEccTables, AP_Flash.ucSectorPerPage,
                               buffer128k);
}
