// Code-block search and loader-block choice.
#include "KQLib/procedures/V_ProcCodeSearch.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "KQLib/access/SysParamParse.h"
#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/transport/V_Access.h"

namespace {

constexpr u8 kSortingModeSpi = 6;
constexpr u8 kNoDie = 0xFF;
constexpr u16 kNoBlock = 0xFFFF;
constexpr int kCodeBlocks = 4;
constexpr int kBlocksPerDie = 2;
constexpr size_t kMaskMapBytes = kPortChannels * kPortBanks;
constexpr size_t kRawDumpBytes = 256;
constexpr u16 kLogNoSearch = 0x40;  // [RDSetting] DisableMptLog: no search lines
constexpr u8 kInheritTestFirmware = 1;
constexpr u8 kInheritSystemFirmware = 2;
constexpr u8 kResultEccMode = 2;
constexpr u8 kMarkPageIndex = 2;
constexpr u8 kWholeInfoPageIndex = 15;
constexpr size_t kMarkTotalsAt = 8;
constexpr size_t kWholeInfoMaxTempAt = 160;

u32 PageBytes() {
    return AP_Flash.ucSectorPerPage * 512u;
}
int Channels() {
    return std::min<int>(AP_FlashSet.ucChannel, kPortChannels);
}
int Banks() {
    return std::min<int>(AP_FlashSet.ucBankNum, kPortBanks);
}
bool Present(int ch, int bank) {
    return AP_INIState.bBank_Ch_Remap[ch][bank] != kNoDie;
}
bool SearchLines() {
    return (AP_INIState.DisableMptLog & kLogNoSearch) == 0;
}

// Reads the first loader page of a block raw into the channel's slot; true when the drive found
// data there and it carries the loader-block tag.
bool HoldsLoaderPage(u8 port, u8* work, u8 ch, u8 bank, u16 block) {
    u8* slot = work + ch * PageBytes();
    std::memset(work, 0, 4);
    if (!VA_ReadPage(port, ch, bank, block, AP_FlashSet.wPageMap[0], 0, 1, work, AP_Flash.ucSectorPerPage)) {
        DebugLogPrint("Page read: fail.\n");
        return false;
    }
    u8 status = 0, extra = 0;
    if (VC_GetStatus(port, &status, &extra) != VC_RESULT_DONE || status == 0) return false;
    if (slot != work) std::memmove(work, slot, PageBytes());
    return IsValidLoaderPage(std::span<const u8>(work, PageBytes()));
}

// The GDP's proposal: its code-block search, then its mask map read into the buffer.
bool GdpProposal(u8 port, u8* work, u8 searchType) {
    return VA_GDP_ExecProg(port, kExecProgPreCheckCodeBlock, 0, searchType, 0) &&
           VA_GDP_GetLoaderBlock(port, work, 1);
}

// One page of a die's RDT result block, read into a page of its own so that the search's masks at
// the start of the working buffer stay as they are.
bool ReadResultPage(u8 port, u8 ch, u8 bank, u8 index, std::vector<u8>& page) {
    page.assign(size_t{kPortChannels} * PageBytes(), 0);
    const u16 block = AP_RDT_Param.wRsltBlk[port][ch][bank];
    if (!VA_ReadPage(port, ch, bank, block, AP_FlashSet.wPageMap[index], kResultEccMode, 1, page.data(),
                     AP_Flash.ucSectorPerPage))
        return false;
    page.erase(page.begin(), page.begin() + ch * PageBytes());
    return true;
}

// A previous system firmware passes its drive totals and the RDT's maximum temperature on.
void TakeResultTotals(u8 port, u8 ch, u8 bank) {
    _AP_Instance& rec = AP_Instance[port];
    std::vector<u8> page;
    if (!ReadResultPage(port, ch, bank, kMarkPageIndex, page)) return;
    const u8* t = page.data() + kMarkTotalsAt;
    WriteShownFigures(port, [t](_AP_Instance& r) {
        r.dwRdtTotalBad = GetLe32(t);
        r.dwRdtEccFail = GetLe32(t + 4);
        r.dwRdtProgFail = GetLe32(t + 8);
        r.dwRdtEraseFail = GetLe32(t + 12);
        r.dwRdtFactoryBad = GetLe32(t + 16);
    });
    if (!ReadResultPage(port, ch, bank, kWholeInfoPageIndex, page)) return;
    WriteShownFigures(port, [&page](_AP_Instance& r) {
        r.wMaxTemp = static_cast<u16>(page[kWholeInfoMaxTempAt] | page[kWholeInfoMaxTempAt + 1] << 8);
    });
    DebugLogPrint("(%d) RDT MAX TEMP = %d\n", port, rec.wMaxTemp);
}

// With code blocks found and automatic inheritance on: the firmware the code blocks hold must be
// one to inherit from, or a test firmware is forced.
bool InheritFromCodeBlocks(u8 port, u8* work) {
    _AP_Instance& rec = AP_Instance[port];
    bool found = false;
    for (int ch = 0; ch < Channels() && !found; ++ch) {
        int bank = 0;
        while (bank < Banks() && !Present(ch, bank)) ++bank;
        if (bank == Banks()) continue;
        if (rec.ucInheritState == kInheritTestFirmware) {
            DebugLogPrint("FW is RDT \n");
            DebugLogPrint("Port %d, GDP get LDBK!!! \n", port + 1);
            found = true;
        } else if (rec.ucInheritState == kInheritSystemFirmware && rec.ucRdtMode) {
            DebugLogPrint("FW is SYS \n");
            found = true;
            TakeResultTotals(port, static_cast<u8>(ch), static_cast<u8>(bank));
        }
    }
    if (!found && AP_INIState.ForceInheritRDT) {
        DebugLogPrint("No Code block RDT or FW \n ");
        DebugLogPrint("Force inherit RDT\n ");
        DebugLogPrint("Port %d, GDP get LDBK!!! \n", port + 1);
        if (!GdpProposal(port, work, 0)) return false;
        rec.ucInheritState = kInheritTestFirmware;
        found = true;
    }
    if (!found) DebugLogPrint("check Code block RDT or FW fsil \n ");
    return found;
}

// Without code blocks in the NAND the GDP proposes them, unless the settings need the drive's
// previous firmware.
bool AskGdp(u8 port, u8* work) {
    const _AP_INIState& s = AP_INIState;
    const _AP_Instance& rec = AP_Instance[port];
    const bool mpt = s.ToolMode == kToolMpt;
    DebugLogPrint("Port %d, GDP get LDBK!!! \n", port + 1);
    u8 searchType = s.EnFactoryBad ? 1 : 0;
    if (mpt && s.EnAutoInherit && rec.ucRdtMode && rec.ucInheritState == kInheritTestFirmware &&
        rec.bSortResultOnly) {
        if (!GdpProposal(port, work, 0)) return false;
        searchType = 0;
    } else {
        if (mpt && (s.EnInheritFW || s.EnAutoInherit)) return false;
        if ((s.EnInheritRDT || s.EnInheritSORTING) && (s.SNInherit || s.UIDInherit) &&
            rec.ucInheritState == kInheritTestFirmware)
            return false;
    }
    return GdpProposal(port, work, searchType);
}

// Up to two code blocks per die from the proposal, lowest first.
int ChooseBlocks(u8 port, u8 (&proposal)[kPortChannels][kPortBanks]) {
    _AP_Instance& rec = AP_Instance[port];
    DebugLogPrint("Get Die Map\n");
    std::memset(rec.CodeBlockDieMap, 0, sizeof rec.CodeBlockDieMap);
    rec.aLoaderBlockNo[0] = rec.aLoaderBlockNo[1] = kNoBlock;
    rec.ucLoaderBlockCount = 0;
    int total = 0;
    for (int ch = 0; ch < Channels(); ++ch)
        for (int bank = 0; bank < Banks(); ++bank) {
            if (!Present(ch, bank)) {
                proposal[ch][bank] = 0;  // a die that is not there holds no code
                continue;
            }
            u8 location = 0;
            int taken = 0;
            for (int k = 0; k < kCodeBlocks && taken < kBlocksPerDie; ++k) {
                if (!(proposal[ch][bank] >> k & 1)) continue;
                location = static_cast<u8>(location | 1u << k);
                const u8 fwBank = AP_INIState.FwBankSet[bank];
                if (fwBank < kPortBanks) rec.CodeBlockDieMap[fwBank][ch] |= static_cast<u8>(1u << k);
                rec.aLoaderBlockNo[taken++] = static_cast<u16>(k);
                ++total;
            }
            proposal[ch][bank] = location;
            DebugLogPrint("LdrBlkStatus[%d][%d]=%x , bBlocklocation=%x ,bGDCount=%d, bCBCount=%d\n", ch, bank,
                          location, location, taken, total);
        }
    DebugLogPrint("Final bCBCount=%d\n", total);
    return total;
}

// Too few code blocks: the operator is told (through the window's thread, with a time-out), and
// the drive fails.
void TellTooFewCodeBlocks(u8 port, int threshold, int count) {
    DebugLogPrint("#######################  AP_INIState.bCB Threshold =%d \n", threshold);
    char text[128];
    std::snprintf(text, sizeof text, "Port(%d)Code block not enougth, Threshold(%d) > CB_Count(%d)", port + 1,
                  threshold, count);
    platform::PromptQuestion q;
    q.text = text;
    q.caption = kCodeBlockPromptCaption;
    q.icon = platform::PromptIcon::Warning;
    q.timeoutMs = kCodeBlockPromptMs;
    AskOperator(port, q);
    DebugLogPrint("Code block not enougth!!!\n");
}

}  // namespace

bool VP_SearchCodeBlock(u8 port, u8* work) {
    const _AP_INIState& s = AP_INIState;
    if (port >= kMaxPorts || s.ToolMode == kToolSort || s.EnFactoryBad || s.EnEraseSearch) return false;
    _AP_Instance& rec = AP_Instance[port];
    u8 masks[kPortChannels][kPortBanks] = {};
    for (int ch = 0; ch < Channels(); ++ch)
        for (int bank = 0; bank < Banks(); ++bank) {
            if (!Present(ch, bank)) continue;
            int taken = 0;
            for (u16 block = 0; block < kCodeBlocks; ++block) {
                if (!HoldsLoaderPage(port, work, static_cast<u8>(ch), static_cast<u8>(bank), block) ||
                    taken >= kBlocksPerDie)
                    continue;
                rec.aLoaderBlockNo[taken++] = block;
                masks[ch][bank] = static_cast<u8>(masks[ch][bank] | 1u << block);
            }
        }
    int total = 0;
    for (int ch = 0; ch < Channels(); ++ch)
        for (int bank = 0; bank < Banks(); ++bank) {
            if (SearchLines())
                DebugLogPrint("Search Code Block  at Ch%d,BK%d ,  %02x \n", ch, bank, masks[ch][bank]);
            if (!Present(ch, bank)) continue;
            const int n = std::popcount(static_cast<unsigned>(masks[ch][bank] & 0x0F));
            if (SearchLines()) DebugLogPrint("CBLnmu = %d \n ", n);
            total += n;
        }
    std::memcpy(work, masks, kMaskMapBytes);
    DebugLogPrint(" ucLDBKCount = %d \n", total);
    if (total == 0) return false;
    DebugLogPrint("Port %d, MPT get LDBK!!! \n", port + 1);
    return true;
}

bool PROC_GetLoaderBlock(u8 port, u8* work) {
    const _AP_INIState& s = AP_INIState;
    DebugLogPrint("######### - [%d] PROC_GetLoaderBlock\n", port);
    if (port >= kMaxPorts) return false;
    if (s.ToolMode == kToolSort && AP_RDT_Param.RunSortingMode == kSortingModeSpi) return true;
    _AP_Instance& rec = AP_Instance[port];

    if (VP_SearchCodeBlock(port, work)) {
        if (s.EnAutoInherit && !InheritFromCodeBlocks(port, work)) return false;
    } else if (!AskGdp(port, work)) {
        return false;
    }

    DumpRawFile("LDR.raw", work, kRawDumpBytes);
    u8 proposal[kPortChannels][kPortBanks] = {};
    for (int ch = 0; ch < Channels(); ++ch)
        for (int bank = 0; bank < Banks(); ++bank) proposal[ch][bank] = work[ch * kPortBanks + bank];
    if (s.Enassign_CB) {
        DebugLogPrint("Port %d, Assign get LDBK!!! \n", port + 1);
        // The assigned map names every [channel][bank] slot; only the flash's own take code blocks
        // (a mask on a die the flash lacks is a loader block the firmware refuses to look for).
        for (int ch = 0; ch < kPortChannels; ++ch)
            for (int bank = 0; bank < kPortBanks; ++bank)
                proposal[ch][bank] = ch < Channels() && bank < Banks() ? s.DieMapLocation[ch][bank] : 0;
    }
    std::memcpy(rec.LdrBlkStatus, proposal, sizeof proposal);

    const int count = ChooseBlocks(port, proposal);
    std::memcpy(rec.LdrBlkStatus, proposal, sizeof proposal);
    if (s.MPTCB_Threshold > count) {
        TellTooFewCodeBlocks(port, s.MPTCB_Threshold, count);
        return false;
    }
    for (int ch = 0; ch < kPortChannels; ++ch)
        for (int bank = 0; bank < kPortBanks; ++bank)
            rec.ldrblk[ch * kPortBanks + bank] = rec.ldrblkCopy[ch * kPortBanks + bank] = proposal[ch][bank];
    // The download writes the copies the map holds: one block per die is one copy, and a writer
    // told to write a second would find no block for it on any die.
    rec.ucLoaderBlockCount = LoaderCopyCount(rec.ldrblk);
    DebugLogPrint("Loader block copies per die = %d\n", rec.ucLoaderBlockCount);
    if (rec.ucLoaderBlockCount == 0) {
        DebugLogPrint("FAILED(PROC_GetLoaderBlock): no die has a code block\r\n");
        return false;
    }
    return true;
}
