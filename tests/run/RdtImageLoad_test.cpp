// Execute's SORT-mode load of the sorting program into the RDT image buffer: a whole image up to
// the buffer's size is read and composed, anything else leaves nothing that looks like an RDT
// program in the buffer, and the facts that Execute's checks refuse on come back.
#include "KQLib/run/RdtImageLoad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/log/Messages.h"
#include "drivesim/ProgramImages.h"

namespace {

using testsupport::ImageTest;

class RdtImageLoadTest : public ImageTest {
protected:
    std::string Write(const std::vector<u8>& bytes) {
        const auto path = dir_->path() / "SORT.bin";
        testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
        return path.string();
    }
    // What an earlier load left in the buffer.
    void Dirty() {
        std::fill(buffer_.begin(), buffer_.end(), u8{0});
        std::memcpy(&buffer_[768], "RDT_", 4);
    }
    std::vector<u8> buffer_ = std::vector<u8>(kProgramImageSize);
};

TEST_F(RdtImageLoadTest, LoadsAndComposesAWholeImage) {
    for (size_t size : {drivesim::kSimProgramImageBytes, kProgramImageSize}) {
        std::vector<u8> file = drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt);
        file.resize(size, 0x5A);
        Dirty();
        AP_INIState.RdtDpdOffset = 0;
        testsupport::LogCapture log;
        const RdtImageFacts f = LoadRdtImage(Write(file), buffer_);
        EXPECT_TRUE(f.opened) << size;
        EXPECT_EQ(f.size, size);
        EXPECT_TRUE(f.tagged) << size;
        EXPECT_NE(AP_INIState.RdtDpdOffset, 0u) << "not composed, " << size;
        EXPECT_TRUE(log.contains("success")) << size;
        EXPECT_TRUE(log.contains(StrFormat("RDT size is %x \n", static_cast<unsigned>(size))));
        // The composition only writes where the image's layout says; behind a short file is the fill.
        if (size < kProgramImageSize) {
            EXPECT_EQ(buffer_.back(), 0x66);
        }
    }
}

TEST_F(RdtImageLoadTest, WhatIsNoUsableImageLeavesNoRdtProgram) {
    struct Case {
        const char* what;
        size_t size;
        const char* tag;  // at byte 768
        bool breakLayout;
        bool opened;
    } cases[] = {
        {"larger than the buffer", kProgramImageSize + 1, "RDT_", false, true},
        {"another program", drivesim::kSimProgramImageBytes, "GDP_", false, true},
        {"a layout the composition refuses", drivesim::kSimProgramImageBytes, "RDT_", true, true},
        {"missing", 0, nullptr, false, false},
    };
    for (const Case& c : cases) {
        Dirty();
        std::string path = (dir_->path() / "missing.bin").string();
        if (c.tag) {
            std::vector<u8> file = drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt);
            file.resize(c.size, 0x5A);
            std::memcpy(&file[768], c.tag, 4);
            if (c.breakLayout) {
                const u32 past = 0x3FFF0;  // the die map past the image's end
                std::memcpy(&file[kImageLayoutHeaderPos + 80], &past, 4);
            }
            path = Write(file);
        }
        const RdtImageFacts f = LoadRdtImage(path, buffer_);
        EXPECT_EQ(f.opened, c.opened) << c.what;
        EXPECT_EQ(f.path, path) << c.what;
        EXPECT_FALSE(f.opened && f.tagged) << c.what;
        if (c.opened) {
            EXPECT_EQ(f.size, c.size) << c.what;
        }
        if (c.opened && (c.size > kProgramImageSize || c.breakLayout)) {
            EXPECT_EQ(buffer_[768], 0x66) << c.what;  // filled, nothing read or kept
        }
    }
    // No buffer: nothing is loaded.
    EXPECT_FALSE(LoadRdtImage(Write(drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt)), {}).opened);
}

}  // namespace
