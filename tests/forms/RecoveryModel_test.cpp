// The recovery window's operations on a simulated drive: what its showing finds, the backup, the
// rewrite of the one drive, and a drive without a system code page, on which nothing is offered.
#include "KQLib/forms/RecoveryModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>

#include "DownloadFixture.h"
#include "KQLib/records/AP_Instance.h"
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

// Behind a ZB10 bridge, where IDENTIFY never passes, the window knows the diagnostic program by
// what the drive answers there, and names it as on a SATA port.
TEST_F(RecoveryModelTest, TheModeBehindTheUsbCommandPath) {
    AttachDrive(2, true);
    AP_Instance[kPort].bUsbBridge = 1;
    for (const auto& [mode, want, line] :
         {std::tuple{ControllerMode::Diagnostic, 1, "######### - GDP Mode Port(6)\n"},
          std::tuple{ControllerMode::Rdt, 0, "######### - RDT Mode Port(6)\n"}}) {
        drive_->SetMode(mode);
        const RecoveryShow s = RecoveryFormShow(kPort);
        EXPECT_EQ(s.mode, want);
        ASSERT_FALSE(s.memo.empty());
        EXPECT_EQ(s.memo.front(), line);
        EXPECT_EQ(s.message.empty(), want == 1);
    }
}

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

// With "  Keep FW DPD" checked (the window's default) the code pages would carry the firmware
// file's parameter block; a blank one would leave a drive that boots only its loader. It is refused
// with the reason before anything is erased, and the drive boots as before.
TEST_F(RecoveryModelTest, ChangeBinRefusesAParameterBlockTheDriveCannotRunWith) {
    Prepare();
    const RecoveryShow s = RecoveryFormShow(kPort);
    ASSERT_TRUE(s.found);
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
    const RecoveryAction a = RecoveryChangeBin(kPort, s, true);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.message,
              "Download Fail: the firmware file's parameter block: the code block is not in SLC mode");
    EXPECT_TRUE(fs::exists(a.folder / CodeBlockIndexName(kPort)));  // the backup was made
    EXPECT_EQ(f.writes + f.erases, 0);
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    EXPECT_EQ(Identify().serial, "SN-OLD");
}

// Where the power goes in a press of "CB Change FW Bin": at the erase of a copy's block (block 0
// holds copy 0, block 2 copy 1) or at the first, a middle or the last of that copy's 512 page
// writes.
struct RecoveryModelCut {
    const char* name;
    int block;
    bool erase;
    int at;
};
constexpr RecoveryModelCut kCopy0Erase{"copy 0's erase", 0, true, 0},
    kCopy0First{"copy 0's first page", 0, false, 0}, kCopy0Middle{"copy 0's middle page", 0, false, 256},
    kCopy0Last{"copy 0's last page", 0, false, 511}, kCopy1Erase{"copy 1's erase", 2, true, 0},
    kCopy1First{"copy 1's first page", 2, false, 0}, kCopy1Middle{"copy 1's middle page", 2, false, 256},
    kCopy1Last{"copy 1's last page", 2, false, 511};

// Two presses cut in a row, then a whole one: the drive boots with its own serial number and WWN
// after each, and the whole press says "Download Done" and boots the new firmware.
TEST_F(RecoveryModelTest, ChangeBinCutTwiceInARowThenAWholePress) {
    const struct {
        RecoveryModelCut first, second;
    } cases[] = {
        // Each point once, first or on the retry.
        {kCopy0Erase, kCopy1Last},
        {kCopy0Middle, kCopy1Erase},
        {kCopy1First, kCopy0Last},
        {kCopy1Middle, kCopy0First},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first.name) + ", then " + c.second.name);
        WriteSystemFirmware();
        Prepare();
        const std::vector<u8> newCode = WriteChangedFirmware();
        auto press = [&](const RecoveryModelCut* cut) {
            ToLoader(ControllerMode::Diagnostic);
            const RecoveryShow s = RecoveryFormShow(kPort);
            ASSERT_TRUE(s.found);
            if (cut) {
                drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
                f.cutBlock = cut->block;
                (cut->erase ? f.eraseCutAt : f.powerCutAt) = cut->at;
            }
            const RecoveryAction a = RecoveryChangeBin(kPort, s, false);
            EXPECT_EQ(a.ok, cut == nullptr);
            EXPECT_EQ(a.message.rfind(cut ? "Download Fail" : "Download Done", 0), 0u) << a.message;
            ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
            const Identity id = Identify();
            EXPECT_EQ(id.serial, "SN-OLD");
            EXPECT_EQ(id.wwn, kWwn);
        };
        press(&c.first);
        press(&c.second);
        press(nullptr);
        EXPECT_EQ(Logical(55), newCode);
        fs::remove_all(Dir() / "Raw_Data");
    }
}

// A drive that does not tell which program it runs (its IDENTIFY refused): the window names the
// unknown mode, and the rewrite of its code block is refused with that reason before anything is
// erased.
TEST_F(RecoveryModelTest, AnUnknownModeIsNamedAndNothingIsRewritten) {
    Prepare();
    Sim(kPort).InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xEC), 0, -1});
    const RecoveryShow s = RecoveryFormShow(kPort);
    EXPECT_EQ(s.mode, 2);
    EXPECT_NE(s.message.find("mode is unknown"), std::string::npos) << s.message;
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive_);
    f.writes = f.erases = 0;
    const RecoveryAction a = RecoveryChangeBin(kPort, s, false);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.message.find("mode is unknown"), std::string::npos) << a.message;
    EXPECT_EQ(f.writes + f.erases, 0);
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
