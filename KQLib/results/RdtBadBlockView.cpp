/*
 * Reads the bad-block table of every mapped die that has a result block and reports it in three
 * forms: a raw page with a text report per die, rows for the list view, and one drive-wide list of
 * 32-bit entries. SaveBBTable drives the loop and the small functions above it build the entries
 * and lines. A die whose read or table fails is skipped and the loop goes on, so the drive list
 * covers just the dies whose tables were accepted.
 */
#include "KQLib/results/RdtBadBlockView.h"

#include <algorithm>

#include "KQLib/procedures/DiePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/results/RdtTrace.h"
#include "KQLib/results/ResultFiles.h"

namespace results {

namespace {

// The clamp keeps later divisions away from zero and the plane mask within its four bits.
u8 PlaneCount(u8 planes) {
    return static_cast<u8>(std::clamp<int>(planes, 1, 4));
}
// The planes that stay good in a unit whose bad planes are `mask`.
u32 GoodPlanes(u32 mask, u8 planes) {
    // With 4 planes, bad mask 0101 leaves 1010; with 2 planes, bad mask 01 leaves 10, as planes
    // past the count are never reported good.
    return ~mask & ((1u << PlaneCount(planes)) - 1u);
}
// Widened to u32 before the shift because channels 2 and 3 set bit 31.
u32 Place(u8 channel, u8 ce) {
    return (u32{ce} & 0x3F) << 24 | (u32{channel} & 3) << 30;
}

}  // namespace

// Unit 0x0123 with plane 0 bad of 4, channel 1 and chip enable 2 gives 0x424E0123.
u32 BadBlockRecEntry(const BbEntry& e, u8 planes, u8 channel, u8 ce) {
    return e.unit | GoodPlanes(e.planeMask, planes) << 16 | 0x4u << 20 | Place(channel, ce);
}

// The result block is entered as if its plane were bad. Block 263 with 4 planes is unit 65, plane
// 3, so channel 0, chip enable 0 gives 0x00E70041.
u32 BadBlockRecResultBlock(u16 resultBlock, u8 planes, u8 channel, u8 ce) {
    const u8 p = PlaneCount(planes);
    return static_cast<u32>(resultBlock / p) | GoodPlanes(1u << (resultBlock % p), p) << 16 | 0xEu << 20 |
           Place(channel, ce);
}

std::string BadBlockReportLine(const BbEntry& e, u8 planes, int bank, int channel, int die) {
    if (e.planeMask == 0 || e.planeMask > 15) return {};
    std::string line = StrFormat("Bank:%d Ch:%d LUN:%d\tunit:0x%04x  block:", bank, channel, die, e.unit);
    const u32 p = PlaneCount(planes);
    bool first = true;
    for (u32 k = 0; k < 4; ++k) {
        if (!(e.planeMask >> k & 1)) continue;
        // Unit 0x10 with 4 planes and mask 0101 lists 0x0040,0x0042.
        line += StrFormat("%s0x%04x", first ? "" : ",", static_cast<unsigned>(e.unit * p + k));
        first = false;
    }
    return line + "\r\n";
}

u16 DieBlockLimit() {
    // A LUN count of 0 counts as 1, which keeps the division valid.
    return static_cast<u16>(AP_Flash.wTotalBlock / std::max<u8>(AP_Flash.ucLun, 1) + AP_Flash.wCEExtendBlock);
}

int SaveBBTable(RdtDetailState& s, RdtPageSource& src, u8 /*port*/) {
    DebugLogPrint("SaveBBTable [S]\n");
    // Stays valid while other controls are added, since inserting into a std::map does not move
    // its entries.
    auto& rows = s.rows["ALLBB_View"];
    rows.clear();
    // Runs on across dies, so row numbers are unique within the view.
    u16 rowNo = 0;
    u32 listCount = 0;
    s.ucChannelCount = AP_FlashSet.ucChannel;
    s.ucBankCount = AP_FlashSet.ucBankNum;
    const u8 planes = PlaneCount(s.ucPlaneCount);
    const u16 limit = DieBlockLimit();
    const u16 bbPage = AP_FlashSet.wPageMap[kBbTableSlot];
    // The files are written whole (the atomic save): the list once every table is read.
    std::string list;
    // Every list line goes through here, which keeps COUNT equal to the number of entries.
    auto toList = [&](u32 value) {
        list += StrFormat("%08X\n", value);
        ++listCount;
    };
    for (u8 ch = 0; ch < DieChannels(); ++ch) {
        for (u8 ce = 0; ce < DieChipEnables(); ++ce) {
            const u16 block = s.wPortRsltBlk[ch][ce];
            // A result block of 0 means the pair has none.
            if (!DieInCeMap(ch, ce) || block == 0) continue;
            const u8 map = AP_INIState.ucCEMap[ce * 4 + ch];
            // The shown position from the CE map names files and rows, while the list entries
            // below keep the physical ch and ce. An entry of 0x2E is channel 2, bank 3, LUN 1.
            const int uiCh = map & 3, uiBk = (map >> 2) & 7, die = (map >> 5) & 3;
            DebugLogPrint("==========[ZV]CH%d\t BK %d  \n", ch, ce);
            const PageOutcome got = src.Read(ch, ce, block, kBbTableSlot);
            if (got == PageOutcome::CommandFailed) {
                DebugLogPrint("RDT Page read: fail. Block:%u  Page: %u \n", block, bbPage);
                DebugLogPrint("Read command fail (01)\n");
                continue;
            }
            if (got != PageOutcome::Good) {
                DebugLogPrint(got == PageOutcome::StatusNotDone
                                  ? "Read C:%d B:%d Page:%d Sts Command Fail(SORTING BBTABLE_PAGE_NO)\n"
                                  : "Read C:%d B:%d Page:%d Status Fail(SORTING BBTABLE_PAGE_NO)\n",
                              ch, ce, bbPage);
                DebugLogPrint("Get BB table Fail !!\n");
                continue;
            }
            DebugLogPrint("Read C:%d B:%d Page:%d Success\n", ch, ce, bbPage);
            const std::span<const u8> page = src.Page(ch);
            // A page that reads well but does not start with "BB" holds no table; the die is
            // passed over without a file or a list entry.
            if (!HasText(page, 0, "BB")) continue;
            const std::string raw =
                s.folders.rawData +
                StrFormat("Sorting_CH%02x_BK%02x_Lun%02x_AllBadBlock.raw", uiCh, uiBk, die);
            // The showing's folder is unfinished until CompleteResultFolders, which refuses to
            // name it complete when a file of it was lost (and the window says so).
            if (!s.folders.rawData.empty()) (void)fn_WriteDataFile(raw, page);
            // The raw page is already written by now, so a table refused below still leaves its
            // dump behind.
            const u16 n = Le16(page, 2);
            DebugLogPrint(
                "[ZV][Chnmu%d\t Bknmu %d][ CH:%d Bk:%d Lun:%d ],Get BB table Block =0x%04X Page: %u  "
                "BBNum = 0x%04X(16)BBNum = %d(10) \n",
                ch, ce, uiCh, uiBk, die, block, 0u, n, n);
            DBGMessage(s, StrFormat("[CH:%d Bk:%d Lun:%d],Get BB table Block =0x%04X Page: %u  BBNum = "
                                    "0x%04X(16)BBNum = %d(10) \n",
                                    uiCh, uiBk, die, block, 0u, n, n));
            // A count over the die's blocks, or one that runs past the page, is refused alike.
            const BbTable table = DecodeBbTable(page, limit);
            if (table.refusal != BbRefusal::None) {
                DebugLogPrint("====== > BB num overflow break\n");
                DBGMessage(s, StrFormat("======> BB num(%d) overflow(%d) break\n", n, limit));
                continue;
            }
            DebugLogPrint("%s\n", std::string(156, '.').c_str());
            const std::string reportName =
                s.folders.allBadBlock + StrFormat("AllBB_BK%01d(L%d)CH%01d.ms0", uiBk, die, uiCh);
            std::string report =
                StrFormat("TOTAL CH: %d, TOTAL BK: %d,", s.ucChannelCount, s.ucBankCount) +
                StrFormat(" %d Plane, %d LUN, TOTAL BLK: %d, EXTEND BLK: %d\r\n", AP_FlashSet.ucPlanes,
                          std::max<u8>(AP_Flash.ucLun, 1), limit, AP_Flash.wCEExtendBlock) +
                "====================All Bad====================\r\n";
            for (const BbEntry& e : table.entries) {
                std::vector<std::string> row = {std::to_string(++rowNo), std::to_string(uiBk),
                                                std::to_string(uiCh), std::to_string(die),
                                                StrFormat("0x%04x", e.unit)};
                // An entry with an empty line, for a mask of 0 or above 15, still gets its list
                // entry and its row.
                if (const std::string line = BadBlockReportLine(e, planes, uiBk, uiCh, die); !line.empty()) {
                    report += line;
                    DBGMessage(s, line);
                }
                toList(BadBlockRecEntry(e, planes, ch, ce));
                // One column per plane of the drive, a single space marking a good one, so a row
                // has 5 + planes columns.
                for (u32 k = 0; k < planes; ++k)
                    row.push_back(e.planeMask >> k & 1
                                      ? StrFormat("0x%04x", static_cast<unsigned>(e.unit * planes + k))
                                      : " ");
                rows.push_back(std::move(row));
            }
            if (!s.folders.allBadBlock.empty()) (void)WriteResultText(reportName, report);  // as above
            // Comes after the table's own entries and is added even when the table is empty: a die
            // with 3 entries adds 4 to COUNT.
            toList(BadBlockRecResultBlock(block, planes, ch, ce));
        }
    }
    // Written once after the loop, so the total is known.
    list += "\n" + StrFormat("COUNT=%d\n", static_cast<int>(listCount));
    if (!s.folders.openFileTime.empty())
        (void)WriteResultText(s.folders.openFileTime + "Sorting_AllBB.ms1", list);  // as above
    DebugLogPrint("SaveBBTable [E]\n");
    return 1;
}

}  // namespace results
