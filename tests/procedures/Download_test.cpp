// The download step through a simulated drive that boots only what it can start: the loader
// block of every die (MPT and SORT) and the SPI image, the drive's identity afterwards, and
// failures injected during the download, after which the drive still boots one valid copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DownloadFixture.h"
#include "KQLib/procedures/V_ProcCodePages.h"
#include "KQLib/procedures/V_ProcInfoPage.h"
#include "KQLib/procedures/V_ProcSpiFlash.h"
#include "KQLib/procedures/V_ProcTablePages.h"
#include "KQLib/records/BuiltinTables.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/settings/FlashList.h"

using namespace downloadtest;
using drivesim::ControllerMode;

namespace {

TEST_F(DownloadTest, MptDownloadBootsTheSystemFirmwareWithThePortsIdentity) {
    AttachDrive();
    ASSERT_TRUE(Download()) << "detail " << int(work_[0]) << "/" << int(work_[1]);
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    const Identity id = Identify();
    EXPECT_EQ(id.serial, "SN-NEW-0001");
    EXPECT_EQ(id.wwn, kWwn);
    EXPECT_EQ(id.model, "Zarvo 2203 SSD");
    EXPECT_EQ(id.firmware, "ZV1.0.0A");
    EXPECT_EQ(drive_->State<drivesim::ToolBootState>().copy, 0);
}

TEST_F(DownloadTest, MptDownloadThroughAUsbBridgeBoots) {
    AttachDrive(2, true);
    ASSERT_TRUE(AP_Instance[kPort].bUsbBridge);
    ASSERT_TRUE(Download()) << "detail " << int(work_[0]) << "/" << int(work_[1]);
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    const auto& booted = drive_->State<drivesim::ToolBootState>();
    ASSERT_TRUE(booted.identify);
    EXPECT_EQ(IdentifyText(booted.identify->data(), 10, 10), "SN-NEW-0001");
}

TEST_F(DownloadTest, SortDownloadBootsTheSortingFirmware) {
    UseSortMode();
    AttachDrive();
    ASSERT_TRUE(Download()) << "detail " << int(work_[0]) << "/" << int(work_[1]);
    ASSERT_EQ(Boot(), ControllerMode::Rdt) << Ctl().bootRefusal;
    const Identity id = Identify();
    EXPECT_EQ(id.serial, "SN-NEW-0001");
    EXPECT_EQ(id.wwn, kWwn);
}

TEST_F(DownloadTest, SpiDownloadBootsTheSortingFirmwareFromTheSpiFlash) {
    UseSortMode(6);
    AttachDrive();
    drive_->SetMode(ControllerMode::Diagnostic);
    ASSERT_TRUE(Download()) << "detail " << int(work_[0]) << "/" << int(work_[1]);
    ASSERT_EQ(Boot(), ControllerMode::Rdt) << Ctl().bootRefusal;
    EXPECT_TRUE(drive_->State<drivesim::ToolBootState>().fromSpi);
    EXPECT_EQ(Identify().serial, "SN-NEW-0001");
}

}  // namespace

// ---- Failures during a download: each ends with its code, and the drive still boots ----

// Page writes of one copy: 128 pages on each of the four dies, page by page.
constexpr int kDies = 4;
constexpr int kCopyWrites = 128 * kDies;
constexpr int WriteOf(int page, int die = 0, int copy = 0) {
    return copy * kCopyWrites + page * kDies + die;
}

TEST_F(DownloadTest, AFailedDownloadLeavesACopyThatBoots) {
    enum Fault { DownloadCut, Refuse, Garble, NoFirmware, NoNandTable };
    const struct {
        const char* name;
        Fault fault;
        int at;
        u8 sub;
        const char* boots;  // the serial number of the copy the drive boots afterwards
    } cases[] = {
        {"power cut at the info page", DownloadCut, WriteOf(0), 160, "SN-OLD"},
        {"power cut at an LDPC page", DownloadCut, WriteOf(2, 3), 161, "SN-OLD"},
        {"power cut at a table page", DownloadCut, WriteOf(30, 1), 162, "SN-OLD"},
        {"power cut at a code page", DownloadCut, WriteOf(57, 2), 166, "SN-OLD"},
        {"power cut at the last page of the first copy", DownloadCut, WriteOf(127, 3), 166, "SN-NEW"},
        {"power cut at the first page of the second copy", DownloadCut, WriteOf(0, 0, 1), 160, "SN-NEW"},
        {"power cut in the second copy's code", DownloadCut, WriteOf(56, 1, 1), 166, "SN-NEW"},
        {"page write refused", Refuse, WriteOf(10, 2), 162, "SN-OLD"},
        {"read-back mismatch", Garble, WriteOf(56, 1), 166, "SN-OLD"},
        {"read-back mismatch in the second copy", Garble, WriteOf(47, 0, 1), 163, "SN-NEW"},
        {"NAND table file missing", NoNandTable, 0, 163, "SN-OLD"},
        // Refused before anything is erased: the drive still boots its first copy.
        {"system firmware file missing", NoFirmware, 0, 0, "SN-OLD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachDrive();
        ASSERT_TRUE(Download("SN-OLD"));
        drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
        if (c.fault == DownloadCut) f.powerCutAt = c.at;
        if (c.fault == Refuse) f.failAt = c.at;
        if (c.fault == Garble) f.garbleAt = c.at;
        if (c.fault == NoFirmware) std::filesystem::rename(Dir() / "SYS.bin", Dir() / "SYS.old");
        if (c.fault == NoNandTable) std::filesystem::remove(Dir() / "ddr.bin");
        std::string why;
        ResetPortRun(kPort);
        EXPECT_FALSE(VP_PROC_DownloadProgram(kPort, work_.data(), "SN-NEW", kWwn, kPsid, &why));
        // A drive that boots the new number keeps it: it never goes back for reuse. A failure whose
        // copy was erased again leaves the number free; after a power cut nothing says what the
        // written pages hold, so the number stays spent.
        EXPECT_EQ(PortRun(kPort).downloadLeftNumbers,
                  c.fault == DownloadCut || std::string(c.boots) == "SN-NEW");
        if (c.sub) {
            EXPECT_EQ(work_[0], download_fail::kLoaderBlock);
            EXPECT_EQ(work_[1], c.sub);
        } else {
            EXPECT_EQ(why.rfind("open bin file '", 0), 0u) << why;
        }
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        EXPECT_EQ(Identify().serial, c.boots);
        if (!c.sub) EXPECT_EQ(drive_->State<drivesim::ToolBootState>().copy, 0);
        if (c.fault == NoFirmware) std::filesystem::rename(Dir() / "SYS.old", Dir() / "SYS.bin");
        if (c.fault == NoNandTable) WriteDatFile("ddr.bin", std::vector<u8>(3000, 0xDD));
    }
}

// The MPT download takes a firmware file only as the firmware will take it, by the check the
// rewrite runs: the header must name the three code parts the code block takes, with the code map
// the run read. A file whose parts are of other sizes, and whose header says so, is written whole
// and boots with the port's identity. A file refused fails before the first erase; a file replaced
// under the write fails the copy's check before the other copy is erased: the drive still boots
// its old firmware (a drive of one copy has nothing to fall back on), and the port says why.
TEST_F(DownloadTest, AFirmwareOfOtherPartsIsRefusedFirstAndOneOfOtherSizesBoots) {
    std::vector<FwCase> cases = SharedFwCases();
    // The download reads the header page from the file when it writes it.
    cases.push_back({"a file of other sizes in its place before the header page",
                     {40000, 16384, 1000},
                     FwChange::HeaderReplacedMidway,
                     "copy 0 of the code block is not the firmware file as the drive would boot it: its bin "
                     "header page"});
    for (const u8 copies : {u8{2}, u8{1}})
        for (const FwCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (copies == 2 ? ", two copies" : ", one copy"));
            WriteSystemFirmware();
            AttachDrive(copies);
            for (int ch = 0; ch < 2; ++ch)
                for (int bk = 0; bk < 2; ++bk)
                    Ctl().loaderBlocks[ch * 8 + bk] = AP_Instance[kPort].ldrblk[ch * 8 + bk] =
                        copies == 2 ? kLoaderMask : u8{0x01};
            ASSERT_TRUE(Download("SN-OLD"));
            Ctl().earlierFirmwareFiles.push_back(sysFw_);
            WriteCaseFirmware(c);
            drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
            ReplaceUnderTheWrite(f, c, c.change == FwChange::ReplacedMidway ? WriteOf(57) : WriteOf(50));
            std::string why;
            const bool ok = VP_PROC_DownloadProgram(kPort, work_.data(), "SN-NEW", kWwn, kPsid, &why);
            f.beforeWrite = nullptr;
            const bool passes = c.why == nullptr;
            EXPECT_EQ(ok, passes) << why;
            const bool midway =
                c.change == FwChange::ReplacedMidway || c.change == FwChange::HeaderReplacedMidway;
            if (!passes) {
                EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
                // Refused before the first erase, unless the file changed under the write.
                if (!midway) EXPECT_EQ(f.writes + f.erases, 0);
            }
            if (midway && copies == 1) {
                EXPECT_EQ(Boot(), ControllerMode::Loader) << "one copy, and it was not the file";
                continue;
            }
            ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
            EXPECT_EQ(Identify().serial, passes ? "SN-NEW" : "SN-OLD");
            const drivesim::ToolBootState& booted = drive_->State<drivesim::ToolBootState>();
            ASSERT_TRUE(booted.info);
            std::vector<u32> lengths;
            for (const auto& p : booted.info->parts) lengths.push_back(p.length);
            EXPECT_EQ(lengths, passes ? c.parts
                                      : std::vector<u32>(std::begin(kSysPartBytes), std::end(kSysPartBytes)));
        }
}

// A drive's first download, with no whole copy yet: a copy that fails its check is erased, not
// left for the loader to try, and the download goes no further.
TEST_F(DownloadTest, AFailedFirstCopyOfANewDriveIsNotLeftOnIt) {
    WriteSystemFirmware();
    AttachDrive(2);
    const FwCase& replaced = SharedFwCases().back();
    ASSERT_EQ(replaced.change, FwChange::ReplacedMidway);
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
    ReplaceUnderTheWrite(f, replaced, WriteOf(57));
    std::string why;
    EXPECT_FALSE(VP_PROC_DownloadProgram(kPort, work_.data(), "SN-NEW", kWwn, kPsid, &why));
    f.beforeWrite = nullptr;
    EXPECT_EQ(why.rfind(replaced.why, 0), 0u) << why;
    for (u8 ch = 0; ch < 2; ++ch)
        for (u8 bk = 0; bk < 2; ++bk) {
            EXPECT_TRUE(Logical(0, ch, bk, 0).empty()) << "copy 0 left on CH" << int(ch) << " BK" << int(bk);
            EXPECT_TRUE(Logical(0, ch, bk, 2).empty()) << "copy 1 written after copy 0 failed";
        }
    EXPECT_EQ(Boot(), ControllerMode::Loader);
}

// A SORT copy counts only once it holds the port's sorting program as the loader will start it:
// the info page places the one code part of the sorting plan, and the code pages hold the program
// with this drive's parameter block and identity. A program that is not the one checked before the
// erase (the composed image changed under the write) fails its copy before the other is erased:
// the drive still starts the sorting program it had.
TEST_F(DownloadTest, ASortCopyThatIsNotThePortsSortingProgramFailsBeforeTheOtherIsErased) {
    UseSortMode();
    AttachDrive();
    ASSERT_TRUE(Download("SN-OLD"));
    ToLoader();
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
    // The filler pages come before the code: the program is built for the drive after them.
    f.beforeWrite = [this](int n) {
        if (n == WriteOf(30)) rdtImage_[20000] ^= 0x5A;
    };
    std::string why;
    EXPECT_FALSE(VP_PROC_DownloadProgram(kPort, work_.data(), "SN-NEW", kWwn, kPsid, &why));
    f.beforeWrite = nullptr;
    EXPECT_EQ(why,
              "copy 0 of the code block is not the sorting program as the drive would start it: code page 56 "
              "differs from the sorting program");
    ASSERT_EQ(Boot(), ControllerMode::Rdt) << Ctl().bootRefusal;
    EXPECT_EQ(Identify().serial, "SN-OLD");
    EXPECT_EQ(drive_->State<drivesim::ToolBootState>().block, 2) << "the old copy's block";
}

// ---- Every flash type of the sample station ----

// The records a chosen flash type leaves for the loader block, on a drive of that flash (two
// channels of two banks, each bank one LUN).
void UseFlash(const _FlashRecord& r) {
    AP_FlashSet.ucVendor = r.ucVendor;
    AP_FlashSet.ucCellType = r.ucCellType;
    AP_FlashSet.wBlocks = r.wBlocks;
    AP_FlashSet.wPages = r.wPages;
    AP_FlashSet.wPageSizeKB = r.wPageSizeKB;
    AP_FlashSet.ucLunNum = r.ucLunNum;
    AP_FlashSet.ucEccMode = r.ucEccMode;
    AP_FlashSet.ucPlanes = r.ucPlanes;
    std::memcpy(AP_FlashSet.wPageMap, PageMapForId(r.ucPageMapId), sizeof AP_FlashSet.wPageMap);
    AP_Flash.ucSectorPerPage = static_cast<u8>(2 * r.wPageSizeKB);
    AP_Flash.wSpareBytes = r.wSpareBytes;
    std::memcpy(AP_Flash.GPIO, r.GPIO, sizeof AP_Flash.GPIO);
    std::memset(AP_INIState.FlashUniName, 0, sizeof AP_INIState.FlashUniName);
    std::strncpy(AP_INIState.FlashUniName, r.sFlashName, sizeof AP_INIState.FlashUniName - 1);
}

TEST_F(DownloadTest, EveryStationFlashTypeDownloadsAndBootsOrIsRefusedUpFront) {
    i32 vendors = 0, types = 0;
    ASSERT_TRUE(fn_ParseFlashIni(FENMORA_STATION_DIR "/Flash.ini", &vendors, &types));
    ASSERT_GT(types, 3);
    for (int t = 0; t < types; ++t) {
        const _FlashRecord& r = tbl_Flash[t];
        for (const bool sort : {false, true}) {
            SCOPED_TRACE(std::string(r.sFlashName) + (sort ? " SORT" : " MPT"));
            ChooseSmallFlash();
            UseFlash(r);
            if (sort) {
                MakeSortImage();
                UseSortMode();
            } else {
                AP_INIState.ToolMode = 0;
                WriteSystemFirmware();
            }
            AttachDrive();
            drivesim::ResetNand(*drive_,
                                {.channels = 2,
                                 .banks = static_cast<u8>(2 * r.ucLunNum),
                                 .planes = r.ucPlanes,
                                 .blocks = static_cast<u16>(r.wBlocks / r.ucLunNum),
                                 .pagesPerBlock = r.wPages,
                                 .sectorsPerPage = AP_Flash.ucSectorPerPage},
                                1);
            Ctl().fwGeometry = remaptest::FwGeo(tables_.m.env.geo);  // the tables were made for it
            // A block of fewer pages than the page map names cannot carry a loader block: refused
            // before anything is erased or written.
            const u16* map = PageMapForId(r.ucPageMapId);
            const bool fits = *std::max_element(map, map + 128) < r.wPages;
            EXPECT_EQ(Download(), fits);
            if (!fits) {
                EXPECT_EQ(drivesim::Nand(*drive_).ProgramCount(), 0u);
                continue;
            }
            ASSERT_EQ(Boot(), sort ? ControllerMode::Rdt : ControllerMode::SystemFirmware)
                << Ctl().bootRefusal;
            EXPECT_EQ(Identify().serial, "SN-NEW-0001");
        }
    }
}

// ---- The SPI image ----

TEST(SpiImage, ChecksumAndGpioBits) {
    const u8 one[4] = {1, 0, 0, 0};
    EXPECT_EQ(SpiImageChecksum(one), 0xFFFFFFFFu);
    const u8 partial[6] = {1, 0, 0, 0, 0x34, 0x12};  // a last word the bytes fill in part
    EXPECT_EQ(SpiImageChecksum(partial), 0u - 0x1235u);
    EXPECT_EQ(SpiGpioBits("101"), 5);
    EXPECT_EQ(SpiGpioBits(""), 0);
    EXPECT_EQ(SpiGpioBits("12"), 0);
}

// The mark, the image and its checksum right behind exactly the file's bytes, the pattern page,
// and nothing else: the drive boots it.
TEST_F(DownloadTest, SpiImageCoversExactlyTheFirmwareFile) {
    for (const size_t size : {size_t{100000}, size_t{6 * 16384}, size_t{6 * 16384 - 2}}) {
        SCOPED_TRACE(size);
        MakeSortImage(size);
        UseSortMode(6);
        std::strcpy(AP_Flash.GPIO, "101");
        AttachDrive();
        drive_->SetMode(ControllerMode::Diagnostic);
        ASSERT_TRUE(Download());
        const std::vector<u8>& spi = Ctl().spi;
        EXPECT_EQ(std::string(spi.begin(), spi.begin() + 16), "FM_SPI_TAG_V0001");
        EXPECT_EQ(Le32(&spi[16]), size + 4);
        EXPECT_EQ(spi[20], 32);
        EXPECT_EQ(spi[31], 5);
        std::vector<u8> image;
        ASSERT_TRUE(PortTestImage(kPort, "SN-NEW-0001", kWwn, image));
        EXPECT_TRUE(std::equal(spi.begin() + 32, spi.begin() + 32 + static_cast<long>(size), image.begin()));
        EXPECT_EQ(Le32(&spi[32 + size]), SpiImageChecksum(std::span<const u8>(image.data(), size)));
        EXPECT_TRUE(std::all_of(spi.begin() + 36 + static_cast<long>(size), spi.begin() + 0x3A000,
                                [](u8 b) { return b == 0xFF; }));
        EXPECT_EQ(std::string(spi.begin() + 0x3A000, spi.begin() + 0x3A004), "SORT");
        EXPECT_EQ(drivesim::Nand(*drive_).ProgramCount(), 0u) << "no NAND page in the SPI mode";
        ASSERT_EQ(Boot(), ControllerMode::Rdt) << Ctl().bootRefusal;
    }
}

TEST_F(DownloadTest, SpiFailuresEndWithTheirSubCode) {
    UseSortMode(6);
    AttachDrive();
    drive_->SetMode(ControllerMode::Diagnostic);
    ASSERT_TRUE(Download("SN-OLD"));
    // A firmware that would run into the pattern page is refused before the erase.
    MakeSortImage(0x3A000 - 32 - 4 + 1);
    UseSortMode(6);
    EXPECT_FALSE(Download());
    EXPECT_EQ(work_[0], download_fail::kLoaderBlock);
    EXPECT_EQ(work_[1], ldbk_fail::kSpi);
    EXPECT_EQ(std::string(Ctl().spi.begin(), Ctl().spi.begin() + 16), "FM_SPI_TAG_V0001");
    ASSERT_EQ(Boot(), ControllerMode::Rdt) << Ctl().bootRefusal;
    EXPECT_EQ(Identify().serial, "SN-OLD");
    // A refused erase writes nothing.
    drive_->SetMode(ControllerMode::Diagnostic);
    MakeSortImage();
    UseSortMode(6);
    drive_->AddVendorCommand(
        vc_op::kGdpEraseSPI, drivesim::DataPhase::None,
        [](drivesim::SimDrive&, drivesim::VendorCommand&) { return false; },
        drivesim::ModeBit(ControllerMode::Diagnostic));
    testsupport::LogCapture log;
    EXPECT_FALSE(Download());
    EXPECT_EQ(work_[1], ldbk_fail::kSpi);
    EXPECT_TRUE(log.contains("######### - Error - Erase SPI!\n"));
    EXPECT_EQ(Boot(), ControllerMode::Rdt);
}

// Each port patches its own copy of the image: the shared one never carries a serial number.
TEST_F(DownloadTest, PortsNeverShareTheirIdentityThroughTheImage) {
    const std::vector<u8> shared = rdtImage_;
    std::vector<u8> a, b;
    ASSERT_TRUE(PortTestImage(kPort, "SN-PORT-A", "5000AB0000000001", a));
    ASSERT_TRUE(PortTestImage(kPort, "SN-PORT-B", "5000AB0000000002", b));
    EXPECT_EQ(rdtImage_, shared);
    const size_t id = AP_INIState.RdtIdentifyOffset;
    EXPECT_EQ(IdentifyText(a.data() + id, 10, 10), "SN-PORT-A");
    EXPECT_EQ(IdentifyText(b.data() + id, 10, 10), "SN-PORT-B");
}

// ---- The tables the download writes ----

// Download-only mode takes every table page from the drive's first loader block and keeps a copy
// of them in the log folder before anything is erased; the drive boots the same tables again.
TEST_F(DownloadTest, DownloadOnlyKeepsTheDrivesTablesAndABackup) {
    AP_INIState.bKeepSMARTInfo = 1;
    AttachDrive();
    ASSERT_TRUE(Download("SN-OLD"));
    std::vector<u8> fromImage;
    ASSERT_TRUE(VP_GetTables(kPort, work_.data(), fromImage));
    AP_INIState.TestItemEnable[9] = 0;  // no preformat in this run
    std::vector<u8> fromDrive;
    ASSERT_TRUE(VP_GetTables(kPort, work_.data(), fromDrive));
    ASSERT_EQ(fromDrive.size(), TablesBufferPages() * kPageBytes);
    // Slots 4-23 come back as written; the MP information page comes back as the drive holds it.
    EXPECT_TRUE(std::equal(fromDrive.begin(), fromDrive.begin() + 20 * kPageBytes, fromImage.begin()));
    const size_t mpInfo = static_cast<size_t>(TablesBufferIndex(24)) * kPageBytes;
    EXPECT_EQ(std::vector<u8>(fromDrive.begin() + mpInfo, fromDrive.begin() + mpInfo + 512), kept_);

    AP_INIState.EnPartialGood = 1;
    ASSERT_TRUE(Download("SN-NEW"));
    const std::filesystem::path backup = TablesBackupPath(kPort, "SN-NEW");
    ASSERT_TRUE(std::filesystem::exists(backup));
    EXPECT_EQ(std::filesystem::file_size(backup), fromDrive.size());
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    EXPECT_EQ(Identify().serial, "SN-NEW");
}

// A page that no die of either copy delivers fails the step before anything is erased.
TEST_F(DownloadTest, DownloadOnlyFailsBeforeTheEraseWhenAPageIsMissing) {
    AttachDrive();
    ASSERT_TRUE(Download("SN-OLD"));
    AP_INIState.TestItemEnable[9] = 0;
    for (u16 block : {0, 2})
        for (u8 ch = 0; ch < 2; ++ch)
            for (u8 bk = 0; bk < 2; ++bk)
                drivesim::Nand(*drive_).MakeUncorrectable({ch, bk, block, AP_FlashSet.wPageMap[30]});
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
    EXPECT_FALSE(Download("SN-NEW"));
    EXPECT_EQ(f.writes, 0);
    EXPECT_EQ(f.erases, 0);
}

// The signature checks find each table's pages at their place in the buffer, with remapping on
// or off; a failure names the code and the channel, carries the page, and nothing is erased. The
// partial-good pages are checked in download-only runs, where they come from the drive.
TEST_F(DownloadTest, TableSignatureChecksFindEachPageWithRemappingOnOrOff) {
    const struct {
        const char* name;
        bool remap;
        int slot;  // -1: nothing damaged
        u8 code;
        u8 channel;
    } cases[] = {
        {"defect table, channel 1", true, 5, 208, 1},
        {"early table, channel 0", true, 8, 209, 0},
        {"remap table, channel 1", true, 13, 210, 1},
        {"early table without remapping", false, 9, 209, 1},
        {"partial good without remapping", false, 50, 211, 0},
        {"partial good with remapping", true, 52, 211, 0},
        {"good partial-good pages without remapping", false, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTables();
        AP_INIState.TestItemEnable[9] = 1;
        AP_FwFunc.bSwitch[2] = c.remap;
        AP_INIState.EnPartialGood = 1;
        const bool partialGood = c.slot < 0 || c.slot >= 49;
        const size_t at = c.slot < 0     ? 0
                          : c.slot >= 49 ? 0x50000 + (c.slot - 49) * 0x4000
                                         : (c.slot - 4) * 0x4000;
        if (c.slot >= 0) sysImage_[at] ^= 0xFF;
        const std::vector<u8> damaged(sysImage_.begin() + static_cast<long>(at),
                                      sysImage_.begin() + static_cast<long>(at + kPageBytes));
        AttachDrive();
        if (partialGood) {
            ASSERT_TRUE(Download("SN-OLD"));
            AP_INIState.TestItemEnable[9] = 0;  // the next run only downloads
        }
        drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
        const bool ok = Download("SN-NEW");
        EXPECT_EQ(ok, c.slot < 0);
        if (ok) continue;
        EXPECT_EQ(f.writes, 0);
        EXPECT_EQ(work_[0], c.code);
        EXPECT_EQ(work_[1], c.channel);
        EXPECT_TRUE(std::equal(damaged.begin(), damaged.end(), work_.begin() + 2));
    }
}

// ---- Code pages ----

// Parts of 100,000, 16,384 and 1 bytes: pages 55-61, 62 and 63, each last page filled up with
// 0xAA, then 0xDD up to page 127 (or nothing with CBwritedummy 1). The system parameter page is
// rebuilt for the drive unless EnBinEraseBuild keeps it as the file holds it.
TEST_F(DownloadTest, CodePagesFollowTheCodeMap) {
    const struct {
        const char* name;
        u8 dummy;
        u8 binErase;
    } cases[] = {{"filler to 127", 2, 0}, {"no filler", 1, 0}, {"bin erase build", 2, 1}};
    const u32 parts[3] = {100000, 16384, 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSystemFirmware(parts);
        AP_INIState.CBwritedummy = c.dummy;
        AP_INIState.EnBinEraseBuild = c.binErase;
        AttachDrive();
        ASSERT_TRUE(VP_BuildInfoPage(kPort, work_.data()));
        ASSERT_TRUE(DownloadCodeToFlash(kPort, work_.data(), "SN-CODE", kWwn));
        auto fileAt = [&](u32 part, u32 at) { return sysFw_[AP_FwSet.CodePart[part].dwFileOffset + at]; };
        const int first[3] = {55, 62, 63};
        for (u32 part = 0; part < 3; ++part) {
            for (u32 k = 0; k * kPageBytes < parts[part]; ++k) {
                const std::vector<u8> page = Logical(first[part] + static_cast<int>(k), 1, 1, 2);
                ASSERT_EQ(page.size(), kPageBytes);
                const u32 from = k * kPageBytes, n = std::min(kPageBytes, parts[part] - from);
                if (part == 0 && from == kSysParamAt) {
                    const bool rebuilt = IdentifyText(page.data() + 96, 10, 10) == "SN-CODE";
                    EXPECT_EQ(rebuilt, !c.binErase);
                    if (c.binErase) {
                        EXPECT_EQ(page[96], fileAt(0, from + 96));
                    }
                    continue;
                }
                for (u32 i = 0; i < kPageBytes; i += 509)
                    ASSERT_EQ(page[i], i < n ? fileAt(part, from + i) : 0xAA)
                        << "part " << part << " page " << k;
            }
        }
        const std::vector<u8> after = Logical(64), last = Logical(127);
        if (c.dummy == 2) {
            ASSERT_EQ(last.size(), kPageBytes);
            EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](u8 b) { return b == 0xDD; }));
        } else {
            EXPECT_TRUE(after.empty());
        }
    }
}

// ---- The download step around the loader block ----

TEST_F(DownloadTest, SpiFileGoesToTheSpiFlashInPiecesOf512Bytes) {
    std::string spi(1000, '\0');
    for (size_t i = 0; i < spi.size(); ++i) spi[i] = static_cast<char>(i * 13);
    AP_INIState.DownloadSPI = 1;
    AttachDrive();
    drive_->SetMode(ControllerMode::Diagnostic);
    // Without the file the step fails before it touches the drive.
    EXPECT_FALSE(Download());
    EXPECT_EQ(drivesim::Nand(*drive_).ProgramCount(), 0u);
    testsupport::WriteFile(std::filesystem::current_path() / "spi.bin", spi);
    ASSERT_TRUE(Download());
    const std::vector<u8>& flash = Ctl().spi;
    EXPECT_TRUE(std::equal(spi.begin(), spi.end(), flash.begin(), [](char a, u8 b) { return u8(a) == b; }));
    EXPECT_TRUE(std::all_of(flash.begin() + 1000, flash.begin() + 4096, [](u8 b) { return b == 0xFF; }));
}

// A failing stage leaves its sub-code in byte 1 and the page it was building from byte 2 on; the
// report names the stage.
TEST_F(DownloadTest, FailedStageLeavesItsSubCodeAndPage) {
    AttachDrive();
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
    f.failAt = WriteOf(47);  // the SDR NAND table page
    EXPECT_FALSE(Download());
    EXPECT_EQ(work_[0], download_fail::kLoaderBlock);
    EXPECT_EQ(work_[1], ldbk_fail::kNandTables);
    EXPECT_TRUE(std::all_of(work_.begin() + 2, work_.begin() + 2 + 3000, [](u8 b) { return b == 0x5D; }));
    EXPECT_EQ(work_[2 + 3000], 0);
}

// An IDENTIFY image that crosses a page boundary of the sorting firmware reaches the drive whole:
// the per-port image is patched before it is cut into pages.
TEST_F(DownloadTest, SortingIdentifyAcrossAPageBoundaryArrivesWhole) {
    UseSortMode();
    AP_INIState.RdtIdentifyOffset = kPageBytes - 20;
    AttachDrive();
    ASSERT_TRUE(VP_BuildInfoPage(kPort, work_.data()));
    ASSERT_TRUE(DownloadCodeToFlash(kPort, work_.data(), "SN-ACROSS-PAGES", kWwn));
    std::vector<u8> code = Logical(55);
    const std::vector<u8> second = Logical(56);
    code.insert(code.end(), second.begin(), second.end());
    EXPECT_EQ(IdentifyText(code.data() + kPageBytes - 20, 10, 10), "SN-ACROSS-PAGES");
}

// ---- Interrupted downloads in a row ----

// Where the power goes in a download: at a page write (page, die, and which copy of the download
// it belongs to, the first written or the second) or at a block erase. The first copy written
// erases its block of each die (erases 0-3); the second erases the die's other code blocks, block
// by block (1, 2 and 3: erases 4-15, its loader block 2 at 8-11).
struct DownloadCut {
    const char* name;
    bool erase;
    int at;
};
constexpr DownloadCut kCuts[] = {
    {"first erase", true, 0},
    {"first copy's table page", false, WriteOf(30, 1)},
    {"first copy's code", false, WriteOf(57, 2)},
    {"erase of the second copy", true, 9},
    {"second copy's info page", false, WriteOf(0, 0, 1)},
    {"second copy's code", false, WriteOf(56, 1, 1)},
};

void Arm(drivesim::PageWriteFaults& f, const DownloadCut& c) {
    (c.erase ? f.eraseCutAt : f.powerCutAt) = c.at;
}

// Any two downloads cut in a row leave a copy that boots, the old image or one of the cut
// downloads' own (a copy they finished), and a third, whole download boots its new image.
TEST_F(DownloadTest, TwoCutDownloadsInARowStillLeaveACopyThatBoots) {
    for (const DownloadCut& first : kCuts)
        for (const DownloadCut& second : kCuts) {
            SCOPED_TRACE(std::string(first.name) + ", then " + second.name);
            AttachDrive();
            ASSERT_TRUE(Download("SN-OLD"));
            drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
            Arm(f, first);
            EXPECT_FALSE(Download("SN-A"));
            ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
            const std::string afterFirst = Identify().serial;
            EXPECT_TRUE(afterFirst == "SN-OLD" || afterFirst == "SN-A") << afterFirst;

            ToLoader();
            Arm(drivesim::PageFaults(*drive_), second);
            EXPECT_FALSE(Download("SN-B"));
            ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
            const std::string afterSecond = Identify().serial;
            EXPECT_TRUE(afterSecond == "SN-OLD" || afterSecond == "SN-A" || afterSecond == "SN-B")
                << afterSecond << " after " << afterFirst;

            ToLoader();
            ASSERT_TRUE(Download("SN-C"));
            ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
            EXPECT_EQ(Identify().serial, "SN-C");
        }
}

// A cut while the second copy is written leaves the first one new and whole; the retry writes
// the other copy first, so a second cut there still leaves the new first copy.
TEST_F(DownloadTest, ARetryWritesTheCopyThatIsNotWholeFirst) {
    AttachDrive();
    ASSERT_TRUE(Download("SN-OLD"));
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
    f.powerCutAt = WriteOf(57, 1, 1);
    EXPECT_FALSE(Download("SN-A"));
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    EXPECT_EQ(drive_->State<drivesim::ToolBootState>().copy, 0);
    ToLoader();
    drivesim::PageFaults(*drive_).powerCutAt = WriteOf(57, 1);
    const drivesim::NandWork before = drivesim::NandWorkOf(*drive_);
    testsupport::LogCapture log;
    EXPECT_FALSE(Download("SN-B"));
    EXPECT_TRUE(log.contains("######### - loader block copies whole: 1 0\n"));
    EXPECT_GT(drivesim::NandWorkOf(*drive_).erases, before.erases);
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    EXPECT_EQ(Identify().serial, "SN-A");
    EXPECT_EQ(drive_->State<drivesim::ToolBootState>().copy, 0);
    // With neither copy whole the download says so and goes on.
    for (u8 ch = 0; ch < 2; ++ch)
        for (u8 bk = 0; bk < 2; ++bk) drivesim::Nand(*drive_).Erase(ch, bk, 0);
    ToLoader();
    testsupport::LogCapture none;
    ASSERT_TRUE(Download("SN-C"));
    EXPECT_TRUE(none.contains("######### - no loader block copy on the drive is whole\n"));
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    EXPECT_EQ(Identify().serial, "SN-C");
}

// Once the tool has written loader blocks, the firmware the drive came with is gone: a drive
// without a copy that boots and without an SPI image stays in its loader and says why.
TEST_F(DownloadTest, ADriveWithoutACopyThatBootsStaysInItsLoader) {
    AttachDrive();
    EXPECT_EQ(Boot(), ControllerMode::SystemFirmware) << "nothing written: the drive's own firmware";
    ToLoader();
    ASSERT_TRUE(Download("SN-OLD"));
    for (u16 block : {0, 2})
        for (u8 ch = 0; ch < 2; ++ch)
            for (u8 bk = 0; bk < 2; ++bk) drivesim::Nand(*drive_).Erase(ch, bk, block);
    EXPECT_EQ(Boot(), ControllerMode::Loader);
    EXPECT_EQ(Ctl().bootRefusal, "no loader block copy and no SPI image");
}

// The SORT download into the SPI flash erases the code blocks 0-3 of every die (block by block)
// after the image is written; a cut part way through the erases leaves a drive that boots the old
// loader block (from the dies whose block 2, the second copy, is not erased yet) or, once no die
// holds a loader block, the new SPI image, and the retry boots the new image.
TEST_F(DownloadTest, SpiDownloadCutDuringTheEraseStillBoots) {
    const struct {
        int at;
        ControllerMode boots;
        const char* serial;
    } cases[] = {
        {0, ControllerMode::SystemFirmware, "SN-OLD"}, {3, ControllerMode::SystemFirmware, "SN-OLD"},
        {9, ControllerMode::SystemFirmware, "SN-OLD"}, {12, ControllerMode::Rdt, "SN-NEW"},
        {14, ControllerMode::Rdt, "SN-NEW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        AP_INIState.ToolMode = 0;
        WriteSystemFirmware();
        AttachDrive();
        ASSERT_TRUE(Download("SN-OLD"));
        MakeSortImage();
        UseSortMode(6);
        ToLoader(ControllerMode::Diagnostic);
        drivesim::InstallPageWriteFaults(*drive_).eraseCutAt = c.at;
        EXPECT_FALSE(Download("SN-NEW"));
        EXPECT_EQ(drivesim::PageFaults(*drive_).erases, c.at + 1);
        ASSERT_EQ(Boot(), c.boots) << Ctl().bootRefusal;
        EXPECT_EQ(Identify().serial, c.serial);
        ToLoader(ControllerMode::Diagnostic);
        ASSERT_TRUE(Download("SN-NEW"));
        ASSERT_EQ(Boot(), ControllerMode::Rdt) << Ctl().bootRefusal;
        EXPECT_TRUE(drive_->State<drivesim::ToolBootState>().fromSpi);
        EXPECT_EQ(Identify().serial, "SN-NEW");
    }
}

// Download-only mode after a cut in the first copy's table pages: the tables come from the
// second copy, which the loader boots, and the download goes through.
TEST_F(DownloadTest, DownloadOnlyReadsTheTablesFromAWholeCopy) {
    AttachDrive();
    ASSERT_TRUE(Download("SN-OLD"));
    std::vector<u8> written;
    ASSERT_TRUE(VP_GetTables(kPort, work_.data(), written));
    drivesim::InstallPageWriteFaults(*drive_).powerCutAt = WriteOf(12, 2);
    EXPECT_FALSE(Download("SN-A"));
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    EXPECT_EQ(drive_->State<drivesim::ToolBootState>().copy, 1);
    ToLoader();
    AP_INIState.TestItemEnable[9] = 0;  // no preformat in this run
    std::vector<u8> fromDrive;
    ASSERT_TRUE(VP_GetTables(kPort, work_.data(), fromDrive));
    EXPECT_TRUE(std::equal(fromDrive.begin(), fromDrive.begin() + 20 * kPageBytes, written.begin()));
    ASSERT_TRUE(Download("SN-B"));
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    EXPECT_EQ(Identify().serial, "SN-B");
}

// A "spi.bin" that is empty, larger than the SPI flash or missing is refused before anything on
// the drive is erased.
TEST_F(DownloadTest, AnSpiFileThatCannotBeWrittenWholeFailsAndErasesNothing) {
    const struct {
        const char* name;
        size_t bytes;  // SIZE_MAX: no file
        const char* why;
    } cases[] = {
        {"empty", 0, "spi.bin is empty"},
        {"larger than the SPI flash", kSpiFlashBytes + 1,
         "spi.bin holds 262145 bytes, more than the SPI flash's 262144"},
        {"missing", SIZE_MAX, "spi.bin cannot be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachDrive();
        AP_INIState.DownloadSPI = 0;
        ASSERT_TRUE(Download("SN-OLD"));
        AP_INIState.DownloadSPI = 1;
        const std::filesystem::path spi = std::filesystem::current_path() / "spi.bin";
        std::filesystem::remove(spi);
        if (c.bytes != SIZE_MAX) testsupport::WriteFile(spi, std::string(c.bytes, '\x5A'));
        ToLoader();
        const std::vector<u8> spiBefore = Ctl().spi;
        const drivesim::NandWork before = drivesim::NandWorkOf(*drive_);
        testsupport::LogCapture log;
        EXPECT_FALSE(Download("SN-NEW"));
        EXPECT_TRUE(log.contains(c.why)) << log.text();
        EXPECT_EQ(drivesim::NandWorkOf(*drive_).erases, before.erases);
        EXPECT_EQ(drivesim::NandWorkOf(*drive_).programs, before.programs);
        EXPECT_EQ(Ctl().spi, spiBefore);
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        EXPECT_EQ(Identify().serial, "SN-OLD");
        std::filesystem::remove(spi);
    }
}

// A flash of 8 KB pages end to end: the partial-good pages go to the drive from their 16 KB slots
// of the table image, come back in a download-only run into the same slots, pass their signature
// check, and the drive boots after each download.
TEST_F(DownloadTest, EightKilobytePagesKeepThePartialGoodPagesEndToEnd) {
    AP_FlashSet.wPageSizeKB = 8;
    AP_Flash.ucSectorPerPage = 16;
    AP_INIState.EnPartialGood = 1;
    AttachDrive();
    drivesim::NandGeometry g = kSmallNand;
    g.sectorsPerPage = 16;
    drivesim::ResetNand(*drive_, g, 1);
    Ctl().fwGeometry = remaptest::FwGeo(tables_.m.env.geo);
    ASSERT_TRUE(Download("SN-OLD")) << "detail " << int(work_[0]) << "/" << int(work_[1]);
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    for (int i = 0; i < 4; ++i) {
        const std::vector<u8> page = Logical(49 + i, 0, 0, 0, 8192);
        ASSERT_EQ(page.size(), 8192u);
        EXPECT_EQ(std::string(page.begin(), page.begin() + 16), "DRV470X_PAR_V000");
        EXPECT_EQ(page[16], i) << "partial-good page " << i << " from its own slot";
    }
    const std::vector<u8> image = sysImage_;
    std::fill(sysImage_.begin() + 0x50000, sysImage_.begin() + 0x60000, 0);
    ToLoader();
    AP_INIState.TestItemEnable[9] = 0;  // download only: the pages come from the drive
    ASSERT_TRUE(Download("SN-NEW")) << "detail " << int(work_[0]) << "/" << int(work_[1]);
    for (int i = 0; i < 4; ++i) {
        const size_t at = 0x50000 + static_cast<size_t>(i) * 0x4000;
        EXPECT_TRUE(std::equal(sysImage_.begin() + static_cast<long>(at),
                               sysImage_.begin() + static_cast<long>(at) + 8192,
                               image.begin() + static_cast<long>(at)))
            << "slot " << i;
    }
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    EXPECT_EQ(Identify().serial, "SN-NEW");
}
