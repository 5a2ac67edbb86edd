// Three tools of the sorting-result detail window that work on what the readers left, or read the
// drive once more: the bad-block count table ("CE/CH BB info"), the loading of an ECC compare file
// (one byte per block of one LUN, as the ECC-info dumps are written), and "Get Uart Log" (the
// sorting firmware's UART log pages of one block, saved page by page).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/RdtDetailState.h"

namespace results {

// ---- Bad-block counts. Rows "CH0" to "CH3", each with the counts of CE0 to CE7 ("%d"), whatever
// the flash's channel and CE counts: all bad blocks (factory false) or factory bad blocks, of one
// LUN (0-7) or, with lun -1, of all LUNs together.
std::vector<std::vector<std::string>> BadBlockCountRows(const RdtDetailState& s, bool factory, int lun);
// How many of "Lun0" to "Lun7" are enabled for the flash's LUN count (1, 2, 4 or 8); nothing for
// another count (the buttons keep their state).
std::optional<int> EnabledLunButtons(u32 luns);

// ---- ECC compare tables.
inline constexpr u32 kCompareMaxBlocks = 8192;
// The blocks of one LUN: blocks per CE / LUNs + extended blocks (of the flash records).
u32 CompareBlockCount();
// Up to `count` bytes of the file (at most kCompareMaxBlocks), a shorter file zero-filled; nothing
// when the file cannot be read ("######### - Can't open Raw!" in the log).
std::optional<std::vector<u8>> LoadCompareTable(const std::filesystem::path& file, u32 count);

// ---- UART log.
struct UartLogRequest {
    long channel = 0;
    long bank = 0;
    long block = 0;
};
struct UartLogOutcome {
    int saved = 0;                // page files written
    std::vector<u16> readFailed;  // pages whose read command failed (the loop goes on)
    bool statusStopped = false;   // a status failure ended the loop
    std::string message;          // one message for the operator, or empty
};
// Reads pages 128 to pages-per-block - 1 of the block (LUN 0) and saves each as
// "<base>SORTFWUartLog/Sorting_CH%02x_BK%02x_Lun%02x_UartLog_Page%d.raw" (one page of the page's
// size). Channel, bank and block are checked against the flash geometry before anything is read.
// The folder is made only once a page was found; a block without one says so in the message.
// Sends drive commands: not on the window's thread.
UartLogOutcome GetUartLog(u8 port, const UartLogRequest& at, const std::filesystem::path& base);

}  // namespace results
