// The pass-through transport: result codes, the one-byte rule, how replies are judged, time-outs
// and per-port stop requests.
#include "KQLib/transport/DeviceAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/PortTiming.h"
#include "TestSupport.h"
#include "platform/StorageIo.h"

namespace {

using platform::DataDirection;
using platform::IoStatus;
using platform::ScsiOutcome;

// A device that records what it is sent and answers with a scripted outcome.
struct Script {
    // Copied afresh for each request, so a test can change it between sends. With IoStatus::Ok the
    // device overwrites bytesMoved with the full data length.
    ScsiOutcome outcome;
    // The copies still hold the caller's data pointer, which may be stale by the time a test
    // looks. Outgoing bytes are therefore kept apart in dataOut.
    std::vector<platform::ScsiRequest> requests;
    // One entry per request, empty unless the direction was Out, so dataOut[i] belongs to
    // requests[i].
    std::vector<std::vector<u8>> dataOut;
    // Counts successful opens; the path "pt:missing" returns before it is raised.
    int opens = 0;
};

// The backend and the devices it hands out keep references to one Script. The Script must outlive
// them, and it is where a test both sets the answer and reads back what was sent.
class ScriptedBackend : public platform::StorageBackend {
public:
    explicit ScriptedBackend(Script& s) : s_(s) {}
    std::unique_ptr<platform::StorageDevice> Open(const std::string& path, int* error) override {
        // The one path that cannot be opened. The reason goes out through error, and the null
        // device stands for the failure.
        if (path == "pt:missing") {
            *error = ENOENT;
            return nullptr;
        }
        ++s_.opens;
        return std::make_unique<Device>(s_);
    }

private:
    struct Device : platform::StorageDevice {
        explicit Device(Script& s) : s(s) {}
        ScsiOutcome Send(const platform::ScsiRequest& r) override {
            s.requests.push_back(r);
            // Added for every direction, before the Out check, to keep the two vectors at the same
            // length.
            s.dataOut.emplace_back();
            if (r.direction == DataDirection::Out) s.dataOut.back().assign(r.data, r.data + r.dataLength);
            // The fill pattern starts at 0xA0 and wraps at 256, so byte 96 is 0x00 again. It is
            // written whatever the scripted outcome is, even for a time-out.
            if (r.direction == DataDirection::In)
                for (u32 i = 0; i < r.dataLength; ++i) r.data[i] = static_cast<u8>(0xA0 + i);
            ScsiOutcome o = s.outcome;
            if (o.io == IoStatus::Ok) o.bytesMoved = r.dataLength;
            return o;
        }
        Script& s;
    };
    Script& s_;
};

class TransportTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Registered before SetPortDevicePath below, because the port opens its device when it is
        // given the path and the "pt:" prefix has to be known by then.
        platform::RegisterStorageBackend("pt:", std::make_shared<ScriptedBackend>(script_));
        script_.outcome.io = IoStatus::Ok;
        AP_Instance[kPort] = {};
        SetPortDevicePath(kPort, "pt:drive");
        AP_INIState.PortCmdTimeOut[kPort] = 10;
    }
    void TearDown() override {
        // script_ goes away with the fixture while the backend refers to it, so the registration
        // must not outlast the test.
        platform::RegisterStorageBackend("pt:", nullptr);
        AP_Instance[kPort] = {};
        // A stop request stays until it is reset, so one left standing would make the next test's
        // commands on this port fail.
        ResetPortStop(kPort);
        SettingsTest::TearDown();
    }
    int Send(u8 direction, u8* buffer, u32 length) {
        return ATAPathThrough(kPort, direction, cdb_, sizeof cdb_, buffer, length);
    }

    // Counted from zero; the log counts from one and calls this port Port(6).
    static constexpr u8 kPort = 5;
    // Ten values are given and the last two bytes are zero, for a block of twelve. Byte 5 is 0x77
    // so that it can be recognised in the log line of a write that timed out.
    u8 cdb_[12] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x77, 0x00, 0x00, 0xE0, 0xEC};
    Script script_;
};

TEST_F(TransportTest, NoDevicePathSendsNothing) {
    u8 buf[512];
    // The cast gives both list elements the type const char*; a bare nullptr would leave the
    // list's element type undeducible. A null path and an empty one must give the same result.
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        SetPortDevicePath(kPort, path);
        EXPECT_EQ(Send(kPtDirIn, buf, sizeof buf), PT_NO_PATH);
    }
    EXPECT_TRUE(script_.requests.empty());
}

TEST_F(TransportTest, RequestCarriesBlockDirectionAndTimeout) {
    u8 buf[1024] = {};
    AP_INIState.PortCmdTimeOut[kPort] = 120;
    EXPECT_EQ(Send(kPtDirIn, buf, sizeof buf), PT_DONE);
    AP_INIState.PortCmdTimeOut[kPort] = 10;  // read anew for every request
    // Out with no data must reach the device as direction None, so the caller's direction alone
    // does not decide what is sent.
    EXPECT_EQ(Send(kPtDirOut, nullptr, 0), PT_DONE);
    ASSERT_EQ(script_.requests.size(), 2u);
    const auto& in = script_.requests[0];
    EXPECT_EQ(std::vector<u8>(in.cdb, in.cdb + in.cdbLength), std::vector<u8>(cdb_, cdb_ + 12));
    EXPECT_EQ(in.direction, DataDirection::In);
    EXPECT_EQ(in.dataLength, 1024u);
    EXPECT_EQ(in.timeoutSec, 120u);
    // 0xA0 + 1023 is 1183, whose low byte is 0x9F. Finding it in the last position shows that the
    // whole kilobyte came back to the caller.
    EXPECT_EQ(buf[1023], static_cast<u8>(0xA0 + 1023));
    EXPECT_EQ(script_.requests[1].direction, DataDirection::None);
    EXPECT_EQ(script_.requests[1].timeoutSec, 10u);
    EXPECT_EQ(script_.opens, 1);  // opened once, when the port was given its path
}

// A transfer of one byte is sent with a length of two, through a buffer other than the caller's.
// Reading hands back just the first byte, and writing pads with a zero.
TEST_F(TransportTest, OneByteTravelsAsTwo) {
    u8 in[2] = {0x00, 0x55};
    EXPECT_EQ(Send(kPtDirIn, in, 1), PT_DONE);
    EXPECT_EQ(script_.requests[0].dataLength, 2u);
    // The device answered 0xA0, 0xA1; the second of these is dropped.
    EXPECT_EQ(in[0], 0xA0);
    EXPECT_EQ(in[1], 0x55);  // the caller's second byte is not touched
    u8 out[2] = {0x42, 0x99};
    EXPECT_EQ(Send(kPtDirOut, out, 1), PT_DONE);
    // Index 1 is the second request of this test. The neighbouring 0x99 must not leak into the
    // padding byte.
    EXPECT_EQ(script_.dataOut[1], (std::vector<u8>{0x42, 0x00}));
}

TEST_F(TransportTest, MissingDeviceIsLogged) {
    testsupport::LogCapture log;
    // Replaces the working path from SetUp. The port now has a path but no open device, which
    // gives PT_FAILED and a log line, where a port without a path gives PT_NO_PATH.
    SetPortDevicePath(kPort, "pt:missing");
    u8 buf[512];
    EXPECT_EQ(Send(kPtDirIn, buf, sizeof buf), PT_FAILED);
    EXPECT_EQ(Send(kPtDirOut, buf, sizeof buf), PT_FAILED);
    EXPECT_TRUE(log.contains("ReadSCSICommandWithTimeOutValue(INVALID_HANDLE_VALUE) = pt:missing\r\n"));
    EXPECT_TRUE(log.contains("WriteSCSICommandWithTimeOutValue(INVALID_HANDLE_VALUE) = pt:missing\r\n"));
}

// Builds a scripted answer. The sense bytes must fit the outcome's sense array; the longest used
// here are the 22 bytes of DescriptorAtaSense.
ScsiOutcome DeviceAccessOutcome(IoStatus io, u8 status, std::vector<u8> sense, int osError = 0) {
    ScsiOutcome o;
    o.io = io;
    o.scsiStatus = status;
    // An empty vector may return a null data(), which memcpy must not be given, even for zero
    // bytes.
    if (!sense.empty()) std::memcpy(o.sense, sense.data(), sense.size());
    o.senseLength = static_cast<u8>(sense.size());
    o.osError = osError;
    return o;
}

// Fixed-format sense, response code 0x70. Byte 7 is the additional length: 10 bytes follow the
// first 8, which makes the 18 allocated.
std::vector<u8> FixedSense(u8 key, u8 asc, u8 ascq) {
    std::vector<u8> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// Descriptor-format sense, header only. The last byte, the additional length, is zero, so no
// descriptor follows and no registers are carried even with ASC 00h, ASCQ 1Dh.
std::vector<u8> DescriptorSense(u8 key, u8 asc, u8 ascq) {
    return {0x72, key, asc, ascq, 0, 0, 0, 0};
}

// Recovered error with the ATA registers, as an ATA pass-through returns them, in either format:
// error 0x04, count 0x01, LBA 0x563412, device 0xE0 and the given status.
std::vector<u8> DescriptorAtaSense(u8 status) {
    // The 14 in byte 7 is the size of the descriptor appended below, so header and descriptor make
    // 22 bytes.
    std::vector<u8> s = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14};
    // Code 0x09 with 0x0C further bytes. The LBA bytes sit at 7, 9 and 11, lowest first; the zeros
    // before them are the upper halves used by 48-bit commands.
    const std::vector<u8> d = {0x09, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x00,
                               0x12, 0x00, 0x34, 0x00, 0x56, 0xE0, status};
    s.insert(s.end(), d.begin(), d.end());
    return s;
}

std::vector<u8> FixedAtaSense(u8 status) {
    // ASC 00h with ASCQ 1Dh says that ATA registers are present. Without that pair the INFORMATION
    // bytes mean something else and must not be read as registers.
    std::vector<u8> s = FixedSense(0x01, 0x00, 0x1D);
    s[3] = 0x04;  // INFORMATION: error, status, device, count
    s[4] = status;
    s[5] = 0xE0;
    s[6] = 0x01;
    s[9] = 0x12;  // COMMAND-SPECIFIC INFORMATION: LBA 7:0, 15:8, 23:16
    s[10] = 0x34;
    s[11] = 0x56;
    return s;
}

// How each reply is judged, by direction.
TEST_F(TransportTest, RepliesJudgedByDirection) {
    // An empty log text means that the reply must not write anything at all, so an accepted reply
    // has to be silent.
    struct Case {
        const char* name;
        u8 direction;
        ScsiOutcome outcome;
        int result;
        const char* log;
    };
    // For In, a check condition is judged by its sense: key 0 passes, and returned registers pass
    // unless bit 0 of the status is set, as in 51h against 50h. For Out, a check condition fails
    // even with the sense 1/00h/1Dh that In accepts. 110 is ETIMEDOUT on Linux, and 0x10007 is
    // logged in decimal as 65543.
    const Case cases[] = {
        {"in good", kPtDirIn, DeviceAccessOutcome(IoStatus::Ok, 0, {}), PT_DONE, ""},
        {"in no sense", kPtDirIn, DeviceAccessOutcome(IoStatus::Ok, 2, FixedSense(0, 0, 0)), PT_DONE, ""},
        {"in registers returned", kPtDirIn,
         DeviceAccessOutcome(IoStatus::Ok, 2, DescriptorSense(1, 0x00, 0x1D)), PT_DONE, ""},
        {"in registers with good status", kPtDirIn, DeviceAccessOutcome(IoStatus::Ok, 2, FixedAtaSense(0x50)),
         PT_DONE, ""},
        {"in registers with the error bit", kPtDirIn,
         DeviceAccessOutcome(IoStatus::Ok, 2, DescriptorAtaSense(0x51)), PT_FAILED,
         "ATA Status Fail = 51h, Error = 04h\r\n"},
        {"in fixed-format registers with the error bit", kPtDirIn,
         DeviceAccessOutcome(IoStatus::Ok, 2, FixedAtaSense(0x51)), PT_FAILED,
         "ATA Status Fail = 51h, Error = 04h\r\n"},
        {"in medium error", kPtDirIn, DeviceAccessOutcome(IoStatus::Ok, 2, FixedSense(3, 0x11, 0x04)),
         PT_FAILED, "SCSI Sense Fail = 2, Key = 3h, ASC = 11h, ASCQ = 04h\r\n"},
        {"in aborted", kPtDirIn, DeviceAccessOutcome(IoStatus::Ok, 2, DescriptorSense(0x0B, 0, 0)), PT_FAILED,
         "SCSI Sense Fail = 2, Key = Bh, ASC = 00h, ASCQ = 00h\r\n"},
        {"in no sense data", kPtDirIn, DeviceAccessOutcome(IoStatus::Ok, 2, {}), PT_FAILED,
         "SCSI Sense Fail = 2, no sense data\r\n"},
        {"in busy", kPtDirIn, DeviceAccessOutcome(IoStatus::Ok, 8, {}), PT_FAILED, "SCSI Status Fail = 8\n"},
        {"in time-out", kPtDirIn, DeviceAccessOutcome(IoStatus::Timeout, 0, {}, ETIMEDOUT), PT_FAILED,
         "LastError(ReadSCSICommandWithTimeOutValue)[1] = 110\r\n"},
        {"in host error", kPtDirIn, DeviceAccessOutcome(IoStatus::RequestFailed, 0, {}, 0x10007), PT_FAILED,
         "LastError(ReadSCSICommandWithTimeOutValue)[1] = 65543\r\n"},
        {"out good", kPtDirOut, DeviceAccessOutcome(IoStatus::Ok, 0, {}), PT_DONE, ""},
        {"out check condition", kPtDirOut, DeviceAccessOutcome(IoStatus::Ok, 2, FixedSense(1, 0, 0x1D)),
         PT_FAILED, "SCSI Status Fail = 2\n"},
        {"out time-out", kPtDirOut, DeviceAccessOutcome(IoStatus::Timeout, 0, {}, ETIMEDOUT), PT_FAILED,
         "LastError(WriteSCSICommandWithTimeOutValue)[1] = 110 (TO:10) CDB[5]=77h\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        script_.outcome = c.outcome;
        u8 buf[512] = {};
        EXPECT_EQ(Send(c.direction, buf, sizeof buf), c.result);
        // Drops the log line's prefix up to and including "] " and compares all the rest, so a
        // second, unexpected line also fails the case.
        EXPECT_EQ(log.text().empty() ? "" : log.text().substr(log.text().find("] ") + 2), std::string(c.log));
    }
}

// A return-response request brings the registers of the command before it, in either sense
// format, to the head of the buffer as the ATA status return descriptor; an error bit there is
// for its caller to judge, not a failure of the request.
TEST_F(TransportTest, ReturnResponseRegistersInEitherFormat) {
    const std::vector<u8> want = {0x09, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x00,
                                  0x12, 0x00, 0x34, 0x00, 0x56, 0xE0, 0x51};
    // Byte 1 holds the ATA pass-through protocol shifted left by one: 0x1E is protocol 15, return
    // response information. The nine bytes not listed are zero.
    const u8 returnResponse[12] = {0xA1, 0x1E, 0x0E};
    // Status 51h makes an ordinary read fail in RepliesJudgedByDirection; here the same sense must
    // give PT_DONE.
    for (const auto& sense : {DescriptorAtaSense(0x51), FixedAtaSense(0x51)}) {
        SCOPED_TRACE(int(sense[0]));
        script_.outcome = DeviceAccessOutcome(IoStatus::Ok, 2, sense);
        u8 buf[512] = {};
        EXPECT_EQ(ATAPathThrough(kPort, kPtDirIn, returnResponse, 12, buf, sizeof buf), PT_DONE);
        EXPECT_EQ(std::vector<u8>(buf, buf + 14), want);
    }
    // Fixed-format sense about something else carries no registers.
    script_.outcome = DeviceAccessOutcome(IoStatus::Ok, 2, FixedSense(0x01, 0x18, 0x00));
    // The scripted device fills the buffer from 0xA0 on, so 0x09 at its head could come only from
    // a register descriptor built by the transport.
    u8 buf[512] = {};
    EXPECT_EQ(ATAPathThrough(kPort, kPtDirIn, returnResponse, 12, buf, sizeof buf), PT_DONE);
    EXPECT_NE(buf[0], 0x09);
}

TEST_F(TransportTest, StoppedPortSendsNothing) {
    testsupport::LogCapture log;
    u8 buf[512];
    // The stop is checked before the device is used: the request list stays empty and the command
    // fails at once. It holds until ResetPortStop, after which the same call goes through.
    RequestPortStop(kPort);
    EXPECT_TRUE(PortStopRequested(kPort));
    EXPECT_EQ(Send(kPtDirIn, buf, sizeof buf), PT_FAILED);
    EXPECT_TRUE(script_.requests.empty());
    EXPECT_TRUE(log.contains("Port(6) stopped: command not sent\r\n"));
    EXPECT_FALSE(PortStopRequested(kPort + 1));  // other ports go on
    ResetPortStop(kPort);
    EXPECT_EQ(Send(kPtDirIn, buf, sizeof buf), PT_DONE);
}

// A worker waiting through the platform clock wakes as soon as its port is stopped, and its next
// command is not sent.
TEST_F(TransportTest, StopWakesTheWorkersWait) {
    // A real wait has to be cut short here, so the fixture's clock is swapped out until the worker
    // has been joined.
    platform::RealClock realClock;
    platform::SetClock(&realClock);
    // Raised just before the sleep, so the stop may arrive before the wait has begun. The
    // expectations must hold in either order.
    std::atomic<bool> waiting{false};
    // Both results start at the opposite of what is expected, so a worker that did not get that
    // far fails the test. They need no lock because they are read after join().
    int afterStop = PT_DONE;
    bool slept = true;
    std::thread worker([&] {
        // SleepMs takes no port, so this scope is what ties the thread's waits to the stop of
        // kPort.
        PortWorkerScope scope(kPort);
        waiting = true;
        slept = platform::clock().SleepMs(60000);
        u8 buf[512];
        afterStop = Send(kPtDirIn, buf, sizeof buf);
    });
    while (!waiting) std::this_thread::yield();
    const auto t0 = std::chrono::steady_clock::now();
    RequestPortStop(kPort);
    worker.join();
    // Restored after the join, since the worker uses realClock, a local of this test, while it
    // sleeps.
    platform::SetClock(&clock_);
    // Ten seconds leaves room for a slow machine and is still far below the sixty seconds of an
    // undisturbed sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_FALSE(slept);
    EXPECT_EQ(afterStop, PT_FAILED);
    EXPECT_TRUE(script_.requests.empty());
}

// A wait for a port wakes on that port's stop on any thread, not only inside its worker scope; a
// thread with a stop of its own wakes on either.
TEST_F(TransportTest, PortSleepWakesOnItsPortsStopOnAnyThread) {
    // TearDown resets kPort alone, so the stop on the neighbouring port has to be taken back
    // within this test.
    RequestPortStop(kPort + 1);
    EXPECT_TRUE(PortSleep(kPort, 100));  // another port's stop
    RequestPortStop(kPort);
    EXPECT_FALSE(PortSleep(kPort, 100));
    ResetPortStop(kPort);
    ResetPortStop(kPort + 1);

    platform::RealClock realClock;
    platform::SetClock(&realClock);
    for (const bool byThread : {false, true}) {
        SCOPED_TRACE(byThread ? "thread's stop" : "port's stop");
        std::atomic<bool> waiting{false};
        bool slept = true;
        // The waiter has no PortWorkerScope: the port's stop must reach it through PortSleep's
        // argument, and the jthread's own stop through the token installed by ScopedStopToken.
        std::jthread waiter([&](std::stop_token st) {
            platform::ScopedStopToken scope(st);
            waiting = true;
            slept = PortSleep(kPort, 60000);
        });
        while (!waiting) std::this_thread::yield();
        const auto t0 = std::chrono::steady_clock::now();
        if (byThread)
            waiter.request_stop();
        else
            RequestPortStop(kPort);
        // Joined explicitly, because slept may be read only once the thread has finished writing
        // it.
        waiter.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_FALSE(slept);
        // The first round leaves kPort stopped. Without the reset, the second round's wait would
        // end at once and prove nothing about the thread's own stop.
        ResetPortStop(kPort);
    }
    platform::SetClock(&clock_);
}

}  // namespace
