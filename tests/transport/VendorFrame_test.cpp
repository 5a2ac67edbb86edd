// The vendor command frame against simulated drives: the blocks each path and bus mode sends,
// commands with data in and out, and the status poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"

namespace {

using drivesim::DataPhase;
using drivesim::JournalEntry;
using drivesim::SimDrive;
using drivesim::VendorCommand;
using platform::DataDirection;
using testsupport::CdbOf;
using testsupport::Hex;

// A test opcode: data out is kept by the drive, data in returns it; the block's byte 3 is added to
// every byte, so the parameters are seen to arrive.
constexpr u8 kOpEcho = 0x7E;

void InstallEcho(SimDrive& drive, std::shared_ptr<std::vector<u8>> store) {
    drive.AddVendorCommand(kOpEcho, DataPhase::Out, [store](SimDrive&, VendorCommand& c) {
        store->assign(c.data, c.data + c.length);
        return true;
    });
    drive.AddVendorCommand(kOpEcho, DataPhase::In, [store](SimDrive&, VendorCommand& c) {
        for (u32 i = 0; i < c.length; ++i)
            c.data[i] = static_cast<u8>((i < store->size() ? (*store)[i] : 0) + c.At(3));
        return true;
    });
}

class FrameTest : public testsupport::SimStationTest {
protected:
    u8 block_[kVendorCmdBlockMax] = {};
    void Block(u8 port, u8 opcode) {
        std::memset(block_, 0, sizeof block_);
        VC_FillHeader(port, opcode, block_);
    }
};

// The requests of one status poll on each path and in each bus mode.
TEST_F(FrameTest, StatusPollBlocksByPathAndBusMode) {
    struct Case {
        bool usb;
        u8 mode;
        const char* command;  // the command sector's block (SATA) or the command block (USB)
        const char* data;     // the data phase (SATA only)
    };
    const Case cases[] = {
        {false, 0, "A1 0A 06 00 01 FF 46 4D E0 30 00 00", "A1 08 0E 00 01 00 46 4D E0 20 00 00"},
        {false, 1, "A1 0A 06 00 01 FF 46 4D E0 8F 00 00", "A1 08 0E 00 01 00 46 4D E0 8A 00 00"},
        {false, 2, "A1 16 06 00 01 FF 46 4D E0 88 00 00", "A1 14 0E 00 01 00 46 4D E0 86 00 00"},
        {false, 3, "A1 0A 06 00 01 FF 46 4D E0 30 00 00", "A1 08 0E 00 01 00 46 4D E0 20 00 00"},
        {true, 0, "F5 3C 00 00 00 00 00 00 00 00 00 00", nullptr},
        {true, 2, "F5 3C 00 00 00 00 00 00 00 00 00 00", nullptr},
    };
    u8 port = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(port));
        auto drive = c.usb ? AddUsb(port) : AddSata(port);
        AP_Instance[port].ucSataBusMode = c.mode;
        drive->SetStatus(0x33, 0x44);
        u8 status = 0, extra = 0;
        ASSERT_EQ(VC_GetStatus(port, &status, &extra), VC_RESULT_DONE);
        EXPECT_EQ(status, 0x33);
        EXPECT_EQ(extra, c.usb ? 0 : 0x44);
        const auto sent = Sent(port);
        ASSERT_EQ(sent.size(), c.usb ? 1u : 2u);
        EXPECT_EQ(CdbOf(sent[0]), Hex(c.command));
        if (c.usb) {
            EXPECT_EQ(sent[0].direction, DataDirection::In);
            EXPECT_EQ(sent[0].dataLength, 512u);
        } else {
            EXPECT_EQ(sent[0].direction, DataDirection::Out);
            ASSERT_EQ(sent[0].dataOut.size(), 512u);
            EXPECT_EQ(std::vector<u8>(sent[0].dataOut.begin(), sent[0].dataOut.begin() + 3), Hex("F5 A5 00"));
            EXPECT_EQ(CdbOf(sent[1]), Hex(c.data));
            EXPECT_EQ(sent[1].direction, DataDirection::In);
            EXPECT_EQ(sent[1].dataLength, 512u);
        }
        ++port;
    }
}

// Data out and back in through each path and bus mode: the SATA data phase carries the opcode as
// its LBA low, and a command without data is one command sector.
TEST_F(FrameTest, CommandsWithDataInAndOut) {
    struct Case {
        bool usb;
        u8 mode;
    };
    const Case cases[] = {{false, 0}, {false, 1}, {false, 2}, {true, 0}};
    u8 port = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(port));
        auto store = std::make_shared<std::vector<u8>>();
        InstallEcho(*(c.usb ? AddUsb(port) : AddSata(port)), store);
        AP_Instance[port].ucSataBusMode = c.mode;
        std::vector<u8> out(3 * 512), in(3 * 512);
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u8>(i * 7);
        Block(port, kOpEcho);
        ASSERT_TRUE(VC_ExecCmd(port, kVcDirOut, block_, out.data(), 3));
        EXPECT_EQ(*store, out);
        block_[3] = 1;
        ASSERT_TRUE(VC_ExecCmd(port, kVcDirIn, block_, in.data(), 3));
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(in[i], static_cast<u8>(out[i] + 1)) << i;

        const auto sent = Sent(port);
        if (c.usb) {
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0].dataLength, 3u * 512);
        } else {
            ASSERT_EQ(sent.size(), 4u);
            const SataBusModeCommands m = SataBusModeTable(c.mode);
            EXPECT_EQ(sent[1].cdb[4], 3);
            EXPECT_EQ(sent[1].cdb[5], kOpEcho);
            EXPECT_EQ(sent[1].cdb[9], m.outCommand);
            EXPECT_EQ(sent[3].cdb[5], kOpEcho);
            EXPECT_EQ(sent[3].cdb[1], m.inProtocol);
            EXPECT_EQ(sent[3].cdb[9], m.inCommand);
            EXPECT_EQ(sent[3].dataLength, 3u * 512);
        }
        ++port;
    }
}

TEST_F(FrameTest, CommandSectorHoldsTheWholeBlockThenZeros) {
    AddSata(0);
    std::memset(block_, 0, sizeof block_);
    for (size_t i = 0; i < kVendorCmdBlockMax; ++i) block_[i] = static_cast<u8>(i + 1);
    block_[0] = kVcSignature;
    block_[1] = kVcPathSata;
    block_[2] = 0x55;  // an opcode the drive does not know: refused, but the sector was sent
    EXPECT_FALSE(VC_ExecCmd(0, kVcDirOut, block_, nullptr, 0));
    const auto sent = Sent(0);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<u8>& sector = sent[0].dataOut;
    ASSERT_EQ(sector.size(), 512u);
    EXPECT_TRUE(std::equal(block_, block_ + kVendorCmdBlockMax, sector.begin()));
    EXPECT_TRUE(std::all_of(sector.begin() + kVendorCmdBlockMax, sector.end(), [](u8 b) { return b == 0; }));
}

// On a USB-bridge port a block goes out as 12 bytes, as 16 when bytes 12-15 carry a parameter, and
// not at all when it needs more than a command block holds.
TEST_F(FrameTest, UsbBlockLength) {
    auto store = std::make_shared<std::vector<u8>>();
    InstallEcho(*AddUsb(0), store);
    testsupport::LogCapture log;
    Block(0, kOpEcho);
    block_[11] = 0x11;
    (void)VC_ExecCmd(0, kVcDirOut, block_, nullptr, 0);  // only what is sent matters here
    block_[15] = 0x15;
    (void)VC_ExecCmd(0, kVcDirOut, block_, nullptr, 0);
    block_[19] = 0x19;
    EXPECT_FALSE(VC_ExecCmd(0, kVcDirOut, block_, nullptr, 0));
    const auto sent = Sent(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(CdbOf(sent[0]), Hex("F5 3C 7E 00 00 00 00 00 00 00 00 11"));
    EXPECT_EQ(CdbOf(sent[1]), Hex("F5 3C 7E 00 00 00 00 00 00 00 00 11 00 00 00 15"));
    EXPECT_TRUE(log.contains("Port(1) vendor command 0x7e does not fit a SCSI command block\r\n"));
}

TEST_F(FrameTest, ExecCmdLogLineFollowsDisableMptLog) {
    AddSata(0);
    u8 status = 0;
    {
        testsupport::LogCapture log;
        VC_GetStatus(0, &status, nullptr);
        EXPECT_TRUE(log.contains("] Exec Cmd 0x00\n"));
    }
    AP_INIState.DisableMptLog = 0x20;
    testsupport::LogCapture log;
    EXPECT_EQ(VC_GetStatus(0, &status, nullptr), VC_RESULT_DONE);
    EXPECT_EQ(log.text(), "");
}

TEST_F(FrameTest, FailedCommandPhaseEndsTheCommand) {
    AddSata(0);
    Sim(0).InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Any()});
    testsupport::LogCapture log;
    u8 status = 0x77, extra = 0x66;
    EXPECT_EQ(VC_GetStatus(0, &status, &extra), VC_RESULT_FAILED);
    EXPECT_EQ(Sent(0).size(), 1u);
    EXPECT_EQ(status, 0x77);
    EXPECT_TRUE(log.contains("SCSI Status Fail = 2\n"));
    EXPECT_TRUE(log.contains("FAILED(VC_SATA_WriteCmd)\r\n"));
}

// The status poll: busy replies, then the status; a reply without the signature is not trusted.
TEST_F(FrameTest, StatusReplies) {
    auto sata = AddSata(0);
    auto usb = AddUsb(1);
    sata->SetStatus(0x01, 0x02);
    sata->SetBusyPolls(2);
    u8 status = 0, extra = 0;
    for (u8 expected : {kVcStatusBusy, kVcStatusBusy, u8{0x01}}) {
        ASSERT_EQ(VC_GetStatus(0, &status, &extra), VC_RESULT_DONE);
        EXPECT_EQ(status, expected);
    }
    for (auto fault : {drivesim::ReplyFault::WrongSignature, drivesim::ReplyFault::MissingSignature}) {
        sata->SetReplyFault(fault, 1);
        status = 0x77;
        extra = 0x66;
        EXPECT_EQ(VC_GetStatus(0, &status, &extra), VC_RESULT_UNKNOWN_REPLY);
        EXPECT_EQ(status, 0x77);
        EXPECT_EQ(extra, 0x66);
    }
    EXPECT_EQ(VC_GetStatus(0, &status, &extra), VC_RESULT_DONE);
    // A bridge returns the status alone; the reply signature does not apply there.
    usb->SetStatus(0x5C, 0x02);
    usb->SetReplyFault(drivesim::ReplyFault::WrongSignature);
    extra = 0x66;
    EXPECT_EQ(VC_GetStatus(1, &status, &extra), VC_RESULT_DONE);
    EXPECT_EQ(status, 0x5C);
    EXPECT_EQ(extra, 0x66);
}

// Each port uses its own bus mode, whatever the others switch to meanwhile.
TEST_F(FrameTest, BusModeIsPerPort) {
    AddSata(0);
    AddSata(1);
    AP_OtSet.CurSataBusMode = 1;
    InitPortSataBusMode(0);
    InitPortSataBusMode(1);
    AP_Instance[0].ucSataBusMode = 2;  // port 0's own step switches its mode
    u8 status = 0;
    ASSERT_EQ(VC_GetStatus(0, &status, nullptr), VC_RESULT_DONE);
    ASSERT_EQ(VC_GetStatus(1, &status, nullptr), VC_RESULT_DONE);
    EXPECT_EQ(Sent(0)[1].cdb[9], 0x86);
    EXPECT_EQ(Sent(1)[1].cdb[9], 0x8A);
}

// A data phase that does not follow its command sector is refused by the drive.
TEST_F(FrameTest, DataPhaseWithoutCommandIsRefused) {
    AddSata(0);
    u8 reply[512];
    testsupport::LogCapture log;
    EXPECT_EQ(VC_SATA_ReadCmd(0, reply, 1, kVcOpGetStatus), VC_RESULT_FAILED);
    EXPECT_TRUE(log.contains("FAILED(VC_SATA_ReadCmd)\r\n"));
}

// Several ports at once, each from its own thread.
TEST_F(FrameTest, PortsRunInParallel) {
    constexpr int kPorts = 4;
    for (u8 p = 0; p < kPorts; ++p) AddSata(p)->SetStatus(static_cast<u8>(p + 1));
    AP_INIState.DisableMptLog = 0x20;
    std::vector<std::thread> workers;
    std::atomic<int> good{0};
    for (u8 p = 0; p < kPorts; ++p)
        workers.emplace_back([p, &good] {
            for (int i = 0; i < 50; ++i) {
                u8 status = 0;
                if (VC_GetStatus(p, &status, nullptr) == VC_RESULT_DONE && status == p + 1) ++good;
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(good, kPorts * 50);
}

}  // namespace
