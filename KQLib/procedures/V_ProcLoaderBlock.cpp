#include "KQLib/procedures/V_ProcLoaderBlock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>
#include <vector>

#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"

namespace {

constexpr u32 kSectorBytes = 512;
constexpr u32 kMinPageBytes = 4096;
constexpr u8 kNoDie = 0xFF;
constexpr int kMaxCopies = 2;
constexpr int kAllCopies = -1;

// Per port: 1 + the one copy the writer is limited to, or 0 for every copy. Each port's worker sets
// only its own.
std::array<std::atomic<int>, kMaxPorts> g_copyOnly{};

// The read-back buffer of a port's page writes, made on the port's first compare and kept: a
// download writes hundreds of pages, and a fresh 128 KB buffer for each was mapped, faulted in,
// zeroed and unmapped again every time. Only the port's worker writes pages of its port.
std::span<u8> CompareBuffer(u8 port) {
    static std::array<std::vector<u8>, kMaxPorts> buffers;
    thread_local std::vector<u8> stray;
    std::vector<u8>& b = port < kMaxPorts ? buffers[port] : stray;
    if (b.size() != kLoaderWorkBufBytes) b.assign(kLoaderWorkBufBytes, 0);
    return b;
}

}  // namespace

LoaderCopyScope::LoaderCopyScope(u8 port, int copy) : port_(port) {
    if (port_ < kMaxPorts) g_copyOnly[port_] = copy + 1;
}

LoaderCopyScope::~LoaderCopyScope() {
    if (port_ < kMaxPorts) g_copyOnly[port_] = 0;
}

u16 LoaderCopyBlock(u16 mask, int copy) {
    for (u16 k = 0, n = 0; k < 4 && n < kMaxCopies; ++k) {
        if (!(mask >> k & 1)) continue;
        if (n == copy) return k;
        ++n;
    }
    return kNoLoaderBlock;
}

u8 LoaderCopyCount(std::span<const u16> ldrblk) {
    const u32 channels = std::min<u32>(AP_FlashSet.ucChannel, kPortChannels);
    const u32 banks = std::min<u32>(AP_FlashSet.ucBankNum, kPortBanks);
    int count = 0;
    for (u32 ch = 0; ch < channels; ++ch)
        for (u32 bk = 0; bk < banks; ++bk) {
            const size_t i = ch * kPortBanks + bk;
            if (AP_INIState.bBank_Ch_Remap[ch][bk] == kNoDie || i >= ldrblk.size()) continue;
            int n = 0;
            while (n < kMaxCopies && LoaderCopyBlock(ldrblk[i], n) != kNoLoaderBlock) ++n;
            count = std::max(count, n);
        }
    return static_cast<u8>(count);
}

u8 LoaderCopyCount(std::span<const u8> ldrblk) {
    std::array<u16, kPortChannels * kPortBanks> masks{};
    std::copy_n(ldrblk.begin(), std::min(ldrblk.size(), masks.size()), masks.begin());
    return LoaderCopyCount(masks);
}

u32 LoaderPageBytes() {
    return static_cast<u32>(AP_Flash.ucSectorPerPage) * kSectorBytes;
}

bool LoaderPageSizeOk(const char* operation) {
    const u32 bytes = LoaderPageBytes();
    const u32 channels = AP_FlashSet.ucChannel ? AP_FlashSet.ucChannel : 1;
    if (bytes < kMinPageBytes || bytes * channels > kLoaderWorkBufBytes) {
        DebugLogPrint("FAILED(%s): page of %u bytes on %u channels cannot be built\r\n", operation, bytes,
                      channels);
        return false;
    }
    return true;
}

bool VP_WriteDataToLoaderBlock(u8 port, u16 physicalPage, u8 ldpc, u8 mode, const u8* page, u32 sectors,
                               u8 sectors2) {
    _AP_Instance& inst = AP_Instance[port];
    const u32 bytes = sectors * kSectorBytes;
    const u32 pageBytes = LoaderPageBytes();
    // The copies are placed by the loader; a count the port record cannot hold is a broken choice.
    if (inst.ucLoaderBlockCount == 0 || inst.ucLoaderBlockCount > kMaxCopies) {
        DebugLogPrint("FAILED(VP_WriteDataToLoaderBlock): loader block count %d\r\n",
                      inst.ucLoaderBlockCount);
        return false;
    }
    const u32 channels = AP_FlashSet.ucChannel > kPortChannels ? kPortChannels : AP_FlashSet.ucChannel;
    const u32 banks = AP_FlashSet.ucBankNum > kPortBanks ? kPortBanks : AP_FlashSet.ucBankNum;
    // The read-back lands at channel x page bytes: the compare buffer must hold the last channel's.
    if (bytes > kLoaderWorkBufBytes ||
        (channels ? channels - 1 : 0) * pageBytes + bytes > kLoaderWorkBufBytes) {
        DebugLogPrint("FAILED(VP_WriteDataToLoaderBlock): %u sectors do not fit the compare buffer\r\n",
                      sectors);
        return false;
    }
    const int only = port < kMaxPorts ? g_copyOnly[port].load() - 1 : kAllCopies;
    const bool verify = AP_INIState.En_CodeCompare || only != kAllCopies;
    const std::span<u8> compare = verify ? CompareBuffer(port) : std::span<u8>{};
    u32 written = 0;
    for (u32 ch = 0; ch < channels; ++ch) {
        for (u32 bk = 0; bk < banks; ++bk) {
            if (AP_INIState.bBank_Ch_Remap[ch][bk] == kNoDie) continue;
            const u16 map = inst.ldrblk[ch * kPortBanks + bk];
            for (int m = 0; m < kMaxCopies; ++m) inst.aLoaderBlockNo[m] = LoaderCopyBlock(map, m);
            for (int m = 0; m < inst.ucLoaderBlockCount; ++m) {
                if (only != kAllCopies && m != only) continue;
                const u16 block = inst.aLoaderBlockNo[m];
                if (block == kNoLoaderBlock) continue;
                const auto c = static_cast<u8>(ch), b = static_cast<u8>(bk);
                DebugLogPrint("WriteDataToLoaderBlock -CH%d,BK%d,BLK%d , wPageMap:0x%04X, LDPC:%d\n", c, b,
                              block, physicalPage, ldpc);
                if (!VA_WritePage(port, c, b, block, physicalPage, ldpc, mode, page, sectors, sectors2)) {
                    DebugLogPrint("VA_WritePage  Fail CH%d,BK%d \n", c, b);
                    return false;
                }
                ++written;
                if (!verify) continue;
                std::memset(compare.data(), 0, bytes);
                DebugLogPrint("CodeCompare CH%d,BK%d", c, b);
                // The read-back covers what was written: pages 0-3 are 32 sectors also on a flash
                // of smaller pages.
                if (VC_LDR_ReadPage(port, c, b, block, physicalPage, ldpc, mode,
                                    compare.data() + ch * pageBytes, sectors, sectors2, 0) != VC_RESULT_DONE)
                    return false;
                const u8* back = compare.data() + ch * pageBytes;
                if (std::memcmp(back, page, bytes) != 0) {
                    const u32 i = static_cast<u32>(std::mismatch(back, back + bytes, page).first - back);
                    DebugLogPrint("[Fail] VP WriteDataToLoaderBlock   dwBufIndex = %d \n", i);
                    return false;
                }
            }
        }
    }
    // A page that reached no loader block at all is not on the drive.
    if (!written) {
        DebugLogPrint("FAILED(VP_WriteDataToLoaderBlock): no loader block to write page 0x%04X\r\n",
                      physicalPage);
        return false;
    }
    return true;
}

bool WriteLoaderPage(u8 port, int logicalPage, u8 ldpc, const u8* page, u32 sectors) {
    return VP_WriteDataToLoaderBlock(port, AP_FlashSet.wPageMap[logicalPage], ldpc, 1, page, sectors,
                                     static_cast<u8>(sectors));
}
