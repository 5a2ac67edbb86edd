// Raw NAND page access: what the page operations send (channels, slots, chunks, masks, offsets)
// and round trips through the simulated drive's NAND array (program once, ECC modes, uncorrectable
// pages, bad blocks, system-firmware reads), plus the GPIO pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"
#include "VcRecorder.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"

using drivesim::ControllerMode;
using drivesim::NandArray;
using drivesim::NandGeometry;
using drivesim::NandPage;
using drivesim::NandResult;
using testsupport::SentVendorCmd;
using testsupport::VcRecorder;

namespace {

// Tests raw page access from two sides. NandCommands puts a recorder in place of the drive and
// checks the command blocks: how a transfer is cut into commands, and which mask and offset each
// one carries. NandDrive sends the same calls to a simulated drive with its own NAND array and
// checks the data, the status and the refusals. The tests at the end use the array without a port,
// so a fault in the simulation can be told from one in the access code. The page size comes from
// the global flash records, which ChooseFlash must fill before any page call.
constexpr u8 kNandAccessPort = 9;
constexpr u32 kNandAccessSpp = 32;
// One page of one channel, 16384 bytes. Page buffers are made of such slots, in channel order.
constexpr u32 kSlot = kNandAccessSpp * 512;

// Multi-byte fields of a command block have the high byte first, unlike the little-endian data in
// the pages.
u32 Be32(const std::vector<u8>& b, size_t at) {
    return static_cast<u32>(b[at]) << 24 | static_cast<u32>(b[at + 1]) << 16 |
           static_cast<u32>(b[at + 2]) << 8 | b[at + 3];
}

std::vector<u8> Bytes(const std::vector<u8>& b, size_t at, size_t n) {
    return {b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)};
}

void ChooseFlash(u32 spp = kNandAccessSpp) {
    AP_FlashSet.ucChannel = 4;
    AP_Flash.ucSectorPerPage = static_cast<u8>(spp);
}

// ---- What the operations send ----

class NandCommands : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        ChooseFlash();
        rec_ = std::make_unique<VcRecorder>(kNandAccessPort);
        // Data-in replies: every byte the channel number + 1.
        rec_->SetReply([this](const SentVendorCmd& cmd, u8* data, u32 length) {
            if (failChannel_ >= 0 && cmd.block[3] == failChannel_) return false;
            std::memset(data, cmd.block[3] + 1, length);
            return true;
        });
    }
    void TearDown() override {
        rec_.reset();
        SettingsTest::TearDown();
    }
    std::unique_ptr<VcRecorder> rec_;
    int failChannel_ = -1;
};

TEST_F(NandCommands, ReadPageFillsTheSlotOfEachChannelRead) {
    struct Case {
        u8 channel;
        std::vector<u8> channels;
    } cases[] = {{2, {2}}, {kAllChannels, {0, 1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.channel));
        rec_->Clear();
        // Four slots even when one channel is read, because the data goes to the slot of its
        // channel number and not to the start of the buffer. Slots that are not read must keep
        // 0xEE.
        std::vector<u8> buf(4 * kSlot, 0xEE);
        ASSERT_TRUE(
            VA_ReadPage(kNandAccessPort, c.channel, 1, 0x0123, 0x0045, 2, 1, buf.data(), kNandAccessSpp));
        ASSERT_EQ(rec_->sent().size(), c.channels.size());
        for (size_t i = 0; i < c.channels.size(); ++i) {
            const SentVendorCmd& cmd = rec_->sent()[i];
            EXPECT_EQ(cmd.opcode(), vc_op::kReadPage);
            EXPECT_EQ(cmd.block[3], c.channels[i]);
            // Bank 1, block 0x0123 and page 0x0045 in high-byte-first order, then the 2 and the 1
            // from the call, and 0x20 for 32 sectors per page.
            EXPECT_EQ(Bytes(cmd.block, 4, 8), testsupport::Hex("01 01 23 00 45 02 01 20"));
            EXPECT_EQ(Be32(cmd.block, 12), 0u);
            EXPECT_EQ(cmd.sectors, kNandAccessSpp);
        }
        for (u8 slot = 0; slot < 4; ++slot) {
            const bool read = std::find(c.channels.begin(), c.channels.end(), slot) != c.channels.end();
            EXPECT_EQ(buf[slot * kSlot], read ? slot + 1 : 0xEE) << int(slot);
            // First and last byte together show that a slot is filled to its end and no further.
            EXPECT_EQ(buf[slot * kSlot + kSlot - 1], read ? slot + 1 : 0xEE) << int(slot);
        }
    }
}

TEST_F(NandCommands, ReadPageStopsAtTheFirstFailingChannel) {
    failChannel_ = 1;
    std::vector<u8> buf(4 * kSlot, 0xEE);
    EXPECT_FALSE(VA_ReadPage(kNandAccessPort, kAllChannels, 0, 5, 0, 1, 1, buf.data(), kNandAccessSpp));
    // Channel 0 and the failing channel 1. Channels 2 and 3 are not asked, but slot 0 keeps its
    // data, so a failed read can leave a partly filled buffer.
    EXPECT_EQ(rec_->sent().size(), 2u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[2 * kSlot], 0xEE);
}

TEST_F(NandCommands, OwnReadOfTheRewriteProgram) {
    std::vector<u8> buf(kSlot);
    // The extra last argument selects the other read opcode.
    ASSERT_TRUE(VA_ReadPage(kNandAccessPort, 0, 0, 0, 0, 1, 1, buf.data(), kNandAccessSpp, 1));
    EXPECT_EQ(rec_->sent().at(0).opcode(), vc_op::kRewriteReadPage);
}

TEST_F(NandCommands, WritePageChunks) {
    struct Case {
        u32 spp, sectors;
        // A command carries at most 128 sectors, and its mask has one bit per whole page unit,
        // counted from the start of the row. At 32 sectors per page, 256 sectors make two commands
        // of four units each, 0x0F and then 0xF0 at byte 0x10000. The 16-sector write is less than
        // one unit and gives mask 0.
        std::vector<std::tuple<u32, u8, u32>> commands;  // sectors, mask, byte offset
    } cases[] = {
        {32, 256, {{128, 0x0F, 0}, {128, 0xF0, 0x10000}}},
        {32, 96, {{96, 0x07, 0}}},
        {32, 16, {{16, 0x00, 0}}},
        {16, 128, {{128, 0xFF, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spp << " " << c.sectors);
        ChooseFlash(c.spp);
        rec_->Clear();
        std::vector<u8> data(c.sectors * 512);
        // Each byte holds its sector number, so the first byte of a command's data tells where in
        // the buffer it was taken from: offset 0x10000 must start with 128.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i / 512);
        ASSERT_TRUE(
            VA_WritePage(kNandAccessPort, 3, 1, 7, 9, 2, 1, data.data(), c.sectors, static_cast<u8>(c.spp)));
        ASSERT_EQ(rec_->sent().size(), c.commands.size());
        for (size_t i = 0; i < c.commands.size(); ++i) {
            const auto [sectors, mask, offset] = c.commands[i];
            const SentVendorCmd& cmd = rec_->sent()[i];
            EXPECT_EQ(cmd.opcode(), vc_op::kWritePage);
            EXPECT_EQ(cmd.sectors, sectors);
            EXPECT_EQ(cmd.block[16], mask);
            EXPECT_EQ(Be32(cmd.block, 12), offset);
            EXPECT_EQ(cmd.dataOut.at(0), offset / 512);  // the buffer from the chunk's slot on
        }
    }
}

// The unit mask has a bit for 8 page units; a write of more cannot be told to the drive.
TEST_F(NandCommands, WritePageOfMoreThanEightUnitsIsRefused) {
    struct Case {
        u32 spp, sectors;
    } cases[] = {{16, 144}, {8, 256}, {16, 129}, {32, 257}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spp << " " << c.sectors);
        ChooseFlash(c.spp);
        rec_->Clear();
        testsupport::LogCapture log;
        std::vector<u8> data(c.sectors * 512);
        // The refusal must come before the first command, or the first 128 sectors would already
        // be in a page that cannot be programmed again without an erase.
        EXPECT_FALSE(
            VA_WritePage(kNandAccessPort, 0, 0, 7, 9, 2, 1, data.data(), c.sectors, static_cast<u8>(c.spp)));
        EXPECT_TRUE(rec_->sent().empty());
        EXPECT_TRUE(log.contains("FAILED(VA_WritePage)"));
    }
}

TEST_F(NandCommands, WritePageInAutoTestModeSendsNothing) {
    AP_INIState.AutoTestMode = 1;
    u8 data[512] = {};
    // The call reports success here although nothing is written, so in this mode a true result
    // does not prove that the page holds the data.
    EXPECT_TRUE(VA_WritePage(kNandAccessPort, 0, 0, 0, 0, 1, 1, data, 1, kNandAccessSpp));
    EXPECT_TRUE(rec_->sent().empty());
}

TEST_F(NandCommands, NoSectorsPerPageNoCommand) {
    ChooseFlash(0);
    std::vector<u8> buf(kSysReadPageBytes);
    EXPECT_FALSE(VA_ReadPage(kNandAccessPort, 0, 0, 0, 0, 1, 1, buf.data(), 0));
    EXPECT_FALSE(VA_WritePage(kNandAccessPort, 0, 0, 0, 0, 1, 1, buf.data(), 8, 0));
    // This call takes no page size of its own; the 0 reaches it through the flash records set by
    // ChooseFlash.
    EXPECT_FALSE(VA_SysReadPage(kNandAccessPort, 0, 0, 0, 0, 0, 1, 0, buf.data(), 8));
    EXPECT_TRUE(rec_->sent().empty());
}

TEST_F(NandCommands, SysReadPageOffsets) {
    struct Case {
        u8 firstUnit;
        u16 block;
        u32 sectors;
        bool ok;
        std::vector<std::tuple<u32, u32>> commands;  // sectors, byte offset
    } cases[] = {
        {1, 4, 64, true, {{64, 0x4000}}},
        {1, 5, 64, true, {{64, 0x24000}}},  // odd block: 8 page slots further on the drive
        {1, 5, 200, true, {{128, 0x24000}, {72, 0x34000}}},
        {7, 4, 64, false, {}},  // would land past the 128 KB buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.firstUnit) << " " << c.block << " " << c.sectors);
        rec_->Clear();
        std::vector<u8> buf(kSysReadPageBytes, 0xEE);
        ASSERT_EQ(
            VA_SysReadPage(kNandAccessPort, c.firstUnit, 1, 0x0002, c.block, 3, 1, 0, buf.data(), c.sectors),
            c.ok);
        ASSERT_EQ(rec_->sent().size(), c.commands.size());
        for (size_t i = 0; i < c.commands.size(); ++i) {
            const auto [sectors, offset] = c.commands[i];
            const SentVendorCmd& cmd = rec_->sent()[i];
            EXPECT_EQ(cmd.opcode(), vc_op::kSysReadPage);
            // The channel byte is 0xFF because one command covers the channels. The block unit 2
            // is the same for blocks 4 and 5, so the offset alone tells them apart.
            EXPECT_EQ(Bytes(cmd.block, 3, 9), testsupport::Hex("FF 01 00 02 00 03 01 00 00"));
            EXPECT_EQ(cmd.sectors, sectors);
            EXPECT_EQ(Be32(cmd.block, 12), offset);
        }
        // No accepted read gets this far: the longest, 200 sectors from 0x4000, ends at byte
        // 118784. The refused case must clear the buffer as well.
        EXPECT_EQ(buf[kSysReadPageBytes - 1], 0);  // cleared first
    }
}

// ---- Round trips through the simulated drive ----

class NandDrive : public testsupport::SimStationTest {
protected:
    void SetUp() override {
        SimStationTest::SetUp();
        ChooseFlash();
        PutDrive(false);
    }
    // A drive in its loader, on a SATA port or behind a USB bridge, with a fresh NAND array.
    void PutDrive(bool usb) {
        drivesim::DriveConfig config;
        config.mode = ControllerMode::Loader;
        drive_ = usb ? AddUsb(kNandAccessPort, config) : AddSata(kNandAccessPort, config);
        NandGeometry g;
        g.sectorsPerPage = kNandAccessSpp;
        // The array belongs to the drive and nand_ merely points at it, so both members must
        // change together whenever another drive is put on the port.
        nand_ = &drivesim::ResetNand(*drive_, g, 77);
    }
    u8 Status() {
        // Starts with a value the tests do not expect, so a status that was never filled in cannot
        // pass.
        u8 status = 0xEE, extra = 0;
        EXPECT_EQ(VC_GetStatus(kNandAccessPort, &status, &extra), VC_RESULT_DONE);
        return status;
    }
    // A good block of channel ch, bank 0.
    u16 GoodBlock(u8 ch, u16 from = 10) {
        while (nand_->IsBad(ch, 0, from)) ++from;
        return from;
    }
    std::shared_ptr<drivesim::SimDrive> drive_;
    NandArray* nand_ = nullptr;
};

std::vector<u8> NandAccessPattern(u32 bytes, u8 seed) {
    std::vector<u8> v(bytes);
    // Two patterns with different seeds differ in every byte, so a page that lands in the wrong
    // slot cannot match even in part.
    for (u32 i = 0; i < bytes; ++i) v[i] = static_cast<u8>(i * 7 + seed);
    return v;
}

TEST_F(NandDrive, PagesProgramOnceUntilErased) {
    const u16 block = GoodBlock(1);
    const std::vector<u8> data = NandAccessPattern(8 * kSlot, 3);
    // Writes 256 sectors, the full row of eight page units. The read that follows takes just the
    // first unit and finds it in slot 1, because the channel is 1.
    ASSERT_TRUE(VA_WritePage(kNandAccessPort, 1, 0, block, 5, 1, 1, data.data(), 256, kNandAccessSpp));

    std::vector<u8> buf(4 * kSlot, 0xEE);
    ASSERT_TRUE(VA_ReadPage(kNandAccessPort, 1, 0, block, 5, 1, 1, buf.data(), kNandAccessSpp));
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + kSlot, buf.begin() + kSlot));
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(Status(), 0x01);

    EXPECT_FALSE(VA_WritePage(kNandAccessPort, 1, 0, block, 5, 1, 1, data.data(), kNandAccessSpp,
                              kNandAccessSpp));  // programmed already
    ASSERT_EQ(VC_LDR_EraseBlock(kNandAccessPort, 1, 0, block, 2, 0), VC_RESULT_DONE);
    // Reading an erased page succeeds and returns 0xFF. What tells it from a written page is the
    // status, 0x00 instead of 0x01, so a reader has to look at both.
    ASSERT_TRUE(VA_ReadPage(kNandAccessPort, 1, 0, block, 5, 1, 1, buf.data(), kNandAccessSpp));
    EXPECT_EQ(buf[kSlot], 0xFF);
    EXPECT_EQ(Status(), 0x00);  // an empty page: the table readers' failing status
    EXPECT_TRUE(
        VA_WritePage(kNandAccessPort, 1, 0, block, 5, 1, 1, data.data(), kNandAccessSpp, kNandAccessSpp));
}

TEST_F(NandDrive, UncorrectableReads) {
    const u16 block = GoodBlock(0);
    const std::vector<u8> data = NandAccessPattern(kSlot, 9);
    ASSERT_TRUE(
        VA_WritePage(kNandAccessPort, 0, 0, block, 1, 2, 1, data.data(), kNandAccessSpp, kNandAccessSpp));
    // A second page with the same data, to be damaged later, so that the checks on page 1 depend
    // on the ECC mode alone.
    ASSERT_TRUE(
        VA_WritePage(kNandAccessPort, 0, 0, block, 2, 2, 1, data.data(), kNandAccessSpp, kNandAccessSpp));
    std::vector<u8> buf(4 * kSlot);  // channel 2 reads into slot 2
    // The mode must be the one the page was written with, here 2. The raw mode reads it
    // regardless, and mode 1 fails although the page is intact.
    EXPECT_TRUE(VA_ReadPage(kNandAccessPort, 0, 0, block, 1, 2, 1, buf.data(), kNandAccessSpp));
    EXPECT_TRUE(
        VA_ReadPage(kNandAccessPort, 0, 0, block, 1, NandArray::kEccRaw, 1, buf.data(), kNandAccessSpp));
    EXPECT_FALSE(VA_ReadPage(kNandAccessPort, 0, 0, block, 1, 1, 1, buf.data(),
                             kNandAccessSpp));  // written with another ECC mode
    EXPECT_EQ(Status(), 0x00);
    nand_->MakeUncorrectable({0, 0, block, 2});
    EXPECT_FALSE(VA_ReadPage(kNandAccessPort, 0, 0, block, 2, 2, 1, buf.data(), kNandAccessSpp));

    // Bad blocks from the seed: never the code blocks, refused for writes, unreadable.
    const std::vector<u16> bad = nand_->BadBlocks(2, 1);
    // The calls below use the first bad block, and front() of an empty vector is undefined, so the
    // test stops here if the seed gave none.
    ASSERT_FALSE(bad.empty());
    EXPECT_GE(bad.front(), 4);
    EXPECT_FALSE(VA_WritePage(kNandAccessPort, 2, 1, bad.front(), 0, 2, 1, data.data(), kNandAccessSpp,
                              kNandAccessSpp));
    EXPECT_FALSE(VA_ReadPage(kNandAccessPort, 2, 1, bad.front(), 0, 2, 1, buf.data(), kNandAccessSpp));
    EXPECT_EQ(VC_LDR_EraseBlock(kNandAccessPort, 2, 1, bad.front(), 2, 0), VC_RESULT_FAILED);
}

TEST_F(NandDrive, TheDriveChecksTheSectorMask) {
    std::vector<u8> data(128 * 512);
    // 128 sectors are four units of 32, so the mask must be 0x0F, and 0x07 names just three. The
    // correct write then goes to the same page and succeeds, which also shows that the refused one
    // left it unprogrammed.
    EXPECT_EQ(VC_LDR_WritePage(kNandAccessPort, 0, 0, GoodBlock(0), 0, 1, 1, data.data(), 128, kNandAccessSpp,
                               0, 0x07),
              VC_RESULT_FAILED);
    EXPECT_EQ(VC_LDR_WritePage(kNandAccessPort, 0, 0, GoodBlock(0), 0, 1, 1, data.data(), 128, kNandAccessSpp,
                               0, 0x0F),
              VC_RESULT_DONE);
}

TEST_F(NandDrive, SystemFirmwareReadsBothBlocksOfABlockUnit) {
    // Block unit 6 of a 2-plane flash: blocks 12 and 13 of every channel. The firmware takes the
    // page number as a logical loader-block page and maps it; each channel's page lands in its slot.
    drive_->State<drivesim::ControllerState>().loaderPageMap[4] = 9;
    std::vector<u8> even[4], odd[4];
    for (u8 ch = 0; ch < 4; ++ch) {
        // The two blocks are fixed by the unit number, so the test cannot look for good ones. It
        // depends on the seed leaving them good in bank 1.
        for (u16 b : {12, 13}) ASSERT_FALSE(nand_->IsBad(ch, 1, b));
        // Seeds 1 to 8, one for each of the eight pages, so a mixed-up channel or block shows in
        // the comparison.
        even[ch] = NandAccessPattern(kSlot, static_cast<u8>(ch * 2 + 1));
        odd[ch] = NandAccessPattern(kSlot, static_cast<u8>(ch * 2 + 2));
        ASSERT_TRUE(VA_WritePage(kNandAccessPort, ch, 1, 12, 9, 1, 1, even[ch].data(), kNandAccessSpp,
                                 kNandAccessSpp));
        ASSERT_TRUE(VA_WritePage(kNandAccessPort, ch, 1, 13, 9, 1, 1, odd[ch].data(), kNandAccessSpp,
                                 kNandAccessSpp));
    }
    // Switched after the writes, which go through the loader's commands; the read under test
    // belongs to the system firmware.
    drive_->SetMode(ControllerMode::SystemFirmware);
    std::vector<u8> buf(kSysReadPageBytes);
    // Block 13 is odd, yet its pages land from slot 0 of the buffer on. The extra 8 slots for an
    // odd block count on the drive's side alone.
    ASSERT_TRUE(VA_SysReadPage(kNandAccessPort, 0, 1, 6, 13, 4, 1, 0, buf.data(), 4 * kNandAccessSpp));
    for (u32 ch = 0; ch < 4; ++ch)
        EXPECT_TRUE(std::equal(odd[ch].begin(), odd[ch].end(), buf.begin() + ch * kSlot)) << ch;
    // Starting at unit 2, the two pages read are those of channels 2 and 3, and they go to slots 2
    // and 3. Slot 0 is not read and must have been cleared.
    ASSERT_TRUE(VA_SysReadPage(kNandAccessPort, 2, 1, 6, 12, 4, 1, 0, buf.data(), 2 * kNandAccessSpp));
    EXPECT_TRUE(std::equal(even[2].begin(), even[2].end(), buf.begin() + 2 * kSlot));
    EXPECT_TRUE(std::equal(even[3].begin(), even[3].end(), buf.begin() + 3 * kSlot));
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(Status(), 0x01);
    // A page that cannot be corrected fails the read, whatever chunk it falls in.
    nand_->MakeUncorrectable({3, 1, 13, 9});
    EXPECT_FALSE(VA_SysReadPage(kNandAccessPort, 0, 1, 6, 13, 4, 1, 0, buf.data(), 4 * kNandAccessSpp));
    // Slots past the drive's channels are no page of it.
    EXPECT_FALSE(VA_SysReadPage(kNandAccessPort, 4, 1, 6, 12, 4, 1, 0, buf.data(), kNandAccessSpp));
}

TEST_F(NandDrive, ReadPageThroughAUsbBridge) {
    drivesim::DriveConfig config;
    config.mode = ControllerMode::Loader;
    drive_ = AddUsb(kNandAccessPort, config);
    // Must be fetched again before GoodBlock is called, because the array from SetUp belongs to
    // the drive just replaced.
    nand_ = &drivesim::Nand(*drive_);
    const u16 block = GoodBlock(3);
    const std::vector<u8> data = NandAccessPattern(kSlot, 4);
    // Placed directly in the array, so this test covers the read through the bridge without
    // relying on the write. The other three channels stay erased, and reading them does not fail
    // the call.
    ASSERT_EQ(nand_->Program({3, 0, block, 0}, 1, 0, data.data(), kSlot), NandResult::Ok);
    std::vector<u8> buf(4 * kSlot);
    ASSERT_TRUE(VA_ReadPage(kNandAccessPort, kAllChannels, 0, block, 0, 1, 1, buf.data(), kNandAccessSpp));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin() + 3 * kSlot));
}

// A bridge carries 16 bytes of a command block; the page write's offset and mask take the
// bridge's form there, so a whole page row written in two commands reads back as written.
TEST_F(NandDrive, WritePageThroughAUsbBridge) {
    PutDrive(true);
    const u16 block = GoodBlock(2);
    const std::vector<u8> data = NandAccessPattern(8 * kSlot, 6);
    // 256 sectors go out as two commands, the second with offset 0x10000 and mask 0xF0, so both
    // fields must survive the bridge's shorter block.
    ASSERT_TRUE(VA_WritePage(kNandAccessPort, 2, 0, block, 3, 1, 1, data.data(), 256, kNandAccessSpp));
    std::vector<u8> back(8 * kSlot);
    for (u32 half : {0u, 1u})
        ASSERT_EQ(VC_LDR_ReadPage(kNandAccessPort, 2, 0, block, 3, 1, 1, back.data() + half * 4 * kSlot, 128,
                                  kNandAccessSpp, half * 4 * kSlot),
                  VC_RESULT_DONE);
    EXPECT_EQ(back, data);
    // The drive still checks the mask, and an offset past 24 bits cannot be said.
    const u16 other = GoodBlock(2, block + 1);
    EXPECT_EQ(
        VC_LDR_WritePage(kNandAccessPort, 2, 0, other, 0, 1, 1, data.data(), 128, kNandAccessSpp, 0, 0x07),
        VC_RESULT_FAILED);
    // Emptied so that Sent shows this call alone. 0x1000000 is the first offset that needs a 25th
    // bit, and the refusal must come before anything reaches the drive.
    Sim(kNandAccessPort).ClearJournal();
    testsupport::LogCapture log;
    EXPECT_EQ(VC_LDR_WritePage(kNandAccessPort, 2, 0, other, 0, 1, 1, data.data(), 32, kNandAccessSpp,
                               0x1000000, 0x01),
              VC_RESULT_FAILED);
    EXPECT_TRUE(Sent(kNandAccessPort).empty());
    EXPECT_TRUE(log.contains("cannot pass a USB bridge"));
}

TEST_F(NandDrive, Gpio) {
    drivesim::SetGpio(*drive_, 13, true);
    drivesim::SetGpio(*drive_, 12, true);
    // The result is the pin's bit within its byte, not 0 or 1: pin 13 is bit 5, hence 0x20. Pin 5
    // is also bit 5 but in another byte, and reads 0.
    EXPECT_EQ(VA_GetGPIO(kNandAccessPort, 13), 0x20);
    EXPECT_EQ(VA_GetGPIO(kNandAccessPort, 12), 0x10);
    EXPECT_EQ(VA_GetGPIO(kNandAccessPort, 5), 0x00);
    drivesim::SetGpio(*drive_, 13, false);
    EXPECT_EQ(VA_GetGPIO(kNandAccessPort, 13), 0x00);
    // Pins 8 to 15 share this register byte. After pin 13 goes low, pin 12 must still be set, so
    // changing one pin may not disturb its neighbours.
    EXPECT_EQ(drive_->State<drivesim::ControllerState>().registers[0xF0000005], 0x10);
    drive_->SetMode(ControllerMode::SystemFirmware);  // no register reads there
    testsupport::LogCapture log;
    // A failed read returns the same 0x00 as a low pin, although pin 12 is still high here. The
    // log is what tells the two apart.
    EXPECT_EQ(VA_GetGPIO(kNandAccessPort, 12), 0x00);
    EXPECT_TRUE(log.contains("FAILED(VA_GetGPIO)"));
}

TEST(NandArray, GeometryAndBadBlocksFromTheFlashTypeAndSeed) {
    ResetFlashList();
    tbl_FlashNum = 1;
    std::strcpy(tbl_Flash[0].sFlashName, "SIMFLASH");
    tbl_Flash[0].ucPlanes = 4;
    tbl_Flash[0].wBlocks = 2000;
    tbl_Flash[0].wPages = 1152;
    tbl_Flash[0].wPageSizeKB = 8;
    tbl_Flash[0].ucCENum = 2;
    tbl_Flash[0].ucLunNum = 2;
    const NandGeometry g = drivesim::GeometryOfFlash("SIMFLASH");
    // The flash table is global, so it is emptied again at once; g is a copy and stays valid.
    ResetFlashList();
    // Each LUN a bank of its own, with half the chip enable's blocks.
    EXPECT_EQ(std::make_tuple(g.planes, g.blocks, g.pagesPerBlock, g.sectorsPerPage, g.banks, g.luns),
              std::make_tuple(u8{4}, u16{1000}, u16{1152}, u8{16}, u8{4}, u8{2}));
    EXPECT_EQ(drivesim::GeometryOfFlash("unknown").blocks, NandGeometry{}.blocks);

    // The same geometry and seed must give the same bad blocks, which lets the tests above rely on
    // fixed blocks, and another seed must give others.
    const NandArray a(g, 5), b(g, 5), c(g, 6);
    EXPECT_EQ(a.BadBlocks(1, 2), b.BadBlocks(1, 2));
    EXPECT_NE(a.BadBlocks(1, 2), c.BadBlocks(1, 2));
    u32 bad = 0;
    for (u8 ch = 0; ch < g.channels; ++ch)
        for (u8 bank = 0; bank < g.banks; ++bank) bad += static_cast<u32>(a.BadBlocks(ch, bank).size());
    EXPECT_GT(bad, 0u);
    // The bad blocks, summed over all channels and banks, must stay below one in 50.
    EXPECT_LT(bad, g.channels * g.banks * g.blocks / 50u);
}

// A row keeps what each unit was written with: whole units, a part of one (the rest of it reads
// erased), and units never written, which read 0xFF.
TEST(NandArray, RowsKeepTheUnitsWritten) {
    NandGeometry g;
    g.sectorsPerPage = 2;  // 1 KB units
    NandArray nand(g, 1);
    const u32 unit = g.UnitBytes();
    const NandPage at{1, 0, 8, 3};
    std::vector<u8> whole(unit), part(100);
    for (u32 i = 0; i < unit; ++i) whole[i] = static_cast<u8>(i * 7 + 1);
    for (u32 i = 0; i < part.size(); ++i) part[i] = static_cast<u8>(0xA0 + i);
    ASSERT_EQ(nand.Program(at, 3, 2 * unit, whole.data(), unit), drivesim::NandResult::Ok);
    ASSERT_EQ(nand.Program(at, 3, 5 * unit + 10, part.data(), 100), drivesim::NandResult::Ok);
    // Bytes 500 to 509 do not overlap the 10 to 109 written before, but they lie in the same unit.
    // A unit takes one program until the block is erased, even if most of it is still blank.
    EXPECT_EQ(nand.Program(at, 3, 5 * unit + 500, part.data(), 10), drivesim::NandResult::AlreadyProgrammed);

    std::vector<u8> row(nand.RowBytes());
    EXPECT_EQ(nand.Read(at, NandArray::kEccRaw, 0, row.data(), nand.RowBytes()), drivesim::NandResult::Ok);
    // The expected row starts as all 0xFF, with the two writes copied in at their offsets, so the
    // gaps around them are checked as well.
    std::vector<u8> want(nand.RowBytes(), 0xFF);
    std::copy(whole.begin(), whole.end(), want.begin() + 2 * unit);
    std::copy(part.begin(), part.end(), want.begin() + 5 * unit + 10);
    EXPECT_EQ(row, want);
    // Across a unit's end, and units never written.
    std::vector<u8> span(unit);
    // Covers the second half of unit 2 and the first half of unit 3, which was never written. One
    // written unit in the range is enough for Ok; Erased is for a range without any, like unit 0
    // below.
    EXPECT_EQ(nand.Read(at, 3, 2 * unit + unit / 2, span.data(), unit), drivesim::NandResult::Ok);
    EXPECT_TRUE(std::equal(span.begin(), span.end(), want.begin() + 2 * unit + unit / 2));
    EXPECT_EQ(nand.Read(at, 3, 0, span.data(), unit), drivesim::NandResult::Erased);
    EXPECT_EQ(span, std::vector<u8>(unit, 0xFF));

    EXPECT_EQ(nand.Erase(1, 0, 8), drivesim::NandResult::Ok);
    // After the erase even the raw mode reports Erased, and the row buffer must be filled with
    // 0xFF rather than keep the data of the earlier read.
    EXPECT_EQ(nand.Read(at, NandArray::kEccRaw, 0, row.data(), nand.RowBytes()),
              drivesim::NandResult::Erased);
    EXPECT_EQ(row, std::vector<u8>(nand.RowBytes(), 0xFF));
}

}  // namespace
