// The diagnostic program's preformat, bad-block list, remap-table test and code-block search on
// the drive's NAND array. The preformat lists every bad block it knows (factory marks, blocks that
// fail the erase search, and the list the tool left in RAM to inherit); the table test reads the
// remap pairs the tool built and rejects a table that hands out a bad block; the code-block
// search proposes the usable blocks among 0-3 of each die as loader blocks.
#include "drivesim/SimPreformat.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "KQLib/records/VcOpcodes.h"
#include "drivesim/FwTables.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimNand.h"

namespace drivesim {

namespace {

constexpr u32 kGdp = ModeBit(ControllerMode::Diagnostic);
constexpr u16 kCodeBlocks = 4;
constexpr u32 kInheritListBytes = 16 * 1024;
// A table-test buffer holds one page slot per channel.
constexpr u32 kTableSlotBytes = 0x4000;
constexpr u32 kRemapPageHead = 0xAA55689E;
constexpr u32 kVirtRemapPageHead = 0x55AA5641;

ControllerState& Ctl(SimDrive& d) {
    return d.State<ControllerState>();
}
PreformatState& Pre(SimDrive& d) {
    return d.State<PreformatState>();
}

u32 Le32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

bool Weak(SimDrive& d, u8 ch, u8 bank, u16 block) {
    return Pre(d).weakBlocks.count({ch, bank, block}) != 0;
}

// The erase search: every block but the code blocks is erased; a block that fails its erase is
// marked bad and stays so.
void EraseSearch(SimDrive& d) {
    NandArray& nand = Nand(d);
    const NandGeometry& g = nand.Geometry();
    for (u8 ch = 0; ch < g.channels; ++ch)
        for (u8 bank = 0; bank < g.banks; ++bank) {
            if (!DieInUse(d, ch, bank)) continue;
            for (u32 block = kCodeBlocks; block < g.blocks; ++block) {
                const u16 b = static_cast<u16>(block);
                if (Weak(d, ch, bank, b))
                    nand.MarkBad(ch, bank, b);
                else
                    nand.Erase(ch, bank, b);
            }
        }
}

// The list the tool wrote to the controller's RAM: entries up to the first zero.
std::vector<u32> InheritedList(SimDrive& d) {
    std::vector<u8> ram(kInheritListBytes);
    Ctl(d).ReadRam(0, kInheritListAddress, ram.data(), kInheritListBytes);
    std::vector<u32> out;
    for (u32 at = 0; at + 4 <= kInheritListBytes; at += 4) {
        const u32 e = Le32(&ram[at]);
        if (e == 0) break;
        out.push_back(e);
    }
    return out;
}

bool Preformat(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    s.preformatMode = c.At(3);
    ++s.preformats;
    s.defectList = ScanBadBlockList(d, s.preformatMode);
    return true;
}

// The list must fit the read whole with its terminating zero: a cut list would leave bad blocks
// out of the tables built from it.
bool DefectTable(SimDrive& d, VendorCommand& c) {
    const std::vector<u32>& list = Ctl(d).defectList;
    if ((list.size() + 1) * 4 > c.length) return false;
    std::memset(c.data, 0, c.length);
    for (size_t i = 0; i < list.size(); ++i)
        for (int k = 0; k < 4; ++k) c.data[i * 4 + k] = static_cast<u8>(list[i] >> (8 * k));
    return true;
}

// Replacements and spares of the pages that carry a table of the kind. A channel whose slot holds
// no table (a flash with fewer channels, a drive prepared without remapping) is skipped; a page
// that carries the table's signature but does not parse rejects the whole table.
bool CheckTablePairs(SimDrive& d, const VendorCommand& c, bool remapPage) {
    PreformatState& st = Pre(d);
    st.badReplacements.clear();
    const FwTableGeometry& geo = Ctl(d).fwGeometry;
    const NandArray& nand = Nand(d);
    const u32 pageBytes =
        std::min<u32>(geo.pageBytes > 0 ? static_cast<u32>(geo.pageBytes) : 0, kTableSlotBytes);
    bool ok = true;
    for (int ch = 0; ch < geo.channels && ch < 4; ++ch) {
        const u32 at = static_cast<u32>(ch) * kTableSlotBytes;
        if (pageBytes < 16 || at + pageBytes > c.length) break;
        const std::span<const u8> page(c.data + at, pageBytes);
        if (Le32(page.data()) != (remapPage ? kRemapPageHead : kVirtRemapPageHead)) continue;
        FwTables t;
        std::string why;
        if (!FwParsePairPage(geo, ch, page, remapPage, t, why)) return false;
        for (int bank = 0; bank < 16; ++bank) {
            const FwDieTables& die = t.die[ch][bank];
            std::vector<u32> given;
            for (const auto& [from, to] : remapPage ? die.remap : die.virtRemap) given.push_back(to);
            given.insert(given.end(), die.reserve.begin(), die.reserve.end());
            // The table names die slots: the block lies on the die the program's table lists there.
            const std::optional<DieAt> held = ProgramDie(d, ch, bank);
            for (u32 block : given) {
                const bool inRange =
                    held && held->bank < nand.Geometry().banks && block < nand.Geometry().blocks;
                if (inRange && !nand.IsBad(static_cast<u8>(held->channel), static_cast<u8>(held->bank),
                                           static_cast<u16>(block)))
                    continue;
                st.badReplacements.emplace_back(static_cast<u8>(ch), static_cast<u8>(bank), block);
                ok = false;
            }
        }
    }
    return ok;
}

// The test runs for a while (status busy), then the status tells whether the table was accepted.
bool RemapTest(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    const u8 kind = c.At(3) & 1;
    s.remapImage[kind].assign(c.data, c.data + c.length);
    const bool sound = CheckTablePairs(d, c, kind == 0);
    StartBusyJob(d, s.testMs, sound ? s.remapVerdict : kVcStatusRemapTestFailed);
    return true;
}

// The search proposes every block among 0-3 of a present die that holds code: not bad, and not failing
// when written. The loader looks for its loader block in the blocks proposed. Code lives on the
// banks of the first LUN only.
bool CodeBlockSearch(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    PreformatState& st = Pre(d);
    s.precheck[0] = st.searchType = c.At(3);
    s.precheck[1] = st.searchThreshold = c.At(4);
    s.precheck[2] = st.searchLoops = c.At(5);
    s.precheckValue = st.skipMask = c.BigEndian(6, 4);
    ++st.searches;
    const NandArray& nand = Nand(d);
    const NandGeometry& g = nand.Geometry();
    for (u8 ch = 0; ch < 4; ++ch)
        for (u8 bank = 0; bank < 8; ++bank) {
            u8 mask = 0;
            // A chip enable that does not answer holds no code.
            if (ch < g.channels && bank < g.banks / std::max<u8>(g.luns, 1) && DieInUse(d, ch, bank))
                for (u16 block = 0; block < kCodeBlocks; ++block)
                    if (!nand.IsBad(ch, bank, block) && !Weak(d, ch, bank, block))
                        mask = static_cast<u8>(mask | 1u << block);
            s.loaderBlocks[ch * 8u + bank] = mask;
        }
    return true;
}

}  // namespace

std::vector<u32> ScanBadBlockList(SimDrive& d, u8 mode) {
    NandArray& nand = Nand(d);
    const NandGeometry& g = nand.Geometry();
    PreformatState& st = Pre(d);
    if (mode & kPreformatEraseSearch) EraseSearch(d);
    const u8 allPlanes = static_cast<u8>((1u << g.planes) - 1);
    // (die byte, unit) -> bad planes; the die byte orders channel before bank.
    std::map<std::pair<u8, u16>, u8> bad;
    for (u8 ch = 0; ch < g.channels && ch < 4; ++ch)
        for (u8 bank = 0; bank < g.banks && bank < 64; ++bank) {
            // The program scans only the dies it was given, and names each by its die slot.
            const std::optional<DieAt> slot = ProgramSlot(d, ch, bank);
            if (!slot || !DiePresent(d, ch, bank)) continue;
            for (u16 block : nand.BadBlocks(ch, bank)) {
                const u8 die = static_cast<u8>(slot->channel << 6 | slot->bank);
                bad[{die, static_cast<u16>(block / g.planes)}] |= static_cast<u8>(1u << (block % g.planes));
            }
        }
    st.inherited.clear();
    if (mode & (kPreformatInheritRdt | kPreformatLaterToEarly)) {
        st.inherited = InheritedList(d);
        for (u32 e : st.inherited) {
            const u8 good = static_cast<u8>(e >> 16 & 0x0F);
            bad[{static_cast<u8>(e >> 24), static_cast<u16>(e)}] |= static_cast<u8>(~good & allPlanes);
        }
    }
    std::vector<u32> list;
    for (const auto& [key, planes] : bad) {
        if (!(planes & allPlanes)) continue;
        const u32 good = ~planes & allPlanes;
        list.push_back(static_cast<u32>(key.second) | good << 16 | static_cast<u32>(key.first) << 24);
    }
    return list;
}

void InstallPreformatCommands(SimDrive& drive) {
    using P = DataPhase;
    drive.AddVendorCommand(vc_op::kGdpPreformat, P::None, Preformat, kGdp);
    drive.AddVendorCommand(vc_op::kGdpGetDefectTable, P::In, DefectTable, kGdp);
    drive.AddVendorCommand(vc_op::kGdpTestRemapTable, P::Out, RemapTest, kGdp);
    drive.AddVendorCommand(vc_op::kGdpPreCheckCodeBlock, P::None, CodeBlockSearch, kGdp);
}

}  // namespace drivesim
