// The download step through a simulated drive that boots only what it can start: the loader
// block of every die (MPT and SORT) and the SPI image, the drive's identity afterwards, and
// failures injected during the download, after which the drive still boots one valid copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DownloadFixture.h"
#include "KQLib/procedures/V_ProcSpiFlash.h"
#include "KQLib/records/BuiltinTables.h"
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
    enum Fault { Cut, Refuse, Garble, NoFirmware, NoNandTable };
    const struct {
        const char* name;
        Fault fault;
        int at;
        u8 sub;
        const char* boots;  // the serial number of the copy the drive boots afterwards
    } cases[] = {
        {"power cut at the info page", Cut, WriteOf(0), 160, "SN-OLD"},
        {"power cut at an LDPC page", Cut, WriteOf(2, 3), 161, "SN-OLD"},
        {"power cut at a table page", Cut, WriteOf(30, 1), 162, "SN-OLD"},
        {"power cut at a code page", Cut, WriteOf(57, 2), 166, "SN-OLD"},
        {"power cut at the last page of the first copy", Cut, WriteOf(127, 3), 166, "SN-NEW"},
        {"power cut at the first page of the second copy", Cut, WriteOf(0, 0, 1), 160, "SN-NEW"},
        {"power cut in the second copy's code", Cut, WriteOf(56, 1, 1), 166, "SN-NEW"},
        {"page write refused", Refuse, WriteOf(10, 2), 162, "SN-OLD"},
        {"read-back mismatch", Garble, WriteOf(56, 1), 166, "SN-OLD"},
        {"read-back mismatch in the second copy", Garble, WriteOf(47, 0, 1), 163, "SN-NEW"},
        {"system firmware file missing", NoFirmware, 0, 174, "SN-OLD"},
        {"NAND table file missing", NoNandTable, 0, 163, "SN-OLD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachDrive();
        ASSERT_TRUE(Download("SN-OLD"));
        drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
        if (c.fault == Cut) f.powerCutAt = c.at;
        if (c.fault == Refuse) f.failAt = c.at;
        if (c.fault == Garble) f.garbleAt = c.at;
        if (c.fault == NoFirmware) std::filesystem::rename(Dir() / "SYS.bin", Dir() / "SYS.old");
        if (c.fault == NoNandTable) std::filesystem::remove(Dir() / "ddr.bin");
        EXPECT_FALSE(Download("SN-NEW"));
        EXPECT_EQ(work_[0], download_fail::kLoaderBlock);
        EXPECT_EQ(work_[1], c.sub);
        ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
        EXPECT_EQ(Identify().serial, c.boots);
        if (c.fault == NoFirmware) std::filesystem::rename(Dir() / "SYS.old", Dir() / "SYS.bin");
        if (c.fault == NoNandTable) WriteDatFile("ddr.bin", std::vector<u8>(3000, 0xDD));
    }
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
