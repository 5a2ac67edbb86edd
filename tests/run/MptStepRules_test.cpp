// The MPT and SORT judgements: the DQS sweep's range check, the Check Tables counters and the
// sorting program's status poll sequences.
#include "KQLib/run/MptStepRules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KQLib/run/PortSteps.h"
#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/StopToken.h"

namespace {

TEST(NandSweepRange, AllFourRangesAreChecked) {
    struct Case {
        const char* name;
        std::array<u8, 12> bytes;
        bool inRange;
    };
    const Case cases[] = {
        {"all wide", {3, 4, 5, 6, 1, 5, 2, 6, 2, 6, 3, 7}, true},
        {"DQSO slot 1 range 4", {3, 4, 5, 6, 1, 5, 2, 6, 2, 6, 3, 6}, false},
        {"DQSI slot 0 range 4", {3, 4, 5, 6, 1, 4, 2, 6, 2, 6, 3, 7}, false},
        {"exactly the minimum", {0, 0, 0, 0, 0, 4, 0, 4, 0, 4, 0, 4}, true},
        // last below first wraps as an 8-bit range: a huge value, not a negative one
        {"inverted range", {0, 0, 0, 0, 9, 4, 0, 4, 0, 4, 0, 4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _PortDevInfo r{};
        EXPECT_EQ(ApplyNandSweepResult(std::span<const u8, 12>(c.bytes), 5, r), c.inRange);
        EXPECT_EQ(r.dwNandSweep_DQSI, static_cast<u32>(c.bytes[0] | c.bytes[1] << 4));
        EXPECT_EQ(r.dwNandSweep_DQSO, static_cast<u32>(c.bytes[2] | c.bytes[3] << 4));
        EXPECT_EQ(std::memcmp(r.bSafeDQSI, &c.bytes[4], 4), 0);
        EXPECT_EQ(std::memcmp(r.bSafeDQSO, &c.bytes[8], 4), 0);
    }
}

TEST(CheckTables, CountersAndCodes) {
    std::vector<u8> reply(64, 0);
    EXPECT_EQ(CheckTablesCode(true, true, {7, 0, 0, 0, 0}, reply), 0);  // counter 0 is not judged
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(CheckTablesCode(true, true, {0, 0, 0x01020304, 0, 0}, reply), 55);
    EXPECT_EQ(reply[0], 0xBB);
    EXPECT_EQ(reply[9], 0x04);  // counter 2, least significant byte first
    EXPECT_EQ(reply[12], 0x01);
    std::fill(reply.begin(), reply.end(), 0);
    EXPECT_EQ(CheckTablesCode(false, true, {0, 0, 0, 0, 0}, reply), 13);
    EXPECT_EQ(CheckTablesCode(true, false, {0, 9, 0, 0, 0}, reply), 13);  // no counters after a failure
    EXPECT_EQ(reply[0], 0);
}

class SortPollTest : public testsupport::SettingsTest {
protected:
    // Runs the poll on a port whose status reads answer `statuses` in turn (-1: the read fails,
    // -2: a reply without the "SORT" mark); a list that runs out repeats status 0xFF.
    SortPoll Poll(bool linkStep, std::vector<int> statuses) {
        RunConfig config;
        PortSteps steps(2, config, stop_);
        platform::ScopedStopToken token(stop_.Token());
        reads_ = 0;
        return PollSortStatus(steps, linkStep, [&](std::span<u8> reply) {
            const int s = reads_ < statuses.size() ? statuses[reads_] : 0xFF;
            ++reads_;
            if (reads_ > 100) stop_.Request(StopReason::Watchdog);  // the watchdog bounds the poll
            if (s == -1) return false;
            std::memcpy(reply.data(), s == -2 ? "XXXX" : "SORT", 4);
            reply[4] = static_cast<u8>(s);
            return true;
        });
    }
    PortStopRequest stop_;
    size_t reads_ = 0;
};

TEST_F(SortPollTest, Sequences) {
    const uint64_t start = clock_.NowMs();
    EXPECT_EQ(Poll(false, std::vector<int>(11, 0)), SortPoll::Fail);
    EXPECT_EQ(reads_, 11u);
    EXPECT_EQ(clock_.NowMs() - start, 11000u);  // one second after each starting reply
    EXPECT_EQ(Poll(false, {0, 0, 8}), SortPoll::Pass);
    EXPECT_EQ(Poll(false, {7}), SortPoll::Fail);
    EXPECT_EQ(Poll(false, {-1}), SortPoll::Fail);
    EXPECT_EQ(Poll(false, {-2}), SortPoll::Fail);
    EXPECT_EQ(Poll(true, {1}), SortPoll::PassRunning);
    EXPECT_EQ(Poll(false, {1, 8}), SortPoll::Pass);  // status 1 is no answer for the RDT check
    EXPECT_EQ(reads_, 2u);
    // A program that stays running is read once a second until the watchdog's stop request.
    const uint64_t running = clock_.NowMs();
    EXPECT_EQ(Poll(false, std::vector<int>(200, 1)), SortPoll::Fail);
    EXPECT_EQ(reads_, 101u);
    EXPECT_GE(clock_.NowMs() - running, 100000u);
}

// Every status byte at both steps, through the poll the run takes: each status has its meaning
// there (the status poll's table), and one read again waits a second first: never a busy loop.
TEST_F(SortPollTest, EveryStatusAtBothSteps) {
    struct Row {
        u8 status;
        SortPoll checkRdt, link;  // after that status alone (a waiting status then reads 8)
        bool waits;
    };
    const Row rows[] = {
        {0, SortPoll::Pass, SortPoll::PassFinished, true},
        {1, SortPoll::Pass, SortPoll::PassRunning, true},
        {2, SortPoll::Fail, SortPoll::PassFinished, false},
        {3, SortPoll::Fail, SortPoll::Fail, false},
        {4, SortPoll::PassFinished, SortPoll::PassFinished, false},
        {5, SortPoll::PassFinished, SortPoll::PassFinished, false},
        {6, SortPoll::PassFinished, SortPoll::PassFinished, false},
        {7, SortPoll::Fail, SortPoll::Fail, false},
        {8, SortPoll::Pass, SortPoll::PassFinished, false},
        {9, SortPoll::Fail, SortPoll::Fail, false},
        {0xFF, SortPoll::Fail, SortPoll::Fail, false},
    };
    for (const Row& r : rows)
        for (const bool link : {false, true}) {
            SCOPED_TRACE(testing::Message() << "status " << int(r.status) << (link ? " link" : " check"));
            const uint64_t before = clock_.NowMs();
            const SortPoll got = Poll(link, {r.status, 8});
            EXPECT_EQ(got, link ? r.link : r.checkRdt);
            const bool readAgain = reads_ == 2;
            EXPECT_EQ(readAgain, r.waits && !(link && r.status == 1));
            EXPECT_EQ(clock_.NowMs() - before, readAgain ? 1000u : 0u);
            EXPECT_EQ(SortStatusAtStep(r.status, link) == SortStepAction::WaitStarting ||
                          SortStatusAtStep(r.status, link) == SortStepAction::WaitRunning,
                      readAgain);
        }
}

}  // namespace
