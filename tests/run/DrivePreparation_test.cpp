// The drives' preparation before a run, on simulated drives: a drive that does not answer its mode
// check runs failed while the others go on; a drive holding an NTFS partition refuses the run
// unless the settings say what to do with it; and a disk that cannot be told apart from a system
// disk is never written, whatever the settings say.
#include "KQLib/run/DrivePreparation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/records/SectionSetting.h"
#include "SimTestSupport.h"
#include "drivesim/SimPort.h"

namespace {

constexpr u8 kDrivePreparationPort = 1;

std::vector<u8> NtfsMbr() {
    std::vector<u8> s(512);
    s[446 + 4] = 0x07;  // the first entry: NTFS
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

class DrivePreparationTest : public testsupport::ControllerDriveTest {
protected:
    DrivePreparationTest() : ControllerDriveTest(kDrivePreparationPort, 10) {}
    void NtfsDrive() {
        Attach();
        drive_->WriteSectors(0, 1, NtfsMbr().data());
    }
    std::vector<u8> Sector0() {
        std::vector<u8> s(512);
        drive_->ReadSectors(0, 1, s.data());
        return s;
    }
};

TEST_F(DrivePreparationTest, ADriveWithoutAModeAnswerRunsFailed) {
    Attach();
    simPort_->InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xEC), 0, -1});
    const DrivePreparation out = PrepareDrives({kDrivePreparationPort}, {});
    EXPECT_EQ(out.commandTimeout, std::vector<u8>{kDrivePreparationPort});
    EXPECT_FALSE(out.refusal);
}

// A drive a Stop left booting (the previous run's start jumped it) answers no IDENTIFY for a while:
// it is asked again within the run start's window, not failed before the run; the drives of a
// station that do not answer are waited for once, together. A drive whose questions time out (it
// hangs) spends the window: it is asked twice at most, and the booting drives beside it still get
// their question after it.
TEST_F(DrivePreparationTest, ADriveStillBootingIsAskedAgainWithinTheRunStartsWindow) {
    constexpr u8 kOthers[] = {4, 9};
    constexpr u64 kTimeOutMs = 10 * 1000;  // the ports' command time-out
    struct Case {
        const char* name;
        ModeCheckWindow window;
        u64 bootingMs;  // IDENTIFY refused this long
        size_t hung;    // the last drives of the station whose IDENTIFY times out
        bool answers;   // the others
        u64 elapsedMs;
    };
    const Case cases[] = {
        {"MPT, SORT: answers at once", kLoaderCheckWindow, 0, 0, true, 0},
        {"MPT, SORT: boots a while", kLoaderCheckWindow, 1000, 0, true, 4 * 300},
        {"MPT, SORT: answers at the last question", kLoaderCheckWindow, 2700, 0, true, 9 * 300},
        {"MPT, SORT: never answers", kLoaderCheckWindow, 1000000, 0, false, 9 * 300},
        {"QC, MDI: boots its firmware", kSystemCheckWindow, 6500, 0, true, 7 * 1000},
        {"QC, MDI: answers at the last question", kSystemCheckWindow, 10000, 0, true, 10 * 1000},
        {"QC, MDI: never answers", kSystemCheckWindow, 10001, 0, false, 10 * 1000},
        {"MPT, SORT: every drive hangs", kLoaderCheckWindow, 0, 3, false, 6 * kTimeOutMs + 300},
        {"QC, MDI: every drive hangs", kSystemCheckWindow, 0, 3, false, 6 * kTimeOutMs + 1000},
        {"MPT, SORT: one hangs, two boot", kLoaderCheckWindow, 2000, 1, true, 2 * kTimeOutMs + 300},
        {"QC, MDI: one hangs, two boot", kSystemCheckWindow, 5000, 1, true, 2 * kTimeOutMs + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> ports = {kDrivePreparationPort};
        std::vector<std::shared_ptr<drivesim::SimDrive>> drives = {Attach()};
        for (u8 other : kOthers) {
            drives.push_back(AddSata(other));
            ports.push_back(other);
        }
        std::vector<u8> failed;
        for (size_t k = 0; k < ports.size(); ++k) {
            const bool hangs = k + c.hung >= ports.size();
            if (hangs)
                Sim(ports[k]).InjectFault(
                    {drivesim::FaultKind::Timeout, drivesim::CommandMatch::Ata(0xEC), 0, -1});
            if (hangs || !c.answers) failed.push_back(ports[k]);
        }
        const u64 start = clock_.NowMs();
        for (auto& d : drives) d->State<drivesim::ControllerState>().readyAtMs = start + c.bootingMs;
        DrivePreparationSettings settings;
        settings.noCheckPartition = true;
        settings.modeWindow = c.window;
        const DrivePreparation out = PrepareDrives(ports, settings);
        EXPECT_EQ(out.commandTimeout, failed);
        EXPECT_EQ(clock_.NowMs() - start, c.elapsedMs);
        EXPECT_FALSE(out.refusal);
    }
}

// The window is the one the run's start gives: the jump to the system firmware for QC and MDI, the
// loader check for every other mode and for the rewrite, which loads the diagnostic program.
TEST_F(DrivePreparationTest, TheWindowIsTheRunStartsWindow) {
    const struct {
        ProgramVariant variant;
        u8 toolMode;
        ModeCheckWindow window;
    } cases[] = {
        {ProgramVariant::Fenmora, kToolMpt, kLoaderCheckWindow},
        {ProgramVariant::Fenmora, kToolSort, kLoaderCheckWindow},
        {ProgramVariant::Fenmora, kToolQc, kSystemCheckWindow},
        {ProgramVariant::Fenmora, kToolMdi, kSystemCheckWindow},
        {ProgramVariant::Rewrite, kToolQc, kLoaderCheckWindow},
        {ProgramVariant::Rewrite, kToolMdi, kLoaderCheckWindow},
        {ProgramVariant::Rewrite, kToolMpt, kLoaderCheckWindow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.variant)) + ", mode " + std::to_string(c.toolMode));
        SetProgramVariant(c.variant);
        AP_INIState.ToolMode = c.toolMode;
        const ModeCheckWindow w = DrivePreparationSettingsFromRecords().modeWindow;
        EXPECT_EQ(w.polls, c.window.polls);
        EXPECT_EQ(w.ms, c.window.ms);
    }
    SetProgramVariant(ProgramVariant::Fenmora);
}

TEST_F(DrivePreparationTest, AnNtfsPartitionRefusesTheRunUnlessItMayBeRemoved) {
    struct Case {
        const char* name;
        DrivePreparationSettings settings;
        bool refused;
    };
    const Case cases[] = {
        {"partitions not checked", {true, false, 0}, false},
        {"volumes not to be deleted", {false, false, 0}, true},
        // The simulated disk is no disk of this machine: it cannot be told apart from a system
        // disk, so neither the layout delete nor the zeroing touches it.
        {"zeroing an unknown disk", {false, true, 0}, true},
        {"deleting the layout of an unknown disk", {false, true, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NtfsDrive();
        const DrivePreparation out = PrepareDrives({kDrivePreparationPort}, c.settings);
        EXPECT_TRUE(out.commandTimeout.empty());
        EXPECT_EQ(out.refusal.has_value(), c.refused);
        if (c.refused) {
            EXPECT_EQ(*out.refusal,
                      "Please remove the #2 SSD's disk partition (NTFS) before initialize the SSD.");
        }
        EXPECT_EQ(Sector0(), NtfsMbr());
    }
}

TEST_F(DrivePreparationTest, ADriveWithoutPartitionsIsReady) {
    Attach();
    const DrivePreparation out = PrepareDrives({kDrivePreparationPort}, {false, true, 0});
    EXPECT_TRUE(out.commandTimeout.empty());
    EXPECT_FALSE(out.refusal);
}

}  // namespace
