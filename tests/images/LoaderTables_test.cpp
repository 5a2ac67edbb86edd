// The NAND system tables through a simulated drive: the library's pages written to the drive's
// loader block with the loader's page writes, read back with the table readers on the port's
// real page reads, and the drive's firmware booting from them, or refusing to.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FwTableGeometry.h"
#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/access/V_RemapPortSource.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_Instance.h"
#include "RemapTablesFixture.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"

using namespace remaptest;
using drivesim::ControllerMode;
using drivesim::ControllerState;

namespace {

constexpr u8 kLoaderTablesPort = 3;
constexpr u8 kEccMode = 1;
constexpr u16 kCopyBlock = 1;  // block 0 of the loader map holds nothing: the readers fall back

class LoaderTables : public testsupport::SimStationTest {
protected:
    void SetUp() override {
        SimStationTest::SetUp();
        MakeTables({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 256, .ext = 8});
        for (u16 i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(2 * i + 1);
    }
    // Random tables of a geometry, generated as the tool writes them.
    void MakeTables(const GeoSpec& shape) {
        std::mt19937 rng(7);
        t_ = RandomTables{};
        t_.m.env = MakeEnv(shape);
        t_.m.env.set.DisableMptLog = 5;
        t_.m.env.port = kLoaderTablesPort;
        FillRandomTables(rng, t_, 12, 40, 30, 2);
        pages_ = Generate(t_.m);
        AP_Flash.ucSectorPerPage = t_.m.env.geo.SectorPerPage;
        AP_FlashSet.ucChannel = t_.m.env.geo.C;
    }

    // A drive in its loader whose loader map names blocks 0 and 1 of channel 0, bank 0, and the
    // port's records as the system parameter page would set them. Its firmware takes the tables'
    // geometry, or with ownGeometry keeps what it knows of its own NAND.
    void Attach(bool ownGeometry = false) {
        drivesim::DriveConfig config;
        config.mode = ControllerMode::Loader;
        drive_ = AddSata(kLoaderTablesPort, config);
        ControllerState& s = Ctl();
        s.loaderBlocks[0] = 0x03;
        if (!ownGeometry) s.fwGeometry = FwGeo(t_.m.env.geo);
        std::copy(std::begin(AP_FlashSet.wPageMap), std::end(AP_FlashSet.wPageMap), s.loaderPageMap.begin());
        AP_Instance[kLoaderTablesPort].aLoaderBlockNo[0] = 0;
        AP_Instance[kLoaderTablesPort].aLoaderBlockNo[1] = kCopyBlock;
    }
    ControllerState& Ctl() { return drive_->State<ControllerState>(); }

    // Writes logical loader-block page `logical` through the loader.
    void WriteLogical(int logical, const std::vector<u8>& page) {
        ASSERT_TRUE(VA_WritePage(kLoaderTablesPort, 0, 0, kCopyBlock, AP_FlashSet.wPageMap[logical], kEccMode,
                                 1, page.data(), static_cast<u32>(page.size() / 512), 0))
            << "logical page " << logical;
    }
    // The table pages (logical 4-23) of the model's channels; `edit` may change one before it goes.
    void WriteTables(int damagedLogical = -1, size_t at = 0, u8 value = 0) {
        for (int i = drivesim::kLdrFirstTablePage; i < drivesim::kLdrEndTablePage; ++i) {
            std::vector<u8> page = LoaderPage(pages_, i);
            if (page.empty() || i % 4 >= t_.m.env.geo.C) continue;
            if (i == damagedLogical) page[at] = value;
            WriteLogical(i, page);
        }
    }

    RandomTables t_;
    TablePageSet pages_;
    std::shared_ptr<drivesim::SimDrive> drive_;
};

// The pages come back through the port's page reads exactly as generated, and the firmware that
// boots from them uses no bad plane block of the model.
TEST_F(LoaderTables, WrittenTablesReadBackAndBoot) {
    Attach();
    WriteTables();
    const RemapGeometry& g = t_.m.env.geo;
    const LdrTableSource src = vRM_PortTableSource(kLoaderTablesPort);
    const size_t pageBytes = vRM_PageBytes(g);
    std::vector<u8> work(g.C * pageBytes);
    for (int index = drivesim::kLdrFirstTablePage; index < drivesim::kLdrEndTablePage; index += 4) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(vRM_ReadLdrTablePages(t_.m.env, src, static_cast<u8>(index), work));
        for (int ch = 0; ch < g.C; ++ch)
            EXPECT_TRUE(std::equal(work.begin() + ch * pageBytes, work.begin() + (ch + 1) * pageBytes,
                                   LoaderPage(pages_, index + ch).begin()))
                << "channel " << ch;
    }

    ASSERT_TRUE(VA_JumpToLoader(kLoaderTablesPort, 0));
    ASSERT_EQ(drive_->Mode(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    ASSERT_TRUE(Ctl().fwTables);
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b)
            for (int u = 0; u < g.N; ++u)
                for (int p = 0; p < g.P; ++p)
                    EXPECT_EQ(drivesim::FwBlockUsable(*drive_, ch, b, static_cast<u32>(u * g.P + p)),
                              t_.bad.count({ch, b, u, p}) == 0)
                        << "C" << ch << " B" << b << " U" << u << " P" << p;
}

// A damaged table page or system parameter page keeps the firmware from booting: the drive stays
// in its loader, and IDENTIFY after the jump names the loader, not the firmware.
TEST_F(LoaderTables, DriveRefusesToBootOnMalformedPages) {
    const struct {
        const char* name;
        int logical;
        size_t at;
        u8 value;
        const char* why;
    } cases[] = {
        {"defect page signature", 4, 0, 0x00, "tables: "},
        {"remap page bank marker", 12, 16 + 2, 0x01, "tables: "},
        {"system table signature", 20, 0, 0x00, "tables: "},
        {"system parameter page without its signature", drivesim::kLdrSysParamPage, 0, 0,
         "system parameter page: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attach();
        if (c.logical == drivesim::kLdrSysParamPage) {
            WriteTables();
            WriteLogical(c.logical, std::vector<u8>(vRM_PageBytes(t_.m.env.geo), 0x00));
        } else {
            WriteTables(c.logical, c.at, c.value);
        }
        EXPECT_TRUE(VA_JumpToLoader(kLoaderTablesPort, 0));
        EXPECT_EQ(drive_->Mode(), ControllerMode::Loader);
        std::vector<u8> identify(512);
        ASSERT_TRUE(VA_Identify(kLoaderTablesPort, identify.data(), 1));
        char model[kModelTextSize];
        IdentifyModelText(identify.data(), model);
        EXPECT_EQ(std::string(model).rfind(kLoaderModel, 0), 0u) << model;
        EXPECT_EQ(Ctl().bootRefusal.rfind(c.why, 0), 0u) << Ctl().bootRefusal;
        EXPECT_FALSE(Ctl().fwTables);
    }
}

// A drive as the station makes it knows its own flash: it boots from tables the tool made for a
// flash of that geometry (4 channels x 2 banks of 1,024 blocks, 2 planes, 16 KB pages).
TEST_F(LoaderTables, ADriveBootsTablesMadeForItsOwnFlash) {
    MakeTables({.C = 4, .banks = 2, .luns = 1, .P = 2, .blocks = 1024});
    Attach(true);
    const drivesim::NandGeometry& nand = drivesim::Nand(*drive_).Geometry();
    ASSERT_EQ(nand.channels, 4);
    ASSERT_EQ(nand.banks, 2);
    ASSERT_EQ(nand.blocks, 1024);
    WriteTables();
    ASSERT_TRUE(VA_JumpToLoader(kLoaderTablesPort, 0));
    EXPECT_EQ(drive_->Mode(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    ASSERT_TRUE(Ctl().fwTables);
    const auto& [ch, b, u, p] = *t_.bad.begin();
    EXPECT_FALSE(drivesim::FwBlockUsable(*drive_, ch, b, static_cast<u32>(u * 2 + p)));
}

// A drive whose loader block holds nothing from the tool boots as it always did, every block usable.
TEST_F(LoaderTables, EmptyLoaderBlockBootsAsBefore) {
    Attach();
    EXPECT_TRUE(VA_JumpToLoader(kLoaderTablesPort, 0));
    EXPECT_EQ(drive_->Mode(), ControllerMode::SystemFirmware);
    EXPECT_FALSE(Ctl().fwTables);
    EXPECT_TRUE(drivesim::FwBlockUsable(*drive_, 0, 0, 0));
}

}  // namespace
