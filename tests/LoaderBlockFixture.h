// A small flash and a simulated drive in its loader for the loader-block page tests: 2 channels x
// 2 banks, 16 KB pages, 256 pages per block, the odd-page map, and the port's loader blocks chosen
// as blocks 0 and 2 of every die.
#pragma once

#include <cstring>
#include <filesystem>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/BuiltinTables.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"

namespace loadertest {

inline constexpr u8 kPort = 5;
inline constexpr u32 kPageBytes = 16384;
inline constexpr u16 kLoaderMask = 0x05;  // blocks 0 and 2
// The simulated drive's NAND of that flash.
inline constexpr drivesim::NandGeometry kSmallNand{
    .channels = 2, .banks = 2, .planes = 2, .blocks = 64, .pagesPerBlock = 256, .sectorsPerPage = 32};

inline u16 Le16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}
inline u32 Le32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

// The records of a chosen flash type, as applying it would leave them.
inline void ChooseSmallFlash() {
    AP_FlashSet.ucVendor = 0;
    AP_FlashSet.ucCellType = 2;
    AP_FlashSet.wBlocks = 64;
    AP_FlashSet.wPages = 256;
    AP_FlashSet.wPageSizeKB = 16;
    AP_FlashSet.ucLunNum = 1;
    AP_FlashSet.ucChannel = 2;
    AP_FlashSet.ucBankNum = 2;
    AP_FlashSet.ucEccMode = 1;
    AP_FlashSet.ucPlanes = 2;
    std::memset(AP_FlashSet.sPartNumber, 0, sizeof AP_FlashSet.sPartNumber);
    std::strcpy(AP_FlashSet.sPartNumber, "ZV8T16TLC0000001");
    for (u16 i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(2 * i + 1);
    AP_Flash.ucSectorPerPage = 32;
    AP_Flash.wSpareBytes = 2048;
    CopyFixedTag(AP_FwFunc.LdbkBlocksTag, FixedTagTable.LdbkBlocks);
    CopyFixedTag(AP_FwFunc.LdbkConfigTag, FixedTagTable.LdbkConfig);
    std::memset(AP_INIState.bBank_Ch_Remap, 0, sizeof AP_INIState.bBank_Ch_Remap);
    AP_INIState.LDR_PatchDrv0 = 0x0100002A;
    AP_INIState.LDR_PatchDrv1 = 0x0100002A;
    AP_INIState.En_CodeCompare = 1;
    AP_INIState.ToolMode = 0;
    const u32 lengths[3] = {100000, 16384, 1};
    for (int i = 0; i < 3; ++i) AP_FwSet.CodePart[i] = {0, static_cast<u32>(0x1000 * i), lengths[i], 0, 0};
}

class LoaderBlockTest : public testsupport::SimStationTest {
protected:
    void SetUp() override {
        SimStationTest::SetUp();
        ChooseSmallFlash();
        std::filesystem::create_directories(*dir_ / "DAT");
        WriteDatFile("DAT/ldr23_nops_op.bin", nops_);
        WriteDatFile("DAT/ldr23_nifc_cmd.bin", nifc_);
        work_.assign(128 * 1024, 0);
    }

public:
    std::filesystem::path Dir() const { return dir_->path(); }
    void WriteDatFile(const char* name, const std::vector<u8>& bytes) {
        testsupport::WriteFile(*dir_ / name, std::string(bytes.begin(), bytes.end()));
    }

    // A drive in its loader whose proposal and the port's choice name blocks 0 and 2 of each die.
    void Attach(u8 count = 2) {
        drivesim::DriveConfig config;
        config.mode = drivesim::ControllerMode::Loader;
        drive_ = AddSata(kPort, config);
        drivesim::ResetNand(*drive_, kSmallNand, 1);
        drivesim::ControllerState& s = Ctl();
        s.loaderPageMap[0] = AP_FlashSet.wPageMap[0];
        for (int ch = 0; ch < 2; ++ch)
            for (int bk = 0; bk < 2; ++bk) {
                s.loaderBlocks[ch * 8 + bk] = kLoaderMask;
                AP_Instance[kPort].ldrblk[ch * 8 + bk] = kLoaderMask;
            }
        AP_Instance[kPort].ucLoaderBlockCount = count;
    }
    drivesim::ControllerState& Ctl() { return drive_->State<drivesim::ControllerState>(); }

    // The bytes of physical page `page` of one loader block; empty when it was never written.
    std::vector<u8> NandPageAt(u8 ch, u8 bk, u16 block, u16 page, u32 bytes = kPageBytes) {
        std::vector<u8> out(bytes);
        const drivesim::NandResult r = drivesim::Nand(*drive_).Read(
            {ch, bk, block, page}, drivesim::NandArray::kEccRaw, 0, out.data(), bytes);
        if (r != drivesim::NandResult::Ok) out.clear();
        return out;
    }
    std::vector<u8> Logical(int logical, u8 ch = 0, u8 bk = 0, u16 block = 0, u32 bytes = kPageBytes) {
        return NandPageAt(ch, bk, block, AP_FlashSet.wPageMap[logical], bytes);
    }

    std::vector<u8> nops_ = std::vector<u8>(200, 0x4E);
    std::vector<u8> nifc_ = std::vector<u8>(700, 0x1C);
    std::vector<u8> work_;
    std::shared_ptr<drivesim::SimDrive> drive_;
};

}  // namespace loadertest
