// The simulated firmware's own rules for vendor commands: they run only once SET FEATURES has
// enabled them, and its tables answer also when they are empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/access/V_AccessNand.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"

using drivesim::ControllerMode;

namespace {

constexpr u8 kPort = 6;

class SimFirmware : public testsupport::ControllerDriveTest {
protected:
    SimFirmware() : ControllerDriveTest(kPort, 5) {}

    // The system firmware's bad-block table, 2 sectors: its entries up to the terminating 0.
    bool BadBlockTable(std::vector<u32>& entries) {
        std::vector<u32> buf(256, 0xFFFFFFFF);
        if (!VA_SYS_GetBadBlockTable(kPort, buf.data(), 2, 0, 0)) return false;
        entries.clear();
        for (u32 e : buf) {
            if (e == 0) break;
            entries.push_back(e);
        }
        return std::count(buf.begin() + static_cast<long>(entries.size()), buf.end(), 0u) ==
               static_cast<long>(buf.size() - entries.size());
    }
};

TEST_F(SimFirmware, BadBlockTableAnswersEmptyAndFull) {
    Attach();
    ASSERT_TRUE(VA_EnableVendorCmd(kPort, true));
    std::vector<u32> entries;
    ASSERT_TRUE(BadBlockTable(entries)) << "no bad block: an all-zero table";
    EXPECT_TRUE(entries.empty());
    Ctl().firmwareBadBlocks = {0x01000005, 0x4100000A};
    ASSERT_TRUE(BadBlockTable(entries));
    EXPECT_EQ(entries, (std::vector<u32>{0x01000005, 0x4100000A}));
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
        drive_ = c.usb ? AddUsb(kPort, config) : AddSata(kPort, config);
        Ctl().vendorEnabled = false;  // as the drive powers up
        if (c.enable) {
            ASSERT_TRUE(VA_EnableVendorCmd(kPort, true));
        }
        if (c.jumpAfterEnable) {
            ASSERT_TRUE(VA_JumpToLoader(kPort, 0));
        }
        std::vector<u32> entries;
        EXPECT_EQ(BadBlockTable(entries), c.runs);
    }
}

}  // namespace

// The SPI flash of an idle drive holds nothing until written; it reads erased (0xFF) before the
// first write and after an erase, and keeps what was written in between.
TEST_F(SimFirmware, SpiFlashReadsErasedUntilWritten) {
    Attach(ControllerMode::Diagnostic);
    ASSERT_TRUE(VA_EnableVendorCmd(kPort, true));
    constexpr u32 kLast = 256 * 1024 - 512;
    std::vector<u8> data(512, 0x5A), back(512, 0);
    const std::vector<u8> erased(512, 0xFF);
    ASSERT_EQ(VC_GDP_ReadSPI(kPort, back.data(), kLast, 512, 1), VC_RESULT_DONE);
    EXPECT_EQ(back, erased);
    EXPECT_TRUE(Ctl().spi.empty()) << "an SPI flash never written takes no memory";

    ASSERT_EQ(VC_GDP_WriteSPI(kPort, data.data(), kLast, 512, 1), VC_RESULT_DONE);
    ASSERT_EQ(VC_GDP_ReadSPI(kPort, back.data(), kLast, 512, 1), VC_RESULT_DONE);
    EXPECT_EQ(back, data);
    EXPECT_NE(VC_GDP_WriteSPI(kPort, data.data(), kLast + 512, 512, 1), VC_RESULT_DONE) << "past the flash";

    ASSERT_EQ(VC_GDP_EraseSPI(kPort, 0), VC_RESULT_DONE);
    ASSERT_EQ(VC_GDP_ReadSPI(kPort, back.data(), kLast, 512, 1), VC_RESULT_DONE);
    EXPECT_EQ(back, erased);
}
