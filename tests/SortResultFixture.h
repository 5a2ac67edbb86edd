// One drive in its diagnostic program on one port, with a small NAND (2 channels x 2 chip enables,
// 2 planes) whose result blocks and code blocks the tests fill through the simulated sorting
// firmware's writers, and the tool's flash records to match.
#pragma once

#include <cstring>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/transport/KQUtilBuffers.h"
#include "SimTestSupport.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimSortResults.h"

namespace testsupport {

class SortResultDriveTest : public SimStationTest {
protected:
    static constexpr u8 kPort = 6;
    static constexpr u32 kSpp = 32;
    static constexpr u32 kPageBytes = kSpp * 512;

    void SetUp() override {
        SimStationTest::SetUp();
        AP_FlashSet.wBlocks = 2048;  // the tool's bound on bad-table entries
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
        for (int k = 0; k < 4; ++k) AP_INIState.FwChannelSet[k] = static_cast<u8>(k);
        drivesim::DriveConfig config;
        config.mode = drivesim::ControllerMode::Diagnostic;
        drive_ = AddSata(kPort, config);
        SmallNand(*drive_, 256, 128, kSpp, 7);
        ResetPortRun(kPort);
        BindBuffers();
        dev_ = {};
    }
    void TearDown() override {
        std::memset(AP_RDT_Param.wRsltBlk[kPort], 0, sizeof AP_RDT_Param.wRsltBlk[kPort]);
        ErrorDetailBuffers[0][kPort][49] = nullptr;
        ResetPortRun(kPort);
        SimStationTest::TearDown();
    }
    // The buffers the main window allocates for the port.
    void BindBuffers() {
        AP_Instance[kPort].pKeptInfoBuf = kept_.data();
        AP_Instance[kPort].pEraseCountBuf = eraseCounts_.data();
        ErrorDetailBuffers[0][kPort][49] = detail49_.data();
    }

    drivesim::NandArray& Nand() { return drivesim::Nand(*drive_); }
    // The planes the drive's sorting program counts its dies' records by (the tool's flash type
    // keeps 2): with 1, a record leaves out what its die's table holds on plane 1.
    void DrivePlanes(u8 planes) {
        drivesim::NandGeometry g = Nand().Geometry();
        if (g.planes == planes) return;
        g.planes = planes;
        drivesim::ResetNand(*drive_, g, 7);
    }
    u16 GoodBlock(u8 ch, u8 bank, u16 from) {
        while (Nand().IsBad(ch, bank, from)) ++from;
        return from;
    }
    // A die with a result block at or after block 40, no bad blocks, passed.
    drivesim::SimSortDie Die(u8 ch, u8 bank) {
        drivesim::SimSortDie d;
        d.channel = ch;
        d.bank = bank;
        d.block = GoodBlock(ch, bank, static_cast<u16>(40 + 10 * (ch * 2 + bank)));
        return d;
    }
    void Write(const drivesim::SimSortRun& run, const drivesim::SimSortDie& die) {
        std::string error;
        ASSERT_TRUE(drivesim::WriteSortDie(*drive_, run, die, error)) << error;
    }
    void WriteAll(const drivesim::SimSortRun& run) {
        for (u8 b = 0; b < 2; ++b)
            for (u8 ch = 0; ch < 2; ++ch) Write(run, Die(ch, b));
    }
    void WriteFirmware(const drivesim::SimPreviousFirmware& fw) {
        std::string error;
        ASSERT_TRUE(drivesim::WritePreviousFirmware(*drive_, fw, error)) << error;
    }

    std::shared_ptr<drivesim::SimDrive> drive_;
    _PortDevInfo dev_{};
    std::vector<u8> kept_ = std::vector<u8>(kKeptInfoBufSize, 0);
    std::vector<u8> eraseCounts_ = std::vector<u8>(kTableBufSize, 0);
    std::vector<u8> detail49_ = std::vector<u8>(kErrorDetailSize, 0);
};

}  // namespace testsupport
