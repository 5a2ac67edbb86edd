// K1, K2 and K3: the checks on what a drive gives (settings text, firmware header), and the
// commands against simulated drives that carry both in their loader block (K2, written by the
// SORT run's page writer) or code block (K3, written by the download), with the staging folder
// and the operator's confirmation before the station's files change.
#include "KQLib/forms/EngineeringCarry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FakeEngineeringHost.h"
#include "KQLib/forms/EngineeringCommands.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcSortPages.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/settings/IniText.h"
#include "LoaderBlockFixture.h"
#include "ReadBackFixture.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

using loadertest::kPageBytes;
using loadertest::kPort;
using platform::PromptAnswer;

namespace {

constexpr const char* kStationText = "[Setting]\r\nToolMode=1\r\nTMCFolder=Default\r\n";
constexpr const char* kDriveText = "[Setting]\r\nToolMode=0\r\nTMCFolder=Fast\r\n";

void EngineeringCarryPutLe32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// A system firmware file: the header (mark, part count, address and length of each part), filler
// to 4 KB, then the parts back to back.
std::vector<u8> SysBin(const std::vector<u32>& parts, u8 seed, u8 count = 0) {
    std::vector<u8> fw(0x1000, 0x48);
    std::memset(fw.data(), 0, 16);
    std::memcpy(fw.data(), "ZVSYS BIN V01", 13);
    fw[15] = count ? count : static_cast<u8>(parts.size());
    for (size_t k = 0; k < parts.size(); ++k) {
        EngineeringCarryPutLe32(fw.data() + 16 + 8 * k, 0x10000u * static_cast<u32>(k));
        EngineeringCarryPutLe32(fw.data() + 20 + 8 * k, parts[k]);
        for (u32 i = 0; i < parts[k]; ++i) fw.push_back(static_cast<u8>(i * 13 + k + seed));
    }
    return fw;
}

std::vector<u8> ReadBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
void WriteBytes(const std::filesystem::path& p, const std::vector<u8>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// ---- The checks ---------------------------------------------------------------------------------

TEST(CarriedChecks, PathValuesStayInsideTheStationFolder) {
    const struct {
        const char* value;
        bool accepted;
    } cases[] = {
        {"", true},
        {"Flash.ini", true},
        {"TMC\\Default", true},
        {"log/run 1", true},
        {"/etc/passwd", false},
        {"\\\\server\\x", false},
        {"C:\\fw.bin", false},
        {"..", false},
        {"..\\SYS.bin", false},
        {"a/../../b", false},
        {"a/ .. /b", false},
        {"~/x", false},
        {"a\tb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(StationPathRefusal(c.value).empty(), c.accepted) << StationPathRefusal(c.value);
    }
}

TEST(CarriedChecks, SettingsTextMustReadAsASettingsFile) {
    const struct {
        const char* name;
        std::string text;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"settings file", "[Setting]\r\nToolMode=0\r\n\r\n[RDSetting]\r\nDumpDebugFile=1\r\n", nullptr},
        {"confined paths", "[Setting]\r\nTMCFolder=Fast\r\nExtFlashFile=DAT\\Flash.ini\r\n", nullptr},
        {"empty", "  \r\n", "empty"},
        {"binary", std::string("[Setting]\r\nA=1\r\n\x01\x02", 18), "binary"},
        {"key before a section", "ToolMode=0\r\n[Setting]\r\n", "before the first section"},
        {"no key=value", "[Setting]\r\ngarbage\r\n", "no key=value line"},
        {"broken section", "[Setting\r\nA=1\r\n", "no section line"},
        {"path leaves", "[Setting]\r\nCopyImagePath=..\\..\\etc\r\n", "CopyImagePath"},
        {"absolute file", "[DeviceSetting]\r\nExtParaFile=/tmp/p.ini\r\n", "ExtParaFile"},
        {"other path key", "[Setting]\r\nLogPath=C:\\log\r\n", "LogPath"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = CarriedSettingsRefusal(c.text);
        if (!c.refusal) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        }
    }
}

TEST(CarriedChecks, FirmwareHeaderMustFitTheImage) {
    std::vector<u8> cut = SysBin({5000}, 1);
    cut.resize(cut.size() - 1);
    const struct {
        const char* name;
        std::vector<u8> image;
        const char* refusal;
    } cases[] = {
        {"two parts", SysBin({5000, 300}, 1), nullptr},
        {"no part", SysBin({}, 1), "no code part"},
        {"too many parts", SysBin({10}, 1, 17), "more than 16"},
        {"part past the end", cut, "past the end"},
        {"shorter than the header", std::vector<u8>(100, 0), "shorter than its header"},
        {"larger than the buffer", SysBin({0x3C000, 0x3C000}, 1), "larger than the firmware buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = CarriedFirmwareRefusal(c.image);
        if (!c.refusal) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        }
    }
}

TEST(CarriedChecks, SettingsChangesNameEveryChangedKey) {
    EXPECT_EQ(SettingsChanges("[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n", "[A]\r\nx=1\r\ny=5\r\nw=0\r\n[B]\r\n"),
              (std::vector<std::string>{"[A] y: 2 -> 5", "[A] w: (none) -> 0", "[B] z: 3 -> (none)"}));
    EXPECT_TRUE(SettingsChanges(kDriveText, kDriveText).empty());
}

// ---- The commands on the window's side ----------------------------------------------------------

struct CarryRecorder {
    void Attach(EngineeringCommands& c) {
        c.carry.formReady = [this] { return ready; };
        c.carry.saveSettings = [this] {
            ++saves;
            return saveOk;
        };
        c.carry.reloadSettings = [this](const std::string& text) {
            reloaded.push_back(text);
            return true;
        };
        c.carry.startRun = [this](bool mpt) { runs.push_back(mpt); };
    }
    bool ready = true, saveOk = true;
    int saves = 0;
    std::vector<std::string> reloaded;
    std::vector<bool> runs;
};

TEST(CarryK1, SavesAndStartsASortRunOnlyInSortMode) {
    const struct {
        const char* name;
        u8 toolMode;
        bool ready, saveOk;
        CarryEnd end;
        int saves;
        size_t runs;
    } cases[] = {
        {"SORT", kToolSort, true, true, CarryEnd::RunStarted, 1, 1},
        {"MPT", kToolMpt, true, true, CarryEnd::NotOffered, 0, 0},
        {"window not ready", kToolSort, false, true, CarryEnd::NotOffered, 0, 0},
        {"settings not saved", kToolSort, true, false, CarryEnd::NotApplied, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngineeringHost host;
        platform::ScriptedPrompt prompt;
        EngineeringFrame frame{host, prompt};
        EngineeringCommands commands{frame};
        CarryRecorder rec;
        rec.ready = c.ready;
        rec.saveOk = c.saveOk;
        rec.Attach(commands);
        const u8 old = AP_INIState.ToolMode;
        AP_INIState.ToolMode = c.toolMode;
        EXPECT_EQ(commands.K1_BtnClick(), c.end);
        AP_INIState.ToolMode = old;
        EXPECT_EQ(rec.saves, c.saves);
        EXPECT_EQ(rec.runs.size(), c.runs);
        // The SORT run as the tool mode stands.
        if (c.runs) {
            EXPECT_FALSE(rec.runs[0]);
        }
    }
}

// ---- K2: a drive that runs the sorting program ---------------------------------------------------

class CarryK2 : public loadertest::LoaderBlockTest {
protected:
    void SetUp() override {
        LoaderBlockTest::SetUp();
        platform::SetProgramFolder(Dir());
        AP_INIState.ToolMode = kToolSort;
        AP_INIState.EnQUORBENK1K2K3 = 1;
        std::filesystem::create_directories(Dir() / "SYS");
        std::snprintf(AP_Param.sSysFwBin, sizeof AP_Param.sSysFwBin, "%s",
                      (Dir() / "SYS" / "FW.bin").c_str());
        commands.programFolder = Dir();
        rec.Attach(commands);
        host.SetPorts(8, {kPort});
    }
    void TearDown() override {
        AP_INIState.EnQUORBENK1K2K3 = 0;
        AP_INIState.ToolMode = 0;
        LoaderBlockTest::TearDown();
    }

    // The drive as a SORT run with the settings and firmware carried leaves it (the pages written
    // by the run's own page writer), then running the sorting program; the station meanwhile
    // holds other settings and an older firmware.
    void CarryOnDrive(const std::string& text, const std::vector<u8>& fw, bool loaderPage = true,
                      drivesim::NandPage infoAt = {0, 0, 0, 0}) {
        SetIniText(IniTextId::Setting, text);
        WriteBytes(AP_Param.sSysFwBin, fw);
        Attach();
        if (loaderPage) {
            std::vector<u8> info(loadertest::kPageBytes, 0);
            std::memcpy(info.data(), AP_FwFunc.LdbkBlocksTag, sizeof AP_FwFunc.LdbkBlocksTag);
            infoAt.page = AP_FlashSet.wPageMap[0];
            ASSERT_EQ(
                drivesim::Nand(*drive_).Program(infoAt, 0, 0, info.data(), static_cast<u32>(info.size())),
                drivesim::NandResult::Ok);
        }
        ASSERT_TRUE(VP_WritePatternPages(kPort, "SN", "WWN", work_.data()));
        drive_->SetMode(drivesim::ControllerMode::Rdt);
        SetIniText(IniTextId::Setting, kStationText);
        WriteBytes(AP_Param.sSysFwBin, oldFw);
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const auto& s : prompt.shown()) out.push_back(s.text);
        return out;
    }

    FakeEngineeringHost host;
    platform::ScriptedPrompt prompt;
    EngineeringFrame frame{host, prompt};
    EngineeringCommands commands{frame};
    CarryRecorder rec;
    std::vector<u8> driveFw = SysBin({20000, 700}, 3);
    std::vector<u8> oldFw = SysBin({9000}, 9);
};

TEST_F(CarryK2, ConfirmedSettingsAndFirmwareReplaceTheStationsAndStartAnMptRun) {
    CarryOnDrive(kDriveText, driveFw);
    prompt.QueueAnswer(PromptAnswer::Yes);
    EXPECT_EQ(commands.K2_BtnClick(), CarryEnd::RunStarted);
    EXPECT_EQ(ReadBytes(Dir() / "SYS" / "FW.bin"), driveFw);
    EXPECT_EQ(rec.reloaded, std::vector<std::string>{kDriveText});
    EXPECT_EQ(rec.runs, std::vector<bool>{true});
    EXPECT_EQ(ReadBytes(Dir() / "staging" / "K2" / "FW.bin"), driveFw);
    ASSERT_EQ(prompt.shown().size(), 1u);
    const std::string q = prompt.shown()[0].text;
    EXPECT_NE(q.find("port 6"), std::string::npos) << q;
    EXPECT_NE(q.find("[Setting] ToolMode: 1 -> 0"), std::string::npos) << q;
    EXPECT_NE(q.find("[Setting] TMCFolder: Default -> Fast"), std::string::npos) << q;
    EXPECT_NE(q.find("13096 bytes -> 24796 bytes (ZVSYS BIN V01, 2 code parts)"), std::string::npos) << q;
    EXPECT_FALSE(host.runLockHeld);
    EXPECT_EQ(host.restores, 1);
}

// The loader page only on the second channel's second loader block: the pages of that channel
// come from its slot of the page buffer.
TEST_F(CarryK2, TheFirstBlockWithAValidLoaderPageGivesBoth) {
    CarryOnDrive(kDriveText, driveFw, true, {1, 1, 2, 0});
    prompt.QueueAnswer(PromptAnswer::Yes);
    EXPECT_EQ(commands.K2_BtnClick(), CarryEnd::RunStarted);
    EXPECT_EQ(ReadBytes(Dir() / "SYS" / "FW.bin"), driveFw);
    EXPECT_EQ(rec.reloaded, std::vector<std::string>{kDriveText});
}

TEST_F(CarryK2, WithoutConfirmationOnlyTheStagingFolderIsWritten) {
    CarryOnDrive(kDriveText, driveFw);
    prompt.QueueAnswer(PromptAnswer::No);
    EXPECT_EQ(commands.K2_BtnClick(), CarryEnd::NotConfirmed);
    EXPECT_EQ(ReadBytes(Dir() / "SYS" / "FW.bin"), oldFw);
    EXPECT_TRUE(rec.reloaded.empty());
    EXPECT_TRUE(rec.runs.empty());
    EXPECT_EQ(ReadBytes(Dir() / "staging" / "K2" / "FW.bin"), driveFw);
}

TEST_F(CarryK2, RefusedPiecesChangeNothingAndStartNoRun) {
    std::vector<u8> manyParts = SysBin({2000}, 3, 17);
    const struct {
        const char* name;
        std::string text;
        std::vector<u8> fw;
        bool loaderPage;
    } cases[] = {
        {"no valid loader page", kDriveText, driveFw, false},
        {"a path out of the station folder", "[Setting]\r\nToolMode=0\r\nCopyImagePath=../../etc\r\n",
         driveFw, true},
        {"a firmware header with too many parts", kDriveText, manyParts, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clear();
        CarryOnDrive(c.text, c.fw, c.loaderPage);
        EXPECT_EQ(commands.K2_BtnClick(), CarryEnd::NothingTaken);
        EXPECT_EQ(Texts(),
                  std::vector<std::string>{
                      "K2: no drive gave settings and firmware that pass the checks. Nothing changed."});
        EXPECT_EQ(ReadBytes(Dir() / "SYS" / "FW.bin"), oldFw);
        EXPECT_TRUE(rec.runs.empty());
        EXPECT_TRUE(rec.reloaded.empty());
        EXPECT_FALSE(host.runLockHeld);
    }
}

TEST_F(CarryK2, ADriveOutsideTheSortingProgramIsAskedToChange) {
    CarryOnDrive(kDriveText, driveFw);
    drive_->SetMode(drivesim::ControllerMode::Loader);
    EXPECT_EQ(commands.K2_BtnClick(), CarryEnd::NothingTaken);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Please transform to RDT mode !!"});
    EXPECT_TRUE(rec.runs.empty());
}

// ---- K3: a drive that runs its system firmware ----------------------------------------------------

class CarryK3 : public readbacktest::ReadBackTest {
protected:
    void SetUp() override {
        ReadBackTest::SetUp();
        platform::SetProgramFolder(Dir());
        commands.programFolder = Dir();
        rec.Attach(commands);
    }
    void TearDown() override {
        std::memset(AP_OtSet.ucFwSizeRecord, 0, sizeof AP_OtSet.ucFwSizeRecord);
        ReadBackTest::TearDown();
    }

    // The drive as a download leaves it, with a firmware file whose header names its three parts
    // and the size record the run stores; then running its system firmware.
    void Download(int sizeDelta = 0) {
        fw_ = ReadBytes(AP_Param.sSysFwBin);
        std::memset(fw_.data(), 0, 144);
        std::memcpy(fw_.data(), kSysFwTag, 15);  // the system firmware reads its header page by this tag
        fw_[15] = 3;
        for (int k = 0; k < 3; ++k) {
            EngineeringCarryPutLe32(fw_.data() + 16 + 8 * k, AP_FwSet.CodePart[k].dwOffset);
            EngineeringCarryPutLe32(fw_.data() + 20 + 8 * k, AP_FwSet.CodePart[k].dwLenth);
        }
        WriteBytes(AP_Param.sSysFwBin, fw_);
        const u32 size = static_cast<u32>(static_cast<int>(fw_.size()) + sizeDelta);
        const u8 record[5] = {static_cast<u8>(size >> 24), static_cast<u8>(size >> 16),
                              static_cast<u8>(size >> 8), static_cast<u8>(size),
                              static_cast<u8>((size + kPageBytes - 1) / kPageBytes)};
        std::memcpy(AP_OtSet.ucFwSizeRecord, record, sizeof record);
        AttachDrive();
        WriteLoaderBlock();
        ASSERT_TRUE(VP_JumpToSystem(kPort, work_.data())) << Ctl().bootRefusal;
        WriteBytes(AP_Param.sSysFwBin, oldFw_);
        SetIniText(IniTextId::Setting, kStationText);
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const auto& s : prompt.shown()) out.push_back(s.text);
        return out;
    }

    FakeEngineeringHost host;
    platform::ScriptedPrompt prompt;
    EngineeringFrame frame{host, prompt};
    EngineeringCommands commands{frame};
    CarryRecorder rec;
    std::vector<u8> fw_;
    std::vector<u8> oldFw_ = SysBin({9000}, 9);
};

TEST_F(CarryK3, ConfirmedCodeBlockContentsReplaceTheStationsFilesPartByPart) {
    Download();
    host.SetPorts(8, {kPort});
    prompt.QueueAnswer(PromptAnswer::Yes);
    testsupport::LogCapture log;
    EXPECT_EQ(commands.K3_BtnClick(), CarryEnd::RunStarted)
        << log.text().substr(log.text().size() > 4000 ? log.text().size() - 4000 : 0);
    const std::vector<u8> got = ReadBytes(AP_Param.sSysFwBin);
    ASSERT_EQ(got.size(), fw_.size());
    // Each part at its own place in the file, though the download starts each on a page of its
    // own; the system parameter page in part 0 is the drive's (the download rebuilt it).
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 0x1000, fw_.begin()));
    const size_t part1 = 0x1000 + AP_FwSet.CodePart[0].dwLenth;
    EXPECT_TRUE(std::equal(got.begin() + static_cast<long>(part1), got.end(),
                           fw_.begin() + static_cast<long>(part1)));
    ASSERT_EQ(rec.reloaded.size(), 1u);
    EXPECT_EQ(rec.reloaded[0], "[Setting]\r\nToolMode=0\r\n");
    EXPECT_EQ(rec.runs, std::vector<bool>{true});
}

TEST_F(CarryK3, ASizeRecordThatDisagreesWithTheHeaderIsRefused) {
    Download(+1);
    host.SetPorts(8, {kPort});
    EXPECT_EQ(commands.K3_BtnClick(), CarryEnd::NothingTaken);
    EXPECT_EQ(ReadBytes(AP_Param.sSysFwBin), oldFw_);
    EXPECT_TRUE(rec.runs.empty());
    EXPECT_EQ(Texts(),
              std::vector<std::string>{
                  "K3: no settings and firmware that pass the checks on port(s) 6. Nothing changed."});
}

TEST_F(CarryK3, EveryDriveTakenMustGiveBoth) {
    Download();
    // An earlier port's drive runs system firmware without a code block to read.
    drivesim::DriveConfig bare;
    bare.mode = drivesim::ControllerMode::SystemFirmware;
    AddSata(1, bare);
    host.SetPorts(8, {1, kPort});
    EXPECT_EQ(commands.K3_BtnClick(), CarryEnd::NothingTaken);
    EXPECT_EQ(ReadBytes(AP_Param.sSysFwBin), oldFw_);
    EXPECT_TRUE(rec.runs.empty());
    EXPECT_TRUE(rec.reloaded.empty());
}

TEST_F(CarryK3, ADriveOutsideItsSystemFirmwareIsAskedToChange) {
    AttachDrive();
    host.SetPorts(8, {kPort});
    EXPECT_EQ(commands.K3_BtnClick(), CarryEnd::NothingTaken);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Please transform to SYS mode !!"});
    EXPECT_TRUE(rec.runs.empty());
}

}  // namespace
