// Shared by the table page generators, the verifier and the read-back parsers: their log routing
// and the page helpers of the generators.
#pragma once

#include "KQLib/log/DebugLog.h"
#include "KQLib/images/V_RemapTables.h"

// Headers, totals and parser lines go to the port's PFT log unless DisableMptLog bit 0 is set.
#define TBL_PFT(m, ...)                                                      \
    do {                                                                     \
        if ((m).env.PftLines()) DebugLogPrintFile((m).pPftLog, __VA_ARGS__); \
    } while (0)
// Per-bank and per-entry lines of the generators, unless DisableMptLog bit 2 is set.
#define TBL_RAW(m, ...)                                          \
    do {                                                         \
        if ((m).env.EntryLines()) DebugLogPrintRaw(__VA_ARGS__); \
    } while (0)

// Allocates and zeroes page [index] of the set and writes its signature.
std::vector<u8>& NewTablePage(TablePageSet& pages, int index, const RemapGeometry& g, u8 type);
// True when the writer kept everything inside the page; otherwise logs which page overflowed.
bool TablePageFits(const _VectorInfo& m, const TablePageWriter& w, const char* table, int ch);

// Pair counts of the remap or virtual-remap pages of all channels.
struct PairTotals {
    u32 valid = 0;
    u32 reserve = 0;
    u32 chReserve[kRmMaxCh] = {};
    void AddReserve(int ch, u32 n) {
        reserve += n;
        chReserve[ch] += n;
    }
    // Logs the totals and stores them into the count set (the virtual reserve total is added).
    void Store(const _VectorInfo& m, RemapCountSet& counts, bool virt) const;
};
