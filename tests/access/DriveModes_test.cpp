// Mode jumps, program loads and the long steps of the diagnostic program, through the simulated
// drive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/DeviceAccess.h"
#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"
#include "drivesim/ProgramImages.h"
#include "drivesim/SimController.h"

using drivesim::BootImage;
using drivesim::ControllerMode;
using drivesim::ControllerState;

namespace {

constexpr u8 kDriveModesPort = 5;
constexpr u32 kImageBytes = 256 * 1024;
constexpr u32 kChunkSectors = 64;
const size_t kDpdOffset = drivesim::kSimImageAreas[11].offset;

void DriveModesPut16(std::vector<u8>& b, size_t at, u16 v) {
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}

// A made-up program image padded to 256 KB, with the smallest parameter block that the program
// starts with: a TLC flash of 2048 blocks and 2304 pages of 16 KB, 2 LUNs, 2 planes, ECC mode 2,
// on channels 0-1 and banks 0-3.
std::vector<u8> ProgramImage(const char* tag) {
    std::vector<u8> image = drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp);
    image.resize(kImageBytes, 0x66);
    std::memcpy(image.data() + drivesim::kProgramTagOffset, tag, 4);
    std::vector<u8> p(768, 0);
    p[1] = 2;
    DriveModesPut16(p, 2, 2048);
    DriveModesPut16(p, 6, 2304);
    DriveModesPut16(p, 8, 16);
    p[10] = 2, p[11] = 2, p[14] = 2, p[16] = 2, p[17] = 4;
    DriveModesPut16(p, 72, 5240);  // the LDPC table sizes of ECC mode 2
    DriveModesPut16(p, 74, 2916);
    p[491] = 10, p[492] = 12;  // block and page shifts
    p[494] = 2, p[495] = 4;
    DriveModesPut16(p, 497, 0x0F0F);  // dies: channels 0-1, banks 0-3
    DriveModesPut16(p, 509, 16 * 1024);
    for (size_t timing : {168, 328}) DriveModesPut16(p, timing + 136, 0x2097);  // a flash clock
    std::memcpy(image.data() + kDpdOffset, p.data(), p.size());
    return image;
}

class DriveModes : public testsupport::ControllerDriveTest {
protected:
    DriveModes() : ControllerDriveTest(kDriveModesPort, 25) {}

    // A 256 KB program image with its tag and a parameter block the program starts with (byte
    // brokenAt of the block set to 0xFF when given), written to RAM in chunks as the program loads do.
    bool LoadImage(const char* tag, int brokenAt = -1) {
        std::vector<u8> image = ProgramImage(tag);
        if (brokenAt >= 0) image[kDpdOffset + static_cast<size_t>(brokenAt)] = 0xFF;
        for (u32 k = 0; k < kImageBytes / (kChunkSectors * 512); ++k)
            if (!VA_WriteCodeToMem(kDriveModesPort, image.data() + k * kChunkSectors * 512, kChunkSectors,
                                   k * kChunkSectors * 512))
                return false;
        return true;
    }
};

// Jumps to the loader and to the firmware in NAND: the mode the drive ends in and what the jump
// reports, from each starting point that matters.
TEST_F(DriveModes, JumpToLoader) {
    struct Case {
        const char* name;
        u8 event;
        u8 enSpi;
        const char* loaderText;  // nullptr: the drive's own
        u32 bootMs;
        BootImage boot;
        bool usb;
        bool want;
        ControllerMode mode;
        u8 sentEvent;
    } cases[] = {
        {"loader", 1, 0, nullptr, 0, BootImage::SystemFirmware, false, true, ControllerMode::Loader, 1},
        {"SPI loader", 1, 1, nullptr, 0, BootImage::SystemFirmware, false, true, ControllerMode::Loader, 3},
        {"secure loader", 1, 0, "Security_Loader_SATA_Device", 0, BootImage::SystemFirmware, false, true,
         ControllerMode::Loader, 1},
        {"only 25 characters count", 3, 0, "Generi Loader SATA DeviceXYZ", 0, BootImage::SystemFirmware,
         false, true, ControllerMode::Loader, 3},
        {"slow boot", 1, 0, nullptr, 2000, BootImage::SystemFirmware, false, true, ControllerMode::Loader, 1},
        {"boot longer than the polls", 1, 0, nullptr, 5000, BootImage::SystemFirmware, false, false,
         ControllerMode::Loader, 1},
        {"wrong model text", 1, 0, "Generic Loader SATA Device", 0, BootImage::SystemFirmware, false, false,
         ControllerMode::Loader, 1},
        {"boot system firmware", 0, 1, nullptr, 0, BootImage::SystemFirmware, false, true,
         ControllerMode::SystemFirmware, 0},
        {"boot sorting firmware", 0, 0, nullptr, 0, BootImage::Rdt, false, true, ControllerMode::Rdt, 0},
        // No IDENTIFY behind a bridge: the loader shows in the bridge's INQUIRY texts instead.
        {"bridge: the loader through INQUIRY", 1, 0, nullptr, 0, BootImage::SystemFirmware, true, true,
         ControllerMode::Loader, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(ControllerMode::SystemFirmware, c.usb);
        AP_INIState.EnSPI = c.enSpi;
        Ctl().boot = c.boot;
        Ctl().bootMs = c.bootMs;
        if (c.loaderText) drive_->SetModelText(ControllerMode::Loader, c.loaderText);
        testsupport::LogCapture log;
        const u64 start = clock_.NowMs();
        EXPECT_EQ(VA_JumpToLoader(kDriveModesPort, c.event), c.want);
        EXPECT_EQ(drive_->Mode(), c.mode);
        EXPECT_EQ(Ctl().lastJumpEvent, c.sentEvent);
        EXPECT_TRUE(log.contains("VA_JumpToLoader Port(6),Event " + std::to_string(c.event) + "\n"));
        if (c.want && c.event != 0 && !c.usb) {
            EXPECT_TRUE(Ctl().vendorEnabled);
            EXPECT_TRUE(log.contains(c.loaderText && c.loaderText[0] == 'S'
                                         ? "######### - A3 LOADER Mode Port(6)\n"
                                         : "######### JumpToLoader - LOADER Mode(Port 6)\n"));
        }
        if (!c.want) {
            EXPECT_GE(clock_.NowMs() - start, 500u + 10 * 300);
        }
        if (c.event == 0) {
            EXPECT_EQ(clock_.NowMs() - start, 500u);  // no IDENTIFY polls
        }
    }
}

// Through a bridge IDENTIFY is not available; the loader shows in the bridge's INQUIRY texts.
TEST_F(DriveModes, LoaderThroughABridgeShowsInInquiry) {
    Attach(ControllerMode::SystemFirmware, true);
    auto vendorAndProduct = [] {
        u8 inquiry[512] = {};
        EXPECT_EQ(VC_STD_Inquiry(kDriveModesPort, inquiry), VC_RESULT_DONE);
        return std::string(reinterpret_cast<char*>(inquiry) + 8, 23);
    };
    EXPECT_NE(vendorAndProduct(), "Generic FCR USB Loader ");
    testsupport::LogCapture log;
    EXPECT_TRUE(VA_JumpToLoader(kDriveModesPort, 1));
    EXPECT_TRUE(log.contains("######### JumpToLoader - LOADER Mode(Port 6)\n"));
    EXPECT_EQ(vendorAndProduct(), "Generic FCR USB Loader ");
    EXPECT_EQ(VA_UsbShowsLoader(kDriveModesPort + 1), 0);  // no loader there
}

// A program started in RAM behind a bridge is awaited as the drive answers what it runs there; a
// start the controller refused fails after the polls.
TEST_F(DriveModes, ProgramStartBehindABridge) {
    Attach(ControllerMode::Loader, true);
    testsupport::LogCapture log;
    ASSERT_TRUE(LoadImage("GDP_"));
    EXPECT_TRUE(VA_JumpToPRAM(kDriveModesPort));
    EXPECT_EQ(drive_->Mode(), ControllerMode::Diagnostic);
    EXPECT_TRUE(log.contains("######### JumpToPRAM - GDP Mode(Port 6)\n"));
    EXPECT_EQ(VA_UsbProgram(kDriveModesPort), UsbProgram::Diagnostic);
    EXPECT_TRUE(VA_JumpToLoader(kDriveModesPort, 1));
    EXPECT_EQ(VA_UsbProgram(kDriveModesPort), UsbProgram::Loader);

    ASSERT_TRUE(LoadImage("XXXX"));
    const u64 start = clock_.NowMs();
    EXPECT_FALSE(VA_JumpToPRAM(kDriveModesPort));
    EXPECT_GE(clock_.NowMs() - start, 500u + 10 * 300);
}

TEST_F(DriveModes, RewriteSendsTheEventAsGiven) {
    Attach();
    AP_INIState.EnSPI = 1;
    SetProgramVariant(ProgramVariant::Rewrite);
    EXPECT_TRUE(VA_JumpToLoader(kDriveModesPort, 1));
    SetProgramVariant(ProgramVariant::Fenmora);
    EXPECT_EQ(Ctl().lastJumpEvent, 1);
}

// A program is copied into RAM and started; the program it is and the text it identifies with
// decide the outcome.
TEST_F(DriveModes, ProgramLoads) {
    struct Case {
        const char* name;
        const char* tag;
        const char* programText;  // nullptr: the drive's own
        bool want;
        ControllerMode mode;
        int brokenAt = -1;  // parameter-block byte set to 0xFF
    } cases[] = {
        {"diagnostic program", "GDP_", nullptr, true, ControllerMode::Diagnostic},
        {"RDT program", "RDT_", nullptr, true, ControllerMode::Rdt},
        {"image without a program tag", "XYZ_", nullptr, false, ControllerMode::Loader},
        {"program with a wrong model text", "GDP_", "Zarvonik GDX", false, ControllerMode::Diagnostic},
        {"diagnostic program, plane count broken", "GDP_", nullptr, false, ControllerMode::Loader, 11},
        {"diagnostic program, die mask broken", "GDP_", nullptr, false, ControllerMode::Loader, 497},
        {"RDT program, reserved byte set", "RDT_", nullptr, false, ControllerMode::Loader, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(ControllerMode::Loader);
        if (c.programText) drive_->SetModelText(c.mode, c.programText);
        testsupport::LogCapture log;
        ASSERT_TRUE(LoadImage(c.tag, c.brokenAt));
        EXPECT_EQ(VA_JumpToPRAM(kDriveModesPort), c.want);
        EXPECT_EQ(drive_->Mode(), c.mode);
        EXPECT_EQ(Ctl().bootRefusal.empty(), c.brokenAt < 0);
        EXPECT_TRUE(log.contains("Success(VA_JumpToPRAM) Port(6)\r\n"));
        if (c.want) {
            EXPECT_TRUE(Ctl().vendorEnabled);
            EXPECT_TRUE(log.contains("EnableVendorCmd pass \n"));
        }
    }
}

TEST_F(DriveModes, ProgramJumpRefusedOutsideTheLoader) {
    Attach();
    testsupport::LogCapture log;
    EXPECT_FALSE(VA_JumpToPRAM(kDriveModesPort));
    EXPECT_TRUE(log.contains("FAILED(VA_JumpToPRAM)\r\n"));
    EXPECT_EQ(drive_->Mode(), ControllerMode::SystemFirmware);
}

TEST_F(DriveModes, CodeDumpsAreNumberedAndCutAtTheChunk) {
    Attach(ControllerMode::Loader);
    AP_DevSet.DumpDebugFile = 1;
    SetCodeDumpIndex(254);
    ASSERT_TRUE(LoadImage("GDP_"));
    EXPECT_EQ(CodeDumpIndex(), 6);  // eight chunks, wrapped
    EXPECT_EQ(std::filesystem::file_size("W_C2M_254.raw"), kChunkSectors * 512);
    EXPECT_TRUE(std::filesystem::exists("W_C2M_255.raw"));
    EXPECT_TRUE(std::filesystem::exists("W_C2M_05.raw"));

    simPort_->InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(0x87)});
    testsupport::LogCapture log;
    std::vector<u8> chunk(512);
    EXPECT_FALSE(VA_WriteCodeToMem(kDriveModesPort, chunk.data(), 1, 0));
    EXPECT_TRUE(log.contains("FAILED(VA WriteCodeToMem)\r\n"));
    EXPECT_EQ(CodeDumpIndex(), 6);
}

// The long program steps raise the port's time-out for their one command and set back the
// value the port had.
TEST_F(DriveModes, ExecProgTimeOuts) {
    struct Case {
        u8 kind;
        u8 opcode;
        u32 timeout;
    } cases[] = {{2, 0x02, 120}, {5, 0x0A, 25}, {6, 0x3A, 60}, {3, 0x03, 25}, {7, 0x27, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        Attach(ControllerMode::Diagnostic);
        AP_INIState.SKIP_CB = 0x0A0B0C0D;
        simPort_->ClearJournal();
        EXPECT_TRUE(VA_GDP_ExecProg(kDriveModesPort, c.kind, 1, 2, 3));
        EXPECT_EQ(AP_INIState.PortCmdTimeOut[kDriveModesPort], 25);
        const auto journal = simPort_->Journal();
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal[0].dataOut[2], c.opcode);
        EXPECT_EQ(journal[0].timeoutSec, c.timeout);
    }
    EXPECT_EQ(Ctl().precheckValue, 0u);  // last case was kind 7
}

TEST_F(DriveModes, ExecProgFailures) {
    Attach(ControllerMode::Loader);  // the loader knows none of the program's commands
    testsupport::LogCapture log;
    EXPECT_FALSE(VA_GDP_ExecProg(kDriveModesPort, 2, 1, 0, 0));
    EXPECT_EQ(AP_INIState.PortCmdTimeOut[kDriveModesPort], 25);
    EXPECT_TRUE(log.contains("FAILED(VA_GDP_ExecProg)\r\n"));
    simPort_->ClearJournal();
    for (u8 kind : {0, 1, 4, 8}) EXPECT_FALSE(VA_GDP_ExecProg(kDriveModesPort, kind, 1, 0, 0));
    EXPECT_TRUE(simPort_->Journal().empty());
}

TEST_F(DriveModes, PreCheckCarriesItsSettings) {
    Attach(ControllerMode::Diagnostic);
    AP_INIState.SKIP_CB = 0x0A0B0C0D;
    AP_INIState.CheckCBLoop = 4;
    EXPECT_TRUE(VA_GDP_ExecProg(kDriveModesPort, 6, 0, 2, 9));
    EXPECT_EQ(Ctl().precheck[0], 2);
    EXPECT_EQ(Ctl().precheck[1], 9);
    EXPECT_EQ(Ctl().precheck[2], 4);
    EXPECT_EQ(Ctl().precheckValue, 0x0A0B0C0Du);
}

TEST_F(DriveModes, VendorCommandsLockAndUnlock) {
    Attach();
    EXPECT_TRUE(VA_EnableVendorCmd(kDriveModesPort, true));
    EXPECT_TRUE(Ctl().vendorEnabled);
    EXPECT_TRUE(VA_EnableVendorCmd(kDriveModesPort, false));
    EXPECT_FALSE(Ctl().vendorEnabled);
}

// Ports run their steps side by side: each worker loads its own program, tests its own buffers
// and waits for its own drive, and one port's time-out or stop never reaches another.
TEST_F(DriveModes, PortsRunSideBySide) {
    constexpr u8 kFirst = 20, kPorts = 4;
    std::vector<std::shared_ptr<drivesim::SimDrive>> drives;
    for (u8 i = 0; i < kPorts; ++i) {
        drivesim::DriveConfig config;
        config.mode = ControllerMode::Loader;
        drives.push_back(AddSata(kFirst + i, config));
        drives.back()->State<ControllerState>().testMs = 3000 * (i + 1);
        AP_INIState.PortCmdTimeOut[kFirst + i] = static_cast<u16>(30 + i);
    }
    // The last drive stays busy in its remap test until its port is stopped.
    drives[3]->State<ControllerState>().job.forever = true;
    drives[3]->State<ControllerState>().onBusyPoll = [](u32 n) {
        if (n == 5) RequestPortStop(kFirst + 3);
    };
    bool results[kPorts] = {};
    {
        std::vector<std::jthread> workers;
        for (u8 i = 0; i < kPorts; ++i)
            workers.emplace_back([&, i] {
                const u8 port = kFirst + i;
                PortWorkerScope scope(port);
                std::vector<u8> image = ProgramImage("GDP_"), buffer(16 * 1024), table(64 * 1024);
                bool ok = true;
                for (u32 k = 0; ok && k < 8; ++k)
                    ok = VA_WriteCodeToMem(port, image.data() + k * 32768, 64, k * 32768);
                ok = ok && VA_JumpToPRAM(port) && VA_BusInterfaceTest(port, buffer.data(), i & 1) &&
                     VA_GDP_ExecProg(port, kExecProgPreformat, 1, 0, 0);
                results[i] = ok && VA_GDP_TestRemapTable(port, table.data(), 128, 0);
            });
    }
    for (u8 i = 0; i < kPorts; ++i) {
        SCOPED_TRACE(int(i));
        EXPECT_EQ(results[i], i != 3);
        EXPECT_EQ(drives[i]->Mode(), ControllerMode::Diagnostic);
        EXPECT_EQ(AP_INIState.PortCmdTimeOut[kFirst + i], 30 + i);
        EXPECT_EQ(drives[i]->State<ControllerState>().preformats, 1u);
    }
}

}  // namespace
