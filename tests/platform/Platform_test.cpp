// Platform stand-ins: clock, stop requests, storage routing, paths, the sysfs device tree.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/DeviceTree.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/StopToken.h"
#include "platform/StorageIo.h"

namespace {

TEST(Clock, VirtualSleepAdvancesAtOnce) {
    platform::VirtualClock c;
    const auto t0 = std::chrono::steady_clock::now();
    // An hour of virtual time, 3,600,000 ms, passes inside the call, so the virtual reading moves
    // by the full amount while the steady clock, which measures the real cost, stays under one
    // second.
    EXPECT_TRUE(c.SleepMs(3600 * 1000));
    EXPECT_EQ(c.NowMs(), 3600u * 1000u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(c.LocalTime().tm_hour, 15);
}

// With a factor of 20, a 5 ms wait is worth 5 / 20 = 0.25 ms. Cut to whole milliseconds it would
// be no wait at all, so ten of them must add up to at least 2.5 ms. Only the lower bound is
// checked, because a sleep may overrun on a busy machine.
TEST(Clock, ScaledWaitShorterThanTheFactorStillWaitsItsShare) {
    platform::ScaledClock c(20);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(c.SleepMs(5));  // 250 us each
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(2500));
}

// The window's timers run in real time: a wait of theirs lasts what the clock's own wait would.
TEST(Clock, AWindowTimersWaitLastsWhatTheClocksWaitWould) {
    platform::RealClock real;
    platform::ScaledClock scaled(10);
    const struct {
        platform::Clock& clock;
        // The second number is the real wait expected. Fractions round up: 5 ms at factor 10 is
        // 0.5 ms and gives 1, so a short wait never turns into none, while 0 stays 0.
        uint32_t ms, real;
    } cases[] = {{real, 3000, 3000}, {real, 0, 0}, {scaled, 3000, 300}, {scaled, 1500, 150},
                 {scaled, 5, 1}, {scaled, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.clock.RealMs(c.ms), c.real) << c.ms;
}

TEST(Clock, StopEndsAWait) {
    platform::RealClock c;
    std::stop_source src;
    std::thread worker([&] {
        // SleepMs takes no token, so this scope is what ties the worker's waits to src. It is
        // opened inside the worker, on the thread that does the waiting.
        platform::ScopedStopToken scope(src.get_token());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.SleepMs(60000));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_FALSE(c.SleepMs(10));  // once stopped, every wait returns at once
    });
    // The pause gives the worker time to enter its long wait. If it is late, the stop is already
    // requested when it sleeps, and the same results hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    src.request_stop();
    worker.join();
}

TEST(Storage, TimeoutIsClampedTo32Bits) {
    EXPECT_EQ(platform::TimeoutMs(10), 10000u);
    // 4294967 s is 4294967000 ms, the last whole second that fits below 4294967295. One second
    // more would be 4294968000, so the next case gets the limit instead of a wrapped, short
    // timeout.
    EXPECT_EQ(platform::TimeoutMs(4294967), 4294967000u);
    EXPECT_EQ(platform::TimeoutMs(4294968), 0xFFFFFFFFu);
    EXPECT_EQ(platform::TimeoutMs(~0ull), 0xFFFFFFFFu);
}

class EchoBackend : public platform::StorageBackend {
public:
    struct Dev : platform::StorageDevice {
        std::string path;
        platform::ScsiOutcome Send(const platform::ScsiRequest& r) override {
            platform::ScsiOutcome o;
            o.io = platform::IoStatus::Ok;
            o.bytesMoved = r.dataLength;
            // The last character of the opened path comes back as the first data byte, which shows
            // the caller which device answered. The rest of the buffer is left alone although
            // bytesMoved reports the full length, and the path must not be empty.
            if (r.direction == platform::DataDirection::In && r.dataLength) r.data[0] = path.back();
            return o;
        }
    };
    std::unique_ptr<platform::StorageDevice> Open(const std::string& path, int* err) override {
        if (path.find("missing") != std::string::npos) {
            *err = ENOENT;
            return nullptr;
        }
        auto d = std::make_unique<Dev>();
        d->path = path;
        return d;
    }
};

TEST(Storage, RegisteredPathsGoToTheirBackend) {
    auto backend = std::make_shared<EchoBackend>();
    platform::RegisterStorageBackend("sim:", backend);
    int err = 0;
    auto dev = platform::OpenStorage("sim:port7", &err);
    ASSERT_NE(dev, nullptr);
    uint8_t buf[4] = {};
    const uint8_t cdb[12] = {0xA1};
    platform::ScsiRequest r{cdb, 12, platform::DataDirection::In, buf, 4, 10};
    auto o = dev->Send(r);
    EXPECT_EQ(o.io, platform::IoStatus::Ok);
    EXPECT_EQ(buf[0], '7');
    EXPECT_EQ(platform::OpenStorage("sim:missing", &err), nullptr);
    EXPECT_EQ(err, ENOENT);
    // The registration is not bound to this test's scope, so a null backend for the same prefix
    // withdraws it before later tests run.
    platform::RegisterStorageBackend("sim:", nullptr);
    // Other paths go to Linux, which fails plainly for a node that does not exist.
    EXPECT_EQ(platform::OpenStorage("/dev/fenmora-no-such-node", &err), nullptr);
    EXPECT_EQ(err, ENOENT);
}

TEST(Paths, JoinUnderIgnoresCaseAndStaysInside) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "PARA" / "Para_NULL.ini", "x");
    EXPECT_EQ(platform::JoinUnder(dir.path(), "para\\para_null.INI"), dir / "PARA" / "Para_NULL.ini");
    // Only the folder exists here, so its spelling comes from disk and the new file's name is kept
    // as given.
    EXPECT_EQ(platform::JoinUnder(dir.path(), "PARA/new.ini"), dir / "PARA" / "new.ini");
    EXPECT_TRUE(platform::JoinUnder(dir.path(), "..\\etc\\passwd").empty());
}

// A decimal attribute holding what no attribute can (negative, beyond 32 bits, not a number)
// reads as unreadable: the hub's port count fails the request, a device's speed stays unknown.
TEST(SysfsTree, OutOfRangeDecimalAttributesReadAsUnreadable) {
    testsupport::TempDir dir;
    const std::filesystem::path root = dir / "sys";
    // The test rewrites attributes, so it works on its own copy. Links are copied as links;
    // otherwise the copy would follow them and duplicate their targets.
    std::filesystem::copy(
        std::filesystem::path(FENMORA_TEST_DATA) / "sysfs" / "station-a", root,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    const std::filesystem::path usb1 = root / "devices/pci0000:00/0000:00:14.0/usb1";
    for (const char* text : {"-1", "1e10", "nan", "4294967296"}) {
        SCOPED_TRACE(text);
        testsupport::WriteFile(usb1 / "maxchild", std::string(text) + "\n");
        testsupport::WriteFile(usb1 / "1-1/speed", std::string(text) + "\n");
        // The tree is built after both writes, so it sees the new values whether it reads them now
        // or on request.
        platform::LinuxDeviceTree tree(root);
        int error = -1;
        auto hub = tree.OpenUsbHub("usb1\\root_hub20", &error);
        ASSERT_TRUE(hub);
        uint8_t ports = 0;
        EXPECT_NE(hub->NodeInformation(&ports), 0);
        platform::UsbConnection c;
        // A bad speed does not fail the port's request as the bad port count fails the hub's: the
        // connection is still reported, with speed 0 for unknown.
        EXPECT_EQ(hub->ConnectionInformation(1, &c), 0);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.speedMbps, 0u);
    }
}

// Without anyone to answer (a program without a display), a Yes/No message is not taken: its Yes
// would write, erase or overwrite. A worker's question gives its own default answer.
TEST(ConsolePrompt, AYesNoMessageIsAnsweredNoAndAQuestionByItsDefault) {
    using platform::PromptAnswer, platform::PromptButtons;
    platform::ConsolePrompt console;
    testing::internal::CaptureStderr();
    EXPECT_EQ(console.Message("Erase All Block on port 1?", "Confirm Erase All Block", PromptButtons::YesNo,
                              platform::PromptIcon::Warning),
              PromptAnswer::No);
    EXPECT_EQ(
        console.Message("Replace it?", "Confirm", PromptButtons::YesNoCancel, platform::PromptIcon::None),
        PromptAnswer::No);
    EXPECT_EQ(console.Message("Done", "Info", PromptButtons::Ok, platform::PromptIcon::None),
              PromptAnswer::Ok);
    platform::PromptQuestion q;
    q.buttons = PromptButtons::YesNo;
    q.defaultAnswer = PromptAnswer::Yes;
    EXPECT_EQ(console.Ask(q), PromptAnswer::Yes);
    // This call also ends the capture, so it comes after the last prompt.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("(answered No)"), std::string::npos) << err;
}

}  // namespace
