// What the whole MPT port worker needs on a simulated station beyond the download's fixture: the
// settings of the module test, preformat, download, R/W test and SMART step with the run's
// diagnostic program, and drives that come to the line in their loaders with the DQS sweep's
// answer, the port's loader blocks, table buffers and system-table image. The end-to-end test of
// many ports and the whole-run benchmark share it.
#pragma once

#include <cstring>
#include <set>
#include <vector>

#include "DownloadFixture.h"
#include "KQLib/images/V_RemapModel.h"
#include "KQLib/settings/LibUtil.h"
#include "RunStepSettings.h"

namespace portworkertest {

using namespace downloadtest;

// Module test, preformat, download, R/W test, SMART.
inline const std::set<int> kMptItems = {1, 9, 10, 12, 43};

// What a port's drive and records need beyond the settings: its own table buffers and copy of the
// system-table image.
struct PortBuffers {
    std::vector<u8> kept, erase, virt, sysImage, ratio;
};

// The settings of the whole MPT run, after the download fixture's set-up; gdp holds the run's
// diagnostic program. False when the program's parameter block could not be written.
inline bool UseWorkerSettings(DownloadTest& station, std::vector<u8>& gdp) {
    SetFlashGeometry(AP_FlashSet, AP_Flash);
    AP_INIState.ChangeFWDelay = 1000;
    std::strcpy(AP_INIState.ModelNum, AP_DevSet.ModelNum);
    if (!testsupport::UseGdpImage(kPort, gdp)) return false;
    AP_INIState.EnCheckDlyRange = 1;
    AP_INIState.NandSweepFirst = 1;
    AP_INIState.DQSIORange = 5;
    station.WriteDatFile("DAT/Pattern.bin", std::vector<u8>(16 * 1024, 0x5C));
    return true;
}

// The port's drive as a new one comes to the line, in its loader, and the port's buffers (copies
// of the station's tables). False when the drive's firmware geometry could not be worked out.
inline bool PrepareLoaderDrive(const DownloadTest& station, drivesim::SimDrive& drive, u8 port,
                               PortBuffers& b) {
    drivesim::ResetNand(drive, loadertest::kSmallNand, 1 + port);
    drivesim::ControllerState& s = drive.State<drivesim::ControllerState>();
    s.loaderPageMap[0] = AP_FlashSet.wPageMap[0];
    s.sweepResult = {3, 4, 5, 6, 0, 9, 1, 10, 0, 9, 1, 10};
    _AP_Instance& inst = AP_Instance[port];
    for (int ch = 0; ch < 2; ++ch)
        for (int bk = 0; bk < 2; ++bk) {
            s.loaderBlocks[ch * 8 + bk] = loadertest::kLoaderMask;
            inst.ldrblk[ch * 8 + bk] = loadertest::kLoaderMask;
        }
    inst.ucLoaderBlockCount = 2;
    b = {station.kept_, station.erase_, station.virt_, station.sysImage_, std::vector<u8>(512, 0)};
    inst.pKeptInfoBuf = b.kept.data();
    inst.pEraseCountBuf = b.erase.data();
    inst.pVectorCopyBuf = b.virt.data();
    inst.pSysTableImage = b.sysImage.data();
    inst.pDefRatioBuf = b.ratio.data();
    inst.wTotalGoodBU = 30;
    inst.wScanBlockUnit = 5;
    std::strcpy(inst.szDriveSN, "SN0001");
    RemapEnv env;
    if (!vRM_MakeRemapEnv(port, "SN", env)) return false;
    s.fwGeometry = remaptest::FwGeo(env.geo);
    return true;
}

}  // namespace portworkertest
