/*
 * Answers the system firmware's RAM read and failed-block table read, and writes newly set device
 * information back into the simulated NAND. FwSysParamPage builds the parameter page afresh for
 * each read of selector 3 from the first loader block, so a later read picks up what
 * KeepDeviceInfoInSysPage has rewritten there. Both recognise the page by its marker and search
 * the loader page map from entry 55 on. Switches in SysReadBackState make the parameter page or
 * table read fail on purpose.
 */
#include "drivesim/SimSysReadBack.h"

#include <algorithm>
#include <cstring>

#include "KQLib/records/VcOpcodes.h"
#include "drivesim/LoaderBlockBoot.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"

namespace drivesim {

namespace {

constexpr u32 kSys = ModeBit(ControllerMode::SystemFirmware);
constexpr u8 kParamSelector = 3;
constexpr u32 kParamBytes = 4096;
constexpr u32 kMarkerAt = 720;
constexpr u32 kLoaderMapAt = 944 + 28;
constexpr int kFirstCodePage = 55;
constexpr u32 kRecordBytes = 12;

void Put16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// The first loader block of the first die that has one.
bool FirstLoaderBlock(const ControllerState& s, u8& ch, u8& bank, u16& block) {
    for (u32 pos = 0; pos < s.loaderBlocks.size(); ++pos)
        for (u16 b = 0; b < 4; ++b)
            if (s.loaderBlocks[pos] >> b & 1) {
                // Entries run channel by channel with eight banks each, so entry 10 is channel 1,
                // bank 2.
                ch = static_cast<u8>(pos / 8);
                bank = static_cast<u8>(pos % 8);
                block = b;
                return true;
            }
    return false;
}

bool ReadRam(SimDrive& d, VendorCommand& c) {
    ControllerState& s = d.State<ControllerState>();
    if (c.At(3) != kParamSelector) {
        s.ReadRam(c.At(3), c.BigEndian(4, 4), c.data, c.length);
        return true;
    }
    if (d.State<SysReadBackState>().failParamRead) return false;
    const std::vector<u8> page = FwSysParamPage(d);
    std::memset(c.data, 0, c.length);
    const u32 from = c.BigEndian(4, 4);
    // The reply was zeroed first, so whatever lies past the page reads as zeros: offset 4000 with
    // length 512 gives 96 page bytes and 416 zeros.
    if (from < page.size())
        std::memcpy(c.data, page.data() + from, std::min<size_t>(c.length, page.size() - from));
    return true;
}

// u16 record count, 2 bytes not used, then 12-byte records {u16 block unit, u8 kind, u8 -, u64 dies}.
bool BadBlockTable(SimDrive& d, VendorCommand& c) {
    const SysReadBackState& st = d.State<SysReadBackState>();
    if (st.failBadTable) return false;
    std::memset(c.data, 0, c.length);
    const u8 bank = c.At(4);
    // A bank without a list is not an error: the reply stays all zeros, which reads as a count of
    // 0.
    if (bank >= 16 || c.length < 4) return true;
    const auto& list = st.failed[bank];
    // Records that do not fit are dropped: a 1,024-byte reply holds (1024 - 4) / 12 = 85 of them.
    const size_t n = std::min<size_t>(list.size(), (c.length - 4) / kRecordBytes);
    // A stated count replaces the number in the header alone; the records that follow are still
    // the n real ones.
    Put16(c.data, st.statedCount ? st.statedCount : static_cast<u16>(n));
    for (size_t k = 0; k < n; ++k) {
        u8* rec = c.data + 4 + k * kRecordBytes;
        Put16(rec, list[k].blockUnit);
        rec[2] = list[k].kind;
        for (int i = 0; i < 8; ++i) rec[4 + i] = static_cast<u8>(list[k].dieMask >> (8 * i));
    }
    return true;
}

}  // namespace

std::vector<u8> FwSysParamPage(SimDrive& d) {
    ControllerState& s = d.State<ControllerState>();
    std::vector<u8> page(kParamBytes, 0);
    bool found = false;
    u8 ch = 0, bank = 0;
    u16 block = 0;
    if (FirstLoaderBlock(s, ch, bank, block)) {
        const NandArray& nand = Nand(d);
        for (size_t i = kFirstCodePage; i < s.loaderPageMap.size() && !found; ++i) {
            const u8* unit = nullptr;
            const NandResult r = nand.View({ch, bank, block, s.loaderPageMap[i]}, 1, 0, &unit);
            // An unreadable page is skipped like one without the marker. The size test keeps the
            // marker compare and the 4,096-byte copy inside the unit.
            if (r != NandResult::Ok || nand.Geometry().UnitBytes() < kParamBytes) continue;
            if (std::memcmp(unit + kMarkerAt, "KQSSD", 5) == 0 ||
                std::memcmp(unit + kMarkerAt, "ZVSSD", 5) == 0) {
                std::memcpy(page.data(), unit, kParamBytes);
                found = true;
            }
        }
    }
    if (!found) s.ReadRam(kParamSelector, 0, page.data(), kParamBytes);
    // This comes after both sources, because the page from NAND or RAM may carry an older map. The
    // map has to fit in the 3,124 bytes from offset 972 to the end of the page.
    std::memcpy(page.data() + kLoaderMapAt, s.loaderBlocks.data(), s.loaderBlocks.size());
    return page;
}

void KeepDeviceInfoInSysPage(SimDrive& d, const u8* info, u8 mode) {
    constexpr u32 kIdentifyAt = 96, kIdentifyBytes = 512;
    // {device-information offset, IDENTIFY byte offset, length}, field k for mode bit k
    constexpr u32 kFields[4][3] = {{0, 20, 20}, {20, 46, 8}, {28, 54, 40}, {68, 216, 8}};
    const ControllerState& s = d.State<ControllerState>();
    NandArray& nand = Nand(d);
    const u32 unitBytes = nand.Geometry().UnitBytes();
    // The unit must reach past both the IDENTIFY image (bytes 96 to 607) and the marker (bytes 720
    // to 724), or the accesses below would leave it.
    if (unitBytes < kIdentifyAt + kIdentifyBytes || unitBytes <= kMarkerAt + 5) return;
    std::vector<u8> unit;
    for (u32 pos = 0; pos < s.loaderBlocks.size(); ++pos)
        for (u16 block = 0; block < 4; ++block) {
            if (!(s.loaderBlocks[pos] >> block & 1)) continue;
            for (size_t i = kFirstCodePage; i < s.loaderPageMap.size(); ++i) {
                const NandPage at{static_cast<u8>(pos / 8), static_cast<u8>(pos % 8), block,
                                  s.loaderPageMap[i]};
                const u8* held = nullptr;
                if (nand.View(at, 1, 0, &held) != NandResult::Ok ||
                    (std::memcmp(held + kMarkerAt, "KQSSD", 5) != 0 &&
                     std::memcmp(held + kMarkerAt, "ZVSSD", 5) != 0))
                    continue;
                // The view is read-only, so the change is made in a copy of the whole unit, which
                // keeps the bytes around the IDENTIFY image as they were.
                unit.assign(held, held + unitBytes);
                u8* id = unit.data() + kIdentifyAt;
                for (int k = 0; k < 4; ++k)
                    if (mode & (1 << k)) std::memcpy(id + kFields[k][1], info + kFields[k][0], kFields[k][2]);
                // The last byte makes the 512 bytes add up to 0 modulo 256, so it is recomputed
                // after the fields change: a sum ending in 0xF3 stores 0x0D.
                u8 sum = 0;
                for (u32 b = 0; b < kIdentifyBytes - 1; ++b) sum = static_cast<u8>(sum + id[b]);
                id[kIdentifyBytes - 1] = static_cast<u8>(-sum);
                nand.Rewrite(at, 0, unit.data(), unitBytes);
                // One marked page per loader block is rewritten, the first, which is also the one
                // FwSysParamPage finds.
                break;
            }
        }
    // The firmware that runs reports what it now keeps.
    ToolBootState& booted = d.State<ToolBootState>();
    if (booted.identify)
        for (int k = 0; k < 4; ++k)
            if (mode & (1 << k))
                std::memcpy(booted.identify->data() + kFields[k][1], info + kFields[k][0], kFields[k][2]);
}

void InstallSystemReadBackCommands(SimDrive& drive) {
    using P = DataPhase;
    drive.AddVendorCommand(vc_op::kReadRAM, P::In, ReadRam, kSys);
    // 0x00 is also the status poll: the table is the long read.
    drive.AddVendorCommand(vc_op::kSysGetBadBlockTable, P::In, BadBlockTable, kSys,
                           [](const VendorCommand& c) { return c.length > kSectorBytes; });
}

}  // namespace drivesim
