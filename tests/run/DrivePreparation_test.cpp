// The drives' preparation before a run, on simulated drives: a drive that does not answer its mode
// check runs failed while the others go on; a drive holding an NTFS partition refuses the run
// unless the settings say what to do with it; and a disk that cannot be told apart from a system
// disk is never written, whatever the settings say.
#include "KQLib/run/DrivePreparation.h"

#include <gtest/gtest.h>

#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "SimTestSupport.h"
#include "drivesim/SimPort.h"

namespace {

constexpr u8 kPort = 1;

std::vector<u8> NtfsMbr() {
    std::vector<u8> s(512);
    s[446 + 4] = 0x07;  // the first entry: NTFS
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

class DrivePreparationTest : public testsupport::ControllerDriveTest {
protected:
    DrivePreparationTest() : ControllerDriveTest(kPort, 10) {}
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
    const DrivePreparation out = PrepareDrives({kPort}, {});
    EXPECT_EQ(out.commandTimeout, std::vector<u8>{kPort});
    EXPECT_FALSE(out.refusal);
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
        const DrivePreparation out = PrepareDrives({kPort}, c.settings);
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
    const DrivePreparation out = PrepareDrives({kPort}, {false, true, 0});
    EXPECT_TRUE(out.commandTimeout.empty());
    EXPECT_FALSE(out.refusal);
}

}  // namespace
