// The station's made-up program images are the generator's output, byte for byte. Run with
// FENMORA_WRITE_STATION_IMAGES=1 to write them again after changing the generator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"
#include "drivesim/ProgramImages.h"

namespace {

TEST(StationImages, CommittedFilesMatchTheGenerator) {
    const std::filesystem::path station(FENMORA_STATION_DIR);
    if (std::getenv("FENMORA_WRITE_STATION_IMAGES")) {
        ASSERT_TRUE(drivesim::WriteStationProgramImages(station));
    }
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"GDP.bin", drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp)},
        {"SORT/SORT.bin", drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt)},
        {"DAT/ucode.bin", drivesim::MakeUcodeFile(drivesim::StationUcodeTags())},
    };
    for (const auto& f : files)
        EXPECT_EQ(testsupport::ReadFile(station / f.file), std::string(f.bytes.begin(), f.bytes.end()))
            << f.file;
}

}  // namespace
