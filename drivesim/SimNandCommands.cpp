// The page commands on the NAND array: the loader's page read, write and block erase (which the
// diagnostic program answers too), the rewrite program's own page read and the system firmware's
// page read. After a page read the status poll tells whether data was read (1) or the page was
// empty (0); an uncorrectable page fails the command itself.
#include <algorithm>
#include <cstring>

#include "KQLib/records/VcOpcodes.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimNand.h"

namespace drivesim {

namespace {

constexpr u32 kLoaderModes = ModeBit(ControllerMode::Loader) | ModeBit(ControllerMode::Diagnostic);
constexpr u32 kSys = ModeBit(ControllerMode::SystemFirmware);
constexpr u8 kReadStatusData = 0x01;
constexpr u8 kReadStatusEmpty = 0x00;
constexpr char kLoaderBlockTag[16] = "LDBK BLOCKS V00";
// A system page read of a block unit covers two blocks: page slots 0-7 the even block's channels,
// slots 8-15 the odd one's.
constexpr u32 kSysUnitsPerBlock = NandArray::kUnitsPerRow;

// [3] channel, [4] bank, [5..6] block, [7..8] page.
NandPage PageOf(const VendorCommand& c) {
    return {c.At(3), c.At(4), static_cast<u16>(c.BigEndian(5, 2)), static_cast<u16>(c.BigEndian(7, 2))};
}
u8 EccOf(const VendorCommand& c) {
    return c.At(9);
}
u32 OffsetOf(const VendorCommand& c) {
    return c.BigEndian(12, 4);
}

// Status after a read; false when the command fails.
bool Finish(SimDrive& d, bool uncorrectable, bool data) {
    d.SetStatus(data && !uncorrectable ? kReadStatusData : kReadStatusEmpty);
    return !uncorrectable;
}

// The page a page command names. The loader addresses the dies as the NAND numbers them; a
// program given a die table addresses die slots, each the die its table lists there, and
// refuses a slot the table leaves empty (a left-out die is never touched).
std::optional<NandPage> Addressed(SimDrive& d, const VendorCommand& c) {
    NandPage at = PageOf(c);
    if (d.Mode() == ControllerMode::Loader) return at;
    const std::optional<DieAt> die = ProgramDie(d, at.channel, at.bank);
    if (!die || !DiePresent(d, die->channel, die->bank)) return std::nullopt;
    at.channel = static_cast<u8>(die->channel);
    at.bank = static_cast<u8>(die->bank);
    return at;
}

bool ReadPage(SimDrive& d, VendorCommand& c) {
    const std::optional<NandPage> at = Addressed(d, c);
    if (!at) return false;
    const NandResult r = Nand(d).Read(*at, EccOf(c), OffsetOf(c), c.data, c.length);
    if (r == NandResult::OutOfRange) return false;
    return Finish(d, r == NandResult::Uncorrectable, r == NandResult::Ok);
}

// The sector mask names the page units that the data carries whole.
u8 WholeUnits(u32 offset, u32 length, u32 unitBytes) {
    const u32 first = (offset + unitBytes - 1) / unitBytes, end = (offset + length) / unitBytes;
    u8 mask = 0;
    for (u32 u = first; u < end && u < 8; ++u) mask = static_cast<u8>(mask | 1u << u);
    return mask;
}

// A page write that came through a USB bridge has its offset in [12..14] and its mask in [15]:
// the bridge delivers no byte past the 16th.
bool WritePage(SimDrive& d, VendorCommand& c) {
    NandArray& nand = Nand(d);
    const bool bridge = c.At(1) == kVcPathUsb;
    const u32 offset = bridge ? c.BigEndian(12, 3) : OffsetOf(c);
    const u8 mask = c.At(bridge ? kVcWritePageUsbMaskAt : kVcWritePageMaskAt);
    if (mask != WholeUnits(offset, c.length, nand.Geometry().UnitBytes())) return false;
    const std::optional<NandPage> addressed = Addressed(d, c);
    if (!addressed) return false;
    const NandPage at = *addressed;
    if (nand.Program(at, EccOf(c), offset, c.data, c.length) != NandResult::Ok) return false;
    // The head of a loader block (its tag at the start of a page of a loader block) replaces the
    // firmware the drive came with.
    ControllerState& s = d.State<ControllerState>();
    if (at.channel < 4 && at.bank < 8 && at.block < 4 &&
        (s.loaderBlocks[at.channel * 8u + at.bank] >> at.block & 1) && offset == 0 &&
        c.length >= sizeof kLoaderBlockTag &&
        std::memcmp(c.data, kLoaderBlockTag, sizeof kLoaderBlockTag) == 0)
        s.loaderBlocksWritten = true;
    return true;
}

bool EraseBlock(SimDrive& d, VendorCommand& c) {
    const std::optional<NandPage> addressed = Addressed(d, c);
    if (!addressed) return false;
    const NandPage at = *addressed;
    return Nand(d).Erase(at.channel, at.bank, at.block) == NandResult::Ok;
}

// [4] bank, [5..6] block unit, [7..8] logical loader-block page (the firmware maps it to its
// physical page), [9] ECC mode, [12..15] byte offset into the reply. The reply holds one page per
// channel, channel c at page slot c; with more than one plane, slots 8-15 are the block unit's odd
// block.
bool ReadSystemPage(SimDrive& d, VendorCommand& c) {
    NandArray& nand = Nand(d);
    const NandGeometry& g = nand.Geometry();
    const u32 unitBytes = g.UnitBytes();
    const u32 blockUnit = c.BigEndian(5, 2), logical = c.BigEndian(7, 2);
    const auto& map = d.State<ControllerState>().loaderPageMap;
    if (logical >= map.size()) return false;
    bool uncorrectable = false, data = false;
    for (u32 done = 0; done < c.length;) {
        const u32 at = OffsetOf(c) + done, slot = at / unitBytes;
        const u32 n = std::min(c.length - done, unitBytes - at % unitBytes);
        const u32 channel = slot % kSysUnitsPerBlock, half = slot / kSysUnitsPerBlock;
        if (channel >= g.channels || half > 1) return false;
        const u32 block = blockUnit * g.planes + (g.planes > 1 ? half : 0);
        if (block > 0xFFFF) return false;
        const NandPage page{static_cast<u8>(channel), c.At(4), static_cast<u16>(block), map[logical]};
        const NandResult r = nand.Read(page, EccOf(c), at % unitBytes, c.data + done, n);
        if (r == NandResult::OutOfRange) return false;
        uncorrectable |= r == NandResult::Uncorrectable;
        data |= r == NandResult::Ok;
        done += n;
    }
    return Finish(d, uncorrectable, data);
}

}  // namespace

void InstallNandCommands(SimDrive& drive) {
    using P = DataPhase;
    drive.AddVendorCommand(vc_op::kReadPage, P::In, ReadPage, kLoaderModes | ModeBit(ControllerMode::Rdt));
    drive.AddVendorCommand(vc_op::kRewriteReadPage, P::In, ReadPage, kLoaderModes);
    drive.AddVendorCommand(vc_op::kWritePage, P::Out, WritePage, kLoaderModes);
    drive.AddVendorCommand(vc_op::kEraseBlock, P::None, EraseBlock, kLoaderModes);
    drive.AddVendorCommand(vc_op::kSysReadPage, P::In, ReadSystemPage, kSys);
}

}  // namespace drivesim
