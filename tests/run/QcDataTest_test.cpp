// The QC data test over fake drive commands (the chunk plan, the cycles, failures and their
// records, a stop during the pause) and on a simulated drive (the pattern really written and read).
#include "KQLib/run/QcDataTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "SimTestSupport.h"
#include "drivesim/SimUserData.h"

namespace {

constexpr u8 kQcDataTestPort = 4;

u32 QcDataTestLe32(const u8* p) {
    return static_cast<u32>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24);
}
void QcDataTestPutLe32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

class QcDataTest : public testsupport::SettingsTest {
protected:
    struct Transfer {
        char kind;  // 'W' write, 'R' read, 'F' flush
        u64 lba;
        u32 sectors;
        bool operator==(const Transfer&) const = default;
    };

    QcDataCommands Fakes() {
        QcDataCommands c;
        c.maxLba = [this](u8) { return sectors_; };
        c.writePattern = [this](u8, std::span<u8> b, u32 n, u64 lba) {
            return Move('W', b, n, lba, failWriteAt_, 1);
        };
        c.readCompare = [this](u8, std::span<u8> b, u32 n, u64 lba) {
            return Move('R', b, n, lba, failReadAt_, 2);
        };
        c.flushCache = [this](u8) {
            log_.push_back({'F', 0, 0});
            return !flushFails_;
        };
        return c;
    }
    bool Run(u16 percentage, bool writeOnly, u16 cycles, const QcDataCommands* commands = nullptr) {
        PortSteps steps(kQcDataTestPort, config_, stop_);
        const QcDataCommands fakes = Fakes();
        return RWTestPercentageWithProgress(steps, commands ? *commands : fakes, steps.Reply(), percentage,
                                            writeOnly, cycles);
    }
    size_t Count(char kind) const {
        return static_cast<size_t>(
            std::count_if(log_.begin(), log_.end(), [&](const Transfer& t) { return t.kind == kind; }));
    }

    RunConfig config_;
    PortStopRequest stop_;
    u64 sectors_ = 1000;
    std::vector<Transfer> log_;
    std::optional<u64> failWriteAt_, failReadAt_;
    bool flushFails_ = false;
    std::vector<u8> lastReply_;

private:
    bool Move(char kind, std::span<u8> b, u32 n, u64 lba, const std::optional<u64>& failAt, u32 record) {
        log_.push_back({kind, lba, n});
        std::memset(b.data(), 0x5A, 64);  // the transfer's data runs through the buffer
        if (failAt && *failAt >= lba && *failAt < lba + n) {
            QcDataTestPutLe32(b.data(), record);
            QcDataTestPutLe32(b.data() + 4, static_cast<u32>(*failAt));
            return false;
        }
        return true;
    }
};

TEST_F(QcDataTest, ChunkPlanAndCycles) {
    using T = Transfer;
    // 1,000 sectors at 50 %: 500 sectors in chunks of 128, 128, 128 and 116, flush, then the read.
    EXPECT_TRUE(Run(50, false, 1));
    EXPECT_EQ(log_, (std::vector<T>{{'W', 0, 128},
                                    {'W', 128, 128},
                                    {'W', 256, 128},
                                    {'W', 384, 116},
                                    {'F', 0, 0},
                                    {'R', 0, 128},
                                    {'R', 128, 128},
                                    {'R', 256, 128},
                                    {'R', 384, 116}}));
    EXPECT_EQ(clock_.NowMs(), kQcFlushPauseMs);

    struct Case {
        const char* name;
        u16 percentage;
        bool writeOnly;
        u16 cycles;
        size_t writes, flushes, reads;
        u64 pauseMs;
    };
    const Case cases[] = {
        {"no cycle: nothing at all", 100, false, 0, 0, 0, 0, 0},
        {"0 %: only the flush and the pause", 0, false, 2, 0, 2, 0, 2 * kQcFlushPauseMs},
        {"250 % is the whole drive", 250, false, 1, 8, 1, 8, kQcFlushPauseMs},
        {"write only reads nothing", 100, true, 2, 16, 2, 0, 2 * kQcFlushPauseMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        const u64 start = clock_.NowMs();
        EXPECT_TRUE(Run(c.percentage, c.writeOnly, c.cycles));
        EXPECT_EQ(Count('W'), c.writes);
        EXPECT_EQ(Count('F'), c.flushes);
        EXPECT_EQ(Count('R'), c.reads);
        EXPECT_EQ(clock_.NowMs() - start, c.pauseMs);
    }
}

TEST_F(QcDataTest, LargeDrivesAreTestedToTheirEnd) {
    // A drive beyond 32-bit sector numbers: 1 % of it ends past 2^32 / 100 without wrapping.
    sectors_ = (1ull << 33) + 12345;
    QcDataCommands commands = Fakes();
    u64 last = 0;
    u64 count = 0;
    commands.writePattern = [&](u8, std::span<u8>, u32 n, u64 lba) {
        last = lba + n;
        ++count;
        return true;
    };
    commands.readCompare = [](u8, std::span<u8>, u32, u64) { return true; };
    EXPECT_TRUE(Run(1, false, 1, &commands));
    EXPECT_EQ(last, sectors_ / 100);
    EXPECT_EQ(count, (sectors_ / 100 + 127) / 128);
}

TEST_F(QcDataTest, FailuresKeepTheFirstRecord) {
    // A write failure in the first of three cycles: three write passes, no read, and the record
    // of that write at the start of the reply although later cycles moved data through it.
    failWriteAt_ = 300;
    PortSteps steps(kQcDataTestPort, config_, stop_);
    const QcDataCommands fakes = Fakes();
    EXPECT_FALSE(RWTestPercentageWithProgress(steps, fakes, steps.Reply(), 100, false, 3));
    EXPECT_EQ(Count('W'), 3u * 3u);  // each pass ends at the failing chunk (the third)
    EXPECT_EQ(Count('R'), 0u);
    EXPECT_EQ(Count('F'), 3u);
    EXPECT_EQ(QcDataTestLe32(steps.Reply().data()), 1u);
    EXPECT_EQ(QcDataTestLe32(steps.Reply().data() + 4), 300u);

    // A compare failure: the record of the read.
    log_.clear();
    failWriteAt_.reset();
    failReadAt_ = 999;
    PortSteps again(kQcDataTestPort, config_, stop_);
    EXPECT_FALSE(RWTestPercentageWithProgress(again, fakes, again.Reply(), 100, false, 2));
    EXPECT_EQ(Count('R'), 8u);  // the second cycle's read pass is skipped
    EXPECT_EQ(QcDataTestLe32(again.Reply().data()), 2u);
    EXPECT_EQ(QcDataTestLe32(again.Reply().data() + 4), 999u);

    // A flush the drive does not confirm fails the test, though every transfer passed.
    log_.clear();
    failReadAt_.reset();
    flushFails_ = true;
    EXPECT_FALSE(Run(100, false, 2));
    EXPECT_EQ(Count('R'), 0u);
    EXPECT_EQ(Count('W'), 16u);
}

TEST_F(QcDataTest, StopDuringThePauseEndsAtOnce) {
    QcDataCommands commands = Fakes();
    commands.flushCache = [this](u8) {
        stop_.Request(StopReason::Operator);
        return true;
    };
    PortSteps steps(kQcDataTestPort, config_, stop_);
    EXPECT_FALSE(RWTestPercentageWithProgress(steps, commands, steps.Reply(), 100, false, 3));
    EXPECT_EQ(Count('W'), 8u);
    EXPECT_EQ(Count('R'), 0u);
    EXPECT_EQ(clock_.NowMs(), 0u);
}

// The real commands on a simulated drive: the pattern written is the one read back, and a sector
// that reads back changed fails with the mismatch record.
class QcDataOnDrive : public testsupport::ControllerDriveTest {
protected:
    QcDataOnDrive() : ControllerDriveTest(kQcDataTestPort, 10) {}
    RunConfig config_;
    PortStopRequest stop_;
};

TEST_F(QcDataOnDrive, PatternRoundTripAndFaults) {
    drivesim::DriveConfig config;
    config.sectors = 2000;
    drive_ = AddSata(kQcDataTestPort, config);
    const QcDataCommands commands = DriveQcDataCommands();
    {
        PortSteps steps(kQcDataTestPort, config_, stop_);
        EXPECT_TRUE(RWTestPercentageWithProgress(steps, commands, steps.Reply(), 50, false, 1));
        EXPECT_EQ(drive_->WrittenSectorCount(), 1000u);
        EXPECT_EQ(drive_->Counters().flushes, 1u);
    }
    auto& data = drive_->State<drivesim::UserDataState>();
    data.corruptReads = {777};
    {
        PortSteps steps(kQcDataTestPort, config_, stop_);
        EXPECT_FALSE(RWTestPercentageWithProgress(steps, commands, steps.Reply(), 100, false, 1));
        EXPECT_EQ(QcDataTestLe32(steps.Reply().data()), 3u);                   // mismatch
        EXPECT_EQ(QcDataTestLe32(steps.Reply().data() + 4), 768u);             // the transfer's first LBA
        EXPECT_EQ(QcDataTestLe32(steps.Reply().data() + 16), 9u * 256u + 5u);  // word 5 of the ninth sector
    }
    data.corruptReads.clear();
    data.failWrites = {1500};
    {
        PortSteps steps(kQcDataTestPort, config_, stop_);
        EXPECT_FALSE(RWTestPercentageWithProgress(steps, commands, steps.Reply(), 100, true, 1));
        EXPECT_EQ(QcDataTestLe32(steps.Reply().data()), 1u);
        EXPECT_EQ(QcDataTestLe32(steps.Reply().data() + 4), 1408u);
    }
}

}  // namespace
