// The recovery window's operations on a simulated drive: what its showing finds, the backup, the
// rewrite of the one drive, and a drive without a system code page, on which nothing is offered.
#include "KQLib/forms/RecoveryModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "DownloadFixture.h"
#include "drivesim/SimPageFaults.h"

using namespace downloadtest;
using drivesim::ControllerMode;

namespace {

namespace fs = std::filesystem;

TEST(RecoveryDriveMode, ByTheModelText) {
    const struct {
        const char* model;
        int mode;
        const char* line;
    } cases[] = {
        {"Zarvonik RDT 1.0", 0, "######### - RDT Mode Port(3)\n"},
        {"Zarvonik GDP", 1, "######### - GDP Mode Port(3)\n"},
        {"Generi Loader SATA Device", 0, "######### - LOADER Mode Port(3)\n"},
        {"Security_Loader_SATA_Device", 0, "######### - A3 LOADER Mode Port(3)\n"},
        {"Zarvo 2203 SSD", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        u8 id[512] = {};
        char text[41] = {};
        std::snprintf(text, sizeof text, "%-40s", c.model);
        for (int i = 0; i < 40; i += 2) {
            id[54 + i] = static_cast<u8>(text[i + 1]);
            id[54 + i + 1] = static_cast<u8>(text[i]);
        }
        std::string line;
        EXPECT_EQ(RecoveryDriveMode(id, &line, 2), c.mode);
        EXPECT_EQ(line, c.line);
    }
}

class RecoveryModelTest : public DownloadTest {
protected:
    void Prepare(bool sorting = false) {
        if (sorting) UseSortMode();
        AttachDrive();
        ASSERT_TRUE(Download("SN-OLD"));
        ASSERT_EQ(Boot(), sorting ? ControllerMode::Rdt : ControllerMode::SystemFirmware);
        drive_->SetMode(ControllerMode::Diagnostic);
        Ctl().vendorEnabled = true;
        if (sorting) {
            WriteSystemFirmware();
            AP_INIState.ToolMode = 0;
        }
    }
};

TEST_F(RecoveryModelTest, ShowBackUpAndRewriteOneDrive) {
    Prepare();
    const RecoveryShow s = RecoveryFormShow(kPort);
    EXPECT_EQ(s.mode, 1);
    ASSERT_TRUE(s.found);
    EXPECT_TRUE(s.message.empty());
    ASSERT_FALSE(s.memo.empty());
    EXPECT_EQ(s.memo.back(), "FW in Port(6) C:0 B:0 BLK:0 Page:0x" +
                                 (std::ostringstream() << std::hex << s.place.page).str() + " ");

    const RecoveryAction backup = RecoveryBackUp(kPort, s);
    EXPECT_TRUE(backup.ok);
    EXPECT_EQ(backup.message, "Back Up Done");
    EXPECT_TRUE(fs::exists(backup.folder / CodeBlockIndexName(kPort)));

    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
    const RecoveryAction rewrite = RecoveryChangeBin(kPort, s, false);
    EXPECT_TRUE(rewrite.ok);
    EXPECT_EQ(rewrite.message, "Download Done");
    EXPECT_GT(f.writes, 0);
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    EXPECT_EQ(Identify().serial, "SN-OLD");
}

TEST_F(RecoveryModelTest, NothingIsOfferedWithoutASystemCodePage) {
    Prepare(true);
    const RecoveryShow s = RecoveryFormShow(kPort);
    EXPECT_FALSE(s.found);
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
    for (const RecoveryAction& a : {RecoveryBackUp(kPort, s), RecoveryChangeBin(kPort, s, true)}) {
        EXPECT_FALSE(a.ok);
        EXPECT_FALSE(a.message.empty());
        EXPECT_TRUE(a.folder.empty());
    }
    EXPECT_EQ(f.writes, 0);
}

}  // namespace
