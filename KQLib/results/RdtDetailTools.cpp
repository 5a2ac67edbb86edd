/*
 * Holds the work behind three separate requests of the detail window, which share no state of
 * their own. The table functions only format or load data, while GetUartLog reads the drive page
 * by page and writes files as it goes. The block count and the UART loop take their limits from
 * the global flash records AP_Flash and AP_FlashSet, so those must describe the connected flash
 * before a call. Failures come back as an empty result or as text in the outcome, with details in
 * the debug log.
 */
#include "KQLib/results/RdtDetailTools.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/results/ResultFiles.h"
#include "platform/FileSave.h"

namespace results {

// An out-of-range lun gives no rows, so a caller can tell it from a table of zeros. The check
// comes first because lun is used as an array index right below it; -1 passes because it selects
// the all-LUN tables and is not used as an index.
std::vector<std::vector<std::string>> BadBlockCountRows(const RdtDetailState& s, bool factory, int lun) {
    if (lun < -1 || lun >= kDetailLuns) return {};
    const PerCell<std::uint32_t>& counts = lun < 0
                                               ? (factory ? s.nAllLunFactoryBadCnt : s.nAllLunAllBadCnt)
                                               : (factory ? s.nLunFactoryBadCnt[lun] : s.nLunAllBadCnt[lun]);
    std::vector<std::vector<std::string>> rows;
    for (int c = 0; c < kDetailChannels; ++c) {
        std::vector<std::string> row{"CH" + std::to_string(c)};
        for (int e = 0; e < kDetailBanks; ++e) row.push_back(std::to_string(counts[c][e]));
        rows.push_back(std::move(row));
    }
    return rows;
}

// An empty result is different from 0: it tells the caller to leave the buttons alone, not to
// disable them all.
std::optional<int> EnabledLunButtons(u32 luns) {
    if (luns == 1 || luns == 2 || luns == 4 || luns == 8) return static_cast<int>(luns);
    return std::nullopt;
}

// A LUN count of 0 is taken as 1, which also keeps the division defined. The extended blocks are
// added after the division, as they are not shared out between the LUNs: 4096 blocks, 2 LUNs and
// 100 extended blocks give 2148.
u32 CompareBlockCount() {
    const u32 luns = std::max<u32>(AP_Flash.ucLun, 1);
    return AP_Flash.wTotalBlock / luns + AP_Flash.wCEExtendBlock;
}

std::optional<std::vector<u8>> LoadCompareTable(const std::filesystem::path& file, u32 count) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        DebugLogPrint("######### - Can't open Raw!\n");
        return std::nullopt;
    }
    // The size is capped before allocation, so a huge count costs at most kCompareMaxBlocks bytes.
    // The zeros set here are what remains behind the end of a shorter file.
    std::vector<u8> bytes(std::min(count, kCompareMaxBlocks), 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Only bad() counts as a failure. A file shorter than the buffer sets the fail and end-of-file
    // bits but not the bad bit, so a short table is accepted with its zero tail.
    if (in.bad()) {
        DebugLogPrint("######### - Can't open Raw!\n");
        return std::nullopt;
    }
    return bytes;
}

namespace {
constexpr u16 kFirstUartPage = 128;
constexpr u8 kUartEccMode = 2;
}  // namespace

// Each page ends in one of three ways: a failed read command is noted and skipped, a status
// failure ends the loop, and a good page is written at once. Pages saved before a stop stay on
// disk and in the saved count. The operator's message is put together after the loop, except when
// the place is invalid or the folder cannot be made; those two return early.
UartLogOutcome GetUartLog(u8 port, const UartLogRequest& at, const std::filesystem::path& base) {
    DebugLogPrint("GetUartLog btn\n");
    UartLogOutcome out;
    // The channel count is capped at the window's own maximum, so a flash record with more
    // channels does not widen the accepted range.
    const long channels = std::min<long>(AP_FlashSet.ucChannel, kDetailChannels);
    const long banks = AP_FlashSet.ucBankNum;
    const long blocks = AP_FlashSet.wBlocks;
    // The request holds long values, and this check must come before the casts to u8 and u16
    // below; otherwise a large number would be cut down to a valid-looking channel, bank or block.
    if (at.channel < 0 || at.channel >= channels || at.bank < 0 || at.bank >= banks || at.block < 0 ||
        at.block >= blocks) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Uart log: CH %ld, Bank %ld, Block %ld is outside the flash (%ld x %ld x %ld)",
                      at.channel, at.bank, at.block, channels, banks, blocks);
        DebugLogPrint("%s\n", text);
        out.message = text;
        return out;
    }
    const u8 channel = static_cast<u8>(at.channel), bank = static_cast<u8>(at.bank);
    const u16 block = static_cast<u16>(at.block);
    const u8 lun = 0;
    // The folder is made with the first page found: a block without a log leaves none.
    const std::filesystem::path folder = base / "SORTFWUartLog";
    DiePages pages(port);
    // Chip enables count through the banks of one LUN before the next LUN begins, so with LUN 0
    // this equals the bank.
    const u8 ce = static_cast<u8>(lun * banks + bank);
    int writeFailed = 0;
    // A block with 128 pages or fewer never enters the loop and ends with the "no log page"
    // message.
    for (u32 page = kFirstUartPage; page < AP_FlashSet.wPages; ++page) {
        const PageRead r = pages.ReadPhysical(channel, ce, block, static_cast<u16>(page), kUartEccMode, true);
        if (r == PageRead::CommandFail) {
            DebugLogPrint("Read command fail (09)\n");
            out.readFailed.push_back(static_cast<u16>(page));
            continue;
        }
        if (r == PageRead::StatusCommandFail) {
            DebugLogPrint("Read Uart C:%d B:%d Page:%d Sts Command Fail\n", channel, bank, page);
            out.statusStopped = true;
            break;
        }
        if (r == PageRead::StatusFail) {
            DebugLogPrint("Read Uart C:%d B:%d Page:%d Status Fail\n", channel, bank, page);
            out.statusStopped = true;
            break;
        }
        DebugLogPrint("Read Uart C:%d B:%d Page:%d Success\n", channel, bank, page);
        std::error_code ec;
        // The folder test below decides, not the result of this call, since create_directories
        // also returns false when the folder already exists.
        std::filesystem::create_directories(folder, ec);
        if (!std::filesystem::is_directory(folder, ec)) {
            out.message = "Cannot create UartLog directory.";
            return out;
        }
        char name[96];
        std::snprintf(name, sizeof name, "Sorting_CH%02x_BK%02x_Lun%02x_UartLog_Page%u.raw", channel, bank,
                      lun, page);
        // Both counters are zero only before the first write attempt, so the sweep runs once per
        // call and cannot touch files of this run.
        if (out.saved == 0 && writeFailed == 0)
            // Each page is saved whole; what a killed earlier press left half-written goes first.
            platform::RemoveStaleTemporariesIn(folder.string(), [](std::string_view) { return true; });
        if (fn_WriteDataFile(folder / name, pages.Of(channel)))
            ++out.saved;
        else
            ++writeFailed;
    }
    // Names the first failed page and counts the others: failures on pages 130, 131 and 140 give
    // "Page:130 and 2 more pages".
    if (!out.readFailed.empty()) {
        char text[160];
        std::snprintf(text, sizeof text, "RDT Page read: fail. Block:%u  Page:%u", block,
                      out.readFailed.front());
        out.message = text;
        if (out.readFailed.size() > 1)
            out.message += " and " + std::to_string(out.readFailed.size() - 1) + " more pages";
    }
    // Reached when no page was found and no read command failed, which includes a status failure
    // on the first page tried.
    if (out.saved == 0 && writeFailed == 0 && out.readFailed.empty()) {
        char text[160];
        std::snprintf(text, sizeof text, "Uart log: no log page in CH %ld, Bank %ld, Block %ld", at.channel,
                      at.bank, at.block);
        DebugLogPrint("%s\n", text);
        out.message = text;
    }
    // Write failures are added on a new line, so an earlier message about failed reads is kept.
    if (writeFailed > 0) {
        if (!out.message.empty()) out.message += "\n";
        out.message += "Uart log: " + std::to_string(writeFailed) + " page files could not be written in " +
                       folder.string();
    }
    return out;
}

}  // namespace results
