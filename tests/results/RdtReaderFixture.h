// A simulated drive whose RDT program or sorting firmware left result blocks, and the detail
// window's state with its result folders, for the tests of the two result readers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/results/RdtResultReader.h"
#include "SortResultFixture.h"
#include "TestSupport.h"
#include "drivesim/SimRdtResults.h"

namespace results {

class RdtReaderTest : public testsupport::SortResultDriveTest {
public:
    ~RdtReaderTest() override = default;

protected:
    void SetUp() override {
        SortResultDriveTest::SetUp();
        AP_Flash.wTotalBlock = 64;
        AP_Flash.wCEExtendBlock = 0;
        AP_FlashSet.ucCellType = 2;
        AP_FlashSet.wPages = 128;
        AP_FlashSet.wBlocks = 64;
        st_.port = kPort;
        st_.ucPlaneCount = 2;
        st_.driveSN = "SN/../RDT01";
        const std::filesystem::path root = dir_->path() / "show";
        auto folder = [&](const char* name) {
            std::filesystem::create_directories(root / name);
            return (root / name).string() + "/";
        };
        st_.folders.openFileTime = folder("");
        st_.folders.rawData = folder("Raw_Data");
        st_.folders.factoryOK = folder("Sorting_OK/Factory_OK");
        st_.folders.sortingLogOK = folder("Sorting_OK/SortingLog_OK");
        st_.folders.factoryNG = folder("Sorting_NG/Factory_NG");
        st_.folders.sortingLogNG = folder("Sorting_NG/SortingLog_NG");
    }

    // Four dies on 2 channels x 2 banks, all passed, each pair with its result block.
    drivesim::SimRdtResult Passing() {
        drivesim::SimRdtResult r;
        r.serial = st_.driveSN;
        r.runTime = 1440000;
        for (u8 b = 0; b < 2; ++b)
            for (u8 ch = 0; ch < 2; ++ch) {
                drivesim::SimRdtDie d;
                d.channel = ch;
                d.bank = b;
                d.badBlocks = static_cast<u16>(3 + ch + 2 * b);
                d.planeBad = {static_cast<u16>(1 + ch), static_cast<u16>(2 + 2 * b), 0, 0};
                r.dies.push_back(d);
                drivesim::SimRdtPair p;
                p.channel = ch;
                p.bank = b;
                p.block = GoodBlock(ch, b, static_cast<u16>(40 + 10 * (2 * b + ch)));
                r.pairs.push_back(p);
            }
        return r;
    }
    // The die at channel 1, bank 0 failed (P05 then P07) with its bad blocks at the drive's limit.
    static void FailDie1(drivesim::SimRdtResult& r) {
        r.maxBadPerDie = 5;
        r.dies[1].result = 0x03;  // ch 1 bank 0: P05 then P07
        r.dies[1].badBlocks = 5;  // at its limit: red
        r.dies[1].factoryBad = 2;
        r.dies[1].flashId = {0x89, 0x88, 0x3C, 0x32, 0xA1, 0x00, 0x01};
    }
    // Two records of channel 1, bank 0 (a program failure on two planes, an ECC one over the
    // threshold), a factory-bad unit in its region, and a third record naming channel 0, bank 1,
    // whose type the caller sets.
    static drivesim::SimRdtError& AddErrorRecords(drivesim::SimRdtResult& r) {
        r.factoryBytes = {{(16 * 1 + 0) * 784 + 2, 0x21}};
        drivesim::SimRdtError e;
        e.channel = 1;
        e.bank = 0;
        e.type = 2;
        e.planes = 0x3;
        e.unit = 0x20;
        e.page = 0x40;
        e.action = 1;
        e.time = 800;
        r.errors.push_back(e);
        e.type = 0;
        e.planes = 0x1;
        e.errorBits = 37;
        e.slc = true;
        r.errors.push_back(e);
        e.channel = 0;
        e.bank = 1;
        r.errors.push_back(e);
        return r.errors.back();
    }
    bool Read(const drivesim::SimRdtResult& r, RdtReadOptions options = {}) {
        std::string error;
        EXPECT_TRUE(drivesim::WriteRdtResult(*drive_, r, error)) << error;
        for (const drivesim::SimRdtPair& p : r.pairs) st_.wPortRsltBlk[p.channel][p.bank] = p.block;
        DriveResultPages pages(kPort);
        return Show(pages, options);
    }
    // The reader under test.
    virtual bool Show(ResultPageSource& pages, const RdtReadOptions& options) {
        return ShowRDTResult(st_, pages, options);
    }
    std::string Text(const std::string& name) {
        auto it = st_.texts.find(name);
        return it == st_.texts.end() ? std::string("<none>") : it->second;
    }
    std::uint32_t Colour(const std::string& name) {
        auto it = st_.colours.find(name);
        return it == st_.colours.end() ? 0xFFFFFFFF : it->second;
    }
    const std::vector<std::vector<std::string>>& Rows(const char* name) { return st_.rows[name]; }
    // A fresh drive and window state for the next case of a table.
    void Fresh() {
        TearDown();
        st_ = {};
        SetUp();
    }
    // A case of a table: a passing drive as the case shapes it, read on a fresh drive and window
    // for every case after the first.
    template <typename Shape>
    bool ReadCase(bool& first, Shape shape) {
        if (!first) Fresh();
        first = false;
        drivesim::SimRdtResult r = Passing();
        shape(r);
        return Read(r);
    }

    RdtDetailState st_;
    testsupport::ScriptedPromptScope prompt_;
};

}  // namespace results
