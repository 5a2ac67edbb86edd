/*
 * Gathers the flash, firmware and tool settings into a zeroed local parameter block and copies it
 * to the caller in one step once it is complete. DieListsUsable guards both public functions,
 * because the helpers after it index the channel and bank lists by count and shift by their
 * entries without checking again. Most values come from records shared by the ports; the loader
 * blocks and the sweep delays are the port's own. StoreGdpMaxCounts derives its two maxima with
 * the same helpers as the block, so the settings record and the block agree as long as the lists
 * stay unchanged.
 */
#include "KQLib/images/GdpParam.h"

#include <bit>
#include <cstring>

#include "KQLib/images/LdpcInitTables.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/PortDevInfo.h"

// The finished struct is copied out as raw bytes with no conversion per field, so the host's byte
// order becomes the block's.
static_assert(std::endian::native == std::endian::little, "the drive's records are little-endian");

namespace {

// The loops skip an entry of this value and go on, so used entries may still follow it.
constexpr u8 kListEnd = 0xFF;
constexpr u8 kSortingModeSpi = 6;

// ceil(log2(value)): the halvings down to 1, one more when value is no power of two; 0 and 1 give 0.
u8 CeilShift(u32 value) {
    // Taking value - 1 keeps exact powers from rounding up: 1024 gives bit_width(1023) = 10, 1025
    // gives 11. Without the guard, 0 would wrap and give 32.
    return value <= 1 ? 0 : static_cast<u8>(std::bit_width(value - 1));
}

// The channel and bank lists index a 4 x 8 die map and a 32-bit die mask: every entry in use must
// lie inside it, and the counts must name a used entry.
bool DieListsUsable(const char* who = "Write_GDP_DPD") {
    const _AP_INIState& s = AP_INIState;
    // Checked first because the last test reads the lists at count - 1; a count of 0 would index
    // before the array.
    if (s.MPChannel < 1 || s.MPChannel > 4 || s.MPBank < 1 || s.MPBank > 8) {
        DebugLogPrint("%s refused: MPChannel %d, MPBank %d (1-4 channels and 1-8 banks)\n", who, s.MPChannel,
                      s.MPBank);
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        const u8 c = s.FwChannelSet[i];
        // With channels up to 3 and banks up to 7, channel x 8 + bank ends at 31, the last loader
        // block entry and the last bit of the die mask.
        if (c != kListEnd && c >= 4) {
            DebugLogPrint("%s refused: FwChannelSet[%d] = %d is no channel\n", who, i, c);
            return false;
        }
    }
    for (int i = 0; i < 8; ++i) {
        const u8 b = s.FwBankSet[i];
        if (b != kListEnd && b >= 8) {
            DebugLogPrint("%s refused: FwBankSet[%d] = %d is no bank\n", who, i, b);
            return false;
        }
    }
    // MaxChans and MaxBanks add 1 to exactly these entries; an unused one, 0xFF, would wrap to 0
    // in a byte.
    if (s.FwChannelSet[s.MPChannel - 1] == kListEnd || s.FwBankSet[s.MPBank - 1] == kListEnd) {
        DebugLogPrint("%s refused: MPChannel %d / MPBank %d point past the channel or bank list\n", who,
                      s.MPChannel, s.MPBank);
        return false;
    }
    // The LUN count divides wBlocks when the block shift is worked out.
    if (AP_FlashSet.ucLunNum == 0) {
        DebugLogPrint("%s refused: the flash type has no LUN\n", who);
        return false;
    }
    return true;
}

void LogLoaderBlocks(const _DPD_PARAM_GDP& p) {
    for (int i = 0; i < 32; ++i)
        DebugLogPrint("Write_GDP_DPD =============pDPDParam->bLdrBlockNo[%d]= 0x%x \n", i, p.bLdrBlockNo[i]);
}

void LogDieLists() {
    for (int i = 0; i < 4; ++i)
        DebugLogPrint("Write_GDP_DPD ========AP_INIState.FwChannelSet[%d]= 0x%x \n", i,
                      AP_INIState.FwChannelSet[i]);
    for (int i = 0; i < 8; ++i)
        DebugLogPrint("Write_GDP_DPD ========AP_INIState.FwBankSet[%d]= 0x%x \n", i,
                      AP_INIState.FwBankSet[i]);
}

// Highest enabled channel and bank + 1, from lists DieListsUsable accepted.
u8 MaxChans(const _AP_INIState& s) {
    // Reads one entry instead of searching, so the list has to ascend for this to be the highest:
    // {0, 2, 0xFF, 0xFF} with MPChannel 2 gives 3.
    return static_cast<u8>(s.FwChannelSet[s.MPChannel - 1] + 1);
}
u8 MaxBanks(const _AP_INIState& s) {
    return static_cast<u8>(s.FwBankSet[s.MPBank - 1] + 1);
}

// For vendor codes 2, 3 and 5 the page count is divided by 3 first unless cellType is 1: 768 pages
// give 256 and shift 8, but with cellType 1 they give shift 10. An unlisted vendor gets 0.
u8 PageShift(u8 vendor, u8 cellType, u16 pages) {
    switch (vendor) {
        case 0:
        case 1:
        case 4:
        case 6:
            return CeilShift(pages);
        case 2:
        case 3:
        case 5:
            return CeilShift(cellType == 1 ? pages : pages / 3);
        default:
            return 0;
    }
}

}  // namespace

bool Write_GDP_DPD(u8 port, u8* dst) {
    // The port indexes AP_Instance and tbl_PortDevInfo further down, so its range is settled
    // first.
    if (port >= kMaxPorts || !DieListsUsable()) return false;
    const _AP_INIState& s = AP_INIState;
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    _DPD_PARAM_GDP p;
    // Reserved bytes, and fields that a branch below skips, thus go out as zero.
    std::memset(&p, 0, sizeof p);

    p.ucVendor = AP_FlashSet.ucVendor;
    p.ucCellType = AP_FlashSet.ucCellType;
    p.wBlocks = AP_FlashSet.wBlocks;
    p.wExtendBlocks = AP_Flash.wCEExtendBlock;
    p.wPages = AP_FlashSet.wPages;
    p.wPageSizeKB = AP_FlashSet.wPageSizeKB;
    p.ucLunNum = AP_FlashSet.ucLunNum;
    p.ucPlanes = AP_FlashSet.ucPlanes;
    p.wLun1BuOffset = AP_Flash.wExtendBlockUnit;
    p.ucEccMode = AP_FlashSet.ucEccMode;
    p.ucFlashIF = AP_Flash.ucFlashIF;
    p.wDefPercentage = AP_FwSet.DefPercentage;

    // Sizes alternate decoder, encoder: ECC mode 1 selects pair 1, entries 2 and 3, which are 5276
    // and 2928 bytes. A mode above 4 has no pair and leaves both sizes 0.
    if (const auto pair = LdpcPairForEccMode(p.ucEccMode)) {
        p.wLdpcDecSize = static_cast<u16>(LdpcInitSizes[2 * *pair]);
        p.wLdpcEncSize = static_cast<u16>(LdpcInitSizes[2 * *pair + 1]);
    }

    for (int i = 0; i < 32; ++i) p.bLdrBlockNo[i] = static_cast<u8>(AP_Instance[port].ldrblk[i]);
    LogLoaderBlocks(p);
    if (!rewrite) {
        for (int ci = 0; ci < 4; ++ci) {
            const u8 c = s.FwChannelSet[ci];
            if (c == kListEnd) continue;
            for (int bi = 0; bi < 8; ++bi) {
                const u8 b = s.FwBankSet[bi];
                if (b == kListEnd) continue;
                // Only enabled dies get the marker; a disabled die keeps its 0. Channel 1, bank 2
                // is entry 10.
                if (p.bLdrBlockNo[c * 8 + b] == 0) p.bLdrBlockNo[c * 8 + b] = kNoLoaderBlock;
            }
        }
        LogDieLists();
        LogLoaderBlocks(p);
        // Overrides the whole table, disabled dies included. It runs after the logging, so the log
        // shows the entries as they were before.
        if (s.ToolMode == kToolSort && AP_RDT_Param.RunSortingMode == kSortingModeSpi)
            std::memset(p.bLdrBlockNo, kNoLoaderBlock, sizeof p.bLdrBlockNo);
    }

    const u8 cw[7] = {s.CwFormat_meta_size, s.CwFormat_meta_use, s.CwFormat_meta_cmp,  s.CwFormat_mcrc_en,
                      s.CwFormat_mcrc_mode, s.CwFormat_mpecc_en, s.CwFormat_mpecc_mode};
    std::memcpy(p.bCwFormat, cw, sizeof cw);

    // The settings record got the same two values when the run started (StoreGdpMaxCounts): a
    // port's worker never writes the record the other ports read.
    p.bMaxChans = MaxChans(s);
    p.bMaxBanks = MaxBanks(s);
    DebugLogPrint("MPChannel  %d \n", s.MPChannel);
    DebugLogPrint("MPBank  %d \n", s.MPBank);
    LogDieLists();
    DebugLogPrint("pDPDParam->bMaxChans  %d \n", p.bMaxChans);
    DebugLogPrint("pDPDParam->bMaxBanks  %d \n", p.bMaxBanks);

    p.bChannel = AP_FlashSet.ucChannel;
    p.bBank = AP_FlashSet.ucBankNum;
    p.wOpCmdType = AP_Flash.bOPCmdType;
    // Blocks per LUN: 2048 blocks on 2 LUNs give 1024 and shift 10.
    p.bBlockShift = CeilShift(AP_FlashSet.wBlocks / AP_FlashSet.ucLunNum);
    p.bPageShift = PageShift(p.ucVendor, p.ucCellType, p.wPages);

    p.bFunBitMap = s.FunBitMap;
    p.bForceNandType = s.forceNANDtype;
    p.bSortingMode = AP_RDT_Param.RunSortingMode;
    p.bAutoDetect = AP_OtSet.IsAutoDetect;

    // Channels 0 and 1 with banks 0 and 1 set bits 0, 1, 8 and 9, giving 0x303. The unsigned 1u
    // lets bit 31 be set for channel 3, bank 7.
    u32 map = 0;
    for (int ci = 0; ci < 4; ++ci) {
        const u8 c = s.FwChannelSet[ci];
        if (c == kListEnd) continue;
        for (int bi = 0; bi < 8; ++bi) {
            const u8 b = s.FwBankSet[bi];
            if (b != kListEnd) map |= 1u << (c * 8 + b);
        }
    }
    p.dwModuleCECHMap = map;
    DebugLogPrint(
        "Write_FW_DPD =====================================================pDPDParam->dwModuleCECHMap = %04x "
        "\n",
        map);

    p.bB0KB = s.EnB0KB;
    p.bNandClass = s.NandClass;
    p.bOpCmdType2 = AP_Flash.ucNandOption;
    p.bIDListChange = s.ChangeIDList;
    p.bSuperDie = AP_RDT_Param.EnSuperDie ? 2 : 0;
    p.bThrottleTHRD = s.ThrottleTHRD;
    p.bThrottleDiv = s.ThrottleDiv;
    p.bM26 = s.EnM26;
    // Page data plus spare bytes: 16 KB with 2048 spare bytes is 18432. The sum has to stay below
    // 65536 to fit the field.
    p.wPageLength = static_cast<u16>(AP_FlashSet.wPageSizeKB * 1024u + AP_Flash.wSpareBytes);

    std::memcpy(p.InitTiming, &AP_FwSet.InitTMC, kFlashTimingCopyBytes);
    // The sweep delays belong to one port, so they are merged into a copy; the shared BestTMC
    // keeps its values for the other ports. The initial timing goes out without them.
    _FLASH_TIMING best = AP_FwSet.BestTMC;
    if (s.NandSweepFirst) {
        const _PortDevInfo& dev = tbl_PortDevInfo[port];
        for (int i = 0; i < 4; ++i) {
            DebugLogPrint("ORI NPHY_IO_DELAY[%d] = 0x%08X\n", i, best.dwnphy_io_delay[i]);
            best.dwnphy_io_delay[i] =
                MergeSweepDelay(best.dwnphy_io_delay[i], dev.dwNandSweep_DQSI, dev.dwNandSweep_DQSO, i);
            DebugLogPrint("NEW NPHY_IO_DELAY[%d] = 0x%08X\n", i, best.dwnphy_io_delay[i]);
        }
    }
    std::memcpy(p.BestTiming, &best, kFlashTimingCopyBytes);

    std::memcpy(dst, &p, sizeof p);
    return true;
}

bool StoreGdpMaxCounts() {
    if (!DieListsUsable("StoreGdpMaxCounts")) return false;
    AP_INIState.MaxChNum = MaxChans(AP_INIState);
    AP_INIState.MaxCENum = MaxBanks(AP_INIState);
    return true;
}
