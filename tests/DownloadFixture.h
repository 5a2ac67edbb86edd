// A drive in its loader (2 channels x 2 banks, 16 KB pages, loader blocks 0 and 2 of every die) and
// every input of a whole download: tables from a generated model in the port's system-table
// image, the settings, NAND-table and firmware files, a system firmware of three code parts with
// its system parameter page, and the sorting firmware image composed for the run.
#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "FwTableGeometry.h"
#include "ImageTestSupport.h"
#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/procedures/V_ProcDownload.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/transport/V_Access.h"
#include "LoaderBlockFixture.h"
#include "RemapTablesFixture.h"
#include "drivesim/LoaderBlockBoot.h"
#include "drivesim/ProgramImages.h"
#include "drivesim/SimPageFaults.h"
#include "platform/Paths.h"

namespace downloadtest {

using namespace loadertest;

inline constexpr const char* kWwn = "5000AB0123456789";
inline constexpr const char* kPsid = "PSID0123456789ABCDEFGHIJKLMN7K4Q";
inline constexpr u32 kSysPartBytes[3] = {40000, 16384, 1000};
inline constexpr size_t kSysParamAt = 16384;  // the second page of code part 0
inline constexpr size_t kFwHeaderBytes = 4096;

// The text of IDENTIFY words [word, word + words) as the drive sends them (byte pairs swapped).
inline std::string IdentifyText(const u8* id, int word, int words) {
    std::string s;
    for (int w = word; w < word + words; ++w) {
        s += static_cast<char>(id[2 * w + 1]);
        s += static_cast<char>(id[2 * w]);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Firmware files of other code parts than the drive's, for the download and the rewrite alike.
enum class FwChange {
    None,
    NamedOnly,             // the header names another code map than the run took
    ReplacedMidway,        // code part 1 changes under the write of the first copy
    HeaderReplacedMidway,  // a file whose header names part 0 shorter, before the header page
};
struct FwCase {
    const char* name;
    std::vector<u32> parts;  // the new file's code parts
    FwChange change;
    const char* why;  // the start of the reason of a failure (nullptr: it passes)
};
// The cases the download and the rewrite both meet, with the same outcome.
inline const std::vector<FwCase>& SharedFwCases() {
    static const std::vector<FwCase> cases = {
        {"part 0 shorter by 1000 bytes", {39000, 16384, 1000}, FwChange::None, nullptr},
        {"part 1 longer, over a page more", {40000, 20000, 1000}, FwChange::None, nullptr},
        {"four code parts",
         {40000, 16384, 1000, 5000},
         FwChange::None,
         "the firmware file's header names 4 code parts, the code block takes 3"},
        {"two code parts",
         {40000, 16384},
         FwChange::None,
         "the firmware file's header names 2 code parts, the code block takes 3"},
        {"a header that names another code map than the run took",
         {39000, 16384, 1000},
         FwChange::NamedOnly,
         "the firmware file's header gives code part 0 39000 bytes at 0x0, the code plan 40000 bytes"},
        {"the file replaced while the first copy's code is written",
         {40000, 16384, 1000},
         FwChange::ReplacedMidway,
         "copy 0 of the code block is not the firmware file as the drive would boot it: code page 58 "
         "differs"},
    };
    return cases;
}

class DownloadTest : public LoaderBlockTest {
protected:
    void SetUp() override {
        LoaderBlockTest::SetUp();
        testsupport::ResetImageRecords();
        testsupport::FillImageRecords();
        ChooseSmallFlash();
        testsupport::ImageTest::SetDieMap(2, 2);
        platform::SetProgramFolder(Dir());
        std::filesystem::create_directories(Dir() / "log");
        AP_FwFunc.bSwitch[2] = 1;
        AP_INIState.TestItemEnable[9] = 1;
        AP_INIState.TestItemEnable[10] = 1;
        AP_INIState.EnWWN = 1;
        AP_INIState.CBwritedummy = 2;
        std::strcpy(AP_DevSet.ModelNum, "Zarvo 2203 SSD");
        std::strcpy(AP_DevSet.FirmwareVer, "ZV1.0.0AB");
        std::strcpy(AP_DevSet.OUI, "5000AB");
        SetIniText(IniTextId::Setting, "[Setting]\r\nToolMode=0\r\n");
        WriteDatFile("sdr.bin", std::vector<u8>(3000, 0x5D));
        WriteDatFile("ddr.bin", std::vector<u8>(3000, 0xDD));
        std::strcpy(AP_Param.NandMENSDR, (Dir() / "sdr.bin").c_str());
        std::strcpy(AP_Param.NandMENDDR, (Dir() / "ddr.bin").c_str());
        WriteSystemFirmware();
        MakeTables();
        MakeSortImage();
    }
    void TearDown() override {
        AP_OtSet.pRdtImageBuf = nullptr;
        LoaderBlockTest::TearDown();
    }

public:
    // A system firmware file: a 4 KB header (tag, part count, each part's load offset and length),
    // then the code parts (three by default); the second page of part 0 is the system parameter
    // page (`paramPage` when given, else a blank page with its marker). Its code map goes into the
    // records as the firmware-file check puts it there.
    void WriteSystemFirmware(std::span<const u32> parts = kSysPartBytes,
                             const std::vector<u8>& paramPage = {}) {
        std::vector<u8> fw(kFwHeaderBytes, 0x48);
        std::memcpy(fw.data(), "DRV47_FWTAG_V01", 15);
        fw[15] = static_cast<u8>(parts.size());
        u32 at = kFwHeaderBytes;
        for (size_t i = 0; i < parts.size(); ++i) {
            AP_FwSet.CodePart[i] = {at, 0x10000u * static_cast<u32>(i), parts[i], 0, 0};
            const u32 map[2] = {AP_FwSet.CodePart[i].dwOffset, parts[i]};
            for (int k = 0; k < 8; ++k) fw[16 + 8 * i + k] = static_cast<u8>(map[k / 4] >> (8 * (k % 4)));
            for (u32 k = 0; k < parts[i]; ++k) fw.push_back(static_cast<u8>(k * 7 + i));
            at += parts[i];
        }
        AP_FwSet.bCodeCount = static_cast<u8>(parts.size());
        u8* param = fw.data() + kFwHeaderBytes + kSysParamAt;
        std::memset(param, 0, 16384);
        std::memcpy(param + 720, "ZVSSD", 5);
        if (!paramPage.empty())
            std::copy_n(paramPage.begin(), std::min<size_t>(paramPage.size(), 16384), param);
        sysFw_ = fw;
        testsupport::WriteFile(Dir() / "SYS.bin", std::string(fw.begin(), fw.end()));
        std::strcpy(AP_Param.sSysFwBin, (Dir() / "SYS.bin").c_str());
        std::strcpy(AP_Param.sRunFwBin, (Dir() / "SYS.bin").c_str());
        if (drive_) Ctl().systemFirmwareFile = sysFw_;
    }

    // Table pages of a random model of the drive's geometry at their slots of the system-table
    // image, and partial-good pages in their region.
    void MakeTables(int badPerDie = 4, int remapPct = 40, int virtPct = 30, int reservePerPlane = 2) {
        std::mt19937 rng(11);
        tables_ = remaptest::RandomTables{};
        tables_.m.env = remaptest::MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64});
        tables_.m.env.set.DisableMptLog = 5;
        tables_.m.env.port = kPort;
        remaptest::FillRandomTables(rng, tables_, badPerDie, remapPct, virtPct, reservePerPlane);
        pages_ = remaptest::Generate(tables_.m);
        sysImage_.assign(0xDC000, 0);
        for (int i = 4; i < 24; ++i) {
            const std::vector<u8> page = remaptest::LoaderPage(pages_, i);
            if (!page.empty()) std::copy(page.begin(), page.end(), sysImage_.begin() + (i - 4) * 0x4000);
        }
        for (int i = 0; i < 4; ++i) {
            u8* p = sysImage_.data() + 0x50000 + i * 0x4000;
            std::memcpy(p, "DRV470X_PAR_V000", 16);
            p[16] = static_cast<u8>(i);
        }
        kept_.assign(512, 0x3C);
        erase_.assign(128 * 1024, 0x11);
        virt_.assign(2048, 0x7E);
    }

    // The sorting firmware file and the image composed from it for the run.
    void MakeSortImage(size_t fileBytes = 0) {
        std::vector<u8> file = drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt);
        if (fileBytes) file.resize(fileBytes, 0x3E);
        sortFile_ = file;
        testsupport::WriteFile(Dir() / "SORT.bin", std::string(file.begin(), file.end()));
        rdtImage_.assign(kProgramImageSize, 0x66);
        std::copy(file.begin(), file.end(), rdtImage_.begin());
        ASSERT_TRUE(Write_RDT_FW_Bin_Data(rdtImage_));
        AP_OtSet.pRdtImageBuf = rdtImage_.data();
    }

    void UseSortMode(u8 sortingMode = 1) {
        AP_INIState.ToolMode = 1;
        AP_RDT_Param.RunSortingMode = sortingMode;
        std::strcpy(AP_Param.sRunFwBin, (Dir() / "SORT.bin").c_str());
        AP_FwSet.bCodeCount = 1;
        AP_FwSet.CodePart[0] = {0, 0, static_cast<u32>(sortFile_.size()), 0, 0};
    }

    // A drive in its loader with the port's buffers; its firmware knows the tables' geometry.
    void AttachDrive(u8 count = 2, bool usb = false) {
        Attach(count);
        if (usb) {  // the same drive behind a USB bridge instead
            const std::shared_ptr<drivesim::SimDrive> sata = drive_;
            const _AP_Instance choice = AP_Instance[kPort];
            drivesim::DriveConfig config;
            config.mode = drivesim::ControllerMode::Loader;
            drive_ = AddUsb(kPort, config);
            drivesim::ResetNand(*drive_, drivesim::Nand(*sata).Geometry(), 1);
            Ctl().loaderBlocks = sata->State<drivesim::ControllerState>().loaderBlocks;
            Ctl().loaderPageMap = sata->State<drivesim::ControllerState>().loaderPageMap;
            std::copy(std::begin(choice.ldrblk), std::end(choice.ldrblk), AP_Instance[kPort].ldrblk);
            AP_Instance[kPort].ucLoaderBlockCount = choice.ucLoaderBlockCount;
        }
        GiveBuffers(kPort);
        std::strcpy(AP_Instance[kPort].szDriveSN, "SN0001");
        Ctl().fwGeometry = remaptest::FwGeo(tables_.m.env.geo);
        // The controller knows its flash's spare bytes, the firmware it is meant to boot and its
        // interface's NAND tables.
        Ctl().spareBytes = AP_Flash.wSpareBytes;
        Ctl().systemFirmwareFile = sysFw_;
        Ctl().nandTableFiles[0] = std::vector<u8>(3000, 0x5D);
        Ctl().nandTableFiles[1] = std::vector<u8>(3000, 0xDD);
    }
    // The port's buffers and counts of a download from the fixture's tables.
    void GiveBuffers(u8 port) {
        _AP_Instance& inst = AP_Instance[port];
        inst.pKeptInfoBuf = kept_.data();
        inst.pEraseCountBuf = erase_.data();
        inst.pVectorCopyBuf = virt_.data();
        inst.pSysTableImage = sysImage_.data();
        inst.wTotalGoodBU = 30;
        inst.wScanBlockUnit = 5;
    }
    // Another system firmware in place of the fixture's: its first code page differs. Returns that
    // page as the drive should hold it.
    std::vector<u8> WriteChangedFirmware() {
        std::vector<u8> fw = sysFw_;
        for (size_t i = kFwHeaderBytes; i < kFwHeaderBytes + 100; ++i) fw[i] ^= 0xA5;
        testsupport::WriteFile(Dir() / "SYS.bin", std::string(fw.begin(), fw.end()));
        // The drive is now meant to boot the new firmware, and still boots the old one whole.
        if (drive_) {
            Ctl().earlierFirmwareFiles.push_back(Ctl().systemFirmwareFile);
            Ctl().systemFirmwareFile = fw;
        }
        return {fw.begin() + kFwHeaderBytes, fw.begin() + kFwHeaderBytes + kPageBytes};
    }

    // The case's new firmware as the run takes it: with NamedOnly the run keeps the code map of the
    // file it checked (part 0 of 40,000 bytes), and the file was replaced since.
    void WriteCaseFirmware(const FwCase& c) {
        WriteSystemFirmware(c.parts);
        if (c.change == FwChange::NamedOnly) AP_FwSet.CodePart[0].dwLenth = kSysPartBytes[0];
    }
    // Replaces the firmware file at page write `at` of the download, as the case changes it.
    void ReplaceUnderTheWrite(drivesim::PageWriteFaults& f, const FwCase& c, int at) {
        std::vector<u8> other = sysFw_;
        if (c.change == FwChange::ReplacedMidway) {
            // Code part 1 (logical page 58 onward) is no longer this file's.
            for (size_t i = kFwHeaderBytes + 40000; i < kFwHeaderBytes + 40100; ++i) other[i] ^= 0x3C;
        } else if (c.change == FwChange::HeaderReplacedMidway) {
            // Another build whose header names part 0 shorter, as a file of other sizes would.
            other[16 + 4] = static_cast<u8>(39000 & 0xFF);
            other[16 + 5] = static_cast<u8>(39000 >> 8);
        } else {
            return;
        }
        f.beforeWrite = [this, other, at](int n) {
            if (n == at) testsupport::WriteFile(Dir() / "SYS.bin", std::string(other.begin(), other.end()));
        };
    }

    bool Download(const char* serial = "SN-NEW-0001") {
        return VP_PROC_DownloadProgram(kPort, work_.data(), serial, kWwn, kPsid);
    }
    // Power off and on: the drive boots what it holds. The IDENTIFY text it then gives.
    drivesim::ControllerMode Boot() {
        drivesim::PowerCycle(*drive_);
        return drive_->Mode();
    }
    // Back in the loader (or another mode) with vendor commands enabled, where the run has a drive
    // before its download.
    void ToLoader(drivesim::ControllerMode mode = drivesim::ControllerMode::Loader) {
        drive_->SetMode(mode);
        Ctl().vendorEnabled = true;
    }
    // IDENTIFY of the drive as the tool reads it: serial number, firmware revision, model, WWN.
    struct Identity {
        std::string serial, firmware, model, wwn;
    };
    Identity Identify() {
        u8 id[512] = {};
        EXPECT_TRUE(VA_Identify(kPort, id, 1));
        char wwn[17];
        std::snprintf(wwn, sizeof wwn, "%04X%04X%04X%04X", id[216] | id[217] << 8, id[218] | id[219] << 8,
                      id[220] | id[221] << 8, id[222] | id[223] << 8);
        return {IdentifyText(id, 10, 10), IdentifyText(id, 23, 4), IdentifyText(id, 27, 20), wwn};
    }

    remaptest::RandomTables tables_;
    TablePageSet pages_;  // the table pages of tables_, as the image holds them
    std::vector<u8> sysFw_, sortFile_, rdtImage_, sysImage_, kept_, erase_, virt_;
};

}  // namespace downloadtest
