// The diagnostic program's commands and the RDT/sorting program's status page. The program's
// tests are not modelled: each command keeps what the host sent and answers with the reply the
// test has set in the drive's ControllerState (a pass by default). The preformat and the commands
// around it work on the NAND array (SimPreformat.cpp).
#include <algorithm>
#include <cstring>

#include "KQLib/records/VcOpcodes.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"

namespace drivesim {

namespace {

constexpr u32 kGdp = ModeBit(ControllerMode::Diagnostic);

ControllerState& Ctl(SimDrive& d) {
    return d.State<ControllerState>();
}

// Fills the data-in phase with bytes (zero past them).
bool Reply(VendorCommand& c, const u8* bytes, size_t n) {
    std::memset(c.data, 0, c.length);
    if (n) std::memcpy(c.data, bytes, std::min<size_t>(n, c.length));
    return true;
}
template <typename Container>
bool Reply(VendorCommand& c, const Container& v) {
    return Reply(c, reinterpret_cast<const u8*>(v.data()), v.size() * sizeof(v[0]));
}

void Keep(std::vector<u8>& into, const VendorCommand& c) {
    into.assign(c.data, c.data + c.length);
}

bool Accept(SimDrive&, VendorCommand&) {
    return true;
}

bool ReadFlashModule(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    s.flashModuleMode[0] = c.At(3);
    s.flashModuleMode[1] = c.At(4);
    return Reply(c, s.flashModuleReply);
}

// The log is read once: the program starts a new one after handing it out.
bool ErrorLog(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    std::vector<u8> log = s.errorLog.empty() ? std::vector<u8>{0} : s.errorLog;
    s.errorLog.clear();
    return Reply(c, log);
}

// The SPI flash as bytes, made on the first write.
std::vector<u8>& SpiFlash(SimDrive& d) {
    auto& spi = Ctl(d).spi;
    if (spi.empty()) spi.assign(ControllerState::kSpiBytes, 0xFF);
    return spi;
}

bool SpiRead(SimDrive& d, VendorCommand& c) {
    const auto& spi = Ctl(d).spi;  // empty: erased
    const u32 address = c.BigEndian(3, 4);
    std::memset(c.data, 0xFF, c.length);
    if (address < spi.size())
        std::memcpy(c.data, spi.data() + address, std::min<size_t>(c.length, spi.size() - address));
    return true;
}

bool SpiWrite(SimDrive& d, VendorCommand& c) {
    auto& spi = SpiFlash(d);
    const u32 address = c.BigEndian(3, 4), length = std::min(c.BigEndian(7, 4), c.length);
    if (address > spi.size() || length > spi.size() - address) return false;
    std::memcpy(spi.data() + address, c.data, length);
    return true;
}

bool FlashDiagnostic(SimDrive& d, VendorCommand& c) {
    const u8 item = Ctl(d).flashDiagFailingItem;
    const u8 reply[2] = {static_cast<u8>(item == 0xFF ? 0 : 1), item};
    return Reply(c, reply, sizeof reply);
}

// The sweep runs with the pattern the host left in test buffer 0.
bool NandSweep(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    s.sweepLoops = c.BigEndian(3, 4);
    s.sweepPattern.resize(16 * 1024);
    s.ReadRam(0, kTestBufferAddress, s.sweepPattern.data(), 16 * 1024);
    return true;
}

// The sweep's safe windows as the dies give them: a clean channel keeps a wide window around the
// middle delay; a slow die narrows its channel's windows to three steps, a failing die leaves no
// window at all (last below first). Dies of channels 2 and 3 share the result of channels 0 and 1.
std::array<u8, 12> SweepResultOfDies(SimDrive& d) {
    constexpr u8 kBest = 0x0F;
    std::array<int, 2> worst{};  // 0 clean, 1 slow, 2 failing
    for (int ch = 0; ch < kDieChannels; ++ch)
        for (int bank = 0; bank < kDieBanks; ++bank) {
            if (!DieInUse(d, ch, bank)) continue;
            const SimDie& die = Dies(d).At(ch, bank);
            const int state = die.failing ? 2 : die.slow ? 1 : 0;
            worst[static_cast<size_t>(ch & 1)] = std::max(worst[static_cast<size_t>(ch & 1)], state);
        }
    std::array<u8, 12> r{};
    for (size_t ch = 0; ch < 2; ++ch) {
        u8 iFirst = 0x06, iLast = 0x19, oFirst = 0x04, oLast = 0x1B;
        if (worst[ch] == 1) iFirst = oFirst = kBest - 1, iLast = oLast = kBest + 1;
        if (worst[ch] == 2) iFirst = oFirst = kBest + 1, iLast = oLast = kBest - 1;
        r[ch] = kBest;
        r[2 + ch] = kBest;
        r[4 + 2 * ch] = iFirst;
        r[5 + 2 * ch] = iLast;
        r[8 + 2 * ch] = oFirst;
        r[9 + 2 * ch] = oLast;
    }
    return r;
}

// The code blocks the search found, [channel x 8 + chip enable] of the die slots the tool names:
// each slot's the blocks of the die the program's die table lists there.
bool LoaderBlocksBySlot(SimDrive& d, VendorCommand& c) {
    const auto& found = Ctl(d).loaderBlocks;
    std::array<u8, 32> bySlot{};
    for (int ch = 0; ch < 4; ++ch)
        for (int ce = 0; ce < 8; ++ce) {
            const std::optional<DieAt> die = ProgramDie(d, ch, ce);
            if (die && die->bank < 8)
                bySlot[static_cast<size_t>(ch * 8 + ce)] =
                    found[static_cast<size_t>(die->channel * 8 + die->bank)];
        }
    return Reply(c, bySlot);
}

// A result a test has scripted (any byte not zero) is given as it stands.
bool SweepResult(SimDrive& d, VendorCommand& c) {
    const auto& scripted = Ctl(d).sweepResult;
    if (std::any_of(scripted.begin(), scripted.end(), [](u8 b) { return b != 0; })) return Reply(c, scripted);
    return Reply(c, SweepResultOfDies(d));
}

bool SortStatus(SimDrive& d, VendorCommand& c) {
    ControllerState& s = Ctl(d);
    s.sortStop = c.At(3);
    return Reply(c, s.sortStatusPages[c.At(4) & 1]);
}

void Add(SimDrive& drive, u8 opcode, DataPhase phase, VendorFn fn, u32 modes = kGdp) {
    drive.AddVendorCommand(opcode, phase, std::move(fn), modes);
}

}  // namespace

void InstallDiagnosticCommands(SimDrive& drive) {
    using P = DataPhase;
    Add(drive, vc_op::kGdpExecProg3, P::None, Accept);
    Add(drive, vc_op::kGdpExecProg7, P::In, [](SimDrive&, VendorCommand& c) { return Reply(c, nullptr, 0); });
    Add(drive, vc_op::kGdpReadFlashModule, P::In, ReadFlashModule);
    Add(drive, vc_op::kGdpGetErrorLog, P::In, ErrorLog);
    Add(drive, vc_op::kGdpGetLoaderBlock, P::In, LoaderBlocksBySlot);
    Add(drive, vc_op::kGdpEraseSPI, P::None, [](SimDrive& d, VendorCommand&) {
        Ctl(d).spi.clear();  // erased
        return true;
    });
    Add(drive, vc_op::kGdpReadSPI, P::In, SpiRead);
    Add(drive, vc_op::kGdpWriteSPI, P::Out, SpiWrite);
    Add(drive, vc_op::kGdpInit, P::Out, [](SimDrive& d, VendorCommand& c) {
        Keep(Ctl(d).gdpParameters, c);
        return true;
    });
    Add(drive, vc_op::kGdpFlashDiagnostic, P::In, FlashDiagnostic);
    Add(drive, vc_op::kGdpNandSweep, P::None, NandSweep);
    Add(drive, vc_op::kGdpGetNandSweepResult, P::In, SweepResult);
    // The sorting program answers the result-block scan too: it knows the blocks it wrote.
    const u32 kResultModes = kGdp | ModeBit(ControllerMode::Rdt);
    Add(
        drive, vc_op::kGdpScanRsltBlk, P::None,
        [](SimDrive& d, VendorCommand& c) {
            Ctl(d).scanRange = c.At(3);
            return true;
        },
        kResultModes);
    Add(
        drive, vc_op::kGdpGetScanRsltBlk, P::In,
        [](SimDrive& d, VendorCommand& c) { return Reply(c, Ctl(d).resultBlocks); }, kResultModes);
    Add(drive, vc_op::kGdpCheckVID, P::In,
        [](SimDrive& d, VendorCommand& c) { return Reply(c, Ctl(d).vidReply); });
    Add(drive, vc_op::kGdpFlashInterfaceTest, P::Out, [](SimDrive& d, VendorCommand& c) {
        Keep(Ctl(d).interfacePattern, c);
        return true;
    });
    Add(drive, vc_op::kGdpGetFlashInterfaceResult, P::In,
        [](SimDrive& d, VendorCommand& c) { return Reply(c, Ctl(d).interfaceResult); });
    // A bridge carries the program-time pair under other opcodes.
    for (u8 op : {vc_op::kGdpTestProgramTime, vc_op::kGdpTestProgramTimeUsb}) Add(drive, op, P::None, Accept);
    for (u8 op : {vc_op::kGdpGetProgramTimeResult, vc_op::kGdpGetProgramTimeResultUsb})
        Add(drive, op, P::In,
            [](SimDrive& d, VendorCommand& c) { return Reply(c, Ctl(d).programTimeResult); });
    Add(drive, vc_op::kGdpCheckN28AType, P::None, Accept);
    Add(drive, vc_op::kGdpGetN28ATypeResult, P::In,
        [](SimDrive& d, VendorCommand& c) { return Reply(c, Ctl(d).n28aResult); });
    Add(drive, vc_op::kGdpLoadRetryTable, P::Out, [](SimDrive& d, VendorCommand& c) {
        Keep(Ctl(d).retryTable, c);
        return true;
    });
    Add(drive, vc_op::kRdtGetSortStatus, P::In, SortStatus, ModeBit(ControllerMode::Rdt) | kGdp);
}

}  // namespace drivesim
