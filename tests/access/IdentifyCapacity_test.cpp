// The IDENTIFY image patch, capacity read-back on small and large simulated drives, and the
// user-sector checks, including a drive that writes to the wrong LBA.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "KQLib/access/V_AccessVerify.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"
#include "VcRecorder.h"

namespace {

// Checks drive access calls by comparing what they leave behind with a result worked out in the
// test itself. The patch tests run VA_WriteIdentify on a made-up firmware page and compare the
// whole buffer with an Expect image, so a stray byte anywhere in it shows up. The capacity and
// sector tests put a simulated drive on a port, over SATA or USB, then read its size or write and
// compare patterned sectors. A failed compare hands its record back in the transfer buffer, so a
// test must read that record before it uses the buffer again. The patch settings are global
// records and must be in place before the call.
constexpr u8 kIdentifyCapacityPort = 4;
constexpr size_t kOffset = 96;  // where the firmware page keeps its IDENTIFY image
constexpr size_t kImageBytes = 1024;

// ---- Patching the IDENTIFY image ----

// An image with recognisable bytes everywhere and, at kOffset, an IDENTIFY image with or without
// the checksum signature.
std::vector<u8> BaseImage(bool signature) {
    std::vector<u8> img(kImageBytes);
    // The fill gives neighbouring bytes different values, so a field written one byte off, or with
    // its bytes unswapped, does not compare equal by luck.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<u8>(i * 13 + 1);
    u8* id = img.data() + kOffset;
    id[510] = signature ? 0xA5 : 0x00;
    // A stale checksum. It must be replaced when the signature is present and the image is
    // patched, and must survive in the other cases.
    id[511] = 0x77;
    return img;
}

// The expected image, built field by field.
struct Expect {
    std::vector<u8> img;
    u8* id() { return img.data() + kOffset; }
    // ATA strings keep the first character of each pair in the high byte of the word, hence i ^ 1:
    // with word 10 and "SN", 'S' goes to byte 21 and 'N' to byte 20. Shorter text is padded with
    // spaces to chars, and longer text is cut there.
    void Text(int word, int chars, const std::string& text) {
        for (int i = 0; i < chars; ++i)
            id()[word * 2 + (i ^ 1)] = i < int(text.size()) ? u8(text[i]) : u8(' ');
    }
    void Word(int word, u16 v) {
        id()[word * 2] = u8(v);
        id()[word * 2 + 1] = u8(v >> 8);
    }
    // Bits count from the low byte of a little-endian word, so bit 9 of word 76 is bit 1 of byte
    // 153. The other bits of that byte keep their fill value.
    void Bit(int word, int bit, bool on) {
        u8& b = id()[word * 2 + bit / 8];
        b = on ? u8(b | 1 << bit % 8) : u8(b & ~(1 << bit % 8));
    }
    // WWN words 108-111 and the WWN-supported bits.
    void Wwn(u16 w0, u16 w1, u16 w2, u16 w3, bool supported = true) {
        const u16 words[] = {w0, w1, w2, w3};
        for (int i = 0; i < 4; ++i) Word(108 + i, words[i]);
        // With supported false these bits are cleared, not left alone, because the fill may have
        // set them.
        Bit(84, 8, supported);
        Bit(87, 8, supported);
    }
    // Byte 511 becomes the two's complement of the sum of bytes 0 to 510, which makes all 512
    // bytes add up to 0 modulo 256. It has to run after the last field edit, and without the 0xA5
    // signature it changes nothing.
    void Checksum() {
        if (id()[510] != 0xA5) return;
        u8 sum = 0;
        for (int i = 0; i < 511; ++i) sum = u8(sum + id()[i]);
        id()[511] = u8(-sum);
    }
};

class IdentifyPatch : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Defaults();
    }
    // Texts that pass the WWN and prefix rules. It is static and separate from SetUp so that the
    // case loop can lay the same values down again after a reset.
    static void Defaults() {
        std::strcpy(AP_DevSet.FirmwareVer, "FW12.34");
        std::strcpy(AP_DevSet.ModelNum, "Zarvo 2203 SSD 512GB");
        std::strcpy(AP_DevSet.OUI, "123ABC");
        std::strcpy(AP_INIState.VendorSpecific, "Zarvo SSD");
        AP_INIState.EnWWN = 1;
    }
};

TEST_F(IdentifyPatch, Fields) {
    // One run of the patch: settings changes the global records, and expect makes the matching
    // edits to the image by hand. The checksum is left out of expect because the loop adds it for
    // the cases that are patched.
    struct Case {
        const char* name;
        std::function<void()> settings;
        u8 enable;
        std::string serial, wwn;
        const char* wwnAfter;                 // the caller's WWN text afterwards
        std::function<void(Expect&)> expect;  // applied to the image before the patch
        bool signature = true;
    } cases[] = {
        {"MPT: everything, 9-digit WWN behind the prefix",
         [] {
             AP_INIState.EnableHIPM = 1;
             AP_INIState.EnDeviceSleep = 1;
             AP_INIState.IDE_UDMA5 = 1;
             AP_INIState.EnVendorSpecific = 1;
         },
         1, "SN12345", "987654321", "987654321",
         [](Expect& e) {
             e.Text(10, 20, "SN12345");
             e.Text(23, 8, "FW12.34");
             e.Text(27, 40, "Zarvo 2203 SSD 512GB");
             // A 9-digit WWN is completed in front with the digit 5 and the 6-digit prefix: 5 +
             // 123ABC + 987654321 gives 5123ABC987654321, stored as four words from 108 on. The
             // caller's text stays at 9 digits.
             e.Wwn(0x5123, 0xABC9, 0x8765, 0x4321);
             // Only the high byte of word 93 is replaced; its low byte keeps the fill.
             e.id()[93 * 2 + 1] = 0x20;
             e.Bit(76, 9, true);
             e.Bit(78, 3, false);
             e.Bit(78, 8, true);
             e.Text(129, 62, "Zarvo SSD");
         }},
        {"MPT: features off, 16-digit WWN as given", [] {}, 1, "ABCDEFGHIJKLMNOPQRSTUVW", "500A0B0C0D0E0F10",
         "500A0B0C0D0E0F10",
         [](Expect& e) {
             // The serial number has 23 letters and the field 20, so U, V and W are dropped.
             e.Text(10, 20, "ABCDEFGHIJKLMNOPQRST");
             e.Text(23, 8, "FW12.34");
             e.Text(27, 40, "Zarvo 2203 SSD 512GB");
             e.Wwn(0x500A, 0x0B0C, 0x0D0E, 0x0F10);
             // A feature that is off must be cleared in the image. The fill puts 0xA6 in byte 153,
             // where bit 9 of word 76 is set, so the expected byte is 0xA4 and a patch that merely
             // skipped the feature would fail here.
             e.Bit(76, 9, false);
             e.Bit(78, 3, false);
             e.Bit(78, 8, false);
         }},
        {"SORT: serial number and WWN only", [] { AP_INIState.ToolMode = 1; }, 1, "S1", "111122223333abcd",
         "111122223333abcd",
         [](Expect& e) {
             // Firmware version and model number are set in the records but must not reach the
             // image in this mode. The lower-case "abcd" of the WWN reads as 0xABCD.
             e.Text(10, 20, "S1");
             e.Wwn(0x1111, 0x2222, 0x3333, 0xABCD);
         }},
        {"WWN off: the text becomes zeros and the WWN words 0",
         [] {
             AP_INIState.ToolMode = 1;
             AP_INIState.EnWWN = 0;
         },
         1, "S2", "987654321", "0000000000000000",
         [](Expect& e) {
             e.Text(10, 20, "S2");
             e.Wwn(0, 0, 0, 0, false);
         }},
        {"QC: nothing", [] { AP_INIState.ToolMode = 2; }, 1, "S3", "987654321", "987654321", [](Expect&) {}},
        {"enable 0: nothing", [] {}, 0, "S4", "987654321", "987654321", [](Expect&) {}},
        {"enable 0 with WWN off: only the text changes", [] { AP_INIState.EnWWN = 0; }, 0, "S4", "987654321",
         "0000000000000000", [](Expect&) {}},
        {"no checksum signature: word 255 stays", [] { AP_INIState.ToolMode = 1; }, 1, "S5", "987654321",
         "987654321",
         [](Expect& e) {
             e.Text(10, 20, "S5");
             e.Wwn(0x5123, 0xABC9, 0x8765, 0x4321);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings outlive a case, so every turn starts from reset records with the defaults on
        // top. Otherwise EnWWN = 0 or a ToolMode from one case would decide the result of the
        // next.
        testsupport::ResetSettingsRecords();
        Defaults();
        c.settings();
        Expect e{BaseImage(c.signature)};
        // The expected checksum changes only when the patch applies: enable is set and ToolMode is
        // 0 or 1. In the other cases byte 511 must still hold the stale 0x77.
        const bool patched = c.enable && AP_INIState.ToolMode <= 1;
        c.expect(e);
        if (patched) e.Checksum();
        std::vector<u8> img = BaseImage(c.signature);
        // A copy, because the call may rewrite the text it is given; wwnAfter checks what the
        // caller is left with.
        std::string wwn = c.wwn;
        EXPECT_TRUE(VA_WriteIdentify(kIdentifyCapacityPort, img.data(), img.size(), c.enable, c.serial, wwn,
                                     kOffset));
        EXPECT_EQ(wwn, c.wwnAfter);
        EXPECT_EQ(img, e.img);
        // A second check that does not lean on Expect::Checksum: the 512 bytes as patched must add
        // up to 0 by themselves.
        if (c.signature && patched) {
            u8 sum = 0;
            for (int i = 0; i < 512; ++i) sum = u8(sum + img[kOffset + i]);
            EXPECT_EQ(sum, 0);
        }
    }
}

TEST_F(IdentifyPatch, AnImageTooShortForTheOffsetIsLeftAlone) {
    std::vector<u8> img = BaseImage(true);
    const std::vector<u8> before = img;
    std::string wwn = "987654321";
    testsupport::LogCapture log;
    // The IDENTIFY image needs 512 bytes from the offset on. This length ends one byte before
    // that, and the next call puts the offset at the very end of the buffer, leaving no bytes at
    // all.
    EXPECT_FALSE(VA_WriteIdentify(kIdentifyCapacityPort, img.data(), kOffset + 511, 1, "SN", wwn, kOffset));
    EXPECT_FALSE(VA_WriteIdentify(kIdentifyCapacityPort, img.data(), img.size(), 1, "SN", wwn, img.size()));
    EXPECT_EQ(img, before);
    // Log lines count ports from 1, so port 4 appears as 5. The call announces itself with the
    // serial number and WWN even though it then fails.
    EXPECT_TRUE(log.contains("Write Identify ######### - Port 5, SN = SN , WWN = 987654321 \n"));
    EXPECT_TRUE(log.contains("FAILED(VA_WriteIdentify)"));
}

// A WWN goes into the drive for good: a text that is not 9 or 16 hexadecimal digits, or a 9-digit
// serial part behind a prefix that is not 6 of them, fails the patch and leaves the image alone.
TEST_F(IdentifyPatch, AWwnOutsideTheRuleIsRefused) {
    // The cases cover a wrong last digit at both accepted lengths, the lengths 15, 18, 8 and 0, a
    // space inside 9 characters, and a prefix that is too short or holds a letter beyond F. The
    // last two have a valid WWN, so the prefix alone causes the refusal.
    const struct {
        const char* wwn;
        const char* prefix;
        const char* log;
    } cases[] = {
        {"98765432G", "123ABC", "WWN \"98765432G\" is not 9 or 16"},
        {"500A0B0C0D0E0F1G", "123ABC", "WWN \"500A0B0C0D0E0F1G\" is not 9 or 16"},
        {"111122223333444", "123ABC", "WWN \"111122223333444\" is not 9 or 16"},
        {"500A0B0C0D0E0F10FF", "123ABC", "WWN \"500A0B0C0D0E0F10FF\" is not 9 or 16"},
        {"12345678", "123ABC", "WWN \"12345678\" is not 9 or 16"},
        {"", "123ABC", "WWN \"\" is not 9 or 16"},
        {"5123 ABC9", "123ABC", "WWN \"5123 ABC9\" is not 9 or 16"},
        {"987654321", "12ABC", "WWN prefix \"12ABC\" is not 6"},
        {"987654321", "12ABCX", "WWN prefix \"12ABCX\" is not 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wwn);
        // Both modes that write a WWN must refuse it. EnWWN stays at the 1 from SetUp, which
        // matters because with 0 the text would be replaced by zeros.
        for (u8 mode : {0, 1}) {
            AP_INIState.ToolMode = mode;
            std::strcpy(AP_DevSet.OUI, c.prefix);
            std::vector<u8> img = BaseImage(true);
            const std::vector<u8> before = img;
            std::string wwn = c.wwn;
            testsupport::LogCapture log;
            EXPECT_FALSE(
                VA_WriteIdentify(kIdentifyCapacityPort, img.data(), img.size(), 1, "SN", wwn, kOffset));
            EXPECT_EQ(img, before);
            EXPECT_TRUE(log.contains(std::string("FAILED(VA_WriteIdentify): ") + c.log)) << log.text();
        }
    }
}

// ---- Capacity ----

class Capacity : public testsupport::SimStationTest {};

TEST_F(Capacity, SmallAndLargeDrivesOnBothPaths) {
    struct Case {
        const char* name;
        // 64 bits wide because 5 TiB is 0x280000000 sectors, which does not fit in 32. The 500 GB
        // case is above 0x0FFFFFFF, the most that words 60-61 can state, so its size has to come
        // from the 48-bit words.
        u64 sectors;
        bool usb;
    } cases[] = {
        {"1 GiB, SATA", 0x200000, false},
        {"500 GB: words 60-61 at their maximum, 48-bit words", 976773168, false},
        {"5 TiB, SATA", 0x280000000ull, false},
        {"64 GB, USB", 125026304, true},
        {"5 TiB, USB: READ CAPACITY(16) behind the 10-byte maximum", 0x280000000ull, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drivesim::DriveConfig config;
        config.sectors = c.sectors;
        if (c.usb)
            AddUsb(kIdentifyCapacityPort, config);
        else
            AddSata(kIdentifyCapacityPort, config);
        // VA_GetCapacity is not told which path the drive is on. It must give the same count as
        // the call for that path, while the call for the other path gives 0.
        EXPECT_EQ(VA_GetCapacity(kIdentifyCapacityPort), c.sectors);
        EXPECT_EQ(
            c.usb ? VA_GetReadCapacity(kIdentifyCapacityPort) : VA_GetIdentifyCapacity(kIdentifyCapacityPort),
            c.sectors);
        // The other path's command is not answered there.
        EXPECT_EQ(
            c.usb ? VA_GetIdentifyCapacity(kIdentifyCapacityPort) : VA_GetReadCapacity(kIdentifyCapacityPort),
            0u);
    }
}

TEST_F(Capacity, NoDriveNoCapacity) {
    AddSata(kIdentifyCapacityPort);
    // The port itself stays and only the drive goes. A capacity of 0 is how the call reports
    // failure, so callers must not take it for a size.
    Sim(kIdentifyCapacityPort).RemoveDrive();
    EXPECT_EQ(VA_GetCapacity(kIdentifyCapacityPort), 0u);
}

// ---- Sector verification ----

TEST(VerifyPattern, WordsAndDistinctSectors) {
    // LBAs below 256: the sector's LBA above the word index.
    EXPECT_EQ(VerifyPatternWord(0x1F, 0), 0x1F00);
    EXPECT_EQ(VerifyPatternWord(0x1F, 1), 0x1F01);
    // The word index runs through the whole transfer, not one sector: word 256 from LBA 0x1F is
    // word 0 of LBA 0x20.
    EXPECT_EQ(VerifyPatternWord(0x1F, 256), 0x2000);  // the next sector
    // Every sector of a set of LBAs, including ones 256 and 65536 apart, has its own content.
    std::set<std::vector<u16>> seen;
    const u32 lbas[] = {0,       1,       0xFF,      0x100,     0x1FF,      0x200,
                        0x10000, 0x10100, 0x1000000, 0x1000100, 0xFFFFFFFF, 0xFEFFFFFF};
    for (u32 lba : lbas) {
        std::vector<u16> sector;
        // A sector is 256 words. The set refuses a sector whose content is already in it, so any
        // two LBAs with equal patterns fail here.
        for (u32 i = 0; i < 256; ++i) sector.push_back(VerifyPatternWord(lba, i));
        EXPECT_TRUE(seen.insert(sector).second) << std::hex << lba;
    }
    std::vector<u8> buf(1024);
    // Two sectors from 0x1FF cross the point where the low byte of the LBA wraps to 0. The second
    // sector, at byte 512, must carry the pattern of LBA 0x200.
    FillVerifyPattern(buf.data(), 2, 0x1FF);
    EXPECT_EQ(buf[0] | buf[1] << 8, VerifyPatternWord(0x1FF, 0));
    EXPECT_EQ(buf[512] | buf[513] << 8, VerifyPatternWord(0x200, 0));
}

u32 IdentifyCapacityLe32(const u8* p) {
    // The top byte is cast before the shift because a plain u8 promotes to int, and a value of
    // 0x80 or more would be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}

class SectorCheck : public testsupport::SimStationTest {
protected:
    std::shared_ptr<drivesim::SimDrive> Drive(bool usb = false) {
        return usb ? AddUsb(kIdentifyCapacityPort) : AddSata(kIdentifyCapacityPort);
    }
    // Room for 128 sectors, the largest transfer here. After a failed compare its first 20 bytes
    // hold five little-endian 32-bit values: code, start LBA, expected word, word found and word
    // index.
    std::vector<u8> buf_ = std::vector<u8>(128 * 512);
};

TEST_F(SectorCheck, WriteCompareOnBothPaths) {
    for (bool usb : {false, true}) {
        SCOPED_TRACE(usb);
        Drive(usb);
        ASSERT_TRUE(VA_WR_Compare(kIdentifyCapacityPort, buf_.data(), 128, 0x12345));
        ASSERT_TRUE(VA_R_Compare(kIdentifyCapacityPort, buf_.data(), 128, 0x12345));
        // Zeroes sectors 100 to 107 of the 128 just checked, so the first difference is at word
        // 100 * 256 = 25600. That index relies on the pattern word there not being 0 itself, since
        // a zero would match.
        ASSERT_TRUE(VA_W_Zero(kIdentifyCapacityPort, buf_.data(), 8, 0x12345 + 100));
        EXPECT_FALSE(VA_R_Compare(kIdentifyCapacityPort, buf_.data(), 128, 0x12345));
        EXPECT_EQ(IdentifyCapacityLe32(buf_.data()), kCompareMismatch);
        EXPECT_EQ(IdentifyCapacityLe32(buf_.data() + 4), 0x12345u);
        EXPECT_EQ(IdentifyCapacityLe32(buf_.data() + 8), VerifyPatternWord(0x12345, 100 * 256));
        EXPECT_EQ(IdentifyCapacityLe32(buf_.data() + 12), 0u);
        EXPECT_EQ(IdentifyCapacityLe32(buf_.data() + 16), 100u * 256);
    }
}

TEST_F(SectorCheck, FirstDifferenceIsReported) {
    auto drive = Drive();
    ASSERT_TRUE(VA_W_Pattern(kIdentifyCapacityPort, buf_.data(), 2, 0x1FF));
    u8 sector[512];
    // The sector is changed directly in the drive, past the port, so the compare call sees nothing
    // but different data.
    drive->ReadSectors(0x200, 1, sector);
    sector[2 * 44] ^= 0x01;  // word 300 of the transfer: word 44 of its second sector
    drive->WriteSectors(0x200, 1, sector);
    EXPECT_FALSE(VA_R_Compare(kIdentifyCapacityPort, buf_.data(), 2, 0x1FF));
    const u16 expected = VerifyPatternWord(0x1FF, 300);
    // The literal 3 pins the value of the mismatch code, which a comparison with the constant
    // would not. Flipping bit 0 of the low byte makes the word found expected ^ 1.
    const u32 record[5] = {3, 0x1FF, expected, static_cast<u32>(expected ^ 1), 300};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(IdentifyCapacityLe32(buf_.data() + 4 * k), record[k]) << k;
}

TEST_F(SectorCheck, CatchesADriveThatWritesToAnotherLba) {
    auto drive = Drive();
    // Fault: WRITE DMA lands 256 sectors further on, where the same LBA low byte lives.
    const drivesim::AtaHandler* write = drive->FindAta(0xCA);
    ASSERT_NE(write, nullptr);
    // The old handler is copied into the lambda because this call replaces the entry for 0xCA, and
    // the wrapper still needs the original to do the write.
    drive->AddAtaCommand(0xCA, [base = *write](drivesim::SimDrive& d, const drivesim::AtaTaskFile& tf,
                                               drivesim::DataBuffer data) {
        drivesim::AtaTaskFile moved = tf;
        moved.lba += 256;
        return base(d, moved, data);
    });
    const u32 lba = 0x4000;
    EXPECT_FALSE(VA_WR_Compare(kIdentifyCapacityPort, buf_.data(), 8, lba));
    // The sectors written for lba now sit at lba + 256; the check there must not take them.
    EXPECT_FALSE(VA_R_Compare(kIdentifyCapacityPort, buf_.data(), 8, lba + 256));
    EXPECT_EQ(IdentifyCapacityLe32(buf_.data()), kCompareMismatch);
    // The difference must show in the very first word, so the pattern tells LBAs 256 apart without
    // help from later words.
    EXPECT_EQ(IdentifyCapacityLe32(buf_.data() + 16), 0u);
}

TEST_F(SectorCheck, FailedTransfersLeaveTheirRecord) {
    Drive();
    Sim(kIdentifyCapacityPort).RemoveDrive();
    EXPECT_FALSE(VA_WR_Compare(kIdentifyCapacityPort, buf_.data(), 8, 77));
    EXPECT_EQ(IdentifyCapacityLe32(buf_.data()), kDmaFailWrite);
    EXPECT_EQ(IdentifyCapacityLe32(buf_.data() + 4), 77u);
    // A different LBA from the write above, so a record left over from that call cannot pass for
    // this one.
    EXPECT_FALSE(VA_R_Compare(kIdentifyCapacityPort, buf_.data(), 8, 78));
    EXPECT_EQ(IdentifyCapacityLe32(buf_.data()), kDmaFailRead);
    EXPECT_EQ(IdentifyCapacityLe32(buf_.data() + 4), 78u);
}

TEST_F(SectorCheck, ReturnResponseErrorBit) {
    Drive();
    u8 reply[512] = {};
    ASSERT_TRUE(VA_W_Pattern(kIdentifyCapacityPort, buf_.data(), 1, 5));
    EXPECT_TRUE(VA_CheckReturnResponse(kIdentifyCapacityPort, reply, 1));
    const u32 beyond = 0x200000;  // past the end of the 1 GiB drive
    // The check that follows judges the last command sent, so the failing write has to come
    // directly before it.
    EXPECT_FALSE(VA_W_Pattern(kIdentifyCapacityPort, buf_.data(), 1, beyond));
    EXPECT_FALSE(VA_CheckReturnResponse(kIdentifyCapacityPort, reply, 1));
}

// A bridge that answers the return-response request with good status and no sense brings no ATA
// status: the check fails rather than judge what an earlier answer left in the buffer.
TEST_F(SectorCheck, ReturnResponseWithoutRegistersFails) {
    testsupport::VcRecorder bridge(kIdentifyCapacityPort, true);
    // Reports success without touching the data, so whatever the check finds in the buffer did not
    // come from this reply.
    bridge.SetReply([](const auto&, u8*, u32) { return true; });
    u8 reply[512] = {};
    reply[0] = 0x09;  // a good status from before
    reply[1] = 0x0C;
    reply[13] = 0x50;
    testsupport::LogCapture log;
    EXPECT_FALSE(VA_CheckReturnResponse(kIdentifyCapacityPort, reply, 1));
    EXPECT_TRUE(log.contains("Port(5) return response: no ATA status came back"));
    // The old status byte must be gone from the buffer as well, so that a caller who looks at it
    // does not find 0x50.
    EXPECT_EQ(reply[13], 0);
}

}  // namespace
