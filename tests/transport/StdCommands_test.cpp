// The standard commands: the block each wrapper sends on a SATA and on a USB-bridge port (or that
// it sends nothing), and their results against simulated drives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"
#include "drivesim/SimUserData.h"

namespace {

using platform::DataDirection;
using testsupport::CdbOf;
using testsupport::Hex;

// Ports are filled with simulated drives through AddSata and AddUsb, and Sent returns the requests
// a port's drive has received.
class StdCommandTest : public testsupport::SimStationTest {};

// One block of trim ranges that are all zero: a range of length 0 covers no sectors, so the
// command goes out without erasing anything.
const u8 kNoRanges[512] = {};

// Each row calls one wrapper on a new drive and compares the exact command block, the data
// direction, the length and the result. A row with a block and VC_RESULT_FAILED means that the
// command was sent and the drive refused it.
TEST_F(StdCommandTest, BlocksOnEachPath) {
    struct Case {
        const char* name;
        bool usb;
        std::function<VcResult(u8, u8*)> call;
        // Where nothing is sent the result may still be DONE: flush, nop and standby behind a
        // bridge succeed without a command, while identify and SMART fail there.
        const char* cdb;  // nullptr: nothing is sent
        DataDirection direction;
        u32 length;
        VcResult result;
    };
    using D = DataDirection;
    // In the A1 blocks byte 3 is the feature, byte 4 the count, bytes 5-7 the low 24 LBA bits and
    // byte 9 the command. The top four LBA bits go into byte 8 with 0xE0: 0x0A0B0C0D gives 0D 0C
    // 0B EA. In the 85 blocks bytes 8, 10 and 12 hold LBA bits 0-23 and byte 7 holds bits 24-31:
    // 0x12345678 gives 78, 56, 34 and 12. The 28 and 2A blocks of the bridge carry the LBA most
    // significant byte first.
    const Case cases[] = {
        {"identify", false, [](u8 p, u8* b) { return VC_STD_Identify(p, b, 1); },
         "A1 08 0E 00 01 00 00 00 E0 EC 00 00", D::In, 512, VC_RESULT_DONE},
        {"identify usb", true, [](u8 p, u8* b) { return VC_STD_Identify(p, b, 1); }, nullptr, D::None, 0,
         VC_RESULT_FAILED},
        {"set features", false, [](u8 p, u8*) { return VC_STD_SetFeatures(p, 0x55, 0x44332211); },
         "A1 06 00 55 11 22 33 44 E0 EF 00 00", D::None, 0, VC_RESULT_DONE},
        {"set features usb", true, [](u8 p, u8*) { return VC_STD_SetFeatures(p, 0x55, 1); }, nullptr, D::None,
         0, VC_RESULT_DONE},
        {"read dma", false, [](u8 p, u8* b) { return VC_STD_ReadDMA(p, b, 8, 0x0A0B0C0D); },
         "A1 14 0E 00 08 0D 0C 0B EA C8 00 00", D::In, 4096, VC_RESULT_DONE},
        {"read dma usb", true, [](u8 p, u8* b) { return VC_STD_ReadDMA(p, b, 8, 0x0A0B0C0D); },
         "28 00 0A 0B 0C 0D 00 00 08 00 00 00", D::In, 4096, VC_RESULT_DONE},
        {"write dma", false, [](u8 p, u8* b) { return VC_STD_WriteDMA(p, b, 2, 0x00123456); },
         "A1 16 06 00 02 56 34 12 E0 CA 00 00", D::Out, 1024, VC_RESULT_DONE},
        {"write dma usb", true, [](u8 p, u8* b) { return VC_STD_WriteDMA(p, b, 2, 0x00123456); },
         "2A 00 00 12 34 56 00 00 02 00 00 00", D::Out, 1024, VC_RESULT_DONE},
        // 28-bit commands address the sectors below 0x0FFFFFFF: the last of them still goes as READ
        // DMA, a transfer that touches 0x0FFFFFFF needs READ DMA EXT.
        {"read dma at the 28-bit end", false, [](u8 p, u8* b) { return VC_STD_ReadDMA(p, b, 1, 0x0FFFFFFE); },
         "A1 14 0E 00 01 FE FF FF EF C8 00 00", D::In, 512, VC_RESULT_DONE},
        {"read dma ext at 0x0FFFFFFF", false, [](u8 p, u8* b) { return VC_STD_ReadDMA(p, b, 1, 0x0FFFFFFF); },
         "85 15 0E 00 00 00 01 0F FF 00 FF 00 FF 40 25 00", D::In, 512, VC_RESULT_DONE},
        {"write dma ext reaching 0x0FFFFFFF", false,
         [](u8 p, u8* b) { return VC_STD_WriteDMA(p, b, 2, 0x0FFFFFFE); },
         "85 17 06 00 00 00 02 0F FE 00 FF 00 FF 40 35 00", D::Out, 1024, VC_RESULT_DONE},
        {"read dma ext", false, [](u8 p, u8* b) { return VC_STD_ReadDMA(p, b, 16, 0x0FFFFFF8); },
         "85 15 0E 00 00 00 10 0F F8 00 FF 00 FF 40 25 00", D::In, 8192, VC_RESULT_DONE},
        {"write dma ext", false, [](u8 p, u8* b) { return VC_STD_WriteDMA(p, b, 1, 0x12345678); },
         "85 17 06 00 00 00 01 12 78 00 56 00 34 40 35 00", D::Out, 512, VC_RESULT_DONE},
        // LBA bits 32-47 in bytes 9 and 11; behind a bridge READ(16) from sector 2^32 on (the
        // drive is smaller: the sectors are not there).
        {"write dma ext above 2^32", false,
         [](u8 p, u8* b) { return VC_STD_WriteDMA(p, b, 1, 0xABCD12345678); },
         "85 17 06 00 00 00 01 12 78 CD 56 AB 34 40 35 00", D::Out, 512, VC_RESULT_FAILED},
        {"read usb above 2^32", true, [](u8 p, u8* b) { return VC_STD_ReadDMA(p, b, 8, 0x123456789); },
         "88 00 00 00 00 01 23 45 67 89 00 00 00 08 00 00", D::In, 4096, VC_RESULT_FAILED},
        {"trim", false, [](u8 p, u8*) { return VC_STD_Trim(p, kNoRanges); },
         "A1 16 06 01 01 00 00 00 E0 06 00 00", D::Out, 512, VC_RESULT_DONE},
        {"trim usb", true, [](u8 p, u8*) { return VC_STD_Trim(p, kNoRanges); },
         "A1 16 06 01 01 00 00 00 E0 06 00 00", D::Out, 512, VC_RESULT_DONE},
        {"read capacity", false, [](u8 p, u8* b) { return VC_STD_ReadCapacity(p, b, 1); }, nullptr, D::None,
         0, VC_RESULT_FAILED},
        {"read capacity usb", true, [](u8 p, u8* b) { return VC_STD_ReadCapacity(p, b, 1); },
         "25 00 00 00 00 00 00 00 00 00 00 00", D::In, 512, VC_RESULT_DONE},
        {"smart read data", false, [](u8 p, u8* b) { return VC_STD_SmartReadData(p, b, 1); },
         "A1 08 0E D0 01 00 4F C2 00 B0 00 00", D::In, 512, VC_RESULT_DONE},
        {"smart read data usb", true, [](u8 p, u8* b) { return VC_STD_SmartReadData(p, b, 1); }, nullptr,
         D::None, 0, VC_RESULT_FAILED},
        {"smart thresholds", false, [](u8 p, u8* b) { return VC_STD_SmartReadThresholds(p, b, 1); },
         "A1 08 0E D1 01 00 4F C2 00 B0 00 00", D::In, 512, VC_RESULT_DONE},
        {"smart thresholds usb", true, [](u8 p, u8* b) { return VC_STD_SmartReadThresholds(p, b, 1); },
         nullptr, D::None, 0, VC_RESULT_FAILED},
        {"smart enable", false, [](u8 p, u8*) { return VC_STD_SmartEnable(p); },
         "A1 06 00 D8 01 00 4F C2 00 B0 00 00", D::None, 0, VC_RESULT_DONE},
        {"smart enable usb", true, [](u8 p, u8*) { return VC_STD_SmartEnable(p); }, nullptr, D::None, 0,
         VC_RESULT_FAILED},
        {"flush", false, [](u8 p, u8*) { return VC_STD_FlushCache(p); },
         "A1 06 00 00 00 00 00 E0 00 E7 00 00", D::None, 0, VC_RESULT_DONE},
        {"flush usb", true, [](u8 p, u8*) { return VC_STD_FlushCache(p); }, nullptr, D::None, 0,
         VC_RESULT_DONE},
        {"nop", false, [](u8 p, u8*) { return VC_STD_Nop(p); }, "A1 00 00 00 00 00 00 00 00 00 00 00",
         D::None, 0, VC_RESULT_DONE},
        {"nop usb", true, [](u8 p, u8*) { return VC_STD_Nop(p); }, nullptr, D::None, 0, VC_RESULT_DONE},
        {"standby", false, [](u8 p, u8*) { return VC_STD_StandbyImmediate(p); },
         "A1 06 00 00 00 00 00 E0 00 E0 00 00", D::None, 0, VC_RESULT_DONE},
        {"standby usb", true, [](u8 p, u8*) { return VC_STD_StandbyImmediate(p); }, nullptr, D::None, 0,
         VC_RESULT_DONE},
        {"erase prepare", false, [](u8 p, u8*) { return VC_STD_SecurityErasePrepare(p); },
         "A1 06 00 00 00 00 00 00 E0 F3 00 00", D::None, 0, VC_RESULT_DONE},
        {"erase prepare usb", true, [](u8 p, u8*) { return VC_STD_SecurityErasePrepare(p); }, nullptr,
         D::None, 0, VC_RESULT_FAILED},
        {"erase unit usb", true, [](u8 p, u8* b) { return VC_STD_SecurityEraseUnit(p, b, 1); }, nullptr,
         D::None, 0, VC_RESULT_FAILED},
        {"inquiry", false, [](u8 p, u8* b) { return VC_STD_Inquiry(p, b); }, nullptr, D::None, 0,
         VC_RESULT_DONE},
        {"inquiry usb", true, [](u8 p, u8* b) { return VC_STD_Inquiry(p, b); },
         "12 00 00 00 28 00 00 00 00 00 00 00", D::In, 40, VC_RESULT_DONE},
    };
    // Each case takes the next port, so that Sent returns the requests of that case alone.
    u8 port = 0;
    drivesim::DriveConfig big;
    // 2^29 sectors: enough for the transfers on both sides of the 28-bit limit to succeed, but
    // short of 2^32, so the two cases beyond it fail at the drive.
    big.sectors = 0x20000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.usb)
            AddUsb(port, big);
        else
            AddSata(port, big);
        // 8192 bytes hold the largest transfer in the table, 16 sectors. The 0xEE fill shows
        // whether a call that sends nothing still wrote to the caller's buffer.
        std::vector<u8> buf(8192, 0xEE);
        EXPECT_EQ(c.call(port, buf.data()), c.result);
        const auto sent = Sent(port);
        if (!c.cdb) {
            EXPECT_TRUE(sent.empty());
            // This holds for the calls that return DONE too: an inquiry on a SATA port succeeds
            // but leaves the buffer as it was, so its content must not be read as a reply.
            EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](u8 b) { return b == 0xEE; }));
        } else {
            // An ASSERT, because sent[0] is read next; it also rules out a second request or a
            // retry.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(CdbOf(sent[0]), Hex(c.cdb));
            EXPECT_EQ(sent[0].direction, c.direction);
            EXPECT_EQ(sent[0].dataLength, c.length);
        }
        ++port;
    }
}

// A failed sector transfer leaves the failure record at the head of the buffer.
TEST_F(StdCommandTest, FailedTransferLeavesItsRecord) {
    struct Case {
        bool usb;
        bool read;
        // The command on which the fault strikes. It has to be the one the wrapper picks for
        // sector 100: 0xC8 or 0xCA on SATA, 0x28 or 0x2A behind a bridge.
        drivesim::CommandMatch match;
        u32 kind;
    };
    const Case cases[] = {
        {false, false, drivesim::CommandMatch::Ata(0xCA), kDmaFailWrite},
        {false, true, drivesim::CommandMatch::Ata(0xC8), kDmaFailRead},
        {true, false, drivesim::CommandMatch::Scsi(0x2A), kDmaFailWrite},
        {true, true, drivesim::CommandMatch::Scsi(0x28), kDmaFailRead},
    };
    u8 port = 0;
    for (const Case& c : cases) {
        c.usb ? AddUsb(port) : AddSata(port);
        Sim(port).InjectFault({drivesim::FaultKind::CheckCondition, c.match, 0, 1, 0x03, 0x11, 0x04});
        // 1024 bytes, exactly the two sectors transferred, and zeroed so that the record stands
        // out.
        u32 buf[256] = {};
        const VcResult r = c.read ? VC_STD_ReadDMA(port, buf, 2, 100) : VC_STD_WriteDMA(port, buf, 2, 100);
        EXPECT_EQ(r, VC_RESULT_FAILED);
        // Word 0 tells the direction that failed and word 1 the first sector. This holds for
        // writes as well: the record replaces the first eight bytes of the data to be written, so
        // a caller must fill them again before a retry.
        EXPECT_EQ(buf[0], c.kind);
        EXPECT_EQ(buf[1], 100u);
        ++port;
    }
    // A transfer the block cannot express is refused before anything is sent.
    AddSata(port);
    u32 buf[256] = {};
    // A count of 0 still leaves the record, so the buffer needs room for its two words even when
    // no sector is asked for.
    EXPECT_EQ(VC_STD_ReadDMA(port, buf, 0, 7), VC_RESULT_FAILED);
    EXPECT_EQ(buf[0], kDmaFailRead);
    EXPECT_EQ(buf[1], 7u);
    EXPECT_TRUE(Sent(port).empty());
}

// Sectors written are read back, on both paths and on both sides of the 28-bit boundary (a transfer
// that ends on sector 0x0FFFFFFF is past what a 28-bit command reaches).
TEST_F(StdCommandTest, SectorsWrittenAreReadBack) {
    drivesim::DriveConfig config;
    // Room for 0x100 sectors past 0x10000000, so that transfers across the 28-bit limit stay
    // inside the drive.
    config.sectors = 0x10000100;
    AddSata(0, config);
    AddUsb(1, config);
    for (u8 port : {0, 1}) {
        // With four sectors each, 0x0FFFFFFB ends on 0x0FFFFFFE and still fits a 28-bit command,
        // 0x0FFFFFFC ends on 0x0FFFFFFF and does not, and 0x0FFFFFFE runs across to 0x10000001.
        for (u32 lba : {0u, 0x0FFFFFFBu, 0x0FFFFFFCu, 0x0FFFFFFEu}) {
            SCOPED_TRACE(std::to_string(port) + " " + std::to_string(lba));
            std::vector<u8> out(4 * 512), in(4 * 512);
            // The pattern depends on the start sector and the port. The last three ranges overlap,
            // so data left over from the round before would not match.
            for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u8>(i ^ lba ^ port);
            ASSERT_EQ(VC_STD_WriteDMA(port, out.data(), 4, lba), VC_RESULT_DONE);
            ASSERT_EQ(VC_STD_ReadDMA(port, in.data(), 4, lba), VC_RESULT_DONE);
            EXPECT_EQ(in, out);
        }
    }
    // Past the end of the drive: refused.
    std::vector<u8> buf(512);
    // Sectors count from 0, so 0x10000100 is the first one that does not exist; both paths must
    // report it.
    EXPECT_EQ(VC_STD_ReadDMA(0, buf.data(), 1, 0x10000100), VC_RESULT_FAILED);
    EXPECT_EQ(VC_STD_ReadDMA(1, buf.data(), 1, 0x10000100), VC_RESULT_FAILED);
    // The drive takes a 28-bit READ DMA below 0x0FFFFFFF only.
    u8 cdb[12] = {0xA1, 0x14, 0x0E, 0x00, 0x01, 0xFE, 0xFF, 0xFF, 0xEF, 0xC8};
    // Sent without the wrapper, which would switch to the EXT command by itself. Bytes 5-8 address
    // sector 0x0FFFFFFE, and the two bytes not listed are zero.
    EXPECT_EQ(ATAPathThrough(0, kPtDirIn, cdb, sizeof cdb, buf.data(), 512), PT_DONE);
    // Only the lowest LBA byte changes, which makes the address 0x0FFFFFFF; the same command must
    // now fail.
    cdb[5] = 0xFF;
    EXPECT_EQ(ATAPathThrough(0, kPtDirIn, cdb, sizeof cdb, buf.data(), 512), PT_FAILED);
}

TEST_F(StdCommandTest, TrimZeroesTheRange) {
    AddSata(0);
    // Non-zero data on both sides of the trimmed range shows that its neighbours survive.
    std::vector<u8> data(8 * 512, 0x5A), back(8 * 512);
    ASSERT_EQ(VC_STD_WriteDMA(0, data.data(), 8, 1000), VC_RESULT_DONE);
    u8 ranges[512] = {};
    // A trim entry is 64 bits: the first sector in the low 48 and the number of sectors in the top
    // 16. The other 63 entries of the block stay zero and cover nothing.
    const u64 entry = 1002 | (u64{3} << 48);  // sectors 1002-1004
    // The entry has to be little-endian in the block; copying the integer as it lies in memory
    // gives that on a little-endian host.
    std::memcpy(ranges, &entry, sizeof entry);
    ASSERT_EQ(VC_STD_Trim(0, ranges), VC_RESULT_DONE);
    ASSERT_EQ(VC_STD_ReadDMA(0, back.data(), 8, 1000), VC_RESULT_DONE);
    // Index s stands for sector 1000 + s, so 2, 3 and 4 are the trimmed ones. The first byte
    // speaks for its sector.
    for (u32 s = 0; s < 8; ++s) EXPECT_EQ(back[s * 512], (s >= 2 && s < 5) ? 0 : 0x5A) << s;
}

// READ CAPACITY(10) reports its maximum for 2^32 sectors and more; the 16-byte form then tells.
TEST_F(StdCommandTest, ReadCapacityFallsBackToSixteenBytes) {
    struct Case {
        u64 sectors;
        size_t requests;
    };
    // The reply holds the last sector, not the count. 0xFFFFFFFF sectors end at 0xFFFFFFFE, which
    // still fits in one request; 0x100000000 sectors end at 0xFFFFFFFF, which is also the mark for
    // too large, so a second request is needed.
    const Case cases[] = {{0x200000, 1}, {0xFFFFFFFF, 1}, {0x100000000ull, 2}, {0x180000000ull, 2}};
    u8 port = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        drivesim::DriveConfig config;
        config.sectors = c.sectors;
        AddUsb(port, config);
        u8 buf[512] = {};
        u64 last = 0;
        ASSERT_EQ(VC_STD_ReadCapacity(port, buf, 1, &last), VC_RESULT_DONE);
        // The 64-bit output is the last sector's number, one less than the sector count; for
        // 0x180000000 sectors it is 0x17FFFFFFF.
        EXPECT_EQ(last, c.sectors - 1);
        const auto sent = Sent(port);
        ASSERT_EQ(sent.size(), c.requests);
        if (c.requests == 2) {
            // 9E with service action 10 is READ CAPACITY(16); byte 13 asks for 0x20, or 32, bytes
            // of reply.
            EXPECT_EQ(CdbOf(sent[1]), Hex("9E 10 00 00 00 00 00 00 00 00 00 00 00 20 00 00"));
        }
        ++port;
    }
}

TEST_F(StdCommandTest, IdentifyShowsTheModelOfTheControllerMode) {
    using drivesim::ControllerMode;
    struct Case {
        ControllerMode mode;
        const char* model;
    };
    const Case cases[] = {{ControllerMode::SystemFirmware, "Fenmora Simulated SSD"},
                          {ControllerMode::Loader, "Generi Loader SATA Device"},
                          {ControllerMode::Diagnostic, "Zarvonik GDP"},
                          {ControllerMode::Rdt, "Zarvonik RDT"}};
    drivesim::DriveConfig config;
    config.serial = "SN12345";
    // Larger than 28 bits can express, so that the two capacity fields checked below have to
    // differ.
    config.sectors = 0x12345678;
    auto drive = AddSata(0, config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The mode changes on the same drive and port, so each Identify must ask the drive again;
        // a remembered answer would show the previous model.
        drive->SetMode(c.mode);
        u8 id[512];
        ASSERT_EQ(VC_STD_Identify(0, id, 1), VC_RESULT_DONE);
        std::string model, serial;
        // ATA strings store the two characters of each 16-bit word swapped, and i ^ 1 swaps them
        // back: 0, 1, 2, 3 reads bytes 1, 0, 3, 2. The model starts at word 27 and the serial at
        // word 10.
        for (int i = 0; i < 40; ++i) model += static_cast<char>(id[54 + (i ^ 1)]);
        for (int i = 0; i < 20; ++i) serial += static_cast<char>(id[20 + (i ^ 1)]);
        // The fields are padded with spaces to their full 40 and 20 characters, so the padding is
        // cut before comparing.
        EXPECT_EQ(model.substr(0, model.find_last_not_of(' ') + 1), c.model);
        EXPECT_EQ(serial.substr(0, serial.find_last_not_of(' ') + 1), "SN12345");
        // The 28-bit capacity stops at its maximum, while words 100-101 carry the low half of the
        // 48-bit count unchanged.
        EXPECT_EQ(id[120] | id[121] << 8 | id[122] << 16 | id[123] << 24, 0x0FFFFFFF);  // words 60-61
        EXPECT_EQ(id[200] | id[201] << 8 | id[202] << 16 | id[203] << 24, 0x12345678);  // words 100-101
        // The last byte is a checksum: with 0xA5 in byte 510, all 512 bytes must add up to 0
        // modulo 256. The cast keeps the running sum to eight bits.
        u8 sum = 0;
        for (u8 b : id) sum = static_cast<u8>(sum + b);
        EXPECT_EQ(id[510], 0xA5);
        EXPECT_EQ(sum, 0);
    }
}

// The reply is 40 bytes long. The vendor name is in bytes 8-15, padded with a space to eight
// characters, and the token takes the last four, bytes 36-39.
TEST_F(StdCommandTest, InquiryCarriesTheBridgeToken) {
    drivesim::BridgeConfig bridge;
    bridge.chipToken = "QX42";
    AddUsb(0, {}, bridge);
    u8 inquiry[kInquiryLength] = {};
    ASSERT_EQ(VC_STD_Inquiry(0, inquiry), VC_RESULT_DONE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 8), 8), "Generic ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 36), 4), "QX42");
}

// The security-erase pair erases a SATA drive's user data; the unit alone is refused.
TEST_F(StdCommandTest, SecurityErase) {
    auto drive = AddSata(0);
    // Without a duration the erase is complete when the command returns, so the sector count can
    // be checked right after it.
    drive->State<drivesim::UserDataState>().securityEraseMinutes = 0;  // at once
    std::vector<u8> data(512, 0x77);
    ASSERT_EQ(VC_STD_WriteDMA(0, data.data(), 1, 5), VC_RESULT_DONE);
    // The master password (identifier bit 0 of word 0).
    u8 params[512] = {0x01};
    // The password field starts at word 1, straight after the identifier word; the rest of the
    // block stays zero.
    std::memcpy(params + 2, kDefaultSecurityMasterPassword, std::strlen(kDefaultSecurityMasterPassword));
    // The parameters are already valid here, so the refusal comes from the missing prepare command
    // alone, and the written sector must still be there.
    EXPECT_EQ(VC_STD_SecurityEraseUnit(0, params, 1), VC_RESULT_FAILED);
    EXPECT_EQ(drive->WrittenSectorCount(), 1u);
    // The same unit command is accepted once the prepare command has gone before it, so the two
    // must be sent as a pair.
    ASSERT_EQ(VC_STD_SecurityErasePrepare(0), VC_RESULT_DONE);
    ASSERT_EQ(VC_STD_SecurityEraseUnit(0, params, 1), VC_RESULT_DONE);
    EXPECT_EQ(drive->WrittenSectorCount(), 0u);
}

// The return-response request delivers the ATA registers of the drive's last command.
TEST_F(StdCommandTest, ReturnResponseShowsTheLastStatus) {
    AddSata(0);
    u8 buf[512] = {};
    ASSERT_EQ(VC_STD_FlushCache(0), VC_RESULT_DONE);
    ASSERT_EQ(VC_SATA_ReturnResponse(0, buf, 1), VC_RESULT_DONE);
    // The reply is an ATA status return descriptor: 0x09 is its code, byte 3 the error register
    // and byte 13 the status. 0x50 means ready with the error bit clear.
    EXPECT_EQ(buf[0], 0x09);
    EXPECT_EQ(buf[13], 0x50);
    // 0xFE in the command byte is a command the simulated drive does not accept, used here to make
    // it abort.
    const u8 unknown[12] = {0xA1, 0x06, 0x00, 0, 0, 0, 0, 0, 0xE0, 0xFE};
    EXPECT_EQ(ATAPathThrough(0, kPtDirOut, unknown, 12, nullptr, 0), PT_FAILED);
    // Asking for the response succeeds although the command before it failed; the failure is told
    // by the registers inside, here the error bit of the status.
    ASSERT_EQ(VC_SATA_ReturnResponse(0, buf, 1), VC_RESULT_DONE);
    EXPECT_EQ(buf[3], 0x04);  // aborted
    EXPECT_EQ(buf[13] & 0x01, 0x01);
}

}  // namespace
