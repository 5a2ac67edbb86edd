// Fuzzes the readers of a sorting (RDT) run's result pages: the bad-block page in both forms, the
// ECC information page, and, through a simulated drive whose result block holds the input, the
// mark and whole-information pages that the inheritance reads with them. Pages handed to the parsers
// are copied to exactly their length, so that a read past a short page is caught; the parsers must
// never write past the room they are given, nor report more entries than they wrote.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "KQLib/access/V_AccessInherit.h"
#include "KQLib/images/V_RemapRdt.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/transport/PortDevice.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/Station.h"
#include "platform/Clock.h"

namespace {

constexpr u32 kSentinel = 0xA5A5A5A5;

// Byte 0 of the input: planes (1, 2 or 4), LUNs, extended blocks.
void MakeModel(uint8_t pick, _VectorInfo& m) {
    RemapGeometry& g = m.env.geo;
    g.P = static_cast<u8>(1u << (pick % 3));
    g.Luns = static_cast<u8>(1 + ((pick >> 2) & 1));
    g.TotalBlock = static_cast<u16>(64u << ((pick >> 3) & 7));
    g.E = (pick & 0x40) ? 8 : 0;
    g.C = 1;
    g.ucBankNum = 1;
    g.SectorPerPage = 4;
    m.env.set.DisableMptLog = 0x05;  // no per-port log
}

void ParsePage(const uint8_t* data, size_t size) {
    if (size < 8) return;
    auto m = std::make_unique<_VectorInfo>();
    MakeModel(data[0], *m);
    AP_RDT_Param.SetRefineLDPCTh = data[1];
    const u8 planeFormat = data[2];
    const size_t room = data[3] % 64;
    RdtPageSource src;
    src.ch = data[4] & 3;
    src.bank = data[4] >> 4;
    src.resultBlock = static_cast<u16>(data[5] | data[6] << 8);
    src.loaderBlock[0] = data[7] & 0x80 ? 0xFFFF : data[7] & 7;
    src.loaderBlock[1] = data[7] & 0x40 ? 0xFFFF : (data[7] >> 3) & 7;
    const bool ecc = data[2] & 0x80;
    data += 8;
    size -= 8;

    // The room the caller gives, with guard words behind it.
    std::vector<u32> words(room + 4, kSentinel);
    const std::span<u32> out(words.data(), room);
    u16 count = 0x7777;
    bool parsed;
    if (ecc) {
        const std::vector<u8> page(data, data + size);
        parsed = vRM_ParseRdtEccInfoPage(*m, src, page, out, count);
    } else {
        std::vector<u8> page(data, data + size);
        parsed = vRM_ParseRdtBadBlockPage(*m, src, page, out, count, planeFormat);
        std::vector<u8> split(data, data + size);
        vRM_SplitRdtPlaneEntries(split);
    }
    if (!parsed) {
        if (count != 0x7777) __builtin_trap();
        return;
    }
    if (count > room) __builtin_trap();
    for (size_t i = room; i < words.size(); ++i)
        if (words[i] != kSentinel) __builtin_trap();
    for (size_t i = 0; i < count; ++i)
        if (!(BadRecGid(words[i]) & BB_FLAG_DEFECT) || BadRecCh(words[i]) != src.ch ||
            BadRecBank(words[i]) != src.bank)
            __builtin_trap();
}

// The inheritance over a simulated drive: one die whose result block holds the input's pages.
constexpr u8 kPort = 0;
// 8 KB pages: the whole-information page is read only from pages longer than 4,712 bytes.
constexpr u32 kSpp = 16;
constexpr u32 kPageBytes = kSpp * 512;
constexpr u16 kResultBlock = 20;
// Page-map indexes of the result pages: bad blocks, mark, whole information, ECC information.
constexpr u8 kPageIndexes[4] = {0, 2, 15, 17};

struct InheritStation {
    platform::VirtualClock clock;
    std::unique_ptr<drivesim::Station> station;
    std::shared_ptr<drivesim::SimDrive> drive;
    std::string path;

    InheritStation() {
        platform::SetClock(&clock);
        station = std::make_unique<drivesim::Station>("fuzzrdt:");
        drivesim::DriveConfig config;
        config.mode = drivesim::ControllerMode::Loader;
        const int index = station->AddSataPort();
        drive = station->PutDrive(index, config);
        path = station->DevicePath(index);
    }

    // One channel, one bank, two planes, 128 blocks: 64 units.
    drivesim::NandArray& Reset() {
        AP_FlashSet.ucChannel = 1;
        AP_FlashSet.ucBankNum = 1;
        AP_FlashSet.ucPlanes = 2;
        AP_Flash.ucLun = 1;
        AP_Flash.wTotalBlock = 128;
        AP_Flash.wSBUNum = 64;
        AP_Flash.ucSectorPerPage = kSpp;
        std::memset(AP_INIState.ucCEMap, 0xFF, sizeof AP_INIState.ucCEMap);
        std::memset(AP_INIState.bBank_Ch_Remap, 0xFF, sizeof AP_INIState.bBank_Ch_Remap);
        AP_INIState.ucCEMap[0] = 0;
        AP_INIState.bBank_Ch_Remap[0][0] = 0;
        AP_INIState.LunNumCount = 1;
        AP_INIState.PortCmdTimeOut[kPort] = 10;
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i + 1);
        AP_Instance[kPort] = {};
        SetPortDevicePath(kPort, path.c_str());
        AP_Instance[kPort].aLoaderBlockNo[0] = 0;
        AP_Instance[kPort].aLoaderBlockNo[1] = 1;
        std::memset(AP_RDT_Param.wRsltBlk[kPort], 0, sizeof AP_RDT_Param.wRsltBlk[kPort]);
        AP_RDT_Param.wRsltBlk[kPort][0][0] = kResultBlock;
        drivesim::NandGeometry g;
        g.channels = 1;
        g.banks = 1;
        g.planes = 2;
        g.blocks = 128;
        g.pagesPerBlock = 32;
        g.sectorsPerPage = kSpp;
        return drivesim::ResetNand(*drive, g, 1);
    }
};

void Inherit(const uint8_t* data, size_t size) {
    if (size < 2) return;
    static InheritStation s;
    drivesim::NandArray& nand = s.Reset();
    if (nand.IsBad(0, 0, kResultBlock)) return;
    AP_RDT_Param.EnRefineLDPCTh = data[0] & 1;
    AP_RDT_Param.SetRefineLDPCTh = data[1];
    data += 2;
    size -= 2;
    // The input in four equal pieces, one a page; a piece repeats to fill its page, so that a short
    // input still reaches the far bytes of the whole-information page. An empty piece leaves its
    // page erased.
    const size_t piece = size / 4;
    for (int i = 0; i < 4 && piece > 0; ++i) {
        std::vector<u8> page(kPageBytes);
        for (size_t b = 0; b < page.size(); ++b) page[b] = data[i * piece + b % piece];
        nand.Program({0, 0, kResultBlock, AP_FlashSet.wPageMap[kPageIndexes[i]]}, 2, 0, page.data(),
                     static_cast<u32>(page.size()));
    }
    VA_InheritRDTBadBlock(kPort, 0x20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        Inherit(data + 1, size - 1);
    else
        ParsePage(data + 1, size - 1);
    return 0;
}
