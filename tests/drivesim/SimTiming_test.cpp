// A drive's timing model: each command keeps the drive busy for its latency, its data's transfer
// and the NAND work it does, and the port's request waits that time on the clock.
#include <gtest/gtest.h>

#include <vector>

#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"
#include "drivesim/SimNand.h"

namespace {

constexpr u8 kSimTimingPort = 3;
constexpr u8 kSimTimingSpp = 32;

class SimTimingTest : public testsupport::SimStationTest {
protected:
    std::shared_ptr<drivesim::SimDrive> Attach(drivesim::DriveTiming timing) {
        drivesim::DriveConfig config;
        config.mode = drivesim::ControllerMode::Loader;
        config.timing = timing;
        auto drive = AddSata(kSimTimingPort, config);
        nand_ = &SmallNand(*drive, 64, 32, kSimTimingSpp, 1);
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
        return drive;
    }
    drivesim::NandArray* nand_ = nullptr;
};

TEST_F(SimTimingTest, EachCommandWaitsItsLatencyTransferAndNandWork) {
    const drivesim::DriveTiming timing{.commandUs = 300,
                                       .transferUsPerKiB = 10,
                                       .pageReadUs = 70,
                                       .pageProgramUs = 900,
                                       .blockEraseUs = 4000};
    auto drive = Attach(timing);
    u8 id[512] = {};
    const u64 t0 = clock_.NowMs();
    // IDENTIFY moves 512 bytes: 310 us each; four of them owe 1,240 us, of which 1 ms is waited.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(VC_STD_Identify(kSimTimingPort, id, 1), VC_RESULT_DONE);
    EXPECT_EQ(drive->BusyUs(), 4u * 310u);
    EXPECT_EQ(clock_.NowMs() - t0, 1u);

    // A page write, a read back and a block erase add their NAND times to the commands' own.
    std::vector<u8> page(kSimTimingSpp * 512, 0x5A), back(4 * kSimTimingSpp * 512);
    const u64 busy0 = drive->BusyUs();
    const drivesim::NandWork work0 = drivesim::NandWorkOf(*drive);
    u16 block = 8;
    while (nand_->IsBad(0, 0, block)) ++block;
    ASSERT_TRUE(
        VA_WritePage(kSimTimingPort, 0, 0, block, 0, 1, 1, page.data(), kSimTimingSpp, kSimTimingSpp));
    ASSERT_TRUE(VA_ReadPage(kSimTimingPort, 0, 0, block, 0, 1, 1, back.data(), kSimTimingSpp));
    ASSERT_EQ(VC_LDR_EraseBlock(kSimTimingPort, 0, 0, block, 1, 0), VC_RESULT_DONE);
    const drivesim::NandWork work = drivesim::NandWorkOf(*drive);
    EXPECT_EQ(work.programs - work0.programs, 1u);
    EXPECT_GE(work.reads - work0.reads, 1u);
    EXPECT_GE(work.erases - work0.erases, 1u);
    const u64 nandUs = 900u + 70u * (work.reads - work0.reads) + 4000u * (work.erases - work0.erases);
    // Three commands at least (a SATA vendor command also sends its command sector).
    EXPECT_GE(drive->BusyUs() - busy0, nandUs + 3 * 300u);
    // Everything owed is waited but for the part of a millisecond carried into the next command.
    EXPECT_EQ(clock_.NowMs() - t0, drive->BusyUs() / 1000);
}

TEST_F(SimTimingTest, WithoutTimingTheDriveAnswersAtOnce) {
    auto drive = Attach({});
    u8 id[512] = {};
    const u64 t0 = clock_.NowMs();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(VC_STD_Identify(kSimTimingPort, id, 1), VC_RESULT_DONE);
    EXPECT_EQ(drive->BusyUs(), 0u);
    EXPECT_EQ(clock_.NowMs(), t0);
}

}  // namespace
