#include "drivesim/SimPageFaults.h"

#include <array>
#include <vector>

#include "KQLib/records/VcOpcodes.h"

namespace drivesim {

namespace {

constexpr u32 kFaultModes = ModeBit(ControllerMode::Loader) | ModeBit(ControllerMode::Diagnostic);

// The handler the drive had for an opcode before the faults wrapped it.
VendorFn Original(SimDrive& d, u8 opcode, DataPhase phase) {
    const VendorHandler* h = d.FindVendor(opcode, phase);
    return h ? h->run : VendorFn{};
}

}  // namespace

PageWriteFaults& PageFaults(SimDrive& drive) {
    return drive.State<PageWriteFaults>();
}

PageWriteFaults& InstallPageWriteFaults(SimDrive& drive) {
    const VendorFn write = Original(drive, vc_op::kWritePage, DataPhase::Out);
    const VendorFn erase = Original(drive, vc_op::kEraseBlock, DataPhase::None);
    drive.AddVendorCommand(
        vc_op::kWritePage, DataPhase::Out,
        [write](SimDrive& d, VendorCommand& c) {
            PageWriteFaults& f = PageFaults(d);
            const int n = f.writes++;
            if (n == f.powerCutAt) f.poweredOff = true;
            if (f.poweredOff || n == f.failAt || !write) return false;
            if (n != f.garbleAt || !c.length) return write(d, c);
            std::vector<u8> garbled(c.data, c.data + c.length);
            garbled[0] ^= 0xFF;
            VendorCommand copy = c;
            copy.data = garbled.data();
            return write(d, copy);
        },
        kFaultModes);
    drive.AddVendorCommand(
        vc_op::kEraseBlock, DataPhase::None,
        [erase](SimDrive& d, VendorCommand& c) {
            PageWriteFaults& f = PageFaults(d);
            if (f.erases++ == f.eraseCutAt) f.poweredOff = true;
            return !f.poweredOff && erase && erase(d, c);
        },
        kFaultModes);
    return PageFaults(drive);
}

bool PowerCycle(SimDrive& drive) {
    PageFaults(drive) = {};
    drive.SetMode(ControllerMode::Loader);
    std::array<u8, kSectorBytes> block{};
    block[2] = vc_op::kJumpToLoader;
    block[3] = 0;  // boot what the NAND or the SPI flash holds
    VendorCommand c;
    c.block = block.data();
    c.blockLength = static_cast<u32>(block.size());
    const VendorHandler* jump = drive.FindVendor(vc_op::kJumpToLoader, DataPhase::None, &c);
    return jump && jump->run(drive, c);
}

}  // namespace drivesim
