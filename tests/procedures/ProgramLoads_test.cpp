// Loading the diagnostic program and the test programs into controller RAM, through the simulated
// drive: the chunks each bus mode sends, the modes passed through, and each way a load fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "KQLib/images/GdpParam.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/transport/DeviceAccess.h"
#include "ProcedureTestSupport.h"
#include "drivesim/ProgramImages.h"
#include "drivesim/SimController.h"
#include "platform/Clock.h"

using drivesim::ControllerMode;

namespace {

constexpr u8 kProgramLoadsPort = 2;

struct RamWrite {
    u32 address;
    u32 sectors;
    bool operator==(const RamWrite&) const = default;
};

class ProgramLoads : public testsupport::ProcedureDriveTest {
protected:
    ProgramLoads() : ProcedureDriveTest(kProgramLoadsPort, 10) {}

    void SetUp() override {
        ProcedureDriveTest::SetUp();
        gdpImage_ = ComposedImage(drivesim::ProgramKind::Gdp);
        ASSERT_TRUE(Write_GDP_FW_DPD_Param(kProgramLoadsPort, gdpImage_));
        AP_OtSet.pGdpImageBuf = gdpImage_.data();
    }
    void TearDown() override {
        AP_OtSet.pGdpImageBuf = nullptr;
        ProcedureDriveTest::TearDown();
    }

    static std::vector<u8> ComposedImage(drivesim::ProgramKind kind) {
        std::vector<u8> image = drivesim::MakeProgramImage(kind);
        image.resize(kProgramRamBytes, 0x66);
        return image;
    }

    void AttachIn(ControllerMode mode, u8 busMode) {
        Attach(mode);
        AP_Instance[kProgramLoadsPort].ucSataBusMode = busMode;
    }

    // The RAM writes the port sent, from the command sectors and their data phases.
    std::vector<RamWrite> RamWrites() {
        std::vector<RamWrite> out;
        const auto journal = Sent(kProgramLoadsPort);
        for (size_t i = 0; i + 1 < journal.size(); ++i) {
            const auto& e = journal[i];
            if (e.cdb[0] != 0xA1 || e.cdb[5] != kVcCommandSectorLba || e.dataOut.size() < 8 ||
                e.dataOut[2] != vc_op::kWriteRAM)
                continue;
            const u8* b = e.dataOut.data();
            out.push_back({static_cast<u32>(b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7]),
                           journal[i + 1].dataLength / 512});
        }
        return out;
    }

    std::vector<u8> Ram(u32 bytes) {
        std::vector<u8> ram(bytes);
        Ctl().ReadRam(1, 0, ram.data(), bytes);
        return ram;
    }

    std::vector<u8> gdpImage_;
};

std::vector<RamWrite> Chunks(u32 count, u32 sectors) {
    std::vector<RamWrite> out;
    for (u32 k = 0; k < count; ++k) out.push_back({k * sectors * 512, sectors});
    return out;
}

TEST_F(ProgramLoads, FullGdpLoad) {
    struct Case {
        const char* name;
        ControllerMode start;
        u8 busMode;
        u8 enSpi;
        u8 sortingMode;
        u32 jumps;
        u8 loaderEvent;  // 0xFF: no loader jump
        std::vector<RamWrite> chunks;
    } cases[] = {
        {"from the system firmware, bus mode 2", ControllerMode::SystemFirmware, 2, 0, 0, 2, 1,
         Chunks(4, 128)},
        {"already in the loader, bus mode 1", ControllerMode::Loader, 1, 0, 0, 1, 0xFF, Chunks(8, 64)},
        {"bus mode 0", ControllerMode::Diagnostic, 0, 0, 0, 2, 1, Chunks(8, 64)},
        {"SPI loader", ControllerMode::SystemFirmware, 2, 1, 0, 2, 3, Chunks(4, 128)},
        {"SPI sorting mode", ControllerMode::SystemFirmware, 2, 0, 14, 2, 3, Chunks(4, 128)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachIn(c.start, c.busMode);
        AP_INIState.EnSPI = c.enSpi;
        AP_RDT_Param.RunSortingMode = c.sortingMode;
        std::vector<u8> buffer(128 * 1024);
        EXPECT_TRUE(VP_LoadGDP(kProgramLoadsPort, buffer.data(), nullptr, 0, GdpLoad::Full));
        EXPECT_EQ(drive_->Mode(), ControllerMode::Diagnostic);
        EXPECT_EQ(Ctl().jumps, c.jumps);
        if (c.loaderEvent != 0xFF) {
            EXPECT_EQ(Ctl().lastJumpEvent, c.loaderEvent);
        }
        EXPECT_EQ(RamWrites(), c.chunks);
        EXPECT_EQ(Ram(kProgramRamBytes), gdpImage_);
        EXPECT_TRUE(Ctl().gdpParameters.empty());  // the block went inside the image
        EXPECT_TRUE(Ctl().vendorEnabled);
    }
}

// The operator's Stop at a chosen moment of the port's virtual time: the wait that reaches it ends
// there, as a Stop ends it.
class StopAtClock : public platform::Clock {
public:
    StopAtClock(platform::VirtualClock& inner, u8 port, u64 at) : inner_(inner), port_(port), at_(at) {}
    uint64_t NowMs() override { return inner_.NowMs(); }
    bool SleepMs(uint32_t ms) override {
        const u64 now = inner_.NowMs();
        if (!stopped_ && now + ms >= at_) {
            inner_.Advance(at_ - std::min(at_, now));
            stopped_ = true;
            RequestPortStop(port_);
            return false;
        }
        return inner_.SleepMs(ms);
    }
    std::tm LocalTime() override { return inner_.LocalTime(); }
    bool stopped() const { return stopped_; }

private:
    platform::VirtualClock& inner_;
    u8 port_;
    u64 at_;
    bool stopped_ = false;
};

// A Stop at every moment of the diagnostic program's load (the loader jump's settle wait, the wait
// for the loader's answer, the program's start), behind every bridge family and from every program
// a drive arrives in, then the load again as the next START gives it: it always comes up. A drive
// a Stop left in its loader with its vendor commands locked gets the enable first.
TEST_F(ProgramLoads, AStopAtAnyMomentOfTheLoadLeavesADriveTheNextLoadTakes) {
    const char* const families[] = {"SATA", "ZB01", "ZB14", "ZB13", "ZB10"};
    const ControllerMode arrivals[] = {ControllerMode::SystemFirmware, ControllerMode::Diagnostic,
                                       ControllerMode::Rdt};
    std::vector<u8> buffer(128 * 1024);
    for (const char* family : families)
        for (ControllerMode arrival : arrivals) {
            SCOPED_TRACE(std::string(family) + ", arriving in mode " + std::to_string(int(arrival)));
            const bool sata = std::string(family) == "SATA";
            auto attach = [&] {
                drivesim::DriveConfig config;
                config.mode = arrival;
                drivesim::BridgeConfig bridge;
                if (!sata) bridge.chipToken = family;
                drive_ =
                    sata ? AddSata(kProgramLoadsPort, config) : AddUsb(kProgramLoadsPort, config, bridge);
                simPort_ = &Sim(kProgramLoadsPort);
                AP_Instance[kProgramLoadsPort].bUsbBridge = std::string(family) == "ZB10" ? 1 : 0;
                AP_Instance[kProgramLoadsPort].ucSataBusMode = 2;
            };
            // How long a whole load takes here.
            attach();
            const u64 start = clock_.NowMs();
            ASSERT_TRUE(VP_LoadGDP(kProgramLoadsPort, buffer.data(), nullptr, 0, GdpLoad::Full));
            const u64 whole = clock_.NowMs() - start;
            ASSERT_GT(whole, 0u);
            for (u64 at = 0; at < whole; at += 50) {
                SCOPED_TRACE("Stop at " + std::to_string(at) + " ms");
                attach();
                {
                    StopAtClock stopping(clock_, kProgramLoadsPort, clock_.NowMs() + at);
                    platform::SetClock(&stopping);
                    const bool loaded =
                        VP_LoadGDP(kProgramLoadsPort, buffer.data(), nullptr, 0, GdpLoad::Full);
                    platform::SetClock(&clock_);
                    EXPECT_TRUE(stopping.stopped());
                    EXPECT_FALSE(loaded);
                }
                ResetPortStop(kProgramLoadsPort);
                EXPECT_TRUE(VP_LoadGDP(kProgramLoadsPort, buffer.data(), nullptr, 0, GdpLoad::Full));
                EXPECT_EQ(drive_->Mode(), ControllerMode::Diagnostic);
            }
        }
}

TEST_F(ProgramLoads, FullGdpLoadFailures) {
    struct Case {
        const char* name;
        ControllerMode start;
        bool identifyRefused;
        drivesim::Fault fault;
        const char* line;  // nullptr: no line of the load's own
        size_t chunksSent;
        u32 jumps;
    } cases[] = {
        {"IDENTIFY fails", ControllerMode::SystemFirmware, true, {}, "IsLoaderMode CMD FAIL\n", 0, 0},
        {"loader jump refused",
         ControllerMode::SystemFirmware,
         false,
         {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kJumpToLoader)},
         "JumpToLoader Fail\n",
         0,
         0},
        // Two requests per chunk: the third chunk's command sector fails.
        {"third chunk fails",
         ControllerMode::Loader,
         false,
         {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kWriteRAM), 4},
         "FAILED(VA WriteCodeToMem)\r\n",
         2,
         0},
        {"program jump refused",
         ControllerMode::Loader,
         false,
         {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kJumpToPRAM)},
         "FAILED(VA_JumpToPRAM)\r\n",
         4,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachIn(c.start, 2);
        if (c.identifyRefused) Ctl().readyAtMs = clock_.NowMs() + 1000000;
        if (c.fault.match.kind != drivesim::CommandMatch::Kind::Any) simPort_->InjectFault(c.fault);
        testsupport::LogCapture log;
        std::vector<u8> buffer(128 * 1024);
        EXPECT_FALSE(VP_LoadGDP(kProgramLoadsPort, buffer.data(), nullptr, 0, GdpLoad::Full));
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(RamWrites().size(), c.chunksSent);
        EXPECT_EQ(Ctl().jumps, c.jumps);
    }
    // An image the loader does not start: the program never identifies.
    AttachIn(ControllerMode::Loader, 2);
    std::memcpy(gdpImage_.data() + kImageTagPos, "XXX_", 4);
    std::vector<u8> buffer(128 * 1024);
    EXPECT_FALSE(VP_LoadGDP(kProgramLoadsPort, buffer.data(), nullptr, 0, GdpLoad::Full));
    EXPECT_EQ(drive_->Mode(), ControllerMode::Loader);
    AP_OtSet.pGdpImageBuf = nullptr;
    EXPECT_FALSE(VP_LoadGDP(kProgramLoadsPort, buffer.data(), nullptr, 0, GdpLoad::Full));
}

// Parameters only: the block is built, 200 ms pass, and it is the first command sent.
TEST_F(ProgramLoads, ParametersOnly) {
    AttachIn(ControllerMode::Diagnostic, 2);
    std::vector<u8> buffer(128 * 1024, 0);
    const u64 start = clock_.NowMs();
    EXPECT_TRUE(VP_LoadGDP(kProgramLoadsPort, buffer.data(), nullptr, 0, GdpLoad::ParametersOnly));
    EXPECT_EQ(clock_.NowMs() - start, 200u);
    const auto journal = Sent(kProgramLoadsPort);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal[0].dataOut[2], vc_op::kGdpInit);
    ASSERT_EQ(Ctl().gdpParameters.size(), 16u * 1024);
    u8 block[kGdpDpdParamSize];
    ASSERT_TRUE(Write_GDP_DPD(kProgramLoadsPort, block));
    EXPECT_EQ(std::memcmp(Ctl().gdpParameters.data(), block, sizeof block), 0);

    Attach(ControllerMode::Loader);  // the loader knows no parameter block
    testsupport::LogCapture log;
    EXPECT_FALSE(VP_LoadGDP(kProgramLoadsPort, buffer.data(), nullptr, 0, GdpLoad::ParametersOnly));
    EXPECT_TRUE(log.contains("######### - FAILED(VC_GDP_Init)\r\n"));
}

class TestProgramLoads : public ProgramLoads {
protected:
    // Writes the test program file and names it in AP_Param.sTestBin.
    void TestFile(const std::vector<u8>& bytes) {
        const auto path = dir_->path() / "SORT" / "SORT.bin";
        std::filesystem::create_directories(path.parent_path());
        testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
        std::snprintf(AP_Param.sTestBin, sizeof AP_Param.sTestBin, "%s", path.c_str());
    }
};

// The RDT program of a sorting station: its parameter block is the port's, where its own layout
// header puts it.
TEST_F(TestProgramLoads, SortBinGetsThePortsParameterBlock) {
    std::vector<u8> file = drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt);
    const size_t dpd = drivesim::kSimImageAreas[11].offset;
    std::memset(file.data() + dpd, 0xFF, kGdpDpdParamSize);  // not a block the program starts with
    TestFile(file);
    AttachIn(ControllerMode::SystemFirmware, 2);
    std::vector<u8> out(128 * 1024, 0xA5);
    u8 status = 9;
    testsupport::LogCapture log;
    EXPECT_TRUE(VP_LoadSORTBin(kProgramLoadsPort, out.data(), &status, 0));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(drive_->Mode(), ControllerMode::Rdt);
    EXPECT_TRUE(log.contains("Write TEST done! load original BIN\n"));
    EXPECT_TRUE(log.contains("VP_LoadRDT - Success! \n"));
    const std::vector<u8> ram = Ram(kProgramRamBytes);
    u8 block[kGdpDpdParamSize];
    ASSERT_TRUE(Write_GDP_DPD(kProgramLoadsPort, block));
    EXPECT_EQ(std::memcmp(ram.data() + dpd, block, sizeof block), 0);
    EXPECT_EQ(std::memcmp(ram.data(), file.data(), dpd), 0);  // nothing else of the file changed
    EXPECT_EQ(std::memcmp(out.data(), ram.data(), 64 * 1024), 0);
    EXPECT_EQ(out[64 * 1024], 0xA5);
}

// Without the RDT tag the file goes to RAM as it is, the caller's buffer untouched; a file shorter
// than the RAM area is followed by 0x66.
TEST_F(TestProgramLoads, UntaggedImageAndRdtLoadGoUnchanged) {
    std::vector<u8> file(100 * 1024);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<u8>(i * 7);
    std::memcpy(file.data() + kImageTagPos, "ABC_", 4);
    TestFile(file);
    for (bool sortBin : {true, false}) {
        SCOPED_TRACE(sortBin ? "SORT.bin" : "RDT");
        AttachIn(ControllerMode::SystemFirmware, 1);
        std::vector<u8> out(128 * 1024, 0xA5);
        u8 status = 9;
        testsupport::LogCapture log;
        // The loader does not start an untagged image: the load fails at the program jump.
        EXPECT_FALSE(sortBin ? VP_LoadSORTBin(kProgramLoadsPort, out.data(), &status, 0)
                             : VP_LoadRDT(kProgramLoadsPort, out.data(), &status, 0));
        EXPECT_TRUE(log.contains("VP_LoadRDT - VA_JumpToPRAM Fail! \n"));
        EXPECT_EQ(RamWrites(), Chunks(8, 64));
        std::vector<u8> want = file;
        want.resize(kProgramRamBytes, 0x66);
        EXPECT_EQ(Ram(kProgramRamBytes), want);
        if (sortBin)
            EXPECT_EQ(out, std::vector<u8>(128 * 1024, 0xA5));
        else
            EXPECT_EQ(std::memcmp(out.data(), want.data(), 64 * 1024), 0);
    }
}

TEST_F(TestProgramLoads, Failures) {
    struct Case {
        const char* name;
        size_t fileBytes;  // 0: no file
        drivesim::Fault fault;
        const char* line;
        size_t chunksSent;  // chunks written whole
        ControllerMode end;
    } cases[] = {
        {"no file",
         0,
         {},
         "VP_Load SORT.bin - VP_LoadRDT VP WriteCodeToMem Fail! \n",
         0,
         ControllerMode::Loader},
        // A program cut to fit would run without its end.
        {"file larger than the RAM area",
         kProgramRamBytes + 1,
         {},
         "larger than the 262144 bytes",
         0,
         ControllerMode::Loader},
        {"loader jump refused",
         1024,
         {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kJumpToLoader)},
         "VP_LoadRDT - VA_JumpToLoader Fail! \n",
         0,
         ControllerMode::SystemFirmware},
        // Two requests per chunk: the second chunk's command sector fails.
        {"a chunk fails",
         1024,
         {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kWriteRAM), 2},
         "VP_Load SORT.bin - VP_LoadRDT VP WriteCodeToMem Fail! \n",
         1,
         ControllerMode::Loader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_->path() / "SORT");
        std::snprintf(AP_Param.sTestBin, sizeof AP_Param.sTestBin, "%s",
                      (dir_->path() / "SORT" / "SORT.bin").c_str());
        if (c.fileBytes) TestFile(std::vector<u8>(c.fileBytes, 1));
        AttachIn(ControllerMode::SystemFirmware, 2);
        if (c.fault.match.kind != drivesim::CommandMatch::Kind::Any) simPort_->InjectFault(c.fault);
        testsupport::LogCapture log;
        std::vector<u8> out(128 * 1024);
        EXPECT_FALSE(VP_LoadSORTBin(kProgramLoadsPort, out.data(), nullptr, 0));
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(RamWrites().size(), c.chunksSent);
        EXPECT_EQ(drive_->Mode(), c.end);
    }
}

TEST_F(TestProgramLoads, DumpsWhenAsked) {
    TestFile(std::vector<u8>(4096, 3));
    AttachIn(ControllerMode::Loader, 2);
    AP_DevSet.DumpDebugFile = 1;
    SetCodeDumpIndex(7);
    std::vector<u8> out(128 * 1024);
    EXPECT_FALSE(VP_LoadRDT(kProgramLoadsPort, out.data(), nullptr, 0));  // untagged: not started
    EXPECT_EQ(std::filesystem::file_size("11_WCM.raw"), kProgramRamBytes);
    EXPECT_TRUE(std::filesystem::exists("W_C2M_07.raw"));  // the chunks' own dumps come first
    EXPECT_TRUE(std::filesystem::exists("11_WCM_11.raw"));
    EXPECT_EQ(CodeDumpIndex(), 12);
}

}  // namespace
