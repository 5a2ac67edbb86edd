#include "drivesim/SimPageFaults.h"

#include <array>
#include <utility>
#include <vector>

#include "KQLib/records/VcOpcodes.h"

namespace drivesim {

namespace {

constexpr u32 kFaultModes = ModeBit(ControllerMode::Loader) | ModeBit(ControllerMode::Diagnostic);

// Whether the faults wrap the drive's commands already (PowerCycle clears the faults, not this).
struct FaultsInstalled {
    bool yes = false;
};

// The handler the drive had for an opcode before the faults wrapped it: the loader's, which the
// diagnostic program shares, whatever mode the drive is in now.
VendorFn Original(SimDrive& d, u8 opcode, DataPhase phase) {
    const ControllerMode mode = d.Mode();
    d.SetMode(ControllerMode::Loader);
    const VendorHandler* h = d.FindVendor(opcode, phase);
    d.SetMode(mode);
    return h ? h->run : VendorFn{};
}

// Whether a write or erase counts for the power cut: [5..6] of the command block is its block.
bool CountsForCut(const PageWriteFaults& f, const VendorCommand& c) {
    return f.cutBlock == PageWriteFaults::kAnyBlock || static_cast<int>(c.BigEndian(5, 2)) == f.cutBlock;
}

// A station cut that has not happened yet, armed on the faults.
void ArmStationCut(SimDrive& d) {
    const StationCut& cut = d.State<StationCut>();
    if (cut.nth <= 0 || cut.happened) return;
    PageWriteFaults& f = InstallPageWriteFaults(d);
    (cut.erase ? f.eraseCutAt : f.powerCutAt) = cut.nth - 1;
}

// The power went: a station cut of the drive has happened.
void PowerLost(SimDrive& d, PageWriteFaults& f) {
    f.poweredOff = true;
    StationCut& cut = d.State<StationCut>();
    if (cut.nth > 0) cut.happened = true;
}

}  // namespace

PageWriteFaults& PageFaults(SimDrive& drive) {
    return drive.State<PageWriteFaults>();
}

PageWriteFaults& InstallPageWriteFaults(SimDrive& drive) {
    if (std::exchange(drive.State<FaultsInstalled>().yes, true)) return PageFaults(drive);
    const VendorFn write = Original(drive, vc_op::kWritePage, DataPhase::Out);
    const VendorFn erase = Original(drive, vc_op::kEraseBlock, DataPhase::None);
    drive.AddVendorCommand(
        vc_op::kWritePage, DataPhase::Out,
        [write](SimDrive& d, VendorCommand& c) {
            PageWriteFaults& f = PageFaults(d);
            const int n = f.writes++;
            if (f.beforeWrite) f.beforeWrite(n);
            if (!f.poweredOff && CountsForCut(f, c) && f.cutWrites++ == f.powerCutAt) PowerLost(d, f);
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
            ++f.erases;
            if (f.poweredOff || !erase) return false;
            if (CountsForCut(f, c) && f.cutErases++ == f.eraseCutAt) {
                // An erase the power interrupts leaves nothing of the block that a loader could use.
                erase(d, c);
                PowerLost(d, f);
                return false;
            }
            return erase(d, c);
        },
        kFaultModes);
    return PageFaults(drive);
}

bool PowerCycle(SimDrive& drive) {
    PageFaults(drive) = {};
    ArmStationCut(drive);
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

std::string StationCut::Text() const {
    return nth > 0 ? std::string(erase ? "erase=" : "write=") + std::to_string(nth) : std::string();
}

void SetStationCut(SimDrive& drive, bool erase, int nth) {
    StationCut& cut = drive.State<StationCut>();
    cut = {erase, nth, false};
    ArmStationCut(drive);
}

std::string StationCutHappened(SimDrive& drive) {
    const StationCut& cut = drive.State<StationCut>();
    return cut.happened ? cut.Text() : std::string();
}

void StationCutRecorded(SimDrive& drive, const std::string& text) {
    StationCut& cut = drive.State<StationCut>();
    if (text.empty() || text != cut.Text()) return;
    cut.happened = true;
    PageWriteFaults& f = PageFaults(drive);
    (cut.erase ? f.eraseCutAt : f.powerCutAt) = PageWriteFaults::kNever;
}

}  // namespace drivesim
