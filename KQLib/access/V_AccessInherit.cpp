/*
 * Collects bad-block entries read back from a drive into one word list and writes that list to the
 * controller's RAM. Both inheriting operations keep their state in one InheritRun: Start builds
 * the environment and page buffer, the parsers fill the list, SendList ships it, and Finish closes
 * the log and clears the model. One operation walks the result block of each die and appends at a
 * running position. The other reads the loader tables as a chain of dependent steps and may then
 * renumber the dies of the entries before they are sent.
 */
#include "KQLib/access/V_AccessInherit.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/transport/V_Access.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/images/V_RemapList.h"
#include "KQLib/access/V_RemapPortSource.h"
#include "KQLib/images/V_RemapRdt.h"
#include "KQLib/images/V_RemapReadBack.h"
#include "KQLib/records/VcOpcodes.h"
#include "platform/Clock.h"

namespace {

// Page-map indexes of the result-block pages.
enum : u8 {
    kRdtIdxBadBlock = 0,
    kRdtIdxMark = 2,
    kRdtIdxWholeInfo = 15,
    kRdtIdxEccInfo = 17,
};
// Byte offsets inside the whole-info page. The plane byte at 4712 lies in the tenth 512-byte
// sector, so the page slot's size has to be tested before it is read.
constexpr size_t kWholeInfoPlaneFormat = 4712;
constexpr size_t kWholeInfoMaxTemp = 160;
// Byte offsets inside the loader's info page: the layout text, then the 32-byte die map, which
// ends at 592 and so needs a slot of at least two sectors.
constexpr size_t kInfoLayoutVersion = 512;
constexpr size_t kInfoDieMap = 560;
// 4,096 words of 4 bytes make 32 sectors. The transfer counts whole sectors, so the list's byte
// size must stay a multiple of 512.
constexpr u32 kInheritListSectors = kInheritListWords * 4 / 512;

// Builds the value byte by byte, low byte first, so it works at any alignment: 78 56 34 12 gives
// 0x12345678.
u32 Get32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

// One call's working state: the port's environment, its model (the parsers' PFT log) and list.
struct InheritRun {
    u8 port = 0;
    std::unique_ptr<_VectorInfo> m = std::make_unique<_VectorInfo>();
    std::vector<u32> words = std::vector<u32>(kInheritListWords, 0);
    // A view onto the storage of words. It must be declared after words, and words must not be
    // resized while the list is in use.
    BadList list{words.data(), words.size()};
    std::vector<u8> pages;  // one page slot per channel

    // Must succeed before the environment, pages or Slot are used, because the page size and the
    // channel count come from the environment built here.
    bool Start(u8 p) {
        port = p;
        const _AP_Instance& rec = AP_Instance[port];
        // The serial number may fill its array without a terminating zero, so its length is
        // bounded by the array size.
        if (!vRM_MakeRemapEnv(
                port, std::string_view(rec.szDriveSN, strnlen(rec.szDriveSN, sizeof rec.szDriveSN)), m->env))
            return false;
        // One zeroed page per channel: 4 channels with 32 sectors per page take 65,536 bytes.
        pages.assign(size_t{m->env.geo.C} * PageBytes(), 0);
        return true;
    }
    size_t PageBytes() const { return size_t{m->env.geo.SectorPerPage} * 512u; }
    // Does no range check: ch must be below the geometry's channel count. With 16 KB pages,
    // channel 2 starts at byte 32,768.
    std::span<u8> Slot(u8 ch) { return {pages.data() + ch * PageBytes(), PageBytes()}; }

    // The PFT log, replacing one of this minute. A log that cannot be made is the host's problem:
    // it is reported and the drive's run goes on without it.
    void OpenPft(const char* failure, bool withPort) {
        if (!m->env.set.DumpPftFile) return;
        m->pPftLog = std::fopen(vRM_PortLogPath(m->env, "PFT").c_str(), "w");
        if (m->pPftLog) return;
        // The caller's format must fit the flag: port and errno when withPort is set, errno alone
        // when it is not.
        if (withPort)
            DebugLogPrint(failure, port + 1, errno);
        else
            DebugLogPrint(failure, errno);
    }
    template <typename... A>
    void Pft(const char* format, A... a) {
        if (!m->env.PftLines()) return;
        // A line without values is written as it stands, never read as a format.
        if constexpr (sizeof...(a) == 0)
            DebugLogPrintFile(m->pPftLog, "%s", format);
        else
            DebugLogPrintFile(m->pPftLog, format, a...);
    }

    // The list goes to the controller whatever was inherited. A list that did not arrive would let
    // the preformat run without the inherited bad blocks (or with a stale list in the controller's
    // RAM), so a failed write fails the operation.
    bool SendList() {
        // The whole buffer goes out, not just the used entries, so the zero words behind the last
        // entry travel too and overwrite that range of the controller's RAM.
        if (VC_TST_WriteBuffer(port, 0, kInheritListAddress, words.data(), kInheritListSectors) ==
            VC_RESULT_DONE)
            return true;
        DebugLogPrint("Port(%d) FAILED(VC TST_WriteBuffer): inherited bad-block list not sent\n", port + 1);
        return false;
    }

    void Finish() {
        // The log may already have been closed by the operation itself. Setting the pointer to
        // null after each close keeps the file from being closed twice.
        if (m->pPftLog) std::fclose(m->pPftLog);
        m->pPftLog = nullptr;
        vRM_ClearVectorInfo(*m);
    }
};

// Reads page `index` of the page map from block `block` of a die into the channel's slot with the
// RDT page options; true when the read and the status request completed and the drive found data
// there (an erased page reads as all ones and must not be taken for totals or entries).
bool ReadRdtPage(InheritRun& run, u8 ch, u8 bank, u16 block, u8 index) {
    const u8 spp = run.m->env.geo.SectorPerPage;
    if (!VA_ReadPage(run.port, ch, bank, block, AP_FlashSet.wPageMap[index], 2, 1, run.pages.data(), spp))
        return false;
    // The status is asked for directly after the read it describes, so no other command may be put
    // between the two. Zero counts as no data, and the second byte is not used.
    u8 status = 0, extra = 0;
    if (VC_GetStatus(run.port, &status, &extra) != VC_RESULT_DONE) return false;
    return status != 0;
}

}  // namespace

// Works in two passes: the first reports dies without a result block, the second reads the others
// and appends their entries. Once the run has started, only a missing result block or a failed
// send makes it return false; a page that cannot be read or parsed merely adds no entries.
bool VA_InheritRDTBadBlock(u8 port, u8 pftMode) {
    // Tested before the port, so a call without this bit returns true for any port and sends
    // nothing.
    if (!(pftMode & 0x20)) return true;
    if (port >= kMaxPorts) return false;
    InheritRun run;
    if (!run.Start(port)) return false;
    platform::clock().SleepMs(100);
    run.OpenPft("3. Create File Fail. errno=%d\n", false);
    run.Pft("[INFO] Inherit RDT BB\n");
    DebugLogPrint("[INFO] Inherit RDT BB\n");

    const RemapGeometry& g = run.m->env.geo;
    _AP_Instance& rec = AP_Instance[port];
    bool result = true;
    // Goes through all dies before any page is read, so each missing result block is logged. A
    // block number of 0 means none was found, and the dies that do have one are still read below.
    for (u8 c = 0; c < g.C; ++c)
        for (u8 b = 0; b < g.K; ++b)
            if (g.Present(c, b) && AP_RDT_Param.wRsltBlk[port][c][b] == 0) {
                result = false;
                run.Pft("C:%d B:%d cannot found RDT BB\n", c, b);
                DebugLogPrint("C:%d B:%d cannot found RDT BB\n", c, b);
            }

    // Number of entries stored so far, and so the word where the next die's entries start. With 10
    // stored, the next parser writes from word 10.
    size_t pos = 0;
    for (u8 c = 0; c < g.C; ++c)
        for (u8 b = 0; b < g.K; ++b) {
            const u16 k = AP_RDT_Param.wRsltBlk[port][c][b];
            if (!g.Present(c, b) || k == 0) continue;
            run.Pft("Read RDT BB Page0, C:%d B:%d BLK:%d\n", c, b, k);
            DebugLogPrint("Read RDT BB Page0, C:%d B:%d BLK:%x\n", c, b, k);
            // Clears what the previous die left behind, so a short or failed read cannot pass off
            // old bytes as this die's data.
            std::fill(run.pages.begin(), run.pages.end(), u8{0});
            platform::clock().SleepMs(100);

            RdtPageSource src;
            src.ch = c;
            src.bank = b;
            src.resultBlock = k;
            src.loaderBlock[0] = rec.aLoaderBlockNo[0];
            src.loaderBlock[1] = rec.aLoaderBlockNo[1];
            // The parsers write behind the entries so far and leave the terminator's word free.
            const std::span<u32> out(run.words.data() + pos, run.list.Capacity() - pos);
            // Filled in by the parser and added to pos only when read and parse both succeed.
            // Otherwise the next die starts at the same word.
            u16 count = 0;
            std::span<u8> slot = run.Slot(c);
            // In this mode the ECC information page is the source of the entries, and the totals,
            // temperature and bad-block page are skipped.
            if (AP_RDT_Param.EnRefineLDPCTh) {
                if (ReadRdtPage(run, c, b, k, kRdtIdxEccInfo) &&
                    vRM_ParseRdtEccInfoPage(*run.m, src, slot, out, count))
                    pos += count;
                continue;
            }
            // Takes five little-endian words from bytes 8 to 27. They land in fields of the port,
            // not of the die, so each die whose page is read replaces the values of the one
            // before.
            if (ReadRdtPage(run, c, b, k, kRdtIdxMark))
                WriteShownFigures(port, [&](_AP_Instance& r) {
                    r.dwRdtTotalBad = Get32(slot.data() + 8);
                    r.dwRdtEccFail = Get32(slot.data() + 12);
                    r.dwRdtProgFail = Get32(slot.data() + 16);
                    r.dwRdtEraseFail = Get32(slot.data() + 20);
                    r.dwRdtFactoryBad = Get32(slot.data() + 24);
                });
            // The configured plane count is the fallback; the byte recorded in the whole-info page
            // replaces it when that page can be read. The bad-block parser needs the result, so
            // this step has to come first.
            u8 planes = AP_FlashSet.ucPlanes;
            if (ReadRdtPage(run, c, b, k, kRdtIdxWholeInfo) && slot.size() > kWholeInfoPlaneFormat) {
                planes = slot[kWholeInfoPlaneFormat];
                WriteShownFigures(port, [&](_AP_Instance& r) {
                    // Two bytes, low byte first: 0x46 0x00 gives 70. The size test above already
                    // covers this lower offset.
                    r.wMaxTemp = static_cast<u16>(slot[kWholeInfoMaxTemp] | slot[kWholeInfoMaxTemp + 1] << 8);
                });
                DebugLogPrint("(%d) RDT MAX TEMP = %d\n", port, rec.wMaxTemp);
            }
            // Read last because each page lands in the same slot and would overwrite the bytes
            // still needed from the pages before it.
            if (ReadRdtPage(run, c, b, k, kRdtIdxBadBlock) &&
                vRM_ParseRdtBadBlockPage(*run.m, src, slot, out, count, planes))
                pos += count;
        }

    // Sent even when some die had no result block, so the entries of the other dies still reach
    // the controller.
    const bool sent = run.SendList();
    run.Finish();
    return result && sent;
}

bool VA_InheritPreviousBadBlock(u8 port, u8 pftMode) {
    if (port >= kMaxPorts) return false;
    InheritRun run;
    if (!run.Start(port)) return false;
    // Stays false when mode bit 0x04 is clear. The zeroed list is still sent in that case.
    bool result = false;
    if (pftMode & 0x04) {
        run.OpenPft("4. Port(%d) Create File Fail. errno=%d\n", true);
        const int shown = port + 1;
        _VectorInfo& m = *run.m;
        const bool superDie = m.env.geo.SuperDie;
        const LdrTableSource src = vRM_PortTableSource(run.port);
        run.Pft("[INFO] Port(%d) Inherit Previous Early & Later BB\n", shown);

        // The flags chain the tables: the defect table is read only after the remap and virtual
        // steps succeeded, and the later-bad table only after all three. Each table must be parsed
        // before the next read, since they share one page buffer.
        bool remap = false, virt = false, defect = false;
        if (vRM_ReadLdrTablePages(m.env, src, kLdrIdxRemap, run.pages)) {
            run.Pft("[INFO] Port(%d) Load Remap Table Success.\n", shown);
            remap = true;
            if (superDie)
                vRM_ParseExistRemapTableSuperDie(port, run.pages, m);
            else
                vRM_ParseExistRemapTable(run.pages, m);
        }
        // With partial-good enabled the virtual table is not read, but the step counts as done so
        // that the chain can go on to the defect table.
        if (m.env.set.EnPartialGood) {
            run.Pft("[INFO] Port(%d) Skip Load Virtual Table Success.\n", shown);
            virt = true;
        } else if (remap && vRM_ReadLdrTablePages(m.env, src, kLdrIdxVirtRemap, run.pages)) {
            run.Pft("[INFO] Port(%d) Load Virtual Table Success.\n", shown);
            virt = true;
            if (superDie)
                vRM_ParseExistVirtRemapTableSuperDie(run.pages, m);
            else
                vRM_ParseExistVirtRemapTable(port, run.pages, m);
        }
        u16 earlyCount = 0, totalBad = 0, remapLater = 0, later = 0;
        if (remap && virt && vRM_ReadLdrTablePages(m.env, src, kLdrIdxDefect, run.pages)) {
            run.Pft("[INFO] Port(%d) Load Defect Table Success.\n", shown);
            defect = true;
            earlyCount = superDie ? vRM_ParseEarlyBadTableSuperDie(run.pages, run.list, m)
                                  : vRM_ParseEarlyBadTable(port, run.pages, run.list, m, totalBad);
            run.Pft("[INFO] Port(%d) Inherit %d Early Bad Block, wTotalBBCount(%d)\n", shown, earlyCount,
                    totalBad);
        }
        if (remap && virt && defect) {
            // Needs no page read: it works on the model that the parsers above have filled, which
            // is why all three flags are required.
            remapLater = vRM_ParseLaterBadInRemapTable(port, m, run.list);
            run.Pft("[INFO] Port(%d) Inherit %d Remap Bad Block\n", shown, remapLater);
            // The only place where result becomes true, so success means that the chain was
            // followed to its end.
            if (vRM_ReadLdrTablePages(m.env, src, kLdrIdxLaterBad, run.pages)) {
                run.Pft("[INFO] Port(%d) Load Later Table Success.\n", shown);
                later = superDie ? vRM_ParseLaterBadTableSuperDie(run.pages, run.list, m)
                                 : vRM_ParseLaterBadTable(port, run.pages, run.list, m);
                run.Pft("[INFO] Port(%d) Inherit %d Later Bad Block\n", shown, later);
                result = true;
            }
        }
        // 15 characters and the terminating zero fill the 16 bytes, and the comparison includes
        // that zero.
        static constexpr char kSysSig[16] = "SYSPDRV47A0V000";
        // Independent of the chain above: the bound is taken whenever the system page carries the
        // signature, and a miss does not change the result. Bytes 0x34 0x12 at offset 28 give
        // 0x1234.
        if (vRM_ReadLdrTablePages(m.env, src, kLdrIdxSystem, run.pages) &&
            std::memcmp(run.pages.data(), kSysSig, sizeof kSysSig) == 0) {
            AP_Instance[port].wHSPDBound = static_cast<u16>(run.pages[28] | run.pages[29] << 8);
            run.Pft("Port(%d) HSPD Bound=0x%X\n", shown, AP_Instance[port].wHSPDBound);
        }
        // Runs after the last parser and before the list is sent, so that the controller receives
        // the renumbered entries. Without early entries the step is skipped.
        if (AP_INIState.EnCrossInherit && earlyCount > 0 && remap && defect) {
            std::span<u8> info = run.Slot(0);
            if (vRM_ReadLdrTablePage(m.env, src, kLdrIdxInfo, info) && info.size() >= kInfoDieMap + 32) {
                // The die map's offset is relied on only for this layout text. With another text
                // the entries keep their previous die numbers.
                if (std::memcmp(info.data() + kInfoLayoutVersion, "A.0.06", 6) == 0)
                    VA_DieNumberTranslation(m.env, run.list, info.data() + kInfoDieMap);
                else
                    DebugLogPrint("Port(%d)MPT VER MIS-MATCH!! SKIP DIE TRANS\n", shown);
            }
        }
        // Closed here because nothing below writes to it; Finish then finds a null pointer and
        // leaves it alone.
        if (m.pPftLog) std::fclose(m.pPftLog);
        m.pPftLog = nullptr;
        _AP_Instance& rec = AP_Instance[port];
        WriteShownFigures(port,
                          [&](_AP_Instance& r) { r.dwFwLaterBad = static_cast<u32>(later) + remapLater; });
        rec.dwFwTotalBad = totalBad;
        rec.dwFwFactoryBad = rec.dwFwTotalBad - rec.dwFwLaterBad;
        DebugLogPrint("Port(%d) TBB:%d FBB:%d LBB:%d\n", shown, static_cast<int>(rec.dwFwTotalBad),
                      static_cast<int>(rec.dwFwFactoryBad), static_cast<int>(rec.dwFwLaterBad));
    }
    const bool sent = run.SendList();
    platform::clock().SleepMs(10);
    run.Finish();
    return result && sent;
}

// Derives the shape of the previous layout from its map, drops entries with no place any more,
// then rewrites the top byte of the others in place. The low 24 bits of an entry are never
// changed.
void VA_DieNumberTranslation(const RemapEnv& env, BadList& list, const u8 prevDieMap[32]) {
    const RemapGeometry& g = env.geo;
    int prevDies = 0;
    bool channelSeen[4] = {};
    for (int i = 0; i < 32; ++i) {
        if (prevDieMap[i] == 0xFF) continue;
        ++prevDies;
        const int realCh = prevDieMap[i] >> 4;
        if (realCh < 4) channelSeen[realCh] = true;
    }
    const int prevChannels = channelSeen[0] + channelSeen[1] + channelSeen[2] + channelSeen[3];
    // A map without any die (or without a channel to divide by) gives nothing to translate.
    if (prevChannels == 0) return;
    // Dies per channel, rounded up: 8 dies on 4 channels give 2, and 6 dies on 4 channels also
    // give 2. Banks from this number on belong to the second LUN.
    const int lun1Start = (prevDies + prevChannels - 1) / prevChannels;
    DebugLogPrint("Previous Ch Cnt:%d, Die Cnt:%d, Cur Die Cnt:%d, LUN1 StartBK:%d\n", prevChannels, prevDies,
                  env.set.LunNumCount, lun1Start);
    // An equal die count is taken as an unchanged layout, and the list is left untouched.
    if (env.set.LunNumCount == prevDies) {
        DebugLogPrint("Skip Die Number Translation\n");
        return;
    }
    vRM_RemoveMissingBankBadList(env, list, prevDieMap, static_cast<u8>(lun1Start));
    // Counted after the removal above, which can shorten the list.
    const size_t n = list.Count();
    for (size_t i = 0; i < n; ++i) {
        const u32 e = list[i];
        const int c = BadRecCh(e), b = BadRecBank(e);
        const bool lun1 = g.Luns > 1 && b >= lun1Start;
        // The map describes first-LUN banks only, so a second-LUN bank is folded back: with
        // lun1Start 2, bank 3 looks up slot 1 of its channel.
        const u8 die = prevDieMap[c * 8 + ((b % lun1Start) & 7)];
        // An entry of a slot the previous map had no die in stays where it is: matching it with
        // the current layout's empty slots would move it onto an arbitrary die.
        if (die == 0xFF) continue;
        // The top byte is channel x 64 + bank. Take 0x43001234 (channel 1, bank 3) with lun1Start
        // 2 and two LUNs: its die is in slot 9 of the old map. If the current map has that die at
        // channel 2, bank 0, and ucBankNum is 4, the new byte is 128 + 0 + 4 = 0x84, giving
        // 0x84001234. A die that is not in the current map leaves the entry as it was.
        u32 moved = e;
        for (int c2 = 0; c2 < 4; ++c2)
            for (int b2 = 0; b2 < 8; ++b2)
                if (g.bBank_Ch_Remap[c2][b2] == die)
                    moved = (e & 0x00FFFFFFu) | static_cast<u32>(c2 * 64 + b2 + (lun1 ? g.ucBankNum : 0))
                                                    << 24;
        if (moved == e) continue;
        DebugLogPrint("%08X -> ", e);
        DebugLogPrintRaw("%08X\n", moved);
        list[i] = moved;
    }
}
