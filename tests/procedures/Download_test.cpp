// The download step through a simulated drive that boots only what it can start: the loader
// block of every die (MPT and SORT) and the SPI image, the drive's identity afterwards, and
// failures injected during the download, after which the drive still boots one valid copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DownloadFixture.h"
#include "KQLib/procedures/V_ProcSpiFlash.h"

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
