// The loader's commands (also answered by the diagnostic program): the jumps, RAM and register
// access and the flash ID (the page commands are in SimNandCommands.cpp); and what the modes
// change in IDENTIFY, SET FEATURES and the status poll.
#include <algorithm>
#include <cstring>

#include "KQLib/records/KQProtocol.h"
#include "KQLib/records/VcOpcodes.h"
#include "drivesim/LoaderBlockBoot.h"
#include "drivesim/ParamCheck.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimSortResults.h"
#include "platform/Clock.h"

namespace drivesim {

namespace {

constexpr u32 kLoaderModes = ModeBit(ControllerMode::Loader) | ModeBit(ControllerMode::Diagnostic);

ControllerState& Ctl(SimDrive& d) {
    return d.State<ControllerState>();
}

u64 NowMs() {
    return platform::clock().NowMs();
}

u64 RamKey(u8 selector, u32 page) {
    return static_cast<u64>(selector) << 32 | page;
}

// Logical page `index` of the loader block on channel 0, bank 0, from the first copy (the loader
// map's lowest blocks, as the firmware numbers them) that reads it (ECC mode 1). Empty when no copy
// does; erased when every copy reads erased.
struct LoaderPage {
    std::vector<u8> bytes;
    bool erased = true;
};

LoaderPage ReadLoaderPage(SimDrive& d, int index) {
    ControllerState& s = Ctl(d);
    NandArray& nand = Nand(d);
    LoaderPage out;
    int copies = 0;
    for (u16 block = 0; block < 4 && copies < 2; ++block) {
        if (!(s.loaderBlocks[0] >> block & 1)) continue;
        ++copies;
        const NandPage at{0, 0, block, s.loaderPageMap[static_cast<size_t>(index)]};
        const u8* unit = nullptr;
        const NandResult r = nand.View(at, 1, 0, &unit);
        if (r != NandResult::Erased) out.erased = false;
        if (r == NandResult::Ok) {
            out.bytes.assign(unit, unit + nand.Geometry().UnitBytes());
            return out;
        }
    }
    return out;
}

// The system firmware at boot from loader pages written without a loader-block head (tests that
// place the parameter page and the tables themselves): it checks its parameter page and reads its
// tables, and refuses to boot (false, the reason kept) when either is malformed. A loader block
// with nothing written boots as the drive always did.
bool BootSystemFirmware(SimDrive& d) {
    ControllerState& s = Ctl(d);
    s.fwTables.reset();
    std::vector<LoaderPage> pages;
    bool written = false;
    for (int i = 0; i < kLdrEndTablePage; ++i) {
        pages.push_back(i == kLdrSysParamPage || i >= kLdrFirstTablePage ? ReadLoaderPage(d, i)
                                                                         : LoaderPage{});
        written |= !pages.back().erased;
    }
    if (!written) return true;
    const LoaderPage& param = pages[kLdrSysParamPage];
    if (!param.erased) {
        const ParamCheck check = CheckSysParamPage(param.bytes);
        if (!check.ok) {
            s.bootRefusal = "system parameter page: " + check.reason;
            return false;
        }
    }
    std::string why;
    s.fwTablesGeometry = s.fwGeometry;
    if (!param.erased && !NarrowToListedDies(s.fwTablesGeometry, param.bytes, why)) {
        s.bootRefusal = "system parameter page: " + why;
        return false;
    }
    s.fwTables = FwLoadTables(
        s.fwTablesGeometry,
        [&](int i) { return std::span<const u8>(pages.at(static_cast<size_t>(i)).bytes); }, why);
    if (!s.fwTables) {
        s.bootRefusal = "tables: " + why;
        return false;
    }
    return true;
}

// The sorting program starts: it keeps the drive busy for its run and writes the result blocks the
// station gave it to write.
void StartSortingProgram(SimDrive& d) {
    ControllerState& s = Ctl(d);
    StartBusyJob(d, s.testMs, s.sortVerdict);
    std::string error;
    WriteRunResultBlocks(d, error);  // a block it cannot write is a die without a result
}

bool Jump(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    const u8 event = c.At(3);
    s.lastJumpEvent = event;
    ++s.jumps;
    // 1 and 3: the loader; 10: the loader without waiting for it (the forced jump).
    if (event == 1 || event == 3 || event == 10) {
        EnterModeAfterJump(d, ControllerMode::Loader);
        return true;
    }
    if (event != 0) return false;
    s.bootRefusal.clear();
    if (s.boot != BootImage::None) {
        // What the tool downloaded (loader block or SPI image) decides what boots, if anything.
        switch (BootFromToolImages(d, s.bootRefusal)) {
            case ToolBoot::Refused:
                EnterModeAfterJump(d, ControllerMode::Loader);
                return true;
            case ToolBoot::SystemFirmware: {
                const ToolBootState& booted = d.State<ToolBootState>();
                if (booted.info) s.loaderPageMap = booted.info->pageMap;
                s.fwTables = booted.tables;
                s.fwTablesGeometry = booted.geometry;
                EnterModeAfterJump(d, ControllerMode::SystemFirmware);
                return true;
            }
            case ToolBoot::Rdt:
                if (const auto& info = d.State<ToolBootState>().info) s.loaderPageMap = info->pageMap;
                EnterModeAfterJump(d, ControllerMode::Rdt);
                StartSortingProgram(d);
                return true;
            case ToolBoot::NotWritten:
                break;
        }
    }
    switch (s.boot) {
        case BootImage::SystemFirmware:  // a firmware that refuses to boot leaves the loader
            EnterModeAfterJump(
                d, BootSystemFirmware(d) ? ControllerMode::SystemFirmware : ControllerMode::Loader);
            break;
        case BootImage::Rdt:
            EnterModeAfterJump(d, ControllerMode::Rdt);
            StartSortingProgram(d);
            break;
        case BootImage::None:  // nothing to boot: the loader stays
            EnterModeAfterJump(d, ControllerMode::Loader);
            break;
    }
    return true;
}

// Starts the program image in RAM. The loader knows a program by the tag in its image; an image
// without a known tag, or whose parameter block the program refuses, is not started, and the
// loader goes on answering.
bool JumpToProgram(SimDrive& d, VendorCommand&) {
    ControllerState& s = Ctl(d);
    ++s.jumps;
    s.bootRefusal.clear();
    ForgetToolBoot(d);
    std::vector<u8> image(kProgramImageBytes);
    s.ReadRam(1, s.programAddress, image.data(), kProgramImageBytes);
    const u8* tag = image.data() + kProgramTagOffset;
    const bool gdp = std::memcmp(tag, "GDP_", 4) == 0, rdt = std::memcmp(tag, "RDT_", 4) == 0;
    decltype(s.programDies) dies;
    if (gdp || rdt) {
        ParamCheck check = CheckProgramImage(image, gdp ? "GDP_" : "RDT_");
        const ProgramDieList table = ReadProgramDieTable(image);
        if (check.ok) check = table.check;
        if (!check.ok) {
            s.bootRefusal = check.reason;
            EnterModeAfterJump(d, ControllerMode::Loader);
            return true;
        }
        if (!table.dies.empty()) {
            dies.emplace();
            std::copy_n(image.begin() + table.at, dies->size(), dies->begin());
        }
    }
    if (gdp) {
        EnterModeAfterJump(d, ControllerMode::Diagnostic);
        s.programDies = dies;
    } else if (rdt) {
        EnterModeAfterJump(d, ControllerMode::Rdt);
        s.programDies = dies;
        StartSortingProgram(d);
    } else {
        EnterModeAfterJump(d, ControllerMode::Loader);
    }
    return true;
}

bool ReadRegister(SimDrive& d, VendorCommand& c) {
    const auto& regs = Ctl(d).registers;
    auto it = regs.find(c.BigEndian(3, 4));
    std::memset(c.data, 0, c.length);
    c.data[0] = it == regs.end() ? 0 : it->second;
    return true;
}

bool ReadRam(SimDrive& d, VendorCommand& c) {
    Ctl(d).ReadRam(c.At(3), c.BigEndian(4, 4), c.data, c.length);
    return true;
}

bool WriteRam(SimDrive& d, VendorCommand& c) {
    Ctl(d).WriteRam(c.At(3), c.BigEndian(4, 4), c.data, c.length);
    return true;
}

// The ID of the chip enable named by channel (byte 3) and CE (byte 4), as its die answers; zeros
// where no die answers.
bool ReadFlashId(SimDrive& d, VendorCommand& c) {
    std::memset(c.data, 0, c.length);
    const std::optional<DieAt> die = ProgramDie(d, c.At(3), c.At(4));  // a die slot in a program
    if (!die || die->channel >= kDieChannels || die->bank >= kDieBanks ||
        !DiePresent(d, die->channel, die->bank))
        return true;
    const auto id = DieFlashId(d, die->channel, die->bank);
    std::memcpy(c.data, id.data(), std::min<size_t>(id.size(), c.length));
    return true;
}

}  // namespace

void ControllerState::WriteRam(u8 selector, u32 address, const u8* data, u32 length) {
    for (u32 i = 0; i < length;) {
        const u32 at = address + i, inPage = at % 4096, n = std::min(length - i, 4096 - inPage);
        auto [it, fresh] = ram.try_emplace(RamKey(selector, at / 4096));
        if (fresh) it->second.fill(0);
        std::memcpy(it->second.data() + inPage, data + i, n);
        i += n;
    }
}

void ControllerState::ReadRam(u8 selector, u32 address, u8* data, u32 length) const {
    for (u32 i = 0; i < length;) {
        const u32 at = address + i, inPage = at % 4096, n = std::min(length - i, 4096 - inPage);
        auto it = ram.find(RamKey(selector, at / 4096));
        if (it == ram.end())
            std::memset(data + i, 0, n);
        else
            std::memcpy(data + i, it->second.data() + inPage, n);
        i += n;
    }
}

void StartBusyJob(SimDrive& drive, u32 ms, u8 doneStatus) {
    BusyJob& job = Ctl(drive).job;
    job.active = true;
    job.untilMs = NowMs() + ms;
    job.doneStatus = doneStatus;
}

void EnterModeAfterJump(SimDrive& drive, ControllerMode mode) {
    ControllerState& s = Ctl(drive);
    // A program started anew is told its dies again.
    s.programDies.reset();
    drive.SetMode(mode);
    drive.Pending().reset();
    s.vendorEnabled = false;
    s.job.active = false;
    s.readyAtMs = NowMs() + s.bootMs;
}

FwTableGeometry FwGeometryOfNand(const NandGeometry& nand) {
    FwTableGeometry g;
    g.channels = nand.channels;
    g.banksPerLun = nand.banks;
    g.luns = 1;
    g.planes = nand.planes;
    g.blocksPerCe = nand.blocks;
    g.pageBytes = static_cast<int>(nand.UnitBytes());
    g.ceMap.fill(0xFF);
    for (int bank = 0; bank < nand.banks && bank < 16; ++bank)
        for (int ch = 0; ch < nand.channels && ch < 4; ++ch)
            g.ceMap[static_cast<size_t>(bank * 4 + ch)] = static_cast<uint8_t>(bank << 2 | ch);
    return g;
}

bool FwBlockUsable(SimDrive& drive, int channel, int bank, uint32_t planeBlock) {
    const ControllerState& s = Ctl(drive);
    return !s.fwTables || FwBlockUsable(*s.fwTables, s.fwTablesGeometry, channel, bank, planeBlock);
}

namespace {

// A vendor command of the SATA frame (the vendor LBA signature in a 28-bit command).
bool IsVendorFrame(const AtaTaskFile& tf) {
    return !tf.ext && tf.LbaMidHigh() == kVcLbaSignature;
}

}  // namespace

void InstallModeCommands(SimDrive& drive) {
    using P = DataPhase;
    Ctl(drive).fwGeometry = FwGeometryOfNand(Nand(drive).Geometry());
    drive.AddVendorCommand(vc_op::kJumpToLoader, P::None, Jump);
    drive.AddVendorCommand(vc_op::kJumpToPRAM, P::None, JumpToProgram, ModeBit(ControllerMode::Loader));
    drive.AddVendorCommand(vc_op::kReadRegister, P::In, ReadRegister, kLoaderModes);
    drive.AddVendorCommand(vc_op::kReadRAM, P::In, ReadRam, kLoaderModes);
    drive.AddVendorCommand(vc_op::kWriteRAM, P::Out, WriteRam, kLoaderModes);
    // The sorting program answers it too: the detail window lists the IDs of a drive left in it.
    drive.AddVendorCommand(vc_op::kReadFlashID, P::In, ReadFlashId,
                           kLoaderModes | ModeBit(ControllerMode::Rdt));

    // IDENTIFY is refused while the controller boots after a jump.
    if (const AtaHandler* identify = drive.FindAta(0xEC)) {
        AtaHandler base = *identify;
        drive.AddAtaCommand(0xEC, [base](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
            if (NowMs() < Ctl(d).readyAtMs) return AtaStatus::Aborted();
            return base(d, tf, data);
        });
    }
    // The vendor frame's commands are refused until SET FEATURES has enabled the vendor commands
    // (every jump locks them again); other reads and writes of those ATA commands go on.
    for (u8 command : {0x30, 0x8F, 0x88, 0x20, 0x8A, 0x86}) {
        const AtaHandler* frame = drive.FindAta(command);
        if (!frame) continue;
        drive.AddAtaCommand(command, [base = *frame](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
            if (IsVendorFrame(tf) && d.Config().vendorLock && !Ctl(d).vendorEnabled) {
                d.Pending().reset();
                return AtaStatus::Aborted();
            }
            return base(d, tf, data);
        });
    }
    // SET FEATURES with the vendor sub-command locks or unlocks the vendor commands.
    if (const AtaHandler* setFeatures = drive.FindAta(0xEF)) {
        AtaHandler base = *setFeatures;
        drive.AddAtaCommand(0xEF, [base](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
            const AtaStatus st = base(d, tf, data);
            if ((tf.features & 0xFF) == kVendorFeature)
                Ctl(d).vendorEnabled = (tf.count & 0xFF) == kVendorEnable;
            return st;
        });
    }
    // The status poll answers busy while a long job runs, and refuses polls under the fault.
    if (const VendorHandler* status = drive.FindVendor(kVcOpGetStatus, P::In)) {
        drive.AddVendorCommand(kVcOpGetStatus, P::In, [base = status->run](SimDrive& d, VendorCommand& c) {
            ControllerState& s = Ctl(d);
            if (s.failStatusPolls > 0) {
                --s.failStatusPolls;
                return false;
            }
            if (s.job.active) {
                if (s.job.forever || NowMs() < s.job.untilMs) {
                    d.SetBusyPolls(1);
                    ++s.busyPolls;
                    if (s.onBusyPoll) s.onBusyPoll(s.busyPolls);
                } else {
                    s.job.active = false;
                    d.SetStatus(s.job.doneStatus);
                }
            }
            return base(d, c);
        });
    }
}

}  // namespace drivesim
