// One drive with a controller on one port, and the image builders' flash type and die map in the
// settings records, for the production procedures.
#pragma once

#include <filesystem>
#include <string>

#include "ImageTestSupport.h"
#include "SimTestSupport.h"
#include "platform/Paths.h"

namespace testsupport {

class ProcedureDriveTest : public ControllerDriveTest {
protected:
    ProcedureDriveTest(u8 port, u16 timeoutSec) : ControllerDriveTest(port, timeoutSec) {}

    void SetUp() override {
        ControllerDriveTest::SetUp();
        ResetImageRecords();
        platform::SetProgramFolder(dir_->path());
        std::filesystem::create_directories(dir_->path() / "log");
        FillImageRecords();
        AP_INIState.ucodeoffset = ~0ull;
    }
    void TearDown() override {
        ResetImageRecords();
        ControllerDriveTest::TearDown();
    }

    // "DAT/Pattern.bin" beside the program.
    void PatternFile(const std::string& bytes) {
        std::filesystem::create_directories(dir_->path() / "DAT");
        WriteFile(dir_->path() / "DAT" / "Pattern.bin", bytes);
    }
};

}  // namespace testsupport
