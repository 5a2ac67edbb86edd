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
