// The simulated firmware's own rules for vendor commands: they run only once SET FEATURES has
// enabled them, and its tables answer also when they are empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimSysReadBack.h"

using drivesim::ControllerMode;

namespace {

constexpr u8 kSimFirmwarePort = 6;

class SimFirmware : public testsupport::ControllerDriveTest {
protected:
    SimFirmware() : ControllerDriveTest(kSimFirmwarePort, 5) {}

    // The system firmware's bad-block table of one bank, 2 sectors.
    bool BadBlockTable(u8 bank, std::vector<u8>& reply) {
        reply.assign(1024, 0xEE);
        return VA_SYS_GetBadBlockTable(kSimFirmwarePort, reply.data(), 2, 0, bank);
    }
};

// A count, two unused bytes and 12-byte records {block unit, kind, -, 64-bit die mask}, per bank;
// a reply is all zeros past its records, and holds no more records than fit.
TEST_F(SimFirmware, BadBlockTableAnswersEmptyAndFull) {
    Attach();
    ASSERT_TRUE(VA_EnableVendorCmd(kSimFirmwarePort, true));
    std::vector<u8> reply;
    ASSERT_TRUE(BadBlockTable(0, reply)) << "no bad block: an all-zero table";
    EXPECT_EQ(std::count(reply.begin(), reply.end(), 0), 1024);
    auto& st = drive_->State<drivesim::SysReadBackState>();
    st.failed[1] = {{0x0105, 6, 0x30}, {0x0FFF, 4, 1ull << 63}};
    ASSERT_TRUE(BadBlockTable(0, reply));
    EXPECT_EQ(reply[0], 0) << "bank 0 has none";
    ASSERT_TRUE(BadBlockTable(1, reply));
    EXPECT_EQ(std::vector<u8>(reply.begin(), reply.begin() + 28),
              testsupport::Hex(
                  "02 00 00 00 05 01 06 00 30 00 00 00 00 00 00 00 FF 0F 04 00 00 00 00 00 00 00 00 80"));
    EXPECT_EQ(std::count(reply.begin() + 28, reply.end(), 0), 1024 - 28);
    st.failed[2].assign(100, {7, 5, 1});
    ASSERT_TRUE(BadBlockTable(2, reply));
    EXPECT_EQ(reply[0], (1024 - 4) / 12);
    st.failBadTable = true;
    EXPECT_FALSE(BadBlockTable(1, reply));
}

// On the SATA path vendor commands run only after SET FEATURES enabled them; a jump locks them
// again. A bridge takes vendor commands whole and needs no enable; the station file can free one
// drive from the lock.
TEST_F(SimFirmware, VendorCommandsRunOnlyOnceEnabled) {
    struct Case {
        const char* name;
        bool usb;
        bool lock;
        bool enable;
        bool jumpAfterEnable;
        bool runs;
    } cases[] = {
        {"locked", false, true, false, false, false},
        {"enabled", false, true, true, false, true},
        {"a jump locks them again", false, true, true, true, false},
        {"drive without the lock", false, false, false, false, true},
        {"through a bridge", true, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drivesim::DriveConfig config;
        config.vendorLock = c.lock;
        drive_ = c.usb ? AddUsb(kSimFirmwarePort, config) : AddSata(kSimFirmwarePort, config);
        Ctl().vendorEnabled = false;  // as the drive powers up
        if (c.enable) {
            ASSERT_TRUE(VA_EnableVendorCmd(kSimFirmwarePort, true));
        }
        if (c.jumpAfterEnable) {
            ASSERT_TRUE(VA_JumpToLoader(kSimFirmwarePort, 0));
        }
        std::vector<u8> reply;
        EXPECT_EQ(BadBlockTable(0, reply), c.runs);
    }
}

// The device information reaches the system firmware on both kinds of port: in the command sector
// on a SATA port, in the data sector behind a bridge, whose command block cannot hold it. A bridge
// command that carries none is refused, not taken as blanks.
TEST_F(SimFirmware, DeviceInformationArrivesOnBothKindsOfPort) {
    u8 info[kDeviceInfoBytes];
    std::fill(std::begin(info), std::end(info), u8{' '});
    const std::string sn = "NEW-SERIAL-0042";
    for (size_t i = 0; i < sn.size(); ++i) info[i ^ 1] = static_cast<u8>(sn[i]);  // ATA string order
    for (bool usb : {false, true}) {
        SCOPED_TRACE(usb ? "behind a bridge" : "on a SATA port");
        Attach(ControllerMode::SystemFirmware, usb);
        if (!usb) {
            ASSERT_TRUE(VA_EnableVendorCmd(kSimFirmwarePort, true));
        }
        ASSERT_EQ(VC_SYS_SetDeviceInfo(kSimFirmwarePort, info, 0x01), VC_RESULT_DONE);
        EXPECT_EQ(Ctl().deviceInfoSet, 0x01);
        EXPECT_TRUE(std::equal(info, info + 20, Ctl().deviceInfo.begin()));
    }
    Attach(ControllerMode::SystemFirmware, true);
    u8 block[kVendorCmdBlockMax] = {};
    VC_FillHeader(kSimFirmwarePort, 0x33, block);
    block[3] = 0x01;
    EXPECT_FALSE(VC_ExecCmd(kSimFirmwarePort, kVcDirOut, block, nullptr, 0));
    EXPECT_EQ(Ctl().deviceInfoSet, 0);
}

}  // namespace

// The SPI flash of an idle drive holds nothing until written; it reads erased (0xFF) before the
// first write and after an erase, and keeps what was written in between.
TEST_F(SimFirmware, SpiFlashReadsErasedUntilWritten) {
    Attach(ControllerMode::Diagnostic);
    ASSERT_TRUE(VA_EnableVendorCmd(kSimFirmwarePort, true));
    constexpr u32 kLast = 256 * 1024 - 512;
    std::vector<u8> data(512, 0x5A), back(512, 0);
    const std::vector<u8> erased(512, 0xFF);
    ASSERT_EQ(VC_GDP_ReadSPI(kSimFirmwarePort, back.data(), kLast, 512, 1), VC_RESULT_DONE);
    EXPECT_EQ(back, erased);
    EXPECT_TRUE(Ctl().spi.empty()) << "an SPI flash never written takes no memory";

    ASSERT_EQ(VC_GDP_WriteSPI(kSimFirmwarePort, data.data(), kLast, 512, 1), VC_RESULT_DONE);
    ASSERT_EQ(VC_GDP_ReadSPI(kSimFirmwarePort, back.data(), kLast, 512, 1), VC_RESULT_DONE);
    EXPECT_EQ(back, data);
    EXPECT_NE(VC_GDP_WriteSPI(kSimFirmwarePort, data.data(), kLast + 512, 512, 1), VC_RESULT_DONE)
        << "past the flash";

    ASSERT_EQ(VC_GDP_EraseSPI(kSimFirmwarePort, 0), VC_RESULT_DONE);
    ASSERT_EQ(VC_GDP_ReadSPI(kSimFirmwarePort, back.data(), kLast, 512, 1), VC_RESULT_DONE);
    EXPECT_EQ(back, erased);
}
