// The early-ratio figures a port's row shows ("Pass(n)": the criterion minus the drive's bad SBUs)
// belong to that port: two ports generate their tables side by side on drives whose geometries
// give different criteria, and each row shows its own drive's figure.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "KQLib/images/V_RemapChecks.h"
#include "KQLib/images/V_RemapProcess.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/SectionSetting.h"
#include "KQLib/run/PortPanelRender.h"
#include "KQLib/run/PortRunState.h"
#include "RemapFixture.h"
#include "TestSupport.h"

namespace {

using remaptest::GeoSpec;
using remaptest::ListBuf;

struct PortDrive {
    u8 port;
    GeoSpec shape;
    std::vector<u32> bad;  // the drive's bad-block list
};

// One port's table generation, with buffers of its own.
struct PortTables {
    RemapEnv env;
    std::vector<u8> image = std::vector<u8>(kSysTableImageBytes);
    std::vector<u8> ratio = std::vector<u8>(kRatioBufBytes);
    std::vector<u8> vinfo = std::vector<u8>(kVirtualInfoBufBytes);
    u16 earlyBadSbus = 0;

    explicit PortTables(const PortDrive& d) : env(remaptest::MakeEnv(d.shape)) {
        env.port = d.port;
        env.set.FWblkQnty = 4;
        env.set.QBT_Qnty = 1;
        env.set.HspdSbuCount = 2;
        env.set.FwPerPlaneBad = 40;  // filter 0: 40 per plane, divided by the drive's planes
    }
    void Run(const std::vector<u32>& bad) {
        ListBuf lb(bad, 1024);
        RemapPortState state;
        vRM_RemapProcess(env, lb.list, SysTableBufSet{image.data(), ratio.data(), vinfo.data()}, state);
        earlyBadSbus = DefRatioSet(ratio.data() + DefRatioSet::kBytes).SbuBadCount();
    }
};

class PortRowFigures : public testsupport::SettingsTest {};

TEST_F(PortRowFigures, EachRowShowsItsOwnDrivesCriterionWhilePortsRunSideBySide) {
    const std::vector<PortDrive> drives = {
        {0,
         {.C = 2, .banks = 2, .P = 2, .blocks = 128},
         {MakeBadRec(5, 0x21, 0, 0), MakeBadRec(9, 0x22, 1, 0)}},
        {1,
         {.C = 2, .banks = 2, .P = 4, .blocks = 256},
         {MakeBadRec(3, 0x21, 0, 0), MakeBadRec(7, 0x24, 1, 1), MakeBadRec(11, 0x28, 0, 1)}},
    };
    std::vector<PortTables> tables;
    for (const PortDrive& d : drives) {
        AP_Instance[d.port] = {};
        tables.emplace_back(d);
    }
    ASSERT_NE(vRM_EarlyRatioCriterion(tables[0].env), vRM_EarlyRatioCriterion(tables[1].env));
    {
        std::vector<std::jthread> workers;
        for (size_t i = 0; i < drives.size(); ++i)
            workers.emplace_back([&, i] {
                for (int round = 0; round < 10; ++round) tables[i].Run(drives[i].bad);
            });
    }
    PanelSettings settings;
    settings.toolMode = kToolMpt;
    settings.enShowFreeBlkInfo = true;
    for (size_t i = 0; i < drives.size(); ++i) {
        const u8 port = drives[i].port;
        WritePortRecord(port, [](_PortDevInfo& r) {
            r.nPortFound = r.nPortChipConnect = 1;
            r.nExecuteStatus = kExecPass;
        });
        const int want = vRM_EarlyRatioCriterion(tables[i].env) - tables[i].earlyBadSbus;
        const std::string row = RenderPortPanel(TakePortSnapshot(port, static_cast<int>(i)), settings).label1;
        EXPECT_NE(row.find(" Pass(" + std::to_string(want) + ") "), std::string::npos)
            << "port " << port + 1 << ": " << row;
    }
}

}  // namespace
