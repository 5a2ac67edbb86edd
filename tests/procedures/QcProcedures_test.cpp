// The quality-check procedures on the simulated system firmware: a good drive passes each, and a
// table of faulty drives fails them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/images/SysParamPage.h"
#include "KQLib/procedures/V_ProcQc.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/transport/DeviceAccess.h"
#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimPort.h"
#include "drivesim/SimUserData.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

using drivesim::ControllerMode;

namespace {

// Index of the simulated port and of the per-port records alike: PortCmdTimeOut and AP_Instance
// are set and checked at this same index, so a procedure called on another port would not see what
// the tests prepared.
constexpr u8 kQcProceduresPort = 2;
constexpr const char* kQcProceduresModel = "Zarvo 2203 SSD";
// Counted in sectors of 512 bytes, not in bytes: 2097152 * 512 = 2^30. Drive(2 * kGiB) is thus a
// drive of 4,194,304 sectors.
constexpr u64 kGiB = 2097152;

// Fixture for the procedures run against one simulated drive. A test attaches a drive with
// Drive(), then plants state or a fault through Data(), Controller(), Port() or Refuse(), and only
// then calls the procedure. The members are public because the case tables hold functions that
// take a QcProcedures&, and a test body, being in a derived class, could not reach protected
// members through such a reference.
class QcProcedures : public testsupport::ControllerDriveTest {
public:
    QcProcedures() : ControllerDriveTest(kQcProceduresPort, 10) {}

    void SetUp() override {
        ControllerDriveTest::SetUp();
        // The temporary directory becomes the program folder, so the bare name "DPD.raw" resolves
        // to the reference file the tests write into dir_.
        platform::SetProgramFolder(dir_->path());
        buf_.assign(128 * 1024, 0);
        std::snprintf(AP_INIState.ModelNum, sizeof AP_INIState.ModelNum, "%s", kQcProceduresModel);
        // The password records are global. SecurityErase overwrites this one in a case of its own
        // and puts the same default back after each case.
        std::snprintf(AP_INIState.SecurityMasterPassword, sizeof AP_INIState.SecurityMasterPassword, "%s",
                      kDefaultSecurityMasterPassword);
    }

    // Attaches a new drive in place of the one before, with none of its data, so each case of a
    // table starts clean. drive_ and simPort_ are renewed together; state or faults planted before
    // this call would belong to the old drive and have no effect on the test.
    void Drive(u64 sectors = 2 * kGiB, ControllerMode mode = ControllerMode::SystemFirmware,
               bool usb = false) {
        drivesim::DriveConfig config;
        config.model = kQcProceduresModel;
        config.sectors = sectors;
        config.mode = mode;
        drive_ = usb ? AddUsb(kQcProceduresPort, config) : AddSata(kQcProceduresPort, config);
        simPort_ = &Sim(kQcProceduresPort);
        // A known starting value: SecurityErase expects to find 10 here again after a procedure
        // that sends one command with a far longer timeout.
        AP_INIState.PortCmdTimeOut[kQcProceduresPort] = 10;
    }
    drivesim::UserDataState& Data() { return drive_->State<drivesim::UserDataState>(); }
    drivesim::ControllerState& Controller() { return Ctl(); }
    drivesim::SimPort& Port() { return *simPort_; }
    // Skips no matching command (0) and goes on failing them without a limit (-1).
    // EraseAllBlocksGoesOnPastFailures needs this: its refusal must hold from block 0 through
    // block 18.
    void Refuse(drivesim::CommandMatch match) {
        simPort_->InjectFault({drivesim::FaultKind::CheckCondition, match, 0, -1});
    }
    void WriteSector(u64 lba, const std::vector<u8>& sector) { drive_->WriteSectors(lba, 1, sector.data()); }

    // Work buffer handed to the procedures. Drive() does not clear it, so a test that reads a
    // reply out of it in a loop has to zero it for each case.
    std::vector<u8> buf_;
};

// ---- Erase of all user data ----

TEST_F(QcProcedures, EraseAllDataWaitsForTheReply) {
    Drive(2 * kGiB);
    // One written sector is enough to tell an erase that happened from one that only reported
    // success: the count must fall from 1 to 0.
    drive_->WriteSectors(100, 1, std::vector<u8>(512, 0x77).data());
    std::vector<u32> progress;
    const u64 start = platform::clock().NowMs();
    EXPECT_EQ(VP_EraseAllDataAndWait(kQcProceduresPort, [&](u32 p) { progress.push_back(p); }), 1);
    EXPECT_EQ(drive_->WrittenSectorCount(), 0u);
    // 2,048 MiB / 200: a wait of 10 s, then the first poll sees the reply.
    EXPECT_EQ(platform::clock().NowMs() - start, 10000u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), 100u);
    // Sorted allows equal neighbours, so progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    struct Case {
        const char* name;
        std::function<void(QcProcedures&)> fault;
    } cases[] = {
        {"erase refused",
         [](QcProcedures& t) { t.Refuse(drivesim::CommandMatch::Vendor(vc_op::kSysEraseAllData)); }},
        {"erase never ends", [](QcProcedures& t) { t.Data().eraseAllNeverEnds = true; }},
        {"erase slower than the wait and the polls",
         [](QcProcedures& t) { t.Data().eraseMsPerMiB = 20; }},  // 41 s after a wait of 10 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive(2 * kGiB);
        // Applied after Drive(), since the fault goes into the state of the drive just attached.
        c.fault(*this);
        EXPECT_EQ(VP_EraseAllDataAndWait(kQcProceduresPort), 0);
    }
    // A reply is never given without an erase.
    Drive(2 * kGiB);
    std::vector<u8> reply(512);
    // The read itself succeeds on a drive that has erased nothing, so its status says nothing
    // about the erase. What tells the end of an erase is the first three bytes of the sector,
    // compared below.
    EXPECT_TRUE(VC_SATA_ReadCmd(kQcProceduresPort, reply.data(), 1, kVcCommandSectorLba) == VC_RESULT_DONE);
    EXPECT_NE(std::memcmp(reply.data(), kEraseCompleteReply.data(), 3), 0);
}

// A stop during the wait ends it at once.
TEST_F(QcProcedures, EraseWaitHonoursAStop) {
    Drive(2 * kGiB);
    EXPECT_EQ(VP_EraseAllDataAndWait(kQcProceduresPort,
                                     [](u32 p) {
                                         // The stop is raised from inside the wait, by the
                                         // progress callback. It depends on 50 being reported
                                         // exactly: if the steps jumped over it, no stop would be
                                         // requested, the erase would complete and the result
                                         // would be 1.
                                         if (p == 50) RequestPortStop(kQcProceduresPort);
                                     }),
              0);
}

// ---- Code blocks and all blocks ----

TEST_F(QcProcedures, ClearCodeBlock) {
    Drive(2 * kGiB, ControllerMode::Loader);
    AP_FlashSet.ucChannel = 2;
    AP_FlashSet.ucBankNum = 2;
    AP_Flash.ucLun = 1;
    // Counts the erase commands sent so far from the port's journal. A command sector carries its
    // opcode in byte 2, hence the size check before that byte is read.
    auto erases = [&] {
        int n = 0;
        for (const auto& e : Port().Journal())
            if (!e.dataOut.empty() && e.dataOut.size() > 2 && e.dataOut[2] == vc_op::kEraseBlock) ++n;
        return n;
    };
    EXPECT_TRUE(ClearCodeBlock(kQcProceduresPort));
    // Four erases for each of the 2 channels and 2 banks set above, 16 in all.
    EXPECT_EQ(erases(), 4 * 2 * 2);

    // Without this the 16 erases of the first call would still be counted below.
    Port().ClearJournal();
    // In this mode the call reports success without sending a single erase.
    AP_INIState.AutoTestMode = 1;
    EXPECT_TRUE(ClearCodeBlock(kQcProceduresPort));
    EXPECT_EQ(erases(), 0);
    // Must be off again before the refusal: with no erase sent, there would be nothing to refuse
    // and the call would return true.
    AP_INIState.AutoTestMode = 0;

    Refuse(drivesim::CommandMatch::Vendor(vc_op::kEraseBlock));
    EXPECT_FALSE(ClearCodeBlock(kQcProceduresPort));
}

// Each erase is refused, yet the procedure returns true: failed blocks show only in the log, and a
// caller cannot learn of them from the result.
TEST_F(QcProcedures, EraseAllBlocksGoesOnPastFailures) {
    Drive(2 * kGiB, ControllerMode::Loader);
    AP_FlashSet.ucPlanes = 2;
    AP_Flash.ucLun = 1;
    // The block number moves on by the plane count: 0, 2, 4 and so on to 18, the last one below
    // 20. The log checks pin both ends, with 20 itself left out.
    AP_Flash.wTotalBlock = 20;
    AP_INIState.EraseDelaySec = 20;
    Refuse(drivesim::CommandMatch::Vendor(vc_op::kEraseBlock));
    testsupport::LogCapture log;
    EXPECT_TRUE(VP_EraseAllBlocks(kQcProceduresPort));
    EXPECT_TRUE(log.contains("Erase Fail Block wBlockNo=0 \n"));
    EXPECT_TRUE(log.contains("Erase Fail Block wBlockNo=18 \n"));
    EXPECT_FALSE(log.contains("wBlockNo=20 "));

    // With a step of zero the procedure must still return true. If it stopped handling this, the
    // test would hang here instead of failing an expectation.
    AP_FlashSet.ucPlanes = 0;  // would never move on
    Drive(2 * kGiB, ControllerMode::Loader);
    EXPECT_TRUE(VP_EraseAllBlocks(kQcProceduresPort));
}

// ---- Temperature, SATA speed ----

TEST_F(QcProcedures, CheckTemperature) {
    // The limit is inclusive: 40 against 40 passes and 41 fails. A limit of 0 does not mean "no
    // limit", since 35 fails against it. An empty temperature stands for a drive that reports
    // none, which fails even against 90.
    struct Case {
        std::optional<u8> temperature;
        u8 max;
        bool pass;
    } cases[] = {{35, 0, false}, {35, 40, true}, {40, 40, true}, {41, 40, false}, {std::nullopt, 90, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        Drive();
        Data().temperature = c.temperature;
        // A marker no case uses as a temperature. The procedure writes its output also when the
        // check fails (41 against 40 still gives 41), and leaves the marker in place when the
        // drive reports no temperature.
        u8 temperature = 0xEE;
        EXPECT_EQ(Check_Temperature(kQcProceduresPort, buf_.data(), c.max, &temperature), c.pass);
        EXPECT_EQ(temperature, c.temperature.value_or(0xEE));
    }
    Drive();
    Refuse(drivesim::CommandMatch::Ata(0xB0));
    u8 temperature = 0;
    EXPECT_FALSE(Check_Temperature(kQcProceduresPort, buf_.data(), 90, &temperature));
}

TEST_F(QcProcedures, CheckSataSpeed) {
    // In the last row the speeds agree (3 and 3), so its failure can come only from the refused
    // device information command.
    struct Case {
        u8 linkSpeed, expected;
        bool refused, pass;
    } cases[] = {{3, 3, false, true}, {2, 3, false, false}, {2, 2, false, true}, {3, 3, true, false}};
    for (const Case& c : cases) {
        Drive();
        Data().sataSpeed = c.linkSpeed;
        if (c.refused) Refuse(drivesim::CommandMatch::Vendor(vc_op::kSysGetDeviceInfo));
        EXPECT_EQ(VP_PROC_Check_SATA_Speed(kQcProceduresPort, buf_.data(), c.expected), c.pass);
    }
}

// ---- MP settings (parameter block against the reference file) ----

TEST_F(QcProcedures, CheckMpSetting) {
    // 540 bytes is the length of the compared block. The reference file holds the block alone,
    // without the page around it.
    std::vector<u8> reference(540);
    for (size_t i = 0; i < reference.size(); ++i) reference[i] = static_cast<u8>(i * 7);
    testsupport::WriteFile(dir_->path() / "DPD.raw", std::string(reference.begin(), reference.end()));
    // Puts a page into controller RAM whose block, at byte 944, equals the reference except at the
    // given offsets. Offsets count from the start of the block, so 28 is page byte 972. Flipping
    // all bits makes sure a changed byte differs whatever its value was. Call it after Drive(),
    // which replaces the controller it writes to.
    auto withChanges = [&](std::vector<u32> offsets) {
        std::vector<u8> page(4096);
        std::memcpy(page.data() + 944, reference.data(), reference.size());
        for (u32 o : offsets) page[944 + o] ^= 0xFF;
        Controller().WriteRam(3, 0, page.data(), static_cast<u32>(page.size()));
    };
    // Offsets 27 and 61 lie just outside the excepted 28 and 60. They must be reported, which
    // keeps the exceptions from growing by a byte at either end.
    struct Case {
        const char* name;
        std::vector<u32> changed;
        bool pass;
        // Expected start of the buffer after a failure: 0x02, the number of differing offsets,
        // then each offset in two bytes, high byte first. Offset 0x1FF thus appears as 01 FF. It
        // is not compared for passing cases.
        std::vector<u8> reply;
    } cases[] = {
        {"same", {}, true, {}},
        {"only excepted offsets", {28, 45, 60, 116, 119, 126, 127, 388, 390, 412, 413, 496, 497}, true, {}},
        {"three offsets", {0x10, 0x80, 0x1FF}, false, {0x02, 0x03, 0x00, 0x10, 0x00, 0x80, 0x01, 0xFF}},
        {"next to an excepted range", {27, 61}, false, {0x02, 0x02, 0x00, 27, 0x00, 61}},
    };
    std::snprintf(AP_OtSet.DPDFile, sizeof AP_OtSet.DPDFile, "DPD.raw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive();
        withChanges(c.changed);
        // Otherwise the reply of an earlier case could satisfy the comparison below.
        std::fill(buf_.begin(), buf_.end(), 0);
        EXPECT_EQ(VP_PROC_Check_MP_Setting(kQcProceduresPort, buf_.data()), c.pass);
        if (!c.pass) {
            EXPECT_EQ(std::vector<u8>(buf_.begin(), buf_.begin() + static_cast<long>(c.reply.size())),
                      c.reply);
        }
    }
    // Every offset differs: the one-byte count stops at 255 instead of wrapping.
    Drive();
    std::vector<u32> all;
    for (u32 o = 0; o < 540; ++o) all.push_back(o);
    withChanges(all);
    EXPECT_FALSE(VP_PROC_Check_MP_Setting(kQcProceduresPort, buf_.data()));
    EXPECT_EQ(buf_[1], 255);

    // No reference, one outside the program folder, or no page from the drive: fail.
    for (const char* name : {"Missing.raw", "../DPD.raw", "/etc/hostname"}) {
        SCOPED_TRACE(name);
        std::snprintf(AP_OtSet.DPDFile, sizeof AP_OtSet.DPDFile, "%s", name);
        Drive();
        // The drive's block equals DPD.raw here, so the failure can come only from the file name.
        withChanges({});
        EXPECT_FALSE(VP_PROC_Check_MP_Setting(kQcProceduresPort, buf_.data()));
    }
    // A valid name again, so that the failure below is due to the refused RAM read and not to the
    // reference.
    std::snprintf(AP_OtSet.DPDFile, sizeof AP_OtSet.DPDFile, "DPD.raw");
    Drive();
    Refuse(drivesim::CommandMatch::Vendor(vc_op::kReadRAM));
    EXPECT_FALSE(VP_PROC_Check_MP_Setting(kQcProceduresPort, buf_.data()));
}

// The seam with the parameter-page builder: two drives whose blocks differ only in what the
// builder takes from each drive (loader blocks, good units, fixed-SLC units) pass against each
// other.
TEST_F(QcProcedures, BlocksOfTwoDrivesDifferOnlyWhereExcepted) {
    testsupport::ResetImageRecords();
    testsupport::FillImageRecords();
    // Builds a parameter page for one port, with the seed as the only source of difference. Seeds
    // 0 and 3 give 500 and 503 good units, counts of 40 and 43, and a first loader block of 0 and
    // 3.
    auto build = [](u8 port, u16 seed) {
        _AP_Instance& inst = AP_Instance[port];
        inst.wTotalGoodBU = static_cast<u16>(500 + seed);
        // The fixed-SLC scan start (bytes 14-15) is compared: drives of one station share it.
        inst.wScanBlockUnit = 5;
        inst.wHSPD_BLK_Qnty_Count = static_cast<u16>(40 + seed);
        for (int i = 0; i < 32; ++i) inst.ldrblk[i] = static_cast<u16>((i + seed) % 4);
        std::vector<u8> page(16384, 0x3C);
        std::memcpy(&page[720], "ZVSSD", 5);
        EXPECT_TRUE(Write_SYS_FW_DPD_Param(port, page));
        return page;
    };
    const std::vector<u8> reference = build(0, 0);
    testsupport::WriteFile(dir_->path() / "DPD.raw",
                           std::string(reference.begin() + 944, reference.begin() + 944 + 540));
    std::snprintf(AP_OtSet.DPDFile, sizeof AP_OtSet.DPDFile, "DPD.raw");
    const std::vector<u8> other = build(kQcProceduresPort, 3);
    // Guards the test itself: if both seeds built the same 540 bytes, the pass below would prove
    // nothing about the exceptions.
    ASSERT_NE(std::vector<u8>(reference.begin() + 944, reference.begin() + 944 + 540),
              std::vector<u8>(other.begin() + 944, other.begin() + 944 + 540));
    Drive();
    // The first 4096 bytes of the 16384 are enough, as the block ends at 944 + 540 = 1484.
    Controller().WriteRam(3, 0, other.data(), 4096);
    testsupport::LogCapture log;
    EXPECT_TRUE(VP_PROC_Check_MP_Setting(kQcProceduresPort, buf_.data())) << log.text();
}

// ---- Security erase ----

TEST_F(QcProcedures, SecurityErase) {
    Drive();
    drive_->WriteSectors(7, 1, std::vector<u8>(512, 0x55).data());
    testsupport::LogCapture log;
    EXPECT_TRUE(VP_PROC_EraseAllData(kQcProceduresPort));
    EXPECT_EQ(drive_->WrittenSectorCount(), 0u);
    // The drive names 2 minutes in IDENTIFY: the unit command waits that and a minute more.
    EXPECT_EQ(Data().securityEraseTimeoutSec, 180u);
    // The long timeout is for the erase alone; the port's own value must be back afterwards, or
    // later commands would wait minutes for a dead drive.
    EXPECT_EQ(AP_INIState.PortCmdTimeOut[kQcProceduresPort], 10);
    // The master password must not reach the log.
    EXPECT_FALSE(log.contains(kDefaultSecurityMasterPassword));

    struct Case {
        const char* name;
        std::function<void(QcProcedures&)> fault;
        bool pass;
    } cases[] = {
        {"a long erase gets its time", [](QcProcedures& t) { t.Data().securityEraseMinutes = 200; }, true},
        {"another password",
         [](QcProcedures&) { std::snprintf(AP_INIState.SecurityMasterPassword, 33, "%s", "NotTheOne"); },
         false},
        {"prepare refused", [](QcProcedures& t) { t.Refuse(drivesim::CommandMatch::Ata(0xF3)); }, false},
        {"unit refused", [](QcProcedures& t) { t.Refuse(drivesim::CommandMatch::Ata(0xF4)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive();
        drive_->WriteSectors(7, 1, std::vector<u8>(512, 0x55).data());
        c.fault(*this);
        EXPECT_EQ(VP_PROC_EraseAllData(kQcProceduresPort), c.pass);
        // A failed erase must leave the written sector in place: 1 remains, against 0 after a
        // pass.
        EXPECT_EQ(drive_->WrittenSectorCount(), c.pass ? 0u : 1u);
        // The record outlives the case. With the wrong password still in it, the two refusal cases
        // after it would fail for the wrong reason.
        std::snprintf(AP_INIState.SecurityMasterPassword, 33, "%s", kDefaultSecurityMasterPassword);
    }
    // Behind a bridge nothing can be sent: the step fails and the data stay.
    Drive(2 * kGiB, ControllerMode::SystemFirmware, true);
    drive_->WriteSectors(7, 1, std::vector<u8>(512, 0x55).data());
    EXPECT_FALSE(VP_PROC_EraseAllData(kQcProceduresPort));
    EXPECT_EQ(drive_->WrittenSectorCount(), 1u);
}

// ---- Partition probes ----

std::vector<u8> Mbr(u8 type) {
    // Sector 0 with one partition entry: the table starts at byte 446, the type is byte 4 of the
    // entry, and 55 AA closes the sector. The entry's start and length stay zero and no boot
    // sector is written, so on an MBR drive the NTFS answer rests on the type alone: 7 gives 1,
    // 0x83 gives 0.
    std::vector<u8> s(512);
    s[446 + 4] = type;
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}
// Only the signature is filled in. A probe that began to check the header's checksum or entry
// count would fail the GPT cases until this sector carried them.
std::vector<u8> GptHeader() {
    std::vector<u8> s(512);
    std::memcpy(s.data(), "EFI PART", 8);
    return s;
}
// One sector of the GPT entry array, which holds four entries of 128 bytes. The index counts from
// 0, so 1 is the second entry; an index outside 0 to 3 leaves the sector empty.
std::vector<u8> GptEntries(int basicDataEntry, u64 start) {
    // The basic data partition type in its order on disk: the first three groups of the GUID are
    // stored low byte first, so EBD0A0A2 begins with A2.
    static const u8 kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                      0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    std::vector<u8> s(512);
    if (basicDataEntry >= 0 && basicDataEntry < 4) {
        u8* e = s.data() + basicDataEntry * 128;
        std::memcpy(e, kBasicData, 16);
        // The first sector of the partition, 64 bits with the low byte first, at byte 32 of the
        // entry. A start of 4096 (0x1000) puts 0x10 in byte 33.
        for (int i = 0; i < 8; ++i) e[32 + i] = static_cast<u8>(start >> (8 * i));
    }
    return s;
}
// The name field of an NTFS boot sector: eight bytes from byte 3, the four spaces included.
std::vector<u8> NtfsBoot() {
    std::vector<u8> s(512);
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    return s;
}

TEST_F(QcProcedures, PartitionProbes) {
    // This value itself, 10,487,808, is below 2^32. The partition starts at 2^32 + high, so high
    // is what remains of that start in 32 bits. The sum, 4,305,455,104, still fits the
    // 6,442,450,944 sectors of the 3 TiB drive.
    const u64 high = 5 * kGiB + 2048;  // on a drive of 3 TiB: above 2^32 sectors
    struct Case {
        const char* name;
        u64 sectors;
        std::function<void(QcProcedures&)> layout;
        // Expected table type, 0 for none, 1 for GPT and 2 for MBR, and whether an NTFS partition
        // is found. GPT wins over the protective MBR, and is recognised without one.
        int type, ntfs;
    } cases[] = {
        {"empty", 2 * kGiB, [](QcProcedures&) {}, 0, 0},
        {"MBR, NTFS", 2 * kGiB, [](QcProcedures& t) { t.WriteSector(0, Mbr(7)); }, 2, 1},
        {"MBR, Linux", 2 * kGiB, [](QcProcedures& t) { t.WriteSector(0, Mbr(0x83)); }, 2, 0},
        {"protective MBR and GPT, NTFS in entry 2", 2 * kGiB,
         [](QcProcedures& t) {
             t.WriteSector(0, Mbr(0xEE));
             t.WriteSector(1, GptHeader());
             t.WriteSector(2, GptEntries(1, 4096));
             t.WriteSector(4096, NtfsBoot());
         },
         1, 1},
        {"GPT, NTFS in the fourth entry", 2 * kGiB,
         [](QcProcedures& t) {
             t.WriteSector(1, GptHeader());
             // Index 3 is the fourth entry. Its boot sector is in place and the expected answer is
             // still 0: the search does not reach this entry, while it does find the one at index
             // 1.
             t.WriteSector(2, GptEntries(3, 4096));
             t.WriteSector(4096, NtfsBoot());
         },
         1, 0},
        {"GPT, basic data without NTFS", 2 * kGiB,
         [](QcProcedures& t) {
             t.WriteSector(1, GptHeader());
             // The type alone is not enough on GPT: sector 4096 is left unwritten, so no NTFS name
             // is found there.
             t.WriteSector(2, GptEntries(0, 4096));
         },
         1, 0},
        {"GPT, NTFS beyond 2 TiB", 3072 * kGiB,
         [](QcProcedures& t) {
             t.WriteSector(1, GptHeader());
             t.WriteSector(2, GptEntries(0, (u64{1} << 32) + high));
             t.WriteSector((u64{1} << 32) + high, NtfsBoot());
             t.WriteSector(high, NtfsBoot());  // where a 32-bit start would land: not there
             // Zeros are what the test leaves at the shortened address, so a start cut to 32 bits
             // would give 0 instead of 1.
             t.WriteSector(high, std::vector<u8>(512));
         },
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive(c.sectors);
        c.layout(*this);
        EXPECT_EQ(VP_GetPartitionTableType(kQcProceduresPort), c.type);
        EXPECT_EQ(VP_IsExistNtfsPartition(kQcProceduresPort), c.ntfs);
    }
    // A drive that reads nothing has no table; the partition check fails.
    Drive();
    // 0xC8 is READ DMA. Both probes answer 0 just as for an empty drive, so only
    // VP_PROC_CheckPartition lets a caller see that the drive could not be read.
    Refuse(drivesim::CommandMatch::Ata(0xC8));
    EXPECT_EQ(VP_GetPartitionTableType(kQcProceduresPort), 0);
    EXPECT_EQ(VP_IsExistNtfsPartition(kQcProceduresPort), 0);
    u8 style = 9, count = 9;
    EXPECT_FALSE(VP_PROC_CheckPartition(kQcProceduresPort, &style, &count));
}

// ---- Sorting result ----

TEST(SortingResult, CodesInTheirOrder) {
    // Rows with more than one bit fix which one decides: 0x01 wins over 0x02 (0x03 gives 84) and
    // over 0x20 (0x21 gives 84), and 0x40 wins over 0x10 (0x50 gives 106).
    struct Case {
        u8 result;
        int code;
    } cases[] = {{0x00, 1},
                 // The data-path flag fails too, with the generic code (one table with every reader).
                 {0x20, kSortResultOtherFail},
                 {0x21, 84},
                 {0x01, 84},
                 {0x03, 84},
                 {0x02, 83},
                 {0x04, 96},
                 {0x08, 97},
                 {0x40, 106},
                 {0x50, 106},
                 {0x10, 104},
                 {0x80, kSortResultOtherFail}};
    for (const Case& c : cases) EXPECT_EQ(SortingResultCode(c.result), c.code) << int(c.result);
}

// The result is read from two pages of one block: page 2 must begin with the mark "SORT", and byte
// 6 of page 15 holds the result bits. Code 81 covers a wrong mark and a result page that is
// unwritten, unreadable or refused; otherwise the code follows from the bits.
TEST_F(QcProcedures, SortingWholeInfoPage) {
    const u8 ch = 1, bank = 0;
    const u16 block = 40;
    // Attaches a new drive and programs both pages. With no result given it returns after the
    // mark, which leaves page 15 unwritten.
    auto prepare = [&](const char* mark, std::optional<u8> result) {
        Drive(2 * kGiB, ControllerMode::Diagnostic);
        const drivesim::NandGeometry& g = drivesim::Nand(*drive_).Geometry();
        // Channel count and page size are taken from the simulated NAND, because run() sizes its
        // buffer from these records.
        AP_FlashSet.ucChannel = static_cast<u8>(g.channels);
        AP_Flash.ucSectorPerPage = static_cast<u8>(g.UnitBytes() / 512);
        // Maps each page to itself, so a lookup through the map lands on the pages 2 and 15
        // programmed here.
        for (u16 i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = i;
        std::vector<u8> page(g.UnitBytes());
        std::memcpy(page.data(), mark, 4);
        drivesim::Nand(*drive_).Program({ch, bank, block, 2}, 2, 0, page.data(),
                                        static_cast<u32>(page.size()));
        if (!result) return;
        // Removes the mark, so that page 15 holds nothing but the result byte.
        std::fill(page.begin(), page.end(), 0);
        page[6] = *result;
        drivesim::Nand(*drive_).Program({ch, bank, block, 15}, 2, 0, page.data(),
                                        static_cast<u32>(page.size()));
    };
    std::vector<u8> pages;
    auto run = [&] {
        // Room for one page from every channel, zeroed each time so that nothing an earlier run
        // read can pass for a result.
        pages.assign(static_cast<size_t>(AP_FlashSet.ucChannel) * AP_Flash.ucSectorPerPage * 512, 0);
        return VP_GetSortingWholeInfoPage(kQcProceduresPort, pages.data(), ch, bank, block);
    };
    prepare("SORT", 0x00);
    // Cleared first, so that finding 40 below shows this call stored the block number.
    AP_Instance[kQcProceduresPort].wRdtRsltBlk = 0;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(AP_Instance[kQcProceduresPort].wRdtRsltBlk, block);

    prepare("SORT", 0x08);
    EXPECT_EQ(run(), 97);
    prepare("SORT", 0x80);
    EXPECT_EQ(run(), kSortResultOtherFail);
    // The result byte says pass, yet the wrong mark decides.
    prepare("XXXX", 0x00);
    EXPECT_EQ(run(), 81);
    // A whole-info page never written reads as all ones: missing, not a result with every bit set.
    prepare("SORT", std::nullopt);
    EXPECT_EQ(run(), 81);
    prepare("SORT", 0x00);
    // Only page 15 is spoiled; the mark on page 2 stays readable, so the 81 comes from the result
    // page.
    drivesim::Nand(*drive_).MakeUncorrectable({ch, bank, block, 15});
    EXPECT_EQ(run(), 81);
    prepare("SORT", 0x00);
    Refuse(drivesim::CommandMatch::Vendor(vc_op::kReadPage));
    EXPECT_EQ(run(), 81);
}

}  // namespace
